#include "RuntimeTestSupport.h"

#include "acquisition/OPCProgress.h"
#include "database/ADOProgress.h"
#include "platform/system/Exception.h"
#include "platform/system/WindowMessages.h"
#include "support/TestSupport.h"

#include <QScopeGuard>
#include <optional>

using namespace rttest;

namespace {

// Item resolution that breaks down inside its run, as a failing browse of the address space does.
class TFailingResolution final : public TOPCResolveProgress
{
public:
    void RunModal(const std::function<void()> &) override
    {
        throw Exception(QStringLiteral("Der Namensraum kann nicht durchsucht werden."));
    }
    void SetPhaseBold(TOPCResolvePhase, bool) override {}
    void SetSearchedItem(const QString &) override {}
    void SetCurrentNode(const QString &) override {}
    void NodeVisited(const QString &) override {}
    void SetHourglass(bool) override {}
};

// A catalog check that breaks down once the connection is up, as a failing catalog read does.
class TFailingValidation final : public TQuietADOValidationProgress
{
public:
    void SelectStep(int step, const QString &) override
    {
        if (step == psTables)
            throw Exception(QStringLiteral("Der Katalog kann nicht gelesen werden."));
    }
};

class RuntimeSQLiteTest : public RuntimeTest
{
protected:
    void SetUp() override
    {
        RuntimeTest::SetUp();
        CreateSchema(Database.ConnectionString());
    }
    void StartDocument(int transmitters = 1)
    {
        Start(DocumentText(Database.ConnectionString(), transmitters));
    }

    TempSQLiteDatabase Database;
};

} // namespace

TEST_F(RuntimeSQLiteTest, EveryDataChangeWritesTheTablesOfTheDocument)
{
    StartDocument();
    Step();
    const int rows = Rows("werte");
    const int changes = View.DataChanges;
    ASSERT_GT(rows, 0);
    for (int i = 0; i < 3; ++i)
        Step();
    // one callback per period, and each one writes both tables
    EXPECT_EQ(View.DataChanges, changes + 3);
    EXPECT_EQ(Rows("werte"), rows + 3);
    EXPECT_EQ(Rows("wertestatus"), Rows("werte"));
    EXPECT_EQ(Rows("aktuell"), 1);

    int hint = 0;
    const TDataCacheValue temp = Cache.GetValue("Temp1", hint);
    EXPECT_DOUBLE_EQ(Query("SELECT temp FROM aktuell").ToDouble(), temp.Value.ToDouble());
    EXPECT_DOUBLE_EQ(Query("SELECT temp FROM werte ORDER BY rowid DESC").ToDouble(),
                     temp.Value.ToDouble());
    // The bad item writes its substitute; the status table carries the translated qualities.
    EXPECT_EQ(Query("SELECT bad FROM werte ORDER BY rowid DESC").ToDouble(), -1.0);
    EXPECT_EQ(Query("SELECT temp FROM wertestatus ORDER BY rowid DESC").ToString(), "Gut");
    EXPECT_EQ(Query("SELECT bad FROM wertestatus ORDER BY rowid DESC").ToString(), "Schlecht");
    EXPECT_EQ(Query("SELECT linie FROM wertestatus ORDER BY rowid DESC").ToString(), "L1");
}

TEST_F(RuntimeSQLiteTest, ForcedWriteIntervalWritesWithoutDataChanges)
{
    StartDocument();
    const int rows = Rows("werte");
    Control->TimerTick(); // not due yet
    EXPECT_EQ(Rows("werte"), rows);
    Control->NextForcedWrite -= 61.0 / 86400; // the interval of 60 s has passed
    Control->TimerTick();
    EXPECT_EQ(Rows("werte"), rows + 1);
    EXPECT_GT(Control->NextForcedWrite, NowWithTimeZone().Local + 59.0 / 86400);
    SettleOverloadRule();
    Control->TimerTick();
    EXPECT_EQ(Rows("werte"), rows + 1);
}

// The overload rule's report.
const QString OverloadMessage =
    QStringLiteral("Der Abstand zwischen zwei Schreibvorgängen ist im Verhältnis "
                   "zu deren Dauer zu gering. Um eine Überlastung zu vermeiden "
                   "werden Schreibvorgänge ausgelassen.");

TEST_F(RuntimeSQLiteTest, OverloadRuleSkipsWritesAndReportsOncePerMinute)
{
    StartDocument();
    Messages();
    const int rows = Rows("werte");
    // The last write lasted long and ended just now: the next attempt is skipped.
    Control->LastWriteEnd = Control->Clock().CounterMicroseconds();
    Control->LastWriteDuration = 1e6;
    Control->LastOverloadReport.reset();
    Control->HandleDataChange();
    EXPECT_EQ(Rows("werte"), rows);
    // The skipped attempt counts as a short one of its own: the next change writes again.
    Control->LastWriteDuration = 1e6;
    Control->LastWriteEnd = Control->Clock().CounterMicroseconds();
    Control->HandleDataChange();
    EXPECT_EQ(Count(Messages(), OverloadMessage), 1);
    SettleOverloadRule();
    Control->HandleDataChange();
    EXPECT_EQ(Rows("werte"), rows + 1);

    // A data change that arrives while a write is still running does not start another one.
    const QString during = "Während des Schreibens in die Datenbank wurden erneut OPC-Callbacks "
                           "empfangen. Um eine Überlastung zu vermeiden werden Schreibvorgänge "
                           "ausgelassen.";
    Control->LastOverloadReport.reset();
    int nested = 0;
    View.DuringRefresh = [&] {
        if (Control->WriteInProgress() && nested == 0)
            for (; nested < 2; ++nested)
                Control->HandleDataChange();
    };
    SettleOverloadRule();
    Control->HandleDataChange();
    View.DuringRefresh = nullptr;
    EXPECT_EQ(nested, 2);
    EXPECT_EQ(Rows("werte"), rows + 2);
    EXPECT_EQ(Count(Messages(), during), 1);
}

TEST_F(RuntimeSQLiteTest, DataChangesQueuedBehindAWriteAreWrittenOnceAfterIt)
{
    StartDocument();
    Messages();
    const int rows = Rows("werte");
    const auto deliver = [] {
        for (int i = 0; i < 3; ++i)
            QCoreApplication::sendPostedEvents();
    };
    Control->LastOverloadReport.reset();
    // Two groups report in the same moment: the second change waits behind the first write.
    PostMessage(Control.get(), WM_OPCDATACHANGE);
    PostMessage(Control.get(), WM_OPCDATACHANGE);
    deliver();
    EXPECT_EQ(Rows("werte"), rows + 2);
    EXPECT_EQ(Count(Messages(), OverloadMessage), 0);

    // A change that queues up behind that catch-up write comes faster than the writes.
    SettleOverloadRule();
    int refreshesInWrites = 0;
    View.DuringRefresh = [&] {
        if (Control->WriteInProgress() && ++refreshesInWrites == 2)
            PostMessage(Control.get(), WM_OPCDATACHANGE);
    };
    PostMessage(Control.get(), WM_OPCDATACHANGE);
    PostMessage(Control.get(), WM_OPCDATACHANGE);
    deliver();
    View.DuringRefresh = nullptr;
    EXPECT_EQ(Rows("werte"), rows + 4);
    EXPECT_EQ(Count(Messages(), OverloadMessage), 1);
}

TEST_F(RuntimeSQLiteTest, PauseKeepsTheDatabaseAndStopRestartsEverything)
{
    StartDocument();
    const TZonedDateTime connected = Db().ConnectTime;
    Control->Pause();
    EXPECT_EQ(Control->State(), asPaused);
    int rows = Rows("werte");
    Step();
    Step();
    EXPECT_EQ(Rows("werte"), rows);

    Control->Play();
    EXPECT_EQ(Control->State(), asRunning);
    Step();
    EXPECT_GT(Rows("werte"), rows);
    EXPECT_EQ(Db().ConnectTime.Local, connected.Local); // the database was not reconnected

    Control->Stop();
    EXPECT_EQ(Control->State(), asStopped);
    EXPECT_FALSE(Opc().Connected());
    EXPECT_FALSE(Db().Connected);
    rows = Rows("werte");
    Step();
    EXPECT_EQ(Rows("werte"), rows);
    Sim->AdvanceTime(Db().ReconnectInterval); // past the interval of the last connection
    Control->Play();
    Step();
    EXPECT_GT(Rows("werte"), rows);

    const auto messages = Messages();
    for (const char *text :
         {"Die Datenerfassung wurde angehalten", "Die Datenerfassung wurde wieder aufgenommen",
          "Datenerfassung wurde gestoppt"})
        EXPECT_GE(Count(messages, text), 1) << text;
}

TEST_F(RuntimeSQLiteTest, ServerShutdownIsFollowedByReconnectionOnTheTimer)
{
    StartDocument();
    Sim->RequestShutdown("Wartung");
    QDeadlineTimer deadline(10000);
    while (Opc().Connected() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    ASSERT_FALSE(Opc().Connected());
    EXPECT_EQ(Count(Messages(), "Der Quellserver wurde beendet (Grund: Wartung)."), 1);

    const int rows = Rows("werte");
    Sim->AdvanceTime(Opc().OPCDAClient().ReconnectDelay); // within the delay: declined
    Control->TimerTick();
    EXPECT_FALSE(Opc().Connected());
    Sim->AdvanceTime(1);
    Control->TimerTick();
    EXPECT_TRUE(Opc().Connected());
    Step();
    EXPECT_GT(Rows("werte"), rows);
}

TEST_F(RuntimeSQLiteTest, ServerThatStopsAnsweringIsGivenUpOnTheTimerAndItsRowsMarkedBad)
{
    StartDocument();
    Step();
    Messages();
    Sim->Knobs().CallError = RPC_E_DISCONNECTED;
    Sim->Knobs().CreateError = RPC_E_DISCONNECTED;
    Step(12000);

    Control->TimerTick();
    EXPECT_FALSE(Opc().Connected());
    int hint = 0;
    EXPECT_EQ(Cache.GetValue("Temp1", hint).Quality, OPC_QUALITY_NOT_CONNECTED);
    // The forced write goes on with the last values, now marked bad.
    Control->NextForcedWrite -= 61.0 / 86400;
    Control->TimerTick();
    SettleOverloadRule();
    EXPECT_EQ(Query("SELECT temp FROM wertestatus ORDER BY rowid DESC").ToString(), "Schlecht");
    const std::vector<QString> messages = Messages();
    EXPECT_EQ(std::count_if(messages.begin(), messages.end(),
                            [](const QString &m) {
                                return m.startsWith("Der OPC-Server \"Tidewell.OPCSimulation.1\" "
                                                    "liefert seit ");
                            }),
              1);

    Sim->Knobs() = TSimulationKnobs();
    Sim->AdvanceTime(Opc().OPCDAClient().ReconnectDelay + 1);
    Control->TimerTick();
    ASSERT_TRUE(Opc().Connected());
    const int rows = Rows("wertestatus");
    Step();
    EXPECT_GT(Rows("wertestatus"), rows);
    EXPECT_EQ(Cache.GetValue("Temp1", hint).Quality, OPC_QUALITY_GOOD);
    EXPECT_EQ(Query("SELECT temp FROM wertestatus ORDER BY rowid DESC").ToString(), "Gut");
}

TEST_F(RuntimeSQLiteTest, DocumentCommandsFollowTheOperatorsAnswers)
{
    StartDocument(3);
    View.IntervalAnswer = 2000;
    Control->EditUpdateRate();
    EXPECT_EQ(Opc().Transmitters(0)->UpdateRate, 2000u);
    EXPECT_EQ(Opc().Transmitters(1)->UpdateRate, 1000u);
    EXPECT_EQ(Opc().Transmitters(2)->UpdateRate, 1000u);
    EXPECT_TRUE(Control->Document().Modified());
    Control->EditForcedWriteInterval();
    EXPECT_EQ(Db().ForcedWriteInterval, 2000u);
    const auto messages = Messages();
    EXPECT_EQ(Count(messages, "Das Aktualisierungsintervall wurde auf 2000ms geändert."), 0)
        << "level 4 is below the logging level";

    // A modified document is not dropped while the operator cancels.
    View.Answer = TDialogAnswer::Cancel;
    Control->NewDocument();
    EXPECT_NE(Control->Document().OPCBridge(), nullptr);
    EXPECT_EQ(View.Questions.back(), "Möchten Sie die Änderungen in \"test.tdw\" speichern?");
    View.Answer = TDialogAnswer::No;
    Control->NewDocument();
    EXPECT_EQ(Control->Document().OPCBridge(), nullptr);
    EXPECT_TRUE(Control->Document().IsUntitled());
}

TEST_F(RuntimeSQLiteTest, OpeningABrokenFileLeavesAnEmptyDocumentAndOneError)
{
    StartDocument();
    Messages();
    EXPECT_FALSE(Control->OpenDocument(Dir.filePath("fehlt.tdw")));
    const auto messages = Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "Fehler beim Laden des Dokuments \"fehlt.tdw\": Datei nicht gefunden.");
    EXPECT_TRUE(Control->Document().IsUntitled());
    EXPECT_EQ(Control->Document().OPCBridge(), nullptr);
    EXPECT_TRUE(Control->UpdateTimer().isActive());
    Control->UpdateTimer().stop();
}

TEST_F(RuntimeSQLiteTest, RefusedCommitIsLoggedInGermanByTheDatabaseBridge)
{
    // No busy wait inside the driver: the refused commit fails at once.
    Start(DocumentText(Database.ConnectionString() + QStringLiteral(";Timeout=1")));
    Step();
    EventLogger().TakeEntries();
    // A reader inside a transaction keeps SQLite from committing the cycle's rows.
    Sql.BeginTrans();
    Query(QStringLiteral("SELECT COUNT(*) FROM werte"));
    Step();
    Sql.CommitTrans();
    const QString context = QStringLiteral("Beim Schreiben in die Datenbank ist ein Fehler "
                                           "aufgetreten (Transaktion abschließen). Meldung: ");
    int reported = 0;
    for (const auto &entry : EventLogger().TakeEntries()) {
        if (entry->EventType != etError)
            continue;
        EXPECT_TRUE(entry->Message.startsWith(context)) << entry->Message.toStdString();
        EXPECT_GT(entry->Message.size(), context.size()); // the driver's text follows
        EXPECT_EQ(entry->SenderName, QStringLiteral("TADOBridge"));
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
    for (const auto &entry : EventLogger().TakeEntries())
        errors += entry->EventType == etError &&
                  (entry->Message == "Der Namensraum kann nicht durchsucht werden." ||
                   entry->Message == "Der Katalog kann nicht gelesen werden.");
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

// The same when the database comes back: a failed check still leaves the tables prepared and
// this data change written.
TEST_F(RuntimeSQLiteTest, FailedCheckOnReconnectionStillWrites)
{
    TFailingValidation validation;
    StartDocument();
    Db().Disconnect();
    Db().SetValidationProgress(&validation);
    // Until the reconnect interval of the last connection has passed, the writes wait.
    const std::int64_t reconnect = *Db().LastConnectAttemptTick + Db().ReconnectInterval;
    while (Sim->Clock().TickCount() + 1000 < reconnect)
        Step();
    Messages();
    const int rows = Rows("werte");
    Step();
    EXPECT_TRUE(Db().Connected);
    EXPECT_EQ(Rows("werte"), rows + 1);
    EXPECT_EQ(Count(Messages(), "Der Katalog kann nicht gelesen werden."), 1);
}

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
