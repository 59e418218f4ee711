// Tests of the database layer written once and run against each backend: the SQLite executable
// and the PostgreSQL executable each include this file once and instantiate it for their backend.
#pragma once

#include "platform/ado/Ado.h"
#include "support/ScratchDatabase.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <functional>
#include <gtest/gtest.h>
#include <limits>
#include <optional>

// Each test gets a scratch database from the backend parameter and an open Connection to it; Exec,
// Count and Open wrap the ADO classes, so that a test body needs only SQL.
class AdoBackendTest : public ::testing::TestWithParam<TBackend>
{
protected:
    void SetUp() override
    {
        // A null scratch database means the backend could not provide one, and the ASSERT ends the
        // test.
        m_Scratch = GetParam().Create();
        ASSERT_NE(m_Scratch, nullptr);
        // The connection details are kept, so Open can later reopen Connection or open a second
        // TADOConnection against the same database.
        const TTestDatabase database = m_Scratch->Database();
        m_ConnectionString = database.ConnectionString;
        m_User = database.UserID;
        m_Password = database.Password;
        // ASSERT_NO_THROW turns a failed open into a test failure instead of an escaping
        // exception.
        ASSERT_NO_THROW(Open(Connection));
    }

    // The backend is told apart by the scratch database's Name; tests use this to pick the
    // spellings and types that each driver reports.
    bool IsPostgres() const { return m_Scratch->Database().Name == QLatin1String("PostgreSQL"); }

    void Open(TADOConnection &connection)
    {
        connection.Open(m_ConnectionString, m_User, m_Password);
    }

    // Runs one unparameterised statement on Connection; failures come out as EADOError, which
    // several tests expect.
    void Exec(const QString &sql)
    {
        TADOCommand command;
        command.SetActiveConnection(&Connection);
        command.SetCommandText(sql);
        command.Execute();
    }

    // Builds "SELECT COUNT(*) FROM table WHERE where" and reads field 0; for example, Count("t",
    // "v = 7") sends "SELECT COUNT(*) FROM t WHERE v = 7", and an empty where adds no clause.
    std::int64_t Count(const QString &table, const QString &where = QString())
    {
        TADORecordset recordset;
        recordset.Open(
            QStringLiteral("SELECT COUNT(*) FROM %1%2")
                .arg(table, where.isEmpty() ? QString() : QStringLiteral(" WHERE ") + where),
            &Connection);
        bool ok = false;
        const std::int64_t count = recordset.Fields(0).ToInt64(&ok);
        // A count that does not convert to an integer fails the test, yet still returns.
        EXPECT_TRUE(ok);
        return count;
    }

    // First, so that it goes after the connection.
    std::unique_ptr<TScratchDatabase> m_Scratch;
    // Opened in SetUp; several tests close and reopen it themselves through Open.
    TADOConnection Connection;
    QString m_ConnectionString;
    QString m_User;
    QString m_Password;
};

// Tests run in parallel, each on a scratch database of its own: same names, separate tables.
TEST_P(AdoBackendTest, ScratchDatabasesKeepTheirTablesApart)
{
    // The table name is the same in both databases; only the database each one lives in keeps them
    // apart.
    Exec(QStringLiteral("CREATE TABLE apart (v INTEGER)"));
    Exec(QStringLiteral("INSERT INTO apart (v) VALUES (1)"));
    const std::unique_ptr<TScratchDatabase> other = GetParam().Create();
    ASSERT_NE(other, nullptr);
    // A separate session on the other scratch database: its table is empty while this test's table
    // keeps its one row.
    TSqlSession session(other->Database());
    session.Execute(QStringLiteral("CREATE TABLE apart (v INTEGER)"));
    EXPECT_EQ(session.Rows(QStringLiteral("apart")), 0);
    EXPECT_EQ(Count(QStringLiteral("apart")), 1);
}

TEST_P(AdoBackendTest, PreparedInsertSendsChangingValuesOfEveryKind)
{
    const QString t = QStringLiteral("ado_values");
    Exec(QStringLiteral("CREATE TABLE %1 (id INTEGER, name VARCHAR(40), amount DOUBLE PRECISION, "
                        "stamp TIMESTAMP, price NUMERIC(10,2))")
             .arg(t));

    TADOCommand command;
    command.SetActiveConnection(&Connection);
    command.SetCommandText(
        QStringLiteral("INSERT INTO %1 (id, name, amount, stamp, price) VALUES (?, ?, ?, ?, ?)")
            .arg(t));
    // The parameters bind in order of creation to the five placeholders; adVarChar gets size 40 to
    // match the column.
    command.CreateParameter(QStringLiteral("id"), adInteger, 0);
    command.CreateParameter(QStringLiteral("name"), adVarChar, 40);
    command.CreateParameter(QStringLiteral("amount"), adDouble, 0);
    command.CreateParameter(QStringLiteral("stamp"), adDBTimeStamp, 0);
    command.CreateParameter(QStringLiteral("price"), adNumeric, 0);

    // Given to the third row as a date-typed variant; it must come back formatted to the second.
    const TDateTime halfPast = EncodeDateTime(QDate(2026, 12, 11), QTime(10, 30, 15));
    struct TRow
    {
        TVariant Id, Name, Amount, Stamp, Price;
        // What reading the row back gives for name and amount, and which stamp text it has.
        TVariant ExpectedName;
        // The amount read back, compared with EXPECT_DOUBLE_EQ.
        double ExpectedAmount;
        // Null when the stamp must read back as NULL.
        const char *StampText;
        // nullopt when the price must read back as NULL.
        std::optional<double> ExpectedPrice;
    };
    // In row two, the currency value -5000 is scaled by 10000, which gives -0.5 in the NUMERIC
    // column, and the text "2" must arrive as id 2.
    const TRow rows[] = {
        // Umlauts and a dash outside Latin-1; a time stamp given as text.
        {TVariant::FromI4(1), TVariant::FromString(QStringLiteral("Grüße aus Köln – Öl")),
         TVariant::FromR8(1.5), TVariant::FromString(QStringLiteral("2026-12-11 10:00:00")),
         TVariant::FromR8(1.25), TVariant::FromString(QStringLiteral("Grüße aus Köln – Öl")), 1.5,
         "2026-12-11 10:00:00", 1.25},
        // Null and Empty are SQL NULL; a number as text is the database's to convert.
        {TVariant::FromString(QStringLiteral("2")), TVariant::Null(), TVariant::FromR8(-0.25),
         TVariant(), TVariant::FromCY(-5000), TVariant::Null(), -0.25, nullptr, -0.5},
        // A double into a text column and a text into a double column, with the German locale
        // active: neither may travel with a decimal comma.
        {TVariant::FromI8(3), TVariant::FromR8(2.5), TVariant::FromString(QStringLiteral("3.75")),
         TVariant::FromDate(halfPast), TVariant(), TVariant::FromString(QStringLiteral("2.5")),
         3.75, "2026-12-11 10:30:15", std::nullopt},
    };
    for (const TRow &row : rows) {
        // ParamByName("ID") finds the parameter created as "id", so the lookup ignores case.
        command.ParamByName(QStringLiteral("ID")).Value = row.Id;
        command.Parameters(1).Value = row.Name;
        command.Parameters(2).Value = row.Amount;
        command.Parameters(3).Value = row.Stamp;
        command.Parameters(4).Value = row.Price;
        // Each Execute reuses the same prepared command with new values, and each inserts one row.
        EXPECT_EQ(command.Execute(), 1);
    }

    TADORecordset recordset;
    recordset.Open(
        QStringLiteral("SELECT id, name, amount, stamp, price FROM %1 ORDER BY id").arg(t),
        &Connection);
    ASSERT_EQ(recordset.FieldCount(), 5);
    // The ids run 1, 2, 3 in the same order as rows, so ORDER BY id lines up with the array.
    int id = 1;
    for (const TRow &row : rows) {
        SCOPED_TRACE(id);
        ASSERT_FALSE(recordset.Eof());
        EXPECT_EQ(recordset.Fields(0).ToInt64(), id);
        EXPECT_EQ(recordset.Fields(1), row.ExpectedName);
        EXPECT_DOUBLE_EQ(recordset.Fields(2).ToDouble(), row.ExpectedAmount);
        if (row.StampText) {
            // The stamp reads back as VT_DATE whether it was sent as text or as a date.
            EXPECT_EQ(recordset.Fields(3).Type(), VT_DATE);
            EXPECT_EQ(FormatDateTime(QStringLiteral("yyyy-MM-dd hh:mm:ss"),
                                     recordset.Fields(3).AsDouble()),
                      QString::fromLatin1(row.StampText));
        } else {
            EXPECT_TRUE(recordset.Fields(3).IsNull());
        }
        if (row.ExpectedPrice)
            EXPECT_DOUBLE_EQ(recordset.Fields(4).ToDouble(), *row.ExpectedPrice);
        else
            EXPECT_TRUE(recordset.Fields(4).IsNull());
        recordset.MoveNext();
        ++id;
    }
    EXPECT_TRUE(recordset.Eof());
    recordset.Close();

    // amount is set to 0.5 where id > ?: a limit of 1 matches ids 2 and 3, giving 2 rows, and a
    // limit of 100 matches none, giving 0.
    TADOCommand update;
    update.SetActiveConnection(&Connection);
    update.SetCommandText(QStringLiteral("UPDATE %1 SET amount = ? WHERE id > ?").arg(t));
    update.CreateParameter(QStringLiteral("amount"), adDouble, 0).Value = TVariant::FromR8(0.5);
    // A reference to the parameter is kept, so its value can change between the two executes.
    TADOParameter &limit = update.CreateParameter(QStringLiteral("id"), adInteger, 0);
    limit.Value = TVariant::FromI4(1);
    EXPECT_EQ(update.Execute(), 2);
    limit.Value = TVariant::FromI4(100);
    EXPECT_EQ(update.Execute(), 0);
    // Only the two updated rows hold 0.5.
    EXPECT_EQ(Count(t, QStringLiteral("amount = 0.5")), 2);
}

TEST_P(AdoBackendTest, CommandFollowsChangedTextAndParameters)
{
    const QString a = QStringLiteral("ado_text_a");
    const QString b = QStringLiteral("ado_text_b");
    Exec(QStringLiteral("CREATE TABLE %1 (v INTEGER)").arg(a));
    Exec(QStringLiteral("CREATE TABLE %1 (v INTEGER, w VARCHAR(10))").arg(b));

    TADOCommand command;
    command.SetActiveConnection(&Connection);
    command.SetCommandText(QStringLiteral("INSERT INTO %1 (v) VALUES (?)").arg(a));
    // This value stays on the parameter and is sent again after the text changes.
    command.CreateParameter(QStringLiteral("v"), adInteger, 0).Value = TVariant::FromI4(7);
    command.Execute();
    // New text with two placeholders: the existing "v" is still 7, and the new "w" binds second.
    command.SetCommandText(QStringLiteral("INSERT INTO %1 (v, w) VALUES (?, ?)").arg(b));
    command.CreateParameter(QStringLiteral("w"), adVarWChar, 10).Value =
        TVariant::FromString(QStringLiteral("ä"));
    command.Execute();

    EXPECT_EQ(Count(a, QStringLiteral("v = 7")), 1);
    EXPECT_EQ(Count(b, QStringLiteral("v = 7 AND w = 'ä'")), 1);

    // A new connection behind the same command: the statement is prepared again there.
    Connection.Close();
    Open(Connection);
    // After a reconnect, the same command runs again and adds a second row to b.
    command.Execute();
    EXPECT_EQ(Count(b), 2);
}

TEST_P(AdoBackendTest, RecordsetReadsCountAndProbeCommandTellsMissingTables)
{
    const QString t = QStringLiteral("ado_count");
    Exec(QStringLiteral("CREATE TABLE %1 (k VARCHAR(10))").arg(t));
    EXPECT_EQ(Count(t), 0);
    Exec(QStringLiteral("INSERT INTO %1 (k) VALUES ('a')").arg(t));
    Exec(QStringLiteral("INSERT INTO %1 (k) VALUES ('a')").arg(t));
    Exec(QStringLiteral("INSERT INTO %1 (k) VALUES ('b')").arg(t));
    // Count appends the clause after " WHERE ", so a leading space and parentheses are harmless.
    EXPECT_EQ(Count(t, QStringLiteral(" (k = 'a')")), 2);

    TADORecordset recordset;
    recordset.Open(QStringLiteral("SELECT COUNT(*) FROM %1").arg(t), &Connection);
    EXPECT_EQ(recordset.State(), adStateOpen);
    EXPECT_EQ(recordset.FieldCount(), 1);
    // Opening a recordset that is already open raises.
    EXPECT_THROW(recordset.Open(QStringLiteral("SELECT 1"), &Connection), EADOError);
    // Index 1 is out of range for a one-column result.
    EXPECT_THROW(recordset.Fields(1), EADOError);
    recordset.MoveNext();
    EXPECT_TRUE(recordset.Eof());
    // At Eof there is no current row, so even a valid index raises.
    EXPECT_THROW(recordset.Fields(0), EADOError);
    recordset.Close();
    // A second Close is allowed and leaves the state adStateClosed.
    recordset.Close();
    EXPECT_EQ(recordset.State(), adStateClosed);

    TADOCommand probe;
    probe.SetActiveConnection(&Connection);
    probe.SetCommandText(QStringLiteral("SELECT COUNT(*) FROM %1").arg(t));
    // A command is used here only to find out whether the SELECT raises.
    EXPECT_NO_THROW(probe.Execute());
    probe.SetCommandText(QStringLiteral("SELECT COUNT(*) FROM ado_missing_table"));
    try {
        probe.Execute();
        ADD_FAILURE() << "no error for a missing table";
    } catch (const EADOError &error) {
        // The error carries a SQLSTATE and a message that names the missing table.
        EXPECT_FALSE(error.SQLState().isEmpty());
        EXPECT_TRUE(error.Message().contains(QLatin1String("ado_missing_table"))) << error.what();
    }
    // The failure leaves the connection usable.
    EXPECT_EQ(Count(t), 3);
}

TEST_P(AdoBackendTest, FailedStatementInTransactionLeavesTheOthersToCommit)
{
    const QString t = QStringLiteral("ado_trans");
    Exec(QStringLiteral("CREATE TABLE %1 (v INTEGER NOT NULL)").arg(t));
    TADOCommand insert;
    insert.SetActiveConnection(&Connection);
    insert.SetCommandText(QStringLiteral("INSERT INTO %1 (v) VALUES (?)").arg(t));
    TADOParameter &v = insert.CreateParameter(QStringLiteral("v"), adInteger, 0);

    Connection.BeginTrans();
    EXPECT_TRUE(Connection.InTransaction());
    // A second BeginTrans while one is open is refused.
    EXPECT_THROW(Connection.BeginTrans(), EADOError);
    v.Value = TVariant::FromI4(1);
    insert.Execute();
    // Two statements fail inside the transaction, yet the inserts of 1 and 2 still commit, which
    // makes 2 rows.
    EXPECT_THROW(Exec(QStringLiteral("INSERT INTO ado_missing_table (v) VALUES (1)")), EADOError);
    v.Value = TVariant::Null(); // refused by NOT NULL
    EXPECT_THROW(insert.Execute(), EADOError);
    v.Value = TVariant::FromI4(2);
    insert.Execute();
    Connection.CommitTrans();
    EXPECT_FALSE(Connection.InTransaction());
    EXPECT_EQ(Count(t), 2);

    // Rolled back explicitly and by closing, nothing stays.
    Connection.BeginTrans();
    // This row is discarded by RollbackTrans; the next is discarded by closing the connection with
    // its transaction still open.
    insert.Execute();
    Connection.RollbackTrans();
    Connection.BeginTrans();
    insert.Execute();
    Connection.Close();
    Open(Connection);
    EXPECT_EQ(Count(t), 2);
    // CommitTrans with no open transaction raises.
    EXPECT_THROW(Connection.CommitTrans(), EADOError);

    // Autocommit is back after the transaction: a second connection sees the row at once.
    insert.Execute();
    TADOConnection other;
    Open(other);
    TADORecordset recordset;
    recordset.Open(QStringLiteral("SELECT COUNT(*) FROM %1").arg(t), &other);
    EXPECT_EQ(recordset.Fields(0).ToInt64(), 3);
}

TEST_P(AdoBackendTest, ClosedConnectionRaisesForEveryUse)
{
    const QString t = QStringLiteral("ado_closed");
    Exec(QStringLiteral("CREATE TABLE %1 (v INTEGER)").arg(t));
    TADOCommand command;
    command.SetActiveConnection(&Connection);
    command.SetCommandText(QStringLiteral("INSERT INTO %1 (v) VALUES (1)").arg(t));
    command.Execute();
    TADORecordset recordset;
    recordset.Open(QStringLiteral("SELECT v FROM %1").arg(t), &Connection);

    // Open on a connection that is already open raises.
    EXPECT_THROW(Open(Connection), EADOError); // already open
    Connection.Close();
    // A second Close is allowed.
    Connection.Close();
    EXPECT_EQ(Connection.State(), adStateClosed);
    EXPECT_EQ(recordset.State(), adStateClosed); // its statement went with the connection

    TADOCommand detached;
    detached.SetCommandText(QStringLiteral("SELECT 1"));
    // Each use is paired with its name, so a missing exception reports which one failed to raise.
    const std::pair<const char *, std::function<void()>> uses[] = {
        {"BeginTrans", [&] { Connection.BeginTrans(); }},
        {"CommitTrans", [&] { Connection.CommitTrans(); }},
        {"RollbackTrans", [&] { Connection.RollbackTrans(); }},
        {"Execute", [&] { command.Execute(); }},
        {"Execute without connection", [&] { detached.Execute(); }},
        {"Recordset.Open", [&] { TADORecordset().Open(QStringLiteral("SELECT 1"), &Connection); }},
        {"Recordset.MoveNext", [&] { recordset.MoveNext(); }},
        {"Recordset.Fields", [&] { recordset.Fields(0); }},
        {"Catalog", [&] { TADOXCatalog catalog(&Connection); }},
        {"Catalog without connection", [&] { TADOXCatalog catalog(nullptr); }},
    };
    for (const auto &[name, use] : uses)
        EXPECT_THROW(use(), EADOError) << name;
}

TEST_P(AdoBackendTest, TransactionKeepsItsRowsOnlyWhenCommitted)
{
    const QString t = QStringLiteral("ado_scope");
    Exec(QStringLiteral("CREATE TABLE %1 (v INTEGER)").arg(t));
    const QString insert = QStringLiteral("INSERT INTO %1 (v) VALUES (1)").arg(t);
    {
        // The transaction guard begins a transaction at construction; Commit ends it, and leaving
        // scope rolls back only a transaction that the guard began and did not commit.
        TADOTransaction transaction(Connection);
        EXPECT_TRUE(Connection.InTransaction());
        Exec(insert);
        transaction.Commit();
        EXPECT_FALSE(Connection.InTransaction());
        // A later transaction is not the committed one's to roll back.
        Connection.BeginTrans();
    }
    // The guard's end of scope left the later, unrelated transaction open.
    EXPECT_TRUE(Connection.InTransaction());
    Connection.CommitTrans();
    EXPECT_EQ(Count(t), 1);
    try {
        TADOTransaction transaction(Connection);
        Exec(insert);
        Exec(insert);
        // The exception leaves the scope uncommitted, so both inserts are rolled back and the
        // count stays 1.
        throw Exception(QStringLiteral("Abbruch"));
    } catch (const Exception &) {
    }
    EXPECT_FALSE(Connection.InTransaction());
    EXPECT_EQ(Count(t), 1);
    // A transaction that is already open is refused, and the refusal rolls nothing back.
    Connection.BeginTrans();
    Exec(insert);
    EXPECT_THROW(TADOTransaction{Connection}, EADOError);
    EXPECT_TRUE(Connection.InTransaction());
    Connection.CommitTrans();
    // The insert made before the refused guard is committed: 1 + 1 = 2.
    EXPECT_EQ(Count(t), 2);
}

TEST_P(AdoBackendTest, StatementsGoWithTheirConnectionAndComeBackAfterAReopen)
{
    const QString t = QStringLiteral("ado_reopen");
    Exec(QStringLiteral("CREATE TABLE %1 (v INTEGER)").arg(t));
    TADOCommand insert;
    insert.SetCommandText(QStringLiteral("INSERT INTO %1 (v) VALUES (?)").arg(t));
    insert.CreateParameter(QStringLiteral("v"), adInteger, 0).Value = TVariant::FromI4(1);
    {
        // Commands and recordsets that outlive their connection hold no handle of it.
        auto other = std::make_unique<TADOConnection>();
        // A second connection that the command and a recordset use and then outlive.
        Open(*other);
        insert.SetActiveConnection(other.get());
        insert.Execute();
        TADORecordset open;
        open.Open(QStringLiteral("SELECT v FROM %1").arg(t), other.get());
        // Destroying the connection closes the recordset that was opened on it.
        other.reset();
        EXPECT_EQ(open.State(), adStateClosed);
        insert.SetActiveConnection(nullptr);
    }
    insert.SetActiveConnection(&Connection);
    // Each round executes and then reopens, so the statement must be prepared again on the new
    // session: 1 row from the other connection plus 2 here gives 3.
    for (int round = 0; round < 2; ++round) {
        insert.Execute();
        Connection.Close();
        Open(Connection);
    }
    EXPECT_EQ(Count(t), 3);
}

TEST_P(AdoBackendTest, ValueThatCannotBeConvertedRaisesBeforeAnythingIsSent)
{
    const QString t = QStringLiteral("ado_convert");
    Exec(QStringLiteral("CREATE TABLE %1 (v INTEGER)").arg(t));
    TADOCommand command;
    command.SetActiveConnection(&Connection);
    command.SetCommandText(QStringLiteral("INSERT INTO %1 (v) VALUES (?)").arg(t));
    TADOParameter &v = command.CreateParameter(QStringLiteral("Wert"), adInteger, 0);
    // Too large for INTEGER, an unsigned value with all bits set, and an error variant: none
    // converts to adInteger.
    const TVariant refused[] = {TVariant::FromR8(1e300), TVariant::FromUI8(~0ull),
                                TVariant::FromError(-1)};
    for (const TVariant &value : refused) {
        v.Value = value;
        try {
            command.Execute();
            ADD_FAILURE() << "accepted " << value.ToString().toStdString();
        } catch (const EADOError &error) {
            // The message names the parameter in quotes, "Wert".
            EXPECT_TRUE(error.Message().contains(QLatin1String("\"Wert\""))) << error.what();
        }
    }
    // No row was inserted for any of the refused values.
    EXPECT_EQ(Count(t), 0);
}

TEST_P(AdoBackendTest, CatalogListsTablesAndViewsWithColumnTypesAndSizes)
{
    const QString plain = QStringLiteral("ado_Cat");
    const QString quoted = QStringLiteral("Ado_Quoted");
    const QString view = QStringLiteral("ado_cat_view");
    Exec(QStringLiteral("CREATE TABLE %1 (c_int INTEGER, c_small SMALLINT, c_big BIGINT, "
                        "c_vc VARCHAR(20), c_ch CHAR(5), c_dbl DOUBLE PRECISION, c_real REAL, "
                        "c_num NUMERIC(10,2), c_ts TIMESTAMP, c_date DATE, Mixed_Case INTEGER)")
             .arg(plain));
    Exec(QStringLiteral("CREATE TABLE \"%1\" (\"Quoted\" VARCHAR(7))").arg(quoted));
    Exec(QStringLiteral("CREATE VIEW %1 AS SELECT c_int FROM %2").arg(view, plain));

    TADOXCatalog catalog(&Connection);
    // Unquoted names fold to lower case on PostgreSQL; SQLite keeps them as written.
    const QString plainName = IsPostgres() ? plain.toLower() : plain;
    // Linear search by exact name over the catalog's tables; returns -1 when none matches.
    const auto find = [&](const QString &name) {
        for (int i = 0; i < catalog.TableCount(); ++i)
            if (catalog.Tables(i).Name == name)
                return i;
        return -1;
    };
    const int plainIndex = find(plainName);
    const int quotedIndex = find(quoted);
    const int viewIndex = find(IsPostgres() ? view.toLower() : view);
    ASSERT_GE(plainIndex, 0);
    ASSERT_GE(quotedIndex, 0);
    ASSERT_GE(viewIndex, 0);
    EXPECT_EQ(catalog.Tables(plainIndex).Type, QStringLiteral("TABLE"));
    EXPECT_EQ(catalog.Tables(quotedIndex).Type, QStringLiteral("TABLE"));
    EXPECT_EQ(catalog.Tables(viewIndex).Type, QStringLiteral("VIEW"));
    // An index equal to TableCount is out of range and raises EListError.
    EXPECT_THROW(catalog.Tables(catalog.TableCount()), EListError);
    // Only what an unqualified name reaches: no tables of the system schemas.
    for (int i = 0; i < catalog.TableCount(); ++i) {
        const TADOXTable &table = catalog.Tables(i);
        EXPECT_NE(table.Schema, QStringLiteral("pg_catalog")) << table.Name.toStdString();
        EXPECT_NE(table.Schema, QStringLiteral("information_schema")) << table.Name.toStdString();
    }

    struct TExpected
    {
        const char *Name;
        DataTypeEnum Type;
        std::int32_t Size;
    };
    // psqlODBC's Unicode driver reports text columns as wide and DOUBLE PRECISION as SQL_FLOAT;
    // the SQLite driver reports narrow text, CHAR as VARCHAR and REAL and NUMERIC as DOUBLE,
    // the storage classes SQLite keeps them in.
    const bool pg = IsPostgres();
    // In column creation order; for fixed types, Size is the byte width, such as 4 for INTEGER, 2
    // for SMALLINT and 8 for BIGINT.
    const TExpected expected[] = {
        {"c_int", adInteger, 4},
        {"c_small", adSmallInt, 2},
        {"c_big", adBigInt, 8},
        {"c_vc", pg ? adVarWChar : adVarChar, 20},
        {"c_ch", pg ? adWChar : adVarChar, 5},
        {"c_dbl", adDouble, 8},
        {"c_real", pg ? adSingle : adDouble, pg ? 4 : 8},
        {"c_num", pg ? adNumeric : adDouble, pg ? 19 : 8},
        {"c_ts", adDBTimeStamp, 16},
        {"c_date", adDBDate, 6},
        {IsPostgres() ? "mixed_case" : "Mixed_Case", adInteger, 4},
    };
    // The test expects the columns in declaration order, one entry per column.
    const std::vector<TADOXColumn> &columns = catalog.Columns(plainIndex);
    ASSERT_EQ(columns.size(), std::size(expected));
    for (std::size_t i = 0; i < columns.size(); ++i) {
        SCOPED_TRACE(expected[i].Name);
        EXPECT_EQ(columns[i].Name, QString::fromLatin1(expected[i].Name));
        EXPECT_EQ(columns[i].Type, expected[i].Type);
        EXPECT_EQ(columns[i].DefinedSize, expected[i].Size);
    }
    const std::vector<TADOXColumn> &quotedColumns = catalog.Columns(quotedIndex);
    ASSERT_EQ(quotedColumns.size(), 1u);
    // A quoted column keeps its case and its declared size of 7.
    EXPECT_EQ(quotedColumns[0].Name, QStringLiteral("Quoted"));
    EXPECT_EQ(quotedColumns[0].DefinedSize, 7);
    // A view lists only its selected column.
    ASSERT_EQ(catalog.Columns(viewIndex).size(), 1u);
    EXPECT_EQ(catalog.Columns(viewIndex)[0].Name, QStringLiteral("c_int"));
}

TEST_P(AdoBackendTest, QuotedNamesNullabilityAndABoundScalarQuery)
{
    // The standard's quote on both drivers; every name below goes through it.
    EXPECT_EQ(Connection.IdentifierQuote(), QStringLiteral("\""));
    // The space in the name makes quoting necessary.
    const QString t = QStringLiteral("Ado Mixed");
    Exec(QStringLiteral("CREATE TABLE %1 (%2 INTEGER NOT NULL, %3 VARCHAR(10))")
             .arg(Connection.QuoteIdentifier(t), Connection.QuoteIdentifier(QStringLiteral("Key")),
                  Connection.QuoteIdentifier(QStringLiteral("Zoll\"Maß"))));
    Exec(QStringLiteral("INSERT INTO %1 VALUES (5, 'x')").arg(Connection.QuoteIdentifier(t)));

    TADOXCatalog catalog(&Connection);
    // FindTable matches the upper-cased name and returns the index of the entry, whose Name keeps
    // the stored spelling.
    const int index = catalog.FindTable(t.toUpper());
    ASSERT_GE(index, 0);
    EXPECT_EQ(catalog.Tables(index).Name, t);
    // FindColumn also ignores case and returns the column with its stored name, or null when no
    // column matches, as for "Kee".
    const TADOXColumn *key = catalog.FindColumn(index, QStringLiteral("KEY"));
    const TADOXColumn *text = catalog.FindColumn(index, QStringLiteral("zoll\"maß"));
    ASSERT_NE(key, nullptr);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(key->Name, QStringLiteral("Key"));
    EXPECT_FALSE(key->Nullable);
    EXPECT_TRUE(text->Nullable);
    EXPECT_EQ(catalog.FindColumn(index, QStringLiteral("Kee")), nullptr);

    TADOCommand count;
    count.SetActiveConnection(&Connection);
    count.SetCommandText(
        QStringLiteral("SELECT COUNT(*) FROM %1 WHERE (%2 = ?)")
            .arg(Connection.QuoteIdentifier(t), Connection.QuoteIdentifier(QStringLiteral("Key"))));
    TADOParameter &value = count.CreateParameter(QStringLiteral("Key"), adInteger, 0);
    // ExecuteScalar gives the first column of the first row: a key of 5 counts 1 row, and 6 counts
    // 0.
    for (const auto &[given, rows] : {std::pair{5, 1}, std::pair{6, 0}}) {
        value.Value = TVariant::FromI4(given);
        EXPECT_EQ(count.ExecuteScalar().ToInt64(), rows) << given;
    }
    TADOCommand none;
    none.SetActiveConnection(&Connection);
    none.SetCommandText(
        QStringLiteral("SELECT %1 FROM %2 WHERE 1 = 0")
            .arg(Connection.QuoteIdentifier(QStringLiteral("Key")), Connection.QuoteIdentifier(t)));
    // A query with no rows gives Null from ExecuteScalar.
    EXPECT_TRUE(none.ExecuteScalar().IsNull());
}

TEST_P(AdoBackendTest, ValueHandlerReplacesWhatDoesNotFitBeforeAnythingIsSent)
{
    const QString t = QStringLiteral("ado_fit");
    Exec(QStringLiteral("CREATE TABLE %1 (n NUMERIC(10,2), d DOUBLE PRECISION, s VARCHAR(3), "
                        "i INTEGER)")
             .arg(t));
    TADOCommand command;
    command.SetActiveConnection(&Connection);
    command.SetCommandText(
        QStringLiteral("INSERT INTO %1 (n, d, s, i) VALUES (?, ?, ?, ?)").arg(t));
    command.CreateParameter(QStringLiteral("n"), adNumeric, 0).Value =
        TVariant::FromR8(std::numeric_limits<double>::quiet_NaN());
    command.CreateParameter(QStringLiteral("d"), adDouble, 0).Value =
        TVariant::FromR8(std::numeric_limits<double>::infinity());
    command.CreateParameter(QStringLiteral("s"), adVarChar, 3).Value =
        TVariant::FromString(QStringLiteral("abcdef"));
    // An array variant cannot go into an INTEGER column.
    command.CreateParameter(QStringLiteral("i"), adInteger, 0).Value =
        TVariant::FromArray(VT_I4, {TVariant::FromI4(1)});
    QStringList asked;
    command.SetValueHandler(
        [&](int index, TADOParameter &parameter, TADOValueProblem problem, const QString &message) {
            asked << QStringLiteral("%1:%2").arg(index).arg(
                problem == TADOValueProblem::TooLong ? "long" : "unfit");
            EXPECT_TRUE(message.contains(QLatin1Char('"') + parameter.Name + QLatin1Char('"')));
            parameter.Value = problem == TADOValueProblem::TooLong
                                  ? TVariant::FromString(parameter.Value.AsString().left(3))
                                  : TVariant::Null();
            return true;
        });
    EXPECT_EQ(command.Execute(), 1);
    // NaN, infinity and the array are unfit; "abcdef" is too long for VARCHAR(3) and is cut to
    // "abc".
    EXPECT_EQ(asked, (QStringList{"0:unfit", "1:unfit", "2:long", "3:unfit"}));
    EXPECT_EQ(Count(t, QStringLiteral("n IS NULL AND d IS NULL AND s = 'abc' AND i IS NULL")), 1);

    // A handler that declines: what cannot be represented raises, and nothing is sent.
    command.Parameters(0).Value = TVariant::FromR8(std::numeric_limits<double>::quiet_NaN());
    command.SetValueHandler(
        [](int, TADOParameter &, TADOValueProblem, const QString &) { return false; });
    // A declining handler makes Execute raise before sending, so the table still has 1 row.
    EXPECT_THROW(command.Execute(), EADOError);
    EXPECT_EQ(Count(t), 1);
}

// Column types, sizes and nullability, and the variant type of every value of the first row: what
// a native path and the ODBC path of one database must report alike.
inline QStringList DescribeThrough(const TTestDatabase &database, const QString &table,
                                   const QString &query)
{
    TADOConnection connection;
    // Opens its own connection, so the description does not depend on any fixture state.
    connection.Open(database.ConnectionString, database.UserID, database.Password);
    QStringList described;
    TADOXCatalog catalog(&connection);
    const int index = catalog.FindTable(table);
    // A missing table gives a one-line result instead of an exception, so comparing two
    // descriptions shows the difference.
    if (index < 0)
        return {QStringLiteral("no table")};
    // One line per column: name, the type enum as a number, defined size and nullability.
    for (const TADOXColumn &column : catalog.Columns(index))
        described << QStringLiteral("%1 %2 %3 %4")
                         .arg(column.Name)
                         .arg(int(column.Type))
                         .arg(column.DefinedSize)
                         .arg(column.Nullable);
    TADORecordset recordset;
    recordset.Open(query, &connection);
    for (int i = 0; i < recordset.FieldCount(); ++i)
        described << QStringLiteral("field %1: %2 %3")
                         .arg(i)
                         .arg(int(recordset.Fields(i).Type()))
                         .arg(recordset.Fields(i).ToString(QLocale::c()));
    return described;
}
