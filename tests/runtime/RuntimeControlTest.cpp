/*
 * Parameterized tests of the runtime control that carries OPC data changes into the document's
 * database tables. They check writes on each data change, the forced-write interval, the overload
 * rule and changes queued behind a write, pause versus stop, reconnection after a server shuts
 * down or stops answering, document commands that ask the operator, a failed open, and a failed
 * catalog check on database reconnection. The tests drive the control directly, through its timer
 * tick, data-change handler and posted messages, and read the results back as row counts, stored
 * values and logged messages.
 */
#include "RuntimeControlTest.h"

#include "platform/system/Exception.h"
#include "platform/system/WindowMessages.h"
#include "support/TestSupport.h"

#include <QScopeGuard>
#include <optional>

using namespace rttest;

TEST_P(RuntimeControlTest, EveryDataChangeWritesTheTablesOfTheDocument)
{
    StartDocument();
    Step();
    const int rows = Rows("werte");
    const int changes = View.DataChanges;
    ASSERT_GT(rows, 0);
    int hint = 0;
    // hint is passed by reference to every GetValue call so the cache can reuse it across lookups.
    std::vector<double> temps; // the value of each data change, in order
    for (int i = 0; i < 3; ++i) {
        Step();
        temps.push_back(Cache.GetValue("Temp1", hint).Value.ToDouble());
    }
    // one callback per period, and each one writes both tables
    EXPECT_EQ(View.DataChanges, changes + 3);
    EXPECT_EQ(Rows("werte"), rows + 3);
    // aktuell keeps a single row that each write overwrites, so its temp is the last change's
    // value.
    EXPECT_EQ(Rows("wertestatus"), Rows("werte"));
    EXPECT_EQ(Rows("aktuell"), 1);

    EXPECT_DOUBLE_EQ(Query("SELECT temp FROM aktuell").ToDouble(), temps.back());
    // Rows are sorted by the scratch database's insertion-order expression, so the last three are
    // this test's writes, in order.
    const QStringList written = Sql.Column(
        QStringLiteral("SELECT temp FROM werte ORDER BY %1").arg(Scratch->InsertionOrder()));
    ASSERT_EQ(written.size(), rows + 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(written[rows + i].toDouble(), temps[i], 1e-9) << i;
    // The bad item writes its substitute; the status table carries the translated qualities.
    EXPECT_EQ(Last("bad", "werte").ToDouble(), -1.0);
    EXPECT_EQ(Last("temp", "wertestatus").ToString(), "Gut");
    EXPECT_EQ(Last("bad", "wertestatus").ToString(), "Schlecht");
    EXPECT_EQ(Last("linie", "wertestatus").ToString(), "L1");
}

TEST_P(RuntimeControlTest, ForcedWriteIntervalWritesWithoutDataChanges)
{
    StartDocument();
    const int rows = Rows("werte");
    Control->TimerTick(); // not due yet
    EXPECT_EQ(Rows("werte"), rows);
    // NextForcedWrite is measured in days, so 61.0 / 86400 moves it 61 seconds earlier and makes
    // it due.
    Control->NextForcedWrite -= 61.0 / 86400; // the interval of 60 s has passed
    Control->TimerTick();
    EXPECT_EQ(Rows("werte"), rows + 1);
    // The next forced write is scheduled about one interval after now.
    EXPECT_GT(Control->NextForcedWrite, NowWithTimeZone().Local + 59.0 / 86400);
    // The forced write just made would otherwise trip the overload rule; after settling, this tick
    // still writes nothing because the next forced write isn't due.
    SettleOverloadRule();
    Control->TimerTick();
    EXPECT_EQ(Rows("werte"), rows + 1);
}

// The overload rule's report.
const QString OverloadMessage =
    QStringLiteral("Der Abstand zwischen zwei Schreibvorgängen ist im Verhältnis "
                   "zu deren Dauer zu gering. Um eine Überlastung zu vermeiden "
                   "werden Schreibvorgänge ausgelassen.");

TEST_P(RuntimeControlTest, OverloadRuleSkipsWritesAndReportsOncePerMinute)
{
    StartDocument();
    TakeLoggedMessages();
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
    EXPECT_EQ(CountOf(TakeLoggedMessages(), OverloadMessage), 1);
    SettleOverloadRule();
    Control->HandleDataChange();
    EXPECT_EQ(Rows("werte"), rows + 1);

    // A data change that arrives while a write is still running does not start another one.
    const QString during = "Während des Schreibens in die Datenbank wurden erneut OPC-Callbacks "
                           "empfangen. Um eine Überlastung zu vermeiden werden Schreibvorgänge "
                           "ausgelassen.";
    // Clearing the last report lets this second report be logged despite the once-per-minute
    // limit.
    Control->LastOverloadReport.reset();
    int nested = 0;
    // The two nested changes arrive during the first write's refresh; neither adds a row, so only
    // one row is added and one report is logged.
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
    EXPECT_EQ(CountOf(TakeLoggedMessages(), during), 1);
}

TEST_P(RuntimeControlTest, DataChangesQueuedBehindAWriteAreWrittenOnceAfterIt)
{
    StartDocument();
    TakeLoggedMessages();
    const int rows = Rows("werte");
    // Sending posted events three times also delivers messages posted while handling earlier ones.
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
    EXPECT_EQ(CountOf(TakeLoggedMessages(), OverloadMessage), 0);

    // A change that queues up behind that catch-up write comes faster than the writes.
    SettleOverloadRule();
    int refreshesInWrites = 0;
    // A third change is posted during the second write's refresh; the total of rows+4 shows it
    // adds no row of its own, while the overload report appears once.
    View.DuringRefresh = [&] {
        if (Control->WriteInProgress() && ++refreshesInWrites == 2)
            PostMessage(Control.get(), WM_OPCDATACHANGE);
    };
    PostMessage(Control.get(), WM_OPCDATACHANGE);
    PostMessage(Control.get(), WM_OPCDATACHANGE);
    deliver();
    View.DuringRefresh = nullptr;
    EXPECT_EQ(Rows("werte"), rows + 4);
    EXPECT_EQ(CountOf(TakeLoggedMessages(), OverloadMessage), 1);
}

TEST_P(RuntimeControlTest, PauseKeepsTheDatabaseAndStopRestartsEverything)
{
    StartDocument();
    // The connect time shows later whether Play after Pause reconnected the database.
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
    // Stop disconnected the database, and Play reconnects only once the reconnect interval since
    // the last attempt has passed.
    Sim->AdvanceTime(Db().ReconnectInterval); // past the interval of the last connection
    Control->Play();
    Step();
    EXPECT_GT(Rows("werte"), rows);

    const auto messages = TakeLoggedMessages();
    for (const char *text :
         {"Die Datenerfassung wurde angehalten", "Die Datenerfassung wurde wieder aufgenommen",
          "Datenerfassung wurde gestoppt"})
        EXPECT_GE(CountOf(messages, text), 1) << text;
}

TEST_P(RuntimeControlTest, ServerShutdownIsFollowedByReconnectionOnTheTimer)
{
    StartDocument();
    Sim->RequestShutdown("Wartung");
    QDeadlineTimer deadline(10000);
    // The shutdown request arrives as an event, so events are processed for up to ten seconds
    // until the client reports it is disconnected.
    while (Opc().Connected() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    ASSERT_FALSE(Opc().Connected());
    EXPECT_EQ(CountOf(TakeLoggedMessages(), "Der Quellserver wurde beendet (Grund: Wartung)."), 1);

    const int rows = Rows("werte");
    // Advancing by exactly ReconnectDelay is not enough; one more tick passes it and the timer
    // reconnects.
    Sim->AdvanceTime(Opc().OPCDAClient().ReconnectDelay); // within the delay: declined
    Control->TimerTick();
    EXPECT_FALSE(Opc().Connected());
    Sim->AdvanceTime(1);
    Control->TimerTick();
    EXPECT_TRUE(Opc().Connected());
    Step();
    EXPECT_GT(Rows("werte"), rows);
}

TEST_P(RuntimeControlTest, ServerThatStopsAnsweringIsGivenUpOnTheTimerAndItsRowsMarkedBad)
{
    StartDocument();
    Step();
    TakeLoggedMessages();
    // Every call and every creation on the simulated server now fails, and Step(12000) lets enough
    // time pass for the timer tick to give the server up.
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
    EXPECT_EQ(Last("temp", "wertestatus").ToString(), "Schlecht");
    const QStringList messages = TakeLoggedMessages();
    EXPECT_EQ(std::count_if(messages.begin(), messages.end(),
                            [](const QString &m) {
                                return m.startsWith("Der OPC-Server \"Tidewell.OPCSimulation.1\" "
                                                    "liefert seit ");
                            }),
              1);

    // Resetting the knobs restores a working server; advancing past ReconnectDelay lets the next
    // tick reconnect, after which new rows carry good quality again.
    Sim->Knobs() = TSimulationKnobs();
    Sim->AdvanceTime(Opc().OPCDAClient().ReconnectDelay + 1);
    Control->TimerTick();
    ASSERT_TRUE(Opc().Connected());
    const int rows = Rows("wertestatus");
    Step();
    EXPECT_GT(Rows("wertestatus"), rows);
    EXPECT_EQ(Cache.GetValue("Temp1", hint).Quality, OPC_QUALITY_GOOD);
    EXPECT_EQ(Last("temp", "wertestatus").ToString(), "Gut");
}

TEST_P(RuntimeControlTest, DocumentCommandsFollowTheOperatorsAnswers)
{
    // With three transmitters, the answered interval is applied only to the first one, and the
    // others keep 1000 ms.
    StartDocument(3);
    View.IntervalAnswer = 2000;
    Control->EditUpdateRate();
    EXPECT_EQ(Opc().Transmitters(0)->UpdateRate, 2000u);
    EXPECT_EQ(Opc().Transmitters(1)->UpdateRate, 1000u);
    EXPECT_EQ(Opc().Transmitters(2)->UpdateRate, 1000u);
    EXPECT_TRUE(Control->Document().Modified());
    Control->EditForcedWriteInterval();
    EXPECT_EQ(Db().ForcedWriteInterval, 2000u);
    const auto messages = TakeLoggedMessages();
    // The change is logged at level 4, so at the fixture's logging level it does not appear.
    EXPECT_EQ(CountOf(messages, "Das Aktualisierungsintervall wurde auf 2000ms geändert."), 0)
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

TEST_P(RuntimeControlTest, OpeningABrokenFileLeavesAnEmptyDocumentAndOneError)
{
    StartDocument();
    TakeLoggedMessages();
    EXPECT_FALSE(Control->OpenDocument(Dir.filePath("fehlt.tdw")));
    const auto messages = TakeLoggedMessages();
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(messages[0], "Fehler beim Laden des Dokuments \"fehlt.tdw\": Datei nicht gefunden.");
    EXPECT_TRUE(Control->Document().IsUntitled());
    EXPECT_EQ(Control->Document().OPCBridge(), nullptr);
    // The update timer keeps running after the failed open; it is stopped so it cannot fire after
    // the test ends.
    EXPECT_TRUE(Control->UpdateTimer().isActive());
    Control->UpdateTimer().stop();
}

// The same when the database comes back: a failed check still leaves the tables prepared and
// this data change written.
TEST_P(RuntimeControlTest, FailedCheckOnReconnectionStillWrites)
{
    // The validation reports failure during the check made when the database reconnects.
    TFailingValidation validation;
    StartDocument();
    Db().Disconnect();
    Db().SetValidationProgress(&validation);
    // Until the reconnect interval of the last connection has passed, the writes wait.
    const std::int64_t reconnect = *Db().LastConnectAttemptTick + Db().ReconnectInterval;
    // Steps stop just short of the reconnect point, so the single Step below crosses it and both
    // the reconnection and the write happen in it.
    while (Sim->Clock().TickCount() + 1000 < reconnect)
        Step();
    TakeLoggedMessages();
    const int rows = Rows("werte");
    Step();
    EXPECT_TRUE(Db().Connected);
    EXPECT_EQ(Rows("werte"), rows + 1);
    EXPECT_EQ(CountOf(TakeLoggedMessages(), "Der Katalog kann nicht gelesen werden."), 1);
}
