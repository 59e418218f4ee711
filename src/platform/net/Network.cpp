/*
 * Keeps the network listing and the open enumerations in process-wide state guarded by
 * networkMutex. Domains are kept in the order they were first used, each holding its computers;
 * records are built and sorted only when an enumeration opens. AddNetworkComputer and
 * RemoveNetworkComputer edit the listing under the lock and register or unregister hosts after.
 * Host services live in a separate map under servicesMutex, and each caller copies what it needs
 * before running a service, so no lock is held while a service runs and may call back into the
 * network.
 */
#include "platform/net/Network.h"

#include "platform/system/Exception.h"
#include "platform/system/HostInfo.h"

#include <algorithm>
#include <map>
#include <mutex>

namespace {

struct TComputerEntry
{
    QString Name;              // without "\\"
    bool OwnsHost = false;     // the host was made by AddNetworkComputer
    bool WithServices = false; // the host services are set up on it
};

struct TDomainEntry
{
    QString Name;
    std::vector<TComputerEntry> Computers;
};

// A snapshot taken when the enumeration opens; Position indexes the next entry to return, so later
// listing changes never reach an open enumeration.
struct TOpenEnumeration
{
    std::vector<TNetResource> Entries;
    std::size_t Position = 0;
};

// Guards the listing, the open enumerations and the handle counter.
std::mutex networkMutex;

std::vector<TDomainEntry> &Domains()
{
    static std::vector<TDomainEntry> domains;
    return domains;
}

std::map<TNetEnumHandle, TOpenEnumeration> &OpenEnumerations()
{
    static std::map<TNetEnumHandle, TOpenEnumeration> open;
    return open;
}

// Advanced only under networkMutex; after 0xFFFFFFFF it wraps to 0, which OpenNetworkEnumeration
// skips.
TNetEnumHandle lastHandle = 0;

// Guards the host services and their id counter; never held while a service runs.
std::mutex servicesMutex;
std::map<THostServiceId, THostService> hostServices;
THostServiceId lastServiceId = 0;

// Returns copies so callers run services without servicesMutex held; a service may then call
// AddHostService or RemoveHostService without deadlocking.
std::vector<THostService> HostServices()
{
    std::lock_guard guard(servicesMutex);
    std::vector<THostService> services;
    for (const auto &[id, service] : hostServices)
        services.push_back(service);
    return services;
}

// Strips surrounding whitespace and any number of leading backslashes, so " \\PC1 " becomes "PC1".
QString PlainComputerName(const QString &name)
{
    QString plain = name.trimmed();
    while (plain.startsWith(u'\\'))
        plain.remove(0, 1);
    return plain;
}

bool SameName(const QString &a, const QString &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

bool LessName(const QString &a, const QString &b)
{
    return a.compare(b, Qt::CaseInsensitive) < 0;
}

// Every record has global scope, type any and the network as provider; LocalName and Comment stay
// empty.
TNetResource Record(DWORD displayType, DWORD usage, const QString &remoteName)
{
    TNetResource record;
    record.Scope = RESOURCE_GLOBALNET;
    record.Type = RESOURCETYPE_ANY;
    record.DisplayType = displayType;
    record.Usage = usage;
    record.RemoteName = remoteName;
    record.Provider = NetworkName;
    return record;
}

TNetResource NetworkRecord()
{
    return Record(RESOURCEDISPLAYTYPE_NETWORK, RESOURCEUSAGE_CONTAINER | RESOURCEUSAGE_RESERVED,
                  NetworkName);
}

TNetResource DomainRecord(const TDomainEntry &domain)
{
    return Record(RESOURCEDISPLAYTYPE_DOMAIN, RESOURCEUSAGE_CONTAINER, domain.Name);
}

TNetResource ComputerRecord(const TComputerEntry &computer)
{
    return Record(RESOURCEDISPLAYTYPE_SERVER, RESOURCEUSAGE_CONTAINER,
                  QStringLiteral("\\\\") + computer.Name);
}

// Sorted by name, as a network browser shows them.
std::vector<TNetResource> DomainRecords()
{
    // Sorts pointers rather than copies; the order ignores case, so "beta" comes before "Gamma".
    std::vector<const TDomainEntry *> domains;
    for (const TDomainEntry &domain : Domains())
        domains.push_back(&domain);
    std::sort(domains.begin(), domains.end(),
              [](auto *a, auto *b) { return LessName(a->Name, b->Name); });
    std::vector<TNetResource> records;
    for (const TDomainEntry *domain : domains)
        records.push_back(DomainRecord(*domain));
    return records;
}

std::vector<TNetResource> ComputerRecords(const TDomainEntry &domain)
{
    // Copied because the domain is const and its stored order must stay as added.
    std::vector<TComputerEntry> computers = domain.Computers;
    std::sort(computers.begin(), computers.end(),
              [](const auto &a, const auto &b) { return LessName(a.Name, b.Name); });
    std::vector<TNetResource> records;
    for (const TComputerEntry &computer : computers)
        records.push_back(ComputerRecord(computer));
    return records;
}

// The domain and index of a listed computer; caller holds the lock.
std::pair<TDomainEntry *, std::size_t> FindComputer(const QString &plainName)
{
    for (TDomainEntry &domain : Domains())
        for (std::size_t i = 0; i < domain.Computers.size(); ++i)
            if (SameName(domain.Computers[i].Name, plainName))
                return {&domain, i};
    return {nullptr, 0};
}

// Takes a computer out of the listing, dropping its domain when that becomes empty; returns
// the entry. Caller holds the lock.
TComputerEntry Unlist(TDomainEntry &domain, std::size_t index)
{
    // Copied before the erase, which would invalidate the element. When the last computer goes,
    // the domain itself is erased, so callers must not touch domain after this returns.
    TComputerEntry entry = domain.Computers[index];
    domain.Computers.erase(domain.Computers.begin() + static_cast<std::ptrdiff_t>(index));
    if (domain.Computers.empty())
        std::erase_if(Domains(), [&](const TDomainEntry &d) { return &d == &domain; });
    return entry;
}

// The entries below a container of the global network; caller holds the lock.
DWORD GlobalEntries(const TNetResource *container, std::vector<TNetResource> &entries)
{
    // A null container stands for the top level, which holds only the network record.
    if (!container) {
        entries.push_back(NetworkRecord());
        return NO_ERROR;
    }
    if ((container->Usage & RESOURCEUSAGE_CONTAINER) == 0)
        return ERROR_NOT_CONTAINER;
    const QString &name = container->RemoteName;
    if (SameName(name, NetworkName)) {
        entries = DomainRecords();
        return NO_ERROR;
    }
    for (const TDomainEntry &domain : Domains()) {
        if (SameName(domain.Name, name)) {
            entries = ComputerRecords(domain);
            return NO_ERROR;
        }
    }
    // A computer's shares are not part of this network.
    if (name.startsWith(QStringLiteral("\\\\")) && FindComputer(PlainComputerName(name)).first)
        return NO_ERROR;
    // Any other name, including a "\\NAME" that is not listed.
    return ERROR_BAD_NET_NAME;
}

// madeHere is true only when a new host is registered here; local and already registered hosts are
// never owned, so removing the computer leaves them registered.
TComHost &HostFor(const QString &plainName, bool &madeHere)
{
    madeHere = false;
    if (IsLocalComputerName(plainName))
        return LocalHost();
    if (TComHost *existing = FindHost(plainName))
        return *existing;
    madeHere = true;
    return RegisterHost(plainName);
}

} // namespace

TComHost &AddNetworkComputer(const QString &domain, const QString &computerName, bool withServices)
{
    const QString plainName = PlainComputerName(computerName);
    if (plainName.isEmpty())
        RaiseMissingParameter(QStringLiteral("AddNetworkComputer"), QStringLiteral("computerName"));
    // An empty or blank domain lists the computer in DefaultWorkgroup.
    const QString domainName = domain.trimmed().isEmpty() ? DefaultWorkgroup : domain.trimmed();

    TComHost *host = nullptr;
    {
        std::lock_guard guard(networkMutex);
        TComputerEntry entry{plainName, false, false};
        // A re-added computer keeps its earlier OwnsHost and WithServices, so a host made here
        // stays owned after a move.
        if (auto [oldDomain, index] = FindComputer(plainName); oldDomain) {
            entry = Unlist(*oldDomain, index);
            host = FindHost(plainName);
        }
        // Reached for a new computer, or when a listed computer's host is no longer registered.
        if (!host)
            host = &HostFor(plainName, entry.OwnsHost);
        // Once set, WithServices stays set; re-adding with false does not clear it.
        entry.WithServices = entry.WithServices || withServices;
        // Looked up only after Unlist, which may have erased the old domain and shifted the
        // vector.
        auto it = std::find_if(Domains().begin(), Domains().end(),
                               [&](const TDomainEntry &d) { return SameName(d.Name, domainName); });
        if (it == Domains().end())
            it = Domains().insert(Domains().end(), TDomainEntry{domainName, {}});
        it->Computers.push_back(entry);
    }
    // Runs outside networkMutex, so a service may use the network; every current service runs
    // whenever withServices is true, also for a computer already listed.
    if (withServices)
        for (const THostService &service : HostServices())
            service(*host);
    return *host;
}

THostServiceId AddHostService(THostService setUp)
{
    THostServiceId id = 0;
    {
        std::lock_guard guard(servicesMutex);
        // Skips 0 and any id still in use after the counter wraps.
        do
            id = ++lastServiceId;
        while (id == 0 || hostServices.contains(id));
        hostServices[id] = setUp;
    }
    // Hosts are gathered under networkMutex and set up after it is released; computers added
    // without services, or whose host is no longer registered, are left out.
    std::vector<TComHost *> hosts;
    {
        std::lock_guard guard(networkMutex);
        for (const TDomainEntry &domain : Domains())
            for (const TComputerEntry &computer : domain.Computers)
                if (computer.WithServices)
                    if (TComHost *host = FindHost(computer.Name))
                        hosts.push_back(host);
    }
    for (TComHost *host : hosts)
        setUp(*host);
    return id;
}

// Hosts that already got the service keep it.
bool RemoveHostService(THostServiceId id)
{
    std::lock_guard guard(servicesMutex);
    return hostServices.erase(id) > 0;
}

bool RemoveNetworkComputer(const QString &computerName)
{
    TComputerEntry entry;
    {
        std::lock_guard guard(networkMutex);
        auto [domain, index] = FindComputer(PlainComputerName(computerName));
        if (!domain)
            return false;
        entry = Unlist(*domain, index);
    }
    // Unregistered after the lock is released.
    if (entry.OwnsHost)
        UnregisterHost(entry.Name);
    return true;
}

void ClearNetwork()
{
    std::vector<TDomainEntry> domains;
    {
        std::lock_guard guard(networkMutex);
        // The swap empties the listing in one step; owned hosts are unregistered outside the lock.
        domains.swap(Domains());
    }
    for (const TDomainEntry &domain : domains)
        for (const TComputerEntry &computer : domain.Computers)
            if (computer.OwnsHost)
                UnregisterHost(computer.Name);
}

DWORD OpenNetworkEnumeration(DWORD scope, DWORD type, DWORD usage, const TNetResource *container,
                             TNetEnumHandle &handle)
{
    handle = 0;
    // The type is checked before the scope and only restricts the arguments; it filters nothing,
    // as records are all of type any.
    if (type != RESOURCETYPE_ANY && type != RESOURCETYPE_DISK && type != RESOURCETYPE_PRINT)
        return ERROR_INVALID_PARAMETER;
    std::lock_guard guard(networkMutex);
    std::vector<TNetResource> entries;
    switch (scope) {
    case RESOURCE_GLOBALNET:
        if (const DWORD error = GlobalEntries(container, entries); error != NO_ERROR)
            return error;
        break;
    case RESOURCE_CONTEXT:
        // entries is reassigned, so when local names sit in several domains only the last one in
        // insertion order is listed.
        for (const TDomainEntry &domain : Domains())
            if (std::any_of(domain.Computers.begin(), domain.Computers.end(),
                            [](const auto &c) { return IsLocalComputerName(c.Name); }))
                entries = ComputerRecords(domain);
        break;
    case RESOURCE_CONNECTED:
    // RESOURCE_RECENT is not handled and falls to the default.
    case RESOURCE_REMEMBERED: break;
    default: return ERROR_INVALID_PARAMETER;
    }
    // Every entry here is a container and none is connectable.
    const DWORD kinds = usage & (RESOURCEUSAGE_CONNECTABLE | RESOURCEUSAGE_CONTAINER);
    // Every record is a container, so 0 or RESOURCEUSAGE_ALL keeps them all, while
    // RESOURCEUSAGE_CONNECTABLE alone removes every entry.
    if (kinds != 0)
        std::erase_if(entries, [&](const TNetResource &r) { return (r.Usage & kinds) == 0; });

    do
        handle = ++lastHandle;
    while (handle == 0 || OpenEnumerations().contains(handle));
    // Opened even when empty; the first EnumNetworkResources then returns ERROR_NO_MORE_ITEMS.
    OpenEnumerations()[handle] = TOpenEnumeration{std::move(entries), 0};
    return NO_ERROR;
}

DWORD EnumNetworkResources(TNetEnumHandle handle, DWORD maxCount,
                           std::vector<TNetResource> &resources)
{
    resources.clear();
    std::lock_guard guard(networkMutex);
    auto it = OpenEnumerations().find(handle);
    if (it == OpenEnumerations().end())
        return ERROR_INVALID_HANDLE;
    // The handle is checked before maxCount, so a bad handle wins over a zero count.
    if (maxCount == 0)
        return ERROR_INVALID_PARAMETER;
    TOpenEnumeration &open = it->second;
    const std::size_t left = open.Entries.size() - open.Position;
    if (left == 0)
        return ERROR_NO_MORE_ITEMS;
    // With 5 entries left, maxCount 2 returns 2 and advances Position by 2; NET_ENUM_ALL takes all
    // 5.
    const std::size_t count = std::min<std::size_t>(left, maxCount);
    const auto first = open.Entries.begin() + static_cast<std::ptrdiff_t>(open.Position);
    resources.assign(first, first + static_cast<std::ptrdiff_t>(count));
    open.Position += count;
    return NO_ERROR;
}

DWORD CloseNetworkEnumeration(TNetEnumHandle handle)
{
    std::lock_guard guard(networkMutex);
    // A second close of the same handle gives ERROR_INVALID_HANDLE.
    return OpenEnumerations().erase(handle) ? NO_ERROR : ERROR_INVALID_HANDLE;
}
