/*
 * Runs the database side of a configuration. The constructor hands the connection settings to the
 * controller. TryToConnect opens the connection at most once per ReconnectInterval, builds the
 * probe command and reads the column types. Transmit runs every transmitter inside one
 * transaction, and if the cycle ends with Connected false, ProbeConnection counts rows table by
 * table and closes the connection when none answers. The error bits of the bridge, each table and
 * each column are flattened into one list; UpdateDBStates publishes it, and StateFlagsChanged
 * compares against the published copy so cycles that change nothing skip publishing.
 */
#include "database/xADOBridge.h"

#include "cache/xDataCache.h"
#include "eventlog/xEventLog.h"
#include "platform/system/ExceptionText.h"

#include <algorithm>
#include <mutex>

TADOBridge::TADOBridge(const QString &AConnectionString, const QString &userID,
                       const QString &password, TDataCache *dataCache)
    : m_DataBaseController(std::make_unique<TDataBaseController>()), m_DataCache(dataCache),
      m_Progress(&QuietADOValidationProgress())
{
    // An empty connection string raises before the controller is touched.
    if (AConnectionString.isEmpty())
        RaiseMissingParameter(QStringLiteral("TADOBridge.Create"),
                              QStringLiteral("AConnectionString"));
    // Order matters: SetConnectionString moves any User ID and Password found in the string into
    // the controller, and the two setters below then overwrite them, so the explicit arguments win
    // even when empty.
    m_DataBaseController->SetConnectionString(AConnectionString);
    m_DataBaseController->SetUserID(userID);
    m_DataBaseController->SetPassword(password);
}

TADOBridge::~TADOBridge()
{
    // The probe and the transmitters' commands refer to the connection, so they are released
    // before the controller that owns it.
    m_ProbeCommand.reset();
    for (auto &transmitter : m_Transmitters)
        transmitter.reset();
    m_Transmitters.clear();
    m_DataBaseController.reset();
}

TADOTableTransmitter *TADOBridge::AddTableTransmitter()
{
    return static_cast<TADOTableTransmitter *>(
        AddTransmitter(std::make_unique<TADOTableTransmitter>(this)));
}

TADOTransmitter *TADOBridge::AddTransmitter(std::unique_ptr<TADOTransmitter> transmitter)
{
    // Null, or a transmitter made for another bridge, raises; so every stored transmitter's
    // Bridge() is this bridge.
    if (!transmitter || transmitter->Bridge() != this)
        RaiseMissingParameter(QStringLiteral("TADOBridge.AddTransmitter"),
                              QStringLiteral("ATransmitter"));
    m_Transmitters.push_back(std::move(transmitter));
    return m_Transmitters.back().get();
}

TADOTransmitter *TADOBridge::Transmitters(int index) const
{
    if (index < 0 || index >= TransmitterCount())
        throw EListError(index);
    return m_Transmitters[std::size_t(index)].get();
}

void TADOBridge::SetValidationProgress(TADOValidationProgress *progress)
{
    // Null falls back to the quiet progress, so m_Progress is never null and ValidationProgress
    // may dereference it.
    m_Progress = progress ? progress : &QuietADOValidationProgress();
}

void TADOBridge::ReleaseConnectionObjects()
{
    for (auto &transmitter : m_Transmitters)
        transmitter->Close();
    m_ProbeCommand.reset();
}

void TADOBridge::CloseConnection()
{
    // Connected is cleared before the controller closes, and close errors are swallowed, so
    // CloseConnection never raises and always leaves the bridge disconnected.
    ReleaseConnectionObjects();
    Connected = false;
    try {
        m_DataBaseController->Close();
    } catch (...) {
        // the connection object is dropped even when closing fails
    }
}

bool TADOBridge::TryToConnect()
{
    EventLogger().Log(etDebug, 3, nullptr, QStringLiteral("TADOBridge.TryToConnect()"));
    if (Connected)
        return true;
    // Throttle example with ReconnectInterval 20000: a last attempt at tick 100000 and now 115000
    // gives 15000 < 20000, so false without trying; at 120000 it tries again. The tick is stored
    // before the attempt, so a failed attempt also starts the wait.
    const std::int64_t now = m_Clock->TickCount();
    if (LastConnectAttemptTick && now - *LastConnectAttemptTick < ReconnectInterval)
        return false;
    EventLogger().Log(etDebug, 3, nullptr, QStringLiteral("DB-Verbinung wird getrennt."));
    LastConnectAttemptTick = now;
    bool result = false;
    try {
        // A connection that a failed cycle left open is stale: start afresh instead of being
        // refused as already open.
        CloseConnection();
        m_DataBaseController->Open();
        EventLogger().Log(etDebug, 4, this,
                          QStringLiteral("ADO: Die Verbindung zur Datenbank wurde aufgebaut."));
        // The unreachable bit is cleared on success; on failure the error is logged only while the
        // bit is not yet set, so repeated failed attempts log once.
        m_ErrorFlags &= ~de_DatabaseUnreachable;
        Connected = true;
        m_ProbeCommand = std::make_unique<TADOCommand>();
        m_ProbeCommand->SetActiveConnection(m_DataBaseController->Connection());
        m_IdentifierQuote = m_DataBaseController->Connection()->IdentifierQuote();
        ConnectTime = NowWithTimeZone();
        // ReadColumnTypes calls TryToConnect again, which returns true at once because Connected
        // is already set; a catalog error lands in the catch below and closes the connection.
        ReadColumnTypes();
        result = true;
    } catch (const std::exception &e) {
        if (!(m_ErrorFlags & de_DatabaseUnreachable)) {
            EventLogger().Log(etError, 1, this,
                              QStringLiteral("Es kann keine Verbindung zur Datenbank aufgebaut "
                                             "werden. Meldung: %1")
                                  .arg(ExceptionText(e)));
            m_ErrorFlags |= de_DatabaseUnreachable;
        }
        // Half a connection (opened, but the catalog failed) is no connection.
        CloseConnection();
    }
    // Runs after every real attempt, successful or not, so the cache shows the unreachable bit.
    UpdateDBStates();
    return result;
}

void TADOBridge::ReadColumnTypes()
{
    // Without a connection the transmitters keep the column types they had.
    if (!TryToConnect())
        return;
    const std::unique_ptr<TADOXCatalog> catalog = m_DataBaseController->GetCatalog();
    for (auto &transmitter : m_Transmitters)
        transmitter->ReadColumnTypes(catalog.get());
}

void TADOBridge::ValidateWithProgress()
{
    TADOValidationProgress *progress = m_Progress;
    try {
        // An exception that leaves RunModal is caught below, where the states are published before
        // it is rewrapped.
        progress->RunModal(QStringLiteral("Bitte warten..."), [this, progress] {
            progress->SelectStep(TADOValidationProgress::psConnection,
                                 m_DataBaseController->GetDataSource());
            if (!TryToConnect())
                return;
            const std::unique_ptr<TADOXCatalog> catalog = m_DataBaseController->GetCatalog();
            for (auto &transmitter : m_Transmitters)
                transmitter->Validate(progress, catalog.get());
        });
    } catch (...) {
        UpdateDBStates();
        RaiseDatabaseError(QStringLiteral("Beim Überprüfen der Tabellen und Tabellenfelder in der "
                                          "Datenbank ist ein Fehler aufgetreten. Meldung: %1"));
    }
    UpdateDBStates();
}

void TADOBridge::PrepareTransmission()
{
    // With a cache, every entry's ValueTables attribute is blanked under the cache's lock; the
    // transmitters then register their fields after the lock is released.
    if (m_DataCache) {
        {
            std::scoped_lock lock(*m_DataCache);
            const TDataCacheAttributeName valueTables(QStringLiteral("ValueTables"));
            for (int i = 0; i < m_DataCache->Count(); ++i)
                m_DataCache->Items(i)->WriteAttribute(valueTables, QString());
        }
        for (auto &transmitter : m_Transmitters)
            transmitter->RegisterFieldsInCache();
    }
    // Registration needs no connection; preparing the statements does.
    if (!TryToConnect())
        return;
    try {
        for (auto &transmitter : m_Transmitters)
            transmitter->PrepareCommands();
    } catch (...) {
        RaiseDatabaseError(QStringLiteral("Beim Vorbereiten der SQL-Statements ist ein Fehler "
                                          "aufgetreten. Meldung: %1"));
    }
}

void TADOBridge::Transmit()
{
    if (!TryToConnect())
        return;
    // With every table switched off nothing is written, and the last write time stays; the
    // cycle still runs, as its probe notices a lost connection.
    const bool writable =
        m_Transmitters.empty() ||
        std::any_of(m_Transmitters.begin(), m_Transmitters.end(), [](const auto &transmitter) {
            const auto *table = dynamic_cast<const TADOTableTransmitter *>(transmitter.get());
            return !table || table->Writable();
        });
    if (writable)
        LastWriteTime = NowWithTimeZone();
    if (m_Transmitters.empty())
        return;

    // Cleared for the cycle; if it is still false after the transmitters ran, the probe at the end
    // checks the connection.
    Connected = false;
    const std::int64_t now = m_Clock->TickCount();
    // The first cycle only starts the renewal clock. Once CommandRenewalInterval has passed
    // (default 900000 ms), every transmitter releases its commands: a renewal tick of 0 and now at
    // 900000 releases them and moves the tick to 900000.
    if (!LastCommandRenewalTick)
        LastCommandRenewalTick = now;
    if (now - *LastCommandRenewalTick >= CommandRenewalInterval) {
        for (auto &transmitter : m_Transmitters)
            transmitter->ReleaseCommands();
        LastCommandRenewalTick = now;
    }

    // arg(a, "%1") fills %1 with the step and %2 with a literal "%1", giving a pattern such as
    // "...(Transaktion beginnen). Meldung: %1" that RaiseDatabaseError fills with the driver's
    // text.
    const QString cycleError = QStringLiteral("Beim Schreiben in die Datenbank ist ein Fehler "
                                              "aufgetreten (%1). Meldung: %2");
    std::unique_ptr<TADOTransaction> transaction;
    try {
        transaction = m_DataBaseController->BeginTransaction();
    } catch (...) {
        // RaiseDatabaseError never returns, so transaction is non-null from here on.
        RaiseDatabaseError(
            cycleError.arg(QStringLiteral("Transaktion beginnen"), QStringLiteral("%1")));
    }
    try {
        for (auto &transmitter : m_Transmitters)
            transmitter->Transmit();
        try {
            transaction->Commit();
        } catch (...) {
            RaiseDatabaseError(
                cycleError.arg(QStringLiteral("Transaktion abschließen"), QStringLiteral("%1")));
        }
    } catch (...) {
        // Leave no transaction open behind the error, or every later cycle would fail to begin.
        transaction.reset();
        UpdateDBStates();
        throw;
    }
    // Publishing is skipped when no bridge, table or column bit changed since the last publish.
    if (StateFlagsChanged())
        UpdateDBStates();

    if (!Connected)
        ProbeConnection();
}

void TADOBridge::ProbeConnection()
{
    EventLogger().Log(etDebug, 4, this,
                      QStringLiteral("Es konnte kein erfolgreicher Schreibvorgang ausgeführt "
                                     "werden. Das Vorhandensein der Datenbankverbindung wird "
                                     "nochmals überprüft"));
    for (auto &transmitter : m_Transmitters) {
        auto *table = dynamic_cast<TADOTableTransmitter *>(transmitter.get());
        // Only table transmitters can be probed, and nothing is tried once CloseConnection has
        // dropped the probe command.
        if (!table || !m_ProbeCommand)
            continue;
        try {
            m_ProbeCommand->SetCommandText(QStringLiteral("SELECT COUNT(*) FROM ") +
                                           table->SqlTableName(TADOTableTransmitter::tsValue));
            m_ProbeCommand->Execute();
            // The first table whose count succeeds proves the connection and ends the loop.
            Connected = true;
            break;
        } catch (...) {
            // the next table may still answer
        }
    }
    if (Connected) {
        EventLogger().Log(etDebug, 4, this,
                          QStringLiteral("Datenbankverbindung besteht weiterhin."));
    } else {
        // When no table answered, the connection is closed, so a later TryToConnect reopens it
        // once the reconnect interval allows.
        CloseConnection();
        EventLogger().Log(etDebug, 4, this,
                          QStringLiteral("ADO: Die Verbindung zur Datenbank wurde getrennt."));
    }
}

QString TADOBridge::QuoteIdentifier(const QString &name) const
{
    // m_IdentifierQuote is the double quotation mark until the first connection, then whatever
    // that connection's driver reported.
    return ::QuoteIdentifier(name, m_IdentifierQuote);
}

void TADOBridge::RaiseDatabaseError(const QString &context) const
{
    try {
        // Must be called inside a catch handler: the bare throw rethrows the exception being
        // handled, and the handlers sort it by type.
        throw;
    } catch (const EDatabaseError &) {
        throw;
    } catch (const EADOError &e) {
        throw EDatabaseError(context.arg(e.Message()), this);
    } catch (const Exception &e) {
        // Other Exception messages are kept without the context pattern; only driver and standard
        // errors get it.
        throw EDatabaseError(e.Message(), this);
    } catch (const std::exception &e) {
        throw EDatabaseError(context.arg(ExceptionText(e)), this);
    }
}

void TADOBridge::Disconnect()
{
    CloseConnection();
}

void TADOBridge::UpdateDBStates()
{
    for (auto &transmitter : m_Transmitters)
        if (auto *table = dynamic_cast<TADOTableTransmitter *>(transmitter.get()))
            table->UpdateDBStates();
    // Taken afterwards: publishing marks the columns whose alias the cache lacks.
    m_PublishedStateFlags = StateFlags();
}

void TADOBridge::CheckAliases()
{
    for (auto &transmitter : m_Transmitters)
        transmitter->CheckAliases();
}

template <class Visit> void TADOBridge::VisitStateFlags(Visit &&visit) const
{
    // Order of the list: the bridge's bits, then for each table its value|status bits followed by
    // each column's value|status bits. Two tables with 3 and 2 columns give 1 + (1+3) + (1+2) = 8
    // entries; transmitters that are not tables add none.
    visit(m_ErrorFlags);
    for (const auto &transmitter : m_Transmitters) {
        const auto *table = dynamic_cast<const TADOTableTransmitter *>(transmitter.get());
        if (!table)
            continue;
        visit(table->ErrorFlags | table->StatusErrorFlags);
        table->ForEachField(
            [&](const TADOTableField &field) { visit(field.ErrorFlags | field.StatusErrorFlags); });
    }
}

std::vector<TDBErrorFlags> TADOBridge::StateFlags() const
{
    std::vector<TDBErrorFlags> flags;
    // The published list normally has the same length, so one allocation usually suffices.
    flags.reserve(m_PublishedStateFlags.size());
    VisitStateFlags([&](TDBErrorFlags part) { flags.push_back(part); });
    return flags;
}

bool TADOBridge::StateFlagsChanged() const
{
    std::size_t at = 0;
    bool changed = false;
    VisitStateFlags([&](TDBErrorFlags part) {
        // Marked changed at the first position that differs, or once the current list grows past
        // the published one.
        changed =
            changed || at >= m_PublishedStateFlags.size() || m_PublishedStateFlags[at] != part;
        ++at;
    });
    // The length test catches a current list that is shorter: 7 equal entries against 8 published
    // leaves at = 7, so changed.
    return changed || at != m_PublishedStateFlags.size();
}

TDBErrorFlags TADOBridge::ErrorFlags() const
{
    TDBErrorFlags flags = 0;
    for (const TDBErrorFlags part : StateFlags())
        flags |= part;
    return flags;
}
