// The editing model on its own: a scratch SQLite database for the tables and a hand-made address
// space for the leaves, no server and no window.
#include "editor/model/xGUIObjects.h"

#include "cache/xDataCache.h"
#include "support/ExceptionMessage.h"
#include "support/ScratchDatabase.h"

#include <QStringList>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace {

using FT = TiTableFieldType;
using TT = TiTableType;

// Gives "table.column" for each field in vector order, so link lists compare as plain strings.
QStringList Names(const std::vector<TGUITableField *> &fields)
{
    QStringList names;
    for (const TGUITableField *field : fields)
        names << field->Table()->Name + QLatin1Char('.') + field->Name();
    return names;
}

// Every test gets a fresh SQLite file, a session to fill it, an OPC client with a hand-built
// namespace and the model's database object.
class GUIObjectsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Sql.Open(Scratch.Database());
        // Line\Temp, Line\Level, Line\Bad: browsed already, so nothing asks a server.
        TOPCDAClientNamespace &ns = Opc.Client().Namespace();
        // Each leaf's item ID is "Line." plus its name, while its path uses a backslash; several
        // tests rely on that difference.
        auto line = std::make_unique<TOPCDAClientBranch>(QStringLiteral("Line"), QString());
        for (const char *name : {"Temp", "Level", "Bad"})
            line->AddChild(std::make_unique<TOPCDAClientLeaf>(
                QString::fromLatin1(name), QStringLiteral("Line.") + QString::fromLatin1(name)));
        line->Browsed = true;
        ns.AddChild(std::move(line));
        ns.Browsed = true;
    }

    // Creates the tables and opens the model's database on them.
    void Open(const QStringList &statements = StandardSchema())
    {
        for (const QString &statement : statements)
            Sql.Execute(statement);
        // SQLite needs only the connection string, so no user or password is set.
        Db.Controller().SetConnectionString(Scratch.Database().ConnectionString);
        Db.Controller().Open();
        Db.LoadTablesFromDataBase();
    }

    // werte and wertestatus have the same column names, so either can mirror the other; kurz has
    // only temp, for the compatibility cases; aktuell has id for key columns and level as a second
    // OPC column.
    static QStringList StandardSchema()
    {
        return {"CREATE TABLE werte (zeit TEXT, linie TEXT, temp REAL, bad REAL)",
                "CREATE TABLE wertestatus (zeit TEXT, linie TEXT, temp TEXT, bad TEXT)",
                "CREATE TABLE kurz (temp TEXT)",
                "CREATE TABLE aktuell (id INTEGER, temp REAL, level REAL)"};
    }

    TGUITable &Table(const QString &name)
    {
        TGUITable *table = Db.FindTable(name);
        if (!table)
            throw Exception(QStringLiteral("no table ") + name);
        return *table;
    }
    TGUITableField &Field(const QString &table, const QString &name)
    {
        TGUITableField *field = Table(table).FindField(name);
        if (!field)
            throw Exception(QStringLiteral("no column ") + name);
        return *field;
    }
    // The leaf is found by its backslash path, and the node's model object is cast by reference,
    // so a node that is not a leaf throws std::bad_cast instead of giving null.
    TGUIOPCDAClientLeaf &Leaf(const QString &name)
    {
        TOPCDAClientNode *node =
            Opc.Client().Namespace().FindNodeByPath(QStringLiteral("Line\\") + name);
        return dynamic_cast<TGUIOPCDAClientLeaf &>(*Opc.NodeObject(node));
    }

    TSQLiteScratch Scratch;
    TSqlSession Sql;
    // The database object goes first, as the dialog frees it before the server's leaves.
    TGUIOPCDAClient Opc;
    // Members are destroyed in reverse order of declaration, so declaring Db after Opc is what
    // frees it first.
    TGUIDataBase Db;
};

TEST_F(GUIObjectsTest, FieldImagesAndTextsFollowTypeAndTable)
{
    Open();
    Table("werte").SetStatusTable(&Table("wertestatus"));
    struct Row
    {
        const char *Table;
        std::function<void(TGUITableField &)> Configure;
        int Image;
        QString Action;
        QString Properties;
    };
    // Builds a configurator that sets only the type and value; the value defaults to empty.
    const auto type = [](FT type, const char *value = "") {
        return [=](TGUITableField &f) {
            f.SetFieldType(type);
            f.SetValue(QString::fromUtf8(value));
        };
    };
    // Captures this so the configurator can reach the fixture's Temp leaf; linking also sets the
    // column's type.
    const auto linked = [this](bool alternative, const char *value) {
        return [=, this](TGUITableField &f) {
            f.SetLeaf(&Leaf(QStringLiteral("Temp")));
            f.SetValue(QString::fromUtf8(value));
            f.AlternativeValueEnabled = alternative;
        };
    };
    // Gives the column an OPC item ID with no leaf behind it, which is what makes a column
    // unknown.
    const auto unknown = [](TGUITableField &f) {
        f.SetFieldType(FT::ft_OPCItem);
        f.SetItemID(QStringLiteral("Gone.Item"));
    };
    // In a value table, a linked column's properties show its item ID and, only when the
    // alternative value is enabled, that value (an empty one as ""); in the status table every row
    // has the same image, and linked columns read "OPC-Quality" with no alternative value.
    const std::vector<Row> rows = {
        {"aktuell", type(FT::ft_None), 18, "", ""},
        {"aktuell", type(FT::ft_Constant, "L1"), 27, "Konstanter Wert", "L1"},
        {"aktuell", type(FT::ft_Key, "7"), 25, "Schlüsselwert", "7"},
        {"aktuell", type(FT::ft_TransmitTime), 26, "Zeitstempel der Datenerfassung",
         "YYYY-MM-DD hh:mm:ss"},
        {"aktuell", linked(false, "-1"), 19, "OPC-Wert", "Line.Temp"},
        {"aktuell", linked(true, "-1"), 19, "OPC-Wert", "Line.Temp; Alternativer Wert = -1"},
        {"aktuell", linked(true, ""), 19, "OPC-Wert", "Line.Temp; Alternativer Wert = \"\""},
        {"aktuell", unknown, 22, "OPC-Wert", "Gone.Item"},
        {"werte", linked(true, "-1"), 19, "OPC-Wert", "Line.Temp; Alternativer Wert = -1"},
        {"wertestatus", linked(true, "-1"), 20, "OPC-Quality", "Line.Temp"},
        {"wertestatus", unknown, 20, "OPC-Quality", "Gone.Item"},
        {"wertestatus", type(FT::ft_Constant, "L1"), 20, "Konstanter Wert", "L1"},
        {"wertestatus", type(FT::ft_None), 20, "", ""},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.Table + std::string(" ") + row.Action.toStdString());
        TGUITableField &field = Field(QString::fromLatin1(row.Table), QStringLiteral("temp"));
        // The reset clears the link, type, value and AlternativeValueEnabled, so nothing from the
        // previous row carries over into this one.
        field.ResetField();
        row.Configure(field);
        EXPECT_EQ(field.GetImageIndex(), row.Image);
        EXPECT_EQ(field.GetActionTypeText(), row.Action);
        EXPECT_EQ(field.GetPropertiesText(), row.Properties);
        // The caption is the column name whatever the configuration.
        EXPECT_EQ(field.GetCaption(), "temp");
    }
}

TEST_F(GUIObjectsTest, TableImagesAndTextsFollowTypeStatusTableAndTranslation)
{
    Open();
    TGUITable &werte = Table("werte");
    TGUITable &status = Table("wertestatus");
    TGUITable &aktuell = Table("aktuell");
    struct Row
    {
        TGUITable *Table;
        int Image;
        QString Action;
        QString Properties;
    };
    // Every table's caption is its name; only the image and the texts depend on its configuration.
    const auto check = [](const std::vector<Row> &rows) {
        for (const Row &row : rows) {
            SCOPED_TRACE(row.Table->Name.toStdString());
            EXPECT_EQ(row.Table->GetImageIndex(), row.Image);
            EXPECT_EQ(row.Table->GetActionTypeText(), row.Action);
            EXPECT_EQ(row.Table->GetPropertiesText(), row.Properties);
            EXPECT_EQ(row.Table->GetCaption(), row.Table->Name);
        }
    };
    // Nothing configured: the type does not show.
    werte.SetTableType(TT::tt_TableInsert);
    // UsedFieldTypes is already 1 with nothing configured.
    check({{&werte, 28, "", ""}, {&aktuell, 28, "", ""}, {&status, 28, "", ""}});
    EXPECT_EQ(werte.UsedFieldTypes(), 1);

    Field("werte", "temp").SetLeaf(&Leaf("Temp"));
    Field("werte", "zeit").SetFieldType(FT::ft_TransmitTime);
    Field("aktuell", "id").SetFieldType(FT::ft_Key);
    werte.SetStatusTable(&status);
    // The value grows when a link, a time column and a status table are added, so it reflects more
    // than column types alone.
    EXPECT_EQ(werte.UsedFieldTypes(), 1 | 8 | 16);
    EXPECT_EQ(aktuell.UsedFieldTypes(), 1 | 4);
    // wertestatus was never given a type here; SetStatusTable turned it into a status table, so it
    // now shows its quality translation.
    check({{&werte, 15, "Hinzufügen", "Statustabelle=\"wertestatus\""},
           {&aktuell, 14, "Überschreiben", "Statustabelle=(Keine)"},
           {&status, 16, "Statustabelle", "Signalstatusumsetzung=(Keine)"}});

    status.UserDefinedQualityTranslation = true;
    status.GoodValue = QStringLiteral("Gut");
    status.UncertainValue = QStringLiteral("Unsicher");
    // The three values are listed in good, uncertain, bad order; BadValue was never set, so it
    // shows as "".
    check({{&status, 16, "Statustabelle", "Signalstatusumsetzung=[\"Gut\", \"Unsicher\", \"\"]"}});
}

TEST_F(GUIObjectsTest, ServerAndDatabaseCaptions)
{
    struct Row
    {
        const char *Computer;
        const char *Name;
        bool Faulty;
        QString Caption;
        int Image;
    };
    // A server without a name shows "(Keine)" whatever its computer; the computer and the name are
    // joined with a backslash; only the faulty row changes the image.
    for (const Row &row : std::vector<Row>{{"", "", false, "(Keine)", 8},
                                           {"PC7", "", true, "(Keine)", 11},
                                           {"", "Sim.1", false, "Sim.1", 8},
                                           {"PC7", "Sim.1", false, "PC7\\Sim.1", 8}}) {
        // Each row builds its own client, so settings cannot leak between rows.
        TGUIOPCDAClient server;
        server.Client().ServerInfo.ComputerName = QString::fromLatin1(row.Computer);
        server.Client().ServerInfo.Name = QString::fromLatin1(row.Name);
        server.Faulty = row.Faulty;
        EXPECT_EQ(server.GetCaption(), row.Caption);
        EXPECT_EQ(server.GetImageIndex(), row.Image);
    }
    // Before a connection is opened the database has no caption.
    EXPECT_EQ(Db.GetCaption(), "");
    Open();
    // The expected caption is the text between "Data Source=" and the next ';' of the connection
    // string.
    EXPECT_EQ(Db.GetCaption(),
              Scratch.Database().ConnectionString.section("Data Source=", 1).section(';', 0, 0));
    EXPECT_EQ(Db.GetImageIndex(), 13);
    EXPECT_EQ(Leaf("Temp").GetCaption(), "Temp");
    TGUITreeItem *branch = Opc.NodeObject(Opc.Client().Namespace().Child(0));
    EXPECT_EQ(branch->GetCaption(), "Line");
    EXPECT_EQ(branch->GetImageIndex(), 3);
    // The namespace root maps to the client object itself, and asking twice for the same node
    // gives the same object.
    EXPECT_EQ(Opc.NodeObject(&Opc.Client().Namespace()), &Opc);
    EXPECT_EQ(Opc.NodeObject(Opc.Client().Namespace().Child(0)), branch) << "one object per node";
}

TEST_F(GUIObjectsTest, LinkingMirrorsIntoTheStatusTableAndMovesBetweenLeaves)
{
    Open();
    Table("werte").SetStatusTable(&Table("wertestatus"));
    TGUITableField &value = Field("werte", "temp");
    TGUITableField &status = Field("wertestatus", "temp");
    TGUIOPCDAClientLeaf &temp = Leaf("Temp");
    TGUIOPCDAClientLeaf &level = Leaf("Level");

    value.SetLeaf(&temp);
    // Linking the value column also links the same-named column of the status table; the leaf
    // lists both, value column first, and its image differs from that of an unlinked leaf.
    EXPECT_EQ(Names(temp.LinkedFields()), QStringList({"werte.temp", "wertestatus.temp"}));
    EXPECT_EQ(temp.GetImageIndex(), 7);
    for (const TGUITableField *field : {&value, &status}) {
        EXPECT_EQ(field->Leaf(), &temp);
        EXPECT_EQ(field->FieldType(), FT::ft_OPCItem);
        EXPECT_EQ(field->ItemID(), "Line.Temp");
        // Path comes from the namespace path with backslashes, while ItemID and Alias both take
        // the leaf's dotted item ID.
        EXPECT_EQ(field->Path(), "Line\\Temp");
        EXPECT_EQ(field->Alias(), "Line.Temp");
        EXPECT_FALSE(field->IsUnknown());
    }

    // The same leaf again changes nothing; a second entry is refused.
    value.SetLeaf(&temp);
    EXPECT_EQ(temp.LinkedFields().size(), 2u);
    // Adding a column directly to a leaf it is already on throws, while SetLeaf with the same leaf
    // is silently accepted.
    EXPECT_EQ(MessageOf([&] { temp.AddLinkedField(&value); }),
              "Die Tabellenspalte \"temp\" ist bereits mit dem OPC-Leaf verbunden.");

    // Moving the link clears Temp's list and gives both columns Level's item ID and alias.
    value.SetLeaf(&level);
    EXPECT_TRUE(temp.LinkedFields().empty());
    EXPECT_EQ(temp.GetImageIndex(), 4);
    EXPECT_EQ(Names(level.LinkedFields()), QStringList({"werte.temp", "wertestatus.temp"}));
    EXPECT_EQ(status.ItemID(), "Line.Level");
    EXPECT_EQ(status.Alias(), "Line.Level");

    // Unlinking keeps the item data: the column becomes unknown on both sides.
    value.SetLeaf(nullptr);
    EXPECT_TRUE(level.LinkedFields().empty());
    for (const TGUITableField *field : {&value, &status}) {
        EXPECT_TRUE(field->IsUnknown());
        EXPECT_EQ(field->ItemID(), "Line.Level");
    }
    // An unknown column shows the same image as the unknown row of the first test.
    EXPECT_EQ(value.GetImageIndex(), 22);
}

TEST_F(GUIObjectsTest, LeafWithoutNodeIsNotLinkableAndLinkedColumnsKeepTheirItem)
{
    Open();
    TGUITableField &linked = Field("aktuell", "temp");
    TGUITableField &free = Field("aktuell", "level");
    TGUIOPCDAClientLeaf &temp = Leaf("Temp");
    TGUIOPCDAClientLeaf &level = Leaf("Level");
    linked.SetLeaf(&temp);

    Opc.DetachNodes(); // the server went away
    // Detaching keeps the leaf objects and their names but drops their nodes.
    EXPECT_EQ(temp.Node(), nullptr);
    EXPECT_EQ(temp.Name, "Temp");
    // A leaf without a node is refused without an error: the free column keeps no leaf and its
    // type stays None.
    free.SetLeaf(&level);
    EXPECT_EQ(free.Leaf(), nullptr);
    EXPECT_EQ(free.FieldType(), FT::ft_None);
    EXPECT_TRUE(level.LinkedFields().empty());

    // An existing link survives the detach together with its item ID.
    EXPECT_EQ(linked.Leaf(), &temp);
    EXPECT_EQ(linked.ItemID(), "Line.Temp");
    // Moving an existing link to a detached leaf is refused as well.
    linked.SetLeaf(&level);
    EXPECT_EQ(linked.Leaf(), &temp);
}

TEST_F(GUIObjectsTest, FreeingALeafOrAColumnUndoesTheirLink)
{
    Open();
    Table("werte").SetStatusTable(&Table("wertestatus"));
    TGUITableField &value = Field("werte", "temp");
    TGUIOPCDAClientLeaf &temp = Leaf("Temp");
    // temp is not used after FreeNodeObject, so its node is kept beforehand to check afterwards.
    TOPCDAClientNode *node = temp.Node();
    value.SetLeaf(&temp);

    Opc.FreeNodeObject(&temp); // the view deleted the leaf's node
    for (const TGUITableField *field : {&value, &Field("wertestatus", "temp")}) {
        EXPECT_EQ(field->Leaf(), nullptr);
        EXPECT_TRUE(field->IsUnknown());
        EXPECT_EQ(field->Alias(), "Line.Temp");
    }
    // The node no longer points at the freed object.
    EXPECT_EQ(node->Data, nullptr);

    // A database object freed first takes its columns off the leaves.
    TGUIOPCDAClientLeaf &level = Leaf("Level");
    {
        // A second model object on the same file links a column to a leaf that belongs to the
        // fixture's client, which outlives it.
        TGUIDataBase other;
        other.Controller().SetConnectionString(Scratch.Database().ConnectionString);
        other.Controller().Open();
        other.LoadTablesFromDataBase();
        other.FindTable(QStringLiteral("aktuell"))
            ->FindField(QStringLiteral("level"))
            ->SetLeaf(&level);
        EXPECT_EQ(level.LinkedFields().size(), 1u);
    }
    // Leaving the block destroys other, and with it its column's entry on the leaf.
    EXPECT_TRUE(level.LinkedFields().empty());
}

TEST_F(GUIObjectsTest, EverySetterMirrorsIntoTheSameNamedStatusColumn)
{
    Open();
    Table("werte").SetStatusTable(&Table("wertestatus"));
    TGUITableField &value = Field("werte", "bad");
    TGUITableField &status = Field("wertestatus", "bad");
    struct Row
    {
        const char *Property;
        std::function<void(TGUITableField &)> Set;
        std::function<bool(const TGUITableField &)> Holds;
    };
    // The rows run one after another on the same columns without a reset, so each setter is
    // checked on top of the earlier ones.
    const std::vector<Row> rows = {
        {"FieldType", [](auto &f) { f.SetFieldType(FT::ft_Key); },
         [](auto &f) { return f.FieldType() == FT::ft_Key; }},
        {"Value", [](auto &f) { f.SetValue("v"); }, [](auto &f) { return f.Value() == "v"; }},
        {"TimeFormat", [](auto &f) { f.SetTimeFormat("hh"); },
         [](auto &f) { return f.TimeFormat() == "hh"; }},
        {"InUTC", [](auto &f) { f.SetInUTC(true); }, [](auto &f) { return f.InUTC(); }},
        {"ItemID", [](auto &f) { f.SetItemID("i"); }, [](auto &f) { return f.ItemID() == "i"; }},
        {"Path", [](auto &f) { f.SetPath("p"); }, [](auto &f) { return f.Path() == "p"; }},
        {"Alias", [](auto &f) { f.SetAlias("a"); }, [](auto &f) { return f.Alias() == "a"; }},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.Property);
        row.Set(value);
        EXPECT_TRUE(row.Holds(value));
        EXPECT_TRUE(row.Holds(status));
    }
    // A status column's own change stays there.
    status.SetValue(QStringLiteral("own"));
    // The value column still holds "v" from the Value row.
    EXPECT_EQ(value.Value(), "v");

    // Reset goes through the setters (mirrored), keeps Path and Alias, and leaves the plain
    // AlternativeValueEnabled of the status column alone.
    value.SetLeaf(&Leaf("Bad"));
    value.AlternativeValueEnabled = true;
    status.AlternativeValueEnabled = true;
    // The link from the line above gave both columns Bad's path and alias; the reset clears type,
    // value, item ID and link, but those two stay.
    value.ResetField();
    for (const TGUITableField *field : {&value, &status}) {
        EXPECT_EQ(field->FieldType(), FT::ft_None);
        EXPECT_EQ(field->Value(), "");
        // The reset sets the time format back to this default, overwriting the "hh" set earlier.
        EXPECT_EQ(field->TimeFormat(), "YYYY-MM-DD hh:mm:ss");
        EXPECT_FALSE(field->InUTC());
        EXPECT_EQ(field->ItemID(), "");
        EXPECT_EQ(field->Leaf(), nullptr);
        EXPECT_EQ(field->Path(), "Line\\Bad");
        EXPECT_EQ(field->Alias(), "Line.Bad");
    }
    EXPECT_FALSE(value.AlternativeValueEnabled);
    EXPECT_TRUE(status.AlternativeValueEnabled);
    // The reset also takes both columns off the leaf.
    EXPECT_TRUE(Leaf("Bad").LinkedFields().empty());
}

TEST_F(GUIObjectsTest, StatusTableMustHoldEveryConfiguredColumn)
{
    Open();
    TGUITable &werte = Table("werte");
    struct Row
    {
        const char *Candidate; // null: no status table
        std::vector<std::pair<const char *, FT>> Configured;
        bool Compatible;
    };
    // Only configured columns count: kurz lacks linie and zeit, so a Constant linie or a
    // TransmitTime zeit makes it incompatible, while a linie left at None does not; wertestatus
    // has every werte column.
    const std::vector<Row> rows = {
        {nullptr, {{"temp", FT::ft_OPCItem}}, true},
        {"kurz", {{"temp", FT::ft_OPCItem}}, true},
        {"kurz", {{"temp", FT::ft_OPCItem}, {"linie", FT::ft_Constant}}, false},
        {"kurz", {{"zeit", FT::ft_TransmitTime}}, false},
        {"kurz", {{"temp", FT::ft_OPCItem}, {"linie", FT::ft_None}}, true},
        {"wertestatus", {{"temp", FT::ft_OPCItem}, {"zeit", FT::ft_TransmitTime}}, true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.Candidate ? row.Candidate : "nil");
        // Each row starts with no status table and every werte column reset, then configures only
        // its own columns.
        werte.SetStatusTable(nullptr);
        werte.ResetAllFields();
        for (const auto &[name, type] : row.Configured)
            Field("werte", QString::fromLatin1(name)).SetFieldType(type);
        TGUITable *candidate = row.Candidate ? &Table(QString::fromLatin1(row.Candidate)) : nullptr;
        EXPECT_EQ(werte.IsStatusTableCompatible(candidate), row.Compatible);
        if (row.Compatible) {
            werte.SetStatusTable(candidate);
            EXPECT_EQ(werte.StatusTable(), candidate);
            continue;
        }
        // wertestatus holds every werte column, so it can always be set here, and the refused
        // assignment can be shown to leave it in place.
        werte.SetStatusTable(&Table("wertestatus"));
        EXPECT_EQ(MessageOf<EStatusTableNotCompatible>([&] { werte.SetStatusTable(candidate); }),
                  QStringLiteral("Die Tabelle \"%1\" kann nicht als Statustabelle verwendet "
                                 "werden, da ein oder mehrere Tabellenfelder nicht vorhanden sind.")
                      .arg(QString::fromLatin1(row.Candidate)));
        EXPECT_EQ(werte.StatusTable(), &Table("wertestatus"));
    }
}

TEST_F(GUIObjectsTest, NewStatusTableIsResetThenMirrored)
{
    Open();
    TGUITable &werte = Table("werte");
    TGUITable &status = Table("wertestatus");
    status.SetTableType(TT::tt_TableInsert);
    Field("wertestatus", "linie").SetFieldType(FT::ft_Constant);
    Field("wertestatus", "linie").SetValue(QStringLiteral("alt"));
    Field("werte", "temp").SetLeaf(&Leaf("Temp"));
    Field("werte", "zeit").SetFieldType(FT::ft_TransmitTime);
    Field("werte", "zeit").SetTimeFormat(QStringLiteral("hh:nn"));

    werte.SetStatusTable(&status);
    // Becoming a status table overrides the insert type set before.
    EXPECT_EQ(status.TableType(), TT::tt_TableStatus);
    // The status table's own configuration is reset before werte's columns are mirrored into it,
    // so linie loses "alt" while zeit and temp take werte's settings.
    EXPECT_EQ(Field("wertestatus", "linie").FieldType(), FT::ft_None);
    EXPECT_EQ(Field("wertestatus", "linie").Value(), "");
    EXPECT_EQ(Field("wertestatus", "zeit").TimeFormat(), "hh:nn");
    EXPECT_EQ(Field("wertestatus", "temp").Leaf(), &Leaf("Temp"));

    // A table already acting as a status table cannot get one of its own, and the attempt throws
    // an internal-error message.
    EXPECT_EQ(MessageOf([&] { status.SetStatusTable(&Table("kurz")); }),
              "Interner Fehler in TGUITable.SetStatusTable. Meldung: Einer Statustabelle "
              "(TableType = tt_TableStatus) kann keine Statustabelle zugewiesen werden.");
}

TEST_F(GUIObjectsTest, LeavingUpdateTypeResetsKeyColumns)
{
    Open();
    TGUITable &aktuell = Table("aktuell");
    struct Row
    {
        TT From;
        TT To;
        bool KeyKept;
    };
    // Only a change away from tt_TableUpdate resets key columns; staying on update or switching to
    // it keeps them, and non-key columns are never touched.
    for (const Row &row : std::vector<Row>{{TT::tt_TableUpdate, TT::tt_TableInsert, false},
                                           {TT::tt_TableUpdate, TT::tt_TableStatus, false},
                                           {TT::tt_TableUpdate, TT::tt_TableUpdate, true},
                                           {TT::tt_TableInsert, TT::tt_TableUpdate, true}}) {
        SCOPED_TRACE(int(row.From) * 10 + int(row.To));
        // id is configured again after each From type, as the previous row may have reset it.
        aktuell.SetTableType(row.From);
        Field("aktuell", "id").SetFieldType(FT::ft_Key);
        Field("aktuell", "id").SetValue(QStringLiteral("1"));
        Field("aktuell", "temp").SetFieldType(FT::ft_Constant);
        aktuell.SetTableType(row.To);
        EXPECT_EQ(aktuell.TableType(), row.To);
        EXPECT_EQ(Field("aktuell", "id").FieldType(), row.KeyKept ? FT::ft_Key : FT::ft_None);
        EXPECT_EQ(Field("aktuell", "id").Value(), row.KeyKept ? "1" : "");
        EXPECT_EQ(Field("aktuell", "temp").FieldType(), FT::ft_Constant);
    }
}

TEST_F(GUIObjectsTest, OnlyTablesWithAnOPCColumnBecomeTransmitters)
{
    Open();
    struct Row
    {
        const char *Case;
        std::vector<std::pair<const char *, FT>> Configured;
        bool Transmitter;
    };
    // Constant and time columns alone do not make a transmitter; one OPC column is enough.
    const std::vector<Row> rows = {
        {"nothing configured", {}, false},
        {"constant and time stamp",
         {{"linie", FT::ft_Constant}, {"zeit", FT::ft_TransmitTime}},
         false},
        {"an OPC column", {{"linie", FT::ft_Constant}, {"temp", FT::ft_OPCItem}}, true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.Case);
        Table("werte").ResetAllFields();
        for (const auto &[name, type] : row.Configured)
            Field("werte", QString::fromLatin1(name)).SetFieldType(type);
        // A fresh bridge per row makes TransmitterCount count only this row's table.
        TADOBridge bridge(Scratch.Database().ConnectionString, {}, {}, nullptr);
        EXPECT_EQ(Table("werte").GenerateADOTableTransmitter(&bridge) != nullptr, row.Transmitter);
        EXPECT_EQ(bridge.TransmitterCount(), row.Transmitter ? 1 : 0);
    }
    // A status table writes through its data table only.
    Table("werte").SetStatusTable(&Table("wertestatus"));
    TADOBridge bridge(Scratch.Database().ConnectionString, {}, {}, nullptr);
    // werte's OPC column from the last row was mirrored into wertestatus, so it gets no
    // transmitter because it is a status table, not because it has no OPC column.
    EXPECT_EQ(Table("wertestatus").GenerateADOTableTransmitter(&bridge), nullptr);
}

TEST_F(GUIObjectsTest, GeneratedBridgesCarryTheModel)
{
    Open();
    TGUITable &werte = Table("werte");
    TGUITable &status = Table("wertestatus");
    TGUITable &aktuell = Table("aktuell");
    werte.SetTableType(TT::tt_TableInsert);
    werte.SetStatusTable(&status);
    status.UserDefinedQualityTranslation = true;
    status.GoodValue = QStringLiteral("Gut");
    status.UncertainValue = QStringLiteral("Unsicher");
    status.BadValue = QStringLiteral("Schlecht");
    Field("werte", "zeit").SetFieldType(FT::ft_TransmitTime);
    Field("werte", "zeit").SetInUTC(true);
    Field("werte", "linie").SetFieldType(FT::ft_Constant);
    Field("werte", "linie").SetValue(QStringLiteral("L1"));
    Field("werte", "temp").SetLeaf(&Leaf("Temp"));
    Field("werte", "bad").SetLeaf(&Leaf("Bad"));
    Field("werte", "bad").SetValue(QStringLiteral("-1"));
    Field("werte", "bad").AlternativeValueEnabled = true;
    Field("aktuell", "id").SetFieldType(FT::ft_Key);
    Field("aktuell", "id").SetValue(QStringLiteral("1"));
    Field("aktuell", "temp").SetLeaf(&Leaf("Temp")); // the same alias as werte.temp
    Field("aktuell", "level").SetFieldType(FT::ft_OPCItem);
    Field("aktuell", "level").SetAlias(QStringLiteral("Lost"));
    // Both intervals must reach the generated bridges, as checked below.
    Db.ForcedWriteInterval = 15000;
    Opc.UpdateRate = 250;

    TDataCache cache;
    // Without a server name no OPC bridge is made, even with linked columns.
    EXPECT_EQ(Opc.GenerateOPCClientBridge(&Db, &cache), nullptr) << "no server set";
    Opc.Client().ServerInfo.Name = QStringLiteral("Sim.1");
    // Both bridges come back as unique_ptr, so the test owns them and frees them at the end.
    const std::unique_ptr<TADOBridge> db = Db.GenerateADOBridge(&cache);
    const std::unique_ptr<TOPCClientBridge> opc = Opc.GenerateOPCClientBridge(&Db, &cache);

    // Only werte and aktuell get transmitters: wertestatus is a status table and kurz has no
    // configured columns.
    ASSERT_EQ(db->TransmitterCount(), 2);
    EXPECT_EQ(db->ForcedWriteInterval, 15000u);
    EXPECT_EQ(db->DataCache(), &cache);
    // Catalog order: aktuell before werte.
    auto *first = dynamic_cast<TADOTableTransmitter *>(db->Transmitters(1));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->TableName, "werte");
    EXPECT_EQ(first->StatusTableName, "wertestatus");
    EXPECT_EQ(first->TableType(), tt_TableInsert);
    QStringList rules;
    // Each rule shows as AND mask, XOR mask and substitute value; the three rules come from the
    // status table's good, uncertain and bad values, in that order.
    for (int i = 0; i < first->QualityTranslation().Count(); ++i) {
        const TOPCQualityTranslationItem *rule = first->QualityTranslation().Items(i);
        rules << QStringLiteral("%1 %2 %3")
                     .arg(rule->ANDMask)
                     .arg(rule->XORMask)
                     .arg(rule->SubstituteValue.ToString());
    }
    EXPECT_EQ(rules, QStringList({"192 192 Gut", "192 64 Unsicher", "192 0 Schlecht"}));
    // The four fields follow werte's schema order zeit, linie, temp, bad, so bad is at index 3.
    ASSERT_EQ(first->FieldCount(), 4);
    auto *time = dynamic_cast<TTransmitTimeADOTableField *>(first->Fields(0));
    ASSERT_NE(time, nullptr);
    EXPECT_TRUE(time->UTC);
    // The time format was never set, so the default is carried over.
    EXPECT_EQ(time->TimeFormat, "YYYY-MM-DD hh:mm:ss");
    auto *constant = dynamic_cast<TConstantADOTableField *>(first->Fields(1));
    ASSERT_NE(constant, nullptr);
    EXPECT_EQ(constant->Value.ToString(), "L1");
    auto *bad = dynamic_cast<TLinkedADOTableField *>(first->Fields(3));
    ASSERT_NE(bad, nullptr);
    EXPECT_EQ(bad->Name, "bad");
    EXPECT_EQ(bad->Alias, "Line.Bad");
    // AlternativeValueEnabled becomes UseSubstituteValue, and the column's value becomes the
    // substitute.
    EXPECT_TRUE(bad->UseSubstituteValue);
    EXPECT_EQ(bad->SubstituteValue.ToString(), "-1");
    auto *second = dynamic_cast<TADOTableTransmitter *>(db->Transmitters(0));
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->TableType(), tt_TableUpdate);
    // aktuell has no status table, so its name is empty; id, its first column, is its key field.
    EXPECT_TRUE(second->StatusTableName.isEmpty());
    ASSERT_NE(dynamic_cast<TKeyADOTableField *>(second->Fields(0)), nullptr);
    EXPECT_EQ(second->Fields(0)->Value.ToString(), "1");

    // One group; the alias shared by two columns gives one item; the unknown one is flagged.
    ASSERT_EQ(opc->TransmitterCount(), 1);
    const TOPCClientTransmitter *group = opc->Transmitters(0);
    // The group gets this generated name and the client's update rate.
    EXPECT_EQ(group->Name, "CallbackGroup1");
    EXPECT_EQ(group->UpdateRate, 250u);
    QStringList items;
    for (int i = 0; i < group->ItemCount(); ++i) {
        const TOPCBridgedItem *item = group->Items(i);
        items << QStringLiteral("%1|%2|%3|%4")
                     .arg(item->Alias, item->ItemID, item->Path)
                     .arg(item->ErrorFlags);
    }
    // Items follow transmitter order, aktuell then werte: aktuell.temp gives Line.Temp,
    // aktuell.level the unknown Lost with empty item ID and path and error flags 4, and werte.temp
    // adds nothing because it shares Line.Temp.
    EXPECT_EQ(items, QStringList({"Line.Temp|Line.Temp|Line\\Temp|0", "Lost|||4",
                                  "Line.Bad|Line.Bad|Line\\Bad|0"}));
    EXPECT_EQ(opc->OPCDAClient().ServerInfo.Name, "Sim.1");

    // Without a connection string there is no database bridge.
    TGUIDataBase none;
    // A database object that never got a connection string yields no bridge.
    EXPECT_EQ(none.GenerateADOBridge(&cache), nullptr);
}

TEST_F(GUIObjectsTest, MissingArgumentsAndConnectionGiveTheirMessages)
{
    Open();
    // The transmitter's table names x and y match neither werte nor its status table, and its
    // field is of a class the model cannot convert, which gives the last two internal errors.
    TADOBridge bridge(Scratch.Database().ConnectionString, {}, {}, nullptr);
    TADOTableTransmitter *other = bridge.AddTableTransmitter();
    other->TableName = QStringLiteral("x");
    other->StatusTableName = QStringLiteral("y");
    TQualifiedADOTableField *unknownClass = other->AddField<TQualifiedADOTableField>();
    TGUITable &werte = Table("werte");
    TGUITableField &field = Field("werte", "temp");
    bool missing = false;
    const QString noValue = QStringLiteral("Interner Fehler in %1. Dem Parameter %2 wurde kein "
                                           "Wert zugewiesen.");
    const QString internal = QStringLiteral("Interner Fehler in %1. Meldung: %2");
    struct Row
    {
        std::function<void()> Code;
        QString Message;
    };
    // Each row must throw; the message names the method as Class.Method and the empty parameter,
    // and for constructors it is the base class that reports.
    const std::vector<Row> rows = {
        {[] { TGUITable table({}); }, noValue.arg("TADODataBaseTable.Create", "ATableName")},
        {[&] { TGUITableField f({}, &werte); },
         noValue.arg("TADODataBaseTableField.Create", "AFieldName")},
        {[] { TGUITableField f(QStringLiteral("x"), nullptr); },
         noValue.arg("TGUITableField.Create", "AGUITable")},
        {[] { TGUIOPCDAClientLeaf leaf(nullptr); },
         noValue.arg("TGUIOPCDAClientLeaf.Create", "AOPCDAClientLeaf")},
        {[&] { field.CopyPropertiesFromADOTableField(nullptr); },
         noValue.arg("TGUITableField.CopyPropertiesFromADOTableField", "AADOTableField")},
        {[&] { field.GenerateADOTableField(nullptr); },
         noValue.arg("TGUITableField.GenerateADOTableField", "AADOTableTransmitter")},
        {[&] { field.SetPeerLeafLinks(nullptr, nullptr); },
         noValue.arg("TGUITableField.SetPeerLeafLinks", "AGUIOPCDAClient")},
        {[&] { werte.CopyPropertiesFromADOTableTransmitter(nullptr, missing); },
         noValue.arg("TGUITable.CopyPropertiesFromADOTableTransmitter", "AADOTableTransmitter")},
        {[&] { werte.GenerateADOTableTransmitter(nullptr); },
         noValue.arg("TGUITable.GenerateADOTableTransmitter", "AADOBridge")},
        {[&] { werte.SetPeerLeafLinks(nullptr, nullptr); },
         noValue.arg("TGUITable.SetPeerLeafLinks", "AGUIOPCDAClient")},
        {[&] { werte.LoadFieldsFromDataBase({}); },
         noValue.arg("TADODataBase.LoadFieldsFromDataBase", "ATable")},
        {[&] { Db.CopyPropertiesFromADOBridge(nullptr, missing); },
         noValue.arg("TGUIDataBase.CopyPropertiesFromADOBridge", "AADOBridge")},
        {[&] { Db.SetPeerLeafLinks(nullptr, nullptr); },
         noValue.arg("TGUIDataBase.SetPeerLeafLinks", "AGUIOPCDAClient")},
        {[&] { Opc.CopyPropertiesFromOPCClientBridge(nullptr, false); },
         noValue.arg("TGUIOPCClientBridge.CopyPropertiesFromOPCClientBridge",
                     "AGUIOPCClientBridge")},
        {[&] { field.CopyPropertiesFromADOTableField(unknownClass); },
         internal.arg("TGUITableField.CopyPropertiesFromADOTableField",
                      "Unbekannter Typ \"TQualifiedADOTableField\" kann nicht in TGUITableField "
                      "konvertiert werden.")},
        {[&] { werte.CopyPropertiesFromADOTableTransmitter(other, missing); },
         internal.arg("TGUITable.CopyPropertiesFromADOTableTransmitter",
                      "Der Tabellenname stimmt weder mit dem Namen der im Parameter "
                      "AADOTableTransmitter angegebenen Werttabelle noch mit dem der "
                      "Statustabellen überein. Die Eigenschaften können nicht übernommen "
                      "werden.")},
        {[] { TGUIDataBase().LoadTablesFromDataBase(); },
         "Es besteht keine Verbindung zur Datenbank"},
        {[] { TGUIDataBase().GetDBCatalog(); },
         internal.arg("GetDBCatalog", "Der Datenbankkatalog kann nicht angefordert werden, "
                                      "solange es keine Verbindung zur Datenbank gibt")},
    };
    // MessageOf runs the code and returns the message of what it throws, so each row checks the
    // exact text.
    for (const Row &row : rows)
        EXPECT_EQ(MessageOf(row.Code), row.Message);
    // Each call that takes missing throws before setting it.
    EXPECT_FALSE(missing);
}

TEST_F(GUIObjectsTest, CopiedColumnsTakeTheRuntimeSettingsWithoutMirroring)
{
    Open();
    // werte's status table is kurz, not the wertestatus named in the transmitter, which shows the
    // copy goes to werte alone and not to kurz.
    Table("werte").SetStatusTable(&Table("kurz"));
    TADOBridge bridge(Scratch.Database().ConnectionString, {}, {}, nullptr);
    TADOTableTransmitter *transmitter = bridge.AddTableTransmitter();
    transmitter->TableName = QStringLiteral("WERTE"); // names compare without case
    transmitter->StatusTableName = QStringLiteral("wertestatus");
    transmitter->SetTableType(tt_TableInsert);
    // Of the two rules, only the first shows up below, as UncertainValue; GoodValue stays empty.
    transmitter->QualityTranslation().AddRule(0xC0, 0x40, TVariant::FromString("U"));
    transmitter->QualityTranslation().AddRule(0x03, 0x00, TVariant::FromString("ignored"));
    auto *time = transmitter->AddField<TTransmitTimeADOTableField>();
    time->Name = QStringLiteral("zeit");
    time->TimeFormat = QStringLiteral("hh:nn");
    time->UTC = true;
    auto *constant = transmitter->AddField<TConstantADOTableField>();
    constant->Name = QStringLiteral("linie");
    constant->Value = TVariant::FromI4(12);
    auto *linked = transmitter->AddField<TLinkedADOTableField>();
    linked->Name = QStringLiteral("temp");
    linked->Alias = QStringLiteral("T");
    linked->SubstituteValue = TVariant::FromString("-1");
    linked->UseSubstituteValue = true;
    auto *gone = transmitter->AddField<TConstantADOTableField>();
    gone->Name = QStringLiteral("bad");
    // bad is flagged de_Unknown; on werte it stays at None and missing is set, while the status
    // side takes it as a Constant and leaves missing false.
    gone->ErrorFlags = de_Unknown;

    bool missing = false;
    Table("werte").CopyPropertiesFromADOTableTransmitter(transmitter, missing);
    EXPECT_TRUE(missing) << "a column missing in the value table";
    EXPECT_EQ(Table("werte").TableType(), TT::tt_TableInsert);
    EXPECT_EQ(Field("werte", "zeit").FieldType(), FT::ft_TransmitTime);
    EXPECT_EQ(Field("werte", "zeit").TimeFormat(), "hh:nn");
    EXPECT_TRUE(Field("werte", "zeit").InUTC());
    // The I4 value 12 is kept as the text "12".
    EXPECT_EQ(Field("werte", "linie").Value(), "12");
    EXPECT_EQ(Field("werte", "temp").Alias(), "T");
    EXPECT_EQ(Field("werte", "temp").Value(), "-1");
    EXPECT_TRUE(Field("werte", "temp").AlternativeValueEnabled);
    // temp has the alias T but no leaf, so it counts as unknown while keeping the substitute value
    // and its flag.
    EXPECT_TRUE(Field("werte", "temp").IsUnknown());
    EXPECT_EQ(Field("werte", "bad").FieldType(), FT::ft_None);
    // Setters mirror into the status table, but copying from a transmitter does not.
    EXPECT_EQ(Field("kurz", "temp").FieldType(), FT::ft_None) << "copied, not mirrored";

    missing = false;
    Table("wertestatus").CopyPropertiesFromADOTableTransmitter(transmitter, missing);
    EXPECT_FALSE(missing) << "the status side looks at its own flags";
    // The status-side copy becomes a status table whatever type the transmitter has.
    EXPECT_EQ(Table("wertestatus").TableType(), TT::tt_TableStatus);
    EXPECT_TRUE(Table("wertestatus").UserDefinedQualityTranslation);
    EXPECT_EQ(Table("wertestatus").UncertainValue, "U");
    EXPECT_EQ(Table("wertestatus").GoodValue, "");
    EXPECT_EQ(Field("wertestatus", "bad").FieldType(), FT::ft_Constant);
}

} // namespace
