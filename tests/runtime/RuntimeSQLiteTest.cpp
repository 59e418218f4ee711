// The runtime tests on SQLite, and those that need what only SQLite shows: a second connection's
// lock that refuses a commit at once.
#include "RuntimeControlTest.h"

#include "platform/system/WindowMessages.h"

using namespace rttest;

INSTANTIATE_TEST_SUITE_P(SQLite, RuntimeControlTest,
                         ::testing::Values(SQLiteBackend, SQLiteOdbcBackend), BackendName);

namespace {

using RuntimeSQLiteTest = RuntimeDocumentTest;

// With a write-ahead log readers never block a commit; the rollback journal lets a reader do so.
const TBackend RollbackJournalBackend{
    "SQLiteRollbackJournal", [] {
        return std::unique_ptr<TScratchDatabase>(
            std::make_unique<TSQLiteScratch>(QStringLiteral(";JournalMode=Delete")));
    }};

class RuntimeRollbackJournalTest : public RuntimeDocumentTest
{
protected:
    RuntimeRollbackJournalTest() : RuntimeDocumentTest(RollbackJournalBackend) {}
};

} // namespace

TEST_F(RuntimeRollbackJournalTest, RefusedCommitIsLoggedInGermanByTheDatabaseBridge)
{
    // The scratch database has no busy wait inside the driver: the refused commit fails at once.
    StartDocument();
    Step();
    EventLogger().TakeEntries();
    // A reader inside a transaction keeps SQLite from committing the cycle's rows.
    Sql.Connection().BeginTrans();
    Query(QStringLiteral("SELECT COUNT(*) FROM werte"));
    Step();
    Sql.Connection().CommitTrans();
    const QString context = QStringLiteral("Beim Schreiben in die Datenbank ist ein Fehler "
                                           "aufgetreten (Transaktion abschließen). Meldung: ");
    int reported = 0;
    for (const TLoggedEvent &event : TakeLoggedEvents()) {
        if (event.Type != etError)
            continue;
        EXPECT_TRUE(event.Message.startsWith(context)) << event.Message.toStdString();
        EXPECT_GT(event.Message.size(), context.size()); // the driver's text follows
        EXPECT_EQ(event.Sender, QStringLiteral("TADOBridge"));
        ++reported;
    }
    EXPECT_EQ(reported, 1);
}

// A step of starting the document that fails is logged, and the steps after it still run: the
// groups are created, the tables prepared and the data written.
struct TStartFailure
{
    const char *Name;
    bool Resolution;
    bool Validation;
};

void PrintTo(const TStartFailure &failure, std::ostream *out)
{
    *out << failure.Name;
}

class RuntimeStartFailureTest : public RuntimeSQLiteTest,
                                public ::testing::WithParamInterface<TStartFailure>
{
protected:
    TFailingResolution Resolution;
    TFailingValidation Validation;
};

TEST_P(RuntimeStartFailureTest, LaterStepsStillRunAndDataIsWritten)
{
    const TStartFailure failure = GetParam();
    BeforeStart = [&](TTDWDocument &document) {
        if (failure.Resolution)
            document.OPCBridge()->SetResolveProgress(&Resolution);
        if (failure.Validation)
            document.DataBaseBridge()->SetValidationProgress(&Validation);
    };
    StartDocument();
    int errors = 0;
    for (const TLoggedEvent &event : TakeLoggedEvents())
        errors += event.Type == etError &&
                  (event.Message == "Der Namensraum kann nicht durchsucht werden." ||
                   event.Message == "Der Katalog kann nicht gelesen werden.");
    EXPECT_EQ(errors, int(failure.Resolution) + int(failure.Validation));

    EXPECT_TRUE(Opc().Connected());
    EXPECT_NE(Opc().Transmitters(0)->Group(), nullptr) << "the groups were created";
    EXPECT_TRUE(Db().Connected);
    const int rows = Rows("werte");
    Step();
    Step();
    EXPECT_EQ(Rows("werte"), rows + 2);
    EXPECT_EQ(Rows("wertestatus"), Rows("werte"));
}

INSTANTIATE_TEST_SUITE_P(Steps, RuntimeStartFailureTest,
                         ::testing::Values(TStartFailure{"Resolution", true, false},
                                           TStartFailure{"Validation", false, true},
                                           TStartFailure{"Both", true, true}),
                         [](const auto &info) { return std::string(info.param.Name); });

// The overload rule on a counter that has run for weeks: a float would keep whole milliseconds
// only up to 2^24 ms, and be 256 ms coarse at 25 days, 512 ms beyond 2^32 ms, 1024 ms at 100 days.
TEST_F(RuntimeSQLiteTest, OverloadRuleHoldsAfterWeeksOfUptime)
{
    StartDocument();
    constexpr std::int64_t two32 = std::int64_t{1} << 32;
    const struct
    {
        std::int64_t End;   // of the last write, ms
        double Duration;    // of the last write, ms
        std::int64_t Pause; // until the next data change, ms
        bool Writes;
    } cases[] = {
        {2'200'000'200, 0, 1, true},   // 25 days: a float moves the end 56 ms later
        {2'200'001'100, 50, 5, false}, // and this one 76 ms earlier
        {two32 + 300, 0, 1, true},      {two32 + 200, 100, 5, false},
        {8'640'000'700, 0, 1, true}, // 100 days
        {8'640'000'400, 300, 5, false},
    };
    std::optional<TManualClock> clock;
    const auto restore = qScopeGuard([this] { Control->SetClock(Sim->Clock()); });
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.End << " + " << c.Pause);
        clock.emplace(c.End);
        Control->SetClock(*clock);
        Control->LastWriteEnd = 0;
        Control->LastWriteDuration = -1;
        int rows = Rows("werte");
        Control->HandleDataChange();
        ASSERT_EQ(Rows("werte"), rows + 1);
        EXPECT_EQ(Control->LastWriteEnd, c.End * 1000) << "the write end is kept exactly";
        EXPECT_EQ(Control->LastWriteDuration, 0);

        Control->LastWriteDuration = c.Duration;
        clock->Advance(c.Pause);
        rows = Rows("werte");
        Control->HandleDataChange();
        EXPECT_EQ(Rows("werte"), rows + (c.Writes ? 1 : 0));
    }
}

// The window and the headless runner follow the control's signals: every command that changes
// what they show says so, and a change of the document's flags or of the document itself too.
TEST_F(RuntimeSQLiteTest, CommandsSignalTheChangesTheyMake)
{
    StartDocument();
    int documentChanges = 0;
    QObject::connect(Control.get(), &TRuntimeControl::DocumentChanged,
                     [&documentChanges] { ++documentChanges; });
    View.IntervalAnswer = 2000;
    View.Answer = TDialogAnswer::No;
    struct TCommand
    {
        const char *Name;
        std::function<void()> Run;
        TAcquisitionState State;
        bool DocumentChanges;
    };
    const std::vector<TCommand> commands = {
        {"Pause", [this] { Control->Pause(); }, asPaused, false},
        {"Play", [this] { Control->Play(); }, asRunning, false},
        {"Stop", [this] { Control->Stop(); }, asStopped, false},
        {"Play", [this] { Control->Play(); }, asRunning, false},
        {"TimerTick", [this] { Control->TimerTick(); }, asRunning, false},
        {"RefreshNow", [this] { Control->RefreshNow(); }, asRunning, false},
        {"server shutdown",
         [this] {
             PostMessage(Control.get(), WM_OPCSERVERSHUTDOWN);
             QCoreApplication::processEvents();
         },
         asRunning, false},
        {"EditUpdateRate", [this] { Control->EditUpdateRate(); }, asRunning, true},
        {"EditForcedWriteInterval", [this] { Control->EditForcedWriteInterval(); }, asRunning,
         true},
        {"NewDocument", [this] { Control->NewDocument(); }, asRunning, true},
    };
    for (const TCommand &command : commands) {
        const int refreshes = View.Refreshes, changes = documentChanges;
        command.Run();
        EXPECT_GT(View.Refreshes, refreshes) << command.Name;
        EXPECT_EQ(documentChanges > changes, command.DocumentChanges) << command.Name;
        EXPECT_EQ(Control->State(), command.State) << command.Name;
    }

    // The replacing document is followed, and closing it on the way out is no change.
    const int beforeModified = documentChanges;
    Control->Document().SetModified(true);
    EXPECT_EQ(documentChanges, beforeModified + 1);
    const int beforeReset = documentChanges;
    Control.reset();
    EXPECT_EQ(documentChanges, beforeReset);
}
