/*
 * Tests the simulated network browsing layer, where computers added under domains are listed
 * through an open, enumerate and close handle protocol, and each listed computer is also a COM
 * host. ReadAll and Below drive that protocol the way a client would, and FindInNetwork walks
 * networks and domains recursively as a client searching for a computer. The fixture adds one host
 * service per test, which registers the class Offered on computers added with services. TearDown
 * resets the shared global state so one test's computers, services and hosts do not leak into the
 * next.
 */
#include "platform/net/Network.h"

#include "platform/system/Exception.h"
#include "platform/system/HostInfo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

namespace {

// Reads a whole enumeration in batches of batchSize.
std::vector<TNetResource> ReadAll(TNetEnumHandle handle, DWORD batchSize)
{
    // batch is reused across calls, and each successful call refills it.
    std::vector<TNetResource> all, batch;
    DWORD result = NO_ERROR;
    // Protocol checked here: a NO_ERROR batch holds from one to batchSize entries, and the end is
    // signalled by ERROR_NO_MORE_ITEMS together with an emptied batch, both verified after the
    // loop.
    while ((result = EnumNetworkResources(handle, batchSize, batch)) == NO_ERROR) {
        EXPECT_FALSE(batch.empty());
        EXPECT_LE(batch.size(), batchSize);
        all.insert(all.end(), batch.begin(), batch.end());
    }
    EXPECT_EQ(result, ERROR_NO_MORE_ITEMS);
    EXPECT_TRUE(batch.empty());
    return all;
}

// The entries below container as the client lists them: disk resources, containers only.
std::vector<TNetResource> Below(const TNetResource *container, DWORD batchSize = NET_ENUM_ALL)
{
    TNetEnumHandle handle = 0;
    const DWORD opened = OpenNetworkEnumeration(RESOURCE_GLOBALNET, RESOURCETYPE_DISK,
                                                RESOURCEUSAGE_CONTAINER, container, handle);
    EXPECT_EQ(opened, NO_ERROR);
    // The failed open is already recorded by the expectation; returning empty spares callers a
    // handle to close.
    if (opened != NO_ERROR)
        return {};
    // The closer closes the handle when Below returns, after ReadAll has copied the entries out.
    TNetEnumCloser closer(handle);
    return ReadAll(handle, batchSize);
}

std::vector<TNetResource> Below(const TNetResource &container, DWORD batchSize = NET_ENUM_ALL)
{
    return Below(&container, batchSize);
}

std::vector<QString> RemoteNames(const std::vector<TNetResource> &resources)
{
    std::vector<QString> names;
    for (const TNetResource &resource : resources)
        names.push_back(resource.RemoteName);
    return names;
}

bool IsContainerOfContainers(const TNetResource &r)
{
    // The reserved bit is masked off because the top-level network entry carries CONTAINER and
    // RESERVED while domains carry CONTAINER alone. Servers are containers too, but their display
    // type differs, so they are compared by name instead of being descended into.
    return (r.DisplayType == RESOURCEDISPLAYTYPE_NETWORK ||
            r.DisplayType == RESOURCEDISPLAYTYPE_DOMAIN) &&
           (r.Usage & ~RESOURCEUSAGE_RESERVED) == RESOURCEUSAGE_CONTAINER;
}

// How a client searches the network for a computer: recursively through networks and domains,
// comparing the remote names of everything else.
bool FindInNetwork(const QString &name, const TNetResource *container)
{
    // A match at this level is remembered and the remaining entries are still walked; only a hit
    // inside a nested container returns at once.
    bool found = false;
    for (const TNetResource &entry : Below(container)) {
        if (IsContainerOfContainers(entry)) {
            if (FindInNetwork(name, &entry))
                return true;
        } else if (entry.RemoteName.compare(name, Qt::CaseInsensitive) == 0) {
            found = true;
        }
    }
    return found;
}

TNetResource Container(const QString &remoteName, DWORD usage = RESOURCEUSAGE_CONTAINER)
{
    // Only scope, usage and remote name are set: tests pass such a record to stand for a domain or
    // computer given by name alone, and the name is matched regardless of case, so "büro" finds
    // Büro.
    TNetResource resource;
    resource.Scope = RESOURCE_GLOBALNET;
    resource.Usage = usage;
    resource.RemoteName = remoteName;
    return resource;
}

// Every test has one host service, which offers the class Offered on the computers it reaches.
class NetworkTest : public ::testing::Test
{
protected:
    // The service is added before any computer, so it reaches every computer a test adds with
    // services.
    void SetUp() override { m_Service = AddHostService(OfferTheClass()); }
    void TearDown() override
    {
        // Tests change global state: the listing, Offered registered on the local host when it was
        // listed, and the directly registered host ELSEWHERE, which ClearNetwork leaves in place.
        RemoveHostService(m_Service);
        ClearNetwork();
        LocalHost().Classes().Unregister(Offered);
        UnregisterHost("ELSEWHERE");
    }

    THostService OfferTheClass() const
    {
        // The class id is captured by value, so the stored service keeps its own copy and does not
        // refer back to the fixture.
        return [clsid = Offered](TComHost &host) {
            host.Classes().Register(TClassInfo{clsid, "Test.Offered", "Offered", {}, {}});
        };
    }
    bool Offers(const QString &computer) const
    {
        // Names work with or without leading backslashes here, as Offers("\\PLC1") and
        // Offers("BARE") show.
        TComHost *host = FindHost(computer);
        return host && host->Classes().Find(Offered).has_value();
    }

    // A fresh id per test, so a registration left by one test cannot satisfy another test's
    // lookup.
    const CLSID Offered = CreateGUID();
    THostServiceId m_Service = 0;
};

TEST_F(NetworkTest, AnEmptyNetworkListsOnlyItself)
{
    // With no computers added, the top level still lists exactly the one network entry.
    const std::vector<TNetResource> top = Below(nullptr);
    ASSERT_EQ(top.size(), 1u);
    const TNetResource &network = top[0];
    EXPECT_EQ(network.Scope, RESOURCE_GLOBALNET);
    EXPECT_EQ(network.DisplayType, RESOURCEDISPLAYTYPE_NETWORK);
    EXPECT_EQ(network.Usage, RESOURCEUSAGE_CONTAINER | RESOURCEUSAGE_RESERVED);
    EXPECT_EQ(network.RemoteName, QStringLiteral("Tidewell Network"));
    EXPECT_EQ(network.Provider, QStringLiteral("Tidewell Network"));
    EXPECT_TRUE(Below(&network).empty());
    // The local computer is not in the listing until it is added.
    EXPECT_FALSE(FindInNetwork("\\\\" + HostComputerName(), nullptr));
}

TEST_F(NetworkTest, ComputersAreListedByDomainBelowTheNetwork)
{
    AddNetworkComputer("ANLAGE", "PLC2");
    AddNetworkComputer("ANLAGE", "\\\\plc1");
    AddNetworkComputer("Büro", "WS1");
    AddNetworkComputer("", "Lab");

    const TNetResource network = Below(nullptr).at(0);
    // Batches of one must give the same as one batch of all.
    const std::vector<TNetResource> domains = Below(&network, 1);
    EXPECT_EQ(domains, Below(&network));
    // Domains come out sorted by name, and the computer added with an empty domain lands in
    // WORKGROUP.
    ASSERT_EQ(RemoteNames(domains), (std::vector<QString>{"ANLAGE", "Büro", "WORKGROUP"}));
    for (const TNetResource &domain : domains) {
        EXPECT_EQ(domain.DisplayType, RESOURCEDISPLAYTYPE_DOMAIN);
        EXPECT_EQ(domain.Usage, RESOURCEUSAGE_CONTAINER);
        EXPECT_EQ(domain.Provider, NetworkName);
    }

    const std::vector<TNetResource> computers = Below(&domains[0], 1);
    // Computers keep the spelling they were added with, gain the "\\" prefix when it is missing,
    // and sort without regard to case, so plc1 comes before PLC2.
    EXPECT_EQ(RemoteNames(computers), (std::vector<QString>{"\\\\plc1", "\\\\PLC2"}));
    for (const TNetResource &computer : computers) {
        EXPECT_EQ(computer.Scope, RESOURCE_GLOBALNET);
        EXPECT_EQ(computer.DisplayType, RESOURCEDISPLAYTYPE_SERVER);
        EXPECT_EQ(computer.Usage, RESOURCEUSAGE_CONTAINER);
        EXPECT_EQ(computer.Provider, NetworkName);
        EXPECT_TRUE(Below(&computer).empty()); // no shares
    }
    // domains[2] is WORKGROUP, holding the computer added with an empty domain.
    EXPECT_EQ(RemoteNames(Below(&domains[2])), std::vector<QString>{"\\\\Lab"});
    // A container record found elsewhere, given by its name only.
    EXPECT_EQ(RemoteNames(Below(Container("büro"))), std::vector<QString>{"\\\\WS1"});
}

TEST_F(NetworkTest, ARecursiveSearchFindsComputersByTheirRemoteName)
{
    AddNetworkComputer("ANLAGE", "PLC1");
    AddNetworkComputer("BUERO", "WS1");
    // ELSEWHERE can be reached as a host but belongs to no domain, so the search misses it.
    RegisterHost("ELSEWHERE"); // reachable, not listed

    struct Case
    {
        QString name;
        bool found;
    };
    const Case cases[] = {
        {"\\\\PLC1", true}, {"\\\\plc1", true},       {"\\\\WS1", true},
        {"PLC1", false},    {"\\\\ELSEWHERE", false}, {"ANLAGE", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(FindInNetwork(c.name, nullptr), c.found) << c.name.toStdString();
    const TNetResource buero = Container("BUERO");
    EXPECT_FALSE(FindInNetwork("\\\\PLC1", &buero));
    EXPECT_TRUE(FindInNetwork("\\\\WS1", &buero));

    const QString local = "\\\\" + HostComputerName();
    EXPECT_FALSE(FindInNetwork(local, nullptr));
    // Listing the local computer's name reuses the existing local host rather than creating
    // another.
    EXPECT_EQ(&AddNetworkComputer("ANLAGE", HostComputerName()), &LocalHost());
    EXPECT_TRUE(FindInNetwork(local, nullptr));
}

TEST_F(NetworkTest, AddedComputersAreHostsWithOrWithoutTheHostServices)
{
    TComHost &plc = AddNetworkComputer("ANLAGE", "PLC1");
    EXPECT_EQ(FindHost("PLC1"), &plc);
    EXPECT_EQ(plc.Name(), QStringLiteral("PLC1"));
    // false lists the computer without applying the host services, so BARE does not offer the
    // class.
    AddNetworkComputer("ANLAGE", "BARE", false);
    EXPECT_TRUE(Offers("\\\\PLC1"));
    EXPECT_FALSE(Offers("BARE"));

    const auto create = [this](const QString &computer) {
        ComPtr<IUnknown> object;
        return CoCreateInstanceEx(Offered, CLSCTX_SERVER, computer, IUnknown::Iid, object);
    };
    // Removal accepts any spelling of the name; the second call fails because PLC1 is already
    // gone.
    EXPECT_TRUE(RemoveNetworkComputer("\\\\plc1"));
    EXPECT_FALSE(RemoveNetworkComputer("PLC1"));
    EXPECT_EQ(FindHost("PLC1"), nullptr);
    // Once the computer is removed, activating a class on it fails with server unavailable.
    EXPECT_EQ(create("PLC1"), RPC_S_SERVER_UNAVAILABLE_HR);
    EXPECT_FALSE(FindInNetwork("\\\\PLC1", nullptr));

    // A name made only of blanks and backslashes leaves no computer name and throws.
    EXPECT_THROW(AddNetworkComputer("ANLAGE", " \\\\ "), Exception);
}

TEST_F(NetworkTest, AHostServiceReachesEveryComputerWithServicesUntilItIsRemoved)
{
    AddNetworkComputer("ANLAGE", "PLC1");
    AddNetworkComputer("ANLAGE", "BARE", false);
    const CLSID later = CreateGUID();
    int setUps = 0;
    const THostServiceId id = AddHostService([&](TComHost &host) {
        ++setUps;
        host.Classes().Register(TClassInfo{later, "Test.Later", "Later", {}, {}});
    });
    EXPECT_NE(id, m_Service);
    // A new service runs at once on already listed computers that take services, once each; BARE
    // is skipped.
    EXPECT_EQ(setUps, 1); // PLC1, listed before the service came
    EXPECT_TRUE(FindHost("PLC1")->Classes().Find(later));
    EXPECT_FALSE(FindHost("BARE")->Classes().Find(later));

    AddNetworkComputer("BUERO", "WS1");
    // It also runs on every computer added later, alongside the fixture's service.
    EXPECT_EQ(setUps, 2);
    EXPECT_TRUE(FindHost("WS1")->Classes().Find(later));
    EXPECT_TRUE(Offers("WS1")); // every service, not only the latest

    EXPECT_TRUE(RemoveHostService(id));
    EXPECT_FALSE(RemoveHostService(id));
    AddNetworkComputer("BUERO", "WS2");
    // A removed service no longer runs on new computers, while the fixture's service still does.
    EXPECT_EQ(setUps, 2);
    EXPECT_FALSE(FindHost("WS2")->Classes().Find(later));
    EXPECT_TRUE(Offers("WS2"));
}

TEST_F(NetworkTest, HostsMadeElsewhereOutliveTheirListing)
{
    TComHost &elsewhere = RegisterHost("ELSEWHERE");
    const CLSID clsid = CreateGUID();
    elsewhere.Classes().Register(TClassInfo{clsid, "Test.Class", "Test", {}, {}});
    // Listing a name that is already a registered host reuses that host, matching the name
    // regardless of case; removing the listing leaves the host registered because the listing did
    // not create it.
    EXPECT_EQ(&AddNetworkComputer("ANLAGE", "elsewhere"), &elsewhere);
    EXPECT_TRUE(RemoveNetworkComputer("ELSEWHERE"));
    EXPECT_EQ(FindHost("ELSEWHERE"), &elsewhere);
    EXPECT_TRUE(elsewhere.Classes().Find(clsid));
    EXPECT_TRUE(Offers("ELSEWHERE"));

    AddNetworkComputer("ANLAGE", HostComputerName(), false);
    // ClearNetwork empties the listing but keeps hosts it did not create, including the local
    // host.
    ClearNetwork();
    EXPECT_EQ(FindHost(HostComputerName()), &LocalHost());
    EXPECT_EQ(FindHost("ELSEWHERE"), &elsewhere);
    EXPECT_EQ(RemoteNames(Below(Container(NetworkName))), std::vector<QString>{});
}

TEST_F(NetworkTest, AComputerIsListedOnceAndEmptyDomainsDisappear)
{
    TComHost &first = AddNetworkComputer("ALT", "PLC1");
    // Listing the same computer under another domain moves it; the old domain ALT is left empty
    // and disappears.
    TComHost &again = AddNetworkComputer("NEU", "plc1");
    EXPECT_EQ(&again, &first);
    const TNetResource network = Below(nullptr).at(0);
    EXPECT_EQ(RemoteNames(Below(&network)), std::vector<QString>{"NEU"});
    EXPECT_EQ(RemoteNames(Below(Container("NEU"))), std::vector<QString>{"\\\\PLC1"});

    // Moving keeps the host this listing made, so removing it still unregisters it.
    EXPECT_TRUE(RemoveNetworkComputer("PLC1"));
    EXPECT_EQ(FindHost("PLC1"), nullptr);
    // The domain NEU is gone once its last computer is removed.
    EXPECT_TRUE(Below(&network).empty());
}

TEST_F(NetworkTest, EnumerationArgumentsAndHandlesAreChecked)
{
    AddNetworkComputer("ANLAGE", "PLC1");
    struct Case
    {
        DWORD scope, type, usage;
        std::optional<TNetResource> container;
        DWORD result;
        std::vector<QString> names;
    };
    // Each case gives open arguments, the expected result and the names read: usage 0 lists from
    // the top; print type with all usages still lists computers; connectable usage finds nothing
    // because computers have no shares; an unknown type or scope is rejected; a container record
    // not marked as a container, or naming no known domain or computer, fails; connected and
    // remembered scopes list nothing, and so does context while the local computer is in no
    // domain.
    const Case cases[] = {
        {RESOURCE_GLOBALNET, RESOURCETYPE_ANY, 0, std::nullopt, NO_ERROR, {NetworkName}},
        {RESOURCE_GLOBALNET,
         RESOURCETYPE_PRINT,
         RESOURCEUSAGE_ALL,
         Container("ANLAGE"),
         NO_ERROR,
         {"\\\\PLC1"}},
        {RESOURCE_GLOBALNET,
         RESOURCETYPE_DISK,
         RESOURCEUSAGE_CONNECTABLE,
         Container("ANLAGE"),
         NO_ERROR,
         {}},
        {RESOURCE_GLOBALNET, 5, 0, std::nullopt, ERROR_INVALID_PARAMETER, {}},
        {99, RESOURCETYPE_ANY, 0, std::nullopt, ERROR_INVALID_PARAMETER, {}},
        {RESOURCE_GLOBALNET,
         RESOURCETYPE_DISK,
         RESOURCEUSAGE_CONTAINER,
         Container("ANLAGE", RESOURCEUSAGE_CONNECTABLE),
         ERROR_NOT_CONTAINER,
         {}},
        {RESOURCE_GLOBALNET,
         RESOURCETYPE_DISK,
         RESOURCEUSAGE_CONTAINER,
         Container("NIRGENDS"),
         ERROR_BAD_NET_NAME,
         {}},
        {RESOURCE_GLOBALNET,
         RESOURCETYPE_DISK,
         RESOURCEUSAGE_CONTAINER,
         Container("\\\\PLC9"),
         ERROR_BAD_NET_NAME,
         {}},
        {RESOURCE_CONNECTED, RESOURCETYPE_ANY, 0, std::nullopt, NO_ERROR, {}},
        {RESOURCE_REMEMBERED, RESOURCETYPE_ANY, 0, std::nullopt, NO_ERROR, {}},
        {RESOURCE_CONTEXT, RESOURCETYPE_ANY, 0, std::nullopt, NO_ERROR, {}},
    };
    for (const Case &c : cases) {
        // Starts nonzero so the test can see that a failed open resets the handle to 0.
        TNetEnumHandle handle = 12345;
        const DWORD result = OpenNetworkEnumeration(c.scope, c.type, c.usage,
                                                    c.container ? &*c.container : nullptr, handle);
        EXPECT_EQ(result, c.result) << c.scope << "/" << c.type << "/" << c.usage;
        if (result != NO_ERROR) {
            EXPECT_EQ(handle, 0u);
            continue;
        }
        EXPECT_NE(handle, 0u);
        EXPECT_EQ(RemoteNames(ReadAll(handle, NET_ENUM_ALL)), c.names);
        EXPECT_EQ(CloseNetworkEnumeration(handle), NO_ERROR);
        // A closed handle is invalid for both closing and reading, and a failed read empties the
        // output vector.
        EXPECT_EQ(CloseNetworkEnumeration(handle), ERROR_INVALID_HANDLE);
        std::vector<TNetResource> resources(1);
        EXPECT_EQ(EnumNetworkResources(handle, 1, resources), ERROR_INVALID_HANDLE);
        EXPECT_TRUE(resources.empty());
    }

    TNetEnumHandle handle = 0;
    ASSERT_EQ(OpenNetworkEnumeration(RESOURCE_GLOBALNET, RESOURCETYPE_ANY, 0, nullptr, handle),
              NO_ERROR);
    std::vector<TNetResource> resources;
    // A batch size of zero is rejected without ending the enumeration.
    EXPECT_EQ(EnumNetworkResources(handle, 0, resources), ERROR_INVALID_PARAMETER);
    {
        // The inner scope makes the closer close the handle at its closing brace.
        TNetEnumCloser closer(handle);
    }
    EXPECT_EQ(EnumNetworkResources(handle, 1, resources), ERROR_INVALID_HANDLE);
    // 0 is never a valid handle.
    EXPECT_EQ(EnumNetworkResources(0, 1, resources), ERROR_INVALID_HANDLE);
}

TEST_F(NetworkTest, TheContextIsTheDomainOfThisComputer)
{
    AddNetworkComputer("ANLAGE", "PLC1");
    AddNetworkComputer("BUERO", "WS1");
    AddNetworkComputer("BUERO", HostComputerName());
    TNetEnumHandle handle = 0;
    // The context scope lists the computers in the local computer's domain; their order is not
    // fixed, so both sides are sorted.
    ASSERT_EQ(OpenNetworkEnumeration(RESOURCE_CONTEXT, RESOURCETYPE_ANY, 0, nullptr, handle),
              NO_ERROR);
    TNetEnumCloser closer(handle);
    std::vector<QString> names = RemoteNames(ReadAll(handle, NET_ENUM_ALL));
    std::sort(names.begin(), names.end());
    std::vector<QString> expected{"\\\\WS1", "\\\\" + HostComputerName()};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);
}

TEST_F(NetworkTest, AnOpenEnumerationKeepsWhatWasListedWhenItOpened)
{
    AddNetworkComputer("ANLAGE", "PLC1");
    TNetEnumHandle first = 0, second = 0;
    const TNetResource domain = Container("ANLAGE");
    // The first handle is opened before PLC2 is added and PLC1 removed.
    ASSERT_EQ(OpenNetworkEnumeration(RESOURCE_GLOBALNET, RESOURCETYPE_DISK, RESOURCEUSAGE_CONTAINER,
                                     &domain, first),
              NO_ERROR);
    TNetEnumCloser closeFirst(first);
    AddNetworkComputer("ANLAGE", "PLC2");
    RemoveNetworkComputer("PLC1");
    ASSERT_EQ(OpenNetworkEnumeration(RESOURCE_GLOBALNET, RESOURCETYPE_DISK, RESOURCEUSAGE_CONTAINER,
                                     &domain, second),
              NO_ERROR);
    TNetEnumCloser closeSecond(second);
    EXPECT_NE(first, second);
    EXPECT_EQ(RemoteNames(ReadAll(second, 1)), std::vector<QString>{"\\\\PLC2"});
    // The earlier handle still lists PLC1, though it has since been removed.
    EXPECT_EQ(RemoteNames(ReadAll(first, 1)), std::vector<QString>{"\\\\PLC1"});
}

} // namespace
