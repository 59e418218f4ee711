/*
 * Runs the desktop program from start to end. RunTidewell creates the settings and the event
 * logger, then shows a splash window and steps it through its messages with short pauses. It
 * installs the exception hook, the connection dialogs and the local simulation server, then reads
 * the stored settings and the start-up document. The document reaches the main window as a posted
 * event, so it is taken up only once the event loop runs. After the loop ends, the settings are
 * saved and the logger and settings are freed, in that order.
 */
#include "app/Startup.h"

#include "app/Artwork.h"
#include "app/MainForm.h"
#include "app/TidewellApplication.h"
#include "app/xfrmAbout.h"
#include "cache/xDataCache.h"
#include "database/xDBCom.h"
#include "document/xTDWDocument.h"
#include "editor/DataLinkDlg.h"
#include "editor/xfrmEditDataBaseConnectionString.h"
#include "eventlog/xEventLog.h"
#include "opcsim/OPCSimulation.h"
#include "platform/com/ClassRegistry.h"
#include "platform/opcda/OpcServerList.h"
#include "platform/system/Clock.h"
#include "platform/system/ExceptionText.h"
#include "settings/xCommon.h"

#include <QFileInfo>
#include <QPointer>
#include <QScreen>

namespace {

// The source name that every LogSystem entry carries.
const QString System = QStringLiteral("System");

void LogSystem(TEventType type, quint8 level, const QString &message)
{
    EventLogger().LogNamed(type, level, System, nullptr, message);
}

std::unique_ptr<TTDWDocument> Load(const QString &path, TDataCache *dataCache)
{
    // A failed load is logged with the file's name only, not its path, and gives null, so a broken
    // document never stops the start; the partly loaded document is freed with the pointer.
    auto document = std::make_unique<TTDWDocument>();
    try {
        document->LoadFromFile(path, dataCache);
        return document;
    } catch (...) {
        LogSystem(etError, 1,
                  QStringLiteral("Fehler beim Laden des Dokuments \"%1\": %2")
                      .arg(QFileInfo(path).fileName(), CurrentExceptionText()));
        return nullptr;
    }
}

} // namespace

std::unique_ptr<TTDWDocument>
LoadStartupDocument(const QString &argument, const TConfiguration &settings, TDataCache *dataCache)
{
    // A command-line argument always wins over the settings, even when the file is missing: then
    // nothing is loaded and the remembered document is not tried either.
    if (!argument.isEmpty())
        return QFileInfo::exists(argument) ? Load(argument, dataCache) : nullptr;
    if (settings.LoadDocumentAtStartup && !settings.DocumentToLoad.isEmpty()) {
        EventLogger().Log(etInformation, 3, nullptr, QStringLiteral("Dokument wird geladen..."));
        return Load(settings.DocumentToLoad, dataCache);
    }
    return nullptr;
}

void SetApplicationTitle()
{
    // Not setApplicationDisplayName: xcb would then show "Anlage 3 — Tidewell" for a caption
    // "Anlage 3". The application name only fills in for a window without any caption.
    QApplication::setApplicationName(QStringLiteral("Tidewell"));
}

void WaitForStep(TClock &clock, std::int64_t start, std::int64_t ms)
{
    // Example: start 1000, ms 250 and now 1100 leave 150 ms to sleep; a step that already took 300
    // ms sleeps not at all.
    const std::int64_t left = start + ms - clock.TickCount();
    if (left > 0)
        clock.Sleep(left);
}

void InstallConnectionDialogs()
{
    SetPromptConnectionStringHook(PromptDataLink);
    SetEditConnectionStringHook(
        [](const QString &connectionString, QString &userName, QString &password) {
            EditConnectionCredentials(QApplication::activeWindow(), connectionString, userName,
                                      password);
        });
}

int RunTidewell(TTidewellApplication &app)
{
    // The settings size the main window to the primary screen.
    SetScreenSizeProvider([] {
        const QScreen *screen = QGuiApplication::primaryScreen();
        // Without a primary screen the settings get an empty size.
        return screen ? screen->availableGeometry().size() : QSize();
    });
    TConfiguration &settings = CreateConfiguration();
    // The logger is keyed by the settings' base key, so the configuration must exist first; its
    // stored values are read only later, by Load.
    CreateEventLogger(settings.BaseKey());

    QApplication::setOverrideCursor(Qt::WaitCursor);
    QApplication::setWindowIcon(QIcon(LogoMark(64)));
    // Lets the wait cursor and icon take effect before the blocking work, as the same call does
    // after the splash is shown.
    QApplication::processEvents();

    // The main window frees the splash once it has taken over.
    QPointer<TAboutDlg> splash = new TAboutDlg;
    splash->SetSplashMode(true);
    splash->SetInfo(QObject::tr("Anwendung wird initialisiert..."));
    splash->show();
    QApplication::processEvents();

    TClock &clock = SystemClock();
    std::int64_t stepStart = clock.TickCount();
    SetApplicationTitle();
    // The default of 250 ms keeps each splash message on screen at least that long, even when its
    // step is quicker.
    WaitForStep(clock, stepStart);
    stepStart = clock.TickCount();

    splash->SetInfo(QObject::tr("Ereignisprotokollierungs-System wird gestartet..."));
    WaitForStep(clock, stepStart);
    stepStart = clock.TickCount();

    LogSystem(etInformation, 3, QStringLiteral("Tidewell gestartet"));
    // Installed only after the logger exists, since caught exceptions are written to it.
    app.InstallExceptionHook();
    InstallConnectionDialogs();
    // Documents may name the built-in simulation server, so it is there before any is loaded.
    try {
        // A failure here is logged and the start goes on without the simulation server.
        EnsureLocalOpcServerList();
        RegisterSimulationServer(LocalHost(), TSimulationOptions());
    } catch (...) {
        LogSystem(etError, 1, CurrentExceptionText());
    }

    splash->SetInfo(QObject::tr("Konfiguration wird geladen..."));
    LogSystem(etInformation, 4, QStringLiteral("Vorhandenen Registry-Einstellungen übernehmen"));
    settings.Load();
    // value(1) gives an empty string when no argument was passed, so the settings then decide.
    std::unique_ptr<TTDWDocument> document = LoadStartupDocument(
        QApplication::arguments().value(1), settings, TSingletonDataCache::Instance());

    int code = 0;
    {
        // Scoped so the main window is destroyed before the splash is deleted and the settings are
        // saved.
        TMainForm mainForm;
        mainForm.SetSplash(splash);
        WaitForStep(clock, stepStart);
        splash->SetInfo(QObject::tr("Systemstart abschließen..."));
        // The document's ownership moves into the event, which is delivered only once exec runs
        // the loop.
        QCoreApplication::postEvent(&mainForm, new TStartDocumentEvent(std::move(document)));
        code = QApplication::exec();
    }
    // The QPointer reads null once the main window has freed the splash, and deleting null does
    // nothing.
    delete splash.data(); // only when the loop ended before the hand-over

    LogSystem(etInformation, 4, QStringLiteral("Aktuelle Einstellungen in die Registry schreiben"));
    settings.Save();
    LogSystem(etInformation, 3, QStringLiteral("Tidewell Ereignisprotokollierung beendet"));
    FreeEventLogger();
    FreeConfiguration();
    return code;
}
