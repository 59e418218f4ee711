/*
 * Tests for the main window, each built on a runtime fixture that shares the data cache and the
 * simulation's clock with the window, so window, runtime and simulated plant see the same time. A
 * document reaches the window the way start-up delivers it: as a posted start event, after which
 * the window's update timer is stopped. From then on, only explicit steps of simulated time and
 * passes of the event loop drive acquisition, writes and display updates. The tests cover the
 * switch between welcome and run-time pages, command enabling, status labels, column widths, the
 * event grid and its export, the caption, help, and the settings stored on closing.
 */
#include "app/MainForm.h"

#include "acquisition/xOPCClientBridge.h"
#include "cache/xDataCache.h"
#include "database/xADOBridge.h"
#include "document/IniFile.h"
#include "document/xTDWDocument.h"
#include "eventlog/xEventLog.h"
#include "opcsim/OPCSimulation.h"
#include "platform/ado/Ado.h"
#include "platform/net/Network.h"
#include "platform/opcda/OpcServerList.h"
#include "platform/system/Exception.h"
#include "platform/system/WindowMessages.h"
#include "settings/xCommon.h"
#include "support/RuntimeTestSupport.h"
#include "windows/xAlertWin.h"

#include "AppTestSupport.h"
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QRegularExpression>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QToolButton>
#include <QTreeView>

#include <gtest/gtest.h>

namespace {

// A clock that cannot be read.
class TFailingClock final : public TClock
{
public:
    // Every member except PerformanceFrequency goes through this method, so any read of the time,
    // and any sleep, throws this Exception; one test counts the logged errors that carry exactly
    // this message.
    std::int64_t TickCount() const override
    {
        throw Exception(QStringLiteral("Der Katalog kann nicht gelesen werden."));
    }
    std::int64_t PerformanceCounter() const override { return TickCount(); }
    // Only the frequency is a plain constant, so a caller gets as far as reading the counter
    // before the failure.
    std::int64_t PerformanceFrequency() const override { return 1000; }
    TDateTime LocalNow() const override { return double(TickCount()); }
    // Sleeping reads the tick count first, so a wait throws instead of passing time.
    void Sleep(std::int64_t) override { TickCount(); }
};

// The runtime fixture with the main window as the runtime control's owner and view.
class MainFormTest : public rttest::RuntimeTest
{
protected:
    // Order matters here: the configuration exists before the runtime starts, and the window is
    // built on the fixture's cache. The simulation's clock is set on the window so its throttles
    // and time labels follow the simulated time the tests step.
    void SetUp() override
    {
        CreateConfiguration();
        RuntimeTest::SetUp();
        Form = std::make_unique<TMainForm>(&Cache);
        Form->SetClock(Sim->Clock());
        Form->resize(1000, 720);
    }

    // This runs in the reverse order of SetUp: the window, and with it its document and
    // connections, goes before the runtime and the configuration it was built on.
    void TearDown() override
    {
        Form.reset();
        RuntimeTest::TearDown();
        FreeConfiguration();
    }

    // Hands the document over as the start-up does, through the posted event.
    void Start(const QString &text)
    {
        // The event carries the loaded document and is handled in the next event loop pass, the
        // same way start-up hands it over.
        QCoreApplication::postEvent(Form.get(), new TStartDocumentEvent(LoadDocument(text)));
        QCoreApplication::processEvents();
        // With the periodic update timer stopped, only the test's own steps and refresh calls
        // update the display, so their counts and times are predictable.
        Form->Control().UpdateTimer().stop();
    }

    // The window, the runtime and the plant share one clock: a write that ended before the step
    // is behind the next data change, so the overload rule does not skip it.
    void Step(qint64 ms = 1000)
    {
        // Advancing the shared clock first and then pumping the loop lets due transmitter
        // callbacks and writes run within this one step.
        Sim->AdvanceTime(ms);
        QCoreApplication::processEvents();
    }

    // Searches every descendant of the window by object name; a missing label is recorded as a
    // test failure that names it.
    QLabel *Field(const char *name) const
    {
        auto *label = Form->findChild<QLabel *>(QString::fromLatin1(name));
        EXPECT_NE(label, nullptr) << name;
        return label;
    }

    // Returns the label's text together with its WindowText palette colour, so one comparison
    // checks both the wording and the status colour.
    TStatusText Status(const char *name) const
    {
        QLabel *label = Field(name);
        return {label->text(), label->palette().color(QPalette::WindowText)};
    }

    // Counts the current-value rows whose first text equals the signal name. A signal written to
    // two target columns gives two rows; Temp1 gives 2 in the running-document test.
    int RowsOf(const QString &signal) const
    {
        int rows = 0;
        for (int i = 0; i < Form->CurrentValues().rowCount(); ++i)
            rows += Form->CurrentValues().Row(i).Texts[0] == signal;
        return rows;
    }

    // Column 2 of the event grid holds the message text, column 1 the time and column 3 the
    // sender.
    QString EventMessage(int row) const { return Form->EventLogGrid()->item(row, 2)->text(); }

    // Every column of the current-values tree is as wide as its texts and its title.
    void ExpectNoColumnCut() const
    {
        // A column counts as cut when its section is narrower than the larger of its content hint
        // and its header title hint.
        QAbstractItemView *tree = Form->DataCacheTable();
        QHeaderView *header = Form->DataCacheTable()->header();
        for (int i = 0; i < CurrentValueColumnCount; ++i)
            EXPECT_GE(header->sectionSize(i),
                      std::max(tree->sizeHintForColumn(i), header->sectionSizeHint(i)))
                << "column " << i;
    }

    // The header length is the sum of all section sizes, i.e. the total width the columns take.
    int ColumnsWidth() const
    {
        QHeaderView *header = Form->DataCacheTable()->header();
        return header->length();
    }

    std::unique_ptr<TMainForm> Form;
};

} // namespace

TEST_F(MainFormTest, WelcomePageUntilADocumentNamesABridge)
{
    EXPECT_FALSE(Form->RunTimePageShown());
    // A null document leaves the window on the welcome page with its first-steps group showing.
    QCoreApplication::postEvent(Form.get(), new TStartDocumentEvent(nullptr));
    QCoreApplication::processEvents();
    EXPECT_FALSE(Form->RunTimePageShown());
    EXPECT_TRUE(Form->findChild<QWidget *>(QStringLiteral("grpFirstSteps"))->isVisible());
    SaveScreenshot(*Form, QStringLiteral("MainFormWelcome.png"));

    // A database bridge without any OPC server is already worth the run-time page.
    Start(
        QStringLiteral("[VersionInfo]\r\nFileVersion=13\r\n[ADOConnection]\r\n"
                       "ConnectionString=%1\r\nForcedWriteInterval=60000\r\nTransmitterCount=0\r\n")
            .arg(Database().ConnectionString));
    EXPECT_TRUE(Form->RunTimePageShown());
    EXPECT_EQ(Status("lblOPCStatus").Text, "'Kein OPC-Server ausgewählt'");

    // A new, empty document names no bridge, so the window falls back to the welcome page.
    Form->Control().NewDocument();
    EXPECT_FALSE(Form->RunTimePageShown());
}

// The window may be gone before the loop delivers the start-up document (the program is closed
// during start-up); the document must not outlive it with its server connection.
TEST_F(MainFormTest, StartDocumentThatIsNeverDeliveredIsFreedWithItsEvent)
{
    // The document is connected outside the window, so the simulation counts one server before the
    // event is posted.
    std::unique_ptr<TTDWDocument> document =
        LoadDocument(rttest::DocumentText(Database().ConnectionString));
    document->OPCBridge()->CreateCacheEntries();
    ASSERT_TRUE(document->OPCBridge()->Connect());
    ASSERT_EQ(Sim->ServerCount(), 1);
    QCoreApplication::postEvent(Form.get(), new TStartDocumentEvent(std::move(document)));
    // The window is destroyed before any event loop pass, so the event is never handled; a server
    // count of zero shows the document was freed along with the pending event.
    Form.reset();
    EXPECT_EQ(Sim->ServerCount(), 0);
}

// Commands are enabled from what they depend on as soon as it changes, not by polling: each step
// changes one input and the actions are right after one pass of the event loop.
TEST_F(MainFormTest, CommandsFollowEachInputAtOnce)
{
    CreateSchema();
    Start(rttest::DocumentText(Database().ConnectionString));
    TTDWDocument &document = Form->Control().Document();
    const QString saved = Dir.filePath(QStringLiteral("gespeichert.tdw"));
    auto clickToggle = [this](const char *name) {
        Form->findChild<QToolButton *>(QString::fromLatin1(name))->click();
    };
    // Each step names the input it changes, the change itself, and the expected enabled and
    // checked states of the listed actions. Checked defaults to empty because most steps only test
    // enabling.
    struct TStep
    {
        const char *Input;
        std::function<void()> Change;
        std::vector<std::pair<const char *, bool>> Enabled;
        std::vector<std::pair<const char *, bool>> Checked = {};
    };
    // The steps build on each other in order: saving follows the modified flag, and the halted
    // display makes later logged events wait.
    const std::vector<TStep> steps = {
        {"modified flag set",
         [&] { document.SetModified(true); },
         {{"actFileSave", true}, {"actFileNew", true}}},
        {"document saved",
         [&] { document.SaveToFile(saved); },
         {{"actFileSave", false}, {"actFileSaveAs", true}}},
        {"configure handler installed",
         [this] { Form->SetConfigureBridgeHandler([] {}); },
         {{"actEditConfigureBridge", true}}},
        {"options handler installed",
         [this] { Form->SetOptionsHandler([] {}); },
         {{"actExtrasConfigAction", true}}},
        {"database handler installed",
         [this] { Form->SetUseConfigDataBaseHandler([] {}); },
         {{"actFileUseConfigDataBase", true}}},
        {"event logged",
         [] {
             EventLogger().LogNamed(etInformation, 1, QStringLiteral("System"), nullptr,
                                    QStringLiteral("Ereignis"));
         },
         {{"actEditCopyCurrentEvent", true}}},
        {"empty row selected",
         [this] { Form->EventLogGrid()->setCurrentCell(Form->EventCount(), 1); },
         {{"actEditCopyCurrentEvent", false}}},
        {"server panel collapsed",
         [&] { clickToggle("pnlRemoteServerToggle"); },
         {{"actViewRemoteServer", true}},
         {{"actViewRemoteServer", false}, {"actViewDatabase", true}}},
        {"event panel collapsed",
         [&] { clickToggle("pnlEventLogToggle"); },
         {},
         {{"actViewEventLog", false}}},
        // From here on events wait in the logger: draining them updates no command.
        {"event display halted",
         [this] { Form->Action("HaltEventLogAction")->trigger(); },
         {},
         {{"HaltEventLogAction", true}}},
        {"paused",
         [this] { Form->Control().Pause(); },
         {{"actPlay", true}, {"actPause", false}, {"actEditConfigureBridge", true}}},
        {"stopped",
         [this] { Form->Control().Stop(); },
         {{"actPlay", true}, {"actStop", false}, {"actEditConfigureBridge", false}}},
        {"bridges dropped",
         [&] { document.Clear(); },
         {{"actPlay", false},
          {"actViewRemoteServer", false},
          {"actFileSaveAs", false},
          {"actEditDBForceWriteIntervall", false},
          {"actEditOPCUpdateRate", false}},
         {{"actViewRemoteServer", false}}},
    };
    // Showing the window first means that later logged events reach the grid through the logger
    // instead of waiting to be drained.
    Form->show(); // registers the window with the logger
    QCoreApplication::processEvents();
    // Each change gets exactly one event loop pass and no time is advanced, so an action that is
    // only updated by a timer would fail its check.
    for (const TStep &step : steps) {
        step.Change();
        QCoreApplication::processEvents();
        for (const auto &[name, enabled] : step.Enabled)
            EXPECT_EQ(Form->Action(QString::fromLatin1(name))->isEnabled(), enabled)
                << step.Input << ": " << name;
        for (const auto &[name, checked] : step.Checked)
            EXPECT_EQ(Form->Action(QString::fromLatin1(name))->isChecked(), checked)
                << step.Input << ": " << name;
    }
}

TEST_F(MainFormTest, RunningDocumentShowsBothPanelsAndOneRowPerWrittenColumn)
{
    CreateSchema();
    Start(rttest::DocumentText(Database().ConnectionString));
    // Two steps of one second each give the transmitter time to report and the database bridge
    // time to write.
    Step();
    Step();
    Form->RefreshCurrentValuesNow(); // the throttle may still hold back the last changes
    // RefreshDisplay updates the status and time labels that the checks below read.
    Form->RefreshDisplay();

    const TStatusText ok{QStringLiteral("OK"), StatusColor::Green};
    EXPECT_EQ(Status("lblOPCStatus"), ok) << Status("lblOPCStatus").Text.toStdString();
    EXPECT_EQ(Status("lblDBStatus"), ok) << Status("lblDBStatus").Text.toStdString();
    // The server label shows the identifier of the simulated OPC server.
    EXPECT_EQ(Field("lblOPCID")->text(), "Tidewell.OPCSimulation.1");
    // Item resolution and catalog checks show the window's progress dialogs.
    EXPECT_NE(&Form->Control().Document().OPCBridge()->ResolveProgress(),
              &QuietOPCResolveProgress());
    EXPECT_NE(&Form->Control().Document().DataBaseBridge()->ValidationProgress(),
              &QuietADOValidationProgress());
    EXPECT_NE(Field("lblDBLastWrite")->text(), "-");
    // The rate is shown in seconds with a decimal comma; any text after that prefix is not
    // checked.
    EXPECT_TRUE(Field("lblOPCUpdateRate")->text().startsWith("1,00 Sekunden"));

    // Temp1 goes into werte.temp and aktuell.temp, Bad1 and Level1 into one column each.
    EXPECT_EQ(Form->CurrentValues().rowCount(), 4);
    EXPECT_EQ(RowsOf("Temp1"), 2);
    EXPECT_EQ(RowsOf("Bad1"), 1);
    EXPECT_EQ(RowsOf("Level1"), 1);
    // The view's model has exactly the current-value columns; this count is the same constant the
    // column-width checks loop over.
    EXPECT_EQ(Form->DataCacheTable()->model()->columnCount(), CurrentValueColumnCount);
    SaveScreenshot(*Form, QStringLiteral("MainFormRunning.png"));

    EXPECT_TRUE(Form->Action("actPause")->isEnabled());
    EXPECT_FALSE(Form->Action("actPlay")->isEnabled());
    EXPECT_TRUE(Form->Action("actViewRemoteServer")->isEnabled());

    // Pausing turns both status labels red and clears the forced-write label to "-".
    Form->Action("actPause")->trigger();
    const TStatusText paused{QStringLiteral("'Angehalten'"), StatusColor::Red};
    EXPECT_EQ(Status("lblOPCStatus"), paused);
    EXPECT_EQ(Status("lblDBStatus"), paused);
    EXPECT_EQ(Field("lblDBForcedWrite")->text(), "-");
    EXPECT_TRUE(Form->Action("actPlay")->isEnabled());
    EXPECT_FALSE(Form->Action("actPause")->isEnabled());

    Form->Action("actPlay")->trigger();
    EXPECT_EQ(Status("lblOPCStatus"), ok);
    // Stopping also drops the server connection, so the version label turns grey with its
    // no-connection text.
    Form->Action("actStop")->trigger();
    const TStatusText stopped{QStringLiteral("'Gestoppt'"), StatusColor::Red};
    EXPECT_EQ(Status("lblOPCStatus"), stopped);
    EXPECT_EQ(Status("lblDBStatus"), stopped);
    EXPECT_EQ(Field("lblOPCVersion")->text(), "(Keine Verbindung)");
    EXPECT_EQ(Field("lblOPCVersion")->palette().color(QPalette::WindowText), StatusColor::Grey);
}

// The demo document of the README in the window, against the built-in plant: what a person sees
// when running it, kept as a screenshot.
TEST_F(MainFormTest, DemoDocumentRunsInTheWindow)
{
    // The demo uses the built-in plant's default options except for the clock, which is copied so
    // the demo plant runs on the same time as the window.
    TSimulationOptions builtIn;
    builtIn.Clock = Sim->Options().Clock; // the window's clock
    // An empty result means no demo document was produced from the examples directory, which stops
    // the test.
    const QString demo = DemoDocument(QStringLiteral(TIDEWELL_SOURCE_DIR "/examples"), builtIn);
    ASSERT_FALSE(demo.isEmpty());
    Start(demo);
    // Five one-second steps give the demo plant enough data changes for at least five rows in its
    // value table.
    for (int i = 0; i < 5; ++i)
        Step();
    Form->RefreshCurrentValuesNow();
    Form->RefreshDisplay();

    const TStatusText ok{QStringLiteral("OK"), StatusColor::Green};
    EXPECT_EQ(Status("lblOPCStatus"), ok) << Status("lblOPCStatus").Text.toStdString();
    EXPECT_EQ(Status("lblDBStatus"), ok) << Status("lblDBStatus").Text.toStdString();
    // The demo document maps its signals onto eight current-value rows.
    EXPECT_EQ(Form->CurrentValues().rowCount(), 8);
    EXPECT_GE(Rows(QStringLiteral("Messwerte")), 5);
    ExpectNoColumnCut();
    SaveScreenshot(*Form, QStringLiteral("MainFormDemo.png"));
}

TEST_F(MainFormTest, CurrentValueColumnsFillTheWindowAndCutNothing)
{
    CreateSchema();
    Form->show();
    Start(rttest::DocumentText(Database().ConnectionString, 2));
    Step();
    Form->RefreshCurrentValuesNow();
    ASSERT_GT(Form->CurrentValues().rowCount(), 0);
    ExpectNoColumnCut();

    // A wider window shares its width out among the columns; a narrower one gives it back.
    TCurrentValuesView *tree = Form->DataCacheTable();
    // The chosen widths are the widths the columns want for themselves, before any share of spare
    // window width is added.
    int chosen = 0;
    for (int i = 0; i < CurrentValueColumnCount; ++i)
        chosen += tree->ChosenWidth(i);
    // Two wider windows and one narrower window are tried. Columns fill the viewport when it is
    // wider than their chosen sum and keep that sum otherwise; for example, with chosen widths
    // totalling 900 and a viewport of 2380, the header length is 2380, while at a width of 600 it
    // stays 900 and the view scrolls.
    for (const int width : {2400, 3000, 600}) {
        Form->resize(width, 720);
        QCoreApplication::processEvents();
        EXPECT_EQ(ColumnsWidth(), std::max(chosen, tree->viewport()->width())) << width;
        ExpectNoColumnCut();
    }
    // What is stored is the width chosen, not the share of a wide window.
    Form->resize(3000, 720);
    QCoreApplication::processEvents();
    // Column 4 is set by hand in the widest window, and its chosen width must then be exactly the
    // 150 set, not a stretched share.
    tree->setColumnWidth(4, 150);
    EXPECT_EQ(tree->ChosenWidth(4), 150);
}

TEST_F(MainFormTest, CaptionTurnsToTheErrorCaptionWhileTheDatabaseFails)
{
    TConfiguration &settings = *Configuration();
    // With the user-defined caption on, the window shows the normal caption while nothing fails
    // and the error caption while the database fails.
    settings.UseUserDefinedWindowCaption = true;
    settings.UserDefinedWindowCaption = QStringLiteral("Linie 1");
    settings.UserDefinedWindowErrorCaption = QStringLiteral("Linie 1 (Fehler)");
    Form->UpdateCaption();
    EXPECT_EQ(Form->windowTitle(), "Linie 1");

    // The database file lies in a directory that does not exist, so the connection fails as soon
    // as the document starts.
    Start(QStringLiteral("[VersionInfo]\r\nFileVersion=13\r\n[ADOConnection]\r\n"
                         "ConnectionString=Provider=SQLite;Data Source=%1\r\n"
                         "ForcedWriteInterval=60000\r\nTransmitterCount=0\r\n")
              .arg(Dir.filePath(QStringLiteral("fehlt/nicht/da.sqlite"))));
    EXPECT_NE(Status("lblDBStatus").Text, "OK");
    EXPECT_EQ(Form->windowTitle(), "Linie 1 (Fehler)");

    settings.UseUserDefinedWindowCaption = false;
    // Turning the user-defined caption off is not enough by itself; the title is only recomputed
    // when the window handles the posted alert-closed message.
    PostMessage(Form.get(), WM_ALERTCLOSED);
    QCoreApplication::processEvents();
    EXPECT_EQ(Form->windowTitle(), "Tidewell");
}

TEST_F(MainFormTest, EventGridKeepsTheLast98Events)
{
    // One more event than the grid keeps is logged, so the oldest one must be dropped.
    for (int i = 1; i <= 99; ++i)
        EventLogger().LogNamed(etInformation, 1, QStringLiteral("System"), nullptr,
                               QStringLiteral("Ereignis %1").arg(i));
    Form->DrainEventQueue();
    // Only MaxEvents events are kept: "Ereignis 1" is gone, row 0 holds event 2 and row 97 holds
    // event 99.
    ASSERT_EQ(Form->EventCount(), TMainForm::MaxEvents);
    EXPECT_EQ(EventMessage(0), "Ereignis 2");
    EXPECT_EQ(EventMessage(97), "Ereignis 99");
    // The grid has one extra blank row below the events, and the last event row, not the blank
    // row, becomes current.
    EXPECT_EQ(Form->EventLogGrid()->rowCount(), 99) << "one empty row below the events";
    EXPECT_EQ(Form->EventLogGrid()->item(98, 2), nullptr);
    EXPECT_EQ(Form->EventLogGrid()->currentRow(), 97);
}

TEST_F(MainFormTest, CopiedEventTextKeepsTheHiddenSender)
{
    // Without debug output the sender column is hidden, yet a copied line still ends with the
    // sender in brackets.
    ASSERT_FALSE(AppInfo().DebugEnabled);
    EXPECT_TRUE(Form->EventLogGrid()->isColumnHidden(3));
    EventLogger().LogNamed(etError, 1, QStringLiteral("System"), nullptr,
                           QStringLiteral("Verbindung verloren"));
    Form->DrainEventQueue();
    ASSERT_EQ(Form->EventCount(), 1);
    const QString time = Form->EventLogGrid()->item(0, 1)->text();

    QAction *copy = Form->Action("actEditCopyCurrentEvent");
    Form->UpdateActions();
    ASSERT_TRUE(copy->isEnabled());
    copy->trigger();
    // The copied line is the time, the event type word, the message and then the sender in
    // brackets, all joined by spaces.
    EXPECT_EQ(QApplication::clipboard()->text(), time + " Fehler: Verbindung verloren [System]");
    EXPECT_EQ(Form->AlertForm().History().size(), 1) << "errors also go to the alert window";

    // The empty bottom row is no event.
    Form->EventLogGrid()->setCurrentCell(1, 1);
    Form->UpdateActions();
    EXPECT_FALSE(copy->isEnabled());
}

TEST_F(MainFormTest, HaltedDisplayShowsWaitingEventsInOrderWhenResumed)
{
    Form->show(); // registers the window with the logger
    QCoreApplication::processEvents();
    // Draining first means events logged while the fixture started do not count towards the
    // baseline.
    Form->DrainEventQueue();
    const int before = Form->EventCount();

    QAction *halt = Form->Action("HaltEventLogAction");
    halt->trigger();
    ASSERT_TRUE(halt->isChecked());
    ASSERT_TRUE(Form->EventLogHalted());
    for (const char *message : {"A", "B"})
        EventLogger().LogNamed(etInformation, 1, QStringLiteral("System"), nullptr,
                               QString::fromLatin1(message));
    // The window is shown and registered with the logger, so this pass would normally deliver A
    // and B; while halted, they wait instead.
    QCoreApplication::processEvents();
    EXPECT_EQ(Form->EventCount(), before);

    halt->trigger();
    QCoreApplication::processEvents();
    // Resuming delivers four rows in order: the notice of the halt, logged when halting, then A
    // and B, then the notice that logging started again.
    ASSERT_EQ(Form->EventCount(), before + 4);
    EXPECT_EQ(EventMessage(before), "Die Ereignisprotokollierung wurde angehalten.");
    EXPECT_EQ(EventMessage(before + 1), "A");
    EXPECT_EQ(EventMessage(before + 2), "B");
    EXPECT_EQ(EventMessage(before + 3), "Die Ereignisprotokollierung wurde gestartet.");
}

TEST_F(MainFormTest, ExportWritesOneLinePerEventWithCRLF)
{
    EventLogger().LogNamed(etWarning, 1, QStringLiteral("System"), nullptr, QStringLiteral("Eins"));
    EventLogger().LogNamed(etInformation, 1, QStringLiteral("System"), nullptr,
                           QStringLiteral("Zwei"));
    Form->DrainEventQueue();
    const QString path = Dir.filePath(QStringLiteral("export.txt"));
    ASSERT_TRUE(Form->ExportEventLog(path));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    // Splitting on the line feed leaves an empty last part, because each line, including the last,
    // ends with a carriage return and line feed.
    const QList<QByteArray> lines = text.split('\n');
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines[0].endsWith(" Warnung: Eins [System]\r")) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].endsWith(" Information: Zwei [System]\r")) << lines[1].toStdString();
    EXPECT_TRUE(lines[2].isEmpty());
    // Writing into a directory that does not exist makes the export return false.
    EXPECT_FALSE(Form->ExportEventLog(Dir.filePath(QStringLiteral("fehlt/export.txt"))));
}

TEST_F(MainFormTest, TreeRefreshAfterDataChangesIsThrottled)
{
    // Each added item writes into table t, column c, which is exactly one current-value row per
    // item.
    auto add = [this](const QString &id) {
        TDataCacheItem *item = Cache.Add(id);
        item->WriteAttribute(QStringLiteral("ValueTables"), QStringLiteral("t"));
        item->WriteAttribute(QStringLiteral("t.TargetTableFields"), QStringLiteral("c"));
    };
    add(QStringLiteral("A"));
    // The immediate refresh bypasses the throttle and starts a new interval.
    Form->RefreshCurrentValuesNow();
    ASSERT_EQ(Form->CurrentValues().rowCount(), 1);

    add(QStringLiteral("B"));
    // After exactly one interval, the throttled refresh still skips, so item B is not yet shown.
    Sim->AdvanceTime(TMainForm::TreeRefreshInterval);
    Form->RefreshCurrentValues();
    EXPECT_EQ(Form->CurrentValues().rowCount(), 1);
    // One more millisecond ends the interval, so the interval has to be strictly exceeded before
    // the tree is rebuilt.
    Sim->AdvanceTime(1);
    Form->RefreshCurrentValues();
    EXPECT_EQ(Form->CurrentValues().rowCount(), 2);

    // Rows beyond the cache's go.
    Cache.Clear();
    Form->RefreshCurrentValuesNow();
    EXPECT_EQ(Form->CurrentValues().rowCount(), 0);
}

// However the tree is asked to refresh (a data change, the write after it), it is rebuilt at most
// once per interval; the state texts are not held back.
TEST_F(MainFormTest, TreeIsRebuiltAtMostOncePerIntervalThroughDataChangesAndWrites)
{
    CreateSchema();
    Sim->AdvanceTime(5'000'000'000); // beyond 2^32 ms
    Start(rttest::DocumentText(Database().ConnectionString));
    // Data changes every 400 ms; writes take no time on the manual clock, so each one writes.
    Form->Control().Document().OPCBridge()->Transmitters(0)->SetUpdateRate(400);
    Step(400);
    TClock &clock = Sim->Clock();
    std::vector<std::int64_t> rebuilds;
    // Each rebuild of the current-value rows emits dataChanged, and its tick time is recorded.
    QObject::connect(&Form->CurrentValues(), &QAbstractItemModel::dataChanged,
                     [&] { rebuilds.push_back(clock.TickCount()); });
    const int rows = Rows(QStringLiteral("werte"));
    Form->RefreshCurrentValuesNow();
    // The rebuild done by the immediate refresh is discarded so only the throttled rebuilds are
    // counted.
    rebuilds.clear();
    const std::int64_t start = clock.TickCount();
    // Six steps of 400 ms cover 2400 ms with six data changes and six writes.
    for (int i = 0; i < 6; ++i)
        Step(400);
    EXPECT_EQ(Rows(QStringLiteral("werte")), rows + 6) << "every data change was written";
    // Though each step asks for a refresh, rebuilds land only 1200 and 2400 ms after the start,
    // once every three steps.
    EXPECT_EQ(rebuilds, (std::vector<std::int64_t>{start + 1200, start + 2400}));
    EXPECT_NE(Field("lblDBLastWrite")->text(), "-");

    // A refresh skipped now is made up once the interval is over.
    Step(400);
    // The seventh step, at 2800 ms, falls inside the interval, so there is no third rebuild, and
    // the skipped refresh stays pending.
    EXPECT_EQ(rebuilds.size(), 2u);
    EXPECT_TRUE(Form->TreeRefreshPending());
}

// A catalog check that fails inside its progress window is logged; the groups, the tables and
// the writing still start.
TEST_F(MainFormTest, FailedCheckInItsProgressWindowStillStartsAcquisition)
{
    CreateSchema();
    Start(rttest::DocumentText(Database().ConnectionString));
    // Item resolution uses the window's progress dialog here, so the cast to the window type must
    // succeed.
    auto *validation = dynamic_cast<TADOValidationProgressWindow *>(
        &Form->Control().Document().DataBaseBridge()->ValidationProgress());
    ASSERT_NE(validation, nullptr);
    // The window's first progress tick fails, as a catalog that cannot be read would.
    TFailingClock failing;
    // The progress window's next clock read throws, which makes the catalog check fail while it
    // runs.
    validation->SetClock(failing);
    Form->Action("actStop")->trigger();
    // past the reconnect interval of the stopped connection
    Sim->AdvanceTime(Form->Control().Document().DataBaseBridge()->ReconnectInterval);
    // Events logged so far are taken and discarded, so only the events caused by Play are counted
    // below.
    TakeLoggedEvents();
    Form->Action("actPlay")->trigger();

    int errors = 0;
    for (const TLoggedEvent &event : TakeLoggedEvents())
        errors +=
            event.Type == etError && event.Message == "Der Katalog kann nicht gelesen werden.";
    // The failure is logged exactly once, as an error with the failing clock's message.
    EXPECT_EQ(errors, 1);
    const TTDWDocument &document = Form->Control().Document();
    // Acquisition still starts despite the failed check: the transmitter has its group.
    EXPECT_NE(document.OPCBridge()->Transmitters(0)->Group(), nullptr);
    const int rows = Rows(QStringLiteral("werte"));
    Step();
    Step();
    EXPECT_TRUE(document.DataBaseBridge()->Connected);
    // A step in which both groups report writes once more for the change queued behind its
    // write, depending on how the callbacks fall into the event loop's passes.
    EXPECT_GE(Rows(QStringLiteral("werte")), rows + 2);
}

TEST_F(MainFormTest, EveryLinkNamesAnActionAndLinksIgnoreCase)
{
    CreateSchema();
    Start(rttest::DocumentText(Database().ConnectionString));
    // Captures the target of every href in every label of the window.
    const QRegularExpression href(QStringLiteral("href=\"([^\"]+)\""));
    QStringList links;
    for (const QLabel *label : Form->findChildren<QLabel *>())
        for (const auto &match : href.globalMatch(label->text()))
            links << match.captured(1);
    for (const char *expected :
         {"actEditConfigureBridge", "actHelpFirstSteps", "actEditOPCUpdateRate",
          "actEditDBForceWriteIntervall", "actAutoSizeColumns"})
        EXPECT_TRUE(links.contains(QString::fromLatin1(expected))) << expected;
    // Each link found, not only the expected ones, must name an existing action.
    for (const QString &link : links)
        EXPECT_NE(Form->Action(link), nullptr) << link.toStdString();

    const int before = Form->DataCacheTable()->columnWidth(0);
    Form->DataCacheTable()->setColumnWidth(0, 3);
    // The name is given in upper case, so running an action by name has to ignore case;
    // auto-sizing widens column 0 beyond the 3 set just before.
    EXPECT_TRUE(Form->RunActionByName(QStringLiteral("ACTAUTOSIZECOLUMNS")));
    EXPECT_GT(Form->DataCacheTable()->columnWidth(0), 3);
    EXPECT_NE(before, 0);
    // An unknown name runs nothing and returns false.
    EXPECT_FALSE(Form->RunActionByName(QStringLiteral("actNowhere")));
}

TEST_F(MainFormTest, CommandCaptionsAndShortcuts)
{
    const struct
    {
        const char *Name;
        const char *Caption;
        const char *Shortcut;
    } actions[] = {
        {"actFileNew", "Neu", "Ctrl+N"},
        {"actFileClose", "Schließen", ""},
        {"actFileOpen", "Öffnen...", "Ctrl+O"},
        {"actFileUseConfigDataBase", "Konfigurationsdatenbank verwenden...", ""},
        {"actFileSave", "Speichern", "Ctrl+S"},
        {"actFileSaveAs", "Speichern unter...", ""},
        {"actFileCloseApp", "Beenden", ""},
        {"actEditConfigureBridge", "Bridge konfigurieren...", "F3"},
        {"actPlay", "Datenerfassung wieder aufnehmen", ""},
        {"actPause", "Datenerfassung anhalten", ""},
        {"actStop", "Datenerfassung stoppen", ""},
        {"actEditDBForceWriteIntervall", "Max. Schreibintervall ändern...", ""},
        {"actEditOPCUpdateRate", "Aktualisierungsintervall ändern...", ""},
        {"actViewUpdate", "Aktualisieren", "F5"},
        {"actExtrasConfigAction", "Umgebungsoptionen...", "F12"},
        {"actEditCopyCurrentEvent", "Kopieren", "Ctrl+C"},
        {"actEditExportEventLog", "Ereignisprotokoll exportieren...", ""},
        {"HaltEventLogAction", "Ereignisprotokoll anhalten", ""},
        {"CloseCurrentEventLogAction", "Aktuelle Ereignisprotokoll-Datei abschließen", ""},
        {"actViewRemoteServer", "OPC-Quellserver", ""},
        {"actViewDatabase", "Zieldatenbank", ""},
        {"actViewEventLog", "Ereignisprotokoll", ""},
        {"actAutoSizeColumns", "Spaltenbreiten anpassen", ""},
        {"actHelpAbout", "Info...", ""},
        {"actHelpHelp", "Hilfe (englisch)...", ""},
        {"actHelpFirstSteps", "Erste Schritte (englisch)...", ""},
        {"actHelpOpenUserManual", "Benutzerhandbuch öffnen (englisch)...", ""},
        {"actHelpKestromHomepage", "Kestrom Website öffnen...", ""},
    };
    // An empty shortcut text in the table means the action has no shortcut.
    for (const auto &a : actions) {
        QAction *action = Form->Action(QString::fromLatin1(a.Name));
        ASSERT_NE(action, nullptr) << a.Name;
        EXPECT_EQ(action->text(), QString::fromUtf8(a.Caption)) << a.Name;
        EXPECT_EQ(action->shortcut().toString(), QString::fromLatin1(a.Shortcut)) << a.Name;
    }

    // With an untitled, unmodified document there is nothing to drop, save or run.
    Form->UpdateActions();
    for (const char *name : {"actFileNew", "actFileSave", "actFileSaveAs", "actPlay", "actPause",
                             "actStop", "actViewRemoteServer", "actEditConfigureBridge"})
        EXPECT_FALSE(Form->Action(QString::fromLatin1(name))->isEnabled()) << name;
    // Installing a configure handler is what enables the configure command, even before any
    // document is loaded.
    Form->SetConfigureBridgeHandler([] {});
    Form->UpdateActions();
    EXPECT_TRUE(Form->Action("actEditConfigureBridge")->isEnabled());
}

TEST_F(MainFormTest, HelpContextsOpenTheirTopics)
{
    // The first-steps topic opens the help window on its page.
    Form->Action("actHelpFirstSteps")->trigger();
    ASSERT_NE(Form->Help().Window(), nullptr);
    EXPECT_EQ(Form->Help().Window()->Browser()->source().fileName(), "firststeps.htm");
    // The general help topic reuses that same help window and moves it to the index page.
    Form->Action("actHelpHelp")->trigger();
    EXPECT_EQ(Form->Help().Window()->Browser()->source().fileName(), "index.htm");
    // CloseAll closes the help window, and none is left open afterwards.
    Form->Help().CloseAll();
    EXPECT_EQ(Form->Help().Window(), nullptr);
}

TEST_F(MainFormTest, ClosingStoresWindowColumnsAndTheDocumentPath)
{
    TConfiguration &settings = *Configuration();
    settings.SaveDocumentNameAtShutdown = true;
    settings.DocumentToLoad = QStringLiteral("/vorher.tdw");
    Form->show();
    // Closing succeeds, and with an untitled document the previously stored document path stays
    // unchanged.
    EXPECT_TRUE(Form->close());
    EXPECT_EQ(settings.DocumentToLoad, "/vorher.tdw") << "an untitled document is not remembered";

    // A fresh window is built to show a titled document that was resized and had a column width
    // changed.
    Form = std::make_unique<TMainForm>(&Cache);
    Form->resize(1010, 770);
    CreateSchema();
    Start(rttest::DocumentText(Database().ConnectionString));
    Form->DataCacheTable()->setColumnWidth(4, 123);
    EXPECT_TRUE(Form->close());
    // Closing stores the path of the document file, the window size and the width of each column,
    // and closes the document.
    EXPECT_EQ(settings.DocumentToLoad, Dir.filePath(QStringLiteral("test.tdw")));
    EXPECT_EQ(settings.MainFormWidth, 1010);
    EXPECT_EQ(settings.MainFormHeight, 770);
    EXPECT_EQ(settings.ColumnSizes[4], 123);
    EXPECT_EQ(Form->Control().Document().OPCBridge(), nullptr) << "the document is closed";

    // The next window comes back with those columns.
    Form = std::make_unique<TMainForm>(&Cache);
    EXPECT_EQ(Form->DataCacheTable()->columnWidth(4), 123);
}
