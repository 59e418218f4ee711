// Statement texts and parameters, built without a database.
#include "database/xADOBridge.h"
#include "support/EventCapture.h"
#include "support/ExceptionMessage.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace {

// Collects the parameter names of a command in index order, so one assertion can compare the
// binding order with the order of the placeholders in the command text.
QStringList ParameterNames(const TADOCommand &command)
{
    QStringList names;
    for (int i = 0; i < command.ParameterCount(); ++i)
        names << command.Parameters(i).Name;
    return names;
}

// The fixture builds statements without ever opening a connection. The bridge's connection string
// is never used, and each test starts with one table transmitter named T registered with that
// bridge.
class StatementTest : public ::testing::Test
{
protected:
    StatementTest()
    {
        Table = Bridge.AddTableTransmitter();
        Table->TableName = QStringLiteral("T");
    }
    // Adds a field of type F to the fixture's table. The value side and the status side get the
    // same type and size, so both commands bind identical parameters unless a test changes one
    // side. The defaults are a 4-byte adInteger.
    template <class F> F *Add(const char *name, DataTypeEnum type = adInteger, int size = 4)
    {
        auto *field = Table->AddField<F>();
        field->Name = QString::fromUtf8(name);
        field->DataType = type;
        field->Size = size;
        field->StatusDataType = type;
        field->StatusSize = size;
        return field;
    }

    // Members are constructed in declaration order, so the capture exists before the bridge is
    // created and is destroyed after it.
    TEventCapture Events;
    TADOBridge Bridge{QStringLiteral("Provider=SQLite;Data Source=unused.db"), QString(), QString(),
                      nullptr};
    TADOTableTransmitter *Table = nullptr;
};

} // namespace

// Checks the constructor argument checks and the table type rules. A null bridge or an empty
// connection string raises with the parameter's name. A new table starts as tt_None with both its
// value and status sides enabled. The type can be set only once, and never to tt_None.
TEST(TransmitterCreation, NullBridgeAndTableTypeRules)
{
    EXPECT_EQ(MessageOf([] { TADOTableTransmitter transmitter(nullptr); }),
              QStringLiteral("Interner Fehler in TADOTransmitter.Create. Dem Parameter AADOBridge "
                             "wurde kein Wert zugewiesen."));
    EXPECT_EQ(MessageOf([] { TADOBridge bridge(QString(), QString(), QString(), nullptr); }),
              QStringLiteral("Interner Fehler in TADOBridge.Create. Dem Parameter "
                             "AConnectionString wurde kein Wert zugewiesen."));

    TADOBridge bridge(QStringLiteral("Provider=SQLite;Data Source=x"), QString(), QString(),
                      nullptr);
    TADOTableTransmitter *table = bridge.AddTableTransmitter();
    EXPECT_EQ(table->TableType(), tt_None);
    EXPECT_TRUE(table->Enabled());
    EXPECT_TRUE(table->StatusEnabled());
    // tt_None is refused even while the type is still unset, so it cannot be used to reset a
    // table.
    EXPECT_EQ(MessageOf([&] { table->SetTableType(tt_None); }),
              QStringLiteral("Interner Fehler in TADOTableTransmitter.SetTableType. Meldung: Die "
                             "Eigenschaft TableType kann nicht auf tt_None gesetzt werden."));
    table->SetTableType(tt_TableInsert);
    // The second call raises although the new type differs from the first, and the first type is
    // kept, as the next check shows.
    EXPECT_EQ(MessageOf([&] { table->SetTableType(tt_TableUpdate); }),
              QStringLiteral("Interner Fehler in TADOTableTransmitter.SetTableType. Meldung: Die "
                             "Eigenschaft TableType des Transmitters wurde bereits gesetzt."));
    EXPECT_EQ(table->TableType(), tt_TableInsert);
    EXPECT_EQ(bridge.TransmitterCount(), 1);
    EXPECT_EQ(bridge.Transmitters(0), table);
}

// In an insert, every table and column name is double-quoted and there is one placeholder per
// field. The parameters follow the field order and carry each field's type and size. The status
// command uses the same column list against the status table S.
TEST_F(StatementTest, InsertQuotesEveryName)
{
    Table->SetTableType(tt_TableInsert);
    Table->StatusTableName = QStringLiteral("S");
    Add<TLinkedADOTableField>("A", adDouble, 8);
    Add<TConstantADOTableField>("B", adVarChar, 20);
    Add<TTransmitTimeADOTableField>("C", adDBTimeStamp, 16);
    // PrepareCommands builds both commands at once. ValueCommand and StatusCommand only read what
    // was built, and they return null when nothing was built.
    Table->PrepareCommands();
    ASSERT_NE(Table->ValueCommand(), nullptr);
    ASSERT_NE(Table->StatusCommand(), nullptr);
    EXPECT_EQ(Table->ValueCommand()->CommandText(),
              QStringLiteral("INSERT INTO \"T\" (\"A\", \"B\", \"C\") VALUES (?, ?, ?)"));
    EXPECT_EQ(Table->StatusCommand()->CommandText(),
              QStringLiteral("INSERT INTO \"S\" (\"A\", \"B\", \"C\") VALUES (?, ?, ?)"));
    const TADOCommand &command = *Table->ValueCommand();
    EXPECT_EQ(ParameterNames(command), (QStringList{"A", "B", "C"}));
    EXPECT_EQ(command.Parameters(1).Type, adVarChar);
    EXPECT_EQ(command.Parameters(1).Size, 20);
    // A prepared parameter carries no value until a write assigns one.
    EXPECT_TRUE(command.Parameters(1).Value.IsEmpty());
    EXPECT_EQ(command.Parameters(2).Type, adDBTimeStamp);
}

// In an update, non-key fields go into SET and key fields into WHERE, joined by AND, each part in
// field order. Parameters follow the placeholders, so the value command binds A, B, K, N. A
// de_Unknown mark removes a field only from the side that carries the mark.
TEST_F(StatementTest, UpdatePutsKeysIntoWhereAndSkipsUnknownColumns)
{
    Table->SetTableType(tt_TableUpdate);
    Table->StatusTableName = QStringLiteral("S");
    Add<TKeyADOTableField>("K", adVarChar, 10);
    Add<TLinkedADOTableField>("A");
    // The mark is on the status side only, so B stays in the value UPDATE and is dropped from the
    // status UPDATE.
    Add<TConstantADOTableField>("B")->StatusErrorFlags = de_Unknown;
    Add<TKeyADOTableField>("N");
    // The mark is on the value side only, so X is dropped from the value UPDATE but kept in the
    // status UPDATE.
    Add<TLinkedADOTableField>("X")->ErrorFlags = de_Unknown;
    Table->PrepareCommands();
    EXPECT_EQ(
        Table->ValueCommand()->CommandText(),
        QStringLiteral("UPDATE \"T\" SET \"A\" = ?, \"B\" = ? WHERE \"K\" = ? AND \"N\" = ?"));
    EXPECT_EQ(ParameterNames(*Table->ValueCommand()), (QStringList{"A", "B", "K", "N"}));
    EXPECT_EQ(
        Table->StatusCommand()->CommandText(),
        QStringLiteral("UPDATE \"S\" SET \"A\" = ?, \"X\" = ? WHERE \"K\" = ? AND \"N\" = ?"));
    // Index 2 is the first WHERE parameter, K, so it carries the key's adVarChar type and size 10
    // rather than the 4-byte default.
    EXPECT_EQ(Table->ValueCommand()->Parameters(2).Type, adVarChar);
    EXPECT_EQ(Table->ValueCommand()->Parameters(2).Size, 10);
}

// With no key field the UPDATE has no WHERE clause at all. GetValueCommand builds the command on
// demand, unlike ValueCommand.
TEST_F(StatementTest, UpdateWithoutKeysHasNoWhere)
{
    Table->SetTableType(tt_TableUpdate);
    Add<TLinkedADOTableField>("A");
    EXPECT_EQ(Table->GetValueCommand()->CommandText(),
              QStringLiteral("UPDATE \"T\" SET \"A\" = ?"));
}

// The first GetValueCommand builds the command and the second only logs a request. ReleaseCommands
// frees both commands with one message per table. The second release logs nothing, because both
// commands are already gone.
TEST_F(StatementTest, CommandTracesAndRelease)
{
    Table->SetTableType(tt_TableInsert);
    Table->StatusTableName = QStringLiteral("S");
    Add<TLinkedADOTableField>("A");
    // Drops the events logged so far, so the assertion sees only the messages of the calls below.
    Events.Take();
    Table->GetValueCommand();
    Table->GetValueCommand();
    Table->GetStatusCommand();
    Table->ReleaseCommands();
    Table->ReleaseCommands();
    EXPECT_EQ(Events.TakeMessages(),
              (QStringList{"ValueTable-Command wird erzeugt.",
                           "ADO: Command für Tabelle \"T\" wird erzeugt.",
                           "ValueTable-Command wurde angefordert.",
                           "ADO: Command für Tabelle \"S\" wird erzeugt.",
                           "ADO: Das Command-Objekt für die Tabelle \"T\" wurde freigegeben.",
                           "ADO: Das Command-Objekt für die Tabelle \"S\" wurde freigegeben."}));
    EXPECT_EQ(Table->ValueCommand(), nullptr);
    EXPECT_EQ(Table->StatusCommand(), nullptr);
}

// Turning off the status side leaves only the value command prepared. After the whole table is
// disabled, a second preparation leaves no value command either, although one had been built
// before.
TEST_F(StatementTest, DisabledTablesGetNoPreparedCommand)
{
    Table->SetTableType(tt_TableInsert);
    Table->StatusTableName = QStringLiteral("S");
    Add<TLinkedADOTableField>("A");
    Table->SetStatusEnabled(false);
    Table->PrepareCommands();
    EXPECT_NE(Table->ValueCommand(), nullptr);
    EXPECT_EQ(Table->StatusCommand(), nullptr);
    Table->SetEnabled(false);
    Table->PrepareCommands();
    EXPECT_EQ(Table->ValueCommand(), nullptr);
}

// Without a table type, building raises with the table's name and leaves no half-built command
// behind.
TEST_F(StatementTest, TableWithoutTypeCannotBuild)
{
    Add<TLinkedADOTableField>("A");
    EXPECT_EQ(MessageOf([&] { Table->GetValueCommand(); }),
              QStringLiteral("Es wurde kein Tabellentyp für die Tabelle \"T\" angegeben"));
    EXPECT_EQ(Table->ValueCommand(), nullptr);
}

// The count statement puts each key in parentheses as "(column = ?)" and joins the keys with AND.
// The double blank after WHERE is part of the builder's output and of the expected text.
TEST_F(StatementTest, RowCountBindsEveryKeyValue)
{
    Table->SetTableType(tt_TableUpdate);
    Table->StatusTableName = QStringLiteral("S");
    // Key values are set here only to show that they do not appear in the text.
    Add<TKeyADOTableField>("K", adVarChar, 10)->Value = TVariant::FromString(QStringLiteral("a"));
    Add<TKeyADOTableField>("N", adInteger)->Value =
        TVariant::FromString(QStringLiteral("1); DROP TABLE T; SELECT (1"));
    Add<TLinkedADOTableField>("A");
    // No key value is part of the text, whatever its column's type.
    EXPECT_EQ(Table->CountRowsStatement(TADOTableTransmitter::tsValue),
              QStringLiteral("SELECT COUNT(*) FROM \"T\" WHERE  (\"K\" = ?) AND (\"N\" = ?)"));
    EXPECT_EQ(Table->CountRowsStatement(TADOTableTransmitter::tsStatus),
              QStringLiteral("SELECT COUNT(*) FROM \"S\" WHERE  (\"K\" = ?) AND (\"N\" = ?)"));
}

// The catalog spellings replace the configured names in the statement text. A field without a
// CatalogName falls back to its Name, so a"b is written as "a""b". The embedded quote in the
// table's catalog name is doubled in the same way.
TEST_F(StatementTest, NamesUseTheCatalogSpellingAndDoubleTheQuote)
{
    Table->SetTableType(tt_TableUpdate);
    Table->TableName = QStringLiteral("messwerte");
    Table->TableCatalogName = QStringLiteral("Mess\"werte");
    Add<TKeyADOTableField>("k")->CatalogName = QStringLiteral("K");
    Add<TLinkedADOTableField>("wert 1")->CatalogName = QStringLiteral("Wert 1");
    Add<TLinkedADOTableField>("a\"b");
    EXPECT_EQ(Table->GetValueCommand()->CommandText(),
              QStringLiteral("UPDATE \"Mess\"\"werte\" SET \"Wert 1\" = ?, \"a\"\"b\" = ? "
                             "WHERE \"K\" = ?"));
    EXPECT_EQ(Table->CountRowsStatement(TADOTableTransmitter::tsValue),
              QStringLiteral("SELECT COUNT(*) FROM \"Mess\"\"werte\" WHERE  (\"K\" = ?)"));
    // The parameters keep the configured names, by which the values are assigned.
    EXPECT_EQ(ParameterNames(*Table->ValueCommand()), (QStringList{"wert 1", "a\"b", "k"}));
}

// Without key fields the count has no WHERE clause, so it counts every row of the value table or
// the status table.
TEST_F(StatementTest, RowCountWithoutKeysCountsTheWholeTable)
{
    Table->SetTableType(tt_TableUpdate);
    Table->StatusTableName = QStringLiteral("S");
    Add<TLinkedADOTableField>("A");
    EXPECT_EQ(Table->CountRowsStatement(TADOTableTransmitter::tsValue),
              QStringLiteral("SELECT COUNT(*) FROM \"T\""));
    EXPECT_EQ(Table->CountRowsStatement(TADOTableTransmitter::tsStatus),
              QStringLiteral("SELECT COUNT(*) FROM \"S\""));
}

// QuoteIdentifier wraps the name in the quote string and doubles each quote inside it. For
// example, a"b" becomes "a""b""". An empty quote string returns the name unchanged.
TEST(QuoteIdentifier, DoublesTheQuoteAndLeavesNamesBareWithoutOne)
{
    EXPECT_EQ(QuoteIdentifier(QStringLiteral("a b"), QStringLiteral("\"")),
              QStringLiteral("\"a b\""));
    EXPECT_EQ(QuoteIdentifier(QStringLiteral("a\"b\""), QStringLiteral("\"")),
              QStringLiteral("\"a\"\"b\"\"\""));
    EXPECT_EQ(QuoteIdentifier(QStringLiteral("a`b"), QStringLiteral("`")),
              QStringLiteral("`a``b`"));
    EXPECT_EQ(QuoteIdentifier(QStringLiteral("Mixed"), QString()), QStringLiteral("Mixed"));
}

// A null command raises. An empty command gives "[]". Each parameter appears in parentheses,
// joined by ", ", in parameter order. A double is formatted in the current locale, so 1.5 becomes
// 1,5. A Null value and a value never assigned both give empty parentheses.
TEST(GetValuesAsString, ParametersInOrderInTheLocale)
{
    EXPECT_EQ(MessageOf([] { TADOTableTransmitter::GetValuesAsString(nullptr); }),
              QStringLiteral("Interner Fehler in GetValuesAsString. Dem Parameter ACommand wurde "
                             "kein Wert zugewiesen."));
    TADOCommand command;
    EXPECT_EQ(TADOTableTransmitter::GetValuesAsString(&command), QStringLiteral("[]"));
    command.CreateParameter(QStringLiteral("A"), adDouble, 8).Value = TVariant::FromR8(1.5);
    command.CreateParameter(QStringLiteral("B"), adVarChar, 8).Value =
        TVariant::FromString(QStringLiteral("abc"));
    command.CreateParameter(QStringLiteral("C"), adVarChar, 8).Value = TVariant::Null();
    command.CreateParameter(QStringLiteral("D"), adVarChar, 8);
    // the test run's locale is German
    EXPECT_EQ(TADOTableTransmitter::GetValuesAsString(&command),
              QStringLiteral("[(1,5), (abc), (), ()]"));
}
