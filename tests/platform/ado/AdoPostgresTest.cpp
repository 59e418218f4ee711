// The database layer on psqlODBC, against the server of the ctest fixture tw_postgres.
#include "AdoBackendTests.h"

INSTANTIATE_TEST_SUITE_P(Ado, AdoBackendTest,
                         ::testing::Values(PostgresBackend, PostgresOdbcBackend), BackendName);

using AdoPostgresTest = AdoBackendTest;
INSTANTIATE_TEST_SUITE_P(Ado, AdoPostgresTest,
                         ::testing::Values(PostgresBackend, PostgresOdbcBackend), BackendName);

TEST_P(AdoPostgresTest, WrongPasswordRaisesTheServerText)
{
    TADOConnection connection;
    try {
        connection.Open(m_ConnectionString, m_User, QStringLiteral("falsch"));
        ADD_FAILURE() << "opened with a wrong password";
    } catch (const EADOError &error) {
        EXPECT_TRUE(error.Message().contains(QLatin1String("password authentication failed")))
            << error.what();
        EXPECT_FALSE(error.SQLState().isEmpty());
    }
    EXPECT_EQ(connection.State(), adStateClosed);
}

TEST_P(AdoPostgresTest, RefusedValueRaisesTheServerMessageAndKeepsTheTransaction)
{
    const QString t = QStringLiteral("ado_refused");
    Exec(QStringLiteral("CREATE TABLE %1 (v INTEGER, at TIMESTAMP)").arg(t));
    TADOCommand command;
    command.SetActiveConnection(&Connection);
    command.SetCommandText(QStringLiteral("INSERT INTO %1 (v, at) VALUES (?, ?)").arg(t));
    TADOParameter &v = command.CreateParameter(QStringLiteral("v"), adInteger, 0);
    TADOParameter &at = command.CreateParameter(QStringLiteral("at"), adDBTimeStamp, 0);

    Connection.BeginTrans();
    v.Value = TVariant::FromI4(1);
    at.Value = TVariant::FromString(QStringLiteral("2026-12-11 10:00:00"));
    command.Execute();
    struct TRefused
    {
        TVariant Value, Stamp;
        // Part of the server's message; psqlODBC turns a time stamp text it cannot read into
        // a zero date before the server sees it, libpq sends the text as it is.
        const char *Says;
        const char *SaysNative;
    };
    const TRefused refused[] = {
        {TVariant::FromString(QStringLiteral("abc")), at.Value, "\"abc\"", "\"abc\""},
        {TVariant::FromI4(2), TVariant::FromString(QStringLiteral("kein Datum")), "date/time",
         "\"kein Datum\""},
    };
    const bool odbc = m_ConnectionString.contains(QLatin1String("Driver=ODBC"));
    for (const auto &[value, stamp, odbcSays, nativeSays] : refused) {
        const char *says = odbc ? odbcSays : nativeSays;
        v.Value = value;
        at.Value = stamp;
        try {
            command.Execute();
            ADD_FAILURE() << "accepted " << value.ToString().toStdString();
        } catch (const EADOError &error) {
            // Class 22, data exception: the server refused the value.
            EXPECT_TRUE(error.SQLState().startsWith(QLatin1String("22"))) << error.what();
            EXPECT_TRUE(error.Message().contains(QLatin1String(says))) << error.what();
        }
    }
    v.Value = TVariant::FromI4(3);
    at.Value = TVariant::FromString(QStringLiteral("2026-12-11 11:00:00"));
    command.Execute();
    Connection.CommitTrans();
    EXPECT_EQ(Count(t), 2);
    EXPECT_EQ(Count(t, QStringLiteral("at = '2026-12-11 10:00:00'")), 1);
}

TEST_P(AdoPostgresTest, CatalogTakesANameFromTheFirstSchemaOfTheSearchPathThatHasIt)
{
    // A second schema behind the test's own, which is listed first.
    const QString own = [&] {
        TADOCommand command;
        command.SetActiveConnection(&Connection);
        command.SetCommandText(QStringLiteral("SELECT current_schema()"));
        return command.ExecuteScalar().AsString();
    }();
    const QString later = own + QStringLiteral("_later");
    Exec(QStringLiteral("CREATE SCHEMA %1").arg(later));
    const std::unique_ptr<void, std::function<void(void *)>> dropLater(this, [&](void *) {
        try {
            Exec(QStringLiteral("DROP SCHEMA %1 CASCADE").arg(later));
        } catch (const Exception &e) {
            ADD_FAILURE() << "dropping the second schema failed: " << e.what();
        }
    });
    Exec(QStringLiteral("CREATE TABLE ado_twice (a INTEGER)"));
    Exec(QStringLiteral("CREATE TABLE %1.ado_twice (b INTEGER)").arg(later));
    Exec(QStringLiteral("CREATE TABLE %1.ado_behind (c INTEGER)").arg(later));
    Exec(QStringLiteral("SET search_path TO %1, %2").arg(own, later));

    TADOXCatalog catalog(&Connection);
    std::vector<QString> twice;
    for (int i = 0; i < catalog.TableCount(); ++i)
        if (catalog.Tables(i).Name == QLatin1String("ado_twice"))
            twice.push_back(catalog.Tables(i).Schema);
    EXPECT_EQ(twice, std::vector<QString>{own});
    const int found = catalog.FindTable(QStringLiteral("ado_twice"));
    ASSERT_GE(found, 0);
    EXPECT_NE(catalog.FindColumn(found, QStringLiteral("a")), nullptr);
    const int behind = catalog.FindTable(QStringLiteral("ado_behind"));
    ASSERT_GE(behind, 0);
    EXPECT_EQ(catalog.Tables(behind).Schema, later);
}

// The native path must describe a table exactly as the ODBC driver does, or a document made
// against one would validate differently against the other.
TEST(AdoPostgres, BothPathsDescribeColumnsAndValuesAlike)
{
    const std::unique_ptr<TScratchDatabase> scratch = NewPostgresScratch();
    ASSERT_NE(scratch, nullptr);
    TSqlSession session(scratch->Database());
    session.Execute(QStringLiteral(
        "CREATE TABLE every_type (a INTEGER NOT NULL, b SMALLINT, c BIGINT, d REAL, "
        "e DOUBLE PRECISION, f NUMERIC(10,2), g NUMERIC, h BOOLEAN, i VARCHAR(20), j VARCHAR, "
        "k CHAR(5), l TEXT, m BYTEA, n TIMESTAMP, o TIMESTAMPTZ, p DATE, q TIME, r UUID, "
        "s INTERVAL, t JSON, u OID, v \"char\", w NAME, x TIMETZ, y FLOAT(10), z BIT(3), "
        "aa INTEGER[], ab XML, ac CHAR, ad VARBIT(9), ae TIMESTAMP(0))"));
    session.Execute(QStringLiteral(
        "INSERT INTO every_type VALUES (1, 2, 3, 4.5, 5.25, 6.75, 7, true, 'Grüße', 'j', 'k', "
        "'l', '\\x01ff', '2026-01-02 03:04:05.678', '2026-01-02 03:04:05.678+01', "
        "'2026-01-02', '03:04:05.9', 'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11', '1 day', '{}', "
        "8, 'v', 'w', '03:04:05+01', 9.5, B'101', '{1,2}', '<x/>', 'c', B'11', "
        "'2026-01-02 03:04:05')"));
    session.Close();
    const QString query = QStringLiteral(
        "SELECT *, COUNT(*) OVER (), 1.5, 'text', NULL, 7, false, 2147483648, (-32768)::int2 "
        "FROM every_type");
    TTestDatabase odbc = scratch->Database();
    odbc.ConnectionString += QStringLiteral(";Driver=ODBC");
    const QStringList native =
        DescribeThrough(scratch->Database(), QStringLiteral("every_type"), query);
    const QStringList viaOdbc = DescribeThrough(odbc, QStringLiteral("every_type"), query);
    EXPECT_EQ(native.size(), 31 + 31 + 8);
    ASSERT_EQ(native.size(), viaOdbc.size());
    // One by one, so that a difference names its column.
    for (qsizetype i = 0; i < native.size(); ++i)
        EXPECT_EQ(native[i], viaOdbc[i]);
}
