/*
 * Tests the OPC DA client namespace tree (browsing, escaped paths, item ID resolution, property
 * reads, lookup indexes, cloning) against two servers. The first is a scripted fake that records
 * every call it gets. The second is a registered simulation server. NamespaceFakeTest builds a
 * small fake tree whose names contain backslashes and points both of Root's interfaces at the
 * fake. It also raises event logging so that traced outgoing calls can be compared. TakeCalls
 * empties the record, so each check sees only the calls made since the previous take.
 * NamespaceTreeTest builds trees by hand with Browsed set, so no server is involved.
 * NamespaceSimTest connects through COM and drops its interface pointers before unregistering.
 */
#include "opc/xOPCDAClientNamespace.h"

#include "eventlog/xEventLog.h"
#include "opc/OPCError.h"
#include "opcsim/OPCSimulation.h"
#include "platform/com/Connection.h"
#include "platform/com/Guid.h"
#include "support/EventCapture.h"

#include <gtest/gtest.h>

#include <QStringList>
#include <map>

namespace {

// A scripted server that records every call, for the call sequences the simulation cannot show.
class TFakeServer : public TComObject<IOPCBrowseServerAddressSpace, IOPCItemProperties>
{
public:
    // One browse position's branch and leaf names, returned by BrowseOPCItemIDs in list order.
    struct TLevel
    {
        QStringList Branches;
        QStringList Leaves;
    };

    // Records "Org" and reports the Organization field, which is hierarchical unless a test
    // changes it before the first browse.
    HRESULT QueryOrganization(OPCNAMESPACETYPE &organization) override
    {
        Calls << QStringLiteral("Org");
        organization = Organization;
        return S_OK;
    }
    // BROWSE_TO empties Position only when ToRootResult is S_OK. UP consumes the next scripted
    // result and pops a level only on S_OK. Any other direction counts as a move down into name,
    // which must be a branch at the current position or the call answers E_INVALIDARG.
    HRESULT ChangeBrowsePosition(OPCBROWSEDIRECTION direction, const QString &name) override
    {
        if (direction == OPC_BROWSE_TO) {
            Calls << QStringLiteral("To");
            if (ToRootResult == S_OK)
                Position.clear();
            return ToRootResult;
        }
        if (direction == OPC_BROWSE_UP) {
            Calls << QStringLiteral("Up");
            // Example: UpResults {S_OK, S_OK, E_FAIL} with UpDefault E_FAIL answers S_OK, S_OK,
            // E_FAIL, and then E_FAIL for every later call.
            const HRESULT hr = UpResults.empty() ? UpDefault : UpResults.front();
            if (!UpResults.empty())
                UpResults.erase(UpResults.begin());
            // At the root an S_OK climb leaves Position empty, so with UpDefault S_OK a client can
            // keep climbing without ever being refused.
            if (hr == S_OK && !Position.isEmpty())
                Position.removeLast();
            return hr;
        }
        Calls << QStringLiteral("Down ") + name;
        // Joining with '/' keeps a name that itself ends in a backslash as one key segment, e.g.
        // {"C\", "D"} becomes "C\/D".
        if (!Tree[Position.join(u'/')].Branches.contains(name))
            return E_INVALIDARG;
        Position << name;
        return S_OK;
    }
    // Lists the names at the current position; the filter, data type and access arguments are
    // ignored.
    HRESULT BrowseOPCItemIDs(OPCBROWSETYPE type, const QString &, VARTYPE, DWORD,
                             ComPtr<IEnumString> &names) override
    {
        Calls << (type == OPC_BRANCH ? QStringLiteral("Branches") : QStringLiteral("Leaves"));
        // The leaf error is checked before the missing-enumerator case, and branch enumeration
        // never fails.
        if (type == OPC_LEAF && LeafBrowseError != S_OK)
            return LeafBrowseError;
        // S_FALSE with names left unset stands for a server that returns no enumerator at all.
        if (NullEnumerator)
            return S_FALSE;
        // operator[] inserts an empty level for an unscripted position, so browsing there yields
        // empty lists.
        const TLevel &level = Tree[Position.join(u'/')];
        names = MakeCom<TEnumString>(
            std::vector<QString>((type == OPC_BRANCH ? level.Branches : level.Leaves).begin(),
                                 (type == OPC_BRANCH ? level.Branches : level.Leaves).end()));
        return S_OK;
    }
    HRESULT GetItemID(const QString &dataID, QString &itemID) override
    {
        Calls << QStringLiteral("ItemID ") + dataID;
        if (ItemIDError != S_OK)
            return ItemIDError;
        // The ID is the position and the leaf name joined by '.', e.g. position {"C\", "D"} and
        // "Deep" give "C\.D.Deep". The leaf name is not checked against the tree.
        itemID = (QStringList(Position) << dataID).join(u'.');
        return S_OK;
    }
    HRESULT BrowseAccessPaths(const QString &, ComPtr<IEnumString> &) override { return E_NOTIMPL; }
    HRESULT QueryAvailableProperties(const QString &, std::vector<DWORD> &, std::vector<QString> &,
                                     std::vector<VARTYPE> &) override
    {
        return E_NOTIMPL;
    }
    // Records the item and the requested ids, then always answers with the same two values: data
    // type VT_R4 and readable|writeable access.
    HRESULT GetItemProperties(const QString &itemID, std::span<const DWORD> ids,
                              std::vector<TVariant> &data, std::vector<HRESULT> &errors) override
    {
        QStringList list;
        for (DWORD id : ids)
            list << QString::number(id);
        Calls << QStringLiteral("Props %1 %2").arg(itemID, list.join(u','));
        data = {TVariant::FromI2(VT_R4), TVariant::FromI4(OPC_READABLE | OPC_WRITEABLE)};
        errors = {S_OK, S_OK};
        return S_OK;
    }
    HRESULT LookupItemIDs(const QString &, std::span<const DWORD>, std::vector<QString> &,
                          std::vector<HRESULT> &) override
    {
        return E_NOTIMPL;
    }

    // Hands back the calls recorded since the last take and leaves the record empty.
    QStringList TakeCalls() { return std::exchange(Calls, {}); }

    std::map<QString, TLevel> Tree; // keyed by the position's names joined by '/'
    // Current browse position as branch names from the root; empty at the root.
    QStringList Position;
    QStringList Calls;
    OPCNAMESPACETYPE Organization = OPC_NS_HIERARCHIAL;
    // Answer to BROWSE_TO; any other value leaves Position unchanged.
    HRESULT ToRootResult = S_OK;
    // Scripted answers to successive UP moves, consumed front first.
    std::vector<HRESULT> UpResults;
    // Answer to UP once UpResults is used up.
    HRESULT UpDefault = E_FAIL;
    HRESULT LeafBrowseError = S_OK;
    HRESULT ItemIDError = S_OK;
    // When set, every enumeration that gets past the leaf error check returns S_FALSE without an
    // enumerator.
    bool NullEnumerator = false;
};

class NamespaceFakeTest : public ::testing::Test
{
protected:
    NamespaceFakeTest()
    {
        // The root holds branches "A\B" and "C\" and leaf "Top". "A\B" holds T1 and T2, "C\" holds
        // branch D and leaf T1, and D holds Deep. The backslashes in names exercise the path
        // escaping.
        Server->Tree[QString()] = {{QStringLiteral("A\\B"), QStringLiteral("C\\")},
                                   {QStringLiteral("Top")}};
        Server->Tree[QStringLiteral("A\\B")] = {{}, {QStringLiteral("T1"), QStringLiteral("T2")}};
        Server->Tree[QStringLiteral("C\\")] = {{QStringLiteral("D")}, {QStringLiteral("T1")}};
        Server->Tree[QStringLiteral("C\\/D")] = {{}, {QStringLiteral("Deep")}};
        // Both interfaces point at the same fake, so every server call lands in one record.
        Root.BrowseServerAddressSpace = Server;
        Root.ItemProperties = Server;
        // Level 5 with no rate limit logs every traced outgoing call; TakeEntries drops whatever
        // was logged during setup.
        EventLogger().SetLoggingLevel(5);
        EventLogger().SetLimitMessageRate(false);
        EventLogger().TakeEntries();
    }
    // Puts the logging level back to 3 so later tests run at that level.
    ~NamespaceFakeTest() override { EventLogger().SetLoggingLevel(3); }

    // Drains all logged events and keeps only the messages of the given type, so a second call
    // sees only newer events.
    static QStringList Messages(TEventType type)
    {
        QStringList result;
        for (const TLoggedEvent &event : TakeLoggedEvents())
            if (event.Type == type)
                result << event.Message;
        return result;
    }

    ComPtr<TFakeServer> Server = MakeCom<TFakeServer>();
    TOPCDAClientNamespace Root;
};

TEST_F(NamespaceFakeTest, BrowseReadsBranchesThenLeavesAndTracesEveryCall)
{
    // The first ChildCount browses once: the organization query, then a move to the root before
    // each of the branch and leaf enumerations. That gives 3 children, two branches and one leaf.
    EXPECT_EQ(Root.ChildCount(), 3);
    EXPECT_EQ(Server->TakeCalls(), QStringList({"Org", "To", "Branches", "To", "Leaves"}));
    const QStringList traces = Messages(etInformation);
    EXPECT_EQ(traces, QStringList({
                          "Ausgehender OPC-Aufruf: IOPCBrowseServerAddressSpace.QueryOrganization",
                          "Ausgehender OPC-Aufruf: IOPCBrowseServerAddressSpace."
                          "ChangeBrowsePosition(OPC_BROWSE_TO, '')",
                          "Ausgehender OPC-Aufruf: IOPCBrowseServerAddressSpace."
                          "BrowseOPCItemIDs(OPC_BRANCH,'')",
                          "Ausgehender OPC-Aufruf: IOPCBrowseServerAddressSpace."
                          "ChangeBrowsePosition(OPC_BROWSE_TO, '')",
                          "Ausgehender OPC-Aufruf: IOPCBrowseServerAddressSpace."
                          "BrowseOPCItemIDs(OPC_LEAF,'')",
                      }));
    // Index 1 is "C\": children come branches first, in enumeration order.
    auto *c = dynamic_cast<TOPCDAClientBranch *>(Root.Child(1));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->ChildCount(), 2);
    // Browsing a branch repeats the move to the root and the descent before each of its two
    // enumerations.
    EXPECT_EQ(Server->TakeCalls(),
              QStringList({"To", "Down C\\", "Branches", "To", "Down C\\", "Leaves"}));
    EXPECT_EQ(Root.ChildCount(), 3); // browsed once
    EXPECT_TRUE(Server->TakeCalls().isEmpty());

    // Inside a name a backslash is doubled, and a single backslash separates levels. So this path
    // names "C\", "D" and "Deep", and the lookup browses every level on the way.
    auto *deep = dynamic_cast<TOPCDAClientLeaf *>(Root.FindNodeByPath("C\\\\\\D\\Deep"));
    ASSERT_NE(deep, nullptr);
    Server->TakeCalls();
    EXPECT_EQ(deep->GetItemID(), "C\\.D.Deep");
    // Resolving a leaf descends from the root to its parent and then asks for the ID of the leaf's
    // own name.
    EXPECT_EQ(Server->TakeCalls(), QStringList({"To", "Down C\\", "Down D", "ItemID Deep"}));
}

TEST_F(NamespaceFakeTest, FlatServerReadsOneLeafEnumerationWithoutMoves)
{
    // Set before the first browse so the organization query reports a flat space.
    Server->Organization = OPC_NS_FLAT;
    EXPECT_EQ(Root.ChildCount(), 1); // the top level's leaves only
    // A flat space is read with a single leaf enumeration at the current position, with no moves,
    // so only "Top" appears.
    EXPECT_EQ(Server->TakeCalls(), QStringList({"Org", "Leaves"}));
    EXPECT_EQ(Root.Organization(), DWORD(OPC_NS_FLAT));
    // Organization() answers from the value read during the browse without asking the server
    // again.
    EXPECT_TRUE(Server->TakeCalls().isEmpty());
}

TEST_F(NamespaceFakeTest, MoveToRootRefusedClimbsUp)
{
    // Each case scripts the climb that follows a refused BROWSE_TO: how many UP moves happen,
    // whether a warning is logged, and whether the last failure is raised.
    struct Case
    {
        const char *name;
        std::vector<HRESULT> up;
        HRESULT upDefault;
        int moves;
        bool warning;
        bool raises;
    };
    // Three ups ending in E_FAIL stop quietly. Endless S_OK stops after 100 ups with the
    // incomplete-namespace warning. E_ACCESSDENIED is raised with its code, and S_FALSE ends the
    // climb after one move.
    const Case cases[] = {
        {"E_FAIL after the third move", {S_OK, S_OK, E_FAIL}, E_FAIL, 3, false, false},
        {"never confirmed", {}, S_OK, 100, true, false},
        {"other failure", {S_OK}, E_ACCESSDENIED, 2, false, true},
        {"positive code", {S_FALSE}, E_FAIL, 1, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Server->ToRootResult = E_INVALIDARG;
        Server->UpResults = c.up;
        Server->UpDefault = c.upDefault;
        // Set for every case; the expected count of exactly 1 + moves calls leaves no room for an
        // organization query.
        Root.KnownOrganization = OPC_NS_HIERARCHIAL;
        // Empties both the call record and the log so each case counts only its own calls and
        // messages.
        Server->TakeCalls();
        EventLogger().TakeEntries();
        if (c.raises) {
            try {
                Root.BrowseTo();
                ADD_FAILURE() << "no exception";
            } catch (const EOPCException &e) {
                EXPECT_EQ(e.ErrorCode(), E_ACCESSDENIED);
            }
        } else {
            Root.BrowseTo();
        }
        const QStringList calls = Server->TakeCalls();
        EXPECT_EQ(calls.size(), 1 + c.moves);
        EXPECT_EQ(calls.count("Up"), c.moves);
        const auto entries = EventLogger().TakeEntries();
        int info = 0;
        int warnings = 0;
        for (const auto &e : entries) {
            // The non-compliance note for the refused move to the root must appear exactly once in
            // every case.
            info += e->Message ==
                        "IOPCBrowseServerAddressSpace.ChangeBrowsePosition(OPC_BROWSE_TO, "
                        "'') hat E_INVALIDARG zurückgegeben, der Server scheint nicht "
                        "OPCDA2.0-konform zu sein." &&
                    e->EventType == etInformation;
            warnings += e->EventType == etWarning &&
                        e->Message == "Das Browsen zum Root-Element hat möglicherweise nicht "
                                      "funktioniert. Der Namespace könnte unvollständig sein.";
        }
        EXPECT_EQ(info, 1);
        EXPECT_EQ(warnings, c.warning ? 1 : 0);
    }
}

TEST_F(NamespaceFakeTest, EmptyOrMissingEnumeratorMakesABrowsedEmptyBranch)
{
    // The added branch name lets the descent into "Empty" succeed; with no level scripted for it,
    // operator[] makes its enumerations empty.
    Server->Tree[QString()].Branches << QStringLiteral("Empty");
    for (bool nullEnumerator : {false, true}) {
        SCOPED_TRACE(nullEnumerator);
        // Released so the test keeps a raw pointer while Root owns the node.
        TOPCDAClientBranch *branch = Root.NewBranch(QStringLiteral("Empty")).release();
        Root.AddChild(std::unique_ptr<TOPCDAClientNode>(branch));
        // Marked browsed so Root is not browsed from the server while the hand-added branch is
        // examined.
        Root.Browsed = true;
        Server->NullEnumerator = nullEnumerator;
        // An empty or missing enumerator still marks the branch browsed with no children, so the
        // second count makes no call.
        EXPECT_EQ(branch->ChildCount(), 0);
        EXPECT_TRUE(branch->Browsed);
        Server->TakeCalls();
        EXPECT_EQ(branch->ChildCount(), 0);
        EXPECT_TRUE(Server->TakeCalls().isEmpty());
        // Empties Root so the second pass adds a fresh branch.
        Root.Clear();
    }
}

TEST_F(NamespaceFakeTest, FailedBrowseKeepsNothingAndTriesAgain)
{
    Server->LeafBrowseError = E_OUTOFMEMORY;
    // The leaf enumeration fails after the branch enumeration succeeded, yet no children are kept
    // and Browsed stays false.
    EXPECT_THROW(Root.ChildCount(), EOPCException);
    EXPECT_FALSE(Root.Browsed);
    EXPECT_EQ(Root.Child(0), nullptr);
    Server->LeafBrowseError = S_OK;
    // The next count browses again from scratch; LeafCount 1 shows the first attempt left no extra
    // leaves behind.
    EXPECT_EQ(Root.ChildCount(), 3);
    EXPECT_EQ(Root.LeafCount, 1);
}

TEST_F(NamespaceFakeTest, ItemIDFailureStaysEmptyAndIsAskedAgain)
{
    Root.Browse(true);
    auto *leaf = dynamic_cast<TOPCDAClientLeaf *>(Root.FindNodeByPath("Top"));
    ASSERT_NE(leaf, nullptr);
    std::vector<TOPCDAClientLeaf *> resolving;
    // The root handler runs for each server request for an item ID, the failed one included, but
    // not for a cached ID.
    Root.OnResolveItemID = [&](TOPCDAClientLeaf *l) { resolving.push_back(l); };
    Server->ItemIDError = E_FAIL;
    // A failed request leaves the ID empty and uncached.
    EXPECT_EQ(leaf->GetItemID(), QString());
    Server->ItemIDError = S_OK;
    EXPECT_EQ(leaf->GetItemID(), "Top");
    EXPECT_EQ(leaf->GetItemID(), "Top");
    // Two requests for three reads: the success is cached, and the third read makes no call.
    EXPECT_EQ(Server->TakeCalls().count("ItemID Top"), 2);
    EXPECT_EQ(resolving, std::vector<TOPCDAClientLeaf *>({leaf, leaf}));
}

TEST_F(NamespaceFakeTest, LeafsOwnResolveHandlerComesBeforeTheNearestAncestors)
{
    Root.Browse(true);
    auto *leaf = dynamic_cast<TOPCDAClientLeaf *>(Root.FindNodeByPath("Top"));
    ASSERT_NE(leaf, nullptr);
    std::vector<QString> raised;
    Root.OnResolveItemID = [&](TOPCDAClientLeaf *) { raised.push_back("root"); };
    EXPECT_FALSE(leaf->OnResolveItemID);
    // The leaf's own handler is preferred; without one, the nearest ancestor's handler is used,
    // here the root's.
    leaf->OnResolveItemID = [&](TOPCDAClientLeaf *l) { raised.push_back(l->Name); };
    EXPECT_TRUE(leaf->OnResolveItemID);
    Server->ItemIDError = E_FAIL;
    EXPECT_EQ(leaf->GetItemID(), QString());
    const TLeafResolveHandler copy = leaf->OnResolveItemID;
    // ItemIDError is still E_FAIL, so each later GetItemID asks the server again and raises a
    // handler.
    leaf->OnResolveItemID = nullptr;
    EXPECT_FALSE(leaf->OnResolveItemID);
    leaf->GetItemID();
    // An empty closure counts as none; a copy calls what the original called.
    leaf->OnResolveItemID = std::function<void(TOPCDAClientLeaf *)>();
    EXPECT_FALSE(leaf->OnResolveItemID);
    leaf->GetItemID();
    copy(leaf);
    // In order: the leaf's own handler, then the root's for nullptr, the root's again for an empty
    // function, and finally the copy.
    EXPECT_EQ(raised, (std::vector<QString>{"Top", "root", "root", "Top"}));
}

TEST_F(NamespaceFakeTest, PropertiesAreReadOnceInOneCall)
{
    auto *leaf = dynamic_cast<TOPCDAClientLeaf *>(Root.FindNodeByPath("A\\\\B\\T2"));
    ASSERT_NE(leaf, nullptr);
    Server->TakeCalls();
    // The first property read asks for ids 1 and 5 in a single call for the resolved ID "A\B.T2".
    // Both getters are then served from that one answer.
    EXPECT_EQ(leaf->GetAccessRights(), DWORD(OPC_READABLE | OPC_WRITEABLE));
    EXPECT_EQ(leaf->GetAccessRights(), DWORD(OPC_READABLE | OPC_WRITEABLE));
    EXPECT_EQ(leaf->GetDataType(), VARTYPE(VT_R4));
    const QStringList calls = Server->TakeCalls();
    EXPECT_EQ(calls.filter("Props").join(u'|'), "Props A\\B.T2 1,5");
}

TEST_F(NamespaceFakeTest, PathsRoundTripWithDoubledSeparators)
{
    // Browses the whole tree first so every lookup below works on existing nodes.
    Root.Browse(true);
    struct Case
    {
        const char *path;
        const char *name; // null: not found
    };
    // Doubled backslashes stand for one inside a name. "Top\T1" fails because Top is a leaf,
    // "A\B\T1" fails because single backslashes split it into A and B, and the empty path finds
    // nothing.
    const Case cases[] = {
        {"A\\\\B\\T1", "T1"},       {"A\\\\B", "A\\B"}, {"C\\\\", "C\\"},
        {"C\\\\\\D\\Deep", "Deep"}, {"X\\T1", nullptr}, {"Top\\T1", nullptr},
        {"A\\B\\T1", nullptr},      {"", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        TOPCDAClientNode *node = Root.FindNodeByPath(c.path);
        if (!c.name) {
            EXPECT_EQ(node, nullptr);
            continue;
        }
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->Name, c.name);
        // Building the path from the node must give back exactly the escaped path it was found by.
        EXPECT_EQ(GetNodePath(node), c.path);
    }
    // The root's own path is empty, even though looking up the empty path finds nothing.
    EXPECT_EQ(GetNodePath(&Root), QString());
    // Items keep their paths: built at their exact size.
    const QString deep = GetNodePath(Root.FindNodeByPath("C\\\\\\D\\Deep"));
    EXPECT_EQ(deep.capacity(), deep.size());
    EXPECT_EQ(UnescapeName("a\\\\\\\\b\\\\"), "a\\\\b\\");
}

TEST_F(NamespaceFakeTest, ItemIDSearchFollowsTreeOrderAndSeesChanges)
{
    // A miss browses everything and resolves every leaf.
    EXPECT_EQ(Root.FindNodeByItemID("nothing", true), nullptr);
    for (const char *path : {"A\\\\B", "C\\\\", "C\\\\\\D"})
        EXPECT_TRUE(dynamic_cast<TOPCDAClientBranch *>(Root.FindNodeByPath(path))->Browsed);
    Server->TakeCalls();
    TOPCDAClientNode *t1 = Root.FindNodeByPath("C\\\\\\T1");
    EXPECT_EQ(Root.FindNodeByItemID("C\\.T1", true), t1);
    // With false only Root's own children are searched, and the T1 under "C\" is a grandchild.
    EXPECT_EQ(Root.FindNodeByItemID("C\\.T1", false), nullptr);
    EXPECT_TRUE(Server->TakeCalls().isEmpty());

    // An earlier node with the same id wins; a later one does not.
    auto *ab = dynamic_cast<TOPCDAClientBranch *>(Root.FindNodeByPath("A\\\\B"));
    ab->AddChild(std::make_unique<TOPCDAClientLeaf>("Copy", "C\\.T1"));
    TOPCDAClientNode *copy = Root.FindNodeByPath("A\\\\B\\Copy");
    EXPECT_EQ(Root.FindNodeByItemID("C\\.T1", true), copy);
    // With the copy renamed, "C\.T1" leads back to t1, and "renamed" finds the copy ahead of the
    // later root leaf "Late".
    copy->ItemID = "renamed";
    EXPECT_EQ(Root.FindNodeByItemID("C\\.T1", true), t1);
    Root.AddChild(std::make_unique<TOPCDAClientLeaf>("Late", "renamed"));
    EXPECT_EQ(Root.FindNodeByItemID("renamed", true), copy);
    // Removing the earlier node uncovers the later one.
    EXPECT_NE(ab->RemoveChild(copy), nullptr);
    EXPECT_EQ(Root.FindNodeByItemID("renamed", true), Root.FindNodeByPath("Late"));
    // By name the first T1 in tree order wins unless an item ID is also given to narrow the match.
    EXPECT_EQ(Root.FindChildByName("T1", true), Root.FindNodeByPath("A\\\\B\\T1"));
    EXPECT_EQ(Root.FindChildByName("T1", true, "C\\.T1"), t1);
}

TEST(NamespaceTreeTest, ReleasedIndexesAreBuiltAgainFromTheTreeAsItIsNow)
{
    TOPCDAClientNamespace root;
    root.Browsed = true;
    auto owned = std::make_unique<TOPCDAClientBranch>("B", "B.");
    TOPCDAClientBranch *branch = owned.get();
    branch->Browsed = true;
    branch->AddChild(std::make_unique<TOPCDAClientLeaf>("L", "B.L"));
    root.AddChild(std::move(owned));
    TOPCDAClientNode *leaf = branch->Child(0);
    ASSERT_EQ(root.FindNodeByItemID("B.L", true), leaf);
    ASSERT_EQ(branch->FindChildByName("L", false), leaf);

    // Texts changed behind the indexes' back are unknown to them until they are released.
    leaf->ItemID = "B.M";
    leaf->Name = "M";
    EXPECT_EQ(root.FindNodeByItemID("B.M", true), nullptr);
    EXPECT_EQ(branch->FindChildByName("M", false), nullptr);
    // Releasing drops the indexes; the next searches rebuild them from the current names and IDs.
    root.ReleaseIndexes();
    EXPECT_EQ(root.FindNodeByItemID("B.M", true), leaf);
    EXPECT_EQ(branch->FindChildByName("M", false), leaf);
}

TEST(NamespaceTreeTest, AddChildOrdersAndReportsToNearestHandler)
{
    TOPCDAClientNamespace root;
    root.Browsed = true;
    std::vector<QString> processed;
    // Every added node is reported to the nearest handler, so "Inner", added to B1, reaches the
    // root's handler.
    root.OnProcessNode = [&](TOPCDAClientNode *n) { processed.push_back(n->Name); };
    root.AddChild(std::make_unique<TOPCDAClientLeaf>("L1", "i1"));
    root.AddChild(std::make_unique<TOPCDAClientBranch>("B1", ""));
    root.AddChild(std::make_unique<TOPCDAClientLeaf>("L2", "i2"));
    root.AddChild(std::make_unique<TOPCDAClientBranch>("B2", ""));
    // A null child is ignored: it is neither counted nor reported.
    root.AddChild(nullptr);
    QStringList order;
    for (int i = 0; i < root.ChildCount(); ++i)
        order << root.Child(i)->Name;
    // Branches are kept before leaves, each group in insertion order, while the handler saw plain
    // insertion order.
    EXPECT_EQ(order, QStringList({"B1", "B2", "L1", "L2"}));
    EXPECT_EQ(root.LeafCount, 2);
    auto *b1 = dynamic_cast<TOPCDAClientBranch *>(root.Child(0));
    b1->Browsed = true;
    b1->AddChild(std::make_unique<TOPCDAClientLeaf>("Inner", ""));
    EXPECT_EQ(processed, std::vector<QString>({"L1", "B1", "L2", "B2", "Inner"}));

    // Moving a node keeps the grouping and the counts.
    root.Child(2)->SetParent(b1);
    EXPECT_EQ(root.LeafCount, 1);
    EXPECT_EQ(b1->LeafCount, 2);
    EXPECT_EQ(GetNodePath(b1->Child(1)), "B1\\L1");
    // A node cannot become its own parent.
    EXPECT_ANY_THROW(b1->SetParent(b1));

    // Here B1's ID becomes its name plus a backslash, and its child's ID is that prefix plus the
    // child's name.
    b1->UpdateItemIDs();
    EXPECT_EQ(b1->ItemID, "B1\\");
    EXPECT_EQ(b1->Child(0)->ItemID, "B1\\Inner");

    TOPCDAClientBranch detached("Loose", "");
    try {
        // A branch outside any namespace has no namespace to return, so the call throws.
        detached.Namespace();
        ADD_FAILURE() << "no exception";
    } catch (const Exception &e) {
        EXPECT_STREQ(e.what(),
                     "Interner Fehler beim Browsen: Branch muss Teil eines Namensraums sein");
    }
}

TEST(NamespaceTreeTest, CloneCopiesWithoutCallingTheServer)
{
    auto server = MakeCom<TFakeServer>();
    TOPCDAClientNamespace root;
    root.BrowseServerAddressSpace = server;
    root.ItemProperties = server;
    // Set by hand so the clone's organization can be checked without a server query.
    root.KnownOrganization = OPC_NS_FLAT;
    root.Browsed = true;
    auto branch = std::make_unique<TOPCDAClientBranch>("B", "");
    branch->AddChild(std::make_unique<TOPCDAClientLeaf>("unresolved", ""));
    auto leaf = std::make_unique<TOPCDAClientLeaf>("L", "id");
    leaf->DataType = VT_I4;
    leaf->AccessRights = OPC_READABLE;
    leaf->PropertiesRead = true;
    root.AddChild(std::move(branch));
    root.AddChild(std::move(leaf));

    // The clone shares both interface pointers and copies the organization, Browsed flags, counts,
    // IDs and read properties without any server call. The unbrowsed branch keeps its hand-added
    // child.
    auto copy = root.Clone();
    auto *ns = dynamic_cast<TOPCDAClientNamespace *>(copy.get());
    ASSERT_NE(ns, nullptr);
    EXPECT_TRUE(server->Calls.isEmpty());
    EXPECT_EQ(ns->BrowseServerAddressSpace.Get(), root.BrowseServerAddressSpace.Get());
    EXPECT_EQ(ns->ItemProperties.Get(), root.ItemProperties.Get());
    EXPECT_EQ(ns->Organization(), DWORD(OPC_NS_FLAT));
    EXPECT_TRUE(ns->Browsed);
    EXPECT_EQ(ns->LeafCount, 1);
    auto *b = dynamic_cast<TOPCDAClientBranch *>(ns->Child(0));
    ASSERT_NE(b, nullptr);
    EXPECT_FALSE(b->Browsed);
    EXPECT_EQ(b->Child(0)->Name, "unresolved");
    auto *l = dynamic_cast<TOPCDAClientLeaf *>(ns->Child(1));
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->ItemID, "id");
    EXPECT_EQ(l->DataType, VT_I4);
    EXPECT_EQ(l->AccessRights, DWORD(OPC_READABLE));
    EXPECT_TRUE(server->Calls.isEmpty());
}

// Against the simulation server.
class NamespaceSimTest : public ::testing::Test
{
protected:
    // Registers a simulation server under a new CLSID with a manual clock and a small plant, then
    // creates it through COM. Either interface stays null when the knobs leave it out.
    void Connect(const TSimulationKnobs &knobs)
    {
        TSimulationOptions options;
        options.Clsid = CreateGUID();
        options.ManualClock = true;
        options.Knobs = knobs;
        // Area1.Line1 holds T1 and writable T2, Area1 holds P of type I4, and "Top" sits at the
        // top level after "[]".
        options.PlantText = QStringLiteral("[Area1.Line1]\nT1 const\nT2 const writable\n"
                                           "[Area1]\nP const type=I4\n[]\nTop const\n");
        Control = RegisterSimulationServer(LocalHost(), options);
        ComPtr<IUnknown> unknown;
        ASSERT_EQ(CoCreateInstance(options.Clsid, CLSCTX_SERVER, IOPCServer::Iid, unknown), S_OK);
        unknown.As(Root.BrowseServerAddressSpace);
        unknown.As(Root.ItemProperties);
    }
    ~NamespaceSimTest() override
    {
        // The interface pointers are released before the server is unregistered.
        Root.BrowseServerAddressSpace.Reset();
        Root.ItemProperties.Reset();
        if (Control)
            Control->Unregister();
    }

    std::shared_ptr<TSimulationControl> Control;
    TOPCDAClientNamespace Root;
};

TEST_F(NamespaceSimTest, HierarchicalPlantResolvesItems)
{
    // Browsing must give the same tree whether or not the server accepts the move to the root.
    for (bool refuseRoot : {false, true}) {
        SCOPED_TRACE(refuseRoot);
        TSimulationKnobs knobs;
        knobs.RefuseBrowseToRoot = refuseRoot;
        Connect(knobs);
        Root.Browse(true);
        EXPECT_EQ(Root.Organization(), DWORD(OPC_NS_HIERARCHIAL));
        auto *t2 = dynamic_cast<TOPCDAClientLeaf *>(Root.FindNodeByPath("Area1\\Line1\\T2"));
        ASSERT_NE(t2, nullptr);
        EXPECT_EQ(GetNodePath(t2), "Area1\\Line1\\T2");
        // Item IDs join the levels with '.'; T2 defaults to VT_R8 and is readable and writeable.
        EXPECT_EQ(t2->GetItemID(), "Area1.Line1.T2");
        EXPECT_EQ(t2->GetDataType(), VARTYPE(VT_R8));
        EXPECT_EQ(t2->GetAccessRights(), DWORD(OPC_READABLE | OPC_WRITEABLE));
        EXPECT_EQ(Root.FindNodeByItemID("Area1.P", true), Root.FindNodeByPath("Area1\\P"));
        EXPECT_EQ(Root.FindNodeByItemID("Top", true), Root.FindNodeByPath("Top"));
        auto *p = dynamic_cast<TOPCDAClientLeaf *>(Root.FindNodeByPath("Area1\\P"));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->GetDataType(), VARTYPE(VT_I4));
        EXPECT_EQ(p->GetAccessRights(), DWORD(OPC_READABLE));
        Root.BrowseServerAddressSpace.Reset();
        Root.ItemProperties.Reset();
        Root.Clear();
        // Cleared with everything else so the next pass queries the organization again.
        Root.KnownOrganization = 0;
        Control->Unregister();
        Control.reset();
    }
}

TEST_F(NamespaceSimTest, FlatPlantListsFullItemIDs)
{
    TSimulationKnobs knobs;
    knobs.FlatNamespace = true;
    Connect(knobs);
    // A flat plant lists all four signals as leaves of the root, named by their full item IDs.
    EXPECT_EQ(Root.ChildCount(), 4);
    EXPECT_EQ(Root.LeafCount, 4);
    EXPECT_NE(Root.FindChildByName("Area1.Line1.T1", false), nullptr);
    EXPECT_EQ(Root.FindNodeByItemID("Area1.Line1.T1", false),
              Root.FindChildByName("Area1.Line1.T1", false));
}

TEST_F(NamespaceSimTest, MissingInterfacesRaise)
{
    TSimulationKnobs knobs;
    knobs.WithBrowsing = false;
    knobs.WithItemProperties = false;
    Connect(knobs);
    EXPECT_FALSE(Root.BrowseServerAddressSpace);
    // Browsing without the browse interface throws and leaves Root unbrowsed.
    EXPECT_THROW(Root.ChildCount(), ENoIOPCBrowseServerAddressSpaceIntf);
    EXPECT_FALSE(Root.Browsed);
    // Marked browsed so a hand-added leaf can be read without browsing the server.
    Root.Browsed = true;
    Root.AddChild(std::make_unique<TOPCDAClientLeaf>("L", "Top"));
    auto *leaf = dynamic_cast<TOPCDAClientLeaf *>(Root.Child(0));
    // Reading properties without the properties interface throws and leaves PropertiesRead false.
    EXPECT_THROW(leaf->GetAccessRights(), ENoIOPCItemPropertiesIntf);
    EXPECT_FALSE(leaf->PropertiesRead);
}

} // namespace
