// The database side of a loaded configuration: one connection, the table transmitters that write
// into it, and the write cycle that runs them inside one transaction.
#pragma once

#include "database/ADOProgress.h"
#include "database/ADOTableField.h"
#include "database/ADOTableTransmitter.h"
#include "database/xDBCom.h"
#include "platform/ado/Ado.h"
#include "platform/system/Clock.h"
#include "settings/ZonedDateTime.h"

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class TDataCache;
class TADOBridge;

// A database error met while the bridge did its work. The message says in German what the
// bridge was doing, then the driver's text; whoever logs it names the bridge as the sender.
class EDatabaseError : public Exception
{
public:
    EDatabaseError(const QString &message, const TADOBridge *bridge)
        : Exception(message), m_Bridge(bridge)
    {
    }
    const TADOBridge *Bridge() const { return m_Bridge; }

private:
    const TADOBridge *m_Bridge;
};

class TADOBridge
{
public:
    // Raises for an empty connection string. user and password replace whatever the connection
    // string carried, even when empty. dataCache is not owned and may be null.
    TADOBridge(const QString &AConnectionString, const QString &userID, const QString &password,
               TDataCache *dataCache);
    ~TADOBridge();
    TADOBridge(const TADOBridge &) = delete;
    TADOBridge &operator=(const TADOBridge &) = delete;

    // Creates a table transmitter and appends it to Transmitters.
    TADOTableTransmitter *AddTableTransmitter();
    // Appends a transmitter created for this bridge.
    TADOTransmitter *AddTransmitter(std::unique_ptr<TADOTransmitter> transmitter);
    int TransmitterCount() const { return int(m_Transmitters.size()); }
    // EListError outside 0..TransmitterCount-1.
    TADOTransmitter *Transmitters(int index) const;

    TDataBaseController &DataBaseController() { return *m_DataBaseController; }
    const TDataBaseController &DataBaseController() const { return *m_DataBaseController; }
    TDataCache *DataCache() const { return m_DataCache; }

    // Connects unless connected; not within ReconnectInterval of the last attempt.
    bool TryToConnect();
    // Both raise what goes wrong as EDatabaseError.
    void PrepareTransmission();
    void ValidateWithProgress();
    void ReadColumnTypes();
    // One write cycle over all tables in one transaction. Errors of beginning or committing the
    // transaction propagate as EDatabaseError (the transaction is rolled back first).
    void Transmit();
    void Disconnect();
    // Publishes every column's database state in its cache entry.
    void UpdateDBStates();
    void CheckAliases();
    // The union of the bridge's, the tables' and the columns' error bits.
    TDBErrorFlags ErrorFlags() const;
    // The bridge's own bits (de_DatabaseUnreachable).
    TDBErrorFlags BridgeErrorFlags() const { return m_ErrorFlags; }

    // Null while disconnected.
    TADOCommand *ProbeCommand() const { return m_ProbeCommand.get(); }

    // A table or column name quoted as the driver of the last connection wants it (the
    // standard's double quotation mark before the first connection).
    QString QuoteIdentifier(const QString &name) const;

    // The window that shows validation; the quiet one unless the GUI sets its own (not owned).
    void SetValidationProgress(TADOValidationProgress *progress);
    TADOValidationProgress &ValidationProgress() const { return *m_Progress; }

    std::uint32_t CommandRenewalInterval = 900000; // ms
    bool Connected = false;
    std::uint32_t ForcedWriteInterval = 0;              // ms, used by the runtime control
    std::optional<std::int64_t> LastCommandRenewalTick; // none: no write yet
    std::optional<std::int64_t> LastConnectAttemptTick; // none: no attempt yet
    TZonedDateTime LastWriteTime{-1.0, 0};
    std::uint32_t ReconnectInterval = 20000; // ms
    TZonedDateTime ConnectTime;

    // The clock of the reconnect and renewal intervals and of the pauses between two attempts
    // of a statement; the system clock unless set (not owned).
    void SetClock(TClock &clock) { m_Clock = &clock; }
    TClock &Clock() const { return *m_Clock; }

private:
    // Statements, probe and recordset refer to the connection, so they go before it does.
    void ReleaseConnectionObjects();
    void CloseConnection();
    void ProbeConnection();
    // Rethrows the exception being handled as EDatabaseError; a driver's error gets the
    // context (a pattern with %1 for the driver's text), other messages stay as they are.
    [[noreturn]] void RaiseDatabaseError(const QString &context) const;
    // The error bits the database states are made of: the bridge's, then of each table its own
    // and its columns'.
    std::vector<TDBErrorFlags> StateFlags() const;
    template <class Visit> void VisitStateFlags(Visit &&visit) const;
    // Whether StateFlags differs from m_PublishedStateFlags; taken on every write cycle, so it
    // compares in place instead of building the list.
    bool StateFlagsChanged() const;

    std::unique_ptr<TDataBaseController> m_DataBaseController;
    std::vector<std::unique_ptr<TADOTransmitter>> m_Transmitters;
    TDataCache *m_DataCache;
    TDBErrorFlags m_ErrorFlags = 0;
    // StateFlags when the states were last published: a write cycle that changed none of them
    // leaves the cache entries as they are, which saves the attribute writes of every column.
    std::vector<TDBErrorFlags> m_PublishedStateFlags;
    std::unique_ptr<TADOCommand> m_ProbeCommand;
    QString m_IdentifierQuote = QStringLiteral("\"");
    TADOValidationProgress *m_Progress;
    TClock *m_Clock = &SystemClock();
};
