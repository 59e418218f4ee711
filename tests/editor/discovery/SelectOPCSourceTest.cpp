/*
 * Tests the drop-down tree for choosing an OPC source: a first level of no server, the local
 * computer and the network, filled lazily on expansion with domains, computers and the OPC DA 2.0
 * servers each computer lists. A fake enumerator service wraps the real server list of every
 * computer, counting how often enumerators are built and asked and injecting failures from a
 * shared TEnumeratorLog. TRecordingView stands in for the window, recording cursor, update, error
 * and closing calls and tracking the drawn entries so they can be compared with the tree. The
 * fixture opens paths by expanding each entry in turn and checks choosing, cancelling and the
 * single search per entry.
 */
#include "editor/discovery/SelectOPCSource.h"

#include "opc/OPCError.h"
#include "opc/xOPCDAClient.h"
#include "opcsim/OPCSimulation.h"
#include "platform/net/Network.h"
#include "platform/opcda/OpcServerList.h"

#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <set>
#include <vector>

namespace {

// What the enumerators of the fake service were asked, and where they fail.
struct TEnumeratorLog
{
    // Incremented by every TCountingServerList constructor.
    int Created = 0;
    int Enumerations = 0;
    // A failing HRESULT here is returned by EnumClassesOfCategories before the real list is asked.
    HRESULT EnumError = S_OK;
    // GetClassDetails fails with DetailsError from this call on (counted from 0); -1: never.
    int DetailsFailFrom = -1;
    HRESULT DetailsError = E_FAIL;
    // Counts every GetClassDetails call, failing or not; DetailsFailFrom is compared against it.
    int DetailsCalls = 0;
};

// The real enumerator of a computer, counted, failing where the log says.
class TCountingServerList final : public TComObject<IOPCServerList>
{
public:
    // Wraps the real server list of the named computer and counts the construction in the shared
    // log.
    TCountingServerList(const QString &computerName, std::shared_ptr<TEnumeratorLog> log)
        : m_Real(MakeCom<TOPCServerList>(computerName)), m_Log(std::move(log))
    {
        ++m_Log->Created;
    }
    HRESULT EnumClassesOfCategories(std::span<const GUID> implemented,
                                    std::span<const GUID> required,
                                    ComPtr<IEnumGUID> &classes) override
    {
        ++m_Log->Enumerations;
        if (FAILED(m_Log->EnumError))
            return m_Log->EnumError;
        return m_Real->EnumClassesOfCategories(implemented, required, classes);
    }
    HRESULT GetClassDetails(const CLSID &clsid, QString &progID, QString &userType) override
    {
        // The index is taken before incrementing, so with DetailsFailFrom 2 calls 0 and 1 return
        // real details and every later call returns DetailsError.
        const int call = m_Log->DetailsCalls++;
        if (m_Log->DetailsFailFrom >= 0 && call >= m_Log->DetailsFailFrom)
            return m_Log->DetailsError;
        return m_Real->GetClassDetails(clsid, progID, userType);
    }
    HRESULT CLSIDFromProgID(const QString &progID, CLSID &clsid) override
    {
        return m_Real->CLSIDFromProgID(progID, clsid);
    }

private:
    ComPtr<TOPCServerList> m_Real;
    std::shared_ptr<TEnumeratorLog> m_Log;
};

// Records what the selection shows, and mirrors the tree from the hooks as a window would.
class TRecordingView final : public TSelectOPCSourceView
{
public:
    void SetBusyCursor(bool busy) override { Calls.push_back(busy ? "busy" : "normal"); }
    void BeginUpdate() override { Calls.push_back("begin"); }
    void EndUpdate() override { Calls.push_back("end"); }
    void ShowError(const QString &text) override
    {
        Calls.push_back("error");
        Errors.push_back(text);
    }
    void EntryAdded(TSourceEntry &entry) override
    {
        // An entry whose parent has no parent sits on the first level and counts as shown. Any
        // deeper entry must go under one already added, which catches entries reported before
        // their parent.
        EXPECT_TRUE(Drawn.contains(entry.Parent()) || !entry.Parent()->Parent())
            << "added below an entry the view does not show";
        Drawn.insert(&entry);
    }
    // Only the descendants are forgotten; the parent itself stays drawn.
    void RemovingChildren(TSourceEntry &parent) override { Forget(parent); }
    void HideWindow() override { Calls.push_back("hide"); }
    void CloseWindow() override { Calls.push_back("close"); }

    std::vector<std::string> Calls;
    std::vector<QString> Errors;
    std::set<const TSourceEntry *> Drawn;

private:
    void Forget(const TSourceEntry &parent)
    {
        // Grandchildren are erased before the child, at every depth.
        for (std::size_t i = 0; i < parent.ChildCount(); ++i) {
            Forget(parent.Child(i));
            Drawn.erase(&parent.Child(i));
        }
    }
};

// Adds every entry below parent at all depths, but not parent itself.
void CollectEntries(const TSourceEntry &parent, std::set<const TSourceEntry *> &entries)
{
    for (std::size_t i = 0; i < parent.ChildCount(); ++i) {
        entries.insert(&parent.Child(i));
        CollectEntries(parent.Child(i), entries);
    }
}

std::vector<QString> Texts(const TSourceEntry &parent)
{
    std::vector<QString> texts;
    for (std::size_t i = 0; i < parent.ChildCount(); ++i)
        texts.push_back(parent.Child(i).Text());
    return texts;
}

// Returns the first child with exactly that text, or nullptr.
TSourceEntry *Find(const TSourceEntry &parent, const QString &text)
{
    for (std::size_t i = 0; i < parent.ChildCount(); ++i)
        if (parent.Child(i).Text() == text)
            return &parent.Child(i);
    return nullptr;
}

// A server class that is only listed, never created.
TClassInfo ListedServer(const QString &progID, const QString &name)
{
    // Category CATID_OPCDAServer20 makes the enumerator list it; unlike the enumerator below, no
    // factory is given.
    return TClassInfo{CreateGUID(), progID, name, {CATID_OPCDAServer20}, {}};
}

const QString Network = NetworkName;
const QString Plc1 = QStringLiteral("\\\\PLC1");

class SelectOPCSourceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        EnsureLocalOpcServerList();
        // Added after the real enumerator's service, so it replaces it on every computer.
        m_Service = AddHostService([log = Log](TComHost &host) { FakeEnumeratorOn(host, log); });
    }
    void TearDown() override
    {
        // The fake service goes first, so the local enumerator registered at the end is not
        // replaced by it.
        RemoveHostService(m_Service);
        ClearNetwork();
        for (const CLSID &clsid : m_LocalClasses)
            LocalHost().Classes().Unregister(clsid);
        // Puts the real enumerator back on the local computer, which some tests replace with the
        // fake or unregister.
        RegisterOpcServerList(LocalHost());
    }

    static void FakeEnumeratorOn(TComHost &host, std::shared_ptr<TEnumeratorLog> log)
    {
        host.Classes().Register(
            TClassInfo{CLSID_OpcServerList,
                       OpcServerListProgID,
                       OpcServerListName,
                       {},
                       [log](const QString &computerName, ComPtr<IUnknown> &object) {
                           // Each creation of the enumerator class builds a counting wrapper that
                           // shares the test's log.
                           object = MakeCom<TCountingServerList>(computerName, log);
                           return S_OK;
                       }});
    }
    void AddLocalClass(const TClassInfo &info)
    {
        LocalHost().Classes().Register(info);
        // Remembered so TearDown can unregister it again.
        m_LocalClasses.push_back(info.Clsid);
    }

    void Popup(TFilterOPCServerEvent filter = {})
    {
        Source.Popup(
            [this](const TServObject *server, const QString &text) {
                ++Selected;
                // The entry for no server hands over a null pointer, so SelectedInfo stays empty
                // then.
                SelectedInfo = server ? std::optional(server->ServerInfo()) : std::nullopt;
                SelectedText = text;
                // The object lives until the handler returns.
                SelectedWhileTreeShown = Source.Root().ChildCount() > 0;
            },
            std::move(filter), [this] { ++Cancelled; });
    }
    // The entry at path from the first level, expanding every entry on the way.
    TSourceEntry *Open(const std::vector<QString> &path)
    {
        // The root is never expanded; its first level exists right after Popup.
        TSourceEntry *entry = &Source.Root();
        for (const QString &text : path) {
            if (entry != &Source.Root())
                Source.Expand(*entry);
            entry = Find(*entry, text);
            if (!entry)
                return nullptr;
        }
        // The last entry is expanded too, so callers see its children rather than the placeholder.
        Source.Expand(*entry);
        return entry;
    }
    void ExpectViewMirrorsTheTree() const
    {
        std::set<const TSourceEntry *> entries;
        CollectEntries(Source.Root(), entries);
        // Equal sets mean every entry was reported through EntryAdded and every removed one
        // through RemovingChildren.
        EXPECT_EQ(View.Drawn, entries);
    }

    // The fake service lambda holds this same pointer, so tests reset the contents, never the
    // pointer.
    std::shared_ptr<TEnumeratorLog> Log = std::make_shared<TEnumeratorLog>();
    TRecordingView View;
    TSelectOPCSource Source{&View};
    int Selected = 0;
    int Cancelled = 0;
    std::optional<TRemoteServerInfo> SelectedInfo;
    QString SelectedText;
    bool SelectedWhileTreeShown = false;

private:
    THostServiceId m_Service = 0;
    std::vector<CLSID> m_LocalClasses;
};

TEST_F(SelectOPCSourceTest, FirstLevelAndNetworkBranchesAreFilledLazilyWithPlaceholders)
{
    AddNetworkComputer("ANLAGE", "PLC1");
    AddNetworkComputer("BUERO", "WS1");
    Popup();

    const TSourceEntry &root = Source.Root();
    // The first level always holds these three entries in this order.
    EXPECT_EQ(Texts(root), (std::vector<QString>{"(Kein)", "Localhost", Network}));
    const TSourceEntry &none = root.Child(0);
    EXPECT_EQ(none.ImageIndex(), int(siNoServer));
    EXPECT_EQ(none.Object(), nullptr);
    EXPECT_FALSE(none.Expandable());
    const TSourceEntry &local = root.Child(1);
    EXPECT_EQ(local.ImageIndex(), int(siComputer));
    ASSERT_NE(local.CompObject(), nullptr);
    // Localhost carries an empty computer name.
    EXPECT_EQ(local.CompObject()->ComputerName, QString());
    const TSourceEntry &network = root.Child(2);
    EXPECT_EQ(network.ImageIndex(), int(siNetwork));
    ASSERT_NE(network.NetObject(), nullptr);
    EXPECT_EQ(network.NetObject()->NetResource.DisplayType, RESOURCEDISPLAYTYPE_NETWORK);
    EXPECT_EQ(network.NetObject()->NetResource.RemoteName, Network);
    for (const TSourceEntry *searchable : {&local, &network}) {
        EXPECT_TRUE(searchable->Expandable());
        // The placeholder child lets these entries be expanded before anything below them is read.
        EXPECT_TRUE(searchable->HasPlaceholder());
        EXPECT_EQ(searchable->Child(0).Text(), QStringLiteral("(Unknown)"));
        EXPECT_EQ(searchable->Child(0).Object(), nullptr);
    }
    // Nothing below the network is read before it is expanded.
    EXPECT_EQ(network.ChildCount(), 1u);
    // Building the first level builds no enumerator on any computer.
    EXPECT_EQ(Log->Created, 0);

    // Domains carry a NetObject named like their text, and computers a CompObject whose name is
    // the text with two leading backslashes.
    const struct
    {
        std::vector<QString> Path;
        std::vector<QString> Children;
        int Image;
    } levels[] = {
        {{Network}, {"ANLAGE", "BUERO"}, siDomain},
        {{Network, "ANLAGE"}, {Plc1}, siComputer},
        {{Network, "BUERO"}, {"\\\\WS1"}, siComputer},
    };
    for (const auto &level : levels) {
        const TSourceEntry *entry = Open(level.Path);
        ASSERT_NE(entry, nullptr) << level.Path.back().toStdString();
        EXPECT_EQ(Texts(*entry), level.Children);
        for (std::size_t i = 0; i < entry->ChildCount(); ++i) {
            const TSourceEntry &child = entry->Child(i);
            EXPECT_EQ(child.ImageIndex(), level.Image);
            EXPECT_TRUE(child.HasPlaceholder()) << child.Text().toStdString();
            if (level.Image == siDomain) {
                ASSERT_NE(child.NetObject(), nullptr);
                EXPECT_EQ(child.NetObject()->NetResource.RemoteName, child.Text());
            } else {
                ASSERT_NE(child.CompObject(), nullptr);
                EXPECT_EQ(child.CompObject()->ComputerName, child.Text());
            }
        }
    }
    ExpectViewMirrorsTheTree();
}

TEST_F(SelectOPCSourceTest, SimulationServerIsFoundLocallyAndOnARemoteHostAndConnects)
{
    TSimulationOptions remoteOptions;
    remoteOptions.Clsid =
        QUuid::fromString(QStringLiteral("{6B0E8C21-3F5A-4D7E-9A1B-2C3D4E5F6071}"));
    remoteOptions.ProgID = QStringLiteral("Tidewell.RemotePlant.1");
    remoteOptions.Name = QStringLiteral("Remote plant");
    // Both simulations run on a manual clock, which the client below takes from the remote one.
    remoteOptions.ManualClock = true;
    TSimulationOptions localOptions;
    localOptions.ManualClock = true;
    const auto local = RegisterSimulationServer(LocalHost(), localOptions);
    const auto remote =
        RegisterSimulationServer(AddNetworkComputer("ANLAGE", "PLC1"), remoteOptions);
    Popup();

    const struct
    {
        std::vector<QString> Path;
        TRemoteServerInfo Expected;
    } cases[] = {
        {{"Localhost"},
         {QString(), CLSID_TidewellOPCSimulation, TidewellOPCSimulationProgID,
          TidewellOPCSimulationName}},
        {{Network, "ANLAGE", Plc1},
         {Plc1, remoteOptions.Clsid, remoteOptions.ProgID, remoteOptions.Name}},
    };
    for (const auto &c : cases) {
        const TSourceEntry *computer = Open(c.Path);
        ASSERT_NE(computer, nullptr);
        // Each computer lists exactly its own simulation server, as a leaf.
        ASSERT_EQ(Texts(*computer), std::vector<QString>{c.Expected.Name});
        const TSourceEntry &entry = computer->Child(0);
        EXPECT_EQ(entry.ImageIndex(), int(siServer));
        EXPECT_FALSE(entry.Expandable());
        ASSERT_NE(entry.ServObject(), nullptr);
        const TRemoteServerInfo info = entry.ServObject()->ServerInfo();
        // The local server reports an empty computer name, the remote one the name of its computer
        // entry.
        EXPECT_EQ(info.ComputerName, c.Expected.ComputerName);
        EXPECT_EQ(info.GUID, c.Expected.GUID);
        EXPECT_EQ(info.ID, c.Expected.ID);
        EXPECT_EQ(info.Name, c.Expected.Name);
    }
    EXPECT_TRUE(View.Errors.empty());
    ExpectViewMirrorsTheTree();

    // What the owner is handed is enough to connect to the remote server.
    const TSourceEntry *plc1 = Open({Network, "ANLAGE", Plc1});
    // Choose returns true only for a server or the no-server entry.
    ASSERT_TRUE(Source.Choose(&plc1->Child(0)));
    ASSERT_TRUE(SelectedInfo.has_value());
    TOPCDAClient client;
    client.SetClock(remote->Clock());
    client.SetServer(SelectedInfo->ComputerName, SelectedInfo->Name, SelectedInfo->GUID,
                     SelectedInfo->ID);
    EXPECT_TRUE(client.Connected());
    // One connection on the remote simulation and none on the local one shows the handed-over info
    // reached the right computer.
    EXPECT_EQ(remote->ServerCount(), 1);
    EXPECT_EQ(local->ServerCount(), 0);
    client.Disconnect();
    remote->Unregister();
    local->Unregister();
}

TEST_F(SelectOPCSourceTest, FailedSearchShowsTheComputerAndTheReasonAndKeepsWhatWasFound)
{
    struct Case
    {
        const char *Name;
        std::function<void(TEnumeratorLog &)> Break;
        std::vector<QString> Kept;
        HRESULT Reason;
    };
    const Case cases[] = {
        {"enumeration refused",
         [](TEnumeratorLog &log) { log.EnumError = E_ACCESSDENIED; },
         {},
         E_ACCESSDENIED},
        {"details fail for the third server",
         [](TEnumeratorLog &log) {
             log.DetailsFailFrom = 2;
             log.DetailsError = RPC_E_DISCONNECTED;
         },
         {"Alpha", "Beta"},
         RPC_E_DISCONNECTED},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        *Log = TEnumeratorLog();
        c.Break(*Log);
        TComHost &host = AddNetworkComputer("ANLAGE", "PLC1");
        for (const char *name : {"Alpha", "Beta", "Gamma", "Delta"})
            host.Classes().Register(ListedServer(QStringLiteral("Vendor.%1").arg(name), name));
        // A fresh view per case, so the error list and call tail belong to this case only.
        View = TRecordingView();
        Popup();
        TSourceEntry *computer = Open({Network, "ANLAGE", Plc1});
        ASSERT_NE(computer, nullptr);

        EXPECT_EQ(Texts(*computer), c.Kept);
        // The message names the computer and the EOPCException text of the HRESULT, and appears
        // once even when the failure hits a server in the middle of the list.
        EXPECT_EQ(View.Errors,
                  std::vector<QString>{
                      QStringLiteral("Fehler beim Suchen nach OPCServern auf \"\\\\PLC1\": %1.")
                          .arg(EOPCException(c.Reason).Message())});
        // The message shows while the hourglass does; the cursor comes back afterwards.
        ASSERT_GE(View.Calls.size(), 5u);
        const std::vector<std::string> tail(View.Calls.end() - 5, View.Calls.end());
        // The error appears between begin and end update while the busy cursor is on; the normal
        // cursor comes last.
        EXPECT_EQ(tail, (std::vector<std::string>{"busy", "begin", "error", "end", "normal"}));
        // Searched once: expanding again neither asks the computer nor shows the error again.
        EXPECT_FALSE(Source.Expand(*computer));
        EXPECT_EQ(Log->Created, 1);
        EXPECT_EQ(View.Errors.size(), 1u);
        ExpectViewMirrorsTheTree();
        // Removed so the next case adds PLC1 afresh.
        RemoveNetworkComputer("PLC1");
    }
}

TEST_F(SelectOPCSourceTest, LocalhostWithoutEnumeratorShowsLocalhostAndTheComErrorOnce)
{
    // Without the enumerator class, creating it fails with REGDB_E_CLASSNOTREG.
    UnregisterOpcServerList(LocalHost());
    Popup();
    TSourceEntry *local = Open({"Localhost"});
    ASSERT_NE(local, nullptr);
    EXPECT_EQ(local->ChildCount(), 0u);
    // A failed search drops the placeholder and makes the entry no longer expandable.
    EXPECT_FALSE(local->Expandable());
    ASSERT_EQ(View.Errors.size(), 1u);
    EXPECT_EQ(View.Errors[0], QStringLiteral("Fehler beim Suchen nach OPCServern auf "
                                             "\"Localhost\": %1.")
                                  .arg(EOPCException(REGDB_E_CLASSNOTREG).Message()));
    EXPECT_FALSE(Source.Expand(*local));
    EXPECT_EQ(View.Errors.size(), 1u);
}

TEST_F(SelectOPCSourceTest, FilterIsAskedForEveryServerAndHidesThoseItRejects)
{
    TComHost &host = AddNetworkComputer("ANLAGE", "PLC1");
    const TClassInfo servers[] = {ListedServer("Vendor.Shown", "Shown"),
                                  ListedServer("Vendor.Hidden", "Hidden"),
                                  ListedServer("Vendor.Last", "Last")};
    for (const TClassInfo &server : servers)
        host.Classes().Register(server);
    // A class of another category is no OPC DA 2.0 server and never reaches the filter.
    host.Classes().Register(
        TClassInfo{CreateGUID(), "Vendor.Other", "Other", {CATID_OPCDAServer10}, {}});

    std::vector<TRemoteServerInfo> asked;
    Popup([&](const TServObject &server, bool &accept) {
        asked.push_back(server.ServerInfo());
        // The filter sees the ProgID in server.ID and rejects one server by it.
        accept = server.ID != QStringLiteral("Vendor.Hidden");
    });
    const TSourceEntry *computer = Open({Network, "ANLAGE", Plc1});
    ASSERT_NE(computer, nullptr);
    EXPECT_EQ(Texts(*computer), (std::vector<QString>{"Shown", "Last"}));
    // Exactly three calls, in registration order: the DA 1.0 class never reached the filter.
    ASSERT_EQ(asked.size(), std::size(servers));
    for (std::size_t i = 0; i < asked.size(); ++i) {
        EXPECT_EQ(asked[i].ComputerName, Plc1);
        EXPECT_EQ(asked[i].GUID, servers[i].Clsid);
        EXPECT_EQ(asked[i].ID, servers[i].ProgID);
        EXPECT_EQ(asked[i].Name, servers[i].Name);
    }

    // Without a filter every server is shown.
    Popup();
    EXPECT_EQ(Texts(*Open({Network, "ANLAGE", Plc1})),
              (std::vector<QString>{"Shown", "Hidden", "Last"}));
}

TEST_F(SelectOPCSourceTest, ASecondExpansionNeverSearchesAgain)
{
    AddNetworkComputer("ANLAGE", "PLC1");
    // The fake on the local computer makes its searches count in the log too.
    FakeEnumeratorOn(LocalHost(), Log);
    AddLocalClass(ListedServer("Vendor.Local", "Local server"));
    Popup();

    // Computers are counted at their enumerator; for the network and a domain, a computer added
    // after the first expansion must not appear.
    const std::vector<QString> paths[] = {
        {"Localhost"}, {Network}, {Network, "ANLAGE"}, {Network, "ANLAGE", Plc1}};
    for (const std::vector<QString> &path : paths) {
        SCOPED_TRACE(path.back().toStdString());
        TSourceEntry *entry = Open(path);
        ASSERT_NE(entry, nullptr);
        const int created = Log->Created;
        const std::vector<QString> children = Texts(*entry);
        // Computers added after the first expansion must stay invisible, in an existing domain and
        // in a new one.
        AddNetworkComputer("ANLAGE", "LATE");
        AddNetworkComputer("NEU", "LATE2");
        EXPECT_FALSE(Source.Expand(*entry));
        EXPECT_EQ(Texts(*entry), children);
        EXPECT_EQ(Log->Created, created);
        RemoveNetworkComputer("LATE");
        RemoveNetworkComputer("LATE2");
    }
    // Localhost and PLC1 each built one enumerator and enumerated once; the network and domain
    // levels use none.
    EXPECT_EQ(Log->Created, 2);
    EXPECT_EQ(Log->Enumerations, 2);
    ExpectViewMirrorsTheTree();
}

TEST_F(SelectOPCSourceTest, ChoosingAServerOrNoneDeliversItOnceAndEmptiesTheTree)
{
    TComHost &host = AddNetworkComputer("ANLAGE", "PLC1");
    const TClassInfo server = ListedServer("Vendor.Plant", "Plant server");
    host.Classes().Register(server);

    const struct
    {
        const char *Name;
        std::vector<QString> Path;
        bool Server;
    } cases[] = {{"server", {Network, "ANLAGE", Plc1, "Plant server"}, true},
                 {"none", {"(Kein)"}, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        View = TRecordingView();
        Selected = 0;
        Popup();
        // Computers and networks are no choice: nothing is reported, the window stays.
        for (const std::vector<QString> &other :
             {std::vector<QString>{"Localhost"}, std::vector<QString>{Network, "ANLAGE", Plc1},
              std::vector<QString>{Network}}) {
            // Computer and network entries are rejected without any report.
            EXPECT_FALSE(Source.Choose(Open(other)));
        }
        // A null entry is rejected as well.
        EXPECT_FALSE(Source.Choose(nullptr));
        EXPECT_EQ(Selected, 0);
        EXPECT_FALSE(Source.Selecting());

        ASSERT_TRUE(Source.Choose(Open(c.Path)));
        EXPECT_EQ(Selected, 1);
        // The handler runs while the tree is still filled; emptying it comes after.
        EXPECT_TRUE(SelectedWhileTreeShown);
        // Selecting turns true once a choice is delivered and stays so after the handler returns.
        EXPECT_TRUE(Source.Selecting());
        EXPECT_EQ(SelectedText, c.Server ? QStringLiteral("Plant server") : "(Kein)");
        EXPECT_EQ(SelectedInfo.has_value(), c.Server);
        EXPECT_EQ(Source.ChosenServer().has_value(), c.Server);
        EXPECT_EQ(Source.ChosenText(), SelectedText);
        if (c.Server) {
            EXPECT_EQ(SelectedInfo->ComputerName, Plc1);
            EXPECT_EQ(SelectedInfo->GUID, server.Clsid);
            EXPECT_EQ(SelectedInfo->ID, server.ProgID);
            EXPECT_EQ(Source.ChosenServer()->ID, server.ProgID);
        }
        EXPECT_EQ(Source.Root().ChildCount(), 0u);
        // Emptying the tree went through RemovingChildren, so the view drew nothing any more.
        EXPECT_TRUE(View.Drawn.empty());
        ASSERT_GE(View.Calls.size(), 2u);
        const std::vector<std::string> tail(View.Calls.end() - 2, View.Calls.end());
        // The window is hidden before it is closed.
        EXPECT_EQ(tail, (std::vector<std::string>{"hide", "close"}));
        // Losing the focus while the choice is delivered cancels nothing.
        Source.Deactivate();
        EXPECT_EQ(Cancelled, 0);
    }
}

TEST_F(SelectOPCSourceTest, LosingTheFocusWithoutAChoiceCancelsOnce)
{
    Popup();
    Source.Deactivate();
    // The second deactivation finds the window closed and cancels nothing more.
    Source.Deactivate();
    EXPECT_EQ(Cancelled, 1);
    EXPECT_EQ(Selected, 0);
    EXPECT_FALSE(Source.Selecting());
    EXPECT_EQ(std::count(View.Calls.begin(), View.Calls.end(), "close"), 1);
    // A closed window takes no choice any more; a new popup starts afresh.
    EXPECT_FALSE(Source.Choose(&Source.Root().Child(0)));
    Popup();
    // The new popup accepts the no-server entry at once.
    EXPECT_TRUE(Source.Choose(&Source.Root().Child(0)));
    EXPECT_EQ(Selected, 1);
}

} // namespace
