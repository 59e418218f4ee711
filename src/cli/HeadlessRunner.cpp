/*
 * Parses the command line into either an exit code or a set of options, then runs one of two
 * commands. "check" loads a document, prints its OPC groups and database tables, and unless
 * offline compares the tables with the database catalog. "run" hands the document to the runtime
 * control and spins the Qt event loop until a timer or SIGINT/SIGTERM quits it. Both commands
 * first build the settings and the event logger through TServices, so events raised while loading
 * are printed too. Those events reach standard error through TEventPrinter, which drains the
 * logger whenever the logger posts its notification event to it.
 */
#include "cli/HeadlessRunner.h"

#include "acquisition/xOPCClientBridge.h"
#include "cache/xDataCache.h"
#include "database/xADOBridge.h"
#include "document/xTDWDocument.h"
#include "eventlog/LogWriter.h"
#include "eventlog/xEventLog.h"
#include "opcsim/OPCSimulation.h"
#include "platform/opcda/OpcServerList.h"
#include "platform/system/ExceptionText.h"
#include "platform/system/WindowMessages.h"
#include "runtime/RuntimeControl.h"
#include "settings/xCommon.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QTextStream>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <limits>
#include <sys/socket.h>
#include <unistd.h>
#include <variant>

namespace {

const QString System = QStringLiteral("System");
// Seconds are multiplied by 1000 into an int for the quit timer, so this is the largest duration
// that cannot overflow; with a 32-bit int that is 2147483 seconds.
constexpr int MaxDurationSecs = std::numeric_limits<int>::max() / 1000;

// Duration 0 means no time limit and Level 0 keeps the stored logging level; Offline is only
// accepted for check, and the run options only for run.
struct TCliOptions
{
    QString Command;
    QString Document;
    double Duration = 0;
    int Level = 0;
    QString Plant;
    bool Offline = false;
};

// Created on first use and shared by every caller; output is flushed explicitly wherever it must
// appear at once.
QTextStream &Err()
{
    static QTextStream stream(stderr);
    return stream;
}

QTextStream &Out()
{
    static QTextStream stream(stdout);
    return stream;
}

const char *const Usage =
    "Aufruf: tidewell-cli run DOKUMENT [--duration SEKUNDEN] [--level 1..5] [--plant DATEI]\n"
    "        tidewell-cli check DOKUMENT [--offline]\n"
    "        tidewell-cli --help | --version\n"
    "\n"
    "run    betreibt das Dokument ohne Fenster und schreibt jedes Ereignis auf die\n"
    "       Standardfehlerausgabe, bis --duration abgelaufen ist oder SIGINT/SIGTERM eintrifft.\n"
    "       --level gilt nur für diesen Lauf.\n"
    "check  beschreibt das Dokument und meldet Tabellen und Spalten, die der Datenbank\n"
    "       fehlen; --offline prüft die Datenbank nicht.\n"
    "\n"
    "Rückgabewerte: 0 in Ordnung, 1 falscher Aufruf, 2 Dokument nicht ladbar,\n"
    "3 Lauf nicht einrichtbar, 4 eine Brücke war am Ende im Fehlerzustand.\n";

// A wrong command line: what is wrong, then the usage.
int UsageError(const QString &message)
{
    Err() << "tidewell-cli: " << message << '\n' << Usage;
    Err().flush();
    return ceUsage;
}

// Prints the logger's queued events as log-file lines.
class TEventPrinter : public QObject
{
public:
    // Registers itself as the logger's notification target; the destructor clears that
    // registration again, so the logger is never left holding this object after it is gone.
    TEventPrinter() { EventLogger().SetNotifyWindow(this); }
    ~TEventPrinter() override { EventLogger().SetNotifyWindow(nullptr); }

    void Drain()
    {
        for (const auto &entry : EventLogger().TakeEntries()) {
            // The log file's lines end in their separator; a terminal line has no use for it.
            QString line = FormatEventLine(entry->EventType, entry->Message, entry->TimeStamp,
                                           entry->Sender, entry->SenderName, entry->ThreadID);
            // Strips every trailing tab and space, not just one, so "Text\t \t" prints as "Text".
            while (line.endsWith(u'\t') || line.endsWith(u' '))
                line.chop(1);
            Err() << line << '\n';
        }
        Err().flush();
    }

protected:
    bool event(QEvent *event) override
    {
        // Other events keep QObject's handling; the logger's notification is consumed here and
        // marked handled by returning true.
        if (int(event->type()) != WM_EVENTLOGNOTIFY)
            return QObject::event(event);
        Drain();
        return true;
    }
};

// SIGINT and SIGTERM become a quit of the event loop through a socket pair, the one thing a
// signal handler may safely touch.
int g_SignalFd[2] = {-1, -1};

// Only write() is called here, which POSIX allows inside a signal handler; its result is ignored
// because the handler could do nothing about a failure.
void OnSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(g_SignalFd[1], &byte, 1);
}

class TSignalQuit
{
public:
    TSignalQuit()
    {
        // When the pair cannot be made, no handlers are installed, so SIGINT and SIGTERM keep
        // their default action.
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_SignalFd) != 0)
            return;
        m_Notifier = std::make_unique<QSocketNotifier>(g_SignalFd[0], QSocketNotifier::Read);
        // Reads the byte back so the socket stops reporting itself as readable, then quits the
        // loop; two quick signals give two bytes and two activations.
        QObject::connect(m_Notifier.get(), &QSocketNotifier::activated, [] {
            char byte;
            [[maybe_unused]] const ssize_t read = ::read(g_SignalFd[0], &byte, 1);
            QCoreApplication::quit();
        });
        struct sigaction action = {};
        action.sa_handler = OnSignal;
        sigemptyset(&action.sa_mask);
        // Interrupted system calls in the main thread resume instead of failing with EINTR.
        action.sa_flags = SA_RESTART;
        ::sigaction(SIGINT, &action, nullptr);
        ::sigaction(SIGTERM, &action, nullptr);
    }
    ~TSignalQuit()
    {
        // Handlers go back to default before the descriptors close, so a late signal cannot write
        // to a closed or reused descriptor; the notifier is dropped before the descriptor it
        // watches.
        std::signal(SIGINT, SIG_DFL);
        std::signal(SIGTERM, SIG_DFL);
        m_Notifier.reset();
        for (int &fd : g_SignalFd)
            if (fd >= 0) {
                ::close(fd);
                fd = -1;
            }
    }
    TSignalQuit(const TSignalQuit &) = delete;
    TSignalQuit &operator=(const TSignalQuit &) = delete;

private:
    std::unique_ptr<QSocketNotifier> m_Notifier;
};

// Either bridge may be absent and is then skipped; only transmitters that are table transmitters
// are listed.
void Describe(const TTDWDocument &document)
{
    QTextStream &out = Out();
    if (const TOPCClientBridge *opc = document.OPCBridge()) {
        const TRemoteServerInfo &server = opc->OPCDAClient().ServerInfo;
        out << "OPC-Server: " << (server.ID.isEmpty() ? QStringLiteral("(keiner)") : server.ID);
        if (!server.ComputerName.isEmpty())
            out << " auf " << server.ComputerName;
        out << '\n';
        for (int i = 0; i < opc->TransmitterCount(); ++i) {
            const TOPCClientTransmitter &group = *opc->Transmitters(i);
            out << "  Gruppe " << group.Name << ": " << group.ItemCount() << " Items, "
                << group.UpdateRate << " ms\n";
        }
    }
    if (const TADOBridge *db = document.DataBaseBridge()) {
        out << "Datenbank: " << MaskConnectionString(db->DataBaseController().ConnectionString())
            << " (erzwungenes Schreiben alle " << db->ForcedWriteInterval << " ms)\n";
        for (int i = 0; i < db->TransmitterCount(); ++i) {
            const auto *table = dynamic_cast<const TADOTableTransmitter *>(db->Transmitters(i));
            if (!table)
                continue;
            out << "  Tabelle " << table->TableName << " ("
                << (table->TableType() == tt_TableUpdate ? "Update" : "Insert") << "), "
                << table->FieldCount() << " Spalten";
            if (!table->StatusTableName.isEmpty())
                out << ", Statustabelle " << table->StatusTableName;
            if (table->QualityTranslation().Count() > 0)
                out << ", " << table->QualityTranslation().Count() << " Qualitätsregeln";
            out << '\n';
        }
    }
    out.flush();
}

// Settings and the event logger as the start-up creates them. A level given on the command line
// holds for this run only: the logger gets the stored level back before it saves its settings.
class TServices
{
public:
    // The configuration is created first because the logger is created from its base key; the
    // stored level is read before a command-line level replaces it, and 0 leaves it unchanged.
    explicit TServices(int level)
    {
        TConfiguration &settings = CreateConfiguration();
        CreateEventLogger(settings.BaseKey());
        m_StoredLevel = EventLogger().LoggingLevel();
        if (level > 0)
            EventLogger().SetLoggingLevel(quint8(level));
        m_Printer = std::make_unique<TEventPrinter>();
    }
    // Runs in reverse order of the constructor: the closing message is drained so it still prints,
    // the printer unregisters before the logger is freed, and the stored level is restored before
    // FreeEventLogger.
    ~TServices()
    {
        EventLogger().LogNamed(etInformation, 3, System, nullptr,
                               QStringLiteral("Tidewell Ereignisprotokollierung beendet"));
        m_Printer->Drain();
        m_Printer.reset();
        EventLogger().SetLoggingLevel(m_StoredLevel);
        FreeEventLogger();
        FreeConfiguration();
    }
    TServices(const TServices &) = delete;
    TServices &operator=(const TServices &) = delete;

private:
    quint8 m_StoredLevel = 0;
    std::unique_ptr<TEventPrinter> m_Printer;
};

// Only Exception is caught: the error is logged with the file name alone, and the null result
// tells the caller to return ceLoadError. Other exception types leave this function.
std::unique_ptr<TTDWDocument> Load(const QString &path, TDataCache *cache)
{
    auto document = std::make_unique<TTDWDocument>();
    try {
        document->LoadFromFile(path, cache);
        return document;
    } catch (const Exception &e) {
        EventLogger().LogNamed(etError, 1, System, nullptr,
                               QStringLiteral("Fehler beim Laden des Dokuments \"%1\": %2")
                                   .arg(QFileInfo(path).fileName(), e.Message()));
        return nullptr;
    }
}

void ReportMissing(const QString &what, const QString &name, const QString &table = QString())
{
    Out() << "Fehlt in der Datenbank: " << what << ' ' << name;
    if (!table.isEmpty())
        Out() << " in Tabelle " << table;
    Out() << '\n';
}

// Compares the tables with the database's catalog and prints what the database lacks; false
// when something is missing or the database cannot be reached.
bool CheckDatabase(TADOBridge &db, TOPCClientBridge *opc)
{
    // Any exception during validation is only logged; whether the check goes on is decided by
    // Connected afterwards.
    try {
        // The columns' aliases are looked up in the cache as the database states refresh.
        if (opc)
            opc->CreateCacheEntries();
        db.ValidateWithProgress();
    } catch (...) {
        EventLogger().LogNamed(etError, 1, System, nullptr, CurrentExceptionText());
    }
    if (!db.Connected) {
        Out() << "Die Datenbank ist nicht erreichbar; Tabellen und Spalten wurden nicht geprüft.\n";
        Out().flush();
        return false;
    }
    const QString table = QStringLiteral("Tabelle"), column = QStringLiteral("Spalte");
    bool complete = true;
    for (int i = 0; i < db.TransmitterCount(); ++i) {
        const auto *transmitter = dynamic_cast<const TADOTableTransmitter *>(db.Transmitters(i));
        if (!transmitter)
            continue;
        // A missing table hides its columns: the catalog cannot be asked about them.
        const bool valuesFound = !(transmitter->ErrorFlags & de_Unknown);
        const bool statusFound =
            transmitter->StatusTableName.isEmpty() || !(transmitter->StatusErrorFlags & de_Unknown);
        if (!valuesFound)
            ReportMissing(table, transmitter->TableName);
        if (!statusFound)
            ReportMissing(table, transmitter->StatusTableName);
        complete = complete && valuesFound && statusFound;
        for (int f = 0; f < transmitter->FieldCount(); ++f) {
            const TADOTableField &field = *transmitter->Fields(f);
            // Columns are only reported for tables that exist, so a missing table with three
            // fields prints one line, not four.
            if (valuesFound && (field.ErrorFlags & de_Unknown)) {
                ReportMissing(column, field.Name, transmitter->TableName);
                complete = false;
            }
            if (statusFound && !transmitter->StatusTableName.isEmpty() &&
                (field.StatusErrorFlags & de_Unknown)) {
                ReportMissing(column, field.Name, transmitter->StatusTableName);
                complete = false;
            }
        }
    }
    Out().flush();
    db.Disconnect();
    return complete;
}

// Services are declared first, so they outlive the document and the cache and can still log while
// those are destroyed. Without a database bridge, or with --offline, the document is only
// described and the code stays ceOK.
int Check(const QString &path, bool offline)
{
    TServices services(0);
    int code = ceOK;
    TDataCache cache;
    if (auto document = Load(path, &cache)) {
        Describe(*document);
        TADOBridge *db = document->DataBaseBridge();
        if (db && !offline && !CheckDatabase(*db, document->OPCBridge()))
            code = ceBridgeError;
    } else {
        code = ceLoadError;
    }
    return code;
}

// Whether a bridge shows an error as the run ends, as the main window would show it in red.
bool BridgeInError(const TTDWDocument &document)
{
    const TOPCClientBridge *opc = document.OPCBridge();
    const TADOBridge *db = document.DataBaseBridge();
    return (opc && opc->ErrorFlags() != 0) || (db && db->ErrorFlags() != 0);
}

// Settings are loaded and the simulation server is registered before the document; if either
// throws, the document is never loaded and the code is ceRuntimeError.
int Run(const TCliOptions &options)
{
    TServices services(options.Level);
    EventLogger().LogNamed(etInformation, 3, System, nullptr, QStringLiteral("Tidewell gestartet"));
    EventLogger().LogNamed(etInformation, 4, System, nullptr,
                           QStringLiteral("Vorhandenen Registry-Einstellungen übernehmen"));
    Configuration()->Load();

    int code = ceOK;
    try {
        EnsureLocalOpcServerList();
        TSimulationOptions simulation;
        simulation.PlantFile = options.Plant;
        RegisterSimulationServer(LocalHost(), simulation);
    } catch (const Exception &e) {
        EventLogger().LogNamed(etError, 1, System, nullptr, e.Message());
        code = ceRuntimeError;
    }

    TSingletonDataCache *cache = TSingletonDataCache::Instance();
    std::unique_ptr<TTDWDocument> document = code == ceOK ? Load(options.Document, cache) : nullptr;
    if (code == ceOK && !document)
        code = ceLoadError;
    if (code == ceOK) {
        // Signals quit the loop only while this object lives, that is, for the run itself.
        TSignalQuit signalQuit;
        TRuntimeControl control(cache);
        control.HandleStartDocument(std::move(document));
        control.TimerTick();
        // With 0 the run lasts until a signal arrives; 2.5 gives a single-shot timer of 2500 ms.
        if (options.Duration > 0)
            QTimer::singleShot(int(options.Duration * 1000), QCoreApplication::instance(),
                               &QCoreApplication::quit);
        QCoreApplication::exec();
        // Read before Shutdown, so the flags are the ones the bridges hold as the loop ends.
        if (BridgeInError(control.Document()))
            code = ceBridgeError;
        control.Shutdown(false);
    }
    // The control, which was given the cache, is destroyed with its block before the singleton
    // cache is released.
    TSingletonDataCache::ReleaseInstance();
    return code;
}

// The command line, or the exit code when it is wrong or only asked for help or the version.
std::variant<TCliOptions, int> Parse(const QStringList &arguments)
{
    // Help and version are looked for anywhere in the arguments and win over every other check, so
    // "run --help" prints the usage and returns 0.
    if (arguments.contains(QLatin1String("--help")) || arguments.contains(QLatin1String("-h"))) {
        Out() << Usage;
        Out().flush();
        return ceOK;
    }
    if (arguments.contains(QLatin1String("--version"))) {
        Out() << "tidewell-cli " << AppInfo().ProductVersion << '\n';
        Out().flush();
        return ceOK;
    }
    TCliOptions options;
    options.Command = arguments.value(0);
    if (options.Command.isEmpty())
        return UsageError(QStringLiteral("Es fehlt der Befehl."));
    if (options.Command != QLatin1String("run") && options.Command != QLatin1String("check"))
        return UsageError(QStringLiteral("Unbekannter Befehl \"%1\".").arg(options.Command));
    options.Document = arguments.value(1);
    // The document must be the second argument: "run --duration 5" reports the missing document
    // instead of taking the option as a path.
    if (options.Document.isEmpty() || options.Document.startsWith(QLatin1String("--")))
        return UsageError(QStringLiteral("Es fehlt das Dokument."));
    const bool run = options.Command == QLatin1String("run");
    for (int i = 2; i < arguments.size(); ++i) {
        const QString option = arguments[i];
        // --offline is accepted for check only; for run it falls through and is rejected as
        // unknown.
        if (!run && option == QLatin1String("--offline")) {
            options.Offline = true;
            continue;
        }
        const bool known =
            run && (option == QLatin1String("--duration") || option == QLatin1String("--level") ||
                    option == QLatin1String("--plant"));
        if (!known)
            return UsageError(
                QStringLiteral("Unbekannte Option \"%1\" für %2.").arg(option, options.Command));
        // Every option of run takes a value; a repeated option keeps its last value.
        if (i + 1 >= arguments.size())
            return UsageError(QStringLiteral("Der Option %1 fehlt ihr Wert.").arg(option));
        const QString value = arguments[++i];
        bool ok = false;
        if (option == QLatin1String("--duration")) {
            options.Duration = value.toDouble(&ok);
            // The timer counts milliseconds in an int.
            if (!ok || !(options.Duration >= 0 && options.Duration <= MaxDurationSecs))
                return UsageError(QStringLiteral("Ungültiger Wert \"%1\" für --duration: erwartet "
                                                 "wird eine Zahl von Sekunden von 0 bis %2.")
                                      .arg(value)
                                      .arg(MaxDurationSecs));
        } else if (option == QLatin1String("--level")) {
            options.Level = value.toInt(&ok);
            if (!ok || options.Level < 1 || options.Level > 5)
                return UsageError(QStringLiteral("Ungültiger Wert \"%1\" für --level: erlaubt "
                                                 "sind die ganzen Zahlen 1 bis 5.")
                                      .arg(value));
        } else {
            // The plant path is stored as given and is not checked here.
            options.Plant = value;
        }
    }
    return options;
}

} // namespace

int RunCli(const QStringList &arguments)
{
    const auto parsed = Parse(arguments);
    // An int means parsing already finished, with help, the version or an error.
    if (const int *code = std::get_if<int>(&parsed))
        return *code;
    const auto &options = std::get<TCliOptions>(parsed);
    return options.Command == QLatin1String("check") ? Check(options.Document, options.Offline)
                                                     : Run(options);
}
