/*
 * Keeps the editor's model of a configuration: an OPC DA client with lazily created objects for
 * its namespace nodes, and a database of tables and columns whose fields say what each column
 * receives. Loading runs from the runtime bridges inward: TGUIOPCDAClient and TGUIDataBase copy a
 * TOPCClientBridge and a TADOBridge, and SetPeerLeafLinks then ties each OPC item field to the
 * leaf object whose item has its alias. Saving runs the other way, where the Generate methods
 * build new bridges from the model. Each node's Data points back at its one model object, each
 * leaf lists the fields linked to it, and a value table's field settings are copied onto the
 * same-named field of its status table.
 */
#include "editor/model/xGUIObjects.h"

#include "cache/xDataCache.h"
#include "eventlog/xEventLog.h"

#include <algorithm>
#include <typeinfo>

namespace {

// Given to every new field and restored by ResetField.
const QString DefaultTimeFormat = QStringLiteral("YYYY-MM-DD hh:mm:ss");
// Shown when no server, status table or quality translation is set.
const QString NoneText = QStringLiteral("(Keine)");

// Table and field lookups ignore case, so "Temp" finds a column named "TEMP".
bool SameName(const QString &a, const QString &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// An empty value comes out as "" so it stays visible in the properties text.
QString Quoted(const QString &text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}

// Returns value unchanged so a caller can check and bind in one expression; a null value is
// reported through RaiseMissingParameter under the given operation and parameter names.
template <class T> T *CheckedParameter(T *value, const char *operation, const char *parameter)
{
    if (!value)
        RaiseMissingParameter(QString::fromLatin1(operation), QString::fromLatin1(parameter));
    return value;
}

// The masks of the three rules a user-defined quality translation consists of.
constexpr quint8 QualityMask = 0xC0;
// The three XOR values compared against a rule's masked quality: reading a translation sorts rules
// into good, uncertain and bad by these, and generating one writes them in that order.
constexpr quint8 GoodQuality = 0xC0;
constexpr quint8 UncertainQuality = 0x40;
constexpr quint8 BadQuality = 0x00;

} // namespace

// ---------------------------------------------------------------------------------------------

TGUITreeItem::~TGUITreeItem() = default;

// An item without properties of its own shows an empty text.
QString TGUITreeItem::GetPropertiesText() const
{
    return QString();
}

QString TGUITreeItem::GetActionTypeText() const
{
    return QString();
}

// ---------------------------------------------------------------------------------------------

namespace {

// Keeps the node's back reference pointing at the one model object that shows it.
template <class Node> void AttachNode(TGUITreeItem *object, Node *&stored, Node *node)
{
    // The old node is cleared only while it still points at this object, so a node that another
    // object has taken over keeps that link. Passing null just detaches.
    if (stored && stored->Data == object)
        stored->Data = nullptr;
    stored = node;
    if (node)
        node->Data = object;
}

} // namespace

TGUIOPCDAClientBranch::TGUIOPCDAClientBranch(TOPCDAClientBranch *AOPCDAClientBranch)
{
    // A null branch is reported before SetNode can store it.
    SetNode(
        CheckedParameter(AOPCDAClientBranch, "TGUIOPCDAClientBranch.Create", "AOPCDAClientBranch"));
}

TGUIOPCDAClientBranch::~TGUIOPCDAClientBranch()
{
    // Without this, the node's Data would still point at the freed object and NodeObject would
    // hand it out again.
    AttachNode<TOPCDAClientBranch>(this, m_Node, nullptr);
}

// With null the name is kept, so a detached object still shows its last name.
void TGUIOPCDAClientBranch::SetNode(TOPCDAClientBranch *node)
{
    AttachNode(this, m_Node, node);
    if (node)
        Name = node->Name;
}

TGUIOPCDAClientLeaf::TGUIOPCDAClientLeaf(TOPCDAClientLeaf *AOPCDAClientLeaf)
{
    SetNode(CheckedParameter(AOPCDAClientLeaf, "TGUIOPCDAClientLeaf.Create", "AOPCDAClientLeaf"));
}

TGUIOPCDAClientLeaf::~TGUIOPCDAClientLeaf()
{
    // SetLeaf(nullptr) on a linked field calls RemoveLinkedField(this), which shrinks
    // m_LinkedFields and moves the loop forward; it also unlinks that field's status peer.
    while (!m_LinkedFields.empty()) {
        TGUITableField *field = m_LinkedFields.back();
        field->SetLeaf(nullptr);
        // A field that did not let go (it never pointed here) must not keep the loop going.
        if (!m_LinkedFields.empty() && m_LinkedFields.back() == field)
            m_LinkedFields.pop_back();
    }
    // Detached last, after no field refers to this leaf any more.
    AttachNode<TOPCDAClientLeaf>(this, m_Node, nullptr);
}

void TGUIOPCDAClientLeaf::SetNode(TOPCDAClientLeaf *node)
{
    AttachNode(this, m_Node, node);
    if (node)
        Name = node->Name;
}

// Taken from the node's item ID the first time and cached, so it stays after the node is detached.
// If there is no node and none was cached, it is empty, and the node is asked again next time.
QString TGUIOPCDAClientLeaf::Alias()
{
    if (m_Alias.isEmpty() && m_Node)
        m_Alias = m_Node->GetItemID();
    return m_Alias;
}

void TGUIOPCDAClientLeaf::AddLinkedField(TGUITableField *field)
{
    // A field can be linked to a leaf only once; a second add raises and leaves the list
    // unchanged.
    if (std::find(m_LinkedFields.begin(), m_LinkedFields.end(), field) != m_LinkedFields.end())
        throw Exception(
            QStringLiteral("Die Tabellenspalte \"%1\" ist bereits mit dem OPC-Leaf verbunden.")
                .arg(field->Name()));
    m_LinkedFields.push_back(field);
}

// A field that is not in the list is ignored; at most one entry can match because AddLinkedField
// refuses duplicates.
void TGUIOPCDAClientLeaf::RemoveLinkedField(TGUITableField *field)
{
    const auto it = std::find(m_LinkedFields.begin(), m_LinkedFields.end(), field);
    if (it != m_LinkedFields.end())
        m_LinkedFields.erase(it);
}

// ---------------------------------------------------------------------------------------------

TGUIOPCDAClient::TGUIOPCDAClient() : m_Client(std::make_unique<TOPCDAClient>()) {}

TGUIOPCDAClient::~TGUIOPCDAClient()
{
    // The leaves unlink their fields while the namespace they point into still exists.
    m_NodeObjects.clear();
    // Disconnecting is tried only on a live connection, and its errors are swallowed so the client
    // itself is still freed.
    if (m_Client->Connected()) {
        try {
            m_Client->Disconnect();
        } catch (...) {
            // A server that cannot be left in order is left anyway.
        }
    }
}

// Examples: no server name gives "(Keine)", name "Srv" with no computer gives "Srv", and computer
// "PC1" gives "PC1\Srv".
QString TGUIOPCDAClient::GetCaption() const
{
    const TRemoteServerInfo &info = m_Client->ServerInfo;
    if (info.Name.isEmpty())
        return NoneText;
    if (info.ComputerName.isEmpty())
        return info.Name;
    return info.ComputerName + QLatin1Char('\\') + info.Name;
}

void TGUIOPCDAClient::CopyPropertiesFromOPCClientBridge(TOPCClientBridge *AGUIOPCClientBridge,
                                                        bool connect)
{
    TOPCClientBridge *bridge = CheckedParameter(
        AGUIOPCClientBridge, "TGUIOPCClientBridge.CopyPropertiesFromOPCClientBridge",
        "AGUIOPCClientBridge");
    // The update rate comes from the bridge's first group, or is 1000 when the bridge has none.
    UpdateRate = bridge->TransmitterCount() > 0 ? int(bridge->Transmitters(0)->UpdateRate) : 1000;
    m_Client->ServerInfo = bridge->OPCDAClient().ServerInfo;
    // Without a server name nothing is connected and the current node objects and namespace are
    // kept.
    if (m_Client->ServerInfo.Name.isEmpty())
        return;
    if (connect)
        m_Client->ConnectToServer();
    // The objects of the old namespace's nodes go with it.
    m_NodeObjects.clear();
    // The client is pointed at the namespace of the bridge's own client, so node lookups by path
    // see the loaded items.
    m_Client->SetNamespace(&bridge->OPCDAClient().Namespace());
}

// Returns null when no server is chosen. Otherwise the bridge uses this object's client and gets
// one group with the current update rate, plus one bridged item per distinct field alias found in
// the value tables.
std::unique_ptr<TOPCClientBridge> TGUIOPCDAClient::GenerateOPCClientBridge(TGUIDataBase *ADataBase,
                                                                           TDataCache *ADataCache)
{
    if (m_Client->ServerInfo.Name.isEmpty())
        return nullptr;
    auto bridge = std::make_unique<TOPCClientBridge>(m_Client.get(), ADataCache);
    TOPCClientTransmitter *transmitter =
        TOPCClientTransmitter::Create(bridge.get(), QStringLiteral("CallbackGroup1"));
    transmitter->SetUpdateRate(DWORD(UpdateRate));
    if (!ADataBase)
        return bridge;
    for (int t = 0; t < ADataBase->TableCount(); ++t) {
        TGUITable *table = ADataBase->Tables(t);
        // Status tables are skipped, and so are tables whose columns were never read (FieldCount
        // would otherwise load them from the catalog) and tables whose used-type bits lack
        // ft_OPCItem.
        if (table->TableType() == TiTableType::tt_TableStatus || !table->FieldsRead() ||
            !(table->UsedFieldTypes() & (1u << quint8(TiTableFieldType::ft_OPCItem))))
            continue;
        for (int f = 0; f < table->FieldCount(); ++f) {
            const TGUITableField *field = table->Fields(f);
            // The first field with an alias makes the item; later fields with the same alias, in
            // any table, share it.
            if (field->FieldType() != TiTableFieldType::ft_OPCItem ||
                transmitter->FindItemByAlias(field->Alias()))
                continue;
            TOPCBridgedItem *item = TOPCBridgedItem::Create(transmitter, field->Path(),
                                                            field->ItemID(), field->Alias());
            // A field without a leaf still gets its item, marked as unknown.
            if (field->IsUnknown())
                item->ErrorFlags = oe_UnknownElement;
        }
    }
    return bridge;
}

// Results: null for null, the client itself for the namespace root, the node's existing object
// when Data is set, otherwise a new branch or leaf object. A new object is owned by m_NodeObjects,
// and its constructor sets node->Data, so later calls return the same object. Any other node class
// raises an internal error.
TGUITreeItem *TGUIOPCDAClient::NodeObject(TOPCDAClientNode *node)
{
    if (!node)
        return nullptr;
    if (dynamic_cast<TOPCDAClientNamespace *>(node))
        return this;
    if (node->Data)
        return static_cast<TGUITreeItem *>(node->Data);
    std::unique_ptr<TGUITreeItem> object;
    if (auto *branch = dynamic_cast<TOPCDAClientBranch *>(node))
        object = std::make_unique<TGUIOPCDAClientBranch>(branch);
    else if (auto *leaf = dynamic_cast<TOPCDAClientLeaf *>(node))
        object = std::make_unique<TGUIOPCDAClientLeaf>(leaf);
    else
        RaiseInternalError(QStringLiteral("TGUIOPCDAClient.NodeObject"),
                           QStringLiteral("Ungültiger Klassentyp"));
    TGUITreeItem *result = object.get();
    m_NodeObjects.emplace(result, std::move(object));
    return result;
}

// Freeing the object runs its destructor, which clears the node's Data and unlinks a leaf's
// fields; an unknown pointer erases nothing.
void TGUIOPCDAClient::FreeNodeObject(TGUITreeItem *object)
{
    m_NodeObjects.erase(object);
}

// Every object stays owned and keeps its name and linked fields, but loses its node. From then on
// SetLeaf refuses these leaves because Node() is null.
void TGUIOPCDAClient::DetachNodes()
{
    for (auto &entry : m_NodeObjects) {
        if (auto *branch = dynamic_cast<TGUIOPCDAClientBranch *>(entry.first))
            branch->SetNode(nullptr);
        else if (auto *leaf = dynamic_cast<TGUIOPCDAClientLeaf *>(entry.first))
            leaf->SetNode(nullptr);
    }
}

// ---------------------------------------------------------------------------------------------

TGUITableField::TGUITableField(const QString &AFieldName, TGUITable *AGUITable)
    : m_Name(AFieldName), m_Table(AGUITable), m_TimeFormat(DefaultTimeFormat)
{
    // Both the name and the owning table are required; IsStatusTableField and StatusPeer read
    // m_Table without checking it.
    if (AFieldName.isEmpty())
        RaiseMissingParameter(QStringLiteral("TADODataBaseTableField.Create"),
                              QStringLiteral("AFieldName"));
    CheckedParameter(AGUITable, "TGUITableField.Create", "AGUITable");
}

TGUITableField::~TGUITableField()
{
    // Keeps the leaf's list from holding a pointer to this freed field.
    if (m_Leaf)
        m_Leaf->RemoveLinkedField(this);
}

int TGUITableField::GetImageIndex() const
{
    // A status table's field uses one image whatever its type.
    if (IsStatusTableField())
        return 20;
    switch (m_FieldType) {
    case TiTableFieldType::ft_None: return 18;
    case TiTableFieldType::ft_Constant: return 27;
    case TiTableFieldType::ft_Key: return 25;
    case TiTableFieldType::ft_TransmitTime: return 26;
    // An OPC item field with no leaf gets its own image, so unresolved items stand out.
    case TiTableFieldType::ft_OPCItem: return IsUnknown() ? 22 : 19;
    }
    return 18;
}

QString TGUITableField::GetActionTypeText() const
{
    switch (m_FieldType) {
    case TiTableFieldType::ft_None: break;
    case TiTableFieldType::ft_Constant: return QStringLiteral("Konstanter Wert");
    case TiTableFieldType::ft_Key: return QStringLiteral("Schlüsselwert");
    case TiTableFieldType::ft_TransmitTime: return QStringLiteral("Zeitstempel der Datenerfassung");
    case TiTableFieldType::ft_OPCItem:
        // In a status table an OPC item column receives the quality, elsewhere the value.
        return IsStatusTableField() ? QStringLiteral("OPC-Quality") : QStringLiteral("OPC-Wert");
    }
    return QString();
}

QString TGUITableField::GetPropertiesText() const
{
    switch (m_FieldType) {
    case TiTableFieldType::ft_None: break;
    case TiTableFieldType::ft_Constant:
    case TiTableFieldType::ft_Key: return m_Value;
    case TiTableFieldType::ft_TransmitTime: return m_TimeFormat;
    case TiTableFieldType::ft_OPCItem:
        // The alternative value is shown only for value-table fields that enable it. Example: item
        // "A.B" with an empty value gives "A.B; Alternativer Wert = """.
        if (IsStatusTableField() || !AlternativeValueEnabled)
            return m_ItemID;
        return m_ItemID + QStringLiteral("; Alternativer Wert = ") +
               (m_Value.isEmpty() ? QStringLiteral("\"\"") : m_Value);
    }
    return QString();
}

bool TGUITableField::IsStatusTableField() const
{
    return m_Table->TableType() == TiTableType::tt_TableStatus;
}

bool TGUITableField::IsUnknown() const
{
    // Example: a loaded column whose item path is not found in the namespace keeps ft_OPCItem but
    // gets no leaf, so it counts as unknown.
    return m_FieldType == TiTableFieldType::ft_OPCItem && !m_Leaf;
}

bool TGUITableField::ExistsInTable(TGUITable *table) const
{
    // A null table yields false; the lookup ignores case and may first read the table's columns.
    return table && table->FindField(m_Name);
}

TGUITableField *TGUITableField::StatusPeer() const
{
    // A status field has no peer, so changes pass down at most one level and stop.
    if (IsStatusTableField() || !m_Table->StatusTable())
        return nullptr;
    return m_Table->StatusTable()->FindField(m_Name);
}

// Does nothing when the value is unchanged, which also ends the forwarding. Otherwise it stores
// the value and calls the same setter on the status peer, so extra work in a setter, such as
// SetFieldType releasing a leaf, runs there too.
template <class M, class P>
void TGUITableField::Assign(M &member, std::type_identity_t<P> value,
                            void (TGUITableField::*setter)(P))
{
    if (member == value)
        return;
    member = value;
    if (TGUITableField *peer = StatusPeer())
        (peer->*setter)(value);
}

void TGUITableField::SetFieldType(TiTableFieldType value)
{
    if (m_FieldType == value)
        return;
    // Leaving ft_OPCItem releases the leaf first; SetLeaf(nullptr) also reaches the peer.
    // Switching to ft_OPCItem never enters here, so SetLeaf calling SetFieldType cannot loop.
    if (m_FieldType == TiTableFieldType::ft_OPCItem && m_Leaf)
        SetLeaf(nullptr);
    Assign(m_FieldType, value, &TGUITableField::SetFieldType);
}

void TGUITableField::SetValue(const QString &value)
{
    Assign(m_Value, value, &TGUITableField::SetValue);
}

void TGUITableField::SetTimeFormat(const QString &value)
{
    Assign(m_TimeFormat, value, &TGUITableField::SetTimeFormat);
}

void TGUITableField::SetInUTC(bool value)
{
    Assign(m_InUTC, value, &TGUITableField::SetInUTC);
}

void TGUITableField::SetItemID(const QString &value)
{
    Assign(m_ItemID, value, &TGUITableField::SetItemID);
}

void TGUITableField::SetPath(const QString &value)
{
    Assign(m_Path, value, &TGUITableField::SetPath);
}

void TGUITableField::SetAlias(const QString &value)
{
    Assign(m_Alias, value, &TGUITableField::SetAlias);
}

void TGUITableField::SetLeaf(TGUIOPCDAClientLeaf *leaf)
{
    // Setting the same leaf again is a no-op, which also ends the propagation to the peer.
    if (leaf == m_Leaf)
        return;
    // After a server shutdown a leaf has no node to take the item's identity from.
    if (leaf && !leaf->Node())
        return;
    // The old leaf drops this field before the new one adds it, so a field sits in at most one
    // leaf's list.
    if (m_Leaf)
        m_Leaf->RemoveLinkedField(this);
    if (leaf) {
        // AddLinkedField runs before anything changes, so a raised duplicate leaves the field as
        // it was.
        leaf->AddLinkedField(this);
        TOPCDAClientLeaf *node = leaf->Node();
        // Each setter also updates the status peer; when the peer is linked below, its values
        // already match.
        SetItemID(node->GetItemID());
        SetPath(GetNodePath(node));
        SetAlias(leaf->Alias());
        SetFieldType(TiTableFieldType::ft_OPCItem);
    }
    m_Leaf = leaf;
    // The peer joins the same leaf's list as well, so one leaf can list a field and its status
    // peer.
    if (TGUITableField *peer = StatusPeer())
        peer->SetLeaf(leaf);
}

void TGUITableField::ResetField()
{
    // The type goes first, so an OPC item field releases its leaf here; the later SetLeaf(nullptr)
    // then normally finds nothing to do.
    SetFieldType(TiTableFieldType::ft_None);
    SetValue(QString());
    SetTimeFormat(DefaultTimeFormat);
    SetItemID(QString());
    SetLeaf(nullptr);
    // This flag is a plain member and is cleared on this field only.
    AlternativeValueEnabled = false;
    SetInUTC(false);
}

// Members are written directly, not through the setters, so nothing is forwarded to the status
// peer and no leaf is linked. The item ID and path come later from SetPeerLeafLinks, matched by
// the alias set here. A field of any other class raises an internal error naming its class.
void TGUITableField::CopyPropertiesFromADOTableField(TADOTableField *AADOTableField)
{
    TADOTableField *field = CheckedParameter(
        AADOTableField, "TGUITableField.CopyPropertiesFromADOTableField", "AADOTableField");
    if (auto *linked = dynamic_cast<TLinkedADOTableField *>(field)) {
        m_FieldType = TiTableFieldType::ft_OPCItem;
        m_Value = linked->SubstituteValue.ToString();
        m_Alias = linked->Alias;
        AlternativeValueEnabled = linked->UseSubstituteValue;
    } else if (auto *time = dynamic_cast<TTransmitTimeADOTableField *>(field)) {
        m_FieldType = TiTableFieldType::ft_TransmitTime;
        m_TimeFormat = time->TimeFormat;
        m_InUTC = time->UTC;
    } else if (dynamic_cast<TKeyADOTableField *>(field)) {
        m_FieldType = TiTableFieldType::ft_Key;
        m_Value = field->Value.ToString();
    } else if (dynamic_cast<TConstantADOTableField *>(field)) {
        m_FieldType = TiTableFieldType::ft_Constant;
        m_Value = field->Value.ToString();
    } else {
        RaiseInternalError(
            QStringLiteral("TGUITableField.CopyPropertiesFromADOTableField"),
            QStringLiteral(
                "Unbekannter Typ \"%1\" kann nicht in TGUITableField konvertiert werden.")
                .arg(ClassNameOf(typeid(*field))));
    }
}

void TGUITableField::GenerateADOTableField(TADOTableTransmitter *AADOTableTransmitter) const
{
    TADOTableTransmitter *transmitter = CheckedParameter(
        AADOTableTransmitter, "TGUITableField.GenerateADOTableField", "AADOTableTransmitter");
    // ft_None adds no field; each other type adds one field of the matching runtime class under
    // the column's name.
    switch (m_FieldType) {
    case TiTableFieldType::ft_None: break;
    case TiTableFieldType::ft_Constant: {
        auto *field = transmitter->AddField<TConstantADOTableField>();
        field->Name = m_Name;
        field->Value = TVariant::FromString(m_Value);
        break;
    }
    case TiTableFieldType::ft_Key: {
        auto *field = transmitter->AddField<TKeyADOTableField>();
        field->Name = m_Name;
        field->Value = TVariant::FromString(m_Value);
        break;
    }
    case TiTableFieldType::ft_TransmitTime: {
        auto *field = transmitter->AddField<TTransmitTimeADOTableField>();
        field->Name = m_Name;
        field->TimeFormat = m_TimeFormat;
        field->UTC = m_InUTC;
        break;
    }
    // Only the alias is written; at run time it matches the bridged item that
    // GenerateOPCClientBridge made for the same alias.
    case TiTableFieldType::ft_OPCItem: {
        auto *field = transmitter->AddField<TLinkedADOTableField>();
        field->Name = m_Name;
        field->SubstituteValue = TVariant::FromString(m_Value);
        field->UseSubstituteValue = AlternativeValueEnabled;
        field->Alias = m_Alias;
        break;
    }
    }
}

void TGUITableField::SetPeerLeafLinks(TOPCClientBridge *bridge, TGUIOPCDAClient *AGUIOPCDAClient)
{
    TGUIOPCDAClient *client =
        CheckedParameter(AGUIOPCDAClient, "TGUITableField.SetPeerLeafLinks", "AGUIOPCDAClient");
    // Only OPC item fields are linked, and only against a bridge with at least one group.
    if (m_FieldType != TiTableFieldType::ft_OPCItem || !bridge || bridge->TransmitterCount() == 0)
        return;
    const TOPCBridgedItem *item = bridge->Transmitters(0)->FindItemByAlias(m_Alias);
    if (!item) {
        // Only the first group links. A hand-written document may hold more groups: an item of
        // a later one still gives the column its ItemID and path, so that the column stays
        // unknown but the generated item can be found again once the document is loaded.
        for (int t = 1; t < bridge->TransmitterCount() && !item; ++t)
            item = bridge->Transmitters(t)->FindItemByAlias(m_Alias);
        if (item) {
            SetItemID(item->ItemID);
            SetPath(item->Path);
        }
        return;
    }
    // A match in the first group gives the ID, path and alias, and the path is then looked up in
    // the live namespace.
    SetItemID(item->ItemID);
    SetPath(item->Path);
    SetAlias(item->Alias);
    // A path not in the namespace yields a null node, NodeObject turns that into null, and the
    // field stays unknown; a branch at that path is not linked either.
    TOPCDAClientNode *node = client->Client().Namespace().FindNodeByPath(item->Path);
    if (auto *leaf = dynamic_cast<TGUIOPCDAClientLeaf *>(client->NodeObject(node)))
        SetLeaf(leaf);
}

// ---------------------------------------------------------------------------------------------

TGUITable::TGUITable(const QString &ATableName) : Name(ATableName)
{
    // An empty table name is reported as a missing parameter.
    if (ATableName.isEmpty())
        RaiseMissingParameter(QStringLiteral("TADODataBaseTable.Create"),
                              QStringLiteral("ATableName"));
}

TGUITable::~TGUITable() = default;

int TGUITable::GetImageIndex() const
{
    // A result of 1 means no field has a type other than the one in bit 0, so the table gets its
    // own image whatever its table type.
    if (UsedFieldTypes() == 1)
        return 28;
    switch (m_TableType) {
    case TiTableType::tt_TableUpdate: return 14;
    case TiTableType::tt_TableInsert: return 15;
    case TiTableType::tt_TableStatus: return 16;
    }
    return 17;
}

QString TGUITable::GetActionTypeText() const
{
    if (UsedFieldTypes() == 1)
        return QString();
    switch (m_TableType) {
    case TiTableType::tt_TableUpdate: return QStringLiteral("Überschreiben");
    case TiTableType::tt_TableInsert: return QStringLiteral("Hinzufügen");
    case TiTableType::tt_TableStatus: return QStringLiteral("Statustabelle");
    }
    return QString();
}

QString TGUITable::GetPropertiesText() const
{
    if (UsedFieldTypes() == 1)
        return QString();
    // Example: GoodValue "1", UncertainValue "" and BadValue "0" give Signalstatusumsetzung=["1",
    // "", "0"].
    if (m_TableType == TiTableType::tt_TableStatus) {
        if (!UserDefinedQualityTranslation)
            return QStringLiteral("Signalstatusumsetzung=") + NoneText;
        return QStringLiteral("Signalstatusumsetzung=[%1, %2, %3]")
            .arg(Quoted(GoodValue), Quoted(UncertainValue), Quoted(BadValue));
    }
    return QStringLiteral("Statustabelle=") +
           (m_StatusTable ? Quoted(m_StatusTable->Name) : NoneText);
}

// Fields are read lazily on first access. A catalog table with no columns stays empty and is read
// again on every access.
void TGUITable::ReadFieldsWhenEmpty()
{
    // Without a catalog (a table made by hand) there is nothing to read.
    if (m_Fields.empty() && CatalogTable.Catalog)
        LoadFieldsFromDataBase(CatalogTable);
}

int TGUITable::FieldCount()
{
    ReadFieldsWhenEmpty();
    return int(m_Fields.size());
}

TGUITableField *TGUITable::Fields(int index)
{
    ReadFieldsWhenEmpty();
    // An index out of range raises EListError instead of touching the vector.
    if (index < 0 || index >= int(m_Fields.size()))
        throw EListError(index);
    return m_Fields[std::size_t(index)].get();
}

void TGUITable::LoadFieldsFromDataBase(const TGUICatalogTable &ATable)
{
    CheckedParameter(ATable.Catalog, "TADODataBase.LoadFieldsFromDataBase", "ATable");
    // Existing fields are destroyed, and each destructor unlinks its field from its leaf before
    // one new field per catalog column is made.
    m_Fields.clear();
    for (const TADOXColumn &column : ATable.Catalog->Columns(ATable.Index))
        m_Fields.push_back(std::make_unique<TGUITableField>(column.Name, this));
}

TGUITableField *TGUITable::FindField(const QString &name)
{
    ReadFieldsWhenEmpty();
    for (const auto &field : m_Fields)
        if (SameName(field->Name(), name))
            return field.get();
    return nullptr;
}

// Bit 0 is always set, and each field sets the bit of its type's value, up to 7. Example: fields
// of types 0 and 3 give 1 | 8 = 9. Fields are not read here, so an unread table also gives 1.
quint8 TGUITable::UsedFieldTypes() const
{
    quint8 used = 1;
    for (const auto &field : m_Fields)
        if (quint8(field->FieldType()) <= 7)
            used |= quint8(1u << quint8(field->FieldType()));
    return used;
}

// Reads only fields already loaded and triggers no catalog read.
bool TGUITable::HasFieldOfType(TiTableFieldType type) const
{
    return std::any_of(m_Fields.begin(), m_Fields.end(),
                       [type](const auto &field) { return field->FieldType() == type; });
}

// Null is compatible, which allows clearing the link. Otherwise every field with a type must exist
// by name, ignoring case, in the candidate. Example: a used column "Temp" missing from the
// candidate makes it incompatible.
bool TGUITable::IsStatusTableCompatible(TGUITable *candidate)
{
    if (!candidate)
        return true;
    for (const auto &field : m_Fields)
        if (field->FieldType() != TiTableFieldType::ft_None && !field->ExistsInTable(candidate))
            return false;
    return true;
}

void TGUITable::SetStatusTable(TGUITable *table)
{
    // A status table cannot itself have a status table.
    if (m_TableType == TiTableType::tt_TableStatus)
        RaiseInternalError(QStringLiteral("TGUITable.SetStatusTable"),
                           QStringLiteral("Einer Statustabelle (TableType = tt_TableStatus) kann "
                                          "keine Statustabelle zugewiesen werden."));
    // An incompatible table raises before anything changes; table is not null here because null is
    // always compatible.
    if (!IsStatusTableCompatible(table))
        throw EStatusTableNotCompatible(
            QStringLiteral("Die Tabelle \"%1\" kann nicht als Statustabelle verwendet werden, da "
                           "ein oder mehrere Tabellenfelder nicht vorhanden sind.")
                .arg(table->Name));
    // Clearing with null only drops the link, and the table linked before is left as it is.
    m_StatusTable = table;
    if (!table)
        return;
    // If the candidate was an update table, switching its type first resets its key fields.
    table->SetTableType(TiTableType::tt_TableStatus);
    // The status fields are all reset before mirroring, so columns with no counterpart here end up
    // ft_None.
    for (int i = 0; i < table->FieldCount(); ++i)
        table->Fields(i)->ResetField();
    MirrorFieldsToStatusTable();
}

void TGUITable::SetTableType(TiTableType type)
{
    if (type == m_TableType)
        return;
    // Only an update table keeps key fields, so leaving that type resets them.
    if (m_TableType == TiTableType::tt_TableUpdate)
        for (const auto &field : m_Fields)
            if (field->FieldType() == TiTableFieldType::ft_Key)
                field->ResetField();
    m_TableType = type;
}

void TGUITable::ResetAllFields()
{
    for (const auto &field : m_Fields)
        field->ResetField();
    // Clears the quality translation as well as every field.
    UserDefinedQualityTranslation = false;
    GoodValue.clear();
    UncertainValue.clear();
    BadValue.clear();
}

void TGUITable::MirrorFieldsToStatusTable()
{
    if (!m_StatusTable)
        return;
    for (const auto &field : m_Fields) {
        TGUITableField *peer = m_StatusTable->FindField(field->Name());
        // Status columns with no same-named field here are skipped.
        if (!peer)
            continue;
        peer->SetFieldType(field->FieldType());
        peer->SetValue(field->Value());
        peer->SetTimeFormat(field->TimeFormat());
        peer->SetAlias(field->Alias());
        peer->SetItemID(field->ItemID());
        peer->SetPath(field->Path());
        // The leaf is copied last, after the item settings it would otherwise set itself.
        peer->SetLeaf(field->Leaf());
    }
}

// Runs once for the value table and once for the status table with the same transmitter; the
// table's name decides which side it reads. missingObject is only ever set to true, so the caller
// starts it at false.
void TGUITable::CopyPropertiesFromADOTableTransmitter(TADOTableTransmitter *AADOTableTransmitter,
                                                      bool &missingObject)
{
    TADOTableTransmitter *transmitter =
        CheckedParameter(AADOTableTransmitter, "TGUITable.CopyPropertiesFromADOTableTransmitter",
                         "AADOTableTransmitter");
    const bool statusSide = !SameName(Name, transmitter->TableName);
    if (statusSide) {
        // A name matching neither table named by the transmitter raises an internal error.
        if (!SameName(Name, transmitter->StatusTableName))
            RaiseInternalError(
                QStringLiteral("TGUITable.CopyPropertiesFromADOTableTransmitter"),
                QStringLiteral("Der Tabellenname stimmt weder mit dem Namen der im Parameter "
                               "AADOTableTransmitter angegebenen Werttabelle noch mit dem der "
                               "Statustabellen überein. Die Eigenschaften können nicht "
                               "übernommen werden."));
        m_TableType = TiTableType::tt_TableStatus;
        const TOPCQualityTranslationTable &rules = transmitter->QualityTranslation();
        // The flag is set whenever any rule exists, even if none of them matches the three slots
        // below.
        UserDefinedQualityTranslation = rules.Count() > 0;
        for (int i = 0; i < rules.Count(); ++i) {
            const TOPCQualityTranslationItem *rule = rules.Items(i);
            // Only rules that mask exactly QualityMask are read. Example: ANDMask QualityMask,
            // XORMask UncertainQuality and value "u" set UncertainValue to "u".
            if (rule->ANDMask != QualityMask)
                continue;
            const QString text = rule->SubstituteValue.ToString();
            if (rule->XORMask == BadQuality)
                BadValue = text;
            else if (rule->XORMask == UncertainQuality)
                UncertainValue = text;
            else if (rule->XORMask == GoodQuality)
                GoodValue = text;
        }
    } else if (transmitter->TableType() == tt_TableUpdate ||
               transmitter->TableType() == tt_TableInsert) {
        // The value table takes its type only when the transmitter is an update or insert table;
        // any other type keeps the current one.
        m_TableType = TiTableType(quint8(transmitter->TableType()));
    }
    for (int i = 0; i < transmitter->FieldCount(); ++i) {
        TADOTableField *column = transmitter->Fields(i);
        const TDBErrorFlags flags = statusSide ? column->StatusErrorFlags : column->ErrorFlags;
        // Columns the transmitter marks unknown for this side are reported and skipped; known ones
        // are copied to the same-named field if it exists.
        if (flags & de_Unknown) {
            missingObject = true;
            continue;
        }
        if (TGUITableField *field = FindField(column->Name))
            field->CopyPropertiesFromADOTableField(column);
    }
}

TADOTableTransmitter *TGUITable::GenerateADOTableTransmitter(TADOBridge *AADOBridge) const
{
    TADOBridge *bridge =
        CheckedParameter(AADOBridge, "TGUITable.GenerateADOTableTransmitter", "AADOBridge");
    // Returns null, adding nothing, for tables with no typed field, for status tables, and for
    // tables without an OPC item field.
    if (UsedFieldTypes() == 1 || m_TableType == TiTableType::tt_TableStatus ||
        !HasFieldOfType(TiTableFieldType::ft_OPCItem))
        return nullptr;
    TADOTableTransmitter *transmitter = bridge->AddTableTransmitter();
    transmitter->TableName = Name;
    transmitter->SetTableType(m_TableType == TiTableType::tt_TableUpdate ? tt_TableUpdate
                                                                         : tt_TableInsert);
    if (m_StatusTable) {
        transmitter->StatusTableName = m_StatusTable->Name;
        if (m_StatusTable->UserDefinedQualityTranslation) {
            TOPCQualityTranslationTable &rules = transmitter->QualityTranslation();
            // The rules go in the order good, uncertain, bad, matching what
            // CopyPropertiesFromADOTableTransmitter reads back.
            rules.AddRule(QualityMask, GoodQuality, TVariant::FromString(m_StatusTable->GoodValue));
            rules.AddRule(QualityMask, UncertainQuality,
                          TVariant::FromString(m_StatusTable->UncertainValue));
            rules.AddRule(QualityMask, BadQuality, TVariant::FromString(m_StatusTable->BadValue));
        }
    }
    for (const auto &field : m_Fields)
        field->GenerateADOTableField(transmitter);
    return transmitter;
}

void TGUITable::SetPeerLeafLinks(TOPCClientBridge *bridge, TGUIOPCDAClient *AGUIOPCDAClient)
{
    CheckedParameter(AGUIOPCDAClient, "TGUITable.SetPeerLeafLinks", "AGUIOPCDAClient");
    for (const auto &field : m_Fields)
        field->SetPeerLeafLinks(bridge, AGUIOPCDAClient);
    // Mirroring afterwards gives the status peers the same leaves and item settings.
    MirrorFieldsToStatusTable();
}

// ---------------------------------------------------------------------------------------------

TGUIDataBase::TGUIDataBase() : m_Controller(std::make_unique<TDataBaseController>()) {}

TGUIDataBase::~TGUIDataBase()
{
    // Tables and catalog refer to the connection, so they go first.
    m_Tables.clear();
    m_Catalog.reset();
    try {
        // Errors on closing are swallowed so the destructor finishes.
        m_Controller->Close();
    } catch (...) {
        // The connection is dropped in every case.
    }
}

QString TGUIDataBase::GetCaption() const
{
    // A failing data-source query shows as an empty caption instead of raising.
    try {
        return m_Controller->GetDataSource();
    } catch (...) {
        return QString();
    }
}

TGUITable *TGUIDataBase::Tables(int index) const
{
    // An index out of range raises EListError.
    if (index < 0 || index >= TableCount())
        throw EListError(index);
    return m_Tables[std::size_t(index)].get();
}

TGUITable *TGUIDataBase::FindTable(const QString &name) const
{
    for (const auto &table : m_Tables)
        if (SameName(table->Name, name))
            return table.get();
    return nullptr;
}

// Requires a live connection and replaces all tables. Only catalog entries of type "TABLE" are
// taken, and each keeps its catalog and index so its columns are read on first access.
void TGUIDataBase::LoadTablesFromDataBase()
{
    if (!m_Controller->Connected())
        throw Exception(QStringLiteral("Es besteht keine Verbindung zur Datenbank"));
    m_Tables.clear();
    TADOXCatalog *catalog = GetDBCatalog();
    for (int i = 0; i < catalog->TableCount(); ++i) {
        const TADOXTable &entry = catalog->Tables(i);
        if (entry.Type != QLatin1String("TABLE"))
            continue;
        auto table = std::make_unique<TGUITable>(entry.Name);
        table->CatalogTable = {catalog, i};
        m_Tables.push_back(std::move(table));
    }
}

TADOXCatalog *TGUIDataBase::GetDBCatalog()
{
    if (!m_Controller->Connected())
        RaiseInternalError(QStringLiteral("GetDBCatalog"),
                           QStringLiteral("Der Datenbankkatalog kann nicht angefordert werden, "
                                          "solange es keine Verbindung zur Datenbank gibt"));
    // The catalog is fetched once per database object and cached.
    if (!m_Catalog)
        m_Catalog = m_Controller->GetCatalog();
    return m_Catalog.get();
}

// Takes the connection settings, opens the connection (which may raise), reloads the tables and
// then applies each table transmitter to its value table, its status table and the link between
// them. missingObject is only ever set to true.
void TGUIDataBase::CopyPropertiesFromADOBridge(TADOBridge *AADOBridge, bool &missingObject)
{
    TADOBridge *bridge =
        CheckedParameter(AADOBridge, "TGUIDataBase.CopyPropertiesFromADOBridge", "AADOBridge");
    ForcedWriteInterval = int(bridge->ForcedWriteInterval);
    const TDataBaseController &source = bridge->DataBaseController();
    m_Controller->SetConnectionString(source.ConnectionString());
    m_Controller->SetUserID(source.UserID());
    m_Controller->SetPassword(source.Password());
    m_Controller->SetBaseFolder(source.BaseFolder());
    m_Controller->Open();
    LoadTablesFromDataBase();
    for (int i = 0; i < bridge->TransmitterCount(); ++i) {
        // Transmitters of other classes are skipped.
        auto *transmitter = dynamic_cast<TADOTableTransmitter *>(bridge->Transmitters(i));
        if (!transmitter)
            continue;
        if (transmitter->ErrorFlags & de_Unknown) {
            missingObject = true;
            continue;
        }
        TGUITable *table = FindTable(transmitter->TableName);
        if (table)
            table->CopyPropertiesFromADOTableTransmitter(transmitter, missingObject);
        if (transmitter->StatusTableName.isEmpty())
            continue;
        TGUITable *statusTable = FindTable(transmitter->StatusTableName);
        if (!statusTable)
            continue;
        // Status-table settings are read even when the value table is missing. When the link is
        // made below, SetStatusTable resets and mirrors the status fields, while the translation
        // values read here stay.
        statusTable->CopyPropertiesFromADOTableTransmitter(transmitter, missingObject);
        if (!table)
            continue;
        // An incompatible status table raises, and the tables then stay unlinked.
        try {
            table->SetStatusTable(statusTable);
        } catch (const EStatusTableNotCompatible &) {
            // The link is simply not made.
        }
    }
}

std::unique_ptr<TADOBridge> TGUIDataBase::GenerateADOBridge(TDataCache *ADataCache) const
{
    // Without a connection string there is no bridge to build.
    if (m_Controller->ConnectionString().isEmpty())
        return nullptr;
    auto bridge =
        std::make_unique<TADOBridge>(m_Controller->ConnectionString(), m_Controller->UserID(),
                                     m_Controller->Password(), ADataCache);
    bridge->DataBaseController().SetBaseFolder(m_Controller->BaseFolder());
    bridge->ForcedWriteInterval = std::uint32_t(ForcedWriteInterval);
    // Each table adds its own transmitter, or none when it has nothing to transmit.
    for (const auto &table : m_Tables)
        table->GenerateADOTableTransmitter(bridge.get());
    return bridge;
}

void TGUIDataBase::SetPeerLeafLinks(TOPCClientBridge *bridge, TGUIOPCDAClient *AGUIOPCDAClient)
{
    CheckedParameter(AGUIOPCDAClient, "TGUIDataBase.SetPeerLeafLinks", "AGUIOPCDAClient");
    // Only tables whose fields are loaded are linked, so linking does not read every table's
    // columns from the catalog.
    for (const auto &table : m_Tables)
        if (table->FieldsRead())
            table->SetPeerLeafLinks(bridge, AGUIOPCDAClient);
}
