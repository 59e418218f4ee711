// The write-cycle scenarios on SQLite, and the retries, which a second connection's write lock
// makes observable there.
#include "WriterScenarioTest.h"

// Runs the shared WriterTest scenarios on SQLite through both backends.
INSTANTIATE_TEST_SUITE_P(SQLite, WriterTest, ::testing::Values(SQLiteBackend, SQLiteOdbcBackend),
                         BackendName);

namespace {

// InsistentExecuteCommand logs these traces when it retries, gives up or succeeds; the retry and
// success texts go on with a time and are matched by prefix.
const QString RetryTrace = QStringLiteral("InsistentExecuteCommand: Nach einen oder mehreren "
                                          "erfolglosen Versuchen wird erneut probiert, das "
                                          "Command auszuführen. (Vorherige Ausführzeit: ");
const QString AbortTrace = QStringLiteral("InsistentExecuteCommand: Nach einen oder mehreren "
                                          "erfolglosen Versuch wird das Ausführen des Commands "
                                          "abgebrochen.");
const QString SuccessTrace = QStringLiteral("InsistentExecuteCommand: Das Command wurde "
                                            "erfolgreich ausgeführt. (Benötigte Ausführzeit: ");

// Two insert tables, t and t2, each get a constant a = 1 on a bridge driven by a manual clock.
// Setup creates and counts rows, and Locker holds the write lock.
class SQLiteRetryTest : public ::testing::Test
{
protected:
    // items are added to the scratch database's connection string.
    explicit SQLiteRetryTest(const QString &items = QString()) : Scratch(items)
    {
        Setup.Execute(QStringLiteral("CREATE TABLE t (a INTEGER)"));
        Setup.Execute(QStringLiteral("CREATE TABLE t2 (a INTEGER)"));
        for (const char *name : {"t", "t2"}) {
            TADOTableTransmitter *table = Bridge.AddTableTransmitter();
            table->TableName = QString::fromUtf8(name);
            table->SetTableType(tt_TableInsert);
            auto *column = table->AddField<TConstantADOTableField>();
            column->Name = QStringLiteral("a");
            column->Value = TVariant::FromString(QStringLiteral("1"));
        }
        // Transmitters(0) is t, the table added first.
        Table = static_cast<TADOTableTransmitter *>(Bridge.Transmitters(0));
        // The bridge's pauses advance this manual clock, so retry timing is exact and needs no
        // real waiting.
        Bridge.SetClock(Clock);
    }
    // Another connection takes the write lock and keeps it until Release.
    void Lock()
    {
        // An insert inside an open transaction makes this connection hold SQLite's write lock.
        Locker.Connection().BeginTrans();
        Locker.Execute(QStringLiteral("INSERT INTO t2 (a) VALUES (0)"));
        Locked = true;
    }
    void Release()
    {
        Locker.Connection().CommitTrans();
        Locked = false;
    }

    TEventCapture Events;
    TSQLiteScratch Scratch;
    TTestDatabase Db = Scratch.Database();
    TSqlSession Setup{Db};
    TSqlSession Locker{Db};
    TADOBridge Bridge{Db.ConnectionString, QString(), QString(), nullptr};
    TADOTableTransmitter *Table = nullptr;
    TManualClock Clock;
    bool Locked = false;
};

} // namespace

TEST_F(SQLiteRetryTest, StatementIsRetriedUntilTheLockIsGone)
{
    ASSERT_TRUE(Bridge.TryToConnect());
    TADOCommand *command = Table->GetValueCommand();
    Lock();
    // The lock goes after two pauses of 30 ms, well within the budget.
    const std::int64_t start = Clock.TickCount();
    // The first function gives the tick at which the hook wants to run next, with max meaning
    // never. The second releases the lock once the clock has reached start + 60.
    const int release = Clock.Follow(
        {[&] { return Locked ? start + 60 : std::numeric_limits<std::int64_t>::max(); },
         [&] {
             if (Locked && Clock.TickCount() >= start + 60)
                 Release();
         }});
    Events.Take();
    Table->InsistentExecuteCommand(command, 150);
    Clock.Unfollow(release);
    // Attempts at 0 and 30 ms fail and are retried, and the one at 60 ms succeeds: two retry
    // traces and one success trace.
    EXPECT_EQ(Clock.TickCount() - start, 60);
    const QStringList messages = Events.TakeMessages();
    EXPECT_EQ(CountStartingWith(messages, RetryTrace), 2);
    EXPECT_EQ(CountStartingWith(messages, SuccessTrace), 1);
    EXPECT_EQ(CountOf(messages, AbortTrace), 0);
    EXPECT_EQ(Setup.Rows(QStringLiteral("t")), 1);
}

TEST_F(SQLiteRetryTest, LockedDatabaseFailsTheCycleAfterItsBudgetThenRecovers)
{
    Bridge.ValidateWithProgress();
    Bridge.PrepareTransmission();
    Lock();
    Events.Take();
    Bridge.Transmit();
    QStringList messages = Events.TakeMessages();
    // Each table tries at 0, 30, ..., 150 ms and gives up at its budget of 150 ms.
    EXPECT_EQ(CountStartingWith(messages, RetryTrace), 10);
    EXPECT_EQ(CountOf(messages, AbortTrace), 2); // both tables
    EXPECT_EQ(CountStartingWith(messages, QStringLiteral("Beim Schreiben in die Tabelle \"t\" ist "
                                                         "ein Fehler aufgetreten.  Meldung: ")),
              1);
    // The failed cycle leaves t with the write-error flag.
    EXPECT_EQ(Table->ErrorFlags, de_WriteError);
    // the probe still reads: the connection stays
    EXPECT_TRUE(messages.contains(QStringLiteral("Datenbankverbindung besteht weiterhin.")));

    // After the release, the next cycle succeeds, logs the recovery after one failed attempt and
    // clears the flag.
    Release();
    Bridge.Transmit();
    messages = Events.TakeMessages();
    EXPECT_TRUE(messages.contains(QStringLiteral("Das Schreiben in die Tabelle \"t\" war nach "
                                                 "einem erfolglosen Versuch wieder "
                                                 "erfolgreich.")));
    EXPECT_EQ(Table->ErrorFlags, 0);
    EXPECT_EQ(Setup.Rows(QStringLiteral("t")), 1);
    // t2 holds the locker's committed row plus the bridge's row.
    EXPECT_EQ(Setup.Rows(QStringLiteral("t2")), 2);
}

// With a write-ahead log readers never block a commit; the rollback journal lets a reader do so.
class SQLiteCommitTest : public SQLiteRetryTest
{
protected:
    SQLiteCommitTest() : SQLiteRetryTest(QStringLiteral(";JournalMode=Delete")) {}
};

// A blocked commit raises EDatabaseError out of Transmit, the transaction is rolled back, and the
// next cycle writes normally.
TEST_F(SQLiteCommitTest, FailedCommitRollsBackAndLeavesTheBridgeUsable)
{
    Bridge.ValidateWithProgress();
    Bridge.PrepareTransmission();
    Bridge.Transmit();
    ASSERT_EQ(Setup.Rows(QStringLiteral("t")), 1);
    // A reader inside a transaction keeps SQLite from committing a writer's changes.
    Locker.Connection().BeginTrans();
    Locker.Column(QStringLiteral("SELECT COUNT(*) FROM t"));
    bool raised = false;
    try {
        Bridge.Transmit();
    } catch (const EDatabaseError &error) {
        raised = true;
        // what the bridge was doing, then the driver's text
        const QString context = QStringLiteral("Beim Schreiben in die Datenbank ist ein Fehler "
                                               "aufgetreten (Transaktion abschließen). Meldung: ");
        EXPECT_TRUE(error.Message().startsWith(context)) << error.what();
        EXPECT_TRUE(error.Message().contains(QStringLiteral("SQLSTATE"))) << error.what();
        // The error names the bridge it came from.
        EXPECT_EQ(error.Bridge(), &Bridge);
    }
    Locker.Connection().CommitTrans();
    EXPECT_TRUE(raised);
    // No transaction is left open after the failed commit.
    EXPECT_FALSE(Bridge.DataBaseController().Connection()->InTransaction());
    Bridge.Transmit();
    // Two rows, from the first and last cycles; the blocked cycle's row was rolled back.
    EXPECT_EQ(Setup.Rows(QStringLiteral("t")), 2);
}
