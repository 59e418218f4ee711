/*
 * Runs the OPC DA client against a simulation server that is registered in process and driven by a
 * manual clock. Each fixture test registers the simulation, sets the event log to verbose with no
 * rate limit, and creates a client that shares the simulation's clock, so reconnect delays and
 * update rates move only when the test advances time. Tests drive the client through SetServer,
 * groups and items, and call its callback interfaces directly with crafted arrays. They then check
 * client state, the simulation's server and group counts, and the logged German texts and
 * exception messages. TearDown releases the client before it unregisters the simulation and clears
 * the network, then restores the logging defaults.
 */
#include "eventlog/xEventLog.h"
#include "opc/xOPCDAClient.h"
#include "opcsim/OPCSimulation.h"
#include "platform/net/Network.h"
#include "platform/opcda/OpcServerList.h"
#include "support/EventCapture.h"
#include "support/ExceptionMessage.h"

#include <QCoreApplication>
#include <functional>
#include <gtest/gtest.h>
#include <new>

namespace {

// ProgID under which the simulation is registered locally; Connect and several tests resolve the
// server class from it because they pass an empty CLSID.
const QString ProgID = QString::fromLatin1(TidewellOPCSimulationProgID);
// Item IDs join the plant section name with the tag name from Plant, so section "[Area1.Line1]"
// and tag "Temp" give "Area1.Line1.Temp".
const QString Temp = QStringLiteral("Area1.Line1.Temp");
const QString Setpoint = QStringLiteral("Area1.Line1.Setpoint");
const QString Count = QStringLiteral("Area1.Line1.Count");

// Plant definition read by the simulation: Temp is a sine between 0 and 100, Setpoint a constant
// 50 and the only tag marked writable, and Count a counter that grows with simulated time. The
// write test depends on Temp being read-only, and the property test depends on Setpoint's value of
// 50.
const char *const Plant = R"(
[Area1.Line1]
Temp      sine     low=0 high=100 period=10
Setpoint  const    value=50 low=0 high=100 writable
Count     counter  period=1
)";

// Base options for every simulation in these tests; tests that need a second server copy these and
// change only the class id, ProgID or name.
TSimulationOptions SimOptions()
{
    TSimulationOptions options;
    options.PlantText = QString::fromLatin1(Plant);
    // With a manual clock, time moves only through AdvanceTime and RunDue, which keeps the
    // reconnect and update timing checks deterministic.
    options.ManualClock = true;
    return options;
}

class ClientTest : public ::testing::Test
{
protected:
    // The server list must exist before the simulation registers with it, and the client must
    // share the simulation's clock so that ShutdownTime can be compared with
    // Sim->Clock().TickCount().
    void SetUp() override
    {
        EnsureLocalOpcServerList();
        Sim = RegisterSimulationServer(LocalHost(), SimOptions());
        // Level 5 and no rate limit let every outgoing and incoming OPC call reach the log, and
        // TakeEntries drops whatever earlier tests left behind, so message counts start at zero.
        EventLogger().SetLoggingLevel(5);
        EventLogger().SetLimitMessageRate(false);
        EventLogger().TakeEntries();
        Client = std::make_unique<TOPCDAClient>();
        Client->SetClock(Sim->Clock());
    }
    // The client is reset first so it releases its groups and server object while the simulation
    // is still registered, and only then is the simulation unregistered.
    void TearDown() override
    {
        Client.reset();
        Sim->Unregister();
        ClearNetwork();
        EventLogger().TakeEntries();
        EventLogger().SetLoggingLevel(3);
        EventLogger().SetLimitMessageRate(true);
    }

    // An empty computer name means the local machine, and an empty CLSID makes the client resolve
    // the class from ProgID; "Sim" is only the display name passed in.
    void Connect() { Client->SetServer(QString(), QStringLiteral("Sim"), CLSID(), ProgID); }

    // The revised rate is discarded here, and the group is always named "G1", which is the name
    // that appears in the AddItems error messages checked below.
    TOPCDAClientGroup *AddGroup(bool active, DWORD rate = 100)
    {
        DWORD revised = 0;
        return Client->AddGroup(QStringLiteral("G1"), rate, revised, active, 0.0f);
    }

    // Kept across the test so ServerCount and GroupCount can be queried after the client has let
    // go.
    std::shared_ptr<TSimulationControl> Sim;
    std::unique_ptr<TOPCDAClient> Client;
};

// Every spelling of the local machine normalizes to an empty name: blank, whitespace only,
// "localhost", " LOCAL ", and the loopback address with or without leading slashes. Other names
// are only trimmed. An empty name displays as "Localhost", and a server display name puts the
// computer and a backslash in front only for a remote computer.
TEST(ClientNames, NormalizeAndDisplay)
{
    const struct
    {
        const char *In;
        const char *Normal;
    } cases[] = {
        {"", ""},          {"  ", ""},          {"localhost", ""},  {" LOCAL ", ""},
        {"127.0.0.1", ""}, {"//127.0.0.1", ""}, {" PLC1 ", "PLC1"}, {"10.0.0.1", "10.0.0.1"}};
    // Streaming c.In names the failing input when one case does not match.
    for (const auto &c : cases)
        EXPECT_EQ(NormalizeComputerName(QString::fromLatin1(c.In)), QString::fromLatin1(c.Normal))
            << c.In;
    EXPECT_EQ(ComputerDisplayName(QString()), QStringLiteral("Localhost"));
    EXPECT_EQ(ComputerDisplayName(QStringLiteral("PLC1")), QStringLiteral("PLC1"));
    EXPECT_EQ(ServerDisplayName(QStringLiteral("PLC1"), QStringLiteral("S")),
              QStringLiteral("PLC1\\S"));
    EXPECT_EQ(ServerDisplayName(QString(), QStringLiteral("S")), QStringLiteral("S"));
}

// Local spellings never reach the network lookup. The server's identity (GUID, ProgID and Name) is
// taken from the enumerator and not from the arguments: the lower-case ProgID and "Document name"
// given here are replaced by the simulation's own values.
TEST_F(ClientTest, LocalNamesConnectWithoutNetworkAndTakeIdentityFromEnumerator)
{
    // The network lists nothing, so any network check would fail.
    for (const char *name : {"localhost", " LOCAL ", "127.0.0.1", "//127.0.0.1"}) {
        // Each client is created and destroyed inside one loop pass, so after the loop no server
        // object remains, which the check of ServerCount against zero confirms.
        TOPCDAClient client;
        client.SetClock(Sim->Clock());
        client.SetServer(QString::fromLatin1(name), QStringLiteral("Document name"), CLSID(),
                         QStringLiteral("tidewell.opcsimulation.1"));
        EXPECT_TRUE(client.Connected()) << name;
        EXPECT_EQ(client.ServerInfo.ComputerName, QString()) << name;
        EXPECT_EQ(client.ServerInfo.GUID, CLSID_TidewellOPCSimulation);
        EXPECT_EQ(client.ServerInfo.ID, ProgID);
        EXPECT_EQ(client.ServerInfo.Name, QString::fromLatin1(TidewellOPCSimulationName));
        EXPECT_EQ(client.ServerState, DWORD(OPC_STATUS_RUNNING));
    }
    // The log must hold at least one creation and one GetStatus call for each of the four names.
    EXPECT_EQ(Sim->ServerCount(), 0);
    const auto messages = TakeLoggedMessages();
    EXPECT_GE(CountOf(messages, QStringLiteral(
                                    "COM-Objekt IOPCServer \"%1\" wurde auf \"Localhost\" erzeugt.")
                                    .arg(ProgID)),
              4);
    EXPECT_GE(CountOf(messages, QStringLiteral("Ausgehender OPC-Aufruf: IOPCServer.GetStatus")), 4);
}

// A server registered only on a network computer, under a ProgID the local registry does not know,
// is found by name lookup. " PLC1 " is trimmed to "PLC1", the object is created on the remote host
// and not locally, and Disconnect releases it again.
TEST_F(ClientTest, RemoteComputerIsFoundInTheNetworkAndAskedForTheClass)
{
    TComHost &host = AddNetworkComputer(QStringLiteral("ANLAGE"), QStringLiteral("PLC1"));
    TSimulationOptions options = SimOptions();
    options.Clsid = QUuid::fromString(QStringLiteral("{5A0C1E6B-8D1B-4C25-9F8F-1D2C3B4A5F60}"));
    options.ProgID = QStringLiteral("Tidewell.RemoteOnly.1");
    options.Name = QStringLiteral("Remote plant");
    const auto remote = RegisterSimulationServer(host, options);

    Client->SetServer(QStringLiteral(" PLC1 "), QStringLiteral("x"), CLSID(),
                      QStringLiteral("Tidewell.RemoteOnly.1"));
    EXPECT_TRUE(Client->Connected());
    EXPECT_EQ(Client->ServerInfo.ComputerName, QStringLiteral("PLC1"));
    EXPECT_EQ(Client->ServerInfo.GUID, options.Clsid);
    EXPECT_EQ(Client->ServerInfo.Name, QStringLiteral("Remote plant"));
    EXPECT_EQ(remote->ServerCount(), 1);
    EXPECT_EQ(Sim->ServerCount(), 0);
    Client->Disconnect();
    EXPECT_EQ(remote->ServerCount(), 0);
    remote->Unregister();
}

TEST_F(ClientTest, ProgIDKnownLocallyGivesTheLocalClassEvenForARemoteComputer)
{
    // The remote computer offers the same ProgID under another class id; the local registry is
    // asked first, so creation on the remote computer asks for the local class and fails there.
    TComHost &host = AddNetworkComputer(QStringLiteral("ANLAGE"), QStringLiteral("PLC1"));
    TSimulationOptions options = SimOptions();
    options.Clsid = QUuid::fromString(QStringLiteral("{0D7C2B7E-51C4-4C43-8E4B-6A2F0E3C9B11}"));
    const auto remote = RegisterSimulationServer(host, options);

    // Starting from S_OK means that if no exception is thrown, the comparison with
    // REGDB_E_CLASSNOTREG fails.
    HRESULT code = S_OK;
    try {
        Client->SetServer(QStringLiteral("PLC1"), QStringLiteral("x"), CLSID(), ProgID);
    } catch (const EOPCException &e) {
        code = e.ErrorCode();
    }
    EXPECT_EQ(code, REGDB_E_CLASSNOTREG);
    EXPECT_FALSE(Client->Connected());
    // Even after the failed creation, ServerInfo keeps the class id that was resolved from the
    // local registry.
    EXPECT_EQ(Client->ServerInfo.GUID, CLSID_TidewellOPCSimulation);
    EXPECT_EQ(remote->ServerCount(), 0);
    remote->Unregister();
}

// The pointer overload of SetNamespace builds a separate tree, but the copy holds the same
// BrowseServerAddressSpace interface as the browsed original. Node paths match, and clearing the
// original leaves the copy's nodes at the same addresses.
TEST_F(ClientTest, SetNamespaceTakesACopyThatSharesTheServerInterfaces)
{
    Connect();
    ASSERT_TRUE(Client->Connected());
    TOPCDAClientNamespace &browsed = Client->Namespace();
    browsed.Browse(true);
    ASSERT_GT(browsed.ChildCount(), 0);

    TOPCDAClient other;
    other.SetNamespace(&browsed);
    TOPCDAClientNamespace &copy = other.Namespace();
    EXPECT_NE(&copy, &browsed);
    EXPECT_EQ(copy.BrowseServerAddressSpace, browsed.BrowseServerAddressSpace);
    TOPCDAClientNode *leaf = copy.FindNodeByItemID(Temp, true);
    ASSERT_NE(leaf, nullptr);
    EXPECT_EQ(GetNodePath(leaf), GetNodePath(browsed.FindNodeByItemID(Temp, true)));
    // The copy is independent: clearing the original leaves it intact.
    browsed.Clear();
    EXPECT_EQ(copy.FindNodeByItemID(Temp, true), leaf);
}

// The owning overload adopts the given tree object itself, so its root and node addresses are
// unchanged. Passing an empty pointer leaves an empty namespace in place, not a missing one.
TEST_F(ClientTest, SetNamespaceOfAnOwnedTreeKeepsTheTreeItself)
{
    Connect();
    ASSERT_TRUE(Client->Connected());
    TOPCDAClientNamespace &browsed = Client->Namespace();
    browsed.Browse(true);
    // Clone returns the base node type, so ownership is moved by release into a namespace pointer
    // after the downcast.
    std::unique_ptr<TOPCDAClientNode> clone = browsed.Clone();
    std::unique_ptr<TOPCDAClientNamespace> tree(
        dynamic_cast<TOPCDAClientNamespace *>(clone.release()));
    ASSERT_NE(tree, nullptr);
    const TOPCDAClientNamespace *root = tree.get();
    TOPCDAClientNode *leaf = tree->FindNodeByItemID(Temp, true);
    ASSERT_NE(leaf, nullptr);

    TOPCDAClient other;
    other.SetNamespace(std::move(tree));
    EXPECT_EQ(&other.Namespace(), root);
    EXPECT_EQ(other.Namespace().FindNodeByItemID(Temp, true), leaf);
    other.SetNamespace(std::unique_ptr<TOPCDAClientNamespace>());
    EXPECT_NE(&other.Namespace(), nullptr);
    EXPECT_EQ(other.Namespace().Child(0), nullptr);
}

// HIDDEN answers COM requests and has its own enumerator and server, but is never added to the
// network list. The name lookup therefore raises its exception before any creation, and the hidden
// server's count stays at zero.
TEST_F(ClientTest, ComputerMissingFromTheNetworkFailsBeforeTheServerIsCreated)
{
    // Reachable, with an enumerator, but not listed by the network.
    TComHost &host = RegisterHost(QStringLiteral("HIDDEN"));
    RegisterOpcServerList(host);
    const auto hidden = RegisterSimulationServer(host, SimOptions());

    const QString message = MessageOf<Exception>(
        [&] { Client->SetServer(QStringLiteral("HIDDEN"), QStringLiteral("x"), CLSID(), ProgID); });
    EXPECT_EQ(
        message,
        QStringLiteral("Das System mit dem Namen HIDDEN konnte nicht im Netzwerk gefunden werden"));
    EXPECT_FALSE(Client->Connected());
    EXPECT_EQ(hidden->ServerCount(), 0);
    // The server is unregistered before its host is removed, which is the reverse of the order in
    // which they were set up.
    hidden->Unregister();
    UnregisterHost(QStringLiteral("HIDDEN"));
}

// With either the server name or the ProgID empty, SetServer neither connects nor throws, yet
// ServerInfo still records all four values given. PLC9 is not on the network either, and no lookup
// error is raised, so the emptiness check comes first.
TEST_F(ClientTest, SetServerWithoutNameOrProgIDStaysDisconnected)
{
    const struct
    {
        QString Name;
        QString ProgID;
    } cases[] = {{QString(), ProgID}, {QStringLiteral("Sim"), QString()}};
    for (const auto &c : cases) {
        Client->SetServer(QStringLiteral("PLC9"), c.Name, CLSID_TidewellOPCSimulation, c.ProgID);
        EXPECT_FALSE(Client->Connected());
        EXPECT_EQ(Client->ServerInfo.ComputerName, QStringLiteral("PLC9"));
        EXPECT_EQ(Client->ServerInfo.Name, c.Name);
        EXPECT_EQ(Client->ServerInfo.ID, c.ProgID);
        EXPECT_EQ(Client->ServerInfo.GUID, CLSID_TidewellOPCSimulation);
    }
    EXPECT_EQ(Sim->ServerCount(), 0);
}

// The server's shutdown request disconnects the client, removes its groups on both sides, passes
// the reason to OnShutdown and stamps ShutdownTime with the current tick. A reconnect is refused
// while the elapsed time is at most ReconnectDelay. If the shutdown happens at tick T, the attempt
// at T+ReconnectDelay fails and the one at T+ReconnectDelay+1 succeeds.
TEST_F(ClientTest, ShutdownDisconnectsFreesGroupsAndDelaysTheReconnect)
{
    Connect();
    TOPCDAClientGroup *group = AddGroup(true);
    group->AddItem(Temp, Temp, true);
    QString reason = QStringLiteral("<none>");
    Client->OnShutdown = [&](const QString &r) { reason = r; };
    // Clearing the log here makes the later count of exactly one ShutdownRequest entry refer to
    // this shutdown only.
    TakeLoggedMessages();

    Sim->RequestShutdown(QStringLiteral("Wartung der Anlage"));
    // processEvents delivers the queued shutdown notification, and RunDue runs any simulation work
    // that has become due.
    QCoreApplication::processEvents();
    Sim->RunDue();

    EXPECT_FALSE(Client->Connected());
    EXPECT_EQ(Client->GroupCount(), 0);
    EXPECT_EQ(Sim->GroupCount(), 0);
    EXPECT_EQ(reason, QStringLiteral("Wartung der Anlage"));
    EXPECT_EQ(CountOf(TakeLoggedMessages(),
                      QStringLiteral("Eingehender OPC-Aufruf: IOPCShutDown."
                                     "ShutdownRequest (Reason: Wartung der Anlage)")),
              1);
    EXPECT_EQ(Client->ShutdownTime, Sim->Clock().TickCount());

    // Not within the reconnect delay of the shutdown, only after it.
    Sim->AdvanceTime(Client->ReconnectDelay);
    Client->ConnectToServer();
    EXPECT_FALSE(Client->Connected());
    EXPECT_EQ(Sim->ServerCount(), 0);
    Sim->AdvanceTime(1);
    Client->ConnectToServer();
    EXPECT_TRUE(Client->Connected());
}

// An empty reason reaches the handler as an empty but non-null QString, and the log uses the
// "Reason unknown" form instead of quoting the text.
TEST_F(ClientTest, ShutdownWithoutReasonPassesAnEmptyText)
{
    Connect();
    QString reason = QStringLiteral("<none>");
    Client->OnShutdown = [&](const QString &r) { reason = r; };
    // The cast picks the client's IOPCShutdown entry point so the COM method is called directly,
    // as a server would call it.
    static_cast<IOPCShutdown *>(Client.get())->ShutdownRequest(QString());
    EXPECT_TRUE(reason.isEmpty());
    EXPECT_FALSE(reason.isNull());
    EXPECT_EQ(CountOf(TakeLoggedMessages(),
                      QStringLiteral(
                          "Eingehender OPC-Aufruf: IOPCShutDown.ShutdownRequest (Reason unknown)")),
              1);
}

// Callbacks that carry an unknown group handle still raise the client-wide OnDataChange but not
// OnReadComplete, and they log an error whose sender is the client. Inside a known group, handles
// that match no item are skipped.
TEST_F(ClientTest, CallbacksForUnknownGroupsAndItems)
{
    Connect();
    TOPCDAClientGroup *group = AddGroup(false);
    TOPCDAClientItem *item = group->AddItem(Temp, Temp, true);
    int dataChanges = 0;
    int readCompletes = 0;
    Client->OnDataChange = [&](auto...) { ++dataChanges; };
    Client->OnReadComplete = [&](auto...) { ++readCompletes; };
    IOPCDataCallback *callback = Client.get();

    // Entries are paired by index: the first handle is shifted by 1000 so it matches no item and
    // carries value 1, while the second is the real item and carries value 2.
    const OPCHANDLE handles[] = {item->ClientHandle() + 1000, item->ClientHandle()};
    const TVariant values[] = {TVariant::FromR8(1), TVariant::FromR8(2)};
    const WORD qualities[] = {OPC_QUALITY_GOOD, OPC_QUALITY_GOOD};
    const FILETIME stamps[] = {CurrentFileTime(), CurrentFileTime()};
    const HRESULT errors[] = {S_OK, S_OK};
    // Shifted the same way, so this handle names no group the client knows.
    const OPCHANDLE unknownGroup = group->ClientHandle() + 1000;
    TakeLoggedMessages();

    EXPECT_EQ(callback->OnDataChange(7, unknownGroup, S_OK, S_OK, 2, handles, values, qualities,
                                     stamps, errors),
              S_OK);
    EXPECT_EQ(dataChanges, 1);
    EXPECT_EQ(callback->OnReadComplete(8, unknownGroup, S_OK, S_OK, 2, handles, values, qualities,
                                       stamps, errors),
              S_OK);
    EXPECT_EQ(readCompletes, 0);
    // A known group with one unknown item handle: the unknown entry is skipped.
    callback->OnDataChange(9, group->ClientHandle(), S_OK, S_OK, 2, handles, values, qualities,
                           stamps, errors);
    EXPECT_EQ(item->Value, TVariant::FromR8(2));
    EXPECT_EQ(item->Quality, OPC_QUALITY_GOOD);
    // Arrays shorter than the count.
    callback->OnDataChange(10, group->ClientHandle(), S_OK, S_OK, 3, handles, values, qualities,
                           stamps, errors);
    // The call with count 3 still reaches the client-wide handler, which makes two data-change
    // notifications in all.
    EXPECT_EQ(dataChanges, 2);

    const auto entries = EventLogger().TakeEntries();
    const auto messages = MessagesOf(entries);
    EXPECT_EQ(
        CountOf(messages,
                QStringLiteral("Eingehender OPC-Aufruf: IOPCDataCallback.OnDataChange TransID=7")),
        1);
    EXPECT_EQ(
        CountOf(messages, QStringLiteral(
                              "Eingehender OPC-Aufruf: IOPCDataCallback.OnReadComplete TransID=8")),
        1);
    bool invalidHandleLogged = false;
    bool nilLogged = false;
    // When several entries carry the same text, the last one decides, and it must be an error
    // entry.
    for (const auto &entry : entries) {
        if (entry->Message == QStringLiteral("Ungültiges Gruppenhandle"))
            invalidHandleLogged = entry->EventType == etError && entry->Sender == Client.get();
        if (entry->Message == QStringLiteral("Callback-Parameter darf nicht NIL sein."))
            nilLogged = entry->EventType == etError;
    }
    EXPECT_TRUE(invalidHandleLogged);
    EXPECT_TRUE(nilLogged);
}

// With the interface present, each requested property gets its own result: the value property of
// Setpoint returns 50, and the second ID is expected to fail. A server without the item-properties
// interface cannot be connected (E_NOINTERFACE), and the disconnected client then answers every
// requested ID by itself with E_FAIL and integer zero, keeping the IDs in order and logging
// nothing.
TEST_F(ClientTest, ItemPropertiesWithAndWithoutTheInterface)
{
    Connect();
    TDynItemPropertyArray properties;
    Client->GetItemProperties(Setpoint, {OPC_PROPERTY_VALUE, 4711}, properties);
    ASSERT_EQ(properties.size(), 2u);
    EXPECT_EQ(properties[0].Error, S_OK);
    EXPECT_EQ(properties[0].Value.ToDouble(), 50.0);
    EXPECT_TRUE(FAILED(properties[1].Error));

    // A server without the interface cannot be connected; the client then answers alone.
    Sim->Knobs().WithItemProperties = false;
    TOPCDAClient other;
    other.SetClock(Sim->Clock());
    const HRESULT code = [&] {
        try {
            other.SetServer(QString(), QStringLiteral("Sim"), CLSID(), ProgID);
        } catch (const EOPCException &e) {
            return e.ErrorCode();
        }
        return S_OK;
    }();
    EXPECT_EQ(code, E_NOINTERFACE);
    EXPECT_FALSE(other.Connected());
    // The single server object counted is the fixture's own connection; the refused connection
    // holds none.
    EXPECT_EQ(Sim->ServerCount(), 1);
    TakeLoggedMessages();
    other.GetItemProperties(Setpoint, {1, 2, 3}, properties);
    ASSERT_EQ(properties.size(), 3u);
    for (const TItemProperty &p : properties) {
        EXPECT_EQ(p.Error, E_FAIL);
        EXPECT_EQ(p.Value, TVariant::FromI4(0));
    }
    EXPECT_EQ(properties[2].PropertyID, 3u);
    EXPECT_TRUE(TakeLoggedMessages().empty());
}

// Begin and End brackets nest through a counter. Items added inside wait with PendingAdd set and
// no server handle until the outermost End sends them all in one AddItems call. Outside a bracket,
// each AddItem makes its own call, and a duplicate item ID is added again, so the group holds 4
// items.
TEST_F(ClientTest, AddItemsIsOneCallPerOutermostBracket)
{
    Connect();
    TOPCDAClientGroup *group = AddGroup(false);
    const QString addItems = QStringLiteral("Ausgehender OPC-Aufruf: IOPCItemMgt.AddItems");
    TakeLoggedMessages();
    group->BeginAddItems();
    group->BeginAddItems();
    TOPCDAClientItem *a = group->AddItem(Temp, Temp, true);
    group->AddItem(Count, Count, true);
    group->EndAddItems();
    // After the inner EndAddItems the depth is still one, so nothing has been sent yet.
    EXPECT_EQ(a->ServerHandle, 0u);
    EXPECT_TRUE(a->PendingAdd);
    group->EndAddItems();
    EXPECT_EQ(CountOf(TakeLoggedMessages(), addItems), 1);
    EXPECT_FALSE(a->PendingAdd);
    EXPECT_NE(a->ServerHandle, 0u);
    EXPECT_EQ(a->LastError, S_OK);
    // The server's answer fills in the canonical type, which is double for the sine tag.
    EXPECT_EQ(a->CanonicalDataType, VT_R8);

    group->AddItem(Setpoint, Setpoint, true);
    group->AddItem(Setpoint, Setpoint, true);
    EXPECT_EQ(CountOf(TakeLoggedMessages(), addItems), 2);
    EXPECT_EQ(group->ItemCount(), 4);
}

// A new item starts with quality 8, LastError S_FALSE, integer zero and a timestamp no earlier
// than its creation. Its Name is the alias while the ItemID names the tag, and Item returns null
// for an index past the end.
TEST_F(ClientTest, NewItemStartsBadWithIntegerZero)
{
    Connect();
    TOPCDAClientGroup *group = AddGroup(false);
    const FILETIME before = CurrentFileTime();
    group->BeginAddItems();
    TOPCDAClientItem *item = group->AddItem(QStringLiteral("alias"), Temp, true);
    EXPECT_EQ(item->Quality, 8);
    EXPECT_EQ(item->LastError, S_FALSE);
    EXPECT_EQ(item->Value, TVariant::FromI4(0));
    EXPECT_GE(FileTimeToUInt64(item->TimeStamp), FileTimeToUInt64(before));
    EXPECT_EQ(item->Name, QStringLiteral("alias"));
    EXPECT_EQ(group->Item(0), item);
    EXPECT_EQ(group->Item(1), nullptr);
    group->EndAddItems();
}

// Items the server refuses stay in the group, keep the server's error code and leave the pending
// state, while the accepted item gets a handle. EndAddItems then throws one exception that lists
// the refused items in order, by ItemID and not by alias. The group stays active, as GetState
// confirms after reading the state back from the server.
TEST_F(ClientTest, AddItemsFailuresAreCollectedAndTheGroupReactivated)
{
    // Maps item IDs to the error the simulation returns when asked to add them.
    Sim->Knobs().RejectedItemIDs = {{QStringLiteral("B"), OPC_E_UNKNOWNITEMID},
                                    {QStringLiteral("C"), OPC_E_INVALIDITEMID}};
    Connect();
    TOPCDAClientGroup *group = AddGroup(true);
    group->BeginAddItems();
    TOPCDAClientItem *a = group->AddItem(QStringLiteral("a"), Temp, true);
    TOPCDAClientItem *b = group->AddItem(QStringLiteral("b"), QStringLiteral("B"), true);
    TOPCDAClientItem *c = group->AddItem(QStringLiteral("c"), QStringLiteral("C"), true);
    QString message;
    std::vector<TOPCDAClientItem *> failed;
    try {
        group->EndAddItems();
    } catch (const EOPCOpCompletedWithOneOrMoreErrors &e) {
        message = e.Message();
        for (qsizetype i = 0; i < e.Count(); ++i)
            failed.push_back(e.Items(i));
    }
    EXPECT_EQ(message, QStringLiteral("Fehler in AddItems: Die Elemente 'B', 'C' konnten nicht zur "
                                      "Gruppe G1 hinzugefügt werden"));
    EXPECT_EQ(failed, (std::vector<TOPCDAClientItem *>{b, c}));
    EXPECT_EQ(group->ItemCount(), 3);
    EXPECT_NE(a->ServerHandle, 0u);
    EXPECT_EQ(b->LastError, OPC_E_UNKNOWNITEMID);
    EXPECT_EQ(c->LastError, OPC_E_INVALIDITEMID);
    EXPECT_FALSE(b->PendingAdd);
    EXPECT_TRUE(group->Active);
    group->GetState();
    EXPECT_TRUE(group->Active);

    // A refused item has no server handle, so reading it fails per item.
    EXPECT_EQ(MessageOf<EOPCOpCompletedWithOneOrMoreErrors>([&] { b->Read(OPC_DS_DEVICE); }),
              QStringLiteral("Fehler in ReadSync: Der neue Wert für das Element 'B' konnte nicht "
                             "gelesen werden"));
    EXPECT_TRUE(FAILED(b->LastError));
    EXPECT_FALSE(b->PendingRead);

    // ValidateItems returns one result per definition in order, with the server's error for an
    // invalid ID and the canonical type for a valid one; the false argument is passed to it
    // unchanged.
    TDynValidateItemsResultArray validated;
    TDynValidateItemsDefArray definitions(2);
    definitions[0].ItemID = Temp;
    definitions[1].ItemID = QStringLiteral("C");
    group->ValidateItems(definitions, false, validated);
    ASSERT_EQ(validated.size(), 2u);
    EXPECT_EQ(validated[0].Error, S_OK);
    EXPECT_EQ(validated[0].CanonicalDataType, VT_R8);
    EXPECT_EQ(validated[1].Error, OPC_E_INVALIDITEMID);

    // Outside a bracket, a single refused item gives the singular form of the AddItems message.
    EXPECT_EQ(MessageOf<EOPCOpCompletedWithOneOrMoreErrors>(
                  [&] { group->AddItem(QStringLiteral("b2"), QStringLiteral("B"), true); }),
              QStringLiteral("Fehler in AddItems: Das Element 'B' konnte nicht zur Gruppe G1 "
                             "hinzugefügt werden"));
}

// A successful write stores the written value on the item at once, and a device read returns it. A
// refused write throws, leaves the old value, clears the pending flag and value, and logs an error
// with no sender whose text shows the HRESULT as eight upper-case hex digits, so 0x80004005 would
// print as "$80004005".
TEST_F(ClientTest, WriteStoresTheValueOrReportsTheRejection)
{
    Connect();
    TOPCDAClientGroup *group = AddGroup(false);
    group->BeginAddItems();
    TOPCDAClientItem *setpoint = group->AddItem(Setpoint, Setpoint, true);
    TOPCDAClientItem *temp = group->AddItem(Temp, Temp, true);
    group->EndAddItems();

    setpoint->Write(TVariant::FromR8(42));
    EXPECT_EQ(setpoint->Value, TVariant::FromR8(42));
    EXPECT_EQ(setpoint->LastError, S_OK);
    EXPECT_FALSE(setpoint->PendingWrite);
    setpoint->Read(OPC_DS_DEVICE);
    EXPECT_EQ(setpoint->Value.ToDouble(), 42.0);

    const TVariant before = temp->Value;
    TakeLoggedMessages();
    EXPECT_EQ(
        MessageOf<EOPCOpCompletedWithOneOrMoreErrors>([&] { temp->Write(TVariant::FromR8(1)); }),
        QStringLiteral("Fehler in WriteSync: Der neue Wert für das Element "
                       "'Area1.Line1.Temp' konnte nicht geschrieben werden"));
    EXPECT_EQ(temp->Value, before);
    EXPECT_FALSE(temp->PendingWrite);
    EXPECT_TRUE(temp->PendingWriteValue.IsEmpty());
    EXPECT_TRUE(FAILED(temp->LastError));
    const QString expected =
        QStringLiteral("WriteSync-Result für Item: Area1.Line1.Temp($%1) %2")
            .arg(QStringLiteral("%1")
                     .arg(static_cast<quint32>(temp->LastError), 8, 16, QLatin1Char('0'))
                     .toUpper(),
                 OPCErrorText(temp->LastError));
    bool logged = false;
    for (const auto &entry : EventLogger().TakeEntries())
        if (entry->Message == expected)
            logged = entry->EventType == etError && entry->Sender == nullptr;
    EXPECT_TRUE(logged) << qPrintable(expected);

    // Two failures in one bracket give the plural text.
    group->BeginWrite();
    temp->Write(TVariant::FromR8(1));
    TOPCDAClientItem *other = group->AddItem(Count, Count, true);
    other->Write(TVariant::FromI4(1));
    EXPECT_EQ(MessageOf<EOPCOpCompletedWithOneOrMoreErrors>([&] { group->EndWrite(); }),
              QStringLiteral("Fehler in WriteSync: Die neuen Werte für die Elemente "
                             "'Area1.Line1.Temp', 'Area1.Line1.Count' konnten nicht geschrieben "
                             "werden"));

    // Two handles and one value are refused with the size-mismatch message.
    TDynHResultArray results;
    const OPCHANDLE handles[] = {1, 2};
    const TVariant values[] = {TVariant()};
    EXPECT_EQ(MessageOf<Exception>([&] { group->SyncWrite(handles, values, results); }),
              QStringLiteral("Die übergebenen Arrays müssen die gleiche Größe haben"));
}

// A read bracket fixes one data source. A Read with a different source inside it throws and does
// not deepen the bracket, while source 0 joins with whatever source is already set. After both
// Ends close the first bracket, a new bracket opened with 0 takes the source given by the next
// BeginRead, here DEVICE.
TEST_F(ClientTest, ReadBracketKeepsOneDataSource)
{
    Connect();
    TOPCDAClientGroup *group = AddGroup(false);
    TOPCDAClientItem *item = group->AddItem(Temp, Temp, true);
    group->BeginRead(OPC_DS_CACHE);
    EXPECT_EQ(MessageOf<Exception>([&] { item->Read(OPC_DS_DEVICE); }),
              QStringLiteral("Innerhalb eines ReadSync-Aufrufs kann als Datenquelle nur Cache oder "
                             "Device angegeben werden, nicht jedoch beides"));
    group->BeginRead(0);
    EXPECT_EQ(group->ReadSource(), DWORD(OPC_DS_CACHE));
    group->EndRead();
    group->EndRead();
    // The refused bracket left the counter alone: this closes the outermost one.
    group->BeginRead(0);
    group->BeginRead(OPC_DS_DEVICE);
    EXPECT_EQ(group->ReadSource(), DWORD(OPC_DS_DEVICE));
    group->EndRead();
    group->EndRead();
}

// Synchronous reads update item values without firing the OnChange or group OnDataChange handlers,
// but they run OnBeforeRead and OnAfterRead once each. After activation, the first server update
// fires OnChange for each item and then the group's handler once.
TEST_F(ClientTest, ReadsUpdateSilentlyWhileDataChangesNotify)
{
    Connect();
    TOPCDAClientGroup *group = AddGroup(false, 100);
    group->BeginAddItems();
    TOPCDAClientItem *temp = group->AddItem(Temp, Temp, true);
    TOPCDAClientItem *count = group->AddItem(Count, Count, true);
    group->EndAddItems();
    std::vector<QString> events;
    temp->OnChange = [&](TOPCDAClientItem *i) { events.push_back(i->ItemID); };
    count->OnChange = [&](TOPCDAClientItem *i) { events.push_back(i->ItemID); };
    group->OnDataChange = [&](TOPCDAClientGroup *) { events.push_back(QStringLiteral("group")); };
    int reads = 0;
    group->OnBeforeRead = [&](TOPCDAClientGroup *) { ++reads; };
    group->OnAfterRead = [&](TOPCDAClientGroup *) { ++reads; };

    // Count's period of 1 means two seconds of simulated time leave it with a positive value when
    // the device is read.
    Sim->AdvanceTime(2000);
    group->ReadAll(OPC_DS_DEVICE);
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(reads, 2);
    EXPECT_EQ(count->Quality, OPC_QUALITY_GOOD);
    EXPECT_EQ(count->LastError, S_OK);
    EXPECT_GT(count->Value.ToDouble(), 0.0);
    EXPECT_FALSE(count->PendingRead);

    group->SetActive(true);
    // One update period of the 100 ms group passes, and processEvents delivers the resulting
    // callback.
    Sim->AdvanceTime(100);
    QCoreApplication::processEvents();
    // The first report after activation names both items, then the group once.
    ASSERT_GE(events.size(), 3u);
    EXPECT_NE(events[0], events[1]);
    EXPECT_NE(events[0], QStringLiteral("group"));
    EXPECT_NE(events[1], QStringLiteral("group"));
    EXPECT_EQ(events[2], QStringLiteral("group"));
    EXPECT_EQ(events.back(), QStringLiteral("group"));
}

// Item handlers may remove items or the whole group while the client is still dispatching the same
// callback. The removed item is not touched afterwards, the client-wide handler still runs once
// per callback (two in all), and removing the group also removes it on the server.
TEST_F(ClientTest, HandlersMayRemoveItemsAndGroupsDuringADataChange)
{
    Connect();
    TOPCDAClientGroup *group = AddGroup(false);
    group->BeginAddItems();
    TOPCDAClientItem *first = group->AddItem(Temp, Temp, true);
    TOPCDAClientItem *second = group->AddItem(Count, Count, true);
    group->EndAddItems();
    const OPCHANDLE handles[] = {first->ClientHandle(), second->ClientHandle()};
    const TVariant values[] = {TVariant::FromR8(1), TVariant::FromR8(2)};
    const WORD qualities[] = {OPC_QUALITY_GOOD, OPC_QUALITY_GOOD};
    const FILETIME stamps[] = {CurrentFileTime(), CurrentFileTime()};
    const HRESULT errors[] = {S_OK, S_OK};
    int clientNotified = 0;
    Client->OnDataChange = [&](auto...) { ++clientNotified; };

    // The first handler removes the second item.
    first->OnChange = [&](TOPCDAClientItem *) {
        // Removes the second item while the dispatch loop is still on the first.
        TDynOPCClientItemArray items{second};
        TDynHResultArray results;
        group->RemoveItems(items, results);
    };
    IOPCDataCallback *callback = Client.get();
    callback->OnDataChange(1, group->ClientHandle(), S_OK, S_OK, 2, handles, values, qualities,
                           stamps, errors);
    EXPECT_EQ(group->ItemCount(), 1);

    // Now it removes the whole group.
    first->OnChange = [&](TOPCDAClientItem *) { Client->RemoveGroup(group, true); };
    callback->OnDataChange(2, group->ClientHandle(), S_OK, S_OK, 2, handles, values, qualities,
                           stamps, errors);
    EXPECT_EQ(Client->GroupCount(), 0);
    EXPECT_EQ(clientNotified, 2);
    EXPECT_EQ(Sim->GroupCount(), 0);
}

// Null entries are skipped, yet each slot still gets S_OK, and every entry, removed or not, is set
// to null on return. Removing a group a second time fails with OPC_E_INVALIDHANDLE.
TEST_F(ClientTest, RemoveItemsSkipsEmptyEntries)
{
    Connect();
    TOPCDAClientGroup *group = AddGroup(false);
    group->BeginAddItems();
    TOPCDAClientItem *a = group->AddItem(Temp, Temp, true);
    TOPCDAClientItem *keep = group->AddItem(Setpoint, Setpoint, true);
    TOPCDAClientItem *b = group->AddItem(Count, Count, true);
    group->EndAddItems();
    TDynOPCClientItemArray items{a, nullptr, b};
    TDynHResultArray results;
    group->RemoveItems(items, results);
    EXPECT_EQ(results, (TDynHResultArray{S_OK, S_OK, S_OK}));
    EXPECT_EQ(items, (TDynOPCClientItemArray{nullptr, nullptr, nullptr}));
    ASSERT_EQ(group->ItemCount(), 1);
    EXPECT_EQ(group->Item(0), keep);

    Client->RemoveGroup(group, true);
    EXPECT_EQ(Sim->GroupCount(), 0);
    const HRESULT code = [&] {
        try {
            Client->RemoveGroup(group, true);
        } catch (const EOPCException &e) {
            return e.ErrorCode();
        }
        return S_OK;
    }();
    EXPECT_EQ(code, OPC_E_INVALIDHANDLE);
}

// Without a connection, AddGroup throws because the server interface is not set. Once connected, a
// requested rate of 10 is raised to the simulation's 50 in the group's UpdateRate while the
// revised argument stays 0. Disconnect removes the group on the server and releases the server
// object.
TEST_F(ClientTest, AddGroupNeedsAConnection)
{
    DWORD revised = 0;
    EXPECT_EQ(MessageOf<Exception>(
                  [&] { Client->AddGroup(QStringLiteral("G"), 100, revised, true, 0.0f); }),
              QStringLiteral("Interface-Zeiger 'IOPCServer' ist nicht initialisiert"));
    Connect();
    TOPCDAClientGroup *group = AddGroup(true, 10);
    EXPECT_EQ(revised, 0u);
    EXPECT_EQ(group->UpdateRate, 50u); // the simulation's fastest rate
    EXPECT_EQ(group->Name, QStringLiteral("G1"));
    group->SetUpdateRate(1000);
    EXPECT_EQ(group->UpdateRate, 1000u);
    EXPECT_EQ(Sim->GroupCount(), 1);
    Client->Disconnect();
    EXPECT_EQ(Sim->GroupCount(), 0);
    EXPECT_EQ(Sim->ServerCount(), 0);
}

// Both the destroy path and the disconnect path are run. When Unadvise fails, the server keeps its
// sinks, and an extra reference keeps the server alive, so a later shutdown travels through a sink
// the client has already given up. That call must neither log nor run OnShutdown nor set
// ShutdownTime, and dropping the extra reference then releases the server.
TEST_F(ClientTest, SinkKeptByAServerAfterAFailedUnadviseReachesNothingOnceTheClientLetGo)
{
    for (const bool destroy : {true, false}) {
        SCOPED_TRACE(destroy ? "destroyed" : "disconnected");
        // The destroy pass left the client empty, so a new one is made with the shared clock
        // before the disconnect pass.
        if (!Client) {
            Client = std::make_unique<TOPCDAClient>();
            Client->SetClock(Sim->Clock());
        }
        Connect();
        AddGroup(true)->AddItem(Temp, Temp, true);
        Sim->RunDue();
        int shutdowns = 0;
        Client->OnShutdown = [&](const QString &) { ++shutdowns; };
        // Someone else holds the server object, so it outlives the connection and keeps every
        // sink that Unadvise could not take back.
        ComPtr<IUnknown> server = Client->ServerIntf;
        Sim->Knobs().UnadviseError = E_FAIL;
        if (destroy)
            Client.reset();
        else
            Client->Disconnect();
        // The knob is restored right away, so only the release just before it sees the failing
        // Unadvise.
        Sim->Knobs().UnadviseError = S_OK;
        ASSERT_EQ(Sim->ServerCount(), 1);
        TakeLoggedMessages();

        // A callback through the kept sink must not reach the client (AddressSanitizer reports
        // a heap-use-after-free here when the server holds the destroyed client itself).
        Sim->RequestShutdown(QStringLiteral("Nach dem Ende"));
        QCoreApplication::processEvents();
        Sim->RunDue();
        EXPECT_EQ(CountOf(TakeLoggedMessages(),
                          QStringLiteral("Eingehender OPC-Aufruf: IOPCShutDown."
                                         "ShutdownRequest (Reason: Nach dem Ende)")),
                  0);
        EXPECT_EQ(shutdowns, 0);
        // Only the disconnect pass still has a client to inspect.
        if (!destroy) {
            EXPECT_FALSE(Client->ShutdownTime.has_value());
        }
        server.Reset();
        EXPECT_EQ(Sim->ServerCount(), 0);
    }
}

// An out-of-memory result from the server becomes an EOPCException with code E_OUTOFMEMORY and the
// German out-of-memory text, for both AddItem and ValidateItems. A handler that throws
// std::bad_alloc inside a callback is caught there and logged with the same text.
TEST_F(ClientTest, MemoryRunningOutIsReportedInGerman)
{
    const QString outOfMemory = QStringLiteral("Nicht genügend Speicher verfügbar");
    Connect();
    TOPCDAClientGroup *group = AddGroup(false);
    Sim->Knobs().OutOfMemory = true;
    TDynValidateItemsDefArray definitions(1);
    definitions[0].ItemID = Temp;
    TDynValidateItemsResultArray results;
    // The two calls share one check loop, so each must fail in the same way.
    const std::function<void()> calls[] = {
        [&] { group->AddItem(Temp, Temp, true); },
        [&] { group->ValidateItems(definitions, false, results); },
    };
    for (const auto &call : calls) {
        HRESULT code = S_OK;
        QString message;
        try {
            call();
        } catch (const EOPCException &e) {
            code = e.ErrorCode();
            message = e.Message();
        }
        EXPECT_EQ(code, E_OUTOFMEMORY);
        EXPECT_EQ(message, outOfMemory);
    }
    // Memory is restored before the callback part so that only the handler's own throw produces
    // the logged message.
    Sim->Knobs().OutOfMemory = false;

    // A callback handler that runs out of memory is logged the same way.
    Client->OnDataChange = [](auto...) { throw std::bad_alloc(); };
    IOPCDataCallback *callback = Client.get();
    TakeLoggedMessages();
    // A count of zero with empty arrays is enough to reach the client-wide handler that throws.
    callback->OnDataChange(1, group->ClientHandle(), S_OK, S_OK, 0, {}, {}, {}, {}, {});
    EXPECT_EQ(CountOf(TakeLoggedMessages(), outOfMemory), 1);
}

} // namespace
