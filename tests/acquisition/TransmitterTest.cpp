/*
 * Tests how an OPC client transmitter resolves its configured items against a simulated server,
 * creates its groups and reports faults. Each test builds a bridge through the fixture, attaches
 * one or more transmitters with bridged items, and then drives the bridge in the order the runtime
 * uses: cache entries, connection and resolution, groups, cache refresh. The tests then check each
 * item's resolved path, ID and error flags, its state text in the cache, and the events that were
 * logged. Recording progress doubles capture the order in which resolution opens, marks and closes
 * its display.
 */
#include "AcquisitionTestSupport.h"

#include "opc/OPCError.h"

using namespace acqtest;

namespace {

// Expected sender of every transmitter event, compared against the sender field of each logged
// event.
const QString Sender = QStringLiteral("TOPCClientTransmitter");

// Builds an expected error event from this file's sender, with the alias put in place of the %1 in
// the message text.
TLoggedEvent Error(const char *text, const char *alias)
{
    return {etError, Sender, QString::fromUtf8(text).arg(QString::fromLatin1(alias))};
}

// Records what resolution shows, in order.
class TRecordingProgress : public TOPCResolveProgress
{
public:
    // Logs "open" and "close" around the work, and logs "close" even when the work throws before
    // rethrowing, so a test can check that a failed resolution still closes its display.
    void RunModal(const std::function<void()> &work) override
    {
        Calls.push_back(QStringLiteral("open"));
        try {
            work();
        } catch (...) {
            Calls.push_back(QStringLiteral("close"));
            throw;
        }
        Calls.push_back(QStringLiteral("close"));
    }
    // Appends the phase label plus " bold" or " normal", so each phase appears in Calls as a pair
    // in the order it was shown.
    void SetPhaseBold(TOPCResolvePhase phase, bool bold) override
    {
        Calls.push_back(OPCResolvePhaseLabel(phase) +
                        (bold ? QStringLiteral(" bold") : QStringLiteral(" normal")));
    }
    // Collects each searched text in order; an item resolved only by its ID contributes an empty
    // string.
    void SetSearchedItem(const QString &text) override { Searched.push_back(text); }
    void SetCurrentNode(const QString &) override {}
    // Only counts visits; TPumpingProgress compares this count with its trigger.
    void NodeVisited(const QString &) override { ++Visits; }
    void SetHourglass(bool on) override
    {
        Calls.push_back(on ? QStringLiteral("hourglass") : QStringLiteral("cursor"));
    }

    // One ordered log that mixes modal open and close, phase marks and cursor changes, so the
    // tests can compare the whole sequence at once.
    std::vector<QString> Calls;
    std::vector<QString> Searched;
    int Visits = 0;
};

class TransmitterTest : public AcquisitionTest
{
protected:
    // Creates the bridge only when the fixture has none, so a bridge already given a progress
    // display is kept. The transmitter is created against that bridge and is never deleted here,
    // and UpdateRate is fixed at 100 so that every test uses the same rate.
    TOPCClientTransmitter &MakeTransmitter(const QString &name = QStringLiteral("CallbackGroup1"))
    {
        if (!Bridge)
            MakeBridge();
        TOPCClientTransmitter *t = TOPCClientTransmitter::Create(Bridge.get(), name);
        t->UpdateRate = 100;
        return *t;
    }
    // Start as the runtime control does, then a refresh, so every state is final.
    void Start()
    {
        // The order matters: items need cache entries before resolution writes their states,
        // groups need resolved items, and the refresh runs last so the state texts are final.
        Bridge->CreateCacheEntries();
        Bridge->ConnectAndResolveItems();
        Bridge->CreateGroups();
        Bridge->RefreshCache();
    }
};

// Eleven items in one transmitter cover path, name, ID and combined configurations. Six resolve
// without error; five end with a flag and give no OPC item.
TEST_F(TransmitterTest, ResolutionCompletesChecksAndReportsEveryItemOnce)
{
    // Each row holds the configured path, ID and alias, then the expected resolved path and ID,
    // the error flags and the cache state text.
    const struct
    {
        const char *Path;
        const char *ItemID;
        const char *Alias;
        const char *ResolvedPath;
        const char *ResolvedID;
        TOPCErrorFlags Flags;
        const char *State;
    } rows[] = {
        {"Area1\\Line1\\Temp", "", "byPath", "Area1\\Line1\\Temp", "Area1.Line1.Temp", 0, "OK"},
        {"Area1\\Line1\\Temp", "Area1.Line1.Temp", "both", "Area1\\Line1\\Temp", "Area1.Line1.Temp",
         0, "OK"},
        {"Area1\\Line1\\Temp", "Area2.Temp", "mismatch", "Area1\\Line1\\Temp", "Area2.Temp",
         oe_InvalidPath, "Üngültiger Pfad"},
        {"Flow", "", "byName", "Area2\\Flow", "Area2.Flow", 0, "OK"},
        // A configured ItemID picks the node of that name that has it, not the first one.
        {"Temp", "Area2.Temp", "nameAndID", "Area2\\Temp", "Area2.Temp", 0, "OK"},
        {"Temp", "Area9.Temp", "badName", "Temp", "Area9.Temp", oe_InvalidPath, "Üngültiger Pfad"},
        {"Area1.Line1.Count", "", "idAsPath", "Area1\\Line1\\Count", "Area1.Line1.Count", 0, "OK"},
        {"", "", "nothing", "", "", oe_InvalidPath, "Üngültiger Pfad"},
        {"", "Area1.Line1.Level", "byID", "Area1\\Line1\\Level", "Area1.Line1.Level", 0, "OK"},
        {"Bogus", "", "bogus", "", "Bogus", oe_UnknownElement, "Element unbekannt"},
        {"", "Area9.X", "unknownID", "", "Area9.X", oe_UnknownElement, "Element unbekannt"},
    };
    // All rows go into one transmitter so that its single group count can be checked against the
    // number of error-free rows.
    TOPCClientTransmitter &t = MakeTransmitter();
    for (const auto &row : rows)
        TOPCBridgedItem::Create(&t, QString::fromUtf8(row.Path), QString::fromUtf8(row.ItemID),
                                QString::fromUtf8(row.Alias));
    // A single start resolves every item, logs every fault and fills every state.
    Start();

    // Counts the rows that have no flags; with this table it reaches 6, which must equal the
    // group's item count.
    int added = 0;
    for (const auto &row : rows) {
        const TOPCBridgedItem *item = t.FindItemByAlias(QString::fromUtf8(row.Alias));
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->Path, QString::fromUtf8(row.ResolvedPath)) << row.Alias;
        EXPECT_EQ(item->ItemID, QString::fromUtf8(row.ResolvedID)) << row.Alias;
        EXPECT_EQ(item->ErrorFlags, row.Flags) << row.Alias;
        EXPECT_EQ(State(item->Alias), QString::fromUtf8(row.State)) << row.Alias;
        // Only items without an error flag get an OPC item.
        EXPECT_EQ(item->OPCItem() != nullptr, row.Flags == 0) << row.Alias;
        // A failed item has "?" as its unit; an item that resolved gets its unit read from the
        // server.
        const QString unit = Cache.ReadAttribute(item->Alias, 0, QStringLiteral("ValueUnit"));
        EXPECT_EQ(unit == QStringLiteral("?"), row.Flags != 0) << row.Alias;
        added += row.Flags == 0;
    }
    EXPECT_EQ(t.Group()->ItemCount(), added);

    // Events come in table order. Rows that resolve silently log nothing, and byName logs
    // information rather than an error because its path and ID were filled in automatically.
    const std::vector<TLoggedEvent> expected = {
        Error("Der angegebene Pfad und die ID für das OPC-Item \"%1\" passen nicht zusammen",
              "mismatch"),
        {etInformation, Sender,
         QStringLiteral("Für das OPC-Item \"byName\" war keine ID und kein vollständiger Pfad "
                        "angegeben. Beides wurde automatisch ergänzt. Bitte überprüfen Sie, ob es "
                        "sich um das richtige Item handelt.")},
        Error("Der angegebene Pfad für das OPC-Item \"%1\" ist ungültig", "badName"),
        Error("Für das OPC-Item \"%1\" ist weder Pfad noch ID angegeben", "nothing"),
        Error("Das OPC-Item \"%1\" konnte unter der angegebenen ID nicht gefunden werden", "bogus"),
        Error("Das OPC-Item \"%1\" konnte unter der angegebenen ID nicht gefunden werden",
              "unknownID"),
    };
    // TakeEvents drains the log, so the check after the reconnection sees only new events.
    EXPECT_EQ(TakeEvents(), expected);

    // Every run after a reconnection finds the same faults and keeps quiet about them.
    Bridge->Disconnect();
    // A second full start after a disconnect resolves again. The same faults must give the same
    // results without logging anything new.
    Start();
    EXPECT_EQ(TakeEvents(), std::vector<TLoggedEvent>{});
    EXPECT_EQ(t.Group()->ItemCount(), added);
}

// Checks that the resolved ID is the very same string data as the node's ID in the client's
// namespace, for an item found by path and for one found by ID.
TEST_F(TransmitterTest, ResolvedItemsShareTheItemIDsOfTheKeptAddressSpace)
{
    // Found by path and by id: item, OPC item and the client's tree hold one id string.
    TOPCClientTransmitter &t = MakeTransmitter();
    TOPCBridgedItem *byPath = TOPCBridgedItem::Create(&t, QStringLiteral("Area1\\Line1\\Temp"),
                                                      QStringLiteral("Area1.Line1.Temp"), "a");
    TOPCBridgedItem *byID =
        TOPCBridgedItem::Create(&t, QString(), QString::fromLatin1("Area1.Line1.Level"), "b");
    Start();
    // The namespace that the bridge's own client keeps after resolution.
    TOPCDAClientNamespace &tree = Bridge->OPCDAClient().Namespace();
    for (const TOPCBridgedItem *item : {byPath, byID}) {
        const TOPCDAClientNode *node = tree.FindNodeByItemID(item->ItemID, true);
        ASSERT_NE(node, nullptr) << item->Alias.toStdString();
        // QString::isSharedWith is true only when both strings point at the same data, so an equal
        // but separately held copy fails.
        EXPECT_TRUE(item->ItemID.isSharedWith(node->ItemID)) << item->Alias.toStdString();
        ASSERT_NE(item->OPCItem(), nullptr);
        EXPECT_TRUE(item->OPCItem()->ItemID.isSharedWith(node->ItemID))
            << item->Alias.toStdString();
    }
}

// The bridge is built on an editor client whose namespace lacks "Area2\Flow", while the simulated
// server still has it. The ID "Area2.Flow" is valid but has no node in the namespace that is
// handed over.
TEST_F(TransmitterTest, IDValidButMissingFromTheKnownAddressSpaceIsReportedOncePerFault)
{
    // The editor browsed before the server grew "Flow": the copy it hands over lacks the leaf.
    TOPCDAClient editor;
    PrepareClient(editor);
    editor.SetServer(QString(), QStringLiteral("Sim"), CLSID(), ProgID);
    // Browses the whole tree before the leaf is removed, so only Flow is missing from Area2.
    editor.Namespace().Browse(true);
    auto *area2 = dynamic_cast<TOPCDAClientBranch *>(
        editor.Namespace().FindNodeByPath(QStringLiteral("Area2")));
    ASSERT_NE(area2, nullptr);
    area2->RemoveChild(area2->FindChildByName(QStringLiteral("Flow"), false));
    // Replaces the fixture's bridge with one built from the editor client and the fixture's cache.
    Bridge = std::make_unique<TOPCClientBridge>(&editor, &Cache);
    // Prepares the bridge's own client against the simulation as the fixture does for its clients.
    PrepareClient(Bridge->OPCDAClient());
    TOPCClientTransmitter &t = MakeTransmitter();
    TOPCBridgedItem *flow = TOPCBridgedItem::Create(&t, QString(), QStringLiteral("Area2.Flow"),
                                                    QStringLiteral("flow"));
    TOPCBridgedItem *temp = TOPCBridgedItem::Create(&t, QString(), QStringLiteral("Area2.Temp"),
                                                    QStringLiteral("temp"));

    // No groups are created yet, so the first check sees only resolution results.
    Bridge->CreateCacheEntries();
    Bridge->ConnectAndResolveItems();
    // The ID search fails to place flow in the namespace and flags its path as invalid, while temp
    // gets its path completed from the namespace.
    EXPECT_EQ(flow->ErrorFlags, oe_InvalidPath);
    EXPECT_EQ(temp->Path, QStringLiteral("Area2\\Temp"));
    EXPECT_EQ(TakeEvents(), (std::vector<TLoggedEvent>{Error(
                                "Die ID für das OPC-Item \"%1\" ist zwar gültig, es kann jedoch "
                                "im Namensraum nicht gefunden werden",
                                "flow")}));

    // The next run clears the mark before it searches again; the same fault stays unreported.
    Bridge->ConnectAndResolveItems();
    // Groups are built after the second resolution. Flow stays flagged and must not be added to a
    // group.
    Bridge->CreateGroups();
    // The fault is the same as before, so nothing is logged again.
    EXPECT_EQ(TakeEvents(), std::vector<TLoggedEvent>{});
    EXPECT_EQ(flow->ErrorFlags, oe_InvalidPath);
    EXPECT_EQ(flow->OPCItem(), nullptr);
    EXPECT_EQ(State(QStringLiteral("flow")), QStringLiteral("Üngültiger Pfad"));
}

// Two transmitters resolve one after the other, each in its own modal run. A later group failure
// must still close each display and restore the cursor.
TEST_F(TransmitterTest, ProgressShowsThePhasesAndIsClosedAndRestoredAfterAFailure)
{
    TRecordingProgress progress;
    // MakeBridge returns the new bridge, so the progress double is attached before any transmitter
    // exists.
    MakeBridge().SetResolveProgress(&progress);
    TOPCClientTransmitter &t1 = MakeTransmitter(QStringLiteral("G1"));
    TOPCBridgedItem::Create(&t1, QStringLiteral("Flow"), QString(), QStringLiteral("a"));
    TOPCBridgedItem::Create(&t1, QStringLiteral("Area1\\Line1\\Temp"), QString(),
                            QStringLiteral("b"));
    TOPCClientTransmitter &t2 = MakeTransmitter(QStringLiteral("G2"));
    TOPCBridgedItem::Create(&t2, QString(), QStringLiteral("Area2.Temp"), QStringLiteral("c"));
    Bridge->CreateCacheEntries();
    // Each transmitter runs its own resolution, so the display sequence appears twice.
    Bridge->ConnectAndResolveItems();

    // One resolution runs three phases in turn: search by name, validate, search by ID. The
    // hourglass and the modal window frame them.
    const std::vector<QString> run = {QStringLiteral("open"),
                                      QStringLiteral("hourglass"),
                                      QStringLiteral("lblSearchByName bold"),
                                      QStringLiteral("lblSearchByName normal"),
                                      QStringLiteral("lblValidateItems bold"),
                                      QStringLiteral("lblValidateItems normal"),
                                      QStringLiteral("lblSearchByID bold"),
                                      QStringLiteral("lblSearchByID normal"),
                                      QStringLiteral("cursor"),
                                      QStringLiteral("close")};
    std::vector<QString> twice = run;
    twice.insert(twice.end(), run.begin(), run.end());
    EXPECT_EQ(progress.Calls, twice);
    // Only the first transmitter's items have paths; item c is ID only, so its searched text is
    // empty.
    EXPECT_EQ(progress.Searched,
              (std::vector<QString>{QStringLiteral("Flow"), QStringLiteral("Area1\\Line1\\Temp"),
                                    QString()}));
    EXPECT_GT(progress.Visits, 0);
    TakeEvents();

    // The validation group cannot be made: the first resolution ends, the second still runs,
    // and the cache is refreshed afterwards.
    progress.Calls.clear();
    // Makes group creation in the simulated server fail, which stops each resolution after its
    // validation phase.
    Sim->Knobs().AddGroupError = E_OUTOFMEMORY;
    // Marks c with a stale state so that the refresh after the failure can be seen overwriting it.
    Cache.WriteAttribute(QStringLiteral("c"), t2.Items(0)->IndexHint, QStringLiteral("OPCState"),
                         QStringLiteral("stale"));
    Bridge->ConnectAndResolveItems();
    // The search-by-ID phase is missing here because the failure ends the run, yet the cursor and
    // close entries still follow.
    const std::vector<QString> failed = {QStringLiteral("open"),
                                         QStringLiteral("hourglass"),
                                         QStringLiteral("lblSearchByName bold"),
                                         QStringLiteral("lblSearchByName normal"),
                                         QStringLiteral("lblValidateItems bold"),
                                         QStringLiteral("lblValidateItems normal"),
                                         QStringLiteral("cursor"),
                                         QStringLiteral("close")};
    std::vector<QString> both = failed;
    both.insert(both.end(), failed.begin(), failed.end());
    EXPECT_EQ(progress.Calls, both);
    const TLoggedEvent failure{etError, Sender, EOPCException(E_OUTOFMEMORY).Message()};
    // One failure event per transmitter, carrying the exception's own message.
    EXPECT_EQ(TakeEvents(), (std::vector<TLoggedEvent>{failure, failure}));
    // The refresh after the failed resolutions replaces the stale state with the read error text.
    EXPECT_EQ(State(QStringLiteral("c")), QStringLiteral("Lesefehler"));
    // No group is left on the client after the failures.
    EXPECT_EQ(Bridge->OPCDAClient().GroupCount(), 0);
}

// Two transmitters share the group name "Same". The server refuses the second of them, while the
// third, with another name, is created.
TEST_F(TransmitterTest, GroupThatCannotBeCreatedIsReportedOnceAndTheOthersAreCreated)
{
    MakeBridge();
    TOPCClientTransmitter &first = MakeTransmitter(QStringLiteral("Same"));
    TOPCBridgedItem::Create(&first, QString(), QStringLiteral("Area2.Temp"), QStringLiteral("a"));
    // A second group of the same name is refused by the server.
    TOPCClientTransmitter &twin = MakeTransmitter(QStringLiteral("Same"));
    TOPCBridgedItem::Create(&twin, QString(), QStringLiteral("Area2.Flow"), QStringLiteral("b"));
    TOPCClientTransmitter &third = MakeTransmitter(QStringLiteral("Other"));
    TOPCBridgedItem::Create(&third, QString(), QStringLiteral("Area1.Line1.Temp"),
                            QStringLiteral("c"));
    // Start already creates groups once. The extra CreateGroups and RefreshCache calls show that
    // the same refusal is not logged again.
    Start();
    Bridge->CreateGroups();
    Bridge->RefreshCache();

    EXPECT_EQ(TakeEvents(), (std::vector<TLoggedEvent>{
                                {etError, Sender,
                                 QStringLiteral("Fehler beim Erzeugen der Gruppe. Meldung: ") +
                                     EOPCException(OPC_E_DUPLICATENAME).Message()}}));
    EXPECT_EQ(twin.ErrorFlags, oe_GroupError);
    EXPECT_EQ(twin.Group(), nullptr);
    // The bridge's own flags also carry the group error of its transmitter.
    EXPECT_EQ(Bridge->ErrorFlags(), oe_GroupError);
    EXPECT_EQ(State(QStringLiteral("b")), QStringLiteral("Fehler beim Hinzufügen der Gruppe"));
    EXPECT_EQ(State(QStringLiteral("a")), QStringLiteral("OK"));
    EXPECT_EQ(State(QStringLiteral("c")), QStringLiteral("OK"));

    // After a rename the group can be created, and the next CreateGroups clears the transmitter's
    // flag.
    twin.Name = QStringLiteral("Renamed");
    Bridge->CreateGroups();
    EXPECT_EQ(twin.ErrorFlags, 0);
    Bridge->RefreshCache();
    EXPECT_EQ(State(QStringLiteral("b")), QStringLiteral("OK"));
}

// An item that passes validation but is refused when added to the group is flagged and logged
// once. It recovers on a later group creation once the server accepts it.
TEST_F(TransmitterTest, ItemsRefusedByAddItemsAreMarkedAndRecoverWhenAccepted)
{
    MakeBridge();
    TOPCClientTransmitter &t = MakeTransmitter();
    TOPCBridgedItem *good =
        TOPCBridgedItem::Create(&t, QString(), QStringLiteral("Area2.Temp"), QStringLiteral("a"));
    TOPCBridgedItem *refused =
        TOPCBridgedItem::Create(&t, QString(), QStringLiteral("Area2.Flow"), QStringLiteral("b"));
    Bridge->CreateCacheEntries();
    // Resolution runs before the rejection is set, so both items validate.
    Bridge->ConnectAndResolveItems();
    // Validated first, refused when added.
    Sim->Knobs().RejectedItemIDs = {{QStringLiteral("Area2.Flow"), OPC_E_BADRIGHTS}};
    // The refusal is applied only when items are added to the group.
    Bridge->CreateGroups();
    const std::vector<TLoggedEvent> events = TakeEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].Type, etError);
    // Only the start of the message is fixed; the rest depends on the server's error text.
    EXPECT_TRUE(events[0].Message.startsWith(QStringLiteral("Fehler in AddItems")))
        << events[0].Message.toStdString();
    EXPECT_EQ(refused->ErrorFlags, oe_AddItemError);
    EXPECT_EQ(good->ErrorFlags, 0);

    // Refreshing reads only what the server holds, so it has nothing to complain about.
    Bridge->RefreshCache();
    EXPECT_EQ(TakeEvents(), std::vector<TLoggedEvent>{});
    EXPECT_EQ(State(QStringLiteral("a")), QStringLiteral("OK"));
    EXPECT_EQ(State(QStringLiteral("b")),
              QStringLiteral("Element konnte der Gruppe nicht hinzugefügt werden"));

    // After a disconnect with the rejection removed, CreateGroups adds the item and clears its
    // flag.
    Bridge->Disconnect();
    Sim->Knobs().RejectedItemIDs.clear();
    Bridge->CreateGroups();
    EXPECT_EQ(refused->ErrorFlags, 0);
    Bridge->RefreshCache();
    EXPECT_EQ(State(QStringLiteral("b")), QStringLiteral("OK"));
}

// Changes the ID after resolution to one the server does not know. The failed property request
// then puts the error message into the unit and description attributes, and the item is flagged as
// not added.
TEST_F(TransmitterTest, PropertyRequestFailureBecomesTheAttributeText)
{
    MakeBridge();
    TOPCClientTransmitter &t = MakeTransmitter();
    TOPCBridgedItem *item =
        TOPCBridgedItem::Create(&t, QString(), QStringLiteral("Area2.Temp"), QStringLiteral("a"));
    Bridge->CreateCacheEntries();
    Bridge->ConnectAndResolveItems();
    item->ItemID = QStringLiteral("Area2.Unknown");
    Bridge->CreateGroups();
    const QString message = EOPCException(OPC_E_UNKNOWNITEMID).Message();
    EXPECT_EQ(Cache.ReadAttribute(QStringLiteral("a"), 0, QStringLiteral("ValueUnit")), message);
    EXPECT_EQ(Cache.ReadAttribute(QStringLiteral("a"), 0, QStringLiteral("Description")), message);
    EXPECT_EQ(item->ErrorFlags, oe_AddItemError);
}

// Connects without creating cache entries first. Two items with the same alias share one cache
// entry once CreateGroup reads their properties.
TEST_F(TransmitterTest, ItemsWithoutCacheEntryGetOneWhenPropertiesAreRead)
{
    MakeBridge();
    ASSERT_TRUE(Bridge->Connect());
    TOPCClientTransmitter &t = MakeTransmitter();
    TOPCBridgedItem::Create(&t, QString(), QStringLiteral("Area2.Temp"), QStringLiteral("a"));
    TOPCBridgedItem::Create(&t, QString(), QStringLiteral("Area2.Temp"), QStringLiteral("a"));
    t.CreateGroup();
    // Two items with one alias give a single entry.
    EXPECT_EQ(Cache.Count(), 1);
    // "K" is the unit the simulated server reports for Area2.Temp.
    EXPECT_EQ(Cache.ReadAttribute(QStringLiteral("a"), 0, QStringLiteral("ValueUnit")),
              QStringLiteral("K"));
}

// Processes pending messages once, at the given node visit, as the progress window may.
class TPumpingProgress : public TRecordingProgress
{
public:
    // pumpAt is the visit count at which pending events are processed.
    explicit TPumpingProgress(int pumpAt) : m_PumpAt(pumpAt) {}
    void NodeVisited(const QString &name) override
    {
        TRecordingProgress::NodeVisited(name);
        // Processes events once, only when the count equals the trigger exactly.
        if (Visits == m_PumpAt)
            QCoreApplication::processEvents();
    }

private:
    int m_PumpAt;
};

// A shutdown request that is delivered while resolution is browsing disconnects the bridge and
// ends only that resolution. The receiver learns of the shutdown only on a later pass of the event
// loop.
TEST_F(TransmitterTest, ShutdownHandledInsideTheProgressDisplayEndsOnlyThatResolution)
{
    // The third node is the first one below "Area2", received while that branch is browsed.
    TPumpingProgress progress(3);
    MakeBridge().SetResolveProgress(&progress);
    TOPCClientTransmitter &t = MakeTransmitter();
    TOPCBridgedItem *item =
        TOPCBridgedItem::Create(&t, QStringLiteral("Area2\\Flow"), QString(), QStringLiteral("a"));
    Bridge->CreateCacheEntries();
    ASSERT_TRUE(Bridge->Connect());
    // The shutdown is only requested here; it reaches the bridge when events are processed during
    // the browse.
    Sim->RequestShutdown(QStringLiteral("Wartung"));
    Bridge->ConnectAndResolveItems();

    EXPECT_FALSE(Bridge->Connected());
    // Right after resolution the receiver has not yet been told; the notice is delivered by the
    // next event processing.
    EXPECT_EQ(Receiver.Shutdowns, 0);
    QCoreApplication::processEvents();
    EXPECT_EQ(Receiver.Shutdowns, 1);
    const std::vector<TLoggedEvent> events = TakeEvents();
    ASSERT_EQ(events.size(), 2u);
    // The first event reports the shutdown with its reason; the second is the transmitter's error
    // about the interrupted resolution.
    EXPECT_EQ(events[0].Message, QStringLiteral("Der Quellserver wurde beendet (Grund: Wartung)."));
    EXPECT_EQ(events[1].Type, etError);
    EXPECT_EQ(events[1].Sender, Sender);
    // The item ID was never completed because resolution ended before the ID was found.
    EXPECT_EQ(item->ItemID, QString());
    EXPECT_EQ(progress.Calls.back(), QStringLiteral("close"));
    // After the disconnect the client's namespace has no children left.
    EXPECT_EQ(Bridge->OPCDAClient().Namespace().Child(0), nullptr);
}

} // namespace
