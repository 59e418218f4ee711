// The editing model of the bridge configuration dialog: the source server with its address-space
// branches and leaves, the target database with its tables and columns, the links between columns
// and leaves, and the way from the running bridges into the model and back into new bridges.
// Qt Core only: the dialog's tree nodes are opaque handles here.
#pragma once

#include "acquisition/xOPCClientBridge.h"
#include "database/ADOTableField.h"
#include "database/ADOTableTransmitter.h"
#include "database/xADOBridge.h"
#include "database/xDBCom.h"
#include "opc/xOPCDAClient.h"
#include "opc/xOPCDAClientNamespace.h"
#include "platform/ado/Ado.h"
#include "platform/system/Exception.h"

#include <QString>
#include <QtGlobal>
#include <memory>
#include <type_traits>
#include <unordered_map>
#include <vector>

class TDataCache;
class TGUIDataBase;
class TGUIOPCDAClient;
class TGUITable;
class TGUITableField;

// Scoped: the runtime's TTableType already uses the names tt_TableUpdate and tt_TableInsert.
enum class TiTableType : quint8 { tt_TableUpdate = 0, tt_TableInsert = 1, tt_TableStatus = 2 };

enum class TiTableFieldType : quint8 {
    ft_None = 0,
    ft_Constant = 1,
    ft_Key = 2,
    ft_TransmitTime = 3,
    ft_OPCItem = 4,
};

// Raised only when a table cannot be the status table of another.
class EStatusTableNotCompatible : public Exception
{
public:
    using Exception::Exception;
};

class TGUITreeItem
{
public:
    TGUITreeItem() = default;
    virtual ~TGUITreeItem();
    TGUITreeItem(const TGUITreeItem &) = delete;
    TGUITreeItem &operator=(const TGUITreeItem &) = delete;

    virtual int GetImageIndex() const = 0;
    virtual QString GetCaption() const = 0;
    // The "Eigenschaften" column.
    virtual QString GetPropertiesText() const;
    // The "Aktion/Typ" column.
    virtual QString GetActionTypeText() const;

    bool Faulty = false;
    // The view's node that shows this object; the view sets and clears it, the model never
    // follows it.
    void *TreeItem = nullptr;
};

class TGUIOPCDAClientBranch : public TGUITreeItem
{
public:
    explicit TGUIOPCDAClientBranch(TOPCDAClientBranch *AOPCDAClientBranch);
    ~TGUIOPCDAClientBranch() override;

    int GetImageIndex() const override { return 3; }
    QString GetCaption() const override { return Name; }

    TOPCDAClientBranch *Node() const { return m_Node; }
    void SetNode(TOPCDAClientBranch *node);

    QString Name;

private:
    TOPCDAClientBranch *m_Node = nullptr;
};

class TGUIOPCDAClientLeaf : public TGUITreeItem
{
public:
    explicit TGUIOPCDAClientLeaf(TOPCDAClientLeaf *AOPCDAClientLeaf);
    // Unlinks every linked field, last first.
    ~TGUIOPCDAClientLeaf() override;

    int GetImageIndex() const override { return m_LinkedFields.empty() ? 4 : 7; }
    QString GetCaption() const override { return Name; }

    TOPCDAClientLeaf *Node() const { return m_Node; }
    void SetNode(TOPCDAClientLeaf *node);
    // The node's ItemID, read once.
    QString Alias();
    const std::vector<TGUITableField *> &LinkedFields() const { return m_LinkedFields; }
    void AddLinkedField(TGUITableField *field);
    void RemoveLinkedField(TGUITableField *field);

    QString Name;

private:
    TOPCDAClientLeaf *m_Node = nullptr;
    QString m_Alias;
    std::vector<TGUITableField *> m_LinkedFields;
};

// The source server. Also the registry of the branch and leaf objects of its address space: the
// view gets one per node from NodeObject and gives it back with FreeNodeObject when its node goes.
class TGUIOPCDAClient : public TGUITreeItem
{
public:
    TGUIOPCDAClient();
    ~TGUIOPCDAClient() override;

    int GetImageIndex() const override { return Faulty ? 11 : 8; }
    QString GetCaption() const override;

    TOPCDAClient &Client() const { return *m_Client; }

    void CopyPropertiesFromOPCClientBridge(TOPCClientBridge *AGUIOPCClientBridge, bool connect);
    // Null when no server is set. ADataBase may be null (no table gives an item).
    std::unique_ptr<TOPCClientBridge> GenerateOPCClientBridge(TGUIDataBase *ADataBase,
                                                              TDataCache *ADataCache);

    // The model object of a node of the client's namespace, made on first request: this object
    // for the namespace root, else a TGUIOPCDAClientBranch or TGUIOPCDAClientLeaf.
    TGUITreeItem *NodeObject(TOPCDAClientNode *node);
    // Frees a branch or leaf object made by NodeObject; anything else is ignored.
    void FreeNodeObject(TGUITreeItem *object);
    // Before the namespace goes away (server shutdown): every branch and leaf object loses its
    // node; linked fields keep their item data.
    void DetachNodes();

    int UpdateRate = 1000;

private:
    std::unique_ptr<TOPCDAClient> m_Client;
    std::unordered_map<TGUITreeItem *, std::unique_ptr<TGUITreeItem>> m_NodeObjects;
};

class TGUITableField : public TGUITreeItem
{
public:
    TGUITableField(const QString &AFieldName, TGUITable *AGUITable);
    ~TGUITableField() override;

    int GetImageIndex() const override;
    QString GetCaption() const override { return m_Name; }
    QString GetPropertiesText() const override;
    QString GetActionTypeText() const override;

    const QString &Name() const { return m_Name; }
    TGUITable *Table() const { return m_Table; }
    TiTableFieldType FieldType() const { return m_FieldType; }
    const QString &Value() const { return m_Value; }
    const QString &TimeFormat() const { return m_TimeFormat; }
    bool InUTC() const { return m_InUTC; }
    const QString &ItemID() const { return m_ItemID; }
    const QString &Path() const { return m_Path; }
    const QString &Alias() const { return m_Alias; }
    TGUIOPCDAClientLeaf *Leaf() const { return m_Leaf; }

    // Each setter does nothing for an unchanged value and mirrors a change into the same-named
    // field of the status table.
    void SetFieldType(TiTableFieldType value);
    void SetValue(const QString &value);
    void SetTimeFormat(const QString &value);
    void SetInUTC(bool value);
    void SetItemID(const QString &value);
    void SetPath(const QString &value);
    void SetAlias(const QString &value);
    void SetLeaf(TGUIOPCDAClientLeaf *leaf);

    bool IsStatusTableField() const;
    bool IsUnknown() const;
    bool ExistsInTable(TGUITable *table) const;

    void ResetField();
    void CopyPropertiesFromADOTableField(TADOTableField *AADOTableField);
    void GenerateADOTableField(TADOTableTransmitter *AADOTableTransmitter) const;
    void SetPeerLeafLinks(TOPCClientBridge *bridge, TGUIOPCDAClient *AGUIOPCDAClient);

    bool AlternativeValueEnabled = false;

private:
    // The same-named field of the status table while this field's changes are mirrored.
    TGUITableField *StatusPeer() const;
    template <class M, class P>
    void Assign(M &member, std::type_identity_t<P> value, void (TGUITableField::*setter)(P));

    QString m_Name;
    TGUITable *m_Table;
    TiTableFieldType m_FieldType = TiTableFieldType::ft_None;
    QString m_Value;
    QString m_TimeFormat;
    bool m_InUTC = false;
    QString m_ItemID;
    QString m_Path;
    QString m_Alias;
    TGUIOPCDAClientLeaf *m_Leaf = nullptr;
};

// Where a table's columns are read from: a table of a kept catalog.
struct TGUICatalogTable
{
    TADOXCatalog *Catalog = nullptr;
    int Index = -1;
};

class TGUITable : public TGUITreeItem
{
public:
    explicit TGUITable(const QString &ATableName);
    ~TGUITable() override;

    int GetImageIndex() const override;
    QString GetCaption() const override { return Name; }
    QString GetPropertiesText() const override;
    QString GetActionTypeText() const override;

    // Both read the columns from the catalog first while there are none.
    int FieldCount();
    TGUITableField *Fields(int index);
    // Whether columns are in the list, without reading any.
    bool FieldsRead() const { return !m_Fields.empty(); }
    void LoadFieldsFromDataBase(const TGUICatalogTable &ATable);
    TGUITableField *FindField(const QString &name);

    TiTableType TableType() const { return m_TableType; }
    void SetTableType(TiTableType type);
    TGUITable *StatusTable() const { return m_StatusTable; }
    void SetStatusTable(TGUITable *table);
    bool IsStatusTableCompatible(TGUITable *candidate);
    // Bit 0 always, bit FieldType for every field; 1 means nothing is configured.
    quint8 UsedFieldTypes() const;

    void ResetAllFields();
    void MirrorFieldsToStatusTable();
    void CopyPropertiesFromADOTableTransmitter(TADOTableTransmitter *AADOTableTransmitter,
                                               bool &missingObject);
    // Null when the table gives no transmitter; otherwise the bridge owns it.
    TADOTableTransmitter *GenerateADOTableTransmitter(TADOBridge *AADOBridge) const;
    void SetPeerLeafLinks(TOPCClientBridge *bridge, TGUIOPCDAClient *AGUIOPCDAClient);

    QString Name;
    TGUICatalogTable CatalogTable;
    bool UserDefinedQualityTranslation = false;
    QString GoodValue;
    QString UncertainValue;
    QString BadValue;

private:
    void ReadFieldsWhenEmpty();
    bool HasFieldOfType(TiTableFieldType type) const;

    std::vector<std::unique_ptr<TGUITableField>> m_Fields;
    TGUITable *m_StatusTable = nullptr;
    TiTableType m_TableType = TiTableType::tt_TableUpdate;
};

class TGUIDataBase : public TGUITreeItem
{
public:
    TGUIDataBase();
    ~TGUIDataBase() override;

    int GetImageIndex() const override { return 13; }
    QString GetCaption() const override;

    TDataBaseController &Controller() const { return *m_Controller; }
    int TableCount() const { return int(m_Tables.size()); }
    // EListError outside 0..TableCount-1.
    TGUITable *Tables(int index) const;
    TGUITable *FindTable(const QString &name) const;

    void LoadTablesFromDataBase();
    TADOXCatalog *GetDBCatalog();
    void CopyPropertiesFromADOBridge(TADOBridge *AADOBridge, bool &missingObject);
    // Null when no connection string is set.
    std::unique_ptr<TADOBridge> GenerateADOBridge(TDataCache *ADataCache) const;
    void SetPeerLeafLinks(TOPCClientBridge *bridge, TGUIOPCDAClient *AGUIOPCDAClient);

    int ForcedWriteInterval = 60000;

private:
    std::unique_ptr<TDataBaseController> m_Controller;
    std::unique_ptr<TADOXCatalog> m_Catalog;
    std::vector<std::unique_ptr<TGUITable>> m_Tables;
};
