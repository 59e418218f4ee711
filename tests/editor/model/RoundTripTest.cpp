// A running configuration through the editing model and back: copied into the model, linked,
// generated as new bridges, saved, loaded again and run, against the simulation server and SQLite.
#include "editor/model/xGUIObjects.h"

#include "support/RuntimeTestSupport.h"

#include <QFile>
#include <QStringList>
#include <gtest/gtest.h>
#include <memory>

namespace {

using FT = TiTableFieldType;

// What a document configures, one line per object, without the connection string.
QStringList Summary(const TTDWDocument &document)
{
    // Builds one line for the server, then each group with its name and update rate followed by
    // its items, then the database's forced write interval, then each table with its names, type,
    // quality rules and fields, so that two documents compare as string lists.
    QStringList lines;
    const TOPCClientBridge &opc = *document.OPCBridge();
    lines << QStringLiteral("server %1").arg(opc.OPCDAClient().ServerInfo.ID);
    for (int t = 0; t < opc.TransmitterCount(); ++t) {
        const TOPCClientTransmitter *group = opc.Transmitters(t);
        lines << QStringLiteral("group %1 %2").arg(group->Name).arg(group->UpdateRate);
        for (int i = 0; i < group->ItemCount(); ++i) {
            const TOPCBridgedItem *item = group->Items(i);
            // Each item prints as Alias=Path|ItemID; an item without a path leaves the middle
            // empty, as in "Ghost=|Line.Ghost".
            lines << QStringLiteral("  item %1=%2|%3").arg(item->Alias, item->Path, item->ItemID);
        }
    }
    const TADOBridge &db = *document.DataBaseBridge();
    lines << QStringLiteral("database %1").arg(db.ForcedWriteInterval);
    for (int t = 0; t < db.TransmitterCount(); ++t) {
        // Each database transmitter is read as a table transmitter to reach its table names, type,
        // quality rules and fields.
        const auto *table = dynamic_cast<const TADOTableTransmitter *>(db.Transmitters(t));
        // The table type prints as its number, so TableType=0 in a document reads back as
        // "type=0".
        lines << QStringLiteral("table %1 status=%2 type=%3")
                     .arg(table->TableName, table->StatusTableName)
                     .arg(int(table->TableType()));
        for (int r = 0; r < table->QualityTranslation().Count(); ++r) {
            const TOPCQualityTranslationItem *rule = table->QualityTranslation().Items(r);
            // Masks print in decimal: the rule written as $C0 and $40 in a document reads back as
            // "rule 192 64".
            lines << QStringLiteral("  rule %1 %2 %3")
                         .arg(rule->ANDMask)
                         .arg(rule->XORMask)
                         .arg(rule->SubstituteValue.ToString());
        }
        for (int f = 0; f < table->FieldCount(); ++f) {
            const TADOTableField *field = table->Fields(f);
            // The first matching cast picks the tag; a field of none of the three checked types
            // prints as CONST with its stored Value.
            QString text;
            // A linked field shows its substitute only when it uses one, so "bad=DATA\tBad\t-1"
            // comes back as "DATA Line.Bad -1" and a plain link ends in "-".
            if (auto *linked = dynamic_cast<const TLinkedADOTableField *>(field))
                text = QStringLiteral("DATA %1 %2")
                           .arg(linked->Alias, linked->UseSubstituteValue
                                                   ? linked->SubstituteValue.ToString()
                                                   : QStringLiteral("-"));
            else if (auto *time = dynamic_cast<const TTransmitTimeADOTableField *>(field))
                text = QStringLiteral("XTIME %1 %2").arg(time->TimeFormat).arg(time->UTC);
            else if (dynamic_cast<const TKeyADOTableField *>(field))
                text = QStringLiteral("KEY ") + field->Value.ToString();
            else
                text = QStringLiteral("CONST ") + field->Value.ToString();
            // For example "zeit=XTIME hh:nn:ss 1", where the UTC flag shows as 1 or 0.
            lines << QStringLiteral("  %1=%2").arg(field->Name, text);
        }
    }
    return lines;
}

// Each test starts a document, steps it once, sets CheckModel, calls RoundTrip, then Restart with
// the saved text; starting, stepping and the database queries come from the runtime test base.
class ModelRoundTripTest : public rttest::RuntimeTest
{
protected:
    // The running bridges of the started document through the model into a saved document;
    // returns its text.
    QString RoundTrip(bool &missingObject)
    {
        // Copies the running OPC and database bridges into fresh editing models and links them.
        // The test can inspect the linked models before new bridges are generated from them into a
        // document. That document is saved to the test directory and read back.
        TGUIOPCDAClient opc;
        // Set before the copy, after which the client is expected to be connected.
        opc.Client().ConnectWaitMs = 0;
        TGUIDataBase db;
        opc.CopyPropertiesFromOPCClientBridge(&Opc(), true);
        EXPECT_TRUE(opc.Client().Connected());
        // The copy reports through missingObject; the first test, whose document names objects
        // that do not come back, expects it set, the demo test cleared.
        db.CopyPropertiesFromADOBridge(&Db(), missingObject);
        // Runs only after both copies, since it takes the running OPC bridge together with both
        // models and attaches the table fields to leaves of the client model.
        db.SetPeerLeafLinks(&Opc(), &opc);
        // CheckModel sees the linked models before any bridge is generated from them.
        CheckModel(opc, db);

        // One cache serves both generations, and the OPC bridge is generated with the database
        // model passed in.
        TDataCache cache;
        TTDWDocument document;
        document.SetDataBaseBridge(db.GenerateADOBridge(&cache));
        document.SetOPCBridge(opc.GenerateOPCClientBridge(&db, &cache));
        const QString path = Dir.filePath(QStringLiteral("roundtrip.tdw"));
        document.SaveToFile(path);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        // Returned as decoded text, which the tests hand to LoadDocument and Restart.
        return DecodeDocumentText(file.readAll());
    }

    // Stops the running document and runs the text instead; true when its tables got rows.
    void Restart(const QString &text)
    {
        // The running document is stopped before the cache is cleared and the saved text started;
        // three steps follow so each test can expect at least three new rows.
        Control.reset();
        Cache.Clear();
        Start(text);
        for (int i = 0; i < 3; ++i)
            Step();
    }

    // Does nothing by default; each test assigns its checks before calling RoundTrip.
    std::function<void(TGUIOPCDAClient &, TGUIDataBase &)> CheckModel = [](auto &, auto &) {};
};

TEST_F(ModelRoundTripTest, DocumentWithMissingObjectsComesBackWithoutThem)
{
    // konstant is created on top of the shared schema; like weg and the fehlt column it is absent
    // from the expected summary below.
    CreateSchema();
    Sql.Execute(QStringLiteral("CREATE TABLE konstant (a VARCHAR(10), zeit VARCHAR(30))"));
    // One group of three items, of which Ghost ends up reported as unknown. There are four tables:
    // werte with its status table and quality rules, weg, aktuell keyed by id, and konstant with
    // no data columns. %1 takes the connection string.
    const QString text =
        QStringLiteral(
            "[VersionInfo]\r\nFileVersion=13\r\n"
            "[RemoteOPCServer]\r\nID=Tidewell.OPCSimulation.1\r\nTransmitterCount=1\r\n"
            "[OPCTransmitter1]\r\nUpdateRate=500\r\n"
            "Temp=\tLine.Temp\r\nBad=\tLine.Bad\r\nGhost=\tLine.Ghost\r\n"
            "[ADOConnection]\r\nConnectionString=%1\r\nForcedWriteInterval=30000\r\n"
            "TransmitterCount=4\r\n"
            "[ADOTransmitter1 Config]\r\nTable=werte\r\nStatusTable=wertestatus\r\nTableType=1\r\n"
            "[ADOTransmitter1 QualityTranslation]\r\nRule1=$C0\t$C0\tGut\r\n"
            "Rule2=$C0\t$40\tUnsicher\r\nRule3=$C0\t$00\tSchlecht\r\n"
            "[ADOTransmitter1 Fields]\r\nzeit=XTIME\thh:nn:ss\tUTC\r\nlinie=CONST\tL1\r\n"
            "temp=DATA\tTemp\r\nbad=DATA\tBad\t-1\r\nfehlt=DATA\tTemp\r\n"
            "[ADOTransmitter2 Config]\r\nTable=weg\r\nTableType=1\r\n"
            "[ADOTransmitter2 Fields]\r\na=DATA\tTemp\r\n"
            "[ADOTransmitter3 Config]\r\nTable=aktuell\r\nTableType=0\r\n"
            "[ADOTransmitter3 Fields]\r\nid=KEY\t1\r\ntemp=DATA\tTemp\r\nlevel=DATA\tGhost\r\n"
            "[ADOTransmitter4 Config]\r\nTable=konstant\r\nTableType=1\r\n"
            "[ADOTransmitter4 Fields]\r\na=CONST\tx\r\nzeit=XTIME\thh\r\n")
            .arg(rttest::DocumentConnection(Database()));
    // One step runs the document before its bridges are copied into the model.
    Start(text);
    Step();

    CheckModel = [](TGUIOPCDAClient &opc, TGUIDataBase &db) {
        EXPECT_EQ(opc.UpdateRate, 500);
        TGUITable *werte = db.FindTable(QStringLiteral("werte"));
        ASSERT_NE(werte, nullptr);
        // The status table name resolves to the model's own wertestatus table.
        EXPECT_EQ(werte->StatusTable(), db.FindTable(QStringLiteral("wertestatus")));
        TGUITableField *temp = werte->FindField(QStringLiteral("temp"));
        ASSERT_NE(temp->Leaf(), nullptr);
        // The leaf lists the value column and its status twin, and the update table's column.
        EXPECT_EQ(temp->Leaf()->LinkedFields().size(), 3u);
        EXPECT_EQ(temp->Leaf()->GetImageIndex(), 7);
        TGUITableField *ghost =
            db.FindTable(QStringLiteral("aktuell"))->FindField(QStringLiteral("level"));
        // The level column links to Ghost, so it stays an unknown field yet keeps its item's
        // ItemID.
        EXPECT_TRUE(ghost->IsUnknown());
        EXPECT_EQ(ghost->GetImageIndex(), 22);
        EXPECT_EQ(ghost->ItemID(), "Line.Ghost");
    };
    bool missing = false;
    const QString saved = RoundTrip(missing);
    // Set because the document names objects that do not come back in the saved text.
    EXPECT_TRUE(missing);

    // Tables come back in catalog order; the unknown item keeps its ItemID.
    const QStringList expected = {
        "server Tidewell.OPCSimulation.1",
        "group CallbackGroup1 500",
        "  item Line.Temp=Line\\Temp|Line.Temp",
        "  item Ghost=|Line.Ghost",
        "  item Line.Bad=Line\\Bad|Line.Bad",
        "database 30000",
        "table aktuell status= type=0",
        "  id=KEY 1",
        "  temp=DATA Line.Temp -",
        "  level=DATA Ghost -",
        "table werte status=wertestatus type=1",
        "  rule 192 192 Gut",
        "  rule 192 64 Unsicher",
        "  rule 192 0 Schlecht",
        "  zeit=XTIME hh:nn:ss 1",
        "  linie=CONST L1",
        "  temp=DATA Line.Temp -",
        "  bad=DATA Line.Bad -1",
    };
    EXPECT_EQ(Summary(*LoadDocument(saved)), expected) << saved.toStdString();

    // Counted first because the first run already wrote rows into werte.
    const int before = Rows(QStringLiteral("werte"));
    Restart(saved);
    // Three steps of the saved document add rows to werte and its status table and fill the row
    // with id 1 in aktuell.
    EXPECT_GE(Rows(QStringLiteral("werte")), before + 3);
    EXPECT_GE(Rows(QStringLiteral("wertestatus")), 3);
    EXPECT_FALSE(Query(QStringLiteral("SELECT temp FROM aktuell WHERE id = 1")).IsNull());
    // The unknown item is still reported as one.
    EXPECT_NE(Opc().ErrorFlags() & oe_UnknownElement, 0);
}

TEST_F(ModelRoundTripTest, DemoDocumentComesBackAsOneGroup)
{
    // The demo document is built from the examples directory for the built-in simulation with a
    // manual clock; an empty result fails the test.
    TSimulationOptions builtIn;
    builtIn.ManualClock = true;
    const QString demo = DemoDocument(QStringLiteral(TIDEWELL_SOURCE_DIR "/examples"), builtIn);
    ASSERT_FALSE(demo.isEmpty());
    Start(demo);
    Step();

    CheckModel = [](TGUIOPCDAClient &opc, TGUIDataBase &db) {
        // Fuellstand in Aktuell and Temperatur in Messwerte show the two cases: a column whose
        // item lies in the second running group and one whose item lies in the first.
        TGUITable *aktuell = db.FindTable(QStringLiteral("Aktuell"));
        ASSERT_NE(aktuell, nullptr);
        TGUITableField *level = aktuell->FindField(QStringLiteral("Fuellstand"));
        EXPECT_TRUE(level->IsUnknown()) << "its item is in the second group";
        EXPECT_EQ(level->GetImageIndex(), 22);
        EXPECT_EQ(level->Alias(), "Linie2.Fuellstand");
        TGUITableField *temperature =
            db.FindTable(QStringLiteral("Messwerte"))->FindField(QStringLiteral("Temperatur"));
        EXPECT_EQ(temperature->GetImageIndex(), 19);
        EXPECT_EQ(temperature->Alias(), "Area1.Line1.Temperature");

        TDataCache cache;
        // A bridge generated from the model puts the unknown column's item into its first group,
        // marked with exactly the unknown-element flag.
        const std::unique_ptr<TOPCClientBridge> bridge = opc.GenerateOPCClientBridge(&db, &cache);
        const TOPCBridgedItem *item =
            bridge->Transmitters(0)->FindItemByAlias(QStringLiteral("Linie2.Fuellstand"));
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->ErrorFlags, oe_UnknownElement);
    };
    bool missing = false;
    const QString saved = RoundTrip(missing);
    // The demo loses no object in the copy.
    EXPECT_FALSE(missing);
    // Only the first group's items link their columns; the second group's columns stay
    // unknown, keep their aliases and take the ItemID and path of their items.
    const QStringList expected = {
        "server Tidewell.OPCSimulation.1",
        "group CallbackGroup1 1000",
        "  item Linie2.Fuellstand=Area1\\Line2\\Level|Area1.Line2.Level",
        "  item Linie2.Stueckzahl=Area1\\Line2\\Pieces|Area1.Line2.Pieces",
        "  item Anlage.Modus=Plant\\Mode|Plant.Mode",
        "  item Area1.Line1.Temperature=Area1\\Line1\\Temperature|Area1.Line1.Temperature",
        "  item Area1.Line1.Pressure=Area1\\Line1\\Pressure|Area1.Line1.Pressure",
        "  item Area1.Line1.Flow=Area1\\Line1\\Flow|Area1.Line1.Flow",
        "  item Area1.Line1.Vibration=Area1\\Line1\\Vibration|Area1.Line1.Vibration",
        "  item Area1.Line1.State=Area1\\Line1\\State|Area1.Line1.State",
        "database 15000",
        "table Aktuell status= type=0",
        "  Id=KEY 1",
        "  Stand=XTIME DD.MM.YYYY hh:nn:ss 0",
        "  Fuellstand=DATA Linie2.Fuellstand -",
        "  Stueckzahl=DATA Linie2.Stueckzahl -",
        "  Modus=DATA Anlage.Modus -",
        "table Messwerte status=MesswerteStatus type=1",
        "  rule 192 192 Gut",
        "  rule 192 64 Unsicher",
        "  rule 192 0 Schlecht",
        "  Zeit=XTIME YYYY-MM-DD hh:mm:ss 0",
        "  Anlage=CONST Linie 1",
        "  Temperatur=DATA Area1.Line1.Temperature -",
        "  Druck=DATA Area1.Line1.Pressure -",
        "  Durchfluss=DATA Area1.Line1.Flow -",
        "  Vibration=DATA Area1.Line1.Vibration -1",
        "  Zustand=DATA Area1.Line1.State -",
    };
    EXPECT_EQ(Summary(*LoadDocument(saved)), expected) << saved.toStdString();

    // After the restart every item of the single group is known, so the client bridge reports no
    // error flags, unlike the first test.
    const int before = Rows(QStringLiteral("Messwerte"));
    Restart(saved);
    EXPECT_GE(Rows(QStringLiteral("Messwerte")), before + 3);
    EXPECT_FALSE(Query(QStringLiteral("SELECT Temperatur FROM Messwerte")).IsNull());
    EXPECT_FALSE(Query(QStringLiteral("SELECT Fuellstand FROM Aktuell")).IsNull());
    EXPECT_EQ(Opc().ErrorFlags(), 0);
}

} // namespace
