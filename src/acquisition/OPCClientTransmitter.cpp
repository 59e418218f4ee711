/*
 * Connects OPC DA server items to the data cache: a TOPCClientTransmitter owns its TOPCBridgedItem
 * objects and one server group, and both refer to that group and its items only by client handle,
 * so a group the client has dropped is simply not found any more. ResolveItems completes each
 * item's path and ItemID in three phases on a copy of the browsed namespace: by path or browse
 * name, by server validation in a temporary group, then by ItemID. CreateGroup adds the resolved
 * items, wires the OnChange and OnDataChange callbacks that write values into the cache and notify
 * the bridge, and activates the group; RefreshCache reads the group from the server cache and
 * rewrites every entry. The error flags on transmitter and items decide what each entry's value
 * and state attribute show, and Silence feeds the bridge's watchdog.
 */
#include "acquisition/xOPCClientBridge.h"
#include "eventlog/xEventLog.h"
#include "platform/system/Exception.h"
#include "platform/system/ExceptionText.h"
#include "platform/system/WindowMessages.h"

#include <QHash>
#include <QScopeGuard>
#include <algorithm>
#include <array>
#include <mutex>

namespace {

const TDataCacheAttributeName OPCStateAttribute(QStringLiteral("OPCState"));
const TDataCacheAttributeName ValueUnitAttribute(QStringLiteral("ValueUnit"));
const TDataCacheAttributeName DescriptionAttribute(QStringLiteral("Description"));
// Property IDs requested together in ReadItemProperties and matched against each returned
// PropertyID.
constexpr DWORD PropertyValueUnit = 100;
constexpr DWORD PropertyDescription = 101;
// How long a group may stay quiet beyond its update rate before the watchdog asks the server.
constexpr std::int64_t SilenceAllowanceMs = 10000;

// The phase's label bold until the returned guard goes.
auto BoldPhase(TOPCResolveProgress &progress, TOPCResolvePhase phase)
{
    // The guard holds progress by reference, so the caller keeps it as a local and the label
    // returns to normal also when the phase ends with an exception.
    progress.SetPhaseBold(phase, true);
    return qScopeGuard([&progress, phase] { progress.SetPhaseBold(phase, false); });
}

// Reports every node the namespace adds or asks the server about, for a scope.
class TNodeReport
{
public:
    // The handlers hold the progress by reference, and the destructor removes them, so the
    // namespace only reports into the progress while this object lives; a second report on the
    // same namespace would replace these handlers, and the first one's destructor would remove
    // them.
    TNodeReport(TOPCDAClientNamespace &ns, TOPCResolveProgress &progress) : m_Namespace(ns)
    {
        ns.OnProcessNode = [&progress](TOPCDAClientNode *node) {
            progress.NodeVisited(node->Name);
        };
        ns.OnResolveItemID = [&progress](TOPCDAClientLeaf *leaf) {
            progress.NodeVisited(leaf->Name);
        };
    }
    ~TNodeReport()
    {
        m_Namespace.OnProcessNode = nullptr;
        m_Namespace.OnResolveItemID = nullptr;
    }
    TNodeReport(const TNodeReport &) = delete;
    TNodeReport &operator=(const TNodeReport &) = delete;

private:
    TOPCDAClientNamespace &m_Namespace;
};

// Visits each child before its descendants, which is depth-first pre-order; the branch passed in
// is not visited itself, and the recursion is as deep as the tree.
void VisitPreOrder(TOPCDAClientBranch &branch, const std::function<void(TOPCDAClientNode *)> &visit)
{
    for (int i = 0; i < branch.ChildCount(); ++i) {
        TOPCDAClientNode *child = branch.Child(i);
        visit(child);
        if (auto *sub = dynamic_cast<TOPCDAClientBranch *>(child))
            VisitPreOrder(*sub, visit);
    }
}

// The recursive search by browse name, answered from an index: the first node of that name in
// depth-first order, as the namespace's own search finds it, but without walking the whole tree
// for every item. Built on first use from the fully browsed tree, which is what a search that
// misses browses anyway.
class TNameIndex
{
public:
    explicit TNameIndex(TOPCDAClientNamespace &ns) : m_Namespace(ns) {}

    // itemID not empty: only a node with exactly that ItemID counts.
    TOPCDAClientNode *Find(const QString &name, const QString &itemID)
    {
        // Built once per index: a full browse, then every node filed under its name in pre-order,
        // so each vector lists same-named nodes in the order a depth-first search meets them.
        if (!m_Built) {
            m_Namespace.Browse(true);
            VisitPreOrder(m_Namespace,
                          [this](TOPCDAClientNode *node) { m_ByName[node->Name].push_back(node); });
            m_Built = true;
        }
        const auto found = m_ByName.constFind(name);
        if (found == m_ByName.cend())
            return nullptr;
        // Example: two nodes named Temp with ItemIDs A.Temp and B.Temp; Find("Temp", "") returns
        // the A.Temp node, Find("Temp", "B.Temp") the B.Temp node, and Find("Temp", "C") nullptr.
        for (TOPCDAClientNode *node : found.value())
            if (itemID.isEmpty() || node->GetItemID() == itemID)
                return node;
        return nullptr;
    }

private:
    TOPCDAClientNamespace &m_Namespace;
    // Raw pointers into the namespace's tree; they stay usable only while that tree is neither
    // changed nor freed.
    QHash<QString, std::vector<TOPCDAClientNode *>> m_ByName;
    bool m_Built = false;
};

std::unique_ptr<TOPCDAClientNamespace> CopyNamespace(const TOPCDAClientNamespace &source)
{
    // Clone returns a plain node; if it is no namespace, a fresh empty namespace is returned
    // instead, so the caller always gets an object to search.
    std::unique_ptr<TOPCDAClientNode> clone = source.Clone();
    auto *ns = dynamic_cast<TOPCDAClientNamespace *>(clone.get());
    if (!ns)
        return std::make_unique<TOPCDAClientNamespace>();
    // Released only after the cast succeeded, so ownership moves into the typed pointer and the
    // clone is deleted exactly once.
    clone.release();
    return std::unique_ptr<TOPCDAClientNamespace>(ns);
}

QString PropertyText(const TItemProperty &property)
{
    // A non-negative Error counts as success and yields the value's text; OPC_E_INVALID_PID, a
    // property the server does not provide, gets a fixed text, and any other error its OPC error
    // text.
    if (property.Error >= 0)
        return property.Value.ToString();
    if (property.Error == OPC_E_INVALID_PID)
        return QStringLiteral("(Nicht angegeben)");
    return OPCErrorText(property.Error);
}

} // namespace

// ---- TOPCClientTransmitter ----

TOPCClientTransmitter *TOPCClientTransmitter::Create(TOPCClientBridge *AOPCClientBridge,
                                                     const QString &name)
{
    // The bridge's list takes ownership of the new transmitter, so callers must not delete the
    // returned pointer.
    if (!AOPCClientBridge)
        RaiseMissingParameter(QStringLiteral("TOPCClientTransmitter.Create"),
                              QStringLiteral("AOPCClientBridge"));
    auto *transmitter = new TOPCClientTransmitter(AOPCClientBridge, name);
    AOPCClientBridge->m_Transmitters.emplace_back(transmitter);
    return transmitter;
}

TOPCClientTransmitter::TOPCClientTransmitter(TOPCClientBridge *bridge, const QString &name)
    : Name(name), m_Bridge(bridge)
{
}

TOPCClientTransmitter::~TOPCClientTransmitter()
{
    // A group left behind stays with the client until it disconnects; it must not call into
    // objects that are gone by then.
    DetachHandlers();
    for (auto &item : m_Items)
        item.reset();
    m_Items.clear();
}

void TOPCClientTransmitter::DetachHandlers()
{
    // Only a group the client still knows can be reached; with no group there are no handlers left
    // to clear on it.
    TOPCDAClientGroup *group = Group();
    if (!group)
        return;
    group->OnDataChange = nullptr;
    for (const auto &item : m_Items)
        if (TOPCDAClientItem *opcItem = item->OPCItem())
            opcItem->OnChange = nullptr;
}

TOPCBridgedItem *TOPCClientTransmitter::Items(int index) const
{
    // Out-of-range indexes throw EListError instead of reading past the list.
    if (index < 0 || index >= ItemCount())
        throw EListError(index);
    return m_Items[static_cast<std::size_t>(index)].get();
}

TOPCDAClientGroup *TOPCClientTransmitter::Group() const
{
    // Looked up by handle on every call, so once the client has dropped the group this returns
    // nullptr instead of a stale pointer.
    return m_GroupHandle == 0 ? nullptr : Client().FindGroup(m_GroupHandle);
}

void TOPCClientTransmitter::CreateCacheEntries()
{
    TDataCache &cache = m_Bridge->DataCache();
    // Items sharing an alias share one cache entry, since an existing entry is not added again.
    for (const auto &item : m_Items)
        if (!cache.Exists(item->Alias))
            cache.Add(item->Alias);
}

void TOPCClientTransmitter::CreateGroup()
{
    TOPCDAClient &client = Client();
    // Without a connection nothing happens; a group that still exists skips the creation block and
    // is only reactivated below.
    if (!client.Connected())
        return;
    TOPCDAClientGroup *group = Group();
    if (!group) {
        // Clears handles that still point to an earlier group before items are attached to the new
        // one.
        ForgetGroup();
        DWORD revised = 0;
        try {
            group = client.AddGroup(Name, UpdateRate, revised, false, 0.0f, nullptr, 0);
        } catch (...) {
            // The group error is logged once per run of failures: the flag suppresses repeats
            // until a successful AddGroup clears it.
            if (!(ErrorFlags & oe_GroupError)) {
                EventLogger().Log(etError, 1, this,
                                  QStringLiteral("Fehler beim Erzeugen der Gruppe. Meldung: %1")
                                      .arg(CurrentExceptionText()));
                ErrorFlags |= oe_GroupError;
            }
            return;
        }
        // A rate of 0 switches the transmitter off. Servers revise it to their fastest rate;
        // taking that over would activate the group now and on every resume.
        if (UpdateRate != 0)
            UpdateRate = revised;
        ErrorFlags &= ~oe_GroupError;
        // Only the handle is kept; Group() finds the object again through the client.
        m_GroupHandle = group->ClientHandle();

        // Items are collected in a batch and sent to the server at EndAddItems, so every exit from
        // here must close the batch.
        group->BeginAddItems();
        try {
            for (const auto &item : m_Items) {
                // Items that resolution marked as having an invalid path or an unknown ItemID get
                // no OPC item and keep null handles.
                if (item->ErrorFlags & (oe_InvalidPath | oe_UnknownElement))
                    continue;
                TOPCDAClientItem *opcItem =
                    group->AddItem(item->ItemID, item->ItemID, true, VT_EMPTY, {}, QString());
                item->SetOPCItem(opcItem);
                TOPCBridgedItem *bridged = item.get();
                // Captures the raw item pointer; DetachHandlers clears OnChange before the items
                // are destroyed.
                opcItem->OnChange = [bridged](TOPCDAClientItem *sender) {
                    bridged->OPCItemChanged(sender);
                };
            }
            // Every item, the skipped ones too, gets a cache entry and its unit and description
            // attributes; items without an OPC item get a placeholder there.
            for (const auto &item : m_Items)
                item->ReadItemProperties();
        } catch (...) {
            // Send what was added; the batch must not stay open.
            try {
                group->EndAddItems();
            } catch (...) {
            }
            // Rethrows the original exception once the batch is closed.
            throw;
        }
        try {
            group->EndAddItems();
            // On full success every item loses a refusal mark left from an earlier attempt.
            for (const auto &item : m_Items)
                item->ErrorFlags &= ~oe_AddItemError;
        } catch (const EOPCOpCompletedWithOneOrMoreErrors &e) {
            // Only the items named in the exception are marked refused; RefreshCache then leaves
            // them out of its reads and their state shows the refusal.
            ApplyAddItemsFailure(e);
            EventLogger().Log(etError, 1, this, e.Message());
        } catch (...) {
            // Any other failure leaves the items' refusal marks as they were.
            EventLogger().Log(etError, 1, this,
                              QStringLiteral("Fehler beim Hinzufügen der Items. Meldung: %1")
                                  .arg(CurrentExceptionText()));
        }
        // The transmitter clears the handler before it goes (DetachHandlers).
        group->OnDataChange = [this](TOPCDAClientGroup *) {
            // The time of the callback is what Silence measures against; the window message goes
            // to the bridge's message receiver.
            m_LastCallbackTick = m_Bridge->Tick();
            m_Bridge->DataArrived();
            PostMessage(m_Bridge->MessageReceiver(), WM_OPCDATACHANGE);
        };
    }
    // The watchdog's silence counts from the activation, not from the last callback before a
    // pause.
    m_LastCallbackTick = m_Bridge->Tick();
    try {
        // A rate of 0 keeps the group inactive; this also runs for a group that already existed,
        // which is how a paused transmitter becomes active again.
        group->SetActive(UpdateRate != 0);
    } catch (...) {
        // Logged like a failed deactivation, so the remaining transmitters still get their groups.
        EventLogger().Log(etError, 1, this, CurrentExceptionText());
    }
}

void TOPCClientTransmitter::ApplyAddItemsFailure(const EOPCOpCompletedWithOneOrMoreErrors &e)
{
    // An item that was refused before and is accepted now loses its mark, as on full success.
    std::vector<TOPCBridgedItem *> refused;
    // Refused OPC items are mapped back to bridged items; entries that match no item of this
    // transmitter are ignored.
    for (qsizetype i = 0; i < e.Count(); ++i)
        if (TOPCBridgedItem *item = FindItemByOPCItem(e.Items(i)))
            refused.push_back(item);
    // Example: items A, B and C, with B listed in the exception: B gets oe_AddItemError, A and C
    // lose it, including items that had no OPC item at all.
    for (const auto &item : m_Items) {
        if (std::find(refused.begin(), refused.end(), item.get()) != refused.end())
            item->ErrorFlags |= oe_AddItemError;
        else
            item->ErrorFlags &= ~oe_AddItemError;
    }
}

// Deactivation and removal are tried and logged separately, so a failed deactivation does not stop
// the removal.
void TOPCClientTransmitter::RemoveGroup()
{
    TOPCDAClientGroup *group = Group();
    if (!group) {
        ForgetGroup();
        return;
    }
    try {
        group->SetActive(false);
    } catch (...) {
        EventLogger().Log(etError, 1, this, CurrentExceptionText());
    }
    try {
        Client().RemoveGroup(group, false);
    } catch (...) {
        EventLogger().Log(etError, 1, this, CurrentExceptionText());
    }
    // Runs even when removal failed, so the items never keep handles into a group this transmitter
    // has given up.
    ForgetGroup();
}

// Unlike RemoveGroup, the group and all handles are kept, so CreateGroup can activate it again
// without re-adding items.
void TOPCClientTransmitter::DeactivateGroup()
{
    TOPCDAClientGroup *group = Group();
    if (!group)
        return;
    try {
        group->SetActive(false);
    } catch (...) {
        EventLogger().Log(etError, 1, this, CurrentExceptionText());
    }
}

// Touches neither client nor server; afterwards Group() and every item's OPCItem() return nullptr
// until CreateGroup runs again.
void TOPCClientTransmitter::ForgetGroup()
{
    m_GroupHandle = 0;
    for (const auto &item : m_Items)
        item->SetOPCItem(nullptr);
}

void TOPCClientTransmitter::RefreshCache()
{
    // Reads only while connected and with a group; a failed read is logged and the entries are
    // still rewritten below.
    TOPCDAClientGroup *group = Group();
    if (group && Client().Connected()) {
        try {
            // The whole group from the server's cache, except items the server refused: they
            // have no server handle, and reading them would fail on every refresh.
            group->BeginRead(OPC_DS_CACHE);
            for (const auto &item : m_Items)
                if (TOPCDAClientItem *opcItem = item->OPCItem();
                    opcItem && !(item->ErrorFlags & oe_AddItemError))
                    opcItem->PendingRead = true;
            group->EndRead();
        } catch (...) {
            EventLogger().Log(etError, 1, this, CurrentExceptionText());
        }
    }
    // Runs for every item in every case, so server, group and item errors always reach the
    // entries' state attribute.
    for (const auto &item : m_Items)
        item->UpdateCacheEntry();
}

void TOPCClientTransmitter::SetUpdateRate(DWORD ms)
{
    // Stored even without a group, so the next CreateGroup uses it.
    UpdateRate = ms;
    if (TOPCDAClientGroup *group = Group())
        group->SetUpdateRate(ms);
}

std::int64_t TOPCClientTransmitter::Silence(std::int64_t now) const
{
    const TOPCDAClientGroup *group = Group();
    // A missing or inactive group never counts as silent.
    if (!group || !group->Active)
        return 0;
    const std::int64_t silence = now - m_LastCallbackTick;
    const std::int64_t rate = group->UpdateRate;
    // Example: rate 1000 ms gives max(3000, 11000) = 11000, so 12000 ms of quiet returns 12000 and
    // 9000 ms returns 0; rate 10000 ms gives max(30000, 20000) = 30000.
    const std::int64_t limit = std::max<std::int64_t>(3 * rate, SilenceAllowanceMs + rate);
    return silence > limit ? silence : 0;
}

TOPCBridgedItem *TOPCClientTransmitter::FindItemByAlias(const QString &alias) const
{
    // Returns the first item with that alias, or nullptr.
    for (const auto &item : m_Items)
        if (item->Alias == alias)
            return item.get();
    return nullptr;
}

TOPCBridgedItem *TOPCClientTransmitter::FindItemByOPCItem(const TOPCDAClientItem *item) const
{
    // A null OPC item matches nothing, even though items without an OPC item hold null handles.
    if (!item)
        return nullptr;
    for (const auto &bridged : m_Items)
        if (bridged->OPCItem() == item)
            return bridged.get();
    return nullptr;
}

void TOPCClientTransmitter::ResolveItems()
{
    // The progress display may run a nested resolution through the message loop; one is enough.
    if (m_Resolving)
        return;
    m_Resolving = true;
    // The guard resets the flag also when Resolve throws, so a failed resolution does not block
    // all later ones.
    const auto reset = qScopeGuard([this] { m_Resolving = false; });
    Progress().RunModal([this] { Resolve(); });
}

void TOPCClientTransmitter::Resolve()
{
    // Held for the whole resolution, including the early return when not connected.
    TOPCHourglass hourglass(Progress());
    TOPCDAClient &client = Client();
    if (!client.Connected())
        return;
    // The search runs on a copy: the progress display may process messages, and a shutdown
    // handled there clears the client's tree while the search is still walking it. The browsed
    // copy is handed back afterwards when it still belongs to the same connection, itself and
    // not copied again, so that only one browsed tree stays.
    std::unique_ptr<TOPCDAClientNamespace> ns = CopyNamespace(client.Namespace());
    const auto handBack = [&] {
        // Comparing the browse interfaces tells whether the client still holds the connection the
        // copy came from; otherwise the copy is freed when ns goes out of scope.
        if (client.Connected() &&
            client.Namespace().BrowseServerAddressSpace.Get() == ns->BrowseServerAddressSpace.Get())
            client.SetNamespace(std::move(ns));
    };
    try {
        // The order matters: the search by path fills in ItemIDs, validation asks the server about
        // them, and the search by ID then only looks for valid IDs of items still without a path.
        SearchByPath(*ns);
        ValidateItemIDs();
        SearchByItemID(*ns);
    } catch (...) {
        handBack();
        throw;
    }
    handBack();
    // Items whose path is valid now forget their last logged message, so the same failure later is
    // logged again.
    for (const auto &item : m_Items)
        if (!(item->ErrorFlags & oe_InvalidPath))
            item->m_ReportedInvalidPath.reset();
}

void TOPCClientTransmitter::ShareItemID(TOPCBridgedItem &item, const TOPCDAClientNode &node)
{
    // Equal texts: the item keeps the tree's string (which the server's own may back) instead of
    // its copy, and the OPC item made from it later shares it too.
    item.ItemID = node.ItemID;
    // A matching node proves the path, so an earlier invalid-path mark is dropped.
    item.ErrorFlags &= ~oe_InvalidPath;
}

void TOPCClientTransmitter::MarkInvalid(TOPCBridgedItem &item, const QString &message)
{
    // An item already marked is neither logged nor changed again.
    if (item.ErrorFlags & oe_InvalidPath)
        return;
    const QString text = message.arg(item.Alias);
    // Logs only when the text differs from the last logged one. Example: an item with an ID but no
    // path is unmarked by SearchByPath and marked again by SearchByItemID with the same text on
    // each resolution; that text is logged the first time only.
    if (!item.m_ReportedInvalidPath || *item.m_ReportedInvalidPath != text) {
        EventLogger().Log(etError, 1, this, text);
        item.m_ReportedInvalidPath = std::make_unique<QString>(text);
    }
    item.ErrorFlags |= oe_InvalidPath;
}

void TOPCClientTransmitter::SearchByPath(TOPCDAClientNamespace &ns)
{
    TOPCResolveProgress &progress = Progress();
    // Both guards end with this function, so the phase label and the node reports stop together,
    // also on exceptions.
    const auto phase = BoldPhase(progress, TOPCResolvePhase::SearchByName);
    const TNodeReport report(ns, progress);
    // A fresh index for each search, so the first lookup that misses browses this copy of the
    // namespace completely.
    TNameIndex names(ns);
    for (const auto &owned : m_Items) {
        TOPCBridgedItem &item = *owned;
        progress.SetCurrentNode(QString());
        progress.SetSearchedItem(item.Path);
        // Without a path, an item with an ID is left to validation and the search by ID; one with
        // neither is marked.
        if (item.Path.isEmpty()) {
            if (!item.ItemID.isEmpty())
                item.ErrorFlags &= ~oe_InvalidPath;
            else
                MarkInvalid(item, QStringLiteral(
                                      "Für das OPC-Item \"%1\" ist weder Pfad noch ID angegeben"));
            continue;
        }
        // The path is first taken as a full path; if that fails, it is treated as a bare browse
        // name.
        TOPCDAClientNode *node = ns.FindNodeByPath(item.Path);
        if (node) {
            if (item.ItemID.isEmpty())
                item.ItemID = node->GetItemID();
        } else if ((node = names.Find(item.Path, item.ItemID))) {
            // With a configured ItemID only a node of exactly that ItemID is taken.
            const QString fullPath = GetNodePath(node);
            // The item's path becomes the full path of the node found by name.
            item.Path = fullPath;
            if (item.ItemID.isEmpty()) {
                item.ItemID = node->GetItemID();
                // The note is logged only when the completed ID differs from the path, ignoring
                // case.
                if (item.ItemID.compare(fullPath, Qt::CaseInsensitive) != 0)
                    EventLogger().Log(
                        etInformation, 2, this,
                        QStringLiteral("Für das OPC-Item \"%1\" war keine ID und kein "
                                       "vollständiger Pfad angegeben. Beides wurde automatisch "
                                       "ergänzt. Bitte überprüfen Sie, ob es sich um das richtige "
                                       "Item handelt.")
                            .arg(item.Alias));
            }
        }
        if (node) {
            // A node was found either way: its ItemID must equal the item's ID exactly, case
            // included.
            if (node->GetItemID() != item.ItemID)
                MarkInvalid(item, QStringLiteral("Der angegebene Pfad und die ID für das OPC-Item "
                                                 "\"%1\" passen nicht zusammen"));
            else
                ShareItemID(item, *node);
        } else if (!item.ItemID.isEmpty()) {
            // A configured ID with a path that leads nowhere is marked invalid.
            MarkInvalid(item,
                        QStringLiteral("Der angegebene Pfad für das OPC-Item \"%1\" ist ungültig"));
        } else {
            // Neither a node nor an ID: the path text is taken as the ItemID. Example: Path
            // Line1.Temp not in the tree becomes ItemID Line1.Temp with an empty path, which
            // validation checks and the search by ID then looks up.
            item.ItemID = item.Path;
            item.Path.clear();
            item.ErrorFlags &= ~oe_InvalidPath;
        }
    }
}

void TOPCClientTransmitter::ValidateItemIDs()
{
    const auto phase = BoldPhase(Progress(), TOPCResolvePhase::ValidateItems);
    // Items with an invalid path are not sent to the server; an empty list skips the temporary
    // group entirely.
    std::vector<TOPCBridgedItem *> collected;
    for (const auto &item : m_Items)
        if (!(item->ErrorFlags & oe_InvalidPath))
            collected.push_back(item.get());
    if (collected.empty())
        return;

    TOPCDAClient &client = Client();
    DWORD revised = 0;
    // A temporary group is created just for the validation call and removed again before the
    // results are evaluated.
    TOPCDAClientGroup *group =
        client.AddGroup(QStringLiteral("ValidateGroup"), 1000, revised, false, 0.0f);
    const OPCHANDLE handle = group->ClientHandle();
    // Removed whatever ValidateItems does; by handle, in case it is gone already.
    const auto removeGroup = [&client, handle] {
        if (TOPCDAClientGroup *g = client.FindGroup(handle)) {
            try {
                client.RemoveGroup(g, true);
            } catch (...) {
            }
        }
    };
    TDynValidateItemsResultArray results;
    try {
        TDynValidateItemsDefArray definitions(collected.size());
        for (std::size_t i = 0; i < collected.size(); ++i) {
            definitions[i].ItemID = collected[i]->ItemID;
            // Only validated, never activated.
            definitions[i].Active = 0;
        }
        group->ValidateItems(definitions, false, results);
    } catch (...) {
        removeGroup();
        throw;
    }
    removeGroup();
    // Results are matched to items by position, so a differing count throws before any item is
    // changed.
    if (results.size() != collected.size())
        throw Exception(QStringLiteral(
            "Ungültige Anzahl von Ergebnissen beim Aufruf von IOPCItemMgt:ValidateItems"));
    for (std::size_t i = 0; i < results.size(); ++i) {
        TOPCBridgedItem &item = *collected[i];
        if (results[i].Error < 0) {
            // The unknown ID is logged once; the mark suppresses repeats until a later validation
            // accepts the ID.
            if (!(item.ErrorFlags & oe_UnknownElement)) {
                EventLogger().Log(etError, 1, this,
                                  QStringLiteral("Das OPC-Item \"%1\" konnte unter der "
                                                 "angegebenen ID nicht gefunden werden")
                                      .arg(item.Alias));
                item.ErrorFlags |= oe_UnknownElement;
            }
        } else {
            item.ErrorFlags &= ~oe_UnknownElement;
        }
    }
}

void TOPCClientTransmitter::SearchByItemID(TOPCDAClientNamespace &ns)
{
    TOPCResolveProgress &progress = Progress();
    const auto phase = BoldPhase(progress, TOPCResolvePhase::SearchByID);
    const TNodeReport report(ns, progress);
    // An empty ItemID would match the first branch (branches carry none): such an item has
    // neither path nor ID and stays marked from the search by path.
    std::vector<TOPCBridgedItem *> wanted;
    // Only items without a path, with an ID and not refused by validation are searched.
    for (const auto &item : m_Items)
        if (item->Path.isEmpty() && !(item->ErrorFlags & oe_UnknownElement) &&
            !item->ItemID.isEmpty())
            wanted.push_back(item.get());
    // A single item is searched directly, with no full browse first.
    if (wanted.size() > 1) {
        // Every leaf's ItemID known lets the namespace answer from its index instead of walking
        // the tree again for every item; one search that misses costs the same.
        ns.Browse(true);
        VisitPreOrder(ns, [](TOPCDAClientNode *node) { node->GetItemID(); });
    }
    for (TOPCBridgedItem *item : wanted) {
        progress.SetCurrentNode(item->ItemID);
        // A found node supplies the item's full path and confirms its ID; a valid ID missing from
        // the tree is marked invalid.
        if (TOPCDAClientNode *node = ns.FindNodeByItemID(item->ItemID, true)) {
            item->Path = GetNodePath(node);
            ShareItemID(*item, *node);
        } else {
            MarkInvalid(*item, QStringLiteral("Die ID für das OPC-Item \"%1\" ist zwar gültig, es "
                                              "kann jedoch im Namensraum nicht gefunden werden"));
        }
    }
}

// ---- TOPCBridgedItem ----

TOPCBridgedItem *TOPCBridgedItem::Create(TOPCClientTransmitter *AOPCClientTransmitter,
                                         const QString &path, const QString &itemID,
                                         const QString &alias)
{
    // The transmitter's item list takes ownership, so callers must not delete the returned
    // pointer.
    if (!AOPCClientTransmitter)
        RaiseMissingParameter(QStringLiteral("TOPCBridgedItem.Create"),
                              QStringLiteral("AOPCClientTransmitter"));
    auto *item = new TOPCBridgedItem(AOPCClientTransmitter, path, itemID, alias);
    AOPCClientTransmitter->m_Items.emplace_back(item);
    return item;
}

TOPCBridgedItem::TOPCBridgedItem(TOPCClientTransmitter *transmitter, const QString &path,
                                 const QString &itemID, const QString &alias)
    : Alias(alias), ItemID(itemID), Path(path), m_Transmitter(transmitter)
{
}

TOPCDAClientItem *TOPCBridgedItem::OPCItem() const
{
    // A handle stored for an earlier group is not looked up in the current one. Example: item
    // added in group 5, group recreated as 7; 5 differs from 7, so nullptr.
    if (m_OPCItemHandle == 0 || m_OPCGroupHandle != m_Transmitter->m_GroupHandle)
        return nullptr;
    TOPCDAClientGroup *group = m_Transmitter->Group();
    return group ? group->FindItem(m_OPCItemHandle) : nullptr;
}

void TOPCBridgedItem::SetOPCItem(TOPCDAClientItem *item)
{
    // A null item clears both handles, which makes OPCItem() return nullptr.
    m_OPCGroupHandle = item ? item->Group()->ClientHandle() : 0;
    m_OPCItemHandle = item ? item->ClientHandle() : 0;
}

QString TOPCBridgedItem::StateText() const
{
    return StateText(OPCItem());
}

QString TOPCBridgedItem::StateText(const TOPCDAClientItem *opcItem) const
{
    // Checked from the widest fault to the narrowest: server, then group, then the item's own
    // marks, and only then whether an OPC item exists.
    if (m_Transmitter->Bridge().OwnErrorFlags() & oe_ServerUnreachable)
        return QStringLiteral("Server unerreichbar");
    if (m_Transmitter->ErrorFlags & oe_GroupError)
        return QStringLiteral("Fehler beim Hinzufügen der Gruppe");
    if (ErrorFlags & oe_InvalidPath)
        return QStringLiteral("Üngültiger Pfad");
    if (ErrorFlags & oe_UnknownElement)
        return QStringLiteral("Element unbekannt");
    if (ErrorFlags & oe_AddItemError)
        return QStringLiteral("Element konnte der Gruppe nicht hinzugefügt werden");
    if (opcItem)
        return QStringLiteral("OK");
    return QStringLiteral("Lesefehler");
}

void TOPCBridgedItem::UpdateCacheEntry()
{
    UpdateCacheEntry(OPCItem());
}

void TOPCBridgedItem::UpdateCacheEntry(const TOPCDAClientItem *opcItem)
{
    TDataCache &cache = m_Transmitter->Bridge().DataCache();
    // Exactly the faults that StateText reports before OK.
    const bool flagged = (m_Transmitter->Bridge().OwnErrorFlags() & oe_ServerUnreachable) ||
                         (m_Transmitter->ErrorFlags & oe_GroupError) ||
                         (ErrorFlags & (oe_InvalidPath | oe_UnknownElement | oe_AddItemError));
    const bool valued = !flagged && opcItem;
    // Converted before the lock is taken: it reads no cache state.
    const TZonedDateTime timeStamp =
        valued ? TDataCache::ConvertTimeStamp(opcItem->TimeStamp) : TZonedDateTime();
    const std::scoped_lock lock(cache);
    // The entry must already exist, as CreateCacheEntries or ReadItemProperties make it, since it
    // is used without a check.
    TDataCacheItem *entry = cache.FindItem(Alias, IndexHint);
    // Flagged items keep their last value and only their state changes; unflagged items without an
    // OPC item are cleared to an empty value with quality 0.
    if (valued)
        entry->SetValue(opcItem->Value, opcItem->Quality, timeStamp);
    else if (!flagged)
        entry->SetValue(TVariant(), 0, TZonedDateTime());
    entry->WriteAttribute(OPCStateAttribute, StateText(opcItem));
}

void TOPCBridgedItem::MarkNotConnected(const TZonedDateTime &timeStamp)
{
    TDataCache &cache = m_Transmitter->Bridge().DataCache();
    const std::scoped_lock lock(cache);
    // Items without a cache entry are skipped; the existing value stays and only timestamp and
    // quality change.
    if (!cache.Exists(Alias))
        return;
    const TDataCacheValue current = cache.GetValue(Alias, IndexHint);
    cache.SetValue(Alias, IndexHint, current.Value, timeStamp, OPC_QUALITY_NOT_CONNECTED);
}

void TOPCBridgedItem::ReadItemProperties()
{
    TDataCache &cache = m_Transmitter->Bridge().DataCache();
    // The entry is created here if needed, because CreateGroup calls this for every item.
    if (!cache.Exists(Alias))
        cache.Add(Alias);
    if (!OPCItem()) {
        cache.WriteAttribute(Alias, IndexHint, ValueUnitAttribute, QStringLiteral("?"));
        cache.WriteAttribute(Alias, IndexHint, DescriptionAttribute, QStringLiteral("?"));
        return;
    }
    TDynItemPropertyArray properties;
    try {
        m_Transmitter->Bridge().OPCDAClient().GetItemProperties(
            ItemID, {PropertyValueUnit, PropertyDescription}, properties);
    } catch (...) {
        const QString message = CurrentExceptionText();
        // A failed request puts the error text into both attributes.
        cache.WriteAttribute(Alias, IndexHint, ValueUnitAttribute, message);
        cache.WriteAttribute(Alias, IndexHint, DescriptionAttribute, message);
        return;
    }
    // Results are matched by PropertyID, so their order does not matter; a property missing from
    // the results leaves its attribute as it was.
    for (const TItemProperty &property : properties) {
        if (property.PropertyID == PropertyValueUnit)
            cache.WriteAttribute(Alias, IndexHint, ValueUnitAttribute, PropertyText(property));
        else if (property.PropertyID == PropertyDescription)
            cache.WriteAttribute(Alias, IndexHint, DescriptionAttribute, PropertyText(property));
    }
}

void TOPCBridgedItem::OPCItemChanged(TOPCDAClientItem *sender)
{
    // Ignores a callback from an OPC item that is no longer this item's current one, for example
    // one from an earlier group.
    if (sender != OPCItem())
        return;
    // Inside the server's callback: the remaining items and the group's message must follow.
    try {
        UpdateCacheEntry(sender);
    } catch (...) {
        EventLogger().Log(etError, 1, this, CurrentExceptionText());
    }
}
