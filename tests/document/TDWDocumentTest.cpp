/*
 * Tests reading and writing the TDW document, an INI-style text with sections for the version, the
 * OPC server and its transmitter groups, and the database connection with its table transmitters.
 * The fixture writes each text into a temporary folder with the document's own encoder and loads
 * it into a fresh TTDWDocument that shares one data cache. LoadError turns a failed load into its
 * message and also checks that the refused document holds no bridge. The tests cover a byte-exact
 * round trip, string sharing, lenient reading, refused files, relative database paths, encoding,
 * credentials, failed saves, change notification and random mutations.
 */
#include "document/xTDWDocument.h"

#include "acquisition/xOPCClientBridge.h"
#include "cache/xDataCache.h"
#include "database/ADOTableTransmitter.h"
#include "database/xADOBridge.h"
#include "document/IniFile.h"
#include "eventlog/xEventLog.h"
#include "platform/crypto/CredentialCipher.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// The file the writer produces for a document that uses every feature of the format.
QString EveryFeatureText()
{
    // Item lines hold Alias=Path<TAB>ID, where either half may be empty. Credentials are stored
    // encrypted, and lines starting with // are comments.
    const QStringList lines = {
        "[VersionInfo]",
        "FileVersion=13",
        "",
        "[RemoteOPCServer]",
        "ComputerName=leitstand",
        "GUID={12345678-9ABC-DEF0-1234-56789ABCDEF0}",
        "ID=Tidewell.OPCSimulation.1",
        "Name=Tidewell OPC-Simulation",
        "TransmitterCount=2",
        "",
        "[OPCTransmitter1]",
        "UpdateRate=500",
        "//Item-Format: Alias=Path<TAB>ID",
        "Temp1=Area1.Line1.Temp\tArea1.Line1.Temp",
        "Druck=\tArea1.Line1.Pressure",
        "Füllstand=Area1.Tank.Level\t",
        "",
        "[OPCTransmitter2]",
        "UpdateRate=2000",
        "//Item-Format: Alias=Path<TAB>ID",
        "Rate=Area1.Line1.Rate\tArea1.Line1.Rate",
        "",
        "[ADOConnection]",
        "ConnectionString=Provider=SQLite;Data Source=/tmp/demo.sqlite",
        "UserName=" + EncryptCredential("schreiber"),
        "Password=" + EncryptCredential("geheim"),
        "ForcedWriteInterval=15000",
        "TransmitterCount=2",
        "",
        "[ADOTransmitter1 Config]",
        "Table=Messwerte",
        "StatusTable=MesswerteStatus",
        "TableType=1",
        "",
        "[ADOTransmitter1 QualityTranslation]",
        "//Format: Rule<#>=$<ANDMask><TAB>$<XORMask><TAB><Substitue Value>",
        "Rule1=$C0\t$C0\tGut",
        "Rule2=$C0\t$40\tUnsicher",
        "Rule3=$C0\t$00\tSchlecht",
        "",
        "[ADOTransmitter1 Fields]",
        "//Format for data values: <Fieldname>=DATA<TAB><Alias><TAB><Substitute Value>",
        "//Format for transmission timestamp values: <Fieldname>=XTIME<TAB><Format><TAB>[UTC]",
        "//Format for constant values: <Fieldname>=CONST<TAB><Value>",
        "Temp=DATA\tTemp1",
        "Druck=DATA\tDruck\t-1",
        "Zeit=XTIME\tYYYY-MM-DD hh:mm:ss\tUTC",
        "Anlage=CONST\tLinie 1",
        "",
        "",
        "[ADOTransmitter2 Config]",
        "Table=Aktuell",
        "StatusTable=",
        "TableType=0",
        "",
        "[ADOTransmitter2 Fields]",
        "//Format for data values: <Fieldname>=DATA<TAB><Alias><TAB><Substitute Value>",
        "//Format for transmission timestamp values: <Fieldname>=XTIME<TAB><Format><TAB>[UTC]",
        "//Format for constant values: <Fieldname>=CONST<TAB><Value>",
        "Id=KEY\t1",
        "Rate=DATA\tRate",
        "Stand=XTIME\tDD.MM.YYYY hh:nn",
        "",
    };
    // Every line, the last one included, ends in CRLF, because the round-trip test compares the
    // saved bytes with this text.
    return lines.join("\r\n") + "\r\n";
}

class TDWDocumentTest : public ::testing::Test
{
protected:
    // The event log is shared by the whole process, so entries left by earlier tests are discarded
    // first.
    void SetUp() override { EventLogger().TakeEntries(); }

    QString Write(const QString &name, const QByteArray &bytes)
    {
        // Raw bytes are written unchanged, so mutated, BOM-prefixed or invalid contents reach the
        // reader as they are.
        const QString path = Dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }
    QString Write(const QString &name, const QString &text)
    {
        // Text goes through the same encoder the writer uses.
        return Write(name, EncodeDocumentText(text));
    }
    QByteArray Read(const QString &path)
    {
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return file.readAll();
    }
    // The load error of a document text, empty when it loads.
    QString LoadError(const QString &text)
    {
        TTDWDocument document;
        try {
            // Every case uses the same file name, so messages that quote the file name stay the
            // same.
            document.LoadFromFile(Write("case.tdw", text), &Cache);
        } catch (const Exception &e) {
            // A refused load must leave the document with neither bridge.
            EXPECT_EQ(document.OPCBridge(), nullptr);
            EXPECT_EQ(document.DataBaseBridge(), nullptr);
            return e.Message();
        }
        return QString();
    }

    // The folder and the cache live as long as the fixture, so every document in a test can use
    // them.
    QTemporaryDir Dir;
    TDataCache Cache;
};

// The smallest database section that loads. Cases append it so that they fail for their own
// reason, not for a missing connection string.
const QString MinimalDatabasePart =
    "[ADOConnection]\r\nConnectionString=Provider=SQLite;Data Source=x.sqlite\r\n";

} // namespace

TEST_F(TDWDocumentTest, EveryFeatureSurvivesLoadAndSaveByteForByte)
{
    // The source file doubles as the expected output of the save at the end.
    const QString source = Write("source.tdw", EveryFeatureText());
    TTDWDocument document;
    document.LoadFromFile(source, &Cache);
    EXPECT_EQ(document.FileName(), source);
    EXPECT_FALSE(document.Modified());
    EXPECT_FALSE(document.IsUntitled());

    // Groups are named after their section number. The UpdateRate line sets the rate and does not
    // become an item.
    const TOPCClientBridge &opc = *document.OPCBridge();
    ASSERT_EQ(opc.TransmitterCount(), 2);
    EXPECT_EQ(opc.Transmitters(0)->Name, "CallbackGroup1");
    EXPECT_EQ(opc.Transmitters(0)->UpdateRate, 500u);
    // Item 1 is 'Druck=<TAB>ID' with an empty path, and item 2 is 'Füllstand=Path<TAB>' with an
    // empty ID.
    const TOPCBridgedItem &pressure = *opc.Transmitters(0)->Items(1);
    EXPECT_EQ(pressure.Path, "");
    EXPECT_EQ(pressure.ItemID, "Area1.Line1.Pressure");
    EXPECT_EQ(opc.Transmitters(0)->Items(2)->Alias, "Füllstand");
    EXPECT_EQ(opc.Transmitters(0)->Items(2)->ItemID, "");

    const TADOBridge &db = *document.DataBaseBridge();
    EXPECT_EQ(db.DataBaseController().UserID(), "schreiber");
    EXPECT_EQ(db.DataBaseController().Password(), "geheim");
    // TableType=1 reads as insert. For quality 0x56, 0x56 AND 0xC0 is 0x40, which equals Rule2's
    // second mask, giving 'Unsicher'.
    const auto &values = dynamic_cast<const TADOTableTransmitter &>(*db.Transmitters(0));
    EXPECT_EQ(values.TableType(), tt_TableInsert);
    EXPECT_EQ(values.QualityTranslation().Translate(0x56), TVariant::FromString("Unsicher"));
    // Field 1 is 'Druck=DATA<TAB>Druck<TAB>-1'. A third part turns the substitute value on and
    // keeps it as text. Field 2 gets its UTC flag from the trailing 'UTC'.
    const auto &substituted = dynamic_cast<const TLinkedADOTableField &>(*values.Fields(1));
    EXPECT_TRUE(substituted.UseSubstituteValue);
    EXPECT_EQ(substituted.SubstituteValue, TVariant::FromString("-1"));
    EXPECT_TRUE(dynamic_cast<const TTransmitTimeADOTableField &>(*values.Fields(2)).UTC);

    const QString copy = Dir.filePath("copy.tdw");
    document.SaveToFile(copy);
    // The save must reproduce every byte, including comments, blank lines, the encrypted
    // credentials and the CRLF line ends. The document then takes the new file name.
    EXPECT_EQ(Read(copy), Read(source));
    EXPECT_EQ(document.FileName(), copy);
}

TEST_F(TDWDocumentTest, EqualNamesOfTheLoadedDocumentShareOneString)
{
    // Tens of thousands of aliases and column names stay in memory for the whole run: the OPC
    // item and every column it feeds hold the same string, and so do equal column names.
    TTDWDocument document;
    document.LoadFromFile(Write("names.tdw", EveryFeatureText()), &Cache);
    const TOPCClientTransmitter &items = *document.OPCBridge()->Transmitters(0);
    const TOPCClientTransmitter &rates = *document.OPCBridge()->Transmitters(1);
    const TADOBridge &db = *document.DataBaseBridge();
    // Gives a table transmitter's field as a linked DATA field, or null when the field is of
    // another kind.
    const auto linked = [&db](int table, int field) {
        const auto *transmitter =
            dynamic_cast<const TADOTableTransmitter *>(db.Transmitters(table));
        return dynamic_cast<const TLinkedADOTableField *>(transmitter->Fields(field));
    };
    ASSERT_NE(linked(0, 0), nullptr);
    ASSERT_NE(linked(1, 1), nullptr);
    EXPECT_EQ(linked(0, 0)->Alias, QStringLiteral("Temp1"));
    // The aliases must be one shared string, not equal copies. The same holds for a column name
    // equal to its own alias and for a column name (Druck) equal to an item alias.
    EXPECT_TRUE(linked(0, 0)->Alias.isSharedWith(items.FindItemByAlias("Temp1")->Alias));
    EXPECT_TRUE(linked(1, 1)->Alias.isSharedWith(rates.FindItemByAlias("Rate")->Alias));
    EXPECT_TRUE(linked(1, 1)->Name.isSharedWith(linked(1, 1)->Alias)) << "Rate=DATA\tRate";
    EXPECT_TRUE(linked(0, 1)->Name.isSharedWith(items.FindItemByAlias("Druck")->Alias));
    // Item ids are kept at their exact size, not with the room the parser grew them by.
    for (int i = 0; i < items.ItemCount(); ++i)
        EXPECT_EQ(items.Items(i)->ItemID.capacity(), items.Items(i)->ItemID.size());
}

TEST_F(TDWDocumentTest, ReaderFollowsTheFormatsLooseEnds)
{
    // LF line ends, no version, odd letter case, a gap in the transmitter sections, rule numbers
    // that are ignored, and an item key that only looks like UpdateRate.
    const QString text = "[remoteopcserver]\n"
                         "transmittercount=3\n"
                         "[OPCTransmitter1]\n"
                         "  // comment\n"
                         "\n"
                         "updaterate=Path.Of.Item\n"
                         "UpdateRate=250\n"
                         "[OPCTransmitter3]\n"
                         "A=P\n"
                         "UpdateRate=750\n"
                         "[OPCTransmitter4]\n"
                         "Beyond=The.Count\n"
                         "[ADOConnection]\n"
                         "ConnectionString=Provider=SQLite;User ID=anna;Data Source=x;Password=pw\n"
                         "TransmitterCount=1\n"
                         "[ADOTransmitter1 Config]\n"
                         "Table=T\n"
                         "[ADOTransmitter1 QualityTranslation]\n"
                         "rule7=$FF\t$00\t0\n"
                         "[ADOTransmitter1 Fields]\n"
                         "C=const\tx\ty\n"
                         "K=Key\ta\tb\n";
    // Section names and the count key are read in any letter case.
    TTDWDocument document;
    document.LoadFromFile(Write("loose.tdw", QString(text)), &Cache);
    const TOPCClientBridge &opc = *document.OPCBridge();
    // Three groups are announced, but only sections 1 and 3 exist, so two groups load and keep
    // their section numbers in their names. Section 4 lies beyond the count and is not read.
    ASSERT_EQ(opc.TransmitterCount(), 2);
    EXPECT_EQ(opc.Transmitters(0)->Name, "CallbackGroup1");
    EXPECT_EQ(opc.Transmitters(0)->UpdateRate, 250u);
    // The rate key is matched with its letter case: 'updaterate' becomes an ordinary item that
    // keeps its spelling. 'UpdateRate=schnell' in the refused cases shows that the exact key is
    // taken as the rate.
    EXPECT_EQ(opc.Transmitters(0)->Items(0)->Alias, "updaterate");
    EXPECT_EQ(opc.Transmitters(0)->Items(0)->Path, "Path.Of.Item");
    EXPECT_EQ(opc.Transmitters(1)->Name, "CallbackGroup3");
    EXPECT_EQ(opc.Transmitters(1)->UpdateRate, 750u);

    const TADOBridge &db = *document.DataBaseBridge();
    EXPECT_EQ(db.DataBaseController().UserID(), "anna");
    EXPECT_EQ(db.DataBaseController().Password(), "pw");
    // User ID and Password are taken out wherever they stand. Removing the trailing Password
    // leaves the ';' before it.
    EXPECT_EQ(db.DataBaseController().ConnectionString(), "Provider=SQLite;Data Source=x;");
    const auto &table = dynamic_cast<const TADOTableTransmitter &>(*db.Transmitters(0));
    // Without a TableType line the table reads as update.
    EXPECT_EQ(table.TableType(), tt_TableUpdate);
    // Rule numbers are not checked: the lower-case 'rule7' is the only rule and sits at index 0.
    ASSERT_EQ(table.QualityTranslation().Count(), 1);
    EXPECT_EQ(table.QualityTranslation().Items(0)->ANDMask, 0xFF);
    EXPECT_EQ(table.QualityTranslation().Items(0)->XORMask, 0x00);
    EXPECT_EQ(table.QualityTranslation().Items(0)->SubstituteValue, TVariant::FromString("0"));
    // Field types are read in any letter case. CONST keeps only its first part, while KEY keeps
    // the whole rest, tab included.
    EXPECT_EQ(table.Fields(0)->Value, TVariant::FromString("x"));
    EXPECT_EQ(table.Fields(1)->Value, TVariant::FromString("a\tb"));
}

TEST_F(TDWDocumentTest, BrokenFilesAreRefusedWithTheirMessage)
{
    // Each case pairs a text with the exact message its load throws. A file version above the
    // written 13 is refused, as are an unsupported configuration database format or version and a
    // credential that is not valid base64.
    const struct
    {
        QString Text;
        QString Message;
    } cases[] = {
        {"[RemoteOPCServer]\r\nTransmitterCount=0\r\n",
         "Kein Connection-String angegeben in Section [ADOConnection]"},
        {"[VersionInfo]\r\nFileVersion=x\r\n" + MinimalDatabasePart,
         "'x' ist kein gültiger Integerwert"},
        {"[VersionInfo]\r\nFileVersion=14\r\n" + MinimalDatabasePart,
         "Beim Öffnen der Datei \"case.tdw\" ist ein Fehler aufgetreten.\r\nDie Dateiversion ist "
         "nicht kompatibel."},
        {"[RemoteOPCServer]\r\nGUID=12345678\r\n" + MinimalDatabasePart,
         "'12345678' ist keine gültige GUID."},
        {"[RemoteOPCServer]\r\nTransmitterCount=1\r\n[OPCTransmitter1]\r\n=Path\r\n" +
             MinimalDatabasePart,
         "Fehler in \"=Path\": Alias erwartet"},
        {"[RemoteOPCServer]\r\nTransmitterCount=1\r\n[OPCTransmitter1]\r\nno equals sign\r\n" +
             MinimalDatabasePart,
         "Fehler in \"no equals sign\": Alias erwartet"},
        {"[RemoteOPCServer]\r\nTransmitterCount=1\r\n[OPCTransmitter1]\r\nUpdateRate=schnell\r\n" +
             MinimalDatabasePart,
         "Fehler in \"UpdateRate=schnell\": Ungültiger Wert für UpdateRate ('schnell' ist kein "
         "gültiger Integerwert)"},
        {"[RemoteOPCServer]\r\nTransmitterCount=1\r\n[OPCTransmitter1]\r\nA=\r\n" +
             MinimalDatabasePart,
         "Fehler in \"A=\": Pfad oder ID muss angegeben sein"},
        {MinimalDatabasePart + "TransmitterCount=2\r\n[ADOTransmitter1 Config]\r\nTable=T\r\n",
         "Kein Tabellenname angegeben in Section [ADOTransmitter2 Config]"},
        {MinimalDatabasePart + "TransmitterCount=1\r\n[ADOTransmitter1 Config]\r\nTable=T\r\n"
                               "[ADOTransmitter1 QualityTranslation]\r\nRegel1=$C0\t$C0\tGut\r\n",
         "Ungültiger Schlüssel Regel1 in Zeile Regel1=$C0\t$C0\tGut in Section "
         "[ADOTransmitter1 QualityTranslation]"},
        {MinimalDatabasePart + "TransmitterCount=1\r\n[ADOTransmitter1 Config]\r\nTable=T\r\n"
                               "[ADOTransmitter1 QualityTranslation]\r\nRule1=C0\t$C0\tGut\r\n",
         "Fehler in Zeile Rule1=C0\t$C0\tGut in Section [ADOTransmitter1 QualityTranslation]: "
         "'C0' ist kein gültiger Integerwert"},
        {MinimalDatabasePart + "TransmitterCount=1\r\n[ADOTransmitter1 Config]\r\nTable=T\r\n"
                               "[ADOTransmitter1 Fields]\r\nA=LINK\tx\r\n",
         "Fehler in Zeile A=LINK\tx in Section [ADOTransmitter1 Fields]: Ungültiger Feldtyp LINK"},
        {MinimalDatabasePart + "TransmitterCount=1\r\n[ADOTransmitter1 Config]\r\nTable=T\r\n"
                               "TableType=7\r\n",
         "Ungültiger Tabellentyp 7 in Section [ADOTransmitter1 Config]"},
        {"[ConfigDataBase]\r\nDataBaseFormat=OTHER\r\n" + MinimalDatabasePart,
         "Das Format \"OTHER\" der Konfigurationsdatenbank wird nicht unterstützt. Die Datei wurde "
         "nicht verändert."},
        {"[ConfigDataBase]\r\nFormatVersion=11\r\n",
         "Die Version \"11\" des Formats der Konfigurationsdatenbank wird nicht unterstützt. Die "
         "Datei wurde nicht verändert."},
        {"[ConfigDataBase]\r\nUserName=abc\r\n",
         "Fehler in Section [ConfigDataBase]. Der Wert \"ConnectionString\" ist nicht vorhanden."},
        {MinimalDatabasePart + "UserName=kein*base64\r\n",
         "Der verschlüsselte Text ist ungültig: er ist kein gültiger Base64-Text aus ganzen "
         "Blöcken "
         "zu 8 Bytes."},
    };
    // An unexpected successful load returns an empty message and so shows up as a mismatch.
    for (const auto &c : cases)
        EXPECT_EQ(LoadError(c.Text), c.Message) << c.Text.toStdString();

    TTDWDocument document;
    try {
        // A file that does not exist is refused with its own message.
        document.LoadFromFile(Dir.filePath("missing.tdw"), &Cache);
        ADD_FAILURE();
    } catch (const Exception &e) {
        EXPECT_EQ(e.Message(), "Datei nicht gefunden.");
    }
}

TEST_F(TDWDocumentTest, DocumentsWithoutVersionOrOpcPartLoad)
{
    TTDWDocument document;
    // Without an OPC section the document still gets an empty OPC bridge. Its Connect fails
    // without logging anything.
    document.LoadFromFile(Write("plain.tdw", MinimalDatabasePart), &Cache);
    ASSERT_NE(document.OPCBridge(), nullptr);
    EXPECT_EQ(document.OPCBridge()->TransmitterCount(), 0);
    EXPECT_FALSE(document.OPCBridge()->Connect()); // no server configured
    EXPECT_TRUE(EventLogger().TakeEntries().empty());
}

TEST_F(TDWDocumentTest, RelativeDatabaseFileIsTheOneBesideTheDocument)
{
    // The database lies in the document's folder and is named in the document only by its file
    // name.
    const QString database = QDir(Dir.path()).filePath("demo.sqlite");
    QFile(database).open(QIODevice::WriteOnly); // an empty SQLite database
    const QString text = QString(MinimalDatabasePart).replace("x.sqlite", "demo.sqlite");
    const QString path = Write("demo.tdw", text);

    // Loaded and opened from another current folder.
    QTemporaryDir elsewhere;
    const QString previous = QDir::currentPath();
    // Changing the current folder makes any path resolved against it appear as a new file there.
    // TRestore puts the folder back even if an assertion ends the test early.
    ASSERT_TRUE(QDir::setCurrent(elsewhere.path()));
    struct TRestore
    {
        QString Folder;
        ~TRestore() { QDir::setCurrent(Folder); }
    } restore{previous};

    TTDWDocument document;
    document.LoadFromFile(path, &Cache);
    TDataBaseController &controller = document.DataBaseBridge()->DataBaseController();
    // Open resolves the relative Data Source against the document's folder. The grown file shows
    // that the database beside the document was written.
    controller.Open();
    TADOCommand command;
    command.SetActiveConnection(controller.Connection());
    command.SetCommandText("CREATE TABLE Messwerte (Wert INTEGER)");
    command.Execute();
    command.SetActiveConnection(nullptr);
    controller.Close();
    EXPECT_GT(QFileInfo(database).size(), 0);
    EXPECT_TRUE(QDir(elsewhere.path()).isEmpty());
    // The string in the document stays as written.
    EXPECT_EQ(controller.ConnectionString(), "Provider=SQLite;Data Source=demo.sqlite");
    EXPECT_TRUE(document.SaveToText().contains(
        "\r\nConnectionString=Provider=SQLite;Data Source=demo.sqlite\r\n"));

    // A missing file is refused with its full path, and nothing is created.
    ASSERT_TRUE(QFile::remove(database));
    try {
        // A missing database file is refused with its absolute path, and no empty database is
        // created in its place.
        controller.Open();
        ADD_FAILURE() << "opened";
    } catch (const Exception &e) {
        EXPECT_EQ(e.Message(), QString("Die Datenbankdatei \"%1\" existiert nicht.")
                                   .arg(QFileInfo(database).absoluteFilePath()));
    }
    EXPECT_FALSE(QFileInfo::exists(database));
    EXPECT_TRUE(QDir(elsewhere.path()).isEmpty());

    // Saved elsewhere, the relative name follows the document.
    QTemporaryDir other;
    // BaseFolder follows the folder of the last save, so the relative name now points beside the
    // copy.
    document.SaveToFile(QDir(other.path()).filePath("kopie.tdw"));
    EXPECT_EQ(controller.BaseFolder(), QFileInfo(other.path()).absoluteFilePath());
}

TEST_F(TDWDocumentTest, TextsBeyondWindows1252AreSavedAsUtf8AndReadBack)
{
    TTDWDocument document;
    document.LoadFromFile(Write("source.tdw", EveryFeatureText()), &Cache);
    // This text cannot be written in Windows-1252, so the writer switches to UTF-8 with a
    // byte-order mark, and the reader recognises the mark.
    document.OPCBridge()->Transmitters(1)->Items(0)->Alias = "Temperatur 温度";
    const QString path = Dir.filePath("utf8.tdw");
    document.SaveToFile(path);
    EXPECT_TRUE(Read(path).startsWith("\xEF\xBB\xBF"));

    TTDWDocument again;
    again.LoadFromFile(path, &Cache);
    EXPECT_EQ(again.OPCBridge()->Transmitters(1)->Items(0)->Alias, "Temperatur 温度");
}

TEST_F(TDWDocumentTest, EmptyCredentialsAreWrittenAsOneBlockAndReadBackEmpty)
{
    TTDWDocument document;
    document.LoadFromFile(Write("plain.tdw", MinimalDatabasePart), &Cache);
    const TIniFile ini(document.SaveToText());
    // A document without credentials still writes both keys. Each value is one encrypted 8-byte
    // block, which is 12 characters in base64, and it loads back as an empty string.
    EXPECT_EQ(ini.ReadString("ADOConnection", "UserName").size(), 12);
    EXPECT_EQ(ini.ReadString("ADOConnection", "Password").size(), 12);

    const QString path = Dir.filePath("saved.tdw");
    document.SaveToFile(path);
    TTDWDocument again;
    again.LoadFromFile(path, &Cache);
    EXPECT_EQ(again.DataBaseBridge()->DataBaseController().UserID(), "");
    EXPECT_EQ(again.DataBaseBridge()->DataBaseController().Password(), "");
}

TEST_F(TDWDocumentTest, FailedSaveKeepsThePreviousFileAndTheDocumentState)
{
    const QString path = Write("doc.tdw", EveryFeatureText());
    TTDWDocument document;
    document.LoadFromFile(path, &Cache);
    document.SetModified(true);
    // A directory in place of the file: the save cannot replace it.
    const QString blocked = Dir.filePath("blocked.tdw");
    // A folder with the target's name makes the save fail. Afterwards the file name and the
    // modified flag are unchanged, the folder is still there, and no extra file is left beside
    // doc.tdw.
    ASSERT_TRUE(QDir(Dir.path()).mkdir("blocked.tdw"));
    EXPECT_THROW(document.SaveToFile(blocked), Exception);
    EXPECT_EQ(document.FileName(), path);
    EXPECT_TRUE(document.Modified());
    EXPECT_TRUE(QFileInfo(blocked).isDir());
    EXPECT_EQ(QDir(Dir.path()).entryList(QDir::Files), QStringList({"doc.tdw"}));
}

TEST_F(TDWDocumentTest, ModifiedAndConfigDBLinkFollowTheOperations)
{
    TTDWDocument document;
    EXPECT_TRUE(document.IsUntitled());
    // Modifying the document moves ConfigDBLink from 1 to 2, and Clear resets it to 0. Setting a
    // new database bridge marks the document modified.
    document.ConfigDBLink = 1;
    document.SetModified(true);
    EXPECT_EQ(document.ConfigDBLink, 2);
    document.Clear();
    EXPECT_EQ(document.ConfigDBLink, 0);
    EXPECT_FALSE(document.Modified());
    document.SetDataBaseBridge(
        std::make_unique<TADOBridge>("Provider=SQLite;Data Source=x", "", "", &Cache));
    EXPECT_TRUE(document.Modified());
    const quint8 level = EventLogger().LoggingLevel();
    // The logging level is global, so it is raised only around CloseDocument and restored before
    // the entries are checked.
    EventLogger().SetLoggingLevel(5); // the closing record has level 5
    EventLogger().TakeEntries();
    document.CloseDocument();
    EventLogger().SetLoggingLevel(level);
    const auto entries = EventLogger().TakeEntries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0]->Message, "Das Dokument wurde geschlossen");
}

// Whoever enables commands by these flags is told of every change, after the change is made; a
// load that fails changes nothing and tells nothing.
TEST_F(TDWDocumentTest, ChangesOfFlagsAndBridgesAreAnnouncedAfterTheyAreMade)
{
    const QString path = Write("doc.tdw", EveryFeatureText());
    // Each operation runs with a cleared list. The last notification must show the flags the
    // operation leaves behind, which proves the hook runs after the change.
    std::vector<std::pair<bool, bool>> seen; // Modified, IsUntitled as the hook saw them
    TTDWDocument document;
    document.OnChanged = [&] { seen.emplace_back(document.Modified(), document.IsUntitled()); };
    struct TOperation
    {
        const char *Name;
        std::function<void()> Run;
        bool Modified, Untitled;
    };
    const std::vector<TOperation> operations = {
        {"load", [&] { document.LoadFromFile(path, &Cache); }, false, false},
        {"modify", [&] { document.SetModified(true); }, true, false},
        {"save", [&] { document.SaveToFile(Dir.filePath("neu.tdw")); }, false, false},
        {"new database bridge",
         [&] {
             document.SetDataBaseBridge(
                 std::make_unique<TADOBridge>("Provider=SQLite;Data Source=x", "", "", &Cache));
         },
         true, false},
        {"no acquisition bridge", [&] { document.SetOPCBridge(nullptr); }, true, false},
        {"clear", [&] { document.Clear(); }, false, true},
    };
    for (const TOperation &operation : operations) {
        seen.clear();
        operation.Run();
        ASSERT_FALSE(seen.empty()) << operation.Name;
        EXPECT_EQ(seen.back(), std::make_pair(operation.Modified, operation.Untitled))
            << operation.Name;
    }
    seen.clear();
    // A load that fails on a missing file changes nothing, so no notification may come.
    EXPECT_THROW(document.LoadFromFile(Dir.filePath("fehlt.tdw"), &Cache), Exception);
    EXPECT_TRUE(seen.empty());

    // Going away is no change: the hook may refer to what is already gone.
    auto gone = std::make_unique<TTDWDocument>();
    gone->LoadFromFile(path, &Cache);
    bool told = false;
    gone->OnChanged = [&told] { told = true; };
    gone.reset();
    EXPECT_FALSE(told);
}

// Thousands of mutations of a valid document: every load either succeeds or fails with a
// message, and none crashes, hangs or leaks (the sanitizer build runs this too).
TEST_F(TDWDocumentTest, MutatedDocumentsNeverCrashTheReader)
{
    // Each round starts again from the encoded bytes of the full document.
    const QByteArray original = EncodeDocumentText(EveryFeatureText());
    // The characters are the format's structural ones, digits, a byte-order mark and bytes invalid
    // in UTF-8. The explicit length 29 keeps the final NUL byte.
    const QByteArray alphabet("[]=\t\r\n$;/xX0123456789-{}\xEF\xBB\xBF\xFF\x00", 29);
    // A seeded generator gives the same mutations on every run, so a failure can be reproduced.
    QRandomGenerator random(20261211);
    int loaded = 0, refused = 0;
    for (int round = 0; round < 3000; ++round) {
        QByteArray bytes = original;
        const int mutations = 1 + int(random.bounded(8));
        // Mutation stops once deletions empty the buffer, because no position can be drawn in it.
        for (int m = 0; m < mutations && !bytes.isEmpty(); ++m) {
            const qsizetype at = random.bounded(bytes.size());
            // The four mutations are: replace one byte, delete up to 40 bytes, copy up to 30 bytes
            // from elsewhere, or insert a transmitter count at the largest int, which the reader
            // must get through without hanging or exhausting memory.
            switch (random.bounded(4)) {
            case 0: bytes[at] = alphabet[random.bounded(alphabet.size())]; break;
            case 1: bytes.remove(at, 1 + random.bounded(40)); break;
            case 2: bytes.insert(at, bytes.mid(random.bounded(bytes.size()), 30)); break;
            default: bytes.insert(at, "TransmitterCount=2147483647\r\n"); break;
            }
        }
        // A fresh document per round keeps one round's state out of the next.
        TTDWDocument document;
        try {
            document.LoadFromFile(Write("fuzz.tdw", bytes), &Cache);
            ++loaded;
        } catch (const Exception &e) {
            EXPECT_FALSE(e.Message().isEmpty());
            ++refused;
        }
        // Loads log warnings, so the log is drained every 100 rounds to keep it from growing.
        if (round % 100 == 0)
            EventLogger().TakeEntries();
    }
    // Both outcomes must occur, so the mutations are neither all harmless nor all fatal.
    EXPECT_GT(loaded, 0);
    EXPECT_GT(refused, 0);
}
