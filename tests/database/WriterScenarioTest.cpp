// Write cycles against a real database, once per backend (instantiated by each test executable).
#include "WriterScenarioTest.h"

#include "database/DateTimePattern.h"
#include "platform/system/Clock.h"

#include <cmath>
#include <limits>

// Connecting reads each configured column's type and size from the catalog. Names match regardless
// of case (K, D), the VARCHAR size of 12 is taken over, and a column missing from the table gets
// adEmpty with size 0 instead of making the connect fail.
TEST_P(WriterTest, ConnectReadsColumnTypesAndSizes)
{
    Sql->Execute(QStringLiteral(
        "CREATE TABLE t (k VARCHAR(12), i INTEGER, d DOUBLE PRECISION, ts TIMESTAMP)"));
    auto bridge = NewBridge();
    TADOTableTransmitter *table = AddTable(*bridge, QStringLiteral("t"), tt_TableInsert);
    auto *k = AddColumn<TKeyADOTableField>(table, "K");
    auto *i = AddColumn<TLinkedADOTableField>(table, "i");
    auto *d = AddColumn<TLinkedADOTableField>(table, "D");
    auto *ts = AddColumn<TTransmitTimeADOTableField>(table, "ts");
    auto *missing = AddColumn<TConstantADOTableField>(table, "missing");

    ASSERT_TRUE(bridge->TryToConnect());
    // Accepts any string type rather than one fixed constant for the VARCHAR column.
    EXPECT_TRUE(IsStringDataType(k->DataType)) << k->DataType;
    EXPECT_EQ(k->Size, 12);
    EXPECT_EQ(i->DataType, adInteger);
    EXPECT_EQ(d->DataType, adDouble);
    EXPECT_EQ(ts->DataType, adDBTimeStamp);
    EXPECT_EQ(missing->DataType, adEmpty);
    EXPECT_EQ(missing->Size, 0);
    // A column configured in the catalog's spelling keeps one string for both names.
    EXPECT_EQ(i->CatalogName, QStringLiteral("i"));
    EXPECT_TRUE(i->CatalogName.isSharedWith(i->Name));
    // D was configured in upper case, so its catalog name is the table's lower-case spelling and
    // is a separate string from its Name.
    EXPECT_EQ(d->CatalogName, QStringLiteral("d"));
    EXPECT_GT(bridge->ConnectTime.Local, 0.0);
    // Take returns the captured events with their type and sender and clears the capture.
    const auto events = Events.Take();
    const TLoggedEvent *connected =
        FindEvent(events, QStringLiteral("ADO: Die Verbindung zur Datenbank wurde aufgebaut."));
    ASSERT_NE(connected, nullptr);
    EXPECT_EQ(connected->Type, etDebug);
    EXPECT_EQ(connected->Sender, QStringLiteral("TADOBridge"));
}

// One insert table with a status table. The value table gets the item's value and the status table
// gets its quality translated by the rules. The constant and the transmit time are written to both
// tables.
TEST_P(WriterTest, InsertTableAndStatusTableGetValueAndTranslatedQuality)
{
    Sql->Execute(QStringLiteral("CREATE TABLE t (a DOUBLE PRECISION, b VARCHAR(20), c TIMESTAMP)"));
    Sql->Execute(QStringLiteral("CREATE TABLE s (a VARCHAR(20), b VARCHAR(20), c TIMESTAMP)"));
    auto bridge = NewBridge();
    TADOTableTransmitter *table =
        AddTable(*bridge, QStringLiteral("t"), tt_TableInsert, QStringLiteral("s"));
    // With these two rules, a quality of 0xC0 is written as G and a quality of 0x18 as B, as the
    // status rows below show.
    table->QualityTranslation().AddRule(0xC0, 0xC0, TVariant::FromString(QStringLiteral("G")));
    table->QualityTranslation().AddRule(0xC0, 0x00, TVariant::FromString(QStringLiteral("B")));
    AddColumn<TLinkedADOTableField>(table, "a")->Alias = QStringLiteral("Item1");
    AddColumn<TConstantADOTableField>(table, "b")->Value =
        TVariant::FromString(QStringLiteral("Linie 1"));
    AddColumn<TTransmitTimeADOTableField>(table, "c");

    // The item is set before Start, so the first cycle already writes 2.5 with quality 0xC0.
    SetItem(QStringLiteral("Item1"), TVariant::FromR8(2.5), 0xC0);
    Start(*bridge);
    bridge->Transmit();
    // The second cycle writes 3.5 with quality 0x18, which the rules turn into B.
    SetItem(QStringLiteral("Item1"), TVariant::FromR8(3.5), 0x18);
    bridge->Transmit();

    EXPECT_EQ(Sql->Texts(QStringLiteral("SELECT a, b FROM t ORDER BY a")),
              (QStringList{"2.5|Linie 1", "3.5|Linie 1"}));
    // The rows are sorted descending because G sorts after B, so the expected order matches the
    // cycle order.
    EXPECT_EQ(Sql->Texts(QStringLiteral("SELECT a, b FROM s ORDER BY a DESC")),
              (QStringList{"G|Linie 1", "B|Linie 1"}));
    // the time column holds the start of the last cycle, to the second
    const TVariant written = Sql->Query(QStringLiteral("SELECT MAX(c) FROM t"));
    TVariant asDate;
    ASSERT_EQ(written.ChangeType(VT_DATE, asDate, QLocale::c()), S_OK)
        << written.ToString().toStdString();
    // LastWriteTime.Local and the VT_DATE value are both in days, so multiplying by SecsPerDay
    // turns their difference into seconds.
    EXPECT_LT(std::abs(asDate.AsDouble() - bridge->LastWriteTime.Local) * SecsPerDay, 1.0);
    // The status table's time column is filled in both rows as well.
    EXPECT_EQ(Sql->Rows(QStringLiteral("s WHERE c IS NOT NULL")), 2);
    EXPECT_EQ(bridge->ErrorFlags(), 0);
    EXPECT_TRUE(bridge->Connected);
}

// An update table checks how many rows its keys select before each write. No row means the write
// is skipped and a warning is logged. Several rows means all of them are overwritten and a warning
// is logged. The warnings are logged once per condition, not once per cycle.
TEST_P(WriterTest, UpdateTableCountsKeyRowsBeforeWriting)
{
    Sql->Execute(QStringLiteral("CREATE TABLE u (k VARCHAR(10), n INTEGER, a INTEGER)"));
    auto bridge = NewBridge();
    TADOTableTransmitter *table = AddTable(*bridge, QStringLiteral("u"), tt_TableUpdate);
    // a key with the quote character in it must still select its row
    AddColumn<TKeyADOTableField>(table, "k")->Value = TVariant::FromString(QStringLiteral("l'1"));
    AddColumn<TKeyADOTableField>(table, "n")->Value = TVariant::FromString(QStringLiteral("5"));
    AddColumn<TLinkedADOTableField>(table, "a")->Alias = QStringLiteral("Item1");
    SetItem(QStringLiteral("Item1"), TVariant::FromI4(1), 0xC0);
    Start(*bridge);
    const QString noRows = QStringLiteral(
        "Die Update-Tabelle \"u\" enthält keine Datensätze. Schreibvorgänge in diese Tabelle "
        "können nicht durchgeführt werden.");
    const QString severalRows = QStringLiteral(
        "Die Update-Tabelle \"u\" enthält mehr als einen zu überschreibenen Datensatz. "
        "Schreibvorgänge werden zwar durchgeführt, jedoch werden alle Datensätze überschrieben. "
        "Dies kann beim Schreiben von Primärschlüsseln zu Fehlern führen.");

    SetItem(QStringLiteral("Item1"), TVariant::FromI4(1), 0xC0);
    // Two cycles meet the same condition, and the warning is counted once.
    bridge->Transmit();
    bridge->Transmit();
    QStringList messages = Events.TakeMessages();
    EXPECT_EQ(CountOf(messages, noRows), 1);
    EXPECT_EQ(table->ErrorFlags, de_NoRowToUpdate);
    // No execute messages at all: with a count of zero the UPDATE is not even attempted.
    EXPECT_EQ(CountStartingWith(messages, QStringLiteral("InsistentExecuteCommand")), 0);

    // 'l''1' is the SQL literal for l'1. The three rows with n = 5 match both keys, and the row
    // with n = 6 does not.
    for (int row = 0; row < 3; ++row)
        Sql->Execute(QStringLiteral("INSERT INTO u (k, n, a) VALUES ('l''1', 5, 0)"));
    Sql->Execute(QStringLiteral("INSERT INTO u (k, n, a) VALUES ('l''1', 6, 0)"));
    SetItem(QStringLiteral("Item1"), TVariant::FromI4(2), 0xC0);
    bridge->Transmit();
    bridge->Transmit();
    messages = Events.TakeMessages();
    EXPECT_EQ(CountOf(messages, severalRows), 1);
    // Several matching rows only give a warning: the table's flags are clear and the write still
    // happens.
    EXPECT_EQ(table->ErrorFlags, 0);
    EXPECT_TRUE(table->MultipleRowsReported());
    EXPECT_EQ(Sql->Texts(QStringLiteral("SELECT n, a FROM u ORDER BY n")),
              (QStringList{"5|2", "5|2", "5|2", "6|0"}));

    // Leaves exactly one matching row: the three rows overwritten with 2 are deleted and a fresh
    // one is added.
    Sql->Execute(QStringLiteral("DELETE FROM u WHERE a = 2"));
    Sql->Execute(QStringLiteral("INSERT INTO u (k, n, a) VALUES ('l''1', 5, 0)"));
    SetItem(QStringLiteral("Item1"), TVariant::FromI4(3), 0xC0);
    bridge->Transmit();
    // A count of one clears the report, so a later return to several rows would warn again.
    EXPECT_FALSE(table->MultipleRowsReported());
    EXPECT_EQ(Sql->Texts(QStringLiteral("SELECT n, a FROM u ORDER BY n")),
              (QStringList{"5|3", "6|0"}));
    // the count is one prepared statement, kept between the writes
    ASSERT_NE(table->CountCommand(TADOTableTransmitter::tsValue), nullptr);
    EXPECT_EQ(table->CountCommand(TADOTableTransmitter::tsValue)->CommandText(),
              QStringLiteral("SELECT COUNT(*) FROM \"u\" WHERE  (\"k\" = ?) AND (\"n\" = ?)"));
}

// An update table with a status table applies the same key condition to both tables. With no
// quality rules, the status column receives the number itself: 0x40 is written as 64.
TEST_P(WriterTest, UpdateTableWithStatusTableOverwritesBothRows)
{
    Sql->Execute(QStringLiteral("CREATE TABLE u (k INTEGER, a INTEGER, b VARCHAR(10))"));
    Sql->Execute(QStringLiteral("CREATE TABLE su (k INTEGER, a VARCHAR(10), b VARCHAR(10))"));
    Sql->Execute(QStringLiteral("INSERT INTO u (k, a, b) VALUES (1, 0, '')"));
    Sql->Execute(QStringLiteral("INSERT INTO su (k, a, b) VALUES (1, '', '')"));
    auto bridge = NewBridge();
    TADOTableTransmitter *table =
        AddTable(*bridge, QStringLiteral("u"), tt_TableUpdate, QStringLiteral("su"));
    AddColumn<TKeyADOTableField>(table, "k")->Value = TVariant::FromString(QStringLiteral("1"));
    AddColumn<TLinkedADOTableField>(table, "a")->Alias = QStringLiteral("Item1");
    AddColumn<TConstantADOTableField>(table, "b")->Value =
        TVariant::FromString(QStringLiteral("x"));
    SetItem(QStringLiteral("Item1"), TVariant::FromI4(42), 0x40);
    Start(*bridge);
    bridge->Transmit();
    EXPECT_EQ(Sql->Texts(QStringLiteral("SELECT a, b FROM u")), QStringList{"42|x"});
    // no rules: the numeric quality
    EXPECT_EQ(Sql->Texts(QStringLiteral("SELECT a, b FROM su")), QStringList{"64|x"});
    EXPECT_EQ(bridge->ErrorFlags(), 0);
}

// Three insert tables take the same item. The CHECK on t2 refuses 500, so across two cycles t1 and
// t3 get two rows each while t2 stays empty. The other tables' writes are kept.
TEST_P(WriterTest, OneFailingTableLeavesTheOthersCommitted)
{
    Sql->Execute(QStringLiteral("CREATE TABLE t1 (a INTEGER)"));
    Sql->Execute(QStringLiteral("CREATE TABLE t2 (a INTEGER CHECK (a < 100))"));
    Sql->Execute(QStringLiteral("CREATE TABLE t3 (a INTEGER)"));
    auto bridge = NewBridge();
    TADOTableTransmitter *tables[3];
    for (int i = 0; i < 3; ++i) {
        tables[i] = AddTable(*bridge, QStringLiteral("t%1").arg(i + 1), tt_TableInsert);
        AddColumn<TLinkedADOTableField>(tables[i], "a")->Alias = QStringLiteral("Item1");
    }
    SetItem(QStringLiteral("Item1"), TVariant::FromI4(500), 0xC0);
    Start(*bridge);
    bridge->Transmit();
    bridge->Transmit();

    EXPECT_EQ(Sql->Rows(QStringLiteral("t1")), 2);
    EXPECT_EQ(Sql->Rows(QStringLiteral("t2")), 0);
    EXPECT_EQ(Sql->Rows(QStringLiteral("t3")), 2);
    EXPECT_EQ(tables[0]->ErrorFlags, 0);
    EXPECT_EQ(tables[1]->ErrorFlags, de_WriteError);
    EXPECT_EQ(tables[2]->ErrorFlags, 0);
    EXPECT_TRUE(bridge->Connected);
    QStringList messages = Events.TakeMessages();
    const QString errorStart = QStringLiteral(
        "Beim Schreiben in die Tabelle \"t2\" ist ein Fehler aufgetreten.  Meldung: ");
    // Two failing cycles, but the table's error is logged only once.
    ASSERT_EQ(CountStartingWith(messages, errorStart), 1) << messages.join(u'\n').toStdString();
    const QString error = *std::find_if(messages.begin(), messages.end(),
                                        [&](const QString &m) { return m.startsWith(errorStart); });
    // The error message ends with the statement that was used and with its parameter values in the
    // GetValuesAsString format.
    EXPECT_TRUE(error.endsWith(QStringLiteral("; Verwendetes SQL-Statement: INSERT INTO \"t2\" "
                                              "(\"a\") VALUES (?); Verwendete Werte für "
                                              "Parameter: [(500)]")))
        << error.toStdString();
    // Each failing cycle retries at least once before giving up.
    EXPECT_GE(CountStartingWith(messages, QStringLiteral("InsistentExecuteCommand: Nach einen oder "
                                                         "mehreren erfolglosen Versuchen wird "
                                                         "erneut probiert")),
              2);
    // Exactly one give-up message per failing cycle, two in all.
    EXPECT_EQ(CountOf(messages, QStringLiteral("InsistentExecuteCommand: Nach einen oder "
                                               "mehreren erfolglosen Versuch wird das Ausführen "
                                               "des Commands abgebrochen.")),
              2);

    // 7 passes the CHECK, so t2 gets its first row and its error flag is cleared.
    SetItem(QStringLiteral("Item1"), TVariant::FromI4(7), 0xC0);
    bridge->Transmit();
    EXPECT_EQ(Sql->Rows(QStringLiteral("t2")), 1);
    EXPECT_EQ(tables[1]->ErrorFlags, 0);
    const auto events = Events.Take();
    const TLoggedEvent *recovered = FindEvent(
        events, QStringLiteral("Das Schreiben in die Tabelle \"t2\" war nach einem erfolglosen "
                               "Versuch wieder erfolgreich."));
    ASSERT_NE(recovered, nullptr);
    EXPECT_EQ(recovered->Type, etInformation);
    // The recovery is logged as information with an empty sender, unlike the bridge's own
    // messages.
    EXPECT_EQ(recovered->Sender, QString());
}

// A constant that is not a number fails t1, and an alias with no item fails t2 with a message
// starting with the item error. t3 is still written in the same cycle.
TEST_P(WriterTest, ValueOfWrongTypeAndUnknownAliasFailOnlyTheirTable)
{
    // SQLite keeps text in an INTEGER column unless told otherwise.
    Sql->Execute(Db.Name == QLatin1String("SQLite")
                     ? QStringLiteral("CREATE TABLE t1 (a INTEGER CHECK (typeof(a) = 'integer'))")
                     : QStringLiteral("CREATE TABLE t1 (a INTEGER)"));
    Sql->Execute(QStringLiteral("CREATE TABLE t2 (a INTEGER)"));
    Sql->Execute(QStringLiteral("CREATE TABLE t3 (a VARCHAR(10))"));
    auto bridge = NewBridge();
    AddColumn<TConstantADOTableField>(AddTable(*bridge, QStringLiteral("t1"), tt_TableInsert), "a")
        ->Value = TVariant::FromString(QStringLiteral("keine Zahl"));
    AddColumn<TLinkedADOTableField>(AddTable(*bridge, QStringLiteral("t2"), tt_TableInsert), "a")
        ->Alias = QStringLiteral("NoSuchItem");
    AddColumn<TConstantADOTableField>(AddTable(*bridge, QStringLiteral("t3"), tt_TableInsert), "a")
        ->Value = TVariant::FromString(QStringLiteral("ok"));
    Start(*bridge);
    bridge->Transmit();
    EXPECT_EQ(Sql->Rows(QStringLiteral("t1")), 0);
    EXPECT_EQ(Sql->Rows(QStringLiteral("t2")), 0);
    EXPECT_EQ(Sql->Texts(QStringLiteral("SELECT a FROM t3")), QStringList{"ok"});
    const QStringList messages = Events.TakeMessages();
    EXPECT_EQ(CountStartingWith(messages, QStringLiteral("Beim Schreiben in die Tabelle \"t1\"")),
              1);
    EXPECT_EQ(CountStartingWith(
                  messages, QStringLiteral("Beim Schreiben in die Tabelle \"t2\" ist ein Fehler "
                                           "aufgetreten.  Meldung: Ungültige ItemID;")),
              1);
}

// Validation marks and switches off what the catalog lacks. Here that is a missing table and its
// status table, a view, and an update table missing a key. A table whose configured names differ
// from the catalog only in case is kept; only its missing column is marked. A later validation
// switches tables back on once they exist.
TEST_P(WriterTest, ValidationMarksMissingTablesColumnsAndKeys)
{
    Sql->Execute(QStringLiteral("CREATE TABLE v (k INTEGER, a INTEGER, Value1 INTEGER)"));
    Sql->Execute(QStringLiteral("CREATE VIEW w AS SELECT k, a FROM v"));
    auto bridge = NewBridge();
    TADOTableTransmitter *missing =
        AddTable(*bridge, QStringLiteral("mt"), tt_TableInsert, QStringLiteral("ms"));
    AddColumn<TConstantADOTableField>(missing, "a");
    TADOTableTransmitter *view = AddTable(*bridge, QStringLiteral("w"), tt_TableInsert);
    AddColumn<TConstantADOTableField>(view, "a");
    // V is configured in upper case and matches the lower-case table v. Its key kx does not exist
    // there.
    TADOTableTransmitter *keyless = AddTable(*bridge, QStringLiteral("V"), tt_TableUpdate);
    AddColumn<TKeyADOTableField>(keyless, "k");
    AddColumn<TKeyADOTableField>(keyless, "kx");
    AddColumn<TConstantADOTableField>(keyless, "a");
    TADOTableTransmitter *same =
        AddTable(*bridge, QStringLiteral("v"), tt_TableInsert, QStringLiteral("V"));
    auto *upper = AddColumn<TConstantADOTableField>(same, "VALUE1");
    auto *gone = AddColumn<TConstantADOTableField>(same, "gone");

    bridge->ValidateWithProgress();
    const QStringList messages = Events.TakeMessages();
    const auto has = [&](const QString &text) { return messages.contains(text); };
    EXPECT_TRUE(has(QStringLiteral("Die Tabelle \"mt\" konnte nicht in der Datenbank gefunden "
                                   "werden.")));
    EXPECT_TRUE(has(QStringLiteral("Die Tabelle \"w\" konnte nicht in der Datenbank gefunden "
                                   "werden.")));
    EXPECT_TRUE(
        has(QStringLiteral("Die Tabelle \"mt\" wurde aus Sicherheitsgründen deaktiviert.")));
    EXPECT_TRUE(
        has(QStringLiteral("Die Tabelle \"ms\" wurde aus Sicherheitsgründen deaktiviert.")));
    // the status table is not looked for once both are off
    EXPECT_FALSE(has(QStringLiteral("Die Tabelle \"ms\" konnte nicht in der Datenbank gefunden "
                                    "werden.")));
    // The table itself carries de_Unknown, in addition to being switched off.
    EXPECT_EQ(missing->ErrorFlags, de_Unknown);
    EXPECT_FALSE(missing->Enabled());
    EXPECT_FALSE(missing->StatusEnabled());
    EXPECT_FALSE(view->Enabled());
    // the view has no status table: there is no name to report
    EXPECT_FALSE(has(QStringLiteral("Die Tabelle \"\" wurde aus Sicherheitsgründen deaktiviert.")));

    // A missing key is reported twice: once as a missing column and once as a missing key, which
    // switches the table off.
    EXPECT_TRUE(has(QStringLiteral("Das Tabellenfeld \"kx\" wurde nicht in der Tabelle \"V\" "
                                   "gefunden.")));
    EXPECT_TRUE(has(QStringLiteral(
        "Die Tabelle \"V\" benötigt das Schlüsselfeld \"kx\" zur eindeutigen Identifizierung des "
        "zu überschreibenen Datensatzes. Das Schlüsselfeld wurde nicht in der Tabelle gefunden.")));
    EXPECT_TRUE(has(QStringLiteral("Die Tabelle \"V\" wurde aus Sicherheitsgründen deaktiviert.")));
    EXPECT_FALSE(keyless->Enabled());
    EXPECT_EQ(keyless->ErrorFlags, de_Unknown);
    // after the switch-off the later column is not checked any more
    EXPECT_EQ(keyless->Fields(2)->ErrorFlags, 0);

    // A missing non-key column does not switch its table off. Only the column is marked, on both
    // sides, with one message per table name.
    EXPECT_TRUE(same->Enabled());
    EXPECT_TRUE(same->StatusEnabled());
    // VALUE1 matches the catalog's Value1 despite the different case, so it carries no mark on
    // either side.
    EXPECT_EQ(upper->ErrorFlags | upper->StatusErrorFlags, 0);
    EXPECT_EQ(gone->ErrorFlags, de_Unknown);
    EXPECT_EQ(gone->StatusErrorFlags, de_Unknown);
    EXPECT_EQ(CountOf(messages, QStringLiteral("Das Tabellenfeld \"gone\" wurde nicht in der "
                                               "Tabelle \"v\" gefunden.")),
              1);
    EXPECT_EQ(CountOf(messages, QStringLiteral("Das Tabellenfeld \"gone\" wurde nicht in der "
                                               "Tabelle \"V\" gefunden.")),
              1);

    // The missing tables appear: the next validation switches them on again.
    Sql->Execute(QStringLiteral("CREATE TABLE mt (a INTEGER)"));
    Sql->Execute(QStringLiteral("CREATE TABLE ms (a INTEGER)"));
    bridge->ValidateWithProgress();
    const QStringList again = Events.TakeMessages();
    // Each table is reported as switched on again, and both its value and status flags are
    // cleared.
    EXPECT_TRUE(again.contains(QStringLiteral("Die Tabelle \"mt\" wurde wieder aktiviert.")));
    EXPECT_TRUE(again.contains(QStringLiteral("Die Tabelle \"ms\" wurde wieder aktiviert.")));
    EXPECT_EQ(missing->ErrorFlags | missing->StatusErrorFlags, 0);
    EXPECT_TRUE(missing->Enabled() && missing->StatusEnabled());
}

// Columns marked missing are left out of the statements while the rest of the row is still
// written. The update keeps its WHERE on k and stays enabled. The bridge's flags still show
// de_Unknown from the column marks, although every write succeeded.
TEST_P(WriterTest, MissingColumnsAreLeftOutOfTheRow)
{
    Sql->Execute(QStringLiteral("CREATE TABLE t (a INTEGER, c INTEGER)"));
    Sql->Execute(QStringLiteral("CREATE TABLE u (k INTEGER, a INTEGER)"));
    Sql->Execute(QStringLiteral("INSERT INTO u (k, a) VALUES (1, 0)"));
    auto bridge = NewBridge();
    TADOTableTransmitter *insert = AddTable(*bridge, QStringLiteral("t"), tt_TableInsert);
    AddColumn<TConstantADOTableField>(insert, "a")->Value = TVariant::FromString("1");
    AddColumn<TConstantADOTableField>(insert, "b")->Value = TVariant::FromString("2");
    AddColumn<TConstantADOTableField>(insert, "c")->Value = TVariant::FromString("3");
    TADOTableTransmitter *update = AddTable(*bridge, QStringLiteral("u"), tt_TableUpdate);
    AddColumn<TKeyADOTableField>(update, "k")->Value = TVariant::FromString("1");
    AddColumn<TConstantADOTableField>(update, "a")->Value = TVariant::FromString("9");
    AddColumn<TConstantADOTableField>(update, "nope")->Value = TVariant::FromString("9");
    Start(*bridge);
    bridge->Transmit();
    // b is missing from the table, so the insert names only a and c, with two placeholders.
    EXPECT_EQ(insert->ValueCommand()->CommandText(),
              QStringLiteral("INSERT INTO \"t\" (\"a\", \"c\") VALUES (?, ?)"));
    EXPECT_EQ(Sql->Texts(QStringLiteral("SELECT a, c FROM t")), QStringList{"1|3"});
    EXPECT_TRUE(update->Enabled());
    EXPECT_EQ(Sql->Texts(QStringLiteral("SELECT a FROM u")), QStringList{"9"});
    EXPECT_EQ(bridge->ErrorFlags(), de_Unknown); // the columns' marks
}

// When a cycle writes nothing, the bridge probes the connection. While a table answers the probe,
// the connection is kept. Once the table is dropped, the probe fails and the bridge disconnects
// and frees its probe command. A reconnect is then only allowed after the interval.
TEST_P(WriterTest, ProbeKeepsConnectionWhileATableAnswers)
{
    Sql->Execute(QStringLiteral("CREATE TABLE here (a INTEGER)"));
    auto bridge = NewBridge();
    // Past 2^32 ms: a tick kept in 32 bits would reconnect at once.
    TManualClock clock(std::int64_t{1} << 32);
    bridge->SetClock(clock);
    // Both tables are switched off by validation: nothing is ever written.
    AddColumn<TConstantADOTableField>(AddTable(*bridge, QStringLiteral("gone"), tt_TableInsert),
                                      "a");
    AddColumn<TKeyADOTableField>(AddTable(*bridge, QStringLiteral("here"), tt_TableUpdate), "k");
    Start(*bridge);
    Events.Take();
    bridge->Transmit();
    QStringList messages = Events.TakeMessages();
    EXPECT_TRUE(messages.contains(QStringLiteral(
        "Es konnte kein erfolgreicher Schreibvorgang ausgeführt werden. Das Vorhandensein der "
        "Datenbankverbindung wird nochmals überprüft")));
    // The probe succeeded: the connection stays open although no table wrote anything.
    EXPECT_TRUE(messages.contains(QStringLiteral("Datenbankverbindung besteht weiterhin.")));
    EXPECT_TRUE(bridge->Connected);

    // Dropping the only table leaves the probe nothing that answers, so the next cycle
    // disconnects.
    Sql->Execute(QStringLiteral("DROP TABLE here"));
    bridge->Transmit();
    messages = Events.TakeMessages();
    EXPECT_TRUE(messages.contains(QStringLiteral("ADO: Die Verbindung zur Datenbank wurde "
                                                 "getrennt.")));
    EXPECT_FALSE(bridge->Connected);
    EXPECT_FALSE(bridge->DataBaseController().Connected());
    EXPECT_EQ(bridge->ProbeCommand(), nullptr);

    // Not within the reconnect interval of the last attempt...
    clock.Advance(19999);
    bridge->Transmit();
    EXPECT_FALSE(bridge->Connected);
    // The absence of the disconnect message shows that no connect attempt was made in this cycle.
    EXPECT_FALSE(Events.TakeMessages().contains(QStringLiteral("DB-Verbinung wird getrennt.")));
    // ...but after it.
    clock.Advance(1);
    // The table is recreated before reconnecting, so the probe after the next cycle finds it
    // again.
    Sql->Execute(QStringLiteral("CREATE TABLE here (a INTEGER)"));
    ASSERT_TRUE(bridge->TryToConnect());
    bridge->ValidateWithProgress();
    bridge->Transmit();
    messages = Events.TakeMessages();
    EXPECT_TRUE(messages.contains(QStringLiteral("Datenbankverbindung besteht weiterhin.")));
    EXPECT_TRUE(bridge->Connected);
}

// Prepared commands are renewed once 900000 ms have passed since the last renewal. The first cycle
// records tick 5000. A cycle after 899999 ms more rebuilds nothing, and one millisecond later the
// command is released and rebuilt once. Each of the three cycles writes a row.
TEST_P(WriterTest, StatementsAreRenewedAfterTheInterval)
{
    Sql->Execute(QStringLiteral("CREATE TABLE t (a INTEGER)"));
    auto bridge = NewBridge();
    TManualClock clock(5000);
    bridge->SetClock(clock);
    AddColumn<TConstantADOTableField>(AddTable(*bridge, QStringLiteral("t"), tt_TableInsert), "a")
        ->Value = TVariant::FromString("1");
    Start(*bridge);
    bridge->Transmit();
    // The renewal tick is taken from the bridge's clock at the first write.
    EXPECT_EQ(bridge->LastCommandRenewalTick, 5000);
    const QString released =
        QStringLiteral("ADO: Das Command-Objekt für die Tabelle \"t\" wurde freigegeben.");
    const QString built = QStringLiteral("ValueTable-Command wird erzeugt.");
    Events.Take();
    clock.Advance(899999);
    bridge->Transmit();
    QStringList messages = Events.TakeMessages();
    EXPECT_EQ(CountOf(messages, released), 0);
    EXPECT_EQ(CountOf(messages, built), 0);
    clock.Advance(1);
    bridge->Transmit();
    messages = Events.TakeMessages();
    EXPECT_EQ(CountOf(messages, released), 1);
    EXPECT_EQ(CountOf(messages, built), 1);
    // The renewal tick moves to the current tick, so the next renewal is again 900000 ms away.
    EXPECT_EQ(bridge->LastCommandRenewalTick, clock.TickCount());
    EXPECT_EQ(Sql->Rows(QStringLiteral("t")), 3);
}

// An unreachable database. The first cycle tries to connect and logs the failure as an error from
// TADOBridge with the driver's reason. A cycle 5000 ms later makes no attempt. A cycle 20000 ms
// after the first tries again but does not repeat the error. A later successful connect clears
// de_DatabaseUnreachable.
TEST_P(WriterTest, UnreachableDatabaseIsReportedOnceAndRetriedAfterInterval)
{
    const TTestDatabase bad = Scratch->Unreachable();
    TADOBridge bridge(bad.ConnectionString, bad.UserID, bad.Password, &Cache);
    TManualClock clock(50000);
    bridge.SetClock(clock);
    AddColumn<TConstantADOTableField>(AddTable(bridge, QStringLiteral("t"), tt_TableInsert), "a");
    bridge.Transmit();
    clock.Advance(5000);
    bridge.Transmit();
    auto events = Events.Take();
    QStringList messages;
    for (const auto &event : events)
        messages << event.Message;
    // Only one of the two cycles tried to connect; the second came within the interval.
    EXPECT_EQ(CountOf(messages, QStringLiteral("DB-Verbinung wird getrennt.")), 1);
    const QString failure =
        QStringLiteral("Es kann keine Verbindung zur Datenbank aufgebaut werden. Meldung: ");
    ASSERT_EQ(CountStartingWith(messages, failure), 1);
    const auto it = std::find_if(events.begin(), events.end(), [&](const auto &event) {
        return event.Message.startsWith(failure);
    });
    EXPECT_EQ(it->Type, etError);
    EXPECT_EQ(it->Sender, QStringLiteral("TADOBridge"));
    EXPECT_GT(it->Message.size(), failure.size()); // carries the driver's reason
    EXPECT_EQ(bridge.ErrorFlags(), de_DatabaseUnreachable);

    // 20000 ms after the first attempt, a new attempt is made, as the disconnect message shows,
    // but its failure is not logged a second time.
    clock.Advance(15000);
    bridge.Transmit();
    messages = Events.TakeMessages();
    EXPECT_EQ(CountOf(messages, QStringLiteral("DB-Verbinung wird getrennt.")), 1);
    EXPECT_EQ(CountStartingWith(messages, failure), 0);

    // The database comes within reach: the next attempt clears the mark.
    const TTestDatabase good = Scratch->Database();
    // Points the same controller at a reachable database, so the next attempt can succeed without
    // building a new bridge.
    bridge.DataBaseController().SetConnectionString(good.ConnectionString);
    bridge.DataBaseController().SetUserID(good.UserID);
    bridge.DataBaseController().SetPassword(good.Password);
    clock.Advance(20000);
    EXPECT_TRUE(bridge.TryToConnect());
    EXPECT_EQ(bridge.ErrorFlags() & de_DatabaseUnreachable, 0);
}

// A bridge with no tables still connects on Transmit and moves LastWriteTime from its initial -1.
// Writing nothing here does not trigger the probe. Disconnect clears both connection flags and
// frees the probe command.
TEST_P(WriterTest, TransmitWithoutTablesConnectsAndDoesNotProbe)
{
    auto bridge = NewBridge();
    EXPECT_EQ(bridge->LastWriteTime.Local, -1.0);
    bridge->Transmit();
    EXPECT_TRUE(bridge->Connected);
    EXPECT_GT(bridge->LastWriteTime.Local, 0.0);
    EXPECT_FALSE(Events.TakeMessages().contains(QStringLiteral(
        "Es konnte kein erfolgreicher Schreibvorgang ausgeführt werden. Das Vorhandensein der "
        "Datenbankverbindung wird nochmals überprüft")));
    bridge->Disconnect();
    EXPECT_FALSE(bridge->Connected);
    EXPECT_FALSE(bridge->DataBaseController().Connected());
    EXPECT_EQ(bridge->ProbeCommand(), nullptr);
}

// When every table is switched off, a cycle leaves LastWriteTime at its initial -1.
TEST_P(WriterTest, CycleWithEveryTableSwitchedOffLeavesTheLastWriteTime)
{
    auto bridge = NewBridge();
    TADOTableTransmitter *missing = AddTable(*bridge, QStringLiteral("nowhere"), tt_TableInsert);
    AddColumn<TConstantADOTableField>(missing, "a");
    bridge->ValidateWithProgress();
    ASSERT_FALSE(missing->Enabled());
    bridge->Transmit();
    EXPECT_EQ(bridge->LastWriteTime.Local, -1.0);
}

// Validation reports progress. There is one caption, and each step is prefixed with its stage:
// stage 1 names each table with its status table, stage 2 each column per table. Each column's
// state is published as an item attribute. A transmitter whose check raises ends the validation
// with that error, and the states found before it are still published.
TEST_P(WriterTest, ValidationShowsItsStepsAndUpdatesStatesAfterAnError)
{
    Sql->Execute(QStringLiteral("CREATE TABLE t (a INTEGER)"));
    Sql->Execute(QStringLiteral("CREATE TABLE s (a INTEGER)"));
    auto bridge = NewBridge();
    TRecordingProgress progress;
    bridge->SetValidationProgress(&progress);
    TADOTableTransmitter *table =
        AddTable(*bridge, QStringLiteral("t"), tt_TableInsert, QStringLiteral("s"));
    AddColumn<TLinkedADOTableField>(table, "a")->Alias = QStringLiteral("Item1");
    Cache.Add(QStringLiteral("Item1"));
    bridge->ValidateWithProgress();
    EXPECT_EQ(progress.Captions, QStringList{"Bitte warten..."});
    ASSERT_GE(progress.Steps.size(), 4);
    // Only the stage prefix of the first step is compared; the rest of its text is not fixed.
    EXPECT_EQ(progress.Steps[0].left(2), QStringLiteral("0:"));
    EXPECT_EQ(progress.Steps.mid(1),
              (QStringList{"1:\"t\" / \"s\"", "2:", "2:\"a\" in Tabelle \"t\"",
                           "2:\"a\" in Tabelle \"s\""}));
    // Activity must have been reported at least twice during the validation.
    EXPECT_GE(progress.Activity, 2);
    EXPECT_EQ(Attribute(QStringLiteral("Item1"), QStringLiteral("t.a.DBState")),
              QStringLiteral("OK"));

    // A failing check ends the window with its exception; the states are published anyway.
    Sql->Execute(QStringLiteral("DROP TABLE t"));
    // Added after the table t, so t is checked and found missing before this transmitter raises.
    auto failing = std::make_unique<TFailingTransmitter>(bridge.get());
    bridge->AddTransmitter(std::move(failing));
    try {
        bridge->ValidateWithProgress();
        ADD_FAILURE() << "the catalog error was not raised";
    } catch (const EDatabaseError &error) {
        EXPECT_EQ(error.Message(),
                  QStringLiteral("Beim Überprüfen der Tabellen und Tabellenfelder in der "
                                 "Datenbank ist ein Fehler aufgetreten. Meldung: Katalog nicht "
                                 "lesbar (SQLSTATE HY000)"));
        // The error carries the bridge that raised it.
        EXPECT_EQ(error.Bridge(), bridge.get());
    }
    // The state of t.a changes because t was dropped, which shows the states were published
    // despite the error.
    EXPECT_EQ(Attribute(QStringLiteral("Item1"), QStringLiteral("t.a.DBState")),
              QStringLiteral("Unbekannte Zieltabelle"));
}

// Each cycle publishes the column's state as an item attribute. A NaN cannot be written to the NOT
// NULL column, so the table's write fails. The state switches between OK and the write error as
// the values change. Only the four good values end up in the table.
TEST_P(WriterTest, WriteCyclesPublishEveryChangeOfAColumnsState)
{
    Sql->Execute(QStringLiteral("CREATE TABLE t (a DOUBLE PRECISION NOT NULL)"));
    auto bridge = NewBridge();
    AddColumn<TLinkedADOTableField>(AddTable(*bridge, QStringLiteral("t"), tt_TableInsert), "a")
        ->Alias = QStringLiteral("Item1");
    SetItem(QStringLiteral("Item1"), TVariant::FromR8(0.5), 0xC0);
    TManualClock clock(1000); // the failing writes' retries pass without waiting
    bridge->SetClock(clock);
    Start(*bridge);
    // A value the column cannot hold fails the table's write until a good one comes again; the
    // cycles in between change nothing.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Each entry is the value written in one cycle and the state expected after that cycle.
    const struct
    {
        double Value;
        const char *State;
    } cycles[] = {{1.5, "OK"},
                  {nan, "Schreibfehler"},
                  {nan, "Schreibfehler"},
                  {2.5, "OK"},
                  {3.5, "OK"},
                  {nan, "Schreibfehler"},
                  {4.5, "OK"}};
    for (const auto &cycle : cycles) {
        SCOPED_TRACE(cycle.Value);
        SetItem(QStringLiteral("Item1"), TVariant::FromR8(cycle.Value), 0xC0);
        bridge->Transmit();
        EXPECT_EQ(Attribute(QStringLiteral("Item1"), QStringLiteral("t.a.DBState")),
                  QString::fromLatin1(cycle.State));
    }
    EXPECT_EQ(Sql->Texts(QStringLiteral("SELECT a FROM t ORDER BY a")),
              (QStringList{"1.5", "2.5", "3.5", "4.5"}));
}

// A transmitter that raises during the cycle rolls back the whole cycle. This includes the row t
// wrote before it, because t was added first. No transaction is left open, and once the throwing
// stops the next cycle writes normally.
TEST_P(WriterTest, BrokenCycleIsRolledBackAndTheNextOneWritesAgain)
{
    Sql->Execute(QStringLiteral("CREATE TABLE t (a INTEGER)"));
    auto bridge = NewBridge();
    AddColumn<TConstantADOTableField>(AddTable(*bridge, QStringLiteral("t"), tt_TableInsert), "a")
        ->Value = TVariant::FromString("1");
    auto *thrower = static_cast<TThrowingTransmitter *>(
        bridge->AddTransmitter(std::make_unique<TThrowingTransmitter>(bridge.get())));
    Start(*bridge);
    EXPECT_THROW(bridge->Transmit(), Exception);
    EXPECT_EQ(Sql->Rows(QStringLiteral("t")), 0); // the row of the broken cycle is gone
    EXPECT_FALSE(bridge->DataBaseController().Connection()->InTransaction());
    thrower->Throw = false;
    bridge->Transmit();
    EXPECT_EQ(Sql->Rows(QStringLiteral("t")), 1);
}

// The throwing transmitter comes before t, so the cycle breaks before any write. The bridge then
// disconnects instead of staying connected. After 20000 ms it reconnects, and the next cycle
// writes its row with no error flags.
TEST_P(WriterTest, CycleBrokenBeforeAnyWriteReconnectsInsteadOfStickingOpen)
{
    Sql->Execute(QStringLiteral("CREATE TABLE t (a INTEGER)"));
    auto bridge = NewBridge();
    TManualClock clock(1000);
    bridge->SetClock(clock);
    auto *thrower = static_cast<TThrowingTransmitter *>(
        bridge->AddTransmitter(std::make_unique<TThrowingTransmitter>(bridge.get())));
    AddColumn<TConstantADOTableField>(AddTable(*bridge, QStringLiteral("t"), tt_TableInsert), "a")
        ->Value = TVariant::FromString("1");
    Start(*bridge);
    EXPECT_THROW(bridge->Transmit(), Exception);
    EXPECT_FALSE(bridge->Connected);
    thrower->Throw = false;
    clock.Advance(20000);
    // the runtime control's next write
    ASSERT_TRUE(bridge->TryToConnect());
    Start(*bridge);
    bridge->Transmit();
    EXPECT_EQ(Sql->Rows(QStringLiteral("t")), 1);
    EXPECT_EQ(bridge->ErrorFlags(), 0);
    // No message containing this text is logged during the reconnect and the following cycle.
    EXPECT_FALSE(Events.TakeMessages().join(u'\n').contains(QStringLiteral("besteht bereits")));
}

// A table without a type fails only its own write. PrepareTransmission raises for it. Transmit
// logs the error with an empty statement and an empty parameter list, marks the table with
// de_WriteError, and still writes t2.
TEST_P(WriterTest, TableWithoutTypeFailsOnlyItsOwnWrite)
{
    Sql->Execute(QStringLiteral("CREATE TABLE t (a INTEGER)"));
    Sql->Execute(QStringLiteral("CREATE TABLE t2 (a INTEGER)"));
    auto bridge = NewBridge();
    TADOTableTransmitter *untyped = bridge->AddTableTransmitter();
    untyped->TableName = QStringLiteral("t");
    AddColumn<TConstantADOTableField>(untyped, "a");
    AddColumn<TConstantADOTableField>(AddTable(*bridge, QStringLiteral("t2"), tt_TableInsert), "a")
        ->Value = TVariant::FromString("1");
    bridge->ValidateWithProgress();
    // Preparing raises for the untyped table; the write cycle reports it and goes on.
    EXPECT_THROW(bridge->PrepareTransmission(), EDatabaseError);
    EXPECT_NO_THROW(bridge->Transmit());
    EXPECT_EQ(Sql->Rows(QStringLiteral("t2")), 1);
    EXPECT_TRUE(Events.TakeMessages().contains(QStringLiteral(
        "Beim Schreiben in die Tabelle \"t\" ist ein Fehler aufgetreten.  Meldung: Es wurde kein "
        "Tabellentyp für die Tabelle \"t\" angegeben; Verwendetes SQL-Statement: ; Verwendete "
        "Werte für Parameter: []")));
    EXPECT_EQ(untyped->ErrorFlags, de_WriteError);
}

// Key values are only bound as parameters. Text shaped like SQL in a numeric key leaves the victim
// table untouched and u unchanged. The text key matches no row, so its table is flagged
// de_NoRowToUpdate and logs the no-rows warning once over two cycles.
TEST_P(WriterTest, KeyValuesNeverBecomeSql)
{
    Sql->Execute(QStringLiteral("CREATE TABLE victim (a INTEGER)"));
    Sql->Execute(QStringLiteral("INSERT INTO victim (a) VALUES (1)"));
    Sql->Execute(QStringLiteral("CREATE TABLE u (k INTEGER, a INTEGER)"));
    Sql->Execute(QStringLiteral("INSERT INTO u (k, a) VALUES (1, 0)"));
    Sql->Execute(QStringLiteral("CREATE TABLE us (k VARCHAR(40), a INTEGER)"));
    Sql->Execute(QStringLiteral("INSERT INTO us (k, a) VALUES ('x', 0)"));
    auto bridge = NewBridge();
    TADOTableTransmitter *numeric = AddTable(*bridge, QStringLiteral("u"), tt_TableUpdate);
    AddColumn<TKeyADOTableField>(numeric, "k")->Value =
        TVariant::FromString(QStringLiteral("1); DROP TABLE victim; SELECT (1"));
    AddColumn<TConstantADOTableField>(numeric, "a")->Value = TVariant::FromString("5");
    TADOTableTransmitter *text = AddTable(*bridge, QStringLiteral("us"), tt_TableUpdate);
    AddColumn<TKeyADOTableField>(text, "k")->Value =
        TVariant::FromString(QStringLiteral("x') OR ('1'='1"));
    AddColumn<TConstantADOTableField>(text, "a")->Value = TVariant::FromString("5");
    Start(*bridge);
    bridge->Transmit();
    bridge->Transmit();

    EXPECT_EQ(Sql->Texts(QStringLiteral("SELECT a FROM victim")), QStringList{"1"});
    EXPECT_EQ(Sql->Texts(QStringLiteral("SELECT k, a FROM u")), QStringList{"1|0"});
    EXPECT_EQ(Sql->Texts(QStringLiteral("SELECT k, a FROM us")), QStringList{"x|0"});
    // The text key selects no row: the count says so, once.
    EXPECT_EQ(CountOf(Events.TakeMessages(),
                      QStringLiteral("Die Update-Tabelle \"us\" enthält keine Datensätze. "
                                     "Schreibvorgänge in diese Tabelle können nicht durchgeführt "
                                     "werden.")),
              1);
    EXPECT_EQ(text->ErrorFlags, de_NoRowToUpdate);
}

// Configured names in a different case, with blanks or with a quote, still match their catalog
// tables and columns, and every statement quotes the catalog spelling. The update table writes one
// row and its status table one row with G. The insert table gets one row per cycle.
TEST_P(WriterTest, NamesOfAnyCaseWithBlanksAndQuotesAreWrittenEverywhere)
{
    Sql->Execute(QStringLiteral("CREATE TABLE \"Messwerte\" (\"Id\" INTEGER, \"Wert A\" INTEGER, "
                                "\"Zoll\"\"Maß\" VARCHAR(10))"));
    Sql->Execute(QStringLiteral("CREATE TABLE \"Status Tab\" (\"Id\" INTEGER, \"Wert A\" "
                                "VARCHAR(10), \"Zoll\"\"Maß\" VARCHAR(10))"));
    Sql->Execute(QStringLiteral("CREATE TABLE \"Ver\"\"lauf\" (\"Wert A\" INTEGER, \"Zoll\"\"Maß\" "
                                "VARCHAR(10))"));
    Sql->Execute(QStringLiteral("INSERT INTO \"Messwerte\" VALUES (1, 0, '')"));
    Sql->Execute(QStringLiteral("INSERT INTO \"Status Tab\" VALUES (1, '', '')"));
    auto bridge = NewBridge();
    // Configured in another case than the catalog's: validation matches them all the same.
    TADOTableTransmitter *update = AddTable(*bridge, QStringLiteral("MESSWERTE"), tt_TableUpdate,
                                            QStringLiteral("status tab"));
    TADOTableTransmitter *insert = AddTable(*bridge, QStringLiteral("ver\"LAUF"), tt_TableInsert);
    // Both tables get the same rule and columns. Only the update table gets the key ID.
    for (TADOTableTransmitter *table : {update, insert}) {
        table->QualityTranslation().AddRule(0xC0, 0xC0, TVariant::FromString(QStringLiteral("G")));
        if (table == update)
            AddColumn<TKeyADOTableField>(table, "ID")->Value = TVariant::FromString("1");
        AddColumn<TLinkedADOTableField>(table, "wert a")->Alias = QStringLiteral("Item1");
        AddColumn<TConstantADOTableField>(table, "zoll\"maß")->Value =
            TVariant::FromString(QStringLiteral("x"));
    }
    SetItem(QStringLiteral("Item1"), TVariant::FromI4(42), 0xC0);
    Start(*bridge);
    bridge->Transmit();
    bridge->Transmit();

    EXPECT_EQ(bridge->ErrorFlags(), 0);
    EXPECT_EQ(Sql->Texts(QStringLiteral("SELECT \"Wert A\", \"Zoll\"\"Maß\" FROM \"Messwerte\"")),
              QStringList{"42|x"});
    EXPECT_EQ(Sql->Texts(QStringLiteral("SELECT \"Wert A\", \"Zoll\"\"Maß\" FROM \"Status Tab\"")),
              QStringList{"G|x"});
    // Two rows, one per cycle, both with the same value.
    EXPECT_EQ(Sql->Texts(QStringLiteral("SELECT \"Wert A\", \"Zoll\"\"Maß\" FROM \"Ver\"\"lauf\"")),
              (QStringList{"42|x", "42|x"}));
    EXPECT_FALSE(Events.TakeMessages().join(u'\n').contains(QStringLiteral("keine Datensätze")));

    // With no row to update nothing is written, and the probe must reach the table too.
    Sql->Execute(QStringLiteral("DELETE FROM \"Messwerte\""));
    // With its only row deleted, the update writes nothing, and the insert table is gone, so the
    // cycle writes nothing and falls back to the probe.
    Sql->Execute(QStringLiteral("DROP TABLE \"Ver\"\"lauf\""));
    bridge->Transmit();
    EXPECT_TRUE(Events.TakeMessages().contains(QStringLiteral("Datenbankverbindung besteht "
                                                              "weiterhin.")));
    EXPECT_TRUE(bridge->Connected);
}

// Values that do not fit their column are adjusted before the statement runs. NaN, infinity and
// arrays become NULL. Text longer than the declared size is cut. A NOT NULL column takes its
// substitute. Each adjustment logs one warning per column until a clean write re-arms it. A NOT
// NULL column without a substitute still fails its table.
TEST_P(WriterTest, ValuesThatDoNotFitTheirColumnAreWrittenAsNullOrCut)
{
    Sql->Execute(
        QStringLiteral("CREATE TABLE f (n NUMERIC(10,2), d DECIMAL(10,2), arr VARCHAR(20), "
                       "txt VARCHAR(5), sub NUMERIC(10,2) NOT NULL, long_text TEXT, "
                       "open_text VARCHAR, ok INTEGER)"));
    Sql->Execute(QStringLiteral("CREATE TABLE strict (v NUMERIC(10,2) NOT NULL, ok INTEGER)"));
    auto bridge = NewBridge();
    TADOTableTransmitter *table = AddTable(*bridge, QStringLiteral("f"), tt_TableInsert);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // 300 characters are longer than any size declared here, so they show that columns with no
    // declared size are not cut.
    const QString longText(300, u'z');
    struct TCase
    {
        const char *Column;
        TVariant Value;
        QString Written;     // as read back; empty for NULL
        const char *Warning; // what the warning says after the column's name
    };
    const char *asNull = "kann nicht dargestellt werden und wird als NULL";
    const TCase cases[] = {
        {"n", TVariant::FromR8(nan), QString(), asNull},
        {"d", TVariant::FromR8(-inf), QString(), asNull},
        {"arr", TVariant::FromArray(VT_R8, {TVariant::FromR8(1), TVariant::FromR8(2)}), QString(),
         asNull},
        {"txt", TVariant::FromString(QStringLiteral("abcdefgh")), QStringLiteral("abcde"),
         "ist länger als die 5 Zeichen, die das Feld aufnehmen kann, und wird gekürzt"},
        {"sub", TVariant::FromR8(nan), QStringLiteral("-1"),
         "kann nicht dargestellt werden. Da das Feld keine NULL-Werte zulässt, wird der "
         "Ersatzwert geschrieben."},
        // no declared size: nothing is cut
        {"long_text", TVariant::FromString(longText), longText, nullptr},
        {"open_text", TVariant::FromString(longText), longText, nullptr},
        {"ok", TVariant::FromI4(7), QStringLiteral("7"), nullptr},
    };
    for (const TCase &c : cases) {
        auto *field = AddColumn<TLinkedADOTableField>(table, c.Column);
        field->Alias = QString::fromLatin1(c.Column);
        // Every column allows the substitute "-1". Only the NOT NULL column sub uses it; the
        // nullable columns receive NULL instead.
        field->UseSubstituteValue = true;
        field->SubstituteValue = TVariant::FromString(QStringLiteral("-1"));
        SetItem(field->Alias, c.Value, 0xC0);
    }
    // NOT NULL without a substitute: the row cannot be written, as before.
    TADOTableTransmitter *strict = AddTable(*bridge, QStringLiteral("strict"), tt_TableInsert);
    // v reads the item n, which holds NaN. The field has no substitute, so the NOT NULL column
    // cannot take the value.
    AddColumn<TLinkedADOTableField>(strict, "v")->Alias = QStringLiteral("n");
    AddColumn<TLinkedADOTableField>(strict, "ok")->Alias = QStringLiteral("ok");

    Start(*bridge);
    Events.Take();
    bridge->Transmit();
    bridge->Transmit();
    const auto events = Events.Take();
    const QStringList rows = Sql->Texts(
        QStringLiteral("SELECT n, d, arr, txt, sub, long_text, open_text, ok FROM f ORDER BY ok"));
    // Two cycles give two rows. Both have ok = 7, so either one serves as the first.
    ASSERT_EQ(rows.size(), 2);
    // The SELECT lists the columns in the order of cases, so column i of the row belongs to case
    // i.
    const QStringList written = rows[0].split(u'|');
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const TCase &c = cases[i];
        SCOPED_TRACE(c.Column);
        EXPECT_EQ(written.value(qsizetype(i)), c.Written);
        // The warning says "Text" for the text column txt and "Wert" for every other column.
        const QString start =
            QStringLiteral("Der %1 für das Tabellenfeld \"%2\" in Tabelle \"f\" ")
                .arg(QLatin1String(c.Column) == QLatin1String("txt") ? "Text" : "Wert",
                     QLatin1String(c.Column));
        int warnings = 0;
        for (const auto &event : events)
            if (event.Message.startsWith(start)) {
                ++warnings;
                EXPECT_TRUE(
                    event.Message.mid(start.size()).startsWith(QString::fromUtf8(c.Warning)))
                    << event.Message.toStdString();
                EXPECT_EQ(event.Type, etWarning);
                // The warnings come from the table transmitter, not from the bridge.
                EXPECT_EQ(event.Sender, QStringLiteral("TADOTableTransmitter"));
            }
        EXPECT_EQ(warnings, c.Warning ? 1 : 0); // once, although both cycles wrote it
    }
    EXPECT_EQ(table->ErrorFlags, 0);
    QStringList messages;
    for (const auto &event : events)
        messages << event.Message;
    EXPECT_EQ(Sql->Rows(QStringLiteral("strict")), 0);
    // The strict table's error message begins with the value that could not be written.
    EXPECT_EQ(strict->ErrorFlags, de_WriteError);
    EXPECT_EQ(CountStartingWith(messages, QStringLiteral("Beim Schreiben in die Tabelle \"strict\" "
                                                         "ist ein Fehler aufgetreten.  Meldung: "
                                                         "Der Wert \"")),
              1)
        << messages.join(u'\n').toStdString();
    // Replaced before the statement ran: the fitting table never retried.
    EXPECT_EQ(
        CountStartingWith(messages, QStringLiteral("InsistentExecuteCommand: Das Command wurde "
                                                   "erfolgreich")),
        2);

    // A clean write re-arms the warning of a column; one that stays unfit keeps silent.
    SetItem(QStringLiteral("n"), TVariant::FromR8(1.5), 0xC0);
    // A clean value for n re-arms its warning, so the NaN that follows warns again. d stayed unfit
    // throughout and stays silent.
    bridge->Transmit();
    SetItem(QStringLiteral("n"), TVariant::FromR8(nan), 0xC0);
    bridge->Transmit();
    messages = Events.TakeMessages();
    EXPECT_EQ(CountStartingWith(messages, QStringLiteral("Der Wert für das Tabellenfeld \"n\"")),
              1);
    EXPECT_EQ(CountStartingWith(messages, QStringLiteral("Der Wert für das Tabellenfeld \"d\"")),
              0);
    // The clean cycle's row is the only one holding 1.5.
    EXPECT_EQ(Sql->Rows(QStringLiteral("f WHERE n = 1.5")), 1);
}

// The transmit time is written according to the column type. Timestamp columns get it as a date,
// and the UTC column is shifted back one hour. The text column gets it in the field's TimeFormat.
TEST_P(WriterTest, TransmitTimeGoesIntoDateColumnsAsADateAndIntoTextInItsFormat)
{
    Sql->Execute(QStringLiteral("CREATE TABLE x (day INTEGER, ts TIMESTAMP, utc TIMESTAMP, "
                                "txt VARCHAR(30))"));
    auto bridge = NewBridge();
    TADOTableTransmitter *table = AddTable(*bridge, QStringLiteral("x"), tt_TableInsert);
    auto *day = AddColumn<TConstantADOTableField>(table, "day");
    for (const char *name : {"ts", "utc", "txt"}) {
        auto *time = AddColumn<TTransmitTimeADOTableField>(table, name);
        time->TimeFormat = QStringLiteral("DD.MM.YYYY hh:nn:ss");
        time->UTC = QLatin1String(name) == QLatin1String("utc");
    }
    Start(*bridge);
    // The cycle's time, as Transmit would take it; written by the table's own write.
    for (int d : {1, 13}) {
        // The day column gives the rows a sort order that matches the order of the writes.
        day->Value = TVariant::FromString(QString::number(d));
        // UTC+01:00
        bridge->LastWriteTime = {EncodeDateTime(QDate(2024, 2, d), QTime(10, 11, 12)), -4};
        table->Transmit();
    }
    EXPECT_EQ(table->ErrorFlags, 0);
    TADORecordset rows;
    rows.Open(QStringLiteral("SELECT day, ts, utc, txt FROM x ORDER BY day"), &Sql->Connection());
    for (const char *expected : {"01", "13"}) {
        SCOPED_TRACE(expected);
        ASSERT_FALSE(rows.Eof());
        // Converts a column to VT_DATE in the C locale and formats it, so the comparison does not
        // depend on how each backend returns timestamps.
        const auto stamp = [&](int column) {
            TVariant date;
            EXPECT_EQ(rows.Fields(column).ChangeType(VT_DATE, date, QLocale::c()), S_OK)
                << rows.Fields(column).ToString().toStdString();
            return FormatDateTime(QStringLiteral("yyyy-MM-dd hh:mm:ss"), date.AsDouble());
        };
        EXPECT_EQ(stamp(1), QStringLiteral("2024-02-%1 10:11:12").arg(expected));
        // The UTC column holds 10:11:12 local time minus one hour.
        EXPECT_EQ(stamp(2), QStringLiteral("2024-02-%1 09:11:12").arg(expected));
        // The text column holds the TimeFormat rendering, day first, as written and not converted.
        EXPECT_EQ(rows.Fields(3).ToString(), QStringLiteral("%1.02.2024 10:11:12").arg(expected));
        rows.MoveNext();
    }
    EXPECT_TRUE(rows.Eof());
}
