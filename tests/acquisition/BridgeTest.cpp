/*
 * Tests TOPCClientBridge against the manual simulation server, whose clock only moves when a test
 * advances it. BridgeTest configures two transmitters with four items and starts them in a fixed
 * order: cache entries, then connect and resolve items, then groups. Run then advances the plant
 * so that data-change callbacks fill the cache and post window messages to the receiver. The tests
 * cover argument checks, pause and resume, failed connects, server shutdown, groups freed by the
 * client alone, destruction while acquiring, the editor constructor, and the CheckServerAlive
 * watchdog. Logged events are compared with exact German texts or patterns, so rewording a message
 * in the bridge breaks these tests.
 */
#include "AcquisitionTestSupport.h"

#include "opc/OPCError.h"
#include "settings/ZonedDateTime.h"
#include "support/ExceptionMessage.h"

#include <QRegularExpression>
#include <map>

using namespace acqtest;

namespace {

// ItemIDs in the server's dotted form, unlike the backslash paths used for browsing; Configure
// gives Level and Count as ItemIDs.
const QString Level = QStringLiteral("Area1.Line1.Level");
const QString Count = QStringLiteral("Area1.Line1.Count");
const QString Flow = QStringLiteral("Area2.Flow");

// Each call leaves out one required argument and must fail with an internal-error message that
// names the parameter, in the text MessageOf returns for that call.
TEST(BridgeCreation, MissingArgumentsAreInternalErrors)
{
    TDataCache cache;
    TOPCDAClient client;
    // The first and third cases both leave out the cache, once with each constructor, so both
    // constructors must check ADataCache.
    const struct
    {
        std::function<void()> Call;
        const char *Expected;
    } cases[] = {
        {[&] { TOPCClientBridge(TRemoteServerInfo(), nullptr); },
         "Interner Fehler in TOPCClientBridge.Create. Dem Parameter ADataCache wurde kein Wert "
         "zugewiesen."},
        {[&] { TOPCClientBridge(static_cast<TOPCDAClient *>(nullptr), &cache); },
         "Interner Fehler in TOPCClientBridge.Create. Dem Parameter AOPCDAClient wurde kein Wert "
         "zugewiesen."},
        {[&] { TOPCClientBridge(&client, nullptr); },
         "Interner Fehler in TOPCClientBridge.Create. Dem Parameter ADataCache wurde kein Wert "
         "zugewiesen."},
        {[&] { TOPCClientTransmitter::Create(nullptr, QStringLiteral("G")); },
         "Interner Fehler in TOPCClientTransmitter.Create. Dem Parameter AOPCClientBridge wurde "
         "kein Wert zugewiesen."},
        {[&] { TOPCBridgedItem::Create(nullptr, QString(), QString(), QStringLiteral("A")); },
         "Interner Fehler in TOPCBridgedItem.Create. Dem Parameter AOPCClientTransmitter wurde "
         "kein Wert zugewiesen."},
    };
    for (const auto &c : cases)
        EXPECT_EQ(MessageOf(c.Call), QString::fromUtf8(c.Expected));
}

// Adds the shared configuration and start sequence to the simulation fixture; T1 and T2 stay null
// until Configure runs.
class BridgeTest : public AcquisitionTest
{
protected:
    // Two groups at different rates: T1 by path and by ItemID, T2 by browse name.
    void Configure(TOPCClientBridge &bridge)
    {
        // T1 polls at 100 ms; "temp" is given only by path and "level" only by ItemID, so both
        // ways of resolving an item are exercised.
        T1 = TOPCClientTransmitter::Create(&bridge, QStringLiteral("CallbackGroup1"));
        T1->UpdateRate = 100;
        TOPCBridgedItem::Create(T1, QStringLiteral("Area1\\Line1\\Temp"), QString(),
                                QStringLiteral("temp"));
        TOPCBridgedItem::Create(T1, QString(), Level, QStringLiteral("level"));
        // T2 polls at 500 ms, five times slower than T1, so the two groups call back at different
        // moments.
        T2 = TOPCClientTransmitter::Create(&bridge, QStringLiteral("CallbackGroup2"));
        T2->UpdateRate = 500;
        // "Flow" is neither a full path nor an ItemID; the bridge finds the node by name, fills in
        // both, and logs the information note that several tests expect as their only startup
        // event.
        TOPCBridgedItem::Create(T2, QStringLiteral("Flow"), QString(), QStringLiteral("flow"));
        TOPCBridgedItem::Create(T2, QStringLiteral("Area1\\Line1\\Count"), Count,
                                QStringLiteral("count"));
    }

    // Cache entries must exist before connecting, because a failed connect writes its state into
    // them ("Server unerreichbar" in the unreachable-server test). Groups are created last, after
    // the items have been resolved.
    void Start(TOPCClientBridge &bridge)
    {
        bridge.CreateCacheEntries();
        bridge.ConnectAndResolveItems();
        bridge.CreateGroups();
    }

    // Every item's cache entry holds what its OPC item holds now.
    void ExpectCacheMatchesOPCItems(TOPCClientTransmitter &transmitter)
    {
        // Called from Receiver.Check, that is, while the posted message is being delivered, so it
        // passes only if the bridge wrote every item into the cache before posting the message.
        for (int i = 0; i < transmitter.ItemCount(); ++i) {
            TOPCBridgedItem *item = transmitter.Items(i);
            TOPCDAClientItem *opc = item->OPCItem();
            ASSERT_NE(opc, nullptr) << item->Alias.toStdString();
            int hint = 0;
            const TDataCacheValue cached = Cache.GetValue(item->Alias, hint);
            EXPECT_EQ(cached.Value, opc->Value) << item->Alias.toStdString();
            EXPECT_EQ(cached.Quality, opc->Quality) << item->Alias.toStdString();
            // The cache keeps local time with a zone, while the OPC item keeps a FILETIME, so the
            // item's time is converted before comparing.
            EXPECT_EQ(cached.TimeStamp, FileTimeToLocalWithTimeZone(opc->TimeStamp))
                << item->Alias.toStdString();
        }
    }

    TOPCClientTransmitter *T1 = nullptr;
    TOPCClientTransmitter *T2 = nullptr;
};

// One window message must arrive per data-change callback, and when it arrives all items of both
// groups must already be in the cache.
TEST_F(BridgeTest, TwoGroupsFillTheCacheAndPostOneMessagePerCallbackAfterTheirItems)
{
    TOPCClientBridge &bridge = MakeBridge();
    Configure(bridge);
    Start(bridge);
    ASSERT_TRUE(bridge.Connected());
    EXPECT_EQ(TakeEvents(), (std::vector<TLoggedEvent>{
                                {etInformation, QStringLiteral("TOPCClientTransmitter"),
                                 QStringLiteral("Für das OPC-Item \"flow\" war keine ID und kein "
                                                "vollständiger Pfad angegeben. Beides wurde "
                                                "automatisch ergänzt. Bitte überprüfen Sie, ob es "
                                                "sich um das richtige Item handelt.")}}));
    // Zero means neither the connection nor any item carries an error mark.
    EXPECT_EQ(bridge.ErrorFlags(), 0);
    EXPECT_EQ(T1->UpdateRate, 100u);
    EXPECT_EQ(T2->UpdateRate, 500u);

    int callbacks = 0;
    // Counts the client's raw callbacks, so they can be compared with the messages that actually
    // reach the receiver.
    bridge.OPCDAClient().OnDataChange = [&](DWORD, OPCHANDLE, HRESULT, HRESULT, DWORD,
                                            std::span<const OPCHANDLE>, std::span<const TVariant>,
                                            std::span<const WORD>, std::span<const FILETIME>,
                                            std::span<const HRESULT>) { ++callbacks; };
    Receiver.Check = [&] {
        ExpectCacheMatchesOPCItems(*T1);
        ExpectCacheMatchesOPCItems(*T2);
    };
    Run(2000);
    // Two seconds of plant time with groups at 100 and 500 ms must give more than four callbacks.
    EXPECT_GT(callbacks, 4);
    EXPECT_EQ(Receiver.DataChanges, callbacks);

    // Units and descriptions come from the plant definition; "count" has no unit there, so its
    // ValueUnit attribute holds the placeholder "(Nicht angegeben)".
    const struct
    {
        const char *Alias;
        const char *Unit;
        const char *Description;
        quint16 Quality;
    } rows[] = {
        {"temp", "°C", "Product temperature", OPC_QUALITY_GOOD},
        // Bad quality still delivers its value and counts as "OK".
        {"level", "%", "Tank level", OPC_QUALITY_BAD},
        {"flow", "m3/h", "Flow", OPC_QUALITY_GOOD},
        {"count", "(Nicht angegeben)", "Pieces", OPC_QUALITY_GOOD},
    };
    for (const auto &row : rows) {
        const QString alias = QString::fromUtf8(row.Alias);
        int hint = 0;
        const TDataCacheValue cached = Cache.GetValue(alias, hint);
        EXPECT_FALSE(cached.Value.IsEmpty()) << row.Alias;
        EXPECT_FALSE(cached.TimeStamp.IsZero()) << row.Alias;
        // Masking compares only the quality field and leaves out the substatus and limit bits.
        EXPECT_EQ(cached.Quality & OPC_QUALITY_MASK, row.Quality) << row.Alias;
        EXPECT_EQ(State(alias), QStringLiteral("OK")) << row.Alias;
        EXPECT_EQ(Cache.ReadAttribute(alias, 0, QStringLiteral("ValueUnit")),
                  QString::fromUtf8(row.Unit));
        EXPECT_EQ(Cache.ReadAttribute(alias, 0, QStringLiteral("Description")),
                  QString::fromUtf8(row.Description));
    }
    // Events were already taken right after start, so the data run itself must log nothing.
    EXPECT_EQ(TakeEvents(), std::vector<TLoggedEvent>{});
}

TEST_F(BridgeTest, NoMessageIsPostedWithoutReceiverAndRateZeroLeavesTheGroupInactive)
{
    TOPCClientBridge &bridge = MakeBridge();
    Configure(bridge);
    bridge.SetMessageReceiver(nullptr);
    // The rate is set before Start, so T2's group is created inactive instead of being switched
    // off afterwards.
    T2->UpdateRate = 0;
    Start(bridge);
    ASSERT_NE(T2->Group(), nullptr);
    EXPECT_EQ(T2->UpdateRate, 0u);
    EXPECT_EQ(T2->Group()->Active, 0);
    EXPECT_EQ(T1->Group()->Active, 1);
    // On groups that already exist, CreateGroups acts as a resume; it must still leave a rate-0
    // group inactive.
    bridge.CreateGroups(); // a resume keeps it off as well
    EXPECT_EQ(T2->Group()->Active, 0);
    Run(1000);
    EXPECT_EQ(Receiver.DataChanges, 0);
    // T1 keeps writing into the cache even though no receiver exists to be told about it.
    EXPECT_EQ(State(QStringLiteral("temp")), QStringLiteral("OK"));
}

TEST_F(BridgeTest, PauseResumeAndUpdateRateUseTheExistingGroup)
{
    TOPCClientBridge &bridge = MakeBridge();
    Configure(bridge);
    Start(bridge);
    TOPCDAClientGroup *group = T1->Group();
    ASSERT_NE(group, nullptr);

    // Pausing switches the existing groups off; 500 ms of plant time must then bring no message at
    // all.
    bridge.DeactivateGroups();
    EXPECT_EQ(group->Active, 0);
    Run(500);
    EXPECT_EQ(Receiver.DataChanges, 0);

    // Resuming reactivates the same group object, and the server still holds exactly two groups,
    // not four.
    bridge.CreateGroups();
    EXPECT_EQ(T1->Group(), group);
    EXPECT_EQ(Sim->GroupCount(), 2);
    EXPECT_EQ(group->Active, 1);

    // The new rate reaches both the transmitter's setting and the live group.
    T1->SetUpdateRate(1000);
    EXPECT_EQ(T1->UpdateRate, 1000u);
    EXPECT_EQ(group->UpdateRate, 1000u);
    EXPECT_EQ(TakeEvents(), (std::vector<TLoggedEvent>{
                                {etInformation, QStringLiteral("TOPCClientTransmitter"),
                                 QStringLiteral("Für das OPC-Item \"flow\" war keine ID und kein "
                                                "vollständiger Pfad angegeben. Beides wurde "
                                                "automatisch ergänzt. Bitte überprüfen Sie, ob es "
                                                "sich um das richtige Item handelt.")}}));
}

// An empty TRemoteServerInfo names no server, so every step does nothing: no event, no error flag,
// and no OPCState attribute written into the cache.
TEST_F(BridgeTest, WithoutSourceServerConnectFailsSilently)
{
    TOPCClientBridge &bridge = MakeBridge(TRemoteServerInfo());
    Configure(bridge);
    bridge.CreateCacheEntries();
    EXPECT_FALSE(bridge.Connect());
    bridge.ConnectAndResolveItems();
    bridge.CreateGroups();
    EXPECT_EQ(TakeEvents(), std::vector<TLoggedEvent>{});
    EXPECT_EQ(bridge.ErrorFlags(), 0);
    // Nothing was refreshed either.
    int hint = 0;
    EXPECT_FALSE(
        Cache.FindItem(QStringLiteral("temp"), hint)->HasAttribute(QStringLiteral("OPCState")));
}

TEST_F(BridgeTest, UnreachableServerIsReportedOnceUntilAConnectionSucceeds)
{
    TOPCClientBridge &bridge = MakeBridge();
    Configure(bridge);
    bridge.CreateCacheEntries();
    // Creating the server object fails with E_FAIL, so every connect attempt fails.
    Sim->Knobs().CreateError = E_FAIL;
    const TLoggedEvent failure{etError, QStringLiteral("TOPCClientBridge"),
                               QStringLiteral("Fehler beim Verbinden zu ") + ProgID +
                                   QStringLiteral(": ") + EOPCException(E_FAIL).Message()};

    // Two failed attempts plus the connect inside ConnectAndResolveItems must produce a single
    // logged event.
    EXPECT_FALSE(bridge.Connect());
    EXPECT_FALSE(bridge.Connect());
    bridge.ConnectAndResolveItems();
    bridge.CreateGroups();
    EXPECT_EQ(TakeEvents(), std::vector<TLoggedEvent>{failure});
    EXPECT_EQ(State(QStringLiteral("temp")), QStringLiteral("Server unerreichbar"));
    // Temporarily marks one item to show that ErrorFlags ORs the bridge's own flags with those of
    // its items; the mark is cleared again straight after.
    T2->Items(0)->ErrorFlags = oe_UnknownElement;
    EXPECT_EQ(bridge.ErrorFlags(), oe_ServerUnreachable | oe_UnknownElement);
    T2->Items(0)->ErrorFlags = 0;

    // A successful connect clears the bridge's own flags, but without groups no data has arrived
    // yet, so the state reads "Lesefehler".
    Sim->Knobs().CreateError = S_OK;
    EXPECT_TRUE(bridge.Connect());
    EXPECT_EQ(bridge.OwnErrorFlags(), 0);
    // Connected, but no group yet.
    EXPECT_EQ(State(QStringLiteral("temp")), QStringLiteral("Lesefehler"));

    // Because a connection succeeded in between, the next failure counts as news and is logged
    // again.
    bridge.Disconnect();
    Sim->Knobs().CreateError = E_FAIL;
    EXPECT_FALSE(bridge.Connect());
    EXPECT_EQ(TakeEvents(), std::vector<TLoggedEvent>{failure});
}

// Advancing by exactly ReconnectDelay still lies inside the delay, so Connect declines; a declined
// reconnect sets no error flag. The reconnection test shows that one more millisecond is enough.
TEST_F(BridgeTest, ReconnectDelayAfterShutdownIsNoSuccess)
{
    TOPCClientBridge &bridge = MakeBridge();
    Configure(bridge);
    Start(bridge);
    ShutDown(QStringLiteral("Wartung"));
    Sim->AdvanceTime(bridge.OPCDAClient().ReconnectDelay);
    EXPECT_FALSE(bridge.Connect());
    EXPECT_FALSE(bridge.Connected());
    EXPECT_EQ(bridge.OwnErrorFlags(), 0);
}

// An empty reason is logged as "<Unbekannter Grund>". Each round builds a fresh bridge, so the
// receiver count is reset at the start of the round.
TEST_F(BridgeTest, ShutdownIsLoggedDropsGroupsAndPostsOnce)
{
    const struct
    {
        QString Reason;
        QString Logged;
    } cases[] = {
        {QStringLiteral("Wartung der Anlage"),
         QStringLiteral("Der Quellserver wurde beendet (Grund: Wartung der Anlage).")},
        {QString(), QStringLiteral("Der Quellserver wurde beendet (Grund: <Unbekannter Grund>).")},
    };
    for (const auto &c : cases) {
        Receiver.Shutdowns = 0;
        TOPCClientBridge &bridge = MakeBridge();
        Configure(bridge);
        Start(bridge);
        ASSERT_NE(T1->Group(), nullptr);
        // Discards the note about "flow", leaving only what the shutdown logs.
        TakeEvents();

        ShutDown(c.Reason);
        EXPECT_EQ(TakeEvents(), (std::vector<TLoggedEvent>{
                                    {etWarning, QStringLiteral("TOPCClientBridge"), c.Logged}}));
        EXPECT_EQ(Receiver.Shutdowns, 1);
        // After the shutdown every transmitter has dropped its group, and every item has dropped
        // its OPC item.
        for (TOPCClientTransmitter *t : {T1, T2}) {
            EXPECT_EQ(t->Group(), nullptr);
            for (int i = 0; i < t->ItemCount(); ++i)
                EXPECT_EQ(t->Items(i)->OPCItem(), nullptr);
        }
        // Nothing left to remove, and nothing to complain about.
        bridge.Disconnect();
        // With no connection left, refreshing marks the items as "Lesefehler" without logging
        // anything.
        bridge.RefreshCache();
        EXPECT_EQ(State(QStringLiteral("temp")), QStringLiteral("Lesefehler"));
        EXPECT_EQ(TakeEvents(), std::vector<TLoggedEvent>{});
        // Frees the bridge before the next round creates another one on the same cache and
        // receiver.
        Bridge.reset();
    }
}

TEST_F(BridgeTest, ReconnectionAfterShutdownReportsOnlyNewsAndClearsMarksOfRepairedItems)
{
    TOPCClientBridge &bridge = MakeBridge();
    Configure(bridge);
    // "Area1\Gone" is no node in the plant; "later" names an ItemID that the server rejects at
    // first through RejectedItemIDs.
    TOPCBridgedItem *lost = TOPCBridgedItem::Create(T1, QStringLiteral("Area1\\Gone"), QString(),
                                                    QStringLiteral("lost"));
    TOPCBridgedItem *later = TOPCBridgedItem::Create(T1, QString(), QStringLiteral("Area2.Temp"),
                                                     QStringLiteral("later"));
    Sim->Knobs().RejectedItemIDs = {{QStringLiteral("Area2.Temp"), OPC_E_UNKNOWNITEMID}};
    Start(bridge);
    // The path is no node, so it is taken as an ItemID, which the server does not know.
    EXPECT_EQ(lost->ItemID, QStringLiteral("Area1\\Gone"));
    EXPECT_EQ(lost->ErrorFlags, oe_UnknownElement);
    EXPECT_EQ(later->ErrorFlags, oe_UnknownElement);
    const auto unknown = [](const char *alias) {
        return TLoggedEvent{
            etError, QStringLiteral("TOPCClientTransmitter"),
            QStringLiteral("Das OPC-Item \"%1\" konnte unter der angegebenen ID nicht "
                           "gefunden werden")
                .arg(QString::fromLatin1(alias))};
    };
    const std::vector<TLoggedEvent> first = TakeEvents();
    // Three events: one each for "lost" and "later", then the note about "flow".
    ASSERT_EQ(first.size(), 3u); // the last is the note about "flow"
    EXPECT_EQ(first[0], unknown("lost"));
    EXPECT_EQ(first[1], unknown("later"));

    ShutDown(QStringLiteral("Update"));
    TakeEvents();
    Sim->Knobs().RejectedItemIDs.clear();
    // One millisecond past ReconnectDelay, so the client now agrees to reconnect.
    Sim->AdvanceTime(bridge.OPCDAClient().ReconnectDelay + 1);
    ASSERT_TRUE(bridge.Connect());
    bridge.ConnectAndResolveItems();
    bridge.CreateGroups();
    // On reconnecting, "lost" is still unknown but is not reported again, and "later" is repaired
    // without a message.
    EXPECT_EQ(TakeEvents(), std::vector<TLoggedEvent>{});
    EXPECT_EQ(later->ErrorFlags, 0);
    // Once resolved, the item's path is filled in from its ItemID: "Area2.Temp" becomes
    // "Area2\Temp".
    EXPECT_EQ(later->Path, QStringLiteral("Area2\\Temp"));
    EXPECT_EQ(lost->ErrorFlags, oe_UnknownElement);
    EXPECT_EQ(State(QStringLiteral("lost")), QStringLiteral("Element unbekannt"));

    Run(300);
    EXPECT_EQ(State(QStringLiteral("later")), QStringLiteral("OK"));
    EXPECT_GT(Receiver.DataChanges, 0);
}

// The client frees its groups and items by itself; the transmitters must notice this and never use
// the old pointers again.
TEST_F(BridgeTest, GroupsFreedBehindTheBridgesBackAreNeverFollowed)
{
    TOPCClientBridge &bridge = MakeBridge();
    Configure(bridge);
    Start(bridge);
    ASSERT_NE(T1->Items(0)->OPCItem(), nullptr);

    // The client frees its groups and items on its own.
    bridge.OPCDAClient().Disconnect();
    EXPECT_EQ(T1->Group(), nullptr);
    EXPECT_EQ(T1->Items(0)->OPCItem(), nullptr);
    // Items whose OPC item was cleared must not match a null lookup.
    EXPECT_EQ(T1->FindItemByOPCItem(nullptr), nullptr);
    // Refreshing, pausing and disconnecting must cope with the groups already being gone; the
    // cache then reads "Lesefehler".
    bridge.RefreshCache();
    bridge.DeactivateGroups();
    bridge.Disconnect();
    EXPECT_EQ(State(QStringLiteral("temp")), QStringLiteral("Lesefehler"));

    // A new connection builds new groups; the old handles match none of them.
    bridge.CreateGroups();
    ASSERT_NE(T1->Group(), nullptr);
    EXPECT_NE(T1->Items(0)->OPCItem(), nullptr);
    Run(300);
    EXPECT_EQ(State(QStringLiteral("temp")), QStringLiteral("OK"));
    EXPECT_GT(Receiver.DataChanges, 0);
}

// Destroying the bridge must remove its groups from the server; further plant time must not
// deliver callbacks to a bridge that no longer exists.
TEST_F(BridgeTest, BridgeDestroyedWhileAcquiringLeavesNoHandlerBehind)
{
    TOPCClientBridge &bridge = MakeBridge();
    Configure(bridge);
    Start(bridge);
    Run(200);
    Bridge.reset();
    EXPECT_EQ(Sim->GroupCount(), 0);
    Run(200);
}

TEST_F(BridgeTest, SecondConstructorTakesServerAndBrowsedNamespaceOfTheEditor)
{
    // An editor's client that is connected and has browsed its namespace, as the second
    // constructor expects to receive.
    TOPCDAClient editor;
    PrepareClient(editor);
    editor.SetServer(QString(), QStringLiteral("Sim"), CLSID(), ProgID);
    ASSERT_TRUE(editor.Connected());
    editor.Namespace().Browse(true);

    // The bridge takes over the server and the browsed namespace, but it does not connect.
    Bridge = std::make_unique<TOPCClientBridge>(&editor, &Cache);
    EXPECT_EQ(Bridge->OPCDAClient().ServerInfo.ID, ProgID);
    EXPECT_FALSE(Bridge->Connected());
    EXPECT_TRUE(Bridge->OPCDAClient().Namespace().Browsed);
    EXPECT_NE(Bridge->OPCDAClient().Namespace().FindNodeByPath(QStringLiteral("Area2\\Flow")),
              nullptr);
    // The copied namespace keeps its nodes after the editor disconnects.
    editor.Disconnect();
    EXPECT_NE(Bridge->OPCDAClient().Namespace().FindNodeByPath(QStringLiteral("Area2\\Flow")),
              nullptr);
}

TEST_F(BridgeTest, MemoryRunningOutWhileConnectingIsReportedInGerman)
{
    TOPCClientBridge &bridge = MakeBridge();
    Configure(bridge);
    bridge.CreateCacheEntries();
    // Makes connecting run out of memory; the reported text must be the German one.
    Sim->Knobs().OutOfMemory = true;
    EXPECT_FALSE(bridge.Connect());
    Sim->Knobs().OutOfMemory = false;
    EXPECT_EQ(TakeEvents(), (std::vector<TLoggedEvent>{
                                {etError, QStringLiteral("TOPCClientBridge"),
                                 QStringLiteral("Fehler beim Verbinden zu ") + ProgID +
                                     QStringLiteral(": Nicht genügend Speicher verfügbar")}}));
}

// The watchdog on the plant's clock: T1 may stay quiet for 10.1 s, T2 for 10.5 s.
class WatchdogTest : public BridgeTest
{
protected:
    // Runs one second on the plant clock so that every item has delivered once, then discards the
    // startup events.
    TOPCClientBridge &StartOnPlantClock()
    {
        TOPCClientBridge &bridge = MakeBridge();
        Configure(bridge);
        Start(bridge);
        Run(1000, 100);
        TakeEvents();
        return bridge;
    }

    TDataCacheValue Cached(const char *alias) const
    {
        int hint = 0;
        return Cache.GetValue(QString::fromLatin1(alias), hint);
    }

    static constexpr const char *Aliases[] = {"temp", "level", "flow", "count"};
};

// A server that stops calling back but still reports itself as running must keep its connection,
// its qualities and its states.
TEST_F(WatchdogTest, QuietServerThatStillRunsKeepsItsConnectionAndQualities)
{
    TOPCClientBridge &bridge = StartOnPlantClock();
    TOPCDAClient &client = bridge.OPCDAClient();
    Sim->Knobs().StopCallbacks = true;
    const quint16 quality = Cached("temp").Quality;
    ASSERT_EQ(quality, OPC_QUALITY_GOOD);

    // Within the allowance the server is not even asked.
    client.CurrentTime = FILETIME();
    // Nine quiet seconds lie within both allowances, so the server is not asked.
    Run(9000, 1000);
    bridge.CheckServerAlive();
    EXPECT_EQ(FileTimeToUInt64(client.CurrentTime), 0u);

    // Beyond it the server is asked, answers "running", and nothing happens.
    Run(3000, 1000);
    const int dataChanges = Receiver.DataChanges;
    for (int tick = 0; tick < 3; ++tick) {
        client.CurrentTime = FILETIME();
        bridge.CheckServerAlive();
        EXPECT_NE(FileTimeToUInt64(client.CurrentTime), 0u);
        Run(5000, 1000);
    }
    EXPECT_TRUE(bridge.Connected());
    EXPECT_EQ(Receiver.DataChanges, dataChanges);
    EXPECT_EQ(Receiver.Shutdowns, 0);
    EXPECT_EQ(Cached("temp").Quality, quality);
    EXPECT_EQ(State(QStringLiteral("temp")), QStringLiteral("OK"));
    EXPECT_EQ(TakeEvents(), std::vector<TLoggedEvent>{});

    // Once callbacks resume, messages flow again on the same connection.
    Sim->Knobs().StopCallbacks = false;
    Run(1000, 100);
    EXPECT_GT(Receiver.DataChanges, dataChanges);
}

// A server that is dead, or that reports itself suspended, must be logged once, disconnected,
// marked not connected in the cache, and reconnected later. Each log pattern accepts either 10 or
// 11 s of silence.
TEST_F(WatchdogTest, LostServerIsReportedOnceMarkedNotConnectedAndReconnected)
{
    const struct
    {
        const char *Name;
        std::function<void(TSimulationKnobs &)> Fail;
        const char *Logged; // a pattern
    } cases[] = {
        {"dead",
         [](TSimulationKnobs &k) {
             k.CallError = RPC_S_SERVER_UNAVAILABLE_HR;
             k.CreateError = RPC_S_SERVER_UNAVAILABLE_HR;
         },
         "^Der OPC-Server \"Tidewell\\.OPCSimulation\\.1\" liefert seit 1[01] s keine Daten mehr "
         "und antwortet nicht\\. Die Verbindung wird neu aufgebaut\\. Meldung: .+$"},
        {"suspended",
         [](TSimulationKnobs &k) {
             k.StopCallbacks = true;
             k.ServerState = OPC_STATUS_SUSPENDED;
         },
         "^Der OPC-Server \"Tidewell\\.OPCSimulation\\.1\" liefert seit 1[01] s keine Daten mehr "
         "und meldet den Status \"Suspended\"\\. Die Verbindung wird neu aufgebaut\\.$"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        Receiver.Shutdowns = 0;
        TOPCClientBridge &bridge = StartOnPlantClock();
        // Remembers the values from before the outage; marking an item not connected must keep its
        // value.
        std::map<QString, TVariant> values;
        for (const char *alias : Aliases)
            values[QString::fromLatin1(alias)] = Cached(alias).Value;

        c.Fail(Sim->Knobs());
        // After five quiet seconds the server is still within its allowance, so the check leaves
        // it connected.
        Run(5000, 1000);
        bridge.CheckServerAlive();
        ASSERT_TRUE(bridge.Connected());
        Run(6000, 1000);
        // before and after bracket the time stamp that the not-connected mark receives during
        // CheckServerAlive.
        const TZonedDateTime before = NowWithTimeZone();
        bridge.CheckServerAlive();
        const TZonedDateTime after = NowWithTimeZone();
        // Delivers the posted shutdown message to the receiver.
        QCoreApplication::processEvents();

        EXPECT_FALSE(bridge.Connected());
        const std::vector<TLoggedEvent> events = TakeEvents();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].Type, etError);
        EXPECT_EQ(events[0].Sender, QStringLiteral("TOPCClientBridge"));
        EXPECT_TRUE(
            QRegularExpression(QString::fromUtf8(c.Logged)).match(events[0].Message).hasMatch())
            << events[0].Message.toStdString();
        EXPECT_EQ(Receiver.Shutdowns, 1);
        EXPECT_EQ(Sim->ServerCount(), 0);
        for (const char *alias : Aliases) {
            SCOPED_TRACE(alias);
            const TDataCacheValue cached = Cached(alias);
            EXPECT_EQ(cached.Quality, OPC_QUALITY_NOT_CONNECTED);
            EXPECT_LE(before, cached.TimeStamp);
            EXPECT_LE(cached.TimeStamp, after);
            EXPECT_EQ(cached.Value, values[QString::fromLatin1(alias)]);
            EXPECT_EQ(State(QString::fromLatin1(alias)), QStringLiteral("Server unerreichbar"));
        }

        // As after a shutdown, the client declines to reconnect within its delay; the mark stays.
        TOPCDAClient &client = bridge.OPCDAClient();
        // Right after the outage the reconnect delay is still running, so Connect declines and the
        // mark stays.
        EXPECT_FALSE(bridge.Connect());
        bridge.CheckServerAlive();
        EXPECT_EQ(Cached("temp").Quality, OPC_QUALITY_NOT_CONNECTED);
        EXPECT_EQ(State(QStringLiteral("temp")), QStringLiteral("Server unerreichbar"));
        // After it, a server that is still away is not reported a second time.
        Sim->AdvanceTime(client.ReconnectDelay + 1);
        bridge.Connect();
        EXPECT_EQ(TakeEvents(), std::vector<TLoggedEvent>{});

        // Back again: reconnected, and the items deliver.
        Sim->Knobs() = TSimulationKnobs();
        ASSERT_TRUE(bridge.Connect());
        bridge.ConnectAndResolveItems();
        bridge.CreateGroups();
        Run(1000, 100);
        EXPECT_EQ(State(QStringLiteral("temp")), QStringLiteral("OK"));
        EXPECT_EQ(Cached("temp").Quality, OPC_QUALITY_GOOD);
        EXPECT_EQ(TakeEvents(), std::vector<TLoggedEvent>{});

        // Data flowed again, so the next outage is reported again.
        c.Fail(Sim->Knobs());
        Run(12000, 1000);
        bridge.CheckServerAlive();
        EXPECT_FALSE(bridge.Connected());
        EXPECT_EQ(TakeEvents().size(), 1u);
        Sim->Knobs() = TSimulationKnobs();
        // Frees the bridge and drains posted messages, so the next case starts with an empty
        // queue.
        Bridge.reset();
        QCoreApplication::processEvents();
    }
}

} // namespace
