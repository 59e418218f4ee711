/*
 * Owns one OPC DA client and the transmitters, and drives them in their creation order:
 * connecting, resolving items, creating, deactivating and removing groups, and refreshing the
 * cache. Both the server's shutdown callback and the watchdog in CheckServerAlive end in
 * ServerGone, which drops every group handle and posts WM_OPCSERVERSHUTDOWN to the message
 * receiver. The bridge's oe_ServerUnreachable flag makes the items show the server as unreachable
 * and keeps a failing reconnection from being logged repeatedly; ErrorFlags combines the flags of
 * bridge, transmitters and items.
 */
#include "acquisition/xOPCClientBridge.h"

#include "eventlog/xEventLog.h"
#include "opc/xOPC.h"
#include "platform/system/Exception.h"
#include "platform/system/ExceptionText.h"
#include "platform/system/WindowMessages.h"
#include "settings/ZonedDateTime.h"

#include <algorithm>

namespace {

// Both checks run in the constructors' initializer lists, before any member uses the pointer.
TDataCache *RequireCache(TDataCache *cache)
{
    if (!cache)
        RaiseMissingParameter(QStringLiteral("TOPCClientBridge.Create"),
                              QStringLiteral("ADataCache"));
    return cache;
}

TOPCDAClient &RequireClient(TOPCDAClient *client)
{
    if (!client)
        RaiseMissingParameter(QStringLiteral("TOPCClientBridge.Create"),
                              QStringLiteral("AOPCDAClient"));
    return *client;
}

} // namespace

TOPCClientBridge::TOPCClientBridge(const TRemoteServerInfo &serverInfo, TDataCache *ADataCache)
    : m_DataCache(RequireCache(ADataCache)), m_OPCDAClient(std::make_unique<TOPCDAClient>()),
      m_ResolveProgress(&QuietOPCResolveProgress())
{
    // Not SetServer: that would connect at once, and connecting is Connect's job.
    m_OPCDAClient->ServerInfo = serverInfo;
    // The handler captures this, so the destructor removes it first.
    InstallShutdownHandler();
}

TOPCClientBridge::TOPCClientBridge(TOPCDAClient *AOPCDAClient, TDataCache *ADataCache)
    : TOPCClientBridge(RequireClient(AOPCDAClient).ServerInfo, ADataCache)
{
    // The new client gets the given client's server info and namespace; the given client itself is
    // not kept.
    m_OPCDAClient->SetNamespace(&AOPCDAClient->Namespace());
}

TOPCClientBridge::~TOPCClientBridge()
{
    // Cleared first, because the handler captures this; the transmitters go before the client,
    // since their destructors reach the client through Group().
    m_OPCDAClient->OnShutdown = nullptr;
    for (auto &transmitter : m_Transmitters)
        transmitter.reset();
    m_Transmitters.clear();
    m_OPCDAClient.reset();
}

void TOPCClientBridge::InstallShutdownHandler()
{
    m_OPCDAClient->OnShutdown = [this](const QString &reason) { ServerShutdown(reason); };
}

TOPCClientTransmitter *TOPCClientBridge::Transmitters(int index) const
{
    // Out-of-range indexes throw EListError.
    if (index < 0 || index >= TransmitterCount())
        throw EListError(index);
    return m_Transmitters[static_cast<std::size_t>(index)].get();
}

void TOPCClientBridge::SetResolveProgress(TOPCResolveProgress *progress)
{
    // A null argument restores the quiet default, so the pointer is never null.
    m_ResolveProgress = progress ? progress : &QuietOPCResolveProgress();
}

bool TOPCClientBridge::Connect()
{
    // An existing connection returns true at once, with no cache refresh.
    if (m_OPCDAClient->Connected())
        return true;
    const TRemoteServerInfo &info = m_OPCDAClient->ServerInfo;
    // Without either a server ID or a GUID there is nothing to connect to.
    if (info.ID.isEmpty() && info.GUID.isNull())
        return false;
    bool connected = false;
    try {
        m_OPCDAClient->ConnectToServer();
        // The status request confirms the server actually answers after the connect.
        m_OPCDAClient->GetStatus();
        // Within the reconnect delay after a shutdown the client declines quietly: that is no
        // success, and no failure to report either.
        connected = m_OPCDAClient->Connected();
        if (connected)
            m_ErrorFlags &= ~oe_ServerUnreachable;
    } catch (...) {
        // Logged once per run of failures; the flag is cleared only by a successful connect.
        if (!(m_ErrorFlags & oe_ServerUnreachable)) {
            EventLogger().Log(etError, 1, this,
                              QStringLiteral("Fehler beim Verbinden zu %1: ").arg(info.ID) +
                                  CurrentExceptionText());
            m_ErrorFlags |= oe_ServerUnreachable;
        }
        try {
            m_OPCDAClient->Disconnect();
        } catch (...) {
        }
        connected = false;
    }
    // Runs after every attempt, so the items' states show the result.
    RefreshCache();
    return connected;
}

void TOPCClientBridge::ConnectAndResolveItems()
{
    Connect();
    if (!Connected())
        return;
    for (const auto &transmitter : m_Transmitters) {
        try {
            // Each transmitter runs its own modal resolution.
            transmitter->ResolveItems();
        } catch (...) {
            // What the application's exception hook does with an exception of the progress
            // window; the other transmitters are still resolved.
            EventLogger().Log(etError, 1, transmitter.get(), CurrentExceptionText());
        }
    }
    // Writes the newly resolved states into the cache.
    RefreshCache();
}

void TOPCClientBridge::CreateGroups()
{
    // Groups are only created on a working connection.
    Connect();
    if (!Connected())
        return;
    for (const auto &transmitter : m_Transmitters)
        transmitter->CreateGroup();
}

void TOPCClientBridge::CreateCacheEntries()
{
    for (const auto &transmitter : m_Transmitters)
        transmitter->CreateCacheEntries();
}

void TOPCClientBridge::DeactivateGroups()
{
    if (!Connected())
        return;
    for (const auto &transmitter : m_Transmitters)
        transmitter->DeactivateGroup();
}

void TOPCClientBridge::RefreshCache()
{
    for (const auto &transmitter : m_Transmitters)
        transmitter->RefreshCache();
}

void TOPCClientBridge::Disconnect()
{
    if (!Connected())
        return;
    // Groups are removed while the connection still exists, then the client disconnects.
    for (const auto &transmitter : m_Transmitters)
        transmitter->RemoveGroup();
    m_OPCDAClient->Disconnect();
}

void TOPCClientBridge::ServerShutdown(const QString &reason)
{
    EventLogger().Log(etWarning, 2, this,
                      QStringLiteral("Der Quellserver wurde beendet (Grund: %1).")
                          .arg(reason.isEmpty() ? QStringLiteral("<Unbekannter Grund>") : reason));
    ServerGone();
}

void TOPCClientBridge::ServerGone()
{
    // Only handles are dropped; nothing is sent to the server.
    for (const auto &transmitter : m_Transmitters)
        transmitter->ForgetGroup();
    PostMessage(m_MessageReceiver.data(), WM_OPCSERVERSHUTDOWN);
}

void TOPCClientBridge::CheckServerAlive()
{
    if (!Connected())
        return;
    const std::int64_t now = Tick();
    std::int64_t silence = 0;
    // The largest silence among the transmitters; 0 means no active group has been quiet beyond
    // its limit.
    for (const auto &transmitter : m_Transmitters)
        silence = std::max(silence, transmitter->Silence(now));
    if (silence == 0)
        return;

    // A quiet group is no fault by itself: items that do not change send nothing. The server
    // is asked on every tick while a group stays quiet, as the main window asks it anyway.
    TOPCDAClient &client = *m_OPCDAClient;
    QString problem;
    bool answering = false;
    try {
        client.GetStatus();
        answering = true;
        // A running server ends the check with no log and no reconnection.
        if (client.ServerState == OPC_STATUS_RUNNING)
            return;
        const DWORD state = client.ServerState;
        problem = QStringLiteral("meldet den Status \"%1\". Die Verbindung wird neu aufgebaut.")
                      .arg(state >= OPC_STATUS_RUNNING && state <= OPC_STATUS_TEST
                               ? OPCServerStateText(state)
                               : QString::number(state));
    } catch (...) {
        problem = QStringLiteral("antwortet nicht. Die Verbindung wird neu aufgebaut. Meldung: ") +
                  CurrentExceptionText();
    }

    // Logged once; silence is shown in whole seconds, so 12500 ms reads as 12.
    if (!m_SilenceReported) {
        EventLogger().Log(etError, 1, this,
                          QStringLiteral("Der OPC-Server \"%1\" liefert seit %2 s keine Daten mehr "
                                         "und ")
                                  .arg(client.ServerInfo.ID)
                                  .arg(silence / 1000) +
                              problem);
        m_SilenceReported = true;
    }
    // Until a connection succeeds again the items read "Server unerreichbar" and keep the mark
    // set below; a failing reconnection is not reported a second time.
    m_ErrorFlags |= oe_ServerUnreachable;
    // Whether the server still answered is passed on to LoseServer.
    client.LoseServer(answering);
    ServerGone();
    MarkItemsNotConnected();
    RefreshCache();
}

void TOPCClientBridge::MarkItemsNotConnected()
{
    // All entries get the same timestamp.
    const TZonedDateTime now = NowWithTimeZone();
    for (const auto &transmitter : m_Transmitters)
        for (int i = 0; i < transmitter->ItemCount(); ++i)
            transmitter->Items(i)->MarkNotConnected(now);
}

TOPCErrorFlags TOPCClientBridge::ErrorFlags() const
{
    // The bridge's own flags plus those of every transmitter and item, combined with OR.
    TOPCErrorFlags flags = m_ErrorFlags;
    for (const auto &transmitter : m_Transmitters) {
        flags |= transmitter->ErrorFlags;
        for (int i = 0; i < transmitter->ItemCount(); ++i)
            flags |= transmitter->Items(i)->ErrorFlags;
    }
    return flags;
}
