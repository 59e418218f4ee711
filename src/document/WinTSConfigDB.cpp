// Building a document from a configuration database in the WIN_TS format.
#include "document/xTDWDocument.h"

#include "acquisition/xOPCClientBridge.h"
#include "database/xADOBridge.h"
#include "eventlog/xEventLog.h"
#include "platform/ado/Ado.h"
#include "settings/xCommon.h"

#include <cmath>
#include <map>
#include <optional>

namespace {

// Source name passed to RaiseMissingParameter and RaiseInternalError, so their messages name this
// loader.
const QString Where = QStringLiteral("LoadFromWinTSConfigDB");

// Table and column names as the catalog spells them, quoted as the driver wants: the configured
// names match the catalog without regard to case, a quoted name in a statement does not.
class TCatalogNames
{
public:
    // The catalog is built from the connection here, so the connection must already be open;
    // LoadFromWinTSConfigDB creates this only after OpenConnection succeeded.
    explicit TCatalogNames(TADOConnection &connection)
        : m_Connection(connection), m_Catalog(&connection)
    {
    }
    QString Table(const QString &name)
    {
        // A table the catalog does not know keeps the configured spelling and is quoted as given.
        // Example: a configured "tab kks" with the catalog holding "Tab KKS" yields the quoted
        // "Tab KKS".
        const int index = m_Catalog.FindTable(name);
        return m_Connection.QuoteIdentifier(index < 0 ? name : m_Catalog.Tables(index).Name);
    }
    QString Column(const QString &table, const QString &name)
    {
        // Falls back to the given column name when either the table or the column is unknown to
        // the catalog.
        const int index = m_Catalog.FindTable(table);
        const TADOXColumn *column = index < 0 ? nullptr : m_Catalog.FindColumn(index, name);
        return m_Connection.QuoteIdentifier(column ? column->Name : name);
    }

private:
    TADOConnection &m_Connection;
    TADOXCatalog m_Catalog;
};

// Reads single rows of the parameter table by ID and keeps their values for typed access; every
// Read runs its own query.
class TParameters
{
public:
    // The fixed part of the query is built once: ID and Value of the rows with KanalID 0, with the
    // ID comparison left open for Read to close.
    TParameters(TADOConnection &connection, const QString &table, TCatalogNames &names)
        : m_Connection(connection), m_Table(table),
          m_Select(QStringLiteral("SELECT %1, %2 FROM %3 WHERE (%4 = 0) AND (%1 = ")
                       .arg(names.Column(table, QStringLiteral("ID")),
                            names.Column(table, QStringLiteral("Value")), names.Table(table),
                            names.Column(table, QStringLiteral("KanalID"))))
    {
    }

    // The value of the first row, Null when the row holds NULL; nothing without a row. A
    // required parameter needs its row; NULL counts as missing unless it is the parameter's
    // own default (the substitute value), which the row then states explicitly.
    void Read(int id, bool required, bool nullIsValue = false)
    {
        // Example: for id 4 the statement ends in "(ID = 4)", with the names quoted as the catalog
        // spells them.
        const QString statement = m_Select + QString::number(id) + QLatin1Char(')');
        TADORecordset recordset;
        try {
            recordset.Open(statement, &m_Connection);
        } catch (const Exception &e) {
            throw Exception(
                QStringLiteral("Beim Öffnen der Tabelle \"%1\" ist ein Fehler "
                               "aufgetreten. Meldung: %2; Verwendetes SQL-Statement: %3")
                    .arg(m_Table, e.Message(), statement));
        }
        // Only the first row counts, and further rows with the same ID are ignored. Fields(1) is
        // the Value column of the select.
        std::optional<TVariant> value;
        if (!recordset.Eof())
            value = recordset.Fields(1);
        recordset.Close();
        // Example: parameter 18, read with required and nullIsValue, passes for a row holding NULL
        // but still raises when there is no row at all.
        if (required && (!value || (!nullIsValue && (value->IsNull() || value->IsEmpty()))))
            throw Exception(
                QStringLiteral("In der Tabelle \"%1\" fehlt der erforderliche Parameter "
                               "mit der ID %2. Verwendetes SQL-Statement: %3")
                    .arg(m_Table)
                    .arg(id)
                    .arg(statement));
        // Without a row nothing is stored, so IsNull, Text and the typed getters fall back to
        // their defaults for that ID.
        if (value)
            m_Values[id] = *value;
    }

    // True for IDs never read, read without a row, or holding NULL or an empty value.
    bool IsNull(int id) const
    {
        const auto it = m_Values.find(id);
        return it == m_Values.end() || it->second.IsNull() || it->second.IsEmpty();
    }
    // NULL for a missing row, as the parameters without another default have it.
    TVariant Value(int id) const { return IsNull(id) ? TVariant::Null() : m_Values.at(id); }
    // Missing or NULL gives an empty string, which the loader below treats as "not set".
    QString Text(int id) const { return IsNull(id) ? QString() : m_Values.at(id).ToString(); }
    bool Bool(int id, bool defaultValue) const
    {
        return Converted(id, VT_BOOL, defaultValue).AsBool();
    }
    double Number(int id, double defaultValue) const
    {
        return Converted(id, VT_R8, defaultValue).AsDouble();
    }

private:
    // Missing values take the default without any conversion. Present ones go through ChangeType,
    // so text such as "2.5" becomes a double, and text that cannot convert raises with the stored
    // value in the message.
    template <class T> TVariant Converted(int id, VARTYPE type, T defaultValue) const
    {
        if (IsNull(id)) {
            if constexpr (std::is_same_v<T, bool>)
                return TVariant::FromBool(defaultValue);
            else
                return TVariant::FromR8(defaultValue);
        }
        TVariant out;
        if (FAILED(m_Values.at(id).ChangeType(type, out)))
            throw Exception(QStringLiteral("Der Parameter mit der ID %1 in der Tabelle \"%2\" hat "
                                           "den ungültigen Wert \"%3\".")
                                .arg(id)
                                .arg(m_Table, m_Values.at(id).ToString()));
        return out;
    }

    TADOConnection &m_Connection;
    QString m_Table;
    QString m_Select; // up to the parameter's ID
    std::map<int, TVariant> m_Values;
};

// info is taken by reference so that credentials corrected through the hook travel back to the
// caller, which stores them as ConfigDB and saves them with the document.
void OpenConnection(TADOConnection &connection, TWinTSConfigDBInfo &info,
                    const TEditConnectionStringHook &edit)
{
    try {
        connection.Open(info.ConnectionString, info.UserName, info.Password);
        return;
    } catch (const Exception &) {
        // the user may correct user name and password once
    }
    // Without an installed hook the second attempt repeats the first with the same data, and its
    // error is the one reported.
    if (edit)
        edit(info.ConnectionString, info.UserName, info.Password);
    try {
        connection.Open(info.ConnectionString, info.UserName, info.Password);
    } catch (const Exception &e) {
        throw Exception(QStringLiteral("Fehler beim Verbinden der Datenbank. Meldung: %1; "
                                       "Verwendeter connection string: %2")
                            .arg(e.Message(), MaskConnectionString(info.ConnectionString)));
    }
}

// A function-local static, created on first use; it stays empty until SetEditConnectionStringHook
// installs a handler.
TEditConnectionStringHook &EditConnectionStringHookRef()
{
    static TEditConnectionStringHook hook;
    return hook;
}

} // namespace

void SetEditConnectionStringHook(TEditConnectionStringHook hook)
{
    EditConnectionStringHookRef() = std::move(hook);
}

// Opens its own connection, reads the parameters and the enabled points, and builds a fresh OPC
// bridge and ADO bridge from them. The document's bridges and ConfigDB change only after
// everything was read.
void TTDWDocument::LoadFromWinTSConfigDB(const TWinTSConfigDBInfo &ADBInfo, TDataCache *dataCache)
{
    if (ADBInfo.ConnectionString.isEmpty())
        RaiseMissingParameter(Where, QStringLiteral("ADBConnectionString"));
    if (ADBInfo.ParameterTable.isEmpty() || ADBInfo.IODataTable.isEmpty() ||
        ADBInfo.KKSLookupTable.isEmpty())
        RaiseInternalError(Where,
                           QStringLiteral("Informationen können nicht aus der "
                                          "Konfigurationsdatenbank geladen werden. Mindestens "
                                          "ein erforderlicher Tabellenname wurde nicht "
                                          "angegeben."));
    // A copy, because OpenConnection may rewrite the connection string, user name and password
    // through the hook.
    TWinTSConfigDBInfo info = ADBInfo;
    TADOConnection connection;
    connection.ConnectionTimeout = 15;
    connection.CommandTimeout = CommandTimeoutSetting();
    EventLogger().Log(
        etInformation, 5, this,
        QStringLiteral("Es wird versucht, die Konfigurationsdatenbank anzusprechen."));
    OpenConnection(connection, info, EditConnectionStringHookRef());
    EventLogger().Log(
        etInformation, 5, this,
        QStringLiteral("Die Verbindung zur Datenbank wurde erfolgreich hergestellt."));
    EventLogger().Log(
        etInformation, 5, this,
        QStringLiteral("Es wird versucht, die Tabelle \"%1\" zu öffnen.").arg(info.ParameterTable));

    TCatalogNames names(connection);
    TParameters parameters(connection, info.ParameterTable, names);
    // Parameters 4 (the target's data source) and 10 (the table name prefix) are required; the
    // others may lack a row. 17 must be read here before Bool(17) decides whether 18 is required.
    for (int id : {19, 4, 10, 11, 12, 13, 14, 15, 16, 17})
        parameters.Read(id, id == 4 || id == 10);
    // No row or a NULL for parameter 17 gives true, so substitute values are used by default.
    const bool useSubstitute = parameters.Bool(17, true);
    // A NULL substitute is the default: bad values are then written as NULL.
    parameters.Read(18, useSubstitute, true);
    // 21 becomes the server ID and is required; 20 is the computer name; 22 to 24 feed the quality
    // rules.
    for (int id : {20, 21, 22, 23, 24})
        parameters.Read(id, id == 21);

    TRemoteServerInfo server;
    server.ComputerName = parameters.Text(20);
    server.ID = parameters.Text(21);
    auto opcBridge = std::make_unique<TOPCClientBridge>(server, dataCache);
    // The target database gets only a Data Source part and no user or password.
    auto dbBridge = std::make_unique<TADOBridge>(
        QStringLiteral("Data Source=") + parameters.Text(4), QString(), QString(), dataCache);
    // Parameter 16 is multiplied by 1000 and rounded: with no value the interval is 60000, and a
    // value of 2.5 gives 2500.
    dbBridge->ForcedWriteInterval = std::uint32_t(std::llround(parameters.Number(16, 60) * 1000));

    // Each helper prefixes a column with the alias that the join gives its table, using the
    // catalog's spelling for that table.
    const auto io = [&](const char *column) {
        return QStringLiteral("io.") + names.Column(info.IODataTable, QLatin1String(column));
    };
    const auto pt = [&](const char *column) {
        return QStringLiteral("pt.") + names.Column(info.DBAPointTable, QLatin1String(column));
    };
    const auto ks = [&](const char *column) {
        return QStringLiteral("ks.") + names.Column(info.KKSLookupTable, QLatin1String(column));
    };
    // Only rows with Enabled = TRUE are read. Ordering by MachineID keeps all points of one
    // machine together, which lets the loop below open a new table transmitter only when the
    // machine changes.
    const QString join =
        QStringLiteral("SELECT %1, %2, %3 FROM (%4 AS io INNER JOIN %5 AS pt ON %6 = %2) INNER "
                       "JOIN %7 AS ks ON %8 = %9 WHERE ")
            .arg(pt("MachineID"), pt("PointID"), ks("KKS"), names.Table(info.IODataTable),
                 names.Table(info.DBAPointTable), io("PointID"), names.Table(info.KKSLookupTable),
                 io("KKSID"), ks("ID")) +
        io("Enabled") + QStringLiteral(" = TRUE ORDER BY ") + pt("MachineID");
    TADORecordset points;
    try {
        points.Open(join, &connection);
    } catch (const Exception &e) {
        throw Exception(
            QStringLiteral("Beim Versuch die Tabellen \"%1\", \"%2\" und \"%3\" zu "
                           "verknüpfen ist ein Fehler aufgetreten. Verwendetes "
                           "SQL-Statement: %4; Meldung: %5")
                .arg(info.IODataTable, info.DBAPointTable, info.KKSLookupTable, join, e.Message()));
    }

    // Counting a keyset is not possible on every driver, so the records are read instead.
    TOPCClientTransmitter *group = nullptr;
    // The current table transmitter; it is replaced whenever the table name derived from the
    // machine differs from the previous one.
    TADOTableTransmitter *table = nullptr;
    const auto nullWarning = [&](const QString &attribute) {
        EventLogger().Log(etWarning, 2, this,
                          QStringLiteral("Dem Attribut \"%1\" wurde kein Wert zugewiesen (NULL). "
                                         "Datensatz wird ignoriert.")
                              .arg(attribute));
    };
    for (; !points.Eof(); points.MoveNext()) {
        // The group is created on the first row, so a result without rows leaves the OPC bridge
        // without any transmitter.
        if (!group) {
            group =
                TOPCClientTransmitter::Create(opcBridge.get(), QStringLiteral("CallbackGroup1"));
            // Parameter 19 gives the update rate, 1000 when it has no value.
            group->UpdateRate = DWORD(parameters.Number(19, 1000));
        }
        const TVariant machine = points.Fields(0);
        if (machine.IsNull()) {
            EventLogger().Log(etWarning, 2, this,
                              QStringLiteral("In der Tabelle \"%1\" wurde ein Datensatz gefunden, "
                                             "dessen Attribut \"MachineID\" keinen Wert (NULL) "
                                             "enthält. Der Datensatz wird ignoriert.")
                                  .arg(info.IODataTable));
            continue;
        }
        // Example: prefix "Data_" in parameter 10 and machine 7 give the table "Data_7".
        const QString tableName = parameters.Text(10) + machine.ToString();
        // Table names are compared without regard to case.
        if (!table || table->TableName.compare(tableName, Qt::CaseInsensitive) != 0) {
            table = dbBridge->AddTableTransmitter();
            table->TableName = tableName;
            if (!parameters.Text(11).isEmpty())
                table->StatusTableName = parameters.Text(11) + machine.ToString();
            // Parameter 15 chooses update tables (the default) or insert tables.
            table->SetTableType(parameters.Bool(15, true) ? tt_TableUpdate : tt_TableInsert);
            // Each rule is added with AND mask 0xC0, its own XOR mask and the parameter's value as
            // the substitute. Only parameters 22 to 24 that hold a value add a rule, in this
            // order.
            const struct
            {
                quint8 XORMask;
                int ID;
            } rules[] = {{0xC0, 22}, {0x40, 23}, {0x00, 24}};
            for (const auto &rule : rules)
                if (!parameters.IsNull(rule.ID))
                    table->QualityTranslation().AddRule(0xC0, rule.XORMask,
                                                        parameters.Value(rule.ID));
            // A transmit-time column is added when parameter 13 names it; parameter 14 replaces
            // its time format only when set.
            if (!parameters.Text(13).isEmpty()) {
                auto *time = table->AddField<TTransmitTimeADOTableField>();
                time->Name = parameters.Text(13);
                if (!parameters.Text(14).isEmpty())
                    time->TimeFormat = parameters.Text(14);
            }
        }
        const TVariant point = points.Fields(1);
        // The table transmitter for the machine was set up above, so a machine whose points are
        // all skipped still gets its table, with the time column.
        if (point.IsNull()) {
            nullWarning(QStringLiteral("PointID"));
            continue;
        }
        const TVariant kks = points.Fields(2);
        if (kks.IsNull()) {
            nullWarning(QStringLiteral("KKS"));
            continue;
        }
        bool ok = false;
        const qint64 pointID = point.ToInt64(&ok);
        auto *field = table->AddField<TLinkedADOTableField>();
        // Example: prefix "P" in parameter 12 and a PointID that converts to 42 give the column
        // "P42"; a PointID that does not convert is appended as text.
        field->Name = parameters.Text(12) + (ok ? QString::number(pointID) : point.ToString());
        // Column and item share one alias string.
        const QString alias = kks.ToString();
        field->Alias = alias;
        field->UseSubstituteValue = useSubstitute;
        field->SubstituteValue = parameters.Value(18);
        // The item uses the alias as its path and has an empty item ID.
        TOPCBridgedItem::Create(group, alias, QString(), alias);
    }
    points.Close();
    connection.Close();

    // Setting the bridges marks the document as modified. ConfigDB is assigned last, so it changes
    // only after a complete load, and it includes any credentials corrected through the hook.
    SetDataBaseBridge(std::move(dbBridge));
    SetOPCBridge(std::move(opcBridge));
    ConfigDB = info;
}
