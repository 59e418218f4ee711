/*
 * Keeps an OPC DA server's address space as a tree that is filled on demand. A branch lists its
 * children through the namespace root's IOPCBrowseServerAddressSpace the first time they are
 * counted, and a leaf asks the server for its item id the first time it is needed. Each such
 * server call first moves the server's single browse position from the root down the branch names,
 * because that shared cursor decides what the call sees. Branches own their children and keep
 * branches ahead of leaves. A per-branch name index, and an item-id index over fully known
 * subtrees, speed up searches and are dropped whenever children or item ids change.
 */
#include "opc/xOPCDAClientNamespace.h"

#include "eventlog/xEventLog.h"
#include "opc/OPCError.h"
#include "platform/system/Exception.h"

#include <array>
#include <vector>

namespace {

// Joins names in browse paths and ends the item id of every branch that has a parent; inside a
// name it is written doubled.
const QChar Separator = u'\\';

// Logs an outgoing server call as an information event, before the call is made.
template <class T> void TraceCall(const T *sender, const QString &call)
{
    EventLogger().Log(etInformation, 5, sender, QStringLiteral("Ausgehender OPC-Aufruf: ") + call);
}

[[noreturn]] void RaiseNoNamespace()
{
    throw Exception(
        QStringLiteral("Interner Fehler beim Browsen: Branch muss Teil eines Namensraums sein"));
}

// A branch passes the question up through Namespace() until a TOPCDAClientNamespace answers with
// itself; a chain that ends without one raises the internal error.
TOPCDAClientNamespace &NamespaceOf(TOPCDAClientBranch *parent)
{
    if (!parent)
        RaiseNoNamespace();
    return *parent->Namespace();
}

// Doubles every backslash so a name containing one survives a path split; for example a\b becomes
// a\\b, and UnescapeName turns it back.
QString EscapeName(const QString &name)
{
    QString escaped = name;
    return escaped.replace(Separator, QStringLiteral("\\\\"));
}

} // namespace

// ---- TOPCDAClientNode ----

TOPCDAClientNode::TOPCDAClientNode(const QString &name, const QString &itemID)
    : ItemID(itemID), Name(name)
{
}

TOPCDAClientNode::~TOPCDAClientNode() = default;

QString TOPCDAClientNode::GetItemID()
{
    return ItemID;
}

QString TOPCDAClientNode::GetName() const
{
    return Name;
}

// Copies only name and item id; parent, Data and handlers stay behind, so the copy is detached.
std::unique_ptr<TOPCDAClientNode> TOPCDAClientNode::Clone() const
{
    return std::make_unique<TOPCDAClientNode>(Name, ItemID);
}

void TOPCDAClientNode::UpdateItemIDs()
{
    ComposeItemID();
}

void TOPCDAClientNode::ComposeItemID()
{
    if (!Parent)
        return;
    ItemID = Parent->GetItemID() + Name;
    Parent->InvalidateItemIndex();
}

// All checks run before anything moves, so a rejected move leaves the tree unchanged; walking up
// from the target catches both parent == this and a target below this node.
void TOPCDAClientNode::SetParent(TOPCDAClientBranch *parent)
{
    if (!parent)
        RaiseMissingParameter(QStringLiteral("TOPCDAClientNode.SetParent"),
                              QStringLiteral("Parent"));
    if (!Parent)
        RaiseInternalError(QStringLiteral("TOPCDAClientNode.SetParent"),
                           QStringLiteral("Der Knoten gehört zu keinem Branch."));
    // A branch below itself would own itself.
    for (const TOPCDAClientNode *b = parent; b; b = b->Parent)
        if (b == this)
            RaiseInternalError(QStringLiteral("TOPCDAClientNode.SetParent"),
                               QStringLiteral("Ein Branch kann nicht unter sich selbst liegen."));
    // RemoveChild hands over ownership and AddChild takes it, so the node is never freed in
    // between; the item id is not recomposed here, UpdateItemIDs does that.
    parent->AddChild(Parent->RemoveChild(this));
}

// ---- TOPCDAClientBranch ----

TOPCDAClientBranch::~TOPCDAClientBranch()
{
    // Children are destroyed from the last to the first, each taking its own subtree with it.
    while (!m_Children.empty())
        m_Children.pop_back();
}

// Deep copy through AddChild, so branches again precede leaves and the counters are rebuilt;
// Browsed is taken over so ChildCount does not list the copy from the server again. Handlers, Data
// and indexes are not copied.
std::unique_ptr<TOPCDAClientNode> TOPCDAClientBranch::Clone() const
{
    auto copy = std::make_unique<TOPCDAClientBranch>(Name, ItemID);
    for (const auto &child : m_Children)
        copy->AddChild(child->Clone());
    copy->Browsed = Browsed;
    return copy;
}

// This node's id is composed before the children's, since each child builds on its parent's new
// id; only children already in m_Children are visited, nothing is browsed.
void TOPCDAClientBranch::UpdateItemIDs()
{
    ComposeItemID();
    for (const auto &child : m_Children)
        child->UpdateItemIDs();
}

void TOPCDAClientBranch::ComposeItemID()
{
    if (!Parent)
        return;
    TOPCDAClientNode::ComposeItemID();
    ItemID += Separator;
}

int TOPCDAClientBranch::ChildCount()
{
    if (!Browsed)
        Browse(false);
    return static_cast<int>(m_Children.size());
}

TOPCDAClientNode *TOPCDAClientBranch::Child(int index) const
{
    if (index < 0 || static_cast<std::size_t>(index) >= m_Children.size())
        return nullptr;
    return m_Children[static_cast<std::size_t>(index)].get();
}

// Factories used by ReadNames for every listed name; the nodes start with an empty item id, which
// UpdateItemIDs or, for a leaf, GetItemID fills later.
std::unique_ptr<TOPCDAClientBranch> TOPCDAClientBranch::NewBranch(const QString &name) const
{
    return std::make_unique<TOPCDAClientBranch>(name, QString());
}

std::unique_ptr<TOPCDAClientLeaf> TOPCDAClientBranch::NewLeaf(const QString &name) const
{
    return std::make_unique<TOPCDAClientLeaf>(name, QString());
}

// Also drops the name index and the item-id indexes up to the root, and resets Browsed so the next
// ChildCount lists the children from the server again.
void TOPCDAClientBranch::Clear()
{
    while (!m_Children.empty())
        m_Children.pop_back();
    m_BranchCount = 0;
    LeafCount = 0;
    Browsed = false;
    ChildrenChanged();
}

// Nothing is stored: each call walks up the parents until TOPCDAClientNamespace::Namespace returns
// itself.
TOPCDAClientNamespace *TOPCDAClientBranch::Namespace()
{
    return &NamespaceOf(Parent);
}

// Recursion moves the cursor top-down: the parent positions itself first, ending at the namespace,
// which goes to the root, and each level then steps down by its name. For root, A, B the calls
// are: to the root, down A, down B. The namespace is fetched first so a detached branch fails
// before any server call.
void TOPCDAClientBranch::BrowseTo()
{
    TOPCDAClientNamespace &ns = NamespaceOf(Parent);
    Parent->BrowseTo();
    TraceCall(this, QStringLiteral(
                        "IOPCBrowseServerAddressSpace.ChangeBrowsePosition(OPC_BROWSE_DOWN, '") +
                        Name + QStringLiteral("')"));
    OPCCheck(ns.CheckedBrowseServerAddressSpace().ChangeBrowsePosition(OPC_BROWSE_DOWN, Name));
}

// Lists the names of one kind at the current browse position with no filter, one per Next call,
// until Next fails or returns anything but exactly one name. Each name becomes a child made by the
// virtual factories, and its pointer goes into added so Browse can take it back.
void TOPCDAClientBranch::ReadNames(IOPCBrowseServerAddressSpace &browser, OPCBROWSETYPE type,
                                   std::vector<TOPCDAClientNode *> &added)
{
    ComPtr<IEnumString> names;
    OPCCheck(browser.BrowseOPCItemIDs(type, QString(), VT_EMPTY, 0, names));
    if (!names)
        return;
    for (;;) {
        std::vector<QString> one;
        const HRESULT hr = names->Next(1, one);
        if (FAILED(hr) || one.size() != 1)
            break;
        std::unique_ptr<TOPCDAClientNode> node;
        if (type == OPC_BRANCH)
            node = NewBranch(one.front());
        else
            node = NewLeaf(one.front());
        TOPCDAClientNode *raw = node.get();
        AddChild(std::move(node));
        added.push_back(raw);
    }
}

// The interface is fetched before moving, so a namespace without it raises before any child is
// added.
void TOPCDAClientBranch::Browse(bool recursive)
{
    if (!Browsed) {
        TOPCDAClientNamespace &ns = *Namespace();
        IOPCBrowseServerAddressSpace &browser = ns.CheckedBrowseServerAddressSpace();
        BrowseTo();
        std::vector<TOPCDAClientNode *> added;
        try {
            // A flat namespace has no branches, so only the leaf list is read.
            if (ns.Organization() == OPC_NS_HIERARCHIAL) {
                TraceCall(
                    this,
                    QStringLiteral("IOPCBrowseServerAddressSpace.BrowseOPCItemIDs(OPC_BRANCH,'')"));
                ReadNames(browser, OPC_BRANCH, added);
                // Positions the server at this branch again before listing leaves, because code
                // run while branches were added, such as an OnProcessNode handler, may have moved
                // the shared browse position.
                BrowseTo();
            }
            TraceCall(this,
                      QStringLiteral("IOPCBrowseServerAddressSpace.BrowseOPCItemIDs(OPC_LEAF,'')"));
            ReadNames(browser, OPC_LEAF, added);
        } catch (...) {
            // The next attempt reads them again; keeping them would list them twice.
            for (auto it = added.rbegin(); it != added.rend(); ++it)
                RemoveChild(*it);
            throw;
        }
        Browsed = true;
    }
    if (recursive) {
        // ChildCount makes no server call here, since this branch is browsed by now; each child
        // branch browses its own subtree.
        for (int i = 0; i < ChildCount(); ++i)
            if (auto *branch = dynamic_cast<TOPCDAClientBranch *>(Child(i)))
                branch->Browse(true);
    }
}

// Only the nearest OnProcessNode, from this branch upwards, sees the node, before it is linked in.
// Branches are inserted at m_BranchCount: children [B1, L1, L2] with m_BranchCount 1 plus a new
// branch B2 give [B1, B2, L1, L2].
void TOPCDAClientBranch::AddChild(std::unique_ptr<TOPCDAClientNode> node)
{
    if (!node)
        return;
    for (TOPCDAClientBranch *b = this; b; b = b->Parent) {
        if (b->OnProcessNode) {
            b->OnProcessNode(node.get());
            break;
        }
    }
    node->Parent = this;
    if (dynamic_cast<TOPCDAClientBranch *>(node.get())) {
        m_Children.insert(m_Children.begin() + m_BranchCount, std::move(node));
        ++m_BranchCount;
    } else {
        m_Children.push_back(std::move(node));
        ++LeafCount;
    }
    ChildrenChanged();
}

// Linear search by pointer; counters and indexes follow the removal, and the detached node's
// Parent is cleared.
std::unique_ptr<TOPCDAClientNode> TOPCDAClientBranch::RemoveChild(TOPCDAClientNode *node)
{
    for (auto it = m_Children.begin(); it != m_Children.end(); ++it) {
        if (it->get() != node)
            continue;
        std::unique_ptr<TOPCDAClientNode> taken = std::move(*it);
        m_Children.erase(it);
        if (dynamic_cast<TOPCDAClientBranch *>(taken.get()))
            --m_BranchCount;
        else
            --LeafCount;
        taken->Parent = nullptr;
        ChildrenChanged();
        return taken;
    }
    return nullptr;
}

// The name index covers only this branch, but the item-id index of every ancestor includes these
// children too, hence the walk up.
void TOPCDAClientBranch::ChildrenChanged()
{
    m_NameIndexValid = false;
    m_NameIndex.clear();
    InvalidateItemIndex();
}

void TOPCDAClientBranch::ReleaseIndexes()
{
    m_NameIndexValid = false;
    m_NameIndex = {};
    m_ItemIndexValid = false;
    m_ItemIndex = {};
    for (const auto &child : m_Children)
        if (auto *branch = dynamic_cast<TOPCDAClientBranch *>(child.get()))
            branch->ReleaseIndexes();
}

// Every ancestor is checked even when this one was already invalid, since a higher index may still
// be valid.
void TOPCDAClientBranch::InvalidateItemIndex()
{
    for (TOPCDAClientBranch *b = this; b; b = b->Parent) {
        if (b->m_ItemIndexValid) {
            b->m_ItemIndexValid = false;
            b->m_ItemIndex.clear();
        }
    }
}

// ChildCount browses an unbrowsed branch first. A non-empty itemID must match as well, which may
// make a leaf resolve its id through a handler or the server.
TOPCDAClientNode *TOPCDAClientBranch::FindChildByName(const QString &name, bool recursive,
                                                      const QString &itemID)
{
    const int count = ChildCount();
    if (!recursive) {
        if (!m_NameIndexValid) {
            m_NameIndex.clear();
            m_NameIndex.reserve(count);
            // Filled backwards so the lowest index of a repeated name wins: names [X, Y, X] insert
            // X→2, Y→1, X→0, leaving X→0.
            for (int i = count - 1; i >= 0; --i)
                m_NameIndex.insert(m_Children[static_cast<std::size_t>(i)]->Name, i);
            m_NameIndexValid = true;
        }
        const auto found = m_NameIndex.constFind(name);
        if (found == m_NameIndex.cend())
            return nullptr;
        // The index only gives the first child with the name; the scan from there still checks
        // itemID and goes on to later children of the same name.
        int start = found.value();
        if (m_Children[static_cast<std::size_t>(start)]->Name != name) {
            // Somebody renamed a child behind the index's back.
            m_NameIndexValid = false;
            // Scanning from 0 still finds the first match; the index is rebuilt on the next
            // search.
            start = 0;
        }
        for (int i = start; i < static_cast<int>(m_Children.size()); ++i) {
            TOPCDAClientNode *child = m_Children[static_cast<std::size_t>(i)].get();
            if (child->Name == name && (itemID.isEmpty() || child->GetItemID() == itemID))
                return child;
        }
        return nullptr;
    }
    // Depth-first, each child checked before its subtree; each branch entered is browsed by its
    // own ChildCount, so a search that misses browses the whole subtree.
    for (int i = 0; i < ChildCount(); ++i) {
        TOPCDAClientNode *child = Child(i);
        if (child->Name == name && (itemID.isEmpty() || child->GetItemID() == itemID))
            return child;
        if (auto *branch = dynamic_cast<TOPCDAClientBranch *>(child))
            if (TOPCDAClientNode *result = branch->FindChildByName(name, true, itemID))
                return result;
    }
    return nullptr;
}

bool TOPCDAClientBranch::BuildItemIndex()
{
    // Only from what is known already: an unbrowsed branch or a leaf without its item id would
    // need the server, and the plain search must keep doing that in its own order.
    QHash<QString, TOPCDAClientNode *> index;
    // A stack of branches and next child positions walks the tree in the order SearchItemID uses,
    // so the node kept for an id is the one the plain search would return first.
    std::vector<TOPCDAClientBranch *> stack{this};
    std::vector<std::size_t> positions{0};
    // Giving up here leaves the index invalid, and FindNodeByItemID falls back to the plain
    // search.
    if (!Browsed)
        return false;
    while (!stack.empty()) {
        TOPCDAClientBranch *branch = stack.back();
        // A reference into positions; it is advanced before any push_back can move the vector.
        std::size_t &pos = positions.back();
        if (pos == branch->m_Children.size()) {
            stack.pop_back();
            positions.pop_back();
            continue;
        }
        TOPCDAClientNode *child = branch->m_Children[pos++].get();
        auto *childBranch = dynamic_cast<TOPCDAClientBranch *>(child);
        if (childBranch) {
            if (!childBranch->Browsed)
                return false;
        } else if (child->ItemID.isEmpty()) {
            return false;
        }
        // Only the first node met for an id is kept.
        if (!index.contains(child->ItemID))
            index.insert(child->ItemID, child);
        if (childBranch) {
            stack.push_back(childBranch);
            positions.push_back(0);
        }
    }
    m_ItemIndex = std::move(index);
    m_ItemIndexValid = true;
    return true;
}

// Only a recursive search uses the index; with a valid index a missing id gives null without
// searching, since the index covers the whole subtree.
TOPCDAClientNode *TOPCDAClientBranch::FindNodeByItemID(const QString &itemID, bool recursive)
{
    if (recursive && (m_ItemIndexValid || BuildItemIndex())) {
        TOPCDAClientNode *node = m_ItemIndex.value(itemID);
        // A node whose id no longer matches shows the index is stale; it is dropped here and
        // above, and the plain search answers.
        if (!node || node->ItemID == itemID)
            return node;
        // An item id was changed behind the index's back.
        InvalidateItemIndex();
    }
    return SearchItemID(itemID, recursive);
}

// Compares GetItemID, so each leaf met without an id asks a handler or the server for it.
TOPCDAClientNode *TOPCDAClientBranch::SearchItemID(const QString &itemID, bool recursive)
{
    for (int i = 0; i < ChildCount(); ++i) {
        TOPCDAClientNode *child = Child(i);
        if (child->GetItemID() == itemID)
            return child;
        if (recursive)
            if (auto *branch = dynamic_cast<TOPCDAClientBranch *>(child))
                if (TOPCDAClientNode *result = branch->SearchItemID(itemID, true))
                    return result;
    }
    return nullptr;
}

// One name per level: the text up to the first single separator is unescaped and looked up without
// recursion. A\\B\T1 gives the name A\B first, then T1; a leaf or missing name on the way gives
// null.
TOPCDAClientNode *TOPCDAClientBranch::FindNodeByPath(const QString &path)
{
    TOPCDAClientBranch *branch = this;
    QString rest = path;
    for (;;) {
        qsizetype separator = -1;
        for (qsizetype i = 0; i < rest.size(); ++i) {
            if (rest[i] != Separator)
                continue;
            if (i + 1 < rest.size() && rest[i + 1] == Separator) {
                ++i; // a doubled separator is part of a name
                continue;
            }
            separator = i;
            break;
        }
        if (separator < 0)
            return branch->FindChildByName(UnescapeName(rest), false);
        TOPCDAClientNode *head = branch->FindChildByName(UnescapeName(rest.left(separator)), false);
        branch = dynamic_cast<TOPCDAClientBranch *>(head);
        if (!branch)
            return nullptr;
        rest = rest.mid(separator + 1);
    }
}

// ---- TOPCDAClientNamespace ----

TOPCDAClientNamespace::TOPCDAClientNamespace(const QString &name, const QString &itemID)
    : TOPCDAClientBranch(name, itemID)
{
}

// Besides the branch copy, takes over the cached organization and the same browse and property
// interfaces, so the copy talks to the same server.
std::unique_ptr<TOPCDAClientNode> TOPCDAClientNamespace::Clone() const
{
    auto copy = std::make_unique<TOPCDAClientNamespace>(Name, ItemID);
    for (const auto &child : m_Children)
        copy->AddChild(child->Clone());
    copy->Browsed = Browsed;
    copy->KnownOrganization = KnownOrganization;
    copy->BrowseServerAddressSpace = BrowseServerAddressSpace;
    copy->ItemProperties = ItemProperties;
    return copy;
}

// A server answer is cached in KnownOrganization; the fallback from the children is computed on
// each call. That fallback calls ChildCount, which browses an unbrowsed namespace and so needs the
// interface; it only answers for a tree already marked Browsed.
DWORD TOPCDAClientNamespace::Organization()
{
    if (KnownOrganization != 0)
        return KnownOrganization;
    if (BrowseServerAddressSpace) {
        TraceCall(this, QStringLiteral("IOPCBrowseServerAddressSpace.QueryOrganization"));
        OPCNAMESPACETYPE organization = OPC_NS_HIERARCHIAL;
        OPCCheck(BrowseServerAddressSpace->QueryOrganization(organization));
        KnownOrganization = organization;
        return KnownOrganization;
    }
    for (int i = 0; i < ChildCount(); ++i)
        if (dynamic_cast<TOPCDAClientBranch *>(Child(i)))
            return OPC_NS_HIERARCHIAL;
    return OPC_NS_FLAT;
}

// A flat namespace has no positions to move between, so nothing is sent.
void TOPCDAClientNamespace::BrowseTo()
{
    if (Organization() != OPC_NS_HIERARCHIAL)
        return;
    IOPCBrowseServerAddressSpace &browser = CheckedBrowseServerAddressSpace();
    TraceCall(this, QStringLiteral(
                        "IOPCBrowseServerAddressSpace.ChangeBrowsePosition(OPC_BROWSE_TO, '')"));
    HRESULT hr = browser.ChangeBrowsePosition(OPC_BROWSE_TO, QString());
    // Any answer except E_INVALIDARG is final; E_INVALIDARG falls back to stepping up one level at
    // a time.
    if (hr != E_INVALIDARG) {
        OPCCheck(hr);
        return;
    }
    EventLogger().Log(etInformation, 5, this,
                      QStringLiteral("IOPCBrowseServerAddressSpace.ChangeBrowsePosition(OPC_BROWSE_"
                                     "TO, '') hat E_INVALIDARG zurückgegeben, der Server scheint "
                                     "nicht OPCDA2.0-konform zu sein."));
    // At most 100 OPC_BROWSE_UP calls, stopping at the first that does not return S_OK: from three
    // levels deep three calls succeed and the fourth returns E_FAIL, which counts as reaching the
    // root.
    constexpr int MaxMovesUp = 100;
    int moves = 0;
    do {
        TraceCall(
            this,
            QStringLiteral("IOPCBrowseServerAddressSpace.ChangeBrowsePosition(OPC_BROWSE_UP, '')"));
        hr = browser.ChangeBrowsePosition(OPC_BROWSE_UP, QString());
        ++moves;
    } while (hr == S_OK && moves < MaxMovesUp);
    // Still S_OK after 100 moves means the root may not have been reached; E_FAIL is the normal
    // end, and any other result goes to OPCCheck.
    if (hr == S_OK)
        EventLogger().Log(etWarning, 3, this,
                          QStringLiteral("Das Browsen zum Root-Element hat möglicherweise nicht "
                                         "funktioniert. Der Namespace könnte unvollständig sein."));
    else if (hr != E_FAIL)
        OPCCheck(hr);
}

IOPCBrowseServerAddressSpace &TOPCDAClientNamespace::CheckedBrowseServerAddressSpace()
{
    if (!BrowseServerAddressSpace)
        throw ENoIOPCBrowseServerAddressSpaceIntf();
    return *BrowseServerAddressSpace;
}

IOPCItemProperties &TOPCDAClientNamespace::CheckedItemProperties()
{
    if (!ItemProperties)
        throw ENoIOPCItemPropertiesIntf();
    return *ItemProperties;
}

// ---- TOPCDAClientLeaf ----

QString TOPCDAClientLeaf::GetItemID()
{
    // A known id, or a leaf without a parent, needs no server; an empty result is not remembered,
    // so the next call tries again.
    if (!ItemID.isEmpty() || !Parent)
        return ItemID;
    // The leaf's own handler wins; otherwise only the nearest ancestor's OnResolveItemID runs.
    if (OnResolveItemID) {
        OnResolveItemID(this);
    } else {
        for (TOPCDAClientBranch *b = Parent; b; b = b->Parent) {
            if (b->OnResolveItemID) {
                b->OnResolveItemID(this);
                break;
            }
        }
    }
    // The handler may have moved or detached the leaf.
    if (!Parent)
        return ItemID;
    // The server resolves the name relative to the current browse position, so the parent is
    // positioned first. This runs even when a handler already set ItemID, and a non-empty server
    // answer replaces it.
    Parent->BrowseTo();
    TraceCall(this, QStringLiteral("IOPCBrowseServerAddressSpace.GetItemID(") + Name +
                        QStringLiteral(")"));
    IOPCBrowseServerAddressSpace &browser = NamespaceOf(Parent).CheckedBrowseServerAddressSpace();
    QString itemID;
    // A failed call or empty answer leaves ItemID unchanged; a new id drops the item-id indexes
    // from the parent up.
    if (SUCCEEDED(browser.GetItemID(Name, itemID)) && !itemID.isEmpty()) {
        ItemID = itemID;
        Parent->InvalidateItemIndex();
    }
    return ItemID;
}

// The cached values are copied but not PropertiesRead, so the copy asks the server again on first
// request.
std::unique_ptr<TOPCDAClientNode> TOPCDAClientLeaf::Clone() const
{
    auto copy = std::make_unique<TOPCDAClientLeaf>(Name, ItemID);
    copy->DataType = DataType;
    copy->AccessRights = AccessRights;
    return copy;
}

// PropertiesRead is set even when a property went unanswered, leaving its default; only an
// exception leaving this method keeps it false for another try.
void TOPCDAClientLeaf::ReadProperties()
{
    if (PropertiesRead)
        return;
    const QString itemID = GetItemID();
    IOPCItemProperties &properties = NamespaceOf(Parent).CheckedItemProperties();
    constexpr std::array<DWORD, 2> ids{1, 5}; // canonical data type, access rights
    std::vector<TVariant> data;
    std::vector<HRESULT> errors;
    OPCCheck(properties.GetItemProperties(itemID, ids, data, errors));
    // A server that answers with short arrays must not make us read past them.
    const auto answered = [&](std::size_t i) {
        return i < data.size() && i < errors.size() && errors[i] == S_OK;
    };
    bool ok = false;
    if (answered(0)) {
        // A value that does not convert to an integer leaves the field as it was.
        const auto value = data[0].ToInt64(&ok);
        if (ok)
            DataType = static_cast<VARTYPE>(value);
    }
    if (answered(1)) {
        const auto value = data[1].ToInt64(&ok);
        if (ok)
            AccessRights = static_cast<DWORD>(value);
    }
    PropertiesRead = true;
}

DWORD TOPCDAClientLeaf::GetAccessRights()
{
    ReadProperties();
    return AccessRights;
}

VARTYPE TOPCDAClientLeaf::GetDataType()
{
    ReadProperties();
    return DataType;
}

// ---- paths ----

QString GetNodePath(const TOPCDAClientNode *node)
{
    // Built at its exact size: items keep their paths, and prepending would leave each with
    // spare capacity.
    std::vector<QString> names;
    // Each name counts its escaped length plus one separator, and the path has one separator
    // fewer: A, B, T1 give 2+2+3 = 7 and a reserve of 6 for A\B\T1.
    qsizetype size = 0;
    // Stops at the node without a parent, so the root's own name never enters the path.
    for (; node && node->Parent; node = node->Parent) {
        names.push_back(EscapeName(node->Name));
        size += names.back().size() + 1;
    }
    QString path;
    if (names.empty())
        return path;
    path.reserve(size - 1);
    // Names were collected from the node upwards, so they are joined in reverse.
    for (auto name = names.rbegin(); name != names.rend(); ++name) {
        if (name != names.rbegin())
            path += Separator;
        path += *name;
    }
    return path;
}

QString UnescapeName(const QString &text)
{
    QString result = text;
    return result.replace(QStringLiteral("\\\\"), QStringLiteral("\\"));
}
