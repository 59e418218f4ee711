/*
 * Tests building a document from a configuration database of the WIN_TS format, held in a scratch
 * SQLite file. The fixture creates the parameter, IO, point and KKS tables under their default
 * names and fills the channel 0 parameters by ID. AddPoint then adds one point with its machine
 * and KKS identifier across three tables. LoadFromWinTSConfigDB makes one table transmitter per
 * machine and one OPC group for all enabled points. The tests cover the resulting tables, records
 * skipped for NULL, missing parameters and tables, a failed connection, a document linked to the
 * database, and quoted table names.
 */
#include "document/xTDWDocument.h"

#include "acquisition/xOPCClientBridge.h"
#include "cache/xDataCache.h"
#include "database/xADOBridge.h"
#include "document/IniFile.h"
#include "eventlog/xEventLog.h"
#include "platform/ado/Ado.h"
#include "support/EventCapture.h"
#include "support/ScratchDatabase.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// A configuration database with the default table names, in SQLite.
class WinTSConfigDBTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        EventLogger().TakeEntries();
        // Sql is a separate session on the same file, used only to create and change the data the
        // document reads.
        Sql.Open(SQLiteDatabaseAt(Database.Path()));
        Sql.Execute(
            "CREATE TABLE \"Tab Viper#Parameter\" (KanalID INTEGER, ID INTEGER, Value TEXT)");
        Sql.Execute("CREATE TABLE \"Tab Viper#IO_Data2VM600\" (PointID INTEGER, KKSID INTEGER, "
                    "Enabled BOOLEAN)");
        Sql.Execute("CREATE TABLE \"Tab Viper#DBA_POINT\" (PointID INTEGER, MachineID INTEGER)");
        Sql.Execute("CREATE TABLE \"Tab KKS\" (ID INTEGER, KKS TEXT)");
        // The tests below show what these values become: ID 4 becomes the target Data Source, 10,
        // 11 and 12 the prefixes of table, status table and column names, 13 and 14 the time
        // column and its format, 16 the interval 30 stored as 30000, 18 the substitute value, 19
        // the update rate, 21 the OPC server ID, and 22 and 24 quality texts.
        for (const auto &[id, value] :
             std::initializer_list<std::pair<int, const char *>>{{4, "Ziel"},
                                                                 {10, "M"},
                                                                 {11, "S"},
                                                                 {12, "P"},
                                                                 {13, "Zeit"},
                                                                 {14, "hh:nn"},
                                                                 {15, "False"},
                                                                 {16, "30"},
                                                                 {17, "True"},
                                                                 {18, "-1"},
                                                                 {19, "500"},
                                                                 {20, ""},
                                                                 {21, "Tidewell.OPCSimulation.1"},
                                                                 {22, "G"},
                                                                 {24, "B"}})
            SetParameter(id, value);
        // The NULL in ID 23 leaves two quality rules. The row in channel 1 checks that only
        // channel 0 is read.
        SetParameter(23, nullptr);
        SetParameter(7, "other channel", 1);
    }

    // Deleting before inserting lets a test change a parameter or set it to NULL more than once.
    // The value is quoted only when it is present.
    void SetParameter(int id, const char *value, int channel = 0)
    {
        Sql.Execute(QStringLiteral("DELETE FROM \"Tab Viper#Parameter\" WHERE ID = %1").arg(id));
        Sql.Execute(QStringLiteral("INSERT INTO \"Tab Viper#Parameter\" VALUES (%1, %2, %3)")
                        .arg(channel)
                        .arg(id)
                        .arg(value ? QStringLiteral("'%1'").arg(value) : QStringLiteral("NULL")));
    }
    // A point of a machine with its KKS identifier; null arguments store NULL.
    void AddPoint(int point, const char *machine, const char *kks, bool enabled = true)
    {
        // The static counter gives each KKS row an ID unique within the process, and the IO row
        // links to the KKS row by that ID.
        static int nextKks = 1;
        const int kksID = nextKks++;
        Sql.Execute(QStringLiteral("INSERT INTO \"Tab Viper#IO_Data2VM600\" VALUES (%1, %2, %3)")
                        .arg(point)
                        .arg(kksID)
                        .arg(enabled ? 1 : 0));
        // The machine is written unquoted, as a number or NULL.
        Sql.Execute(QStringLiteral("INSERT INTO \"Tab Viper#DBA_POINT\" VALUES (%1, %2)")
                        .arg(point)
                        .arg(machine ? QString::fromLatin1(machine) : QStringLiteral("NULL")));
        Sql.Execute(QStringLiteral("INSERT INTO \"Tab KKS\" VALUES (%1, %2)")
                        .arg(kksID)
                        .arg(kks ? QStringLiteral("'%1'").arg(kks) : QStringLiteral("NULL")));
    }
    // The default table names, with the scratch database's connection string.
    TWinTSConfigDBInfo Info() const
    {
        TWinTSConfigDBInfo info = DefaultWinTSConfigDBInfo();
        info.ConnectionString = Database.ConnectionString();
        return info;
    }
    TempSQLiteDatabase Database;
    TSqlSession Sql;
    TDataCache Cache;
    QTemporaryDir Dir;
};

// dynamic_cast on a reference throws std::bad_cast if the transmitter is of another type.
const TADOTableTransmitter &Table(const TTDWDocument &document, int index)
{
    return dynamic_cast<const TADOTableTransmitter &>(
        *document.DataBaseBridge()->Transmitters(index));
}

} // namespace

TEST_F(WinTSConfigDBTest, ThreeMachinesBecomeThreeTablesAndOneGroup)
{
    // Points are added out of machine order, and point 9 is disabled. The result has one table per
    // machine in machine order, machine 1 holds two points, and the disabled point is left out of
    // the tables and of the four OPC items.
    AddPoint(3, "2", "KKS-B1");
    AddPoint(1, "1", "KKS-A1");
    AddPoint(2, "1", "KKS-A2");
    AddPoint(9, "1", "KKS-OFF", false);
    AddPoint(4, "3", "KKS-C1");
    TTDWDocument document;
    document.LoadFromWinTSConfigDB(Info(), &Cache);

    const TOPCClientBridge &opc = *document.OPCBridge();
    EXPECT_EQ(opc.OPCDAClient().ServerInfo.ID, "Tidewell.OPCSimulation.1");
    ASSERT_EQ(opc.TransmitterCount(), 1);
    EXPECT_EQ(opc.Transmitters(0)->Name, "CallbackGroup1");
    EXPECT_EQ(opc.Transmitters(0)->UpdateRate, 500u);
    ASSERT_EQ(opc.Transmitters(0)->ItemCount(), 4);
    // Items are addressed by path, which equals the KKS alias, and carry no item ID.
    EXPECT_EQ(opc.Transmitters(0)->Items(0)->Path, opc.Transmitters(0)->Items(0)->Alias);
    EXPECT_TRUE(opc.Transmitters(0)->Items(0)->ItemID.isEmpty());

    const TADOBridge &db = *document.DataBaseBridge();
    // The target connection string is built from parameter 4 alone.
    EXPECT_EQ(db.DataBaseController().ConnectionString(), "Data Source=Ziel");
    EXPECT_EQ(db.ForcedWriteInterval, 30000u);
    ASSERT_EQ(db.TransmitterCount(), 3);
    const struct
    {
        const char *Table, *Status;
        int Points;
    } expected[] = {{"M1", "S1", 2}, {"M2", "S2", 1}, {"M3", "S3", 1}};
    for (int i = 0; i < 3; ++i) {
        const TADOTableTransmitter &table = Table(document, i);
        EXPECT_EQ(table.TableName, expected[i].Table);
        EXPECT_EQ(table.StatusTableName, expected[i].Status);
        EXPECT_EQ(table.TableType(), tt_TableInsert);
        // 0xC0 translates to 'G' and 0x18 to 'B'.
        ASSERT_EQ(table.QualityTranslation().Count(), 2); // parameter 23 is NULL
        EXPECT_EQ(table.QualityTranslation().Translate(0xC0), TVariant::FromString("G"));
        EXPECT_EQ(table.QualityTranslation().Translate(0x18), TVariant::FromString("B"));
        // Each table has the time column first, then one linked column per point of its machine.
        ASSERT_EQ(table.FieldCount(), 1 + expected[i].Points);
        const auto &time = dynamic_cast<const TTransmitTimeADOTableField &>(*table.Fields(0));
        EXPECT_EQ(time.Name, "Zeit");
        EXPECT_EQ(time.TimeFormat, "hh:nn");
    }
    // A column name is the column prefix plus the point number, and the substitute value -1 is
    // switched on.
    const auto &first = dynamic_cast<const TLinkedADOTableField &>(*Table(document, 0).Fields(1));
    EXPECT_EQ(first.Name, "P1");
    EXPECT_EQ(first.Alias, "KKS-A1");
    EXPECT_TRUE(first.UseSubstituteValue);
    EXPECT_EQ(first.SubstituteValue.ToString(), "-1");
    // The document keeps the connection string it was loaded from.
    EXPECT_EQ(document.ConfigDB.ConnectionString, Database.ConnectionString());
}

TEST_F(WinTSConfigDBTest, RecordsWithNullAreSkippedWithAWarningEach)
{
    // A NULL status-table prefix is allowed and leaves the status table empty. A point with a NULL
    // machine and one with a NULL KKS are each skipped with their own warning.
    SetParameter(11, nullptr);
    AddPoint(1, nullptr, "KKS-X");
    AddPoint(2, "1", nullptr);
    AddPoint(3, "1", "KKS-A3");
    TTDWDocument document;
    document.LoadFromWinTSConfigDB(Info(), &Cache);
    const auto messages = TakeLoggedMessages();
    EXPECT_NE(std::find(messages.begin(), messages.end(),
                        "In der Tabelle \"Tab Viper#IO_Data2VM600\" wurde ein Datensatz gefunden, "
                        "dessen Attribut \"MachineID\" keinen Wert (NULL) enthält. Der Datensatz "
                        "wird ignoriert."),
              messages.end());
    EXPECT_NE(std::find(messages.begin(), messages.end(),
                        "Dem Attribut \"KKS\" wurde kein Wert zugewiesen (NULL). Datensatz wird "
                        "ignoriert."),
              messages.end());
    ASSERT_EQ(document.DataBaseBridge()->TransmitterCount(), 1);
    EXPECT_TRUE(Table(document, 0).StatusTableName.isEmpty());
    EXPECT_EQ(Table(document, 0).FieldCount(), 2); // time column and point 3
    EXPECT_EQ(document.OPCBridge()->Transmitters(0)->ItemCount(), 1);
}

TEST_F(WinTSConfigDBTest, MissingRequiredParametersAndTablesEndTheLoad)
{
    // Removing the row with the OPC server ID ends the load, and the message quotes the query that
    // was used.
    Sql.Execute("DELETE FROM \"Tab Viper#Parameter\" WHERE ID = 21");
    TTDWDocument document;
    try {
        document.LoadFromWinTSConfigDB(Info(), &Cache);
        ADD_FAILURE();
    } catch (const Exception &e) {
        EXPECT_EQ(e.Message(),
                  "In der Tabelle \"Tab Viper#Parameter\" fehlt der erforderliche Parameter mit "
                  "der ID 21. Verwendetes SQL-Statement: SELECT \"ID\", \"Value\" FROM \"Tab "
                  "Viper#Parameter\" WHERE (\"KanalID\" = 0) AND (\"ID\" = 21)");
    }
    // A failed load leaves no OPC bridge.
    EXPECT_EQ(document.OPCBridge(), nullptr);

    TWinTSConfigDBInfo info = Info();
    // A parameter table that does not exist is refused. An empty KKS table name fails during the
    // load and is reported as an internal error that carries the underlying message.
    info.ParameterTable = "Fehlt";
    EXPECT_THROW(document.LoadFromWinTSConfigDB(info, &Cache), Exception);
    info = Info();
    info.KKSLookupTable.clear();
    try {
        document.LoadFromWinTSConfigDB(info, &Cache);
        ADD_FAILURE();
    } catch (const Exception &e) {
        EXPECT_TRUE(e.Message().startsWith("Interner Fehler in LoadFromWinTSConfigDB. Meldung: "));
    }
}

TEST_F(WinTSConfigDBTest, NullSubstituteIsUsedWhileOtherRequiredNullsAreMissing)
{
    AddPoint(1, "1", "KKS-A1");
    // Parameter 18 as NULL keeps the substitute switched on with a null value instead of ending
    // the load.
    SetParameter(18, nullptr);
    {
        TTDWDocument document;
        document.LoadFromWinTSConfigDB(Info(), &Cache);
        const auto &field =
            dynamic_cast<const TLinkedADOTableField &>(*Table(document, 0).Fields(1));
        EXPECT_TRUE(field.UseSubstituteValue);
        EXPECT_TRUE(field.SubstituteValue.IsNull());
    }

    // NULL where no default exists, or no row at all for the substitute, still ends the load.
    const struct
    {
        int ID;
        const char *Restore;
        bool DropRow;
    } missing[] = {{4, "Ziel", false},
                   {10, "M", false},
                   {21, "Tidewell.OPCSimulation.1", false},
                   {18, nullptr, true}};
    // Each parameter is made missing in turn, checked and restored, so every case fails only for
    // its own parameter. Restoring 18 with nullptr puts back the NULL set above.
    for (const auto &row : missing) {
        if (row.DropRow)
            Sql.Execute(
                QStringLiteral("DELETE FROM \"Tab Viper#Parameter\" WHERE ID = %1").arg(row.ID));
        else
            SetParameter(row.ID, nullptr);
        TTDWDocument document;
        try {
            document.LoadFromWinTSConfigDB(Info(), &Cache);
            ADD_FAILURE() << "parameter " << row.ID;
        } catch (const Exception &e) {
            EXPECT_TRUE(e.Message().contains(
                QStringLiteral("fehlt der erforderliche Parameter mit der ID %1.").arg(row.ID)))
                << e.Message().toStdString();
        }
        SetParameter(row.ID, row.Restore);
    }
}

TEST_F(WinTSConfigDBTest, FailedConnectionAsksOnceThenReportsTheSecondFailure)
{
    int asked = 0;
    // The hook is called after the first failed connect and changes the user. The second failure
    // is reported with its message and the connection string, without asking again.
    SetEditConnectionStringHook([&](const QString &, QString &user, QString &) {
        ++asked;
        user = "corrected";
    });
    TWinTSConfigDBInfo info = Info();
    // A data source in a folder that does not exist cannot be opened, so both attempts fail.
    info.ConnectionString = "Provider=SQLite;Data Source=" + Dir.filePath("no/such/dir.sqlite");
    TTDWDocument document;
    try {
        document.LoadFromWinTSConfigDB(info, &Cache);
        ADD_FAILURE();
    } catch (const Exception &e) {
        EXPECT_TRUE(e.Message().startsWith("Fehler beim Verbinden der Datenbank. Meldung: "));
        EXPECT_TRUE(
            e.Message().endsWith("; Verwendeter connection string: " + info.ConnectionString));
    }
    EXPECT_EQ(asked, 1);
    SetEditConnectionStringHook(nullptr);
}

TEST_F(WinTSConfigDBTest, LinkedDocumentIsRebuiltAndRewrittenOnEveryLoad)
{
    AddPoint(1, "1", "KKS-A1");
    const QString path = Dir.filePath("linked.tdw");
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The file names only the configuration database. Its own ADOConnection value is replaced
        // by the one rebuilt from the database.
        file.write(EncodeDocumentText(
            "[ConfigDataBase]\r\nConnectionString=" + Database.ConnectionString() +
            "\r\n[ADOConnection]\r\n"
            "ConnectionString=ignored\r\n"));
    }
    TTDWDocument document;
    document.LoadFromFile(path, &Cache);
    // Loading through the link rebuilds the document and writes it back to the same file, yet the
    // document counts as unmodified.
    EXPECT_EQ(document.ConfigDBLink, 1);
    EXPECT_FALSE(document.Modified());
    ASSERT_EQ(document.DataBaseBridge()->TransmitterCount(), 1);

    // The rewritten file records the format, the table names, and the rebuilt connection and
    // tables.
    const TIniFile written = TIniFile::FromFile(path);
    EXPECT_EQ(written.ReadString("ConfigDataBase", "DataBaseFormat"), "WIN_TS");
    EXPECT_EQ(written.ReadString("ConfigDataBase", "ParameterTable"), "Tab Viper#Parameter");
    EXPECT_EQ(written.ReadString("ADOConnection", "ConnectionString"), "Data Source=Ziel");
    EXPECT_EQ(written.ReadString("ADOTransmitter1 Config", "Table"), "M1");

    // A point added in the database appears at the next load.
    AddPoint(2, "1", "KKS-A2");
    // The second point of machine 1 shows up as a third column and is written back with its alias
    // and substitute value.
    TTDWDocument again;
    again.LoadFromFile(path, &Cache);
    EXPECT_EQ(Table(again, 0).FieldCount(), 3);
    EXPECT_EQ(TIniFile::FromFile(path).ReadString("ADOTransmitter1 Fields", "P2"),
              "DATA\tKKS-A2\t-1");
}

TEST_F(WinTSConfigDBTest, TableNamesWithQuotesAndOtherCaseAreRead)
{
    // The same tables under names that only quoting with the quote doubled can reach, configured
    // in another letter case than the catalog's.
    AddPoint(1, "1", "KKS-A1");
    TWinTSConfigDBInfo info = Info();
    // Each table is renamed to begin with a double quote, which SQL reaches only by doubling it
    // inside quotes. The configuration then names each table in upper case.
    for (QString *name :
         {&info.ParameterTable, &info.IODataTable, &info.DBAPointTable, &info.KKSLookupTable}) {
        const QString renamed = QStringLiteral("Zoll\"") + *name;
        Sql.Execute(QStringLiteral("ALTER TABLE \"%1\" RENAME TO \"%2\"")
                        .arg(*name, QString(renamed).replace(u'"', QStringLiteral("\"\""))));
        *name = renamed.toUpper();
    }
    TTDWDocument document;
    document.LoadFromWinTSConfigDB(info, &Cache);
    EXPECT_EQ(document.DataBaseBridge()->DataBaseController().ConnectionString(),
              "Data Source=Ziel");
    ASSERT_EQ(document.DataBaseBridge()->TransmitterCount(), 1);
    EXPECT_EQ(Table(document, 0).TableName, "M1");
    EXPECT_EQ(Table(document, 0).FieldCount(), 2); // the time column and the point
}
