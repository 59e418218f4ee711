/*
 * Connects to an OPC DA server over COM, mirrors its groups and items on the client side and
 * routes the server's callbacks back to them. Free functions normalise computer names, find a
 * server's class ID and create the server list and server objects locally or on another computer.
 * TOPCDAClient holds the connection's interfaces, owns its groups and its namespace, and locks
 * itself around connecting, disconnecting and group changes; servers call back into a separate
 * sink object that can be detached, after which late calls reach nothing. Each TOPCDAClientGroup
 * owns its items, keyed by client handle, and collects adds, reads and writes between Begin and
 * End calls, sending one server call when the nesting count returns to zero and reporting every
 * refused item in one EOPCOpCompletedWithOneOrMoreErrors. Callbacks travel sink, client Incoming
 * (logged, exceptions swallowed), client Do method, group, item Update, and then the handlers.
 */
#include "opc/xOPCDAClient.h"

#include "eventlog/xEventLog.h"
#include "platform/system/ExceptionText.h"
#include "platform/system/HostInfo.h"

#include <QRegularExpression>
#include <QScopeGuard>
#include <algorithm>
#include <exception>
#include <new>

namespace {

// Prefixes of the level-5 trace lines for calls sent to the server and calls received from it.
const QString OutgoingCall = QStringLiteral("Ausgehender OPC-Aufruf: ");
const QString IncomingCall = QStringLiteral("Eingehender OPC-Aufruf: ");

// Checks the logging level first, so at level 4 or below the trace text is never built and nothing
// is logged.
template <class T> void LogOutgoingFrom(const T *sender, const char *call)
{
    TEventLogger &logger = EventLogger();
    if (logger.LoggingLevel() < 5)
        return;
    logger.Log(etInformation, 5, sender, OutgoingCall + QLatin1String(call));
}

// Throws EOPCException for a failed code; success codes such as S_FALSE pass.
void CheckFailed(HRESULT hr)
{
    if (FAILED(hr))
        throw EOPCException(hr);
}

bool IsNumericIPv4(const QString &name)
{
    static const QRegularExpression pattern(
        QStringLiteral("^(\\d{1,3})\\.(\\d{1,3})\\.(\\d{1,3})\\.(\\d{1,3})$"));
    const QRegularExpressionMatch match = pattern.match(name);
    if (!match.hasMatch())
        return false;
    for (int i = 1; i <= 4; ++i)
        if (match.captured(i).toInt() > 255)
            return false;
    return true;
}

// Activation on another computer, asking for IUnknown only.
HRESULT CreateRemote(const CLSID &clsid, const QString &computerName, ComPtr<IUnknown> &object)
{
    // A name equal to this host, ignoring case (e.g. "plant1" on host "PLANT1"), may use any
    // server context; any other name is asked for a remote server only.
    const DWORD context = computerName.compare(HostComputerName(), Qt::CaseInsensitive) == 0
                              ? CLSCTX_SERVER
                              : CLSCTX_REMOTE_SERVER;
    return CoCreateInstanceEx(clsid, context, computerName, IUnknown::Iid, object);
}

HRESULT CreateLocal(const CLSID &clsid, ComPtr<IUnknown> &object)
{
    // In-process or local out-of-process server on this machine.
    return CoCreateInstance(clsid, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER, IUnknown::Iid,
                            object);
}

QString Hex8(HRESULT code)
{
    return QStringLiteral("%1").arg(static_cast<quint32>(code), 8, 16, QLatin1Char('0')).toUpper();
}

QString Quoted(const QString &id)
{
    // Wraps an item ID in single quotes for the batch error texts, e.g. 'Tag1'.
    return QLatin1Char('\'') + id + QLatin1Char('\'');
}

// Runs f; memory that runs out on the way (here or inside the server's call) becomes the
// client's out-of-memory error instead of a bare std::bad_alloc.
template <class F> auto OutOfMemoryToError(F &&f) -> decltype(f())
{
    // Passes f's result through; only std::bad_alloc is turned into EOPCOutOfMemory, every other
    // exception leaves unchanged.
    try {
        return f();
    } catch (const std::bad_alloc &) {
        throw EOPCOutOfMemory();
    }
}

// The items a batch call failed for, and the one exception that names them all.
class TBatchFailures
{
public:
    // The exception is made on the first failure only, so a batch without failures creates nothing
    // and RaiseIfAny stays silent.
    void Add(TOPCDAClientItem *item)
    {
        if (!m_Failure)
            m_Failure = std::make_unique<EOPCOpCompletedWithOneOrMoreErrors>();
        m_Failure->Add(item);
        if (!m_IDs.isEmpty())
            m_IDs += QStringLiteral(", ");
        // IDs are joined in order of failure, e.g. "'A', 'B'".
        m_IDs += Quoted(item->ItemID);
    }

    // Raises with the plural or the singular text, %1 being the quoted ids and %2 the extra text.
    void RaiseIfAny(const QString &plural, const QString &singular,
                    const QString &extra = QString()) const
    {
        if (!m_Failure)
            return;
        // Exactly one failed item picks the singular text; two or more pick the plural.
        const QString &text = m_Failure->Count() > 1 ? plural : singular;
        // A null extra uses the one-argument form; otherwise %1 receives the ids and %2 the extra,
        // which AddItems fills with the group name.
        m_Failure->SetMessage(extra.isNull() ? text.arg(m_IDs) : text.arg(m_IDs, extra));
        // Throws a copy that carries the item pointers and the message; the original stays with
        // this object and is freed with it.
        throw EOPCOpCompletedWithOneOrMoreErrors(*m_Failure);
    }

private:
    std::unique_ptr<EOPCOpCompletedWithOneOrMoreErrors> m_Failure;
    QString m_IDs;
};

} // namespace

// ---------------------------------------------------------------------------------------------
// Module functions

QString NormalizeComputerName(const QString &name)
{
    // Blanks are trimmed, and the local aliases (in any case) become the empty string, which the
    // rest of the file reads as this machine. Example: " localhost " gives "".
    const QString trimmed = name.trimmed();
    const QString upper = trimmed.toUpper();
    if (upper == QLatin1String("LOCAL") || upper == QLatin1String("LOCALHOST") ||
        upper == QLatin1String("127.0.0.1") || upper == QLatin1String("//127.0.0.1"))
        return QString();
    return trimmed;
}

QString ComputerDisplayName(const QString &name)
{
    // Display name only; the empty name is shown as "Localhost".
    return name.isEmpty() ? QStringLiteral("Localhost") : name;
}

QString ServerDisplayName(const QString &computerName, const QString &serverName)
{
    // Example: "PC7" and "Vendor.Server.1" give "PC7\Vendor.Server.1"; no computer gives the
    // server name alone.
    return computerName.isEmpty() ? serverName : computerName + QLatin1Char('\\') + serverName;
}

// Searches the network tree depth first: containers are searched recursively and return at once on
// a hit, while a direct match is only noted so the batches of this level keep being read.
bool IsComputerInNetwork(const QString &name, const TNetResource *container)
{
    TNetEnumHandle handle = 0;
    if (OpenNetworkEnumeration(RESOURCE_GLOBALNET, RESOURCETYPE_DISK, RESOURCEUSAGE_CONTAINER,
                               container, handle) != NO_ERROR)
        return false;
    // Closes the enumeration on every way out, including the early return and exceptions.
    TNetEnumCloser closer(handle);
    bool found = false;
    std::vector<TNetResource> entries;
    // Every batch up to ERROR_NO_MORE_ITEMS: stopping after the first would miss computers.
    while (EnumNetworkResources(handle, NET_ENUM_ALL, entries) == NO_ERROR) {
        for (const TNetResource &entry : entries) {
            if (IsNetworkContainer(entry)) {
                if (IsComputerInNetwork(name, &entry))
                    return true;
            } else if (entry.RemoteName.compare(name, Qt::CaseInsensitive) == 0) {
                found = true;
            }
        }
    }
    return found;
}

void OPCCreateServerList(const QString &computerName, ComPtr<IOPCServerList> &serverList)
{
    // Emptied first, so a throw further down leaves the caller holding no list.
    serverList.Reset();
    const QString name = NormalizeComputerName(computerName);
    ComPtr<IUnknown> object;
    const HRESULT hr = name.isEmpty() ? CreateLocal(CLSID_OpcServerList, object)
                                      : CreateRemote(CLSID_OpcServerList, name, object);
    CheckFailed(hr);
    // A call that reports success but delivers no object still fails here.
    if (!object)
        throw EOPCException(
            QStringLiteral("COM-Objekt IOPCServerList konnte nicht erzeugt werden."));
    // The created object must also offer IOPCServerList; otherwise its HRESULT is raised.
    OPCCheck(object.As(serverList));
    EventLogger().LogNamed(etInformation, 4, QStringLiteral("xOPCClient:OPCCreateServerList"),
                           nullptr,
                           QStringLiteral("COM-Objekt IOPCServerList wurde auf \"%1\" erzeugt.")
                               .arg(ComputerDisplayName(name)));
}

// Tries three ways in turn and stops at the first hit: the local registry, the server list's own
// lookup, and a scan of the listed Data Access 2.0 servers comparing ProgIDs. When all miss,
// classID ends as the null CLSID without an error.
void FindServerClassID(const QString &computerName, const QString &progID,
                       ComPtr<IOPCServerList> &serverList, CLSID &classID)
{
    // Zeroed before each try, so a failed lookup never leaves a partial value behind.
    classID = CLSID();
    if (SUCCEEDED(CLSIDFromProgID(progID, classID)))
        return;
    classID = CLSID();
    // The list is made on demand and, since serverList is a reference, handed back to the caller
    // for reuse.
    if (!serverList)
        OPCCreateServerList(computerName, serverList);
    if (SUCCEEDED(serverList->CLSIDFromProgID(progID, classID)))
        return;
    classID = CLSID();

    ComPtr<IEnumGUID> classes;
    // Only servers of the Data Access 2.0 category are scanned; no category is required to be
    // absent.
    const GUID implemented[] = {CATID_OPCDAServer20};
    HRESULT hr = serverList->EnumClassesOfCategories(implemented, {}, classes);
    if (FAILED(hr))
        throw EOPCException(hr);
    if (!classes)
        return;
    for (;;) {
        std::vector<GUID> fetched;
        // One class at a time; an empty batch means the enumeration is exhausted.
        hr = classes->Next(1, fetched);
        if (FAILED(hr))
            throw EOPCException(hr);
        if (fetched.empty())
            return;
        QString foundProgID;
        QString userType;
        // A class whose details cannot be read is skipped rather than treated as an error.
        if (SUCCEEDED(serverList->GetClassDetails(fetched.front(), foundProgID, userType)) &&
            foundProgID == progID) {
            classID = fetched.front();
            return;
        }
        // S_FALSE means fewer classes came than asked for, so the one just checked was the last.
        if (hr != S_OK)
            return;
    }
}

// Fills info in place: the normalised computer name, the class ID when it was null, and the ProgID
// and name the server list reports. serverList is taken by value, so a list created here lives
// only for this call.
void OPCCreateServer(TRemoteServerInfo &info, ComPtr<IOPCServerList> serverList,
                     ComPtr<IOPCServer> &server)
{
    server.Reset();
    info.ComputerName = NormalizeComputerName(info.ComputerName);
    const QString &computer = info.ComputerName;
    if (!serverList)
        OPCCreateServerList(computer, serverList);

    ComPtr<IUnknown> object;
    HRESULT hr = S_OK;
    if (computer.isEmpty()) {
        // Locally the class ID comes from the registry by ProgID; a failed lookup throws.
        if (info.GUID.isNull())
            CheckFailed(CLSIDFromProgID(info.ID, info.GUID));
        hr = CreateLocal(info.GUID, object);
    } else {
        // The network lists computers as "\\NAME"; a plain name is looked up that way.
        const QString listed = computer.startsWith(QLatin1String("\\\\"))
                                   ? computer
                                   : QStringLiteral("\\\\") + computer;
        // A name must be found in the network before activation is tried, except for numeric
        // addresses. Example: "PLANT1" is searched as "\\PLANT1".
        if (!IsNumericIPv4(computer) && !IsComputerInNetwork(listed, nullptr))
            throw Exception(
                QStringLiteral(
                    "Das System mit dem Namen %1 konnte nicht im Netzwerk gefunden werden")
                    .arg(computer));
        // Remotely the ProgID is resolved through FindServerClassID, which may use the server list
        // of that computer.
        if (info.GUID.isNull())
            FindServerClassID(computer, info.ID, serverList, info.GUID);
        hr = CreateRemote(info.GUID, computer, object);
    }
    CheckFailed(hr);
    if (!object)
        throw EOPCException(QStringLiteral("COM-Objekt IOPCServer konnte nicht erzeugt werden."));

    QString progID;
    QString name;
    // Overwrites the caller's ID and Name with what the server list reports for the class.
    OPCCheck(serverList->GetClassDetails(info.GUID, progID, name));
    info.ID = progID;
    info.Name = name;
    // The interface is asked for only after the details, so a missing IOPCServer still fails after
    // info was updated.
    OPCCheck(object.As(server));
    EventLogger().LogNamed(etInformation, 4, QStringLiteral("xOPCClient:OPCCreateServer"), nullptr,
                           QStringLiteral("COM-Objekt IOPCServer \"%1\" wurde auf \"%2\" erzeugt.")
                               .arg(info.ID, ComputerDisplayName(computer)));
}

// ---------------------------------------------------------------------------------------------
// TOPCDACustomClient

TOPCDACustomClient::TOPCDACustomClient() : m_Sink(MakeCom<TOPCDACallbackSink>(this)) {}

TOPCDACustomClient::~TOPCDACustomClient()
{
    // The sink may still be held by a server after the client is gone; detaching stops it
    // forwarding to freed memory.
    DetachSink();
}

IUnknown *TOPCDACustomClient::Unknown() const
{
    // Servers are given the sink, never the client itself, so a detach can cut them off.
    return static_cast<IOPCDataCallback *>(m_Sink.Get());
}

void TOPCDACustomClient::DetachSink()
{
    m_Sink->Detach();
}

// The old sink stays with any server that still holds it but forwards nothing; new Advise calls
// receive the new one.
void TOPCDACustomClient::RenewSink()
{
    m_Sink->Detach();
    m_Sink = MakeCom<TOPCDACallbackSink>(this);
}

// IUnknown and IOPCDataCallback share one pointer so identity comparisons agree; unknown
// interfaces get null and E_NOINTERFACE.
HRESULT TOPCDACustomClient::QueryInterface(const IID &iid, void **object)
{
    if (!object)
        return E_POINTER;
    if (iid == IUnknown::Iid || iid == IOPCDataCallback::Iid)
        *object = static_cast<IOPCDataCallback *>(this);
    else if (iid == IOPCShutdown::Iid)
        *object = static_cast<IOPCShutdown *>(this);
    else {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    return S_OK;
}

// Every incoming call runs under the client lock and is traced at level 5; any exception is logged
// at level 1 and the server always gets S_OK.
template <class F> HRESULT TOPCDACustomClient::Incoming(const QString &trace, F &&call)
{
    // Nothing may escape towards the server.
    try {
        const TLockScope lock(*this);
        EventLogger().Log(etInformation, 5, this, IncomingCall + trace);
        call();
    } catch (...) {
        EventLogger().Log(etError, 1, this, CurrentExceptionText());
    }
    return S_OK;
}

HRESULT TOPCDACustomClient::OnDataChange(DWORD transactionID, OPCHANDLE clientGroup,
                                         HRESULT masterQuality, HRESULT masterError, DWORD count,
                                         std::span<const OPCHANDLE> clientItems,
                                         std::span<const TVariant> values,
                                         std::span<const WORD> qualities,
                                         std::span<const FILETIME> timeStamps,
                                         std::span<const HRESULT> errors)
{
    return Incoming(QStringLiteral("IOPCDataCallback.OnDataChange TransID=%1").arg(transactionID),
                    [&] {
                        DoDataChange(transactionID, clientGroup, masterQuality, masterError, count,
                                     clientItems, values, qualities, timeStamps, errors);
                    });
}

HRESULT TOPCDACustomClient::OnReadComplete(DWORD transactionID, OPCHANDLE clientGroup,
                                           HRESULT masterQuality, HRESULT masterError, DWORD count,
                                           std::span<const OPCHANDLE> clientItems,
                                           std::span<const TVariant> values,
                                           std::span<const WORD> qualities,
                                           std::span<const FILETIME> timeStamps,
                                           std::span<const HRESULT> errors)
{
    return Incoming(QStringLiteral("IOPCDataCallback.OnReadComplete TransID=%1").arg(transactionID),
                    [&] {
                        DoReadComplete(transactionID, clientGroup, masterQuality, masterError,
                                       count, clientItems, values, qualities, timeStamps, errors);
                    });
}

HRESULT TOPCDACustomClient::OnWriteComplete(DWORD transactionID, OPCHANDLE clientGroup,
                                            HRESULT masterError, DWORD count,
                                            std::span<const OPCHANDLE> clientItems,
                                            std::span<const HRESULT> errors)
{
    return Incoming(
        QStringLiteral("IOPCDataCallback.OnWriteComplete TransID=%1").arg(transactionID), [&] {
            DoWriteComplete(transactionID, clientGroup, masterError, count, clientItems, errors);
        });
}

HRESULT TOPCDACustomClient::OnCancelComplete(DWORD transactionID, OPCHANDLE clientGroup)
{
    return Incoming(
        QStringLiteral("IOPCDataCallback.OnCancelComplete TransID=%1").arg(transactionID),
        [&] { DoCancelComplete(transactionID, clientGroup); });
}

HRESULT TOPCDACustomClient::ShutdownRequest(const QString &reason)
{
    // A null reason is traced as unknown; an empty one still shows "Reason: ".
    const QString trace =
        reason.isNull()
            ? QStringLiteral("IOPCShutDown.ShutdownRequest (Reason unknown)")
            : QStringLiteral("IOPCShutDown.ShutdownRequest (Reason: ") + reason + QLatin1Char(')');
    return Incoming(trace, [&] { DoShutdownRequest(reason); });
}

// The base handlers do nothing; TOPCDAClient replaces them with the dispatch to its groups.
void TOPCDACustomClient::DoCancelComplete(DWORD, OPCHANDLE) {}
void TOPCDACustomClient::DoDataChange(DWORD, OPCHANDLE, HRESULT, HRESULT, DWORD,
                                      std::span<const OPCHANDLE>, std::span<const TVariant>,
                                      std::span<const WORD>, std::span<const FILETIME>,
                                      std::span<const HRESULT>)
{
}
void TOPCDACustomClient::DoReadComplete(DWORD, OPCHANDLE, HRESULT, HRESULT, DWORD,
                                        std::span<const OPCHANDLE>, std::span<const TVariant>,
                                        std::span<const WORD>, std::span<const FILETIME>,
                                        std::span<const HRESULT>)
{
}
void TOPCDACustomClient::DoShutdownRequest(const QString &) {}
void TOPCDACustomClient::DoWriteComplete(DWORD, OPCHANDLE, HRESULT, DWORD,
                                         std::span<const OPCHANDLE>, std::span<const HRESULT>)
{
}

// ---------------------------------------------------------------------------------------------
// TOPCDACallbackSink: each call reaches the client only while it is attached.

HRESULT TOPCDACallbackSink::OnDataChange(DWORD transactionID, OPCHANDLE clientGroup,
                                         HRESULT masterQuality, HRESULT masterError, DWORD count,
                                         std::span<const OPCHANDLE> clientItems,
                                         std::span<const TVariant> values,
                                         std::span<const WORD> qualities,
                                         std::span<const FILETIME> timeStamps,
                                         std::span<const HRESULT> errors)
{
    // After Detach m_Client is null, and each call answers S_OK without touching the client.
    return m_Client
               ? m_Client->OnDataChange(transactionID, clientGroup, masterQuality, masterError,
                                        count, clientItems, values, qualities, timeStamps, errors)
               : S_OK;
}

HRESULT TOPCDACallbackSink::OnReadComplete(DWORD transactionID, OPCHANDLE clientGroup,
                                           HRESULT masterQuality, HRESULT masterError, DWORD count,
                                           std::span<const OPCHANDLE> clientItems,
                                           std::span<const TVariant> values,
                                           std::span<const WORD> qualities,
                                           std::span<const FILETIME> timeStamps,
                                           std::span<const HRESULT> errors)
{
    return m_Client
               ? m_Client->OnReadComplete(transactionID, clientGroup, masterQuality, masterError,
                                          count, clientItems, values, qualities, timeStamps, errors)
               : S_OK;
}

HRESULT TOPCDACallbackSink::OnWriteComplete(DWORD transactionID, OPCHANDLE clientGroup,
                                            HRESULT masterError, DWORD count,
                                            std::span<const OPCHANDLE> clientItems,
                                            std::span<const HRESULT> errors)
{
    return m_Client ? m_Client->OnWriteComplete(transactionID, clientGroup, masterError, count,
                                                clientItems, errors)
                    : S_OK;
}

HRESULT TOPCDACallbackSink::OnCancelComplete(DWORD transactionID, OPCHANDLE clientGroup)
{
    return m_Client ? m_Client->OnCancelComplete(transactionID, clientGroup) : S_OK;
}

HRESULT TOPCDACallbackSink::ShutdownRequest(const QString &reason)
{
    return m_Client ? m_Client->ShutdownRequest(reason) : S_OK;
}

// ---------------------------------------------------------------------------------------------
// TOPCDAClient

namespace {

// Each array must hold at least count entries; extra entries are allowed. Example: count 3 with
// only 2 values throws before any item is touched.
void CheckCallbackArrays(DWORD count, std::initializer_list<std::size_t> sizes)
{
    for (const std::size_t size : sizes)
        if (size < count)
            throw Exception(QStringLiteral("Callback-Parameter darf nicht NIL sein."));
}

// Raised from the Do methods; Incoming catches and logs it, so the server still sees S_OK.
[[noreturn]] void RaiseInvalidGroupHandle()
{
    throw Exception(QStringLiteral("Ungültiges Gruppenhandle"));
}

} // namespace

// A connection starts with an empty namespace.
TOPCDAClient::TOPCDAClient() : m_Namespace(std::make_unique<TOPCDAClientNamespace>()) {}

// The sink is detached before anything is torn down, then Disconnect does the orderly part; groups
// left over are destroyed after it.
TOPCDAClient::~TOPCDAClient()
{
    // Nothing a server sends from now on may reach the parts that are going.
    DetachSink();
    try {
        Disconnect();
    } catch (...) {
        // Disconnect logs what matters; a destructor must not throw.
    }
    m_Groups.clear();
    ReleaseInterfaces();
}

// Out-of-range indexes give null, not an exception.
TOPCDAClientGroup *TOPCDAClient::Group(qsizetype index) const
{
    if (index < 0 || index >= GroupCount())
        return nullptr;
    return m_Groups[static_cast<std::size_t>(index)].get();
}

// Linear search by the handle the server echoes back in its callbacks.
TOPCDAClientGroup *TOPCDAClient::FindGroup(OPCHANDLE clientHandle) const
{
    for (const auto &group : m_Groups)
        if (group->ClientHandle() == clientHandle)
            return group.get();
    return nullptr;
}

// OPCHANDLE is unsigned, so after 0xFFFFFFFF the counter wraps to 0, which is skipped, and then 1,
// which is skipped too if a group holds it.
OPCHANDLE TOPCDAClient::NextGroupHandle()
{
    // Handles are never 0 and never reused while a group holds them.
    do {
        ++m_LastGroupHandle;
    } while (m_LastGroupHandle == 0 || FindGroup(m_LastGroupHandle));
    return m_LastGroupHandle;
}

// Drops the pointers without calling the server; the shutdown cookie is zeroed because its
// connection point is gone.
void TOPCDAClient::ReleaseInterfaces()
{
    ServerIntf.Reset();
    ConnectionPointContainer.Reset();
    OPCCommon.Reset();
    OPCItemProperties.Reset();
    OPCServer.Reset();
    OPCServerPublicGroups.Reset();
    PersistFile.Reset();
    m_ShutdownPoint.Reset();
    m_ShutdownCookie = 0;
    m_Namespace->BrowseServerAddressSpace.Reset();
    m_Namespace->ItemProperties.Reset();
}

// Shutdown notification is optional: any failure leaves no subscription and no error, and point
// and cookie are stored only after a successful Advise.
void TOPCDAClient::AdviseShutdown()
{
    if (!ConnectionPointContainer)
        return;
    ComPtr<IConnectionPoint> point;
    if (FAILED(ConnectionPointContainer->FindConnectionPoint(IOPCShutdown::Iid, point)) || !point)
        return;
    DWORD cookie = 0;
    // Unknown() passes the sink, so a later DetachSink silences the shutdown callback too.
    if (FAILED(point->Advise(Unknown(), cookie)))
        return;
    m_ShutdownPoint = point;
    m_ShutdownCookie = cookie;
}

void TOPCDAClient::UnadviseShutdown()
{
    if (!m_ShutdownPoint)
        return;
    // Both fields are cleared before Unadvise runs, so a throwing Unadvise is not retried by a
    // later disconnect.
    const ComPtr<IConnectionPoint> point = std::move(m_ShutdownPoint);
    m_ShutdownPoint.Reset();
    const DWORD cookie = std::exchange(m_ShutdownCookie, 0);
    CheckFailed(point->Unadvise(cookie));
}

// Always disconnects first and records the new server; with an empty name or ProgID it stops there
// and stays unconnected.
void TOPCDAClient::SetServer(const QString &computerName, const QString &name, const CLSID &classID,
                             const QString &progID)
{
    Disconnect();
    ServerInfo.ComputerName = computerName;
    ServerInfo.Name = name;
    ServerInfo.GUID = classID;
    ServerInfo.ID = progID;
    if (name.isEmpty() || progID.isEmpty())
        return;
    try {
        ConnectToServer();
    } catch (...) {
        // Leaves the client disconnected, then passes the connect failure on.
        Disconnect();
        throw;
    }
}

void TOPCDAClient::ConnectToServer()
{
    const TLockScope locker(*this);
    // Within ReconnectDelay ticks of a lost server nothing is tried. Example: ShutdownTime 10000,
    // delay 5000, tick 14000 gives 4000, so the call returns at once.
    if (ShutdownTime && m_Clock->TickCount() - *ShutdownTime <= std::int64_t{ReconnectDelay})
        return;
    // An existing connection only refreshes its status below.
    if (!m_Connected) {
        EventLogger().Log(etInformation, 5, this,
                          QStringLiteral("ConnectToServer ServerID=") + ServerInfo.ID, 1);
        // A server of an earlier connection may still hold the old sink; it reaches nothing.
        RenewSink();
        try {
            ComPtr<IOPCServer> server;
            OPCCreateServer(ServerInfo, ServerList, server);
            ServerIntf = server;
            // These interfaces are required: a missing one aborts the connection through the catch
            // below.
            CheckFailed(ServerIntf.As(ConnectionPointContainer));
            CheckFailed(ServerIntf.As(OPCCommon));
            CheckFailed(ServerIntf.As(OPCItemProperties));
            // The namespace uses the same item-properties interface as the client.
            m_Namespace->ItemProperties = OPCItemProperties;
            CheckFailed(ServerIntf.As(OPCServer));
            // Optional interfaces: a failed query just leaves the pointer empty.
            ServerIntf.As(OPCServerPublicGroups);
            ServerIntf.As(m_Namespace->BrowseServerAddressSpace);
            ServerIntf.As(PersistFile);
            AdviseShutdown();
            m_Connected = true;
            // Gives a freshly started server time before the first group is added.
            if (ConnectWaitMs > 0)
                m_Clock->Sleep(ConnectWaitMs);
        } catch (...) {
            // Everything obtained so far is dropped, so a failed connect leaves no half-set
            // interfaces.
            ReleaseInterfaces();
            m_Connected = false;
            throw;
        }
    }
    try {
        // Runs after connecting and on an existing connection alike; its failures are ignored.
        GetStatus();
    } catch (...) {
        // A status that cannot be read does not undo the connection.
    }
}

void TOPCDAClient::Disconnect()
{
    const TLockScope locker(*this);
    if (!m_Connected)
        return;
    // Cleared first, so a nested call during the steps below returns at once.
    m_Connected = false;
    // Each step is tried; a failure is logged and the disconnection goes on.
    const auto attempt = [this](auto &&step) {
        try {
            step();
        } catch (const Exception &e) {
            EventLogger().Log(etWarning, 2, this, e.Message());
        } catch (const std::bad_alloc &) {
            EventLogger().Log(etWarning, 2, this, OutOfMemoryText());
        }
    };
    // Unsubscribe before the groups go, then remove the groups with their server calls, and only
    // then cut the sink and drop the interfaces.
    attempt([this] { UnadviseShutdown(); });
    attempt([this] { RemoveAllGroups(); });
    // A server that kept the sink (its Unadvise failed) reaches nothing from now on.
    DetachSink();
    ReleaseInterfaces();
    m_Namespace->Clear();
}

// Records the time for ConnectToServer's reconnect delay; a server that still answers is
// disconnected politely, otherwise it is abandoned without calls.
void TOPCDAClient::LoseServer(bool answering)
{
    ShutdownTime = m_Clock->TickCount();
    if (answering)
        Disconnect();
    else
        Abandon();
}

void TOPCDAClient::Abandon()
{
    const TLockScope locker(*this);
    if (!m_Connected)
        return;
    m_Connected = false;
    // Every call to a server that does not answer may block until the transport gives up, so
    // nothing is called: the sink stops forwarding, and groups without interfaces free their
    // items without a word to the server.
    DetachSink();
    for (const auto &group : m_Groups)
        static_cast<TOPCDACustomClientGroup &>(*group).ReleaseInterfaces();
    m_Groups.clear();
    ReleaseInterfaces();
    m_Namespace->Clear();
}

// Without IOPCServer the previous status fields stay as they are.
void TOPCDAClient::GetStatus()
{
    if (!OPCServer)
        return;
    LogOutgoingFrom(this, "IOPCServer.GetStatus");
    OPCSERVERSTATUS status;
    // A failed call throws before any field changes, so the status is never half updated.
    CheckFailed(OPCServer->GetStatus(status));
    StartTime = status.ftStartTime;
    CurrentTime = status.ftCurrentTime;
    LastUpdateTime = status.ftLastUpdateTime;
    ServerState = status.dwServerState;
    GroupCountOnServer = status.dwGroupCount;
    BandWidth = status.dwBandWidth;
    MajorVersion = status.wMajorVersion;
    MinorVersion = status.wMinorVersion;
    BuildNumber = status.wBuildNumber;
    Reserved = status.wReserved;
    VendorInfo = status.szVendorInfo;
}

TOPCDAClientGroup *TOPCDAClient::AddGroup(const QString &name, DWORD requestedUpdateRate,
                                          DWORD &revisedUpdateRate, bool active,
                                          float percentDeadband, const LONG *timeBias, LCID lcid)
{
    // The tracing below is at level 4, ahead of the interface check.
    const TLockScope locker(*this);
    EventLogger().Log(etInformation, 4, this,
                      QStringLiteral("Versuch eine Gruppe zum RemoteOPCServer hinzuzufügen"));
    if (!OPCServer)
        throw Exception(QStringLiteral("Interface-Zeiger '%1' ist nicht initialisiert")
                            .arg(QStringLiteral("IOPCServer")));
    LogOutgoingFrom(this, "IOPCServer.AddGroup");
    OPCHANDLE serverGroup = 0;
    ComPtr<IUnknown> groupIntf;
    // The client handle is sent as 0 here; the group constructor sets the real one with SetState.
    const HRESULT hr = OPCServer->AddGroup(name, active ? 1 : 0, requestedUpdateRate, 0, timeBias,
                                           &percentDeadband, lcid, serverGroup, revisedUpdateRate,
                                           IUnknown::Iid, groupIntf);
    if (FAILED(hr))
        throw EOPCException(hr);
    // A success without an interface is raised as E_FAIL for S_OK, or as the returned success code
    // otherwise.
    if (!groupIntf)
        throw EOPCException(hr == S_OK ? E_FAIL : hr);
    // When building the group fails (interface queries, advise, state calls), the server group is
    // removed with force so the server keeps no orphan.
    try {
        m_Groups.push_back(GroupClass(groupIntf, NextGroupHandle()));
    } catch (...) {
        OPCServer->RemoveGroup(serverGroup, 1);
        throw;
    }
    return m_Groups.back().get();
}

// Factory for the group object; AddGroup gives it the next free client handle.
std::unique_ptr<TOPCDAClientGroup> TOPCDAClient::GroupClass(ComPtr<IUnknown> groupIntf,
                                                            OPCHANDLE clientHandle)
{
    return std::make_unique<TOPCDAClientGroup>(this, std::move(groupIntf), clientHandle);
}

void TOPCDAClient::RemoveGroup(TOPCDAClientGroup *group, bool force)
{
    const TLockScope locker(*this);
    // Membership first: a pointer that is not one of ours is never followed.
    const auto it = std::find_if(m_Groups.begin(), m_Groups.end(),
                                 [group](const auto &own) { return own.get() == group; });
    // Checked before any use, so an unknown pointer throws OPC_E_INVALIDHANDLE.
    if (!group || it == m_Groups.end())
        throw EOPCException(OPC_E_INVALIDHANDLE);

    // The group goes on the client side whatever the server answers, so a lost server never
    // leaves groups behind; the first failure is passed on afterwards.
    std::exception_ptr failure;
    try {
        // Deactivated first so the server stops sending data changes for it; a failure is kept and
        // the removal goes on.
        group->SetActive(false);
    } catch (...) {
        failure = std::current_exception();
    }
    // Read now because the group object is freed before the server call.
    const OPCHANDLE serverHandle = group->ServerHandle;
    try {
        group->RemoveAllItems();
    } catch (...) {
        if (!failure)
            failure = std::current_exception();
    }
    std::unique_ptr<TOPCDAClientGroup> owned = std::move(*it);
    // The move left a null pointer in the group's slot, and the search for null finds that slot.
    m_Groups.erase(std::find(m_Groups.begin(), m_Groups.end(), nullptr));
    // Destroying the group removes its items, unadvises its callback and releases its interfaces.
    owned.reset();
    // After Abandon there is no IOPCServer and the group goes on this side only.
    if (OPCServer) {
        LogOutgoingFrom(this, "IOPCServer.RemoveGroup");
        const HRESULT hr = OPCServer->RemoveGroup(serverHandle, force ? 1 : 0);
        if (FAILED(hr) && !failure)
            failure = std::make_exception_ptr(EOPCException(hr));
    }
    // Only the first failure is passed on; later ones are dropped.
    if (failure)
        std::rethrow_exception(failure);
}

void TOPCDAClient::RemoveAllGroups()
{
    std::exception_ptr failure;
    // RemoveGroup erases the group from the list before it passes a failure on, so each pass
    // shrinks it.
    while (!m_Groups.empty()) {
        try {
            RemoveGroup(m_Groups.back().get(), true);
        } catch (...) {
            if (!failure)
                failure = std::current_exception();
        }
    }
    if (failure)
        std::rethrow_exception(failure);
}

// Gives one entry per requested ID, in order. Missing data or errors become an empty value and
// E_FAIL; without the interface every entry gets value 0 and E_FAIL, and no IDs give an empty
// result.
void TOPCDAClient::GetItemProperties(const QString &itemID, const TDynDWORDArray &propertyIDs,
                                     TDynItemPropertyArray &properties)
{
    const TLockScope locker(*this);
    properties.clear();
    properties.reserve(propertyIDs.size());
    if (OPCItemProperties && !propertyIDs.empty()) {
        LogOutgoingFrom(this, "IOPCItemProperties.GetItemProperties");
        std::vector<TVariant> data;
        std::vector<HRESULT> errors;
        const HRESULT hr = OPCItemProperties->GetItemProperties(itemID, propertyIDs, data, errors);
        // A failed call throws with properties cleared but not filled.
        CheckFailed(hr);
        for (std::size_t i = 0; i < propertyIDs.size(); ++i)
            properties.push_back({propertyIDs[i], i < data.size() ? data[i] : TVariant(),
                                  i < errors.size() ? errors[i] : E_FAIL});
        return;
    }
    for (const DWORD id : propertyIDs)
        properties.push_back({id, TVariant::FromI4(0), E_FAIL});
}

void TOPCDAClient::SetNamespace(const TOPCDAClientNamespace *source)
{
    std::unique_ptr<TOPCDAClientNamespace> copy;
    if (source) {
        // A deep copy; when the copy is not a namespace, or source is null, an empty namespace is
        // used instead.
        std::unique_ptr<TOPCDAClientNode> clone = source->Clone();
        if (auto *ns = dynamic_cast<TOPCDAClientNamespace *>(clone.get())) {
            // Ownership passes from clone to copy without freeing the object.
            clone.release();
            copy.reset(ns);
        }
    }
    SetNamespace(std::move(copy));
}

void TOPCDAClient::SetNamespace(std::unique_ptr<TOPCDAClientNamespace> source)
{
    if (!source)
        source = std::make_unique<TOPCDAClientNamespace>();
    // Every namespace taken in goes through ReleaseIndexes, including a freshly created one.
    source->ReleaseIndexes();
    m_Namespace = std::move(source);
}

void TOPCDAClient::DoDataChange(DWORD transactionID, OPCHANDLE clientGroup, HRESULT masterQuality,
                                HRESULT masterError, DWORD count,
                                std::span<const OPCHANDLE> clientItems,
                                std::span<const TVariant> values, std::span<const WORD> qualities,
                                std::span<const FILETIME> timeStamps,
                                std::span<const HRESULT> errors)
{
    // Checked before any dispatch, so short arrays reach neither the group nor the handler.
    CheckCallbackArrays(count, {clientItems.size(), values.size(), qualities.size(),
                                timeStamps.size(), errors.size()});
    // An unknown group handle is no error here, unlike the completion callbacks below; the client
    // handler still runs.
    if (TOPCDAClientGroup *group = FindGroup(clientGroup))
        group->DoDataChange(count, clientItems, values, qualities, timeStamps, errors);
    if (OnDataChange)
        OnDataChange(transactionID, clientGroup, masterQuality, masterError, count, clientItems,
                     values, qualities, timeStamps, errors);
}

void TOPCDAClient::DoReadComplete(DWORD transactionID, OPCHANDLE clientGroup, HRESULT masterQuality,
                                  HRESULT masterError, DWORD count,
                                  std::span<const OPCHANDLE> clientItems,
                                  std::span<const TVariant> values, std::span<const WORD> qualities,
                                  std::span<const FILETIME> timeStamps,
                                  std::span<const HRESULT> errors)
{
    CheckCallbackArrays(count, {clientItems.size(), values.size(), qualities.size(),
                                timeStamps.size(), errors.size()});
    // A completion for an unknown group raises, which Incoming logs; the client handler then does
    // not run.
    TOPCDAClientGroup *group = FindGroup(clientGroup);
    if (!group)
        RaiseInvalidGroupHandle();
    group->DoReadComplete(count, clientItems, values, qualities, timeStamps, errors);
    if (OnReadComplete)
        OnReadComplete(transactionID, clientGroup, masterQuality, masterError, count, clientItems,
                       values, qualities, timeStamps, errors);
}

void TOPCDAClient::DoWriteComplete(DWORD transactionID, OPCHANDLE clientGroup, HRESULT masterError,
                                   DWORD count, std::span<const OPCHANDLE> clientItems,
                                   std::span<const HRESULT> errors)
{
    CheckCallbackArrays(count, {clientItems.size(), errors.size()});
    TOPCDAClientGroup *group = FindGroup(clientGroup);
    if (!group)
        RaiseInvalidGroupHandle();
    group->DoWriteComplete(transactionID, masterError, count, clientItems, errors);
    if (OnWriteComplete)
        OnWriteComplete(transactionID, clientGroup, masterError, count, clientItems, errors);
}

void TOPCDAClient::DoCancelComplete(DWORD transactionID, OPCHANDLE clientGroup)
{
    TOPCDAClientGroup *group = FindGroup(clientGroup);
    if (!group)
        RaiseInvalidGroupHandle();
    group->DoCancelComplete(transactionID);
    if (OnCancelComplete)
        OnCancelComplete(transactionID, clientGroup);
}

void TOPCDAClient::DoShutdownRequest(const QString &reason)
{
    // Handled as a server that still answers: groups are removed and interfaces released before
    // the handler runs.
    LoseServer(true);
    if (OnShutdown)
        OnShutdown(reason.isNull() ? QString(QLatin1String("")) : reason);
}

// ---------------------------------------------------------------------------------------------
// TOPCDACustomClientGroup

TOPCDACustomClientGroup::TOPCDACustomClientGroup(ComPtr<IUnknown> groupIntf, OPCHANDLE clientHandle)
    : GroupIntf(std::move(groupIntf)), m_ClientHandle(clientHandle)
{
    // Checked before any query; each of the five interfaces below is required and a missing one
    // throws.
    if (!GroupIntf)
        RaiseMissingParameter(QStringLiteral("TOPCDACustomClientGroup.Create"),
                              QStringLiteral("AGroupIntf"));
    OPCCheck(GroupIntf.As(OPCItemMgt));
    OPCCheck(GroupIntf.As(ConnectionPointContainer));
    OPCCheck(GroupIntf.As(OPCGroupStateMgt));
    OPCCheck(GroupIntf.As(OPCSyncIO));
    OPCCheck(GroupIntf.As(OPCAsyncIO2));
    DWORD revised = 0;
    LogOutgoingFrom(this, "IOPCGroupStateMgt.SetState");
    // Only the client handle is set; the server then echoes it as clientGroup in every callback,
    // which is what FindGroup matches.
    CheckFailed(OPCGroupStateMgt->SetState(nullptr, revised, nullptr, nullptr, nullptr, nullptr,
                                           &m_ClientHandle));
    // Loads the server's actual state, including the server handle RemoveGroup needs.
    GetState();
}

TOPCDACustomClientGroup::~TOPCDACustomClientGroup() = default;

// Drops the pointers without calling the server; used on abandon and in the destructor.
void TOPCDACustomClientGroup::ReleaseInterfaces()
{
    OPCSyncIO.Reset();
    OPCItemMgt.Reset();
    OPCGroupStateMgt.Reset();
    OPCAsyncIO2.Reset();
    ConnectionPointContainer.Reset();
    GroupIntf.Reset();
}

// Without the state interface nothing is read and the fields keep their values.
void TOPCDACustomClientGroup::GetState()
{
    const TLockScope locker(*this);
    if (!OPCGroupStateMgt)
        return;
    LogOutgoingFrom(this, "IOPCGroupStateMgt.GetState");
    DWORD updateRate = 0;
    BOOL active = 0;
    QString name;
    LONG timeBias = 0;
    float deadband = 0;
    LCID lcid = 0;
    OPCHANDLE clientGroup = 0;
    OPCHANDLE serverGroup = 0;
    CheckFailed(OPCGroupStateMgt->GetState(updateRate, active, name, timeBias, deadband, lcid,
                                           clientGroup, serverGroup));
    UpdateRate = updateRate;
    Active = active;
    TimeBias = timeBias;
    PercentDeadband = deadband;
    LocaleID = lcid;
    ServerHandle = serverGroup;
    // A null name from the server keeps the current Name.
    if (!name.isNull())
        Name = name;
}

// Only changed settings are sent; a null pointer leaves that setting as it is on the server.
// Example: changing only active sends a non-null active flag and nulls for the rest. Fields are
// updated only after the call succeeds.
void TOPCDACustomClientGroup::SetState(DWORD updateRate, bool active, LCID lcid,
                                       float percentDeadband, LONG timeBias)
{
    const TLockScope locker(*this);
    if (!OPCGroupStateMgt)
        return;
    const BOOL activeFlag = active ? 1 : 0;
    const bool rateChanged = updateRate != UpdateRate;
    const bool activeChanged = active != (Active != 0);
    const bool lcidChanged = lcid != LocaleID;
    const bool deadbandChanged = percentDeadband != PercentDeadband;
    const bool biasChanged = timeBias != TimeBias;
    // Starts at the current rate and receives the revised rate from the server.
    DWORD revised = UpdateRate;
    LogOutgoingFrom(this, "IOPCGroupStateMgt.SetState");
    CheckFailed(OPCGroupStateMgt->SetState(
        rateChanged ? &updateRate : nullptr, revised, activeChanged ? &activeFlag : nullptr,
        biasChanged ? &timeBias : nullptr, deadbandChanged ? &percentDeadband : nullptr,
        lcidChanged ? &lcid : nullptr, nullptr));
    if (activeChanged)
        Active = activeFlag;
    if (lcidChanged)
        LocaleID = lcid;
    if (deadbandChanged)
        PercentDeadband = percentDeadband;
    if (biasChanged)
        TimeBias = timeBias;
    UpdateRate = revised;
}

void TOPCDACustomClientGroup::SetActive(bool active)
{
    SetState(UpdateRate, active, LocaleID, PercentDeadband, TimeBias);
    // Also records the flag when SetState returned early for lack of an interface.
    Active = active ? 1 : 0;
}

void TOPCDACustomClientGroup::SetUpdateRate(DWORD updateRate)
{
    SetState(updateRate, Active != 0, LocaleID, PercentDeadband, TimeBias);
    UpdateRate = updateRate;
}

// One result per handle, in order. An empty request returns before the interface check; items that
// failed, or got no state, carry value 0.
void TOPCDACustomClientGroup::SyncRead(std::span<const OPCHANDLE> serverHandles,
                                       OPCDATASOURCE dataSource, TDynSyncReadResultArray &results)
{
    const TLockScope locker(*this);
    results.clear();
    if (serverHandles.empty())
        return;
    if (!OPCSyncIO)
        throw EOPCException(E_FAIL);
    DoBeforeRead();
    LogOutgoingFrom(this, "IOPCSyncIO.Read");
    std::vector<OPCITEMSTATE> states;
    std::vector<HRESULT> errors;
    const HRESULT hr = OPCSyncIO->Read(dataSource, serverHandles, states, errors);
    // Runs before the failure check, so after-read handlers also see failed reads.
    DoAfterRead();
    CheckFailed(hr);
    results.resize(serverHandles.size());
    for (std::size_t i = 0; i < results.size(); ++i) {
        TSyncReadResult &result = results[i];
        result.Error = i < errors.size() ? errors[i] : E_FAIL;
        if (SUCCEEDED(result.Error) && i < states.size())
            result.State = std::move(states[i]);
        else
            result.State.vDataValue = TVariant::FromI4(0);
    }
}

// The arrays must match in size; each handle gets its own result, E_FAIL where the server sent
// none.
void TOPCDACustomClientGroup::SyncWrite(std::span<const OPCHANDLE> serverHandles,
                                        std::span<const TVariant> values, TDynHResultArray &results)
{
    const TLockScope locker(*this);
    results.clear();
    if (serverHandles.size() != values.size())
        throw Exception(QStringLiteral("Die übergebenen Arrays müssen die gleiche Größe haben"));
    if (serverHandles.empty())
        return;
    if (!OPCSyncIO)
        throw EOPCException(E_FAIL);
    LogOutgoingFrom(this, "IOPCSyncIO.Write");
    std::vector<HRESULT> errors;
    CheckFailed(OPCSyncIO->Write(serverHandles, values, errors));
    results.assign(serverHandles.size(), E_FAIL);
    std::copy_n(errors.begin(), std::min(errors.size(), results.size()), results.begin());
}

// Results always match definitions one to one: without the interface all are E_FAIL; entries the
// server did not answer keep their default fields and E_FAIL.
void TOPCDACustomClientGroup::ValidateItems(const TDynValidateItemsDefArray &definitions,
                                            bool blobUpdate, TDynValidateItemsResultArray &results)
{
    const TLockScope locker(*this);
    results.clear();
    results.resize(definitions.size());
    if (!OPCItemMgt) {
        for (TValidateItemsResult &result : results)
            result.Error = E_FAIL;
        return;
    }
    std::vector<OPCITEMDEF> defs;
    OutOfMemoryToError([&] {
        defs.resize(definitions.size());
        for (std::size_t i = 0; i < definitions.size(); ++i) {
            const TValidateItemsDef &from = definitions[i];
            OPCITEMDEF &def = defs[i];
            def.szAccessPath = from.AccessPath;
            def.szItemID = from.ItemID;
            def.bActive = from.Active;
            def.hClient = from.ClientHandle;
            def.pBlob = from.Blob;
            def.vtRequestedDataType = from.RequestedDataType;
            def.wReserved = from.Reserved;
        }
    });
    LogOutgoingFrom(this, "IOPCItemMgt.ValidateItems");
    std::vector<OPCITEMRESULT> itemResults;
    std::vector<HRESULT> errors;
    CheckFailed(OutOfMemoryToError(
        [&] { return OPCItemMgt->ValidateItems(defs, blobUpdate ? 1 : 0, itemResults, errors); }));
    for (std::size_t i = 0; i < results.size(); ++i) {
        TValidateItemsResult &result = results[i];
        if (i < itemResults.size()) {
            const OPCITEMRESULT &r = itemResults[i];
            result.ServerHandle = r.hServer;
            result.CanonicalDataType = r.vtCanonicalDataType;
            result.Reserved = r.wReserved;
            result.AccessRights = r.dwAccessRights;
            result.Blob = r.pBlob;
        }
        result.Error = i < errors.size() ? errors[i] : E_FAIL;
    }
}

// ---------------------------------------------------------------------------------------------
// TOPCDAClientGroup

namespace {
// Used in the base-class initializer, so a null client is reported before the base constructor
// queries any interface.
ComPtr<IUnknown> RequireGroupIntf(TOPCDAClient *client, ComPtr<IUnknown> groupIntf)
{
    if (!client)
        RaiseMissingParameter(QStringLiteral("TOPCDAClientGroup.Create"),
                              QStringLiteral("AOPCClient"));
    return groupIntf;
}
} // namespace

// Subscribes the client's sink for this group's data callbacks; a failure here makes AddGroup
// remove the group on the server.
TOPCDAClientGroup::TOPCDAClientGroup(TOPCDAClient *client, ComPtr<IUnknown> groupIntf,
                                     OPCHANDLE clientHandle)
    : TOPCDACustomClientGroup(RequireGroupIntf(client, std::move(groupIntf)), clientHandle),
      m_Client(client)
{
    ComPtr<IConnectionPoint> point;
    OPCCheck(ConnectionPointContainer->FindConnectionPoint(IOPCDataCallback::Iid, point));
    if (!point)
        throw Exception(QStringLiteral(
            "Es steht kein ConnectionPoint für das IOPCDataCallback-Interface zur Verfügung."));
    // The cookie is kept for Unadvise in the destructor.
    CheckFailed(point->Advise(m_Client->Unknown(), m_Cookie));
}

// Server errors while removing items are ignored; the map is cleared before the items it points to
// are freed.
TOPCDAClientGroup::~TOPCDAClientGroup()
{
    try {
        RemoveAllItems();
    } catch (...) {
        // The server may be gone; the items go on this side regardless.
    }
    m_ItemsByHandle.clear();
    m_Items.clear();
    Unadvise();
    ReleaseInterfaces();
}

// Skipped after ReleaseInterfaces; failures of Unadvise are ignored.
void TOPCDAClientGroup::Unadvise()
{
    if (!ConnectionPointContainer)
        return;
    ComPtr<IConnectionPoint> point;
    if (SUCCEEDED(ConnectionPointContainer->FindConnectionPoint(IOPCDataCallback::Iid, point)) &&
        point)
        point->Unadvise(m_Cookie);
}

void TOPCDAClientGroup::DoDataChanged()
{
    if (OnDataChange)
        OnDataChange(this);
}

void TOPCDAClientGroup::DoAfterRead()
{
    if (OnAfterRead)
        OnAfterRead(this);
}

void TOPCDAClientGroup::DoBeforeRead()
{
    if (OnBeforeRead)
        OnBeforeRead(this);
}

// The group's lock is the client's lock, so locking a group also blocks client-wide changes and
// callbacks.
void TOPCDAClientGroup::Lock()
{
    m_Client->Lock();
}

void TOPCDAClientGroup::Unlock()
{
    m_Client->Unlock();
}

TOPCDAClientItem *TOPCDAClientGroup::Item(qsizetype index) const
{
    if (index < 0 || index >= ItemCount())
        return nullptr;
    return m_Items[static_cast<std::size_t>(index)].get();
}

// The map stores item pointers; a missing handle gives null.
TOPCDAClientItem *TOPCDAClientGroup::FindItem(OPCHANDLE clientHandle) const
{
    TOPCDAClientItem *const *item = m_ItemsByHandle.find(clientHandle);
    return item ? *item : nullptr;
}

// Same wrap rule as group handles: never 0 and never a handle an item holds.
OPCHANDLE TOPCDAClientGroup::NextItemHandle()
{
    do {
        ++m_LastItemHandle;
    } while (m_LastItemHandle == 0 || m_ItemsByHandle.contains(m_LastItemHandle));
    return m_LastItemHandle;
}

std::unique_ptr<TOPCDAClientItem>
TOPCDAClientGroup::ItemClass(VARTYPE requestedDataType, const TDynByteArray &blob, bool active,
                             const QString &itemID, const QString &name, const QString &accessPath)
{
    return std::make_unique<TOPCDAClientItem>(this, requestedDataType, blob, active, itemID, name,
                                              accessPath);
}

// Wrapped in Begin/End, so a lone AddItem is sent at once, while inside an outer BeginAddItems it
// waits for the outermost EndAddItems.
TOPCDAClientItem *TOPCDAClientGroup::AddItem(const QString &name, const QString &itemID,
                                             bool active, VARTYPE requestedDataType,
                                             const TDynByteArray &blob, const QString &accessPath)
{
    BeginAddItems();
    TOPCDAClientItem *item = nullptr;
    try {
        std::unique_ptr<TOPCDAClientItem> created =
            ItemClass(requestedDataType, blob, active, itemID, name, accessPath);
        created->m_ClientHandle = NextItemHandle();
        created->PendingAdd = true;
        item = created.get();
        // The item is in the handle map and the list before the server knows it, marked
        // PendingAdd.
        m_ItemsByHandle.insert_or_assign(item->m_ClientHandle, item);
        m_Items.push_back(std::move(created));
    } catch (...) {
        // Undoes the Begin without sending anything.
        --m_AddCount;
        throw;
    }
    // May throw for refused items; the item stays in the group with its LastError set.
    EndAddItems();
    return item;
}

void TOPCDAClientGroup::BeginAddItems()
{
    ++m_AddCount;
}

void TOPCDAClientGroup::EndAddItems()
{
    const TLockScope<TOPCDACustomClientGroup> locker(*this);
    // The count never drops below 0; only the outermost End sends.
    if (m_AddCount > 0)
        --m_AddCount;
    if (m_AddCount != 0)
        return;
    std::vector<TOPCDAClientItem *> pending;
    for (const auto &item : m_Items)
        if (item->PendingAdd)
            pending.push_back(item.get());
    if (pending.empty())
        return;

    // The definitions are built before any server call, so running out of memory here leaves the
    // group untouched.
    std::vector<OPCITEMDEF> defs;
    OutOfMemoryToError([&] {
        defs.resize(pending.size());
        for (std::size_t i = 0; i < pending.size(); ++i) {
            const TOPCDAClientItem &item = *pending[i];
            OPCITEMDEF &def = defs[i];
            def.szAccessPath = item.AccessPath;
            def.szItemID = item.ItemID;
            def.bActive = item.Active;
            def.hClient = item.ClientHandle();
            def.pBlob = item.Blob;
            def.vtRequestedDataType = item.RequestedDataType;
        }
    });

    // The group is made inactive during the add and reactivated on every path below.
    const bool wasActive = Active != 0;
    if (wasActive) {
        try {
            SetActive(false);
        } catch (...) {
            // Adding to an active group works too, only less smoothly.
        }
    }
    const auto reactivate = [&] {
        if (!wasActive)
            return;
        try {
            SetActive(true);
        } catch (...) {
        }
    };

    // Without the interface the items stay pending and the error is E_FAIL.
    if (!OPCItemMgt) {
        reactivate();
        throw EOPCException(E_FAIL);
    }
    LogOutgoingFrom(this, "IOPCItemMgt.AddItems");
    std::vector<OPCITEMRESULT> results;
    std::vector<HRESULT> errors;
    HRESULT hr = E_FAIL;
    try {
        hr = OutOfMemoryToError([&] { return OPCItemMgt->AddItems(defs, results, errors); });
    } catch (...) {
        reactivate();
        throw;
    }
    if (FAILED(hr)) {
        reactivate();
        throw EOPCException(hr);
    }

    TBatchFailures failures;
    for (std::size_t i = 0; i < pending.size(); ++i) {
        TOPCDAClientItem &item = *pending[i];
        // Items the server sent no result for keep their fields and get E_FAIL.
        if (i < results.size()) {
            OPCITEMRESULT &result = results[i];
            item.ServerHandle = result.hServer;
            item.CanonicalDataType = result.vtCanonicalDataType;
            item.AccessRights = result.dwAccessRights;
            // The blob is replaced only when the server returns one.
            if (!result.pBlob.empty())
                item.Blob = std::move(result.pBlob);
        }
        item.LastError = i < errors.size() ? errors[i] : E_FAIL;
        item.PendingAdd = false;
        // Anything but S_OK counts as a failure, success codes such as S_FALSE included.
        if (item.LastError != S_OK)
            failures.Add(&item);
    }
    // The group is active again before the failures are raised.
    reactivate();
    failures.RaiseIfAny(QStringLiteral("Fehler in AddItems: Die Elemente %1 konnten nicht zur "
                                       "Gruppe %2 hinzugefügt werden"),
                        QStringLiteral("Fehler in AddItems: Das Element %1 konnte nicht zur "
                                       "Gruppe %2 hinzugefügt werden"),
                        Name);
}

void TOPCDAClientGroup::BeginWrite()
{
    const TLockScope<TOPCDACustomClientGroup> locker(*this);
    ++m_WriteCount;
}

// Gathers every pending write of the group into one SyncWrite when the outermost EndWrite runs.
void TOPCDAClientGroup::EndWrite()
{
    const TLockScope<TOPCDACustomClientGroup> locker(*this);
    if (m_WriteCount > 0)
        --m_WriteCount;
    if (m_WriteCount != 0)
        return;
    // By handle: a handler may free items while the write runs.
    std::vector<OPCHANDLE> pending;
    std::vector<OPCHANDLE> serverHandles;
    std::vector<TVariant> values;
    for (const auto &item : m_Items)
        if (item->PendingWrite) {
            pending.push_back(item->ClientHandle());
            serverHandles.push_back(item->ServerHandle);
            values.push_back(item->PendingWriteValue);
        }
    if (pending.empty())
        return;
    // Clears the pending flags on every way out, also when SyncWrite throws; items freed meanwhile
    // are skipped by handle.
    const auto clearPending = qScopeGuard([&] {
        for (const OPCHANDLE handle : pending)
            if (TOPCDAClientItem *item = FindItem(handle)) {
                item->PendingWrite = false;
                item->PendingWriteValue = TVariant();
            }
    });

    TDynHResultArray results;
    SyncWrite(serverHandles, values, results);
    TBatchFailures failures;
    for (std::size_t i = 0; i < pending.size(); ++i) {
        TOPCDAClientItem *item = FindItem(pending[i]);
        if (!item)
            continue;
        // SyncWrite returns one result per handle, so the index matches pending.
        const HRESULT result = results[i];
        item->LastError = result;
        if (SUCCEEDED(result)) {
            // On success the local value becomes the value written, without reading it back.
            item->Value = values[i];
            continue;
        }
        // Each failed write is logged as an error at level 5 with the code in hex and its text.
        EventLogger().Log(etError, 5, nullptr,
                          QStringLiteral("WriteSync-Result für Item: ") + item->ItemID +
                              QStringLiteral("($") + Hex8(result) + QStringLiteral(") ") +
                              OPCErrorText(result));
        failures.Add(item);
    }
    failures.RaiseIfAny(QStringLiteral("Fehler in WriteSync: Die neuen Werte für die Elemente %1 "
                                       "konnten nicht geschrieben werden"),
                        QStringLiteral("Fehler in WriteSync: Der neue Wert für das Element %1 "
                                       "konnte nicht geschrieben werden"));
}

// Source 0 means no preference; the first non-zero source of a batch wins and a different non-zero
// source throws before the count rises. Example: BeginRead(0), then device, then cache throws.
void TOPCDAClientGroup::BeginRead(DWORD dataSource)
{
    const TLockScope<TOPCDACustomClientGroup> locker(*this);
    if (m_ReadCount == 0)
        m_ReadSource = dataSource;
    else if (dataSource != 0) {
        if (m_ReadSource == 0)
            m_ReadSource = dataSource;
        else if (m_ReadSource != dataSource)
            throw Exception(QStringLiteral(
                "Innerhalb eines ReadSync-Aufrufs kann als Datenquelle nur Cache oder Device "
                "angegeben werden, nicht jedoch beides"));
    }
    ++m_ReadCount;
}

void TOPCDAClientGroup::EndRead()
{
    const TLockScope<TOPCDACustomClientGroup> locker(*this);
    if (m_ReadCount > 0)
        --m_ReadCount;
    if (m_ReadCount != 0)
        return;
    std::vector<OPCHANDLE> pending;
    std::vector<OPCHANDLE> serverHandles;
    for (const auto &item : m_Items)
        if (item->PendingRead) {
            pending.push_back(item->ClientHandle());
            serverHandles.push_back(item->ServerHandle);
        }
    if (pending.empty())
        return;
    const auto clearPending = qScopeGuard([&] {
        for (const OPCHANDLE handle : pending)
            if (TOPCDAClientItem *item = FindItem(handle))
                item->PendingRead = false;
    });

    // A batch that named no source reads from the cache.
    const OPCDATASOURCE source =
        m_ReadSource == 0 ? OPC_DS_CACHE : static_cast<OPCDATASOURCE>(m_ReadSource);
    TDynSyncReadResultArray results;
    SyncRead(serverHandles, source, results);
    TBatchFailures failures;
    for (std::size_t i = 0; i < pending.size(); ++i) {
        TOPCDAClientItem *item = FindItem(pending[i]);
        if (!item)
            continue;
        TSyncReadResult &result = results[i];
        item->LastError = result.Error;
        if (SUCCEEDED(result.Error)) {
            item->Value = std::move(result.State.vDataValue);
            item->Quality = result.State.wQuality;
            item->TimeStamp = result.State.ftTimeStamp;
            continue;
        }
        failures.Add(item);
    }
    failures.RaiseIfAny(QStringLiteral("Fehler in ReadSync: Die neuen Werte für die Elemente %1 "
                                       "konnten nicht gelesen werden"),
                        QStringLiteral("Fehler in ReadSync: Der neue Wert für das Element %1 "
                                       "konnte nicht gelesen werden"));
}

// If BeginRead throws, no item is marked; inside an outer batch the reads wait for the outermost
// EndRead.
void TOPCDAClientGroup::ReadAll(DWORD dataSource)
{
    BeginRead(dataSource);
    for (const auto &item : m_Items)
        item->PendingRead = true;
    EndRead();
}

// results gets one entry per given item: null entries stay S_OK, items of another group get
// OPC_E_INVALIDHANDLE, and removed items are nulled in the caller's array. Without the interface
// every result is E_FAIL and nothing is removed.
void TOPCDAClientGroup::RemoveItems(TDynOPCClientItemArray &items, TDynHResultArray &results)
{
    const TLockScope<TOPCDACustomClientGroup> locker(*this);
    results.assign(items.size(), S_OK);
    if (items.empty())
        return;
    if (!OPCItemMgt) {
        std::fill(results.begin(), results.end(), E_FAIL);
        return;
    }
    // Only our own items count; anything else is never followed.
    std::vector<std::size_t> positions;
    std::vector<OPCHANDLE> serverHandles;
    OutOfMemoryToError([&] {
        for (std::size_t i = 0; i < items.size(); ++i) {
            TOPCDAClientItem *item = items[i];
            if (!item)
                continue;
            // An item counts as ours only when its handle maps back to this very pointer.
            if (FindItem(item->m_ClientHandle) != item) {
                results[i] = OPC_E_INVALIDHANDLE;
                continue;
            }
            positions.push_back(i);
            serverHandles.push_back(item->ServerHandle);
        }
    });
    if (positions.empty())
        return;
    LogOutgoingFrom(this, "IOPCItemMgt.RemoveItems");
    std::vector<HRESULT> errors;
    // A failed call throws before anything is removed on this side.
    CheckFailed(OutOfMemoryToError([&] { return OPCItemMgt->RemoveItems(serverHandles, errors); }));
    for (std::size_t k = 0; k < positions.size(); ++k) {
        const std::size_t i = positions[k];
        TOPCDAClientItem *item = items[i];
        // Items the server sent no error for count as removed.
        results[i] = k < errors.size() ? errors[k] : S_OK;
        // The map entry goes first; the pass below then frees each item whose handle no longer
        // maps to it.
        m_ItemsByHandle.erase(item->m_ClientHandle);
        items[i] = nullptr;
    }
    // One pass over the list frees every removed item.
    std::erase_if(m_Items, [this](const std::unique_ptr<TOPCDAClientItem> &own) {
        TOPCDAClientItem *const *item = m_ItemsByHandle.find(own->m_ClientHandle);
        return !item || *item != own.get();
    });
}

// Works on a snapshot of the pointers, since RemoveItems changes the list.
void TOPCDAClientGroup::RemoveAllItems()
{
    TDynOPCClientItemArray items;
    items.reserve(m_Items.size());
    for (const auto &item : m_Items)
        items.push_back(item.get());
    TDynHResultArray results;
    RemoveItems(items, results);
}

void TOPCDAClientGroup::DoDataChange(DWORD count, std::span<const OPCHANDLE> clientItems,
                                     std::span<const TVariant> values,
                                     std::span<const WORD> qualities,
                                     std::span<const FILETIME> timeStamps,
                                     std::span<const HRESULT> errors)
{
    // Locked through the client: a handler may free this group before the lock ends.
    const TLockScope locker(*m_Client);
    // Taken before handlers run; once it reports expired the loop returns without touching the
    // group again.
    const std::weak_ptr<char> alive = m_Alive;
    // CheckCallbackArrays already ensured count entries; the minimum only guards the item array.
    const DWORD n = std::min<DWORD>(count, static_cast<DWORD>(clientItems.size()));
    for (DWORD i = 0; i < n; ++i) {
        // Looked up per entry: a handler may have removed items, or the group itself.
        TOPCDAClientItem *const *item = m_ItemsByHandle.find(clientItems[i]);
        if (!item)
            continue;
        (*item)->Update(values[i], qualities[i], timeStamps[i], errors[i]);
        if (alive.expired())
            return;
    }
    // The group handler runs once per callback, after all items are updated.
    DoDataChanged();
}

// Same as DoDataChange, but the group-level data handler does not run.
void TOPCDAClientGroup::DoReadComplete(DWORD count, std::span<const OPCHANDLE> clientItems,
                                       std::span<const TVariant> values,
                                       std::span<const WORD> qualities,
                                       std::span<const FILETIME> timeStamps,
                                       std::span<const HRESULT> errors)
{
    // Locked through the client: a handler may free this group before the lock ends.
    const TLockScope locker(*m_Client);
    const std::weak_ptr<char> alive = m_Alive;
    const DWORD n = std::min<DWORD>(count, static_cast<DWORD>(clientItems.size()));
    for (DWORD i = 0; i < n; ++i) {
        TOPCDAClientItem *const *item = m_ItemsByHandle.find(clientItems[i]);
        if (!item)
            continue;
        (*item)->Update(values[i], qualities[i], timeStamps[i], errors[i]);
        if (alive.expired())
            return;
    }
}

void TOPCDAClientGroup::DoWriteComplete(DWORD, HRESULT, DWORD, std::span<const OPCHANDLE>,
                                        std::span<const HRESULT>)
{
}

void TOPCDAClientGroup::DoCancelComplete(DWORD) {}

// ---------------------------------------------------------------------------------------------
// TOPCDAClientItem

namespace {
// Used in the initializer so a null group is reported before m_Group is set.
TOPCDAClientGroup *RequireGroup(TOPCDAClientGroup *group)
{
    if (!group)
        RaiseMissingParameter(QStringLiteral("TOPCDAClientItem.Create"),
                              QStringLiteral("AClientGroup"));
    return group;
}
} // namespace

// TimeStamp starts at the current time until the first update; the client handle is assigned by
// AddItem.
TOPCDAClientItem::TOPCDAClientItem(TOPCDAClientGroup *group, VARTYPE requestedDataType,
                                   const TDynByteArray &blob, bool active, const QString &itemID,
                                   const QString &name, const QString &accessPath)
    : AccessPath(accessPath), Active(active ? 1 : 0), Blob(blob),
      RequestedDataType(requestedDataType), ItemID(itemID), Name(name),
      TimeStamp(CurrentFileTime()), m_Group(RequireGroup(group))
{
}

// The fields are set before the handler runs, so a handler sees the new value.
void TOPCDAClientItem::Update(const TVariant &value, WORD quality, const FILETIME &timeStamp,
                              HRESULT error)
{
    Value = value;
    Quality = quality;
    TimeStamp = timeStamp;
    LastError = error;
    if (OnChange)
        OnChange(this);
}

// Inside an outer BeginWrite the value waits; otherwise EndWrite sends it at once. A second Write
// before the batch ends replaces the pending value.
void TOPCDAClientItem::Write(const TVariant &value)
{
    TOPCDAClientGroup *group = m_Group;
    group->BeginWrite();
    PendingWriteValue = value;
    PendingWrite = true;
    group->EndWrite();
}

// A conflicting data source makes BeginRead throw before the item is marked.
void TOPCDAClientItem::Read(DWORD dataSource)
{
    TOPCDAClientGroup *group = m_Group;
    group->BeginRead(dataSource);
    PendingRead = true;
    group->EndRead();
}
