// The database layer on psqlODBC, against the server of the ctest fixture tw_postgres.
#include "AdoBackendTests.h"

// Runs the shared backend suite once per value, on libpq and on psqlODBC, with BackendName naming
// each instance.
INSTANTIATE_TEST_SUITE_P(Ado, AdoBackendTest,
                         ::testing::Values(PostgresBackend, PostgresOdbcBackend), BackendName);

using AdoPostgresTest = AdoBackendTest;
// The alias gives the PostgreSQL-only tests below the same fixture and the same two backends as
// the shared suite.
INSTANTIATE_TEST_SUITE_P(Ado, AdoPostgresTest,
                         ::testing::Values(PostgresBackend, PostgresOdbcBackend), BackendName);

TEST_P(AdoPostgresTest, WrongPasswordRaisesTheServerText)
{
    TADOConnection connection;
    try {
        // The password is deliberately wrong, so Open must throw EADOError and never reach the
        // failure line below.
        connection.Open(m_ConnectionString, m_User, QStringLiteral("falsch"));
        ADD_FAILURE() << "opened with a wrong password";
    } catch (const EADOError &error) {
        EXPECT_TRUE(error.Message().contains(QLatin1String("password authentication failed")))
            << error.what();
        // SQLSTATE class 08 is a connection exception; the state must come through as the server
        // reported it on both backends.
        EXPECT_EQ(error.SQLState(), QStringLiteral("08001")) << error.what();
    }
    // A refused login must leave the object closed rather than half open.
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

    // PostgreSQL normally aborts a whole transaction after any error. The final insert and the
    // commit only succeed if each refused statement below takes back only itself.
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
    // The first row puts a non-integer text into the INTEGER column next to a valid stamp. The
    // second row puts a valid integer next to a stamp text no parser reads, which is where the two
    // backends word the error differently.
    const TRefused refused[] = {
        {TVariant::FromString(QStringLiteral("abc")), at.Value, "\"abc\"", "\"abc\""},
        {TVariant::FromI4(2), TVariant::FromString(QStringLiteral("kein Datum")), "date/time",
         "\"kein Datum\""},
    };
    // The same test runs the ODBC path when the connection string carries Driver=ODBC, the same
    // marker the describing test appends.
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
    // Only rows 1 and 3 were accepted, so two rows remain. Only the first carries the 10:00 stamp.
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
        // current_schema() is the first schema of the search path that exists, here the test's own
        // one. The second schema is named after it.
        return command.ExecuteScalar().AsString();
    }();
    const QString later = own + QStringLiteral("_later");
    Exec(QStringLiteral("CREATE SCHEMA %1").arg(later));
    // A scope guard whose deleter drops the second schema on every exit, including an ASSERT's
    // early return. `this` only serves as a non-null pointer so the deleter runs. Errors are
    // caught inside, since a destructor must not throw.
    const std::unique_ptr<void, std::function<void(void *)>> dropLater(this, [&](void *) {
        try {
            Exec(QStringLiteral("DROP SCHEMA %1 CASCADE").arg(later));
        } catch (const Exception &e) {
            ADD_FAILURE() << "dropping the second schema failed: " << e.what();
        }
    });
    // Unqualified, this lands in the test's own schema. The same name is then created in the later
    // schema with a different column.
    Exec(QStringLiteral("CREATE TABLE ado_twice (a INTEGER)"));
    Exec(QStringLiteral("CREATE TABLE %1.ado_twice (b INTEGER)").arg(later));
    Exec(QStringLiteral("CREATE TABLE %1.ado_behind (c INTEGER)").arg(later));
    // The order matters: the own schema is searched first, then the later one.
    Exec(QStringLiteral("SET search_path TO %1, %2").arg(own, later));

    TADOXCatalog catalog(&Connection);
    std::vector<QString> twice;
    // ado_twice must appear once, from the first schema that has it. The later schema's table of
    // the same name is hidden.
    for (int i = 0; i < catalog.TableCount(); ++i)
        if (catalog.Tables(i).Name == QLatin1String("ado_twice"))
            twice.push_back(catalog.Tables(i).Schema);
    EXPECT_EQ(twice, std::vector<QString>{own});
    const int found = catalog.FindTable(QStringLiteral("ado_twice"));
    ASSERT_GE(found, 0);
    // Column a exists only in the own schema's table, so finding it proves FindTable picked that
    // one and not the table with column b.
    EXPECT_NE(catalog.FindColumn(found, QStringLiteral("a")), nullptr);
    const int behind = catalog.FindTable(QStringLiteral("ado_behind"));
    ASSERT_GE(behind, 0);
    // A name found only in the later schema still resolves, and it reports that schema.
    EXPECT_EQ(catalog.Tables(behind).Schema, later);
}

// The native path must describe a table exactly as the ODBC driver does, or a document made
// against one would validate differently against the other.
TEST(AdoPostgres, BothPathsDescribeColumnsAndValuesAlike)
{
    // This test is not parameterized because it opens both paths itself on one scratch database.
    const std::unique_ptr<TScratchDatabase> scratch = NewPostgresScratch();
    ASSERT_NE(scratch, nullptr);
    TSqlSession session(scratch->Database());
    // One column per type, so every type mapping is compared, including arrays, bit strings,
    // intervals and time zone types.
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
    // The setup session is closed before the two describing connections open.
    session.Close();
    // Besides all table columns, the query adds a window function and untyped and typed literals.
    // Among them are a bare NULL, 2147483648 just past the int4 range and an int2 cast, whose
    // result types each path must report alike.
    const QString query = QStringLiteral(
        "SELECT *, COUNT(*) OVER (), 1.5, 'text', NULL, 7, false, 2147483648, (-32768)::int2 "
        "FROM every_type");
    TTestDatabase odbc = scratch->Database();
    // Appending Driver=ODBC to the same database switches to the psqlODBC path.
    odbc.ConnectionString += QStringLiteral(";Driver=ODBC");
    const QStringList native =
        DescribeThrough(scratch->Database(), QStringLiteral("every_type"), query);
    const QStringList viaOdbc = DescribeThrough(odbc, QStringLiteral("every_type"), query);
    // 31 table columns (a to z and aa to ae) are described once by name and once through the
    // query, plus the query's 8 extra expressions: 31 + 31 + 8 = 70.
    EXPECT_EQ(native.size(), 31 + 31 + 8);
    ASSERT_EQ(native.size(), viaOdbc.size());
    // One by one, so that a difference names its column.
    for (qsizetype i = 0; i < native.size(); ++i)
        EXPECT_EQ(native[i], viaOdbc[i]);
}

// Inside a transaction every statement runs behind a savepoint: a failure, even of the first
// statement or of one that had written rows before it failed, takes back only its own work.
TEST_P(AdoPostgresTest, FailedStatementTakesBackOnlyItsOwnRows)
{
    const QString t = QStringLiteral("ado_partial");
    Exec(QStringLiteral("CREATE TABLE %1 (v INTEGER NOT NULL)").arg(t));
    TADOCommand insert;
    insert.SetActiveConnection(&Connection);
    insert.SetCommandText(QStringLiteral("INSERT INTO %1 (v) VALUES (?)").arg(t));
    TADOParameter &v = insert.CreateParameter(QStringLiteral("v"), adInteger, 0);

    Connection.BeginTrans();
    // NULL into a NOT NULL column fails as the very first statement, before any earlier savepoint
    // could exist.
    v.Value = TVariant::Null();
    EXPECT_THROW(insert.Execute(), EADOError); // the transaction's first statement
    v.Value = TVariant::FromI4(1);
    EXPECT_EQ(insert.Execute(), 1);
    // Rows 10 and 11 are written before the third row fails.
    EXPECT_THROW(Exec(QStringLiteral("INSERT INTO %1 (v) SELECT CASE WHEN g < 3 THEN g + 9 END "
                                     "FROM generate_series(1, 3) g")
                          .arg(t)),
                 EADOError);
    // A failure while opening a recordset must be taken back the same way as one from a command.
    TADORecordset failing;
    EXPECT_THROW(failing.Open(QStringLiteral("SELECT 1 / 0"), &Connection), EADOError);
    v.Value = TVariant::FromI4(2);
    EXPECT_EQ(insert.Execute(), 1);
    Connection.CommitTrans();
    // The check goes through a separate session after the commit, so it sees only what was really
    // stored: 1 and 2, not 10 or 11.
    TSqlSession session(m_Scratch->Database());
    EXPECT_EQ(session.Column(QStringLiteral("SELECT v FROM %1 ORDER BY v").arg(t)),
              (QStringList{"1", "2"}));
}

// "?" is a marker only where a value can stand: not in strings, quoted names or comments.
TEST_P(AdoPostgresTest, MarkersInStringsNamesAndCommentsStayAsWritten)
{
    // The table and column names themselves contain "?" inside double quotes, so they must not
    // count as markers.
    Exec(QStringLiteral("CREATE TABLE \"q?t\" (\"a?\" INTEGER, b VARCHAR(20))"));
    TADOCommand insert;
    insert.SetActiveConnection(&Connection);
    // The block comment nests as PostgreSQL allows, so its third "?" is still inside the comment.
    // '?''?' is one string with a doubled quote. That leaves exactly two markers, the first value
    // and the one after ||.
    insert.SetCommandText(QStringLiteral("INSERT INTO \"q?t\" (\"a?\", b) -- a ? in a comment\n"
                                         "VALUES (?, /* ? /* nested ? */ ? */ '?''?' || ?)"));
    insert.CreateParameter(QStringLiteral("a"), adInteger, 0).Value = TVariant::FromI4(5);
    insert.CreateParameter(QStringLiteral("b"), adVarWChar, 10).Value =
        TVariant::FromString(QStringLiteral("x"));
    EXPECT_EQ(insert.Execute(), 1);
    TSqlSession session(m_Scratch->Database());
    // The row is read back as "5|?'?x": 5 for "a?", and the string '?''?' joined with the bound
    // "x" for b.
    EXPECT_EQ(session.Texts(QStringLiteral("SELECT \"a?\", b FROM \"q?t\"")),
              QStringList{QStringLiteral("5|?'?x")});

    // PostgreSQL's own strings: with backslash escapes, and dollar-quoted.
    TADOCommand query;
    query.SetActiveConnection(&Connection);
    query.SetCommandText(QStringLiteral("SELECT E'\\'?' || $q1$?$'$q1$ || $$?$$ || ?"));
    query.CreateParameter(QStringLiteral("p"), adVarWChar, 10).Value =
        TVariant::FromString(QStringLiteral("!"));
    EXPECT_EQ(query.ExecuteScalar().ToString(), QStringLiteral("'??$'?!"));
}

// The server's SQLSTATE reaches the caller on both paths, with the server's text.
TEST_P(AdoPostgresTest, ErrorsCarryTheServerStateAndText)
{
    Exec(QStringLiteral("CREATE TABLE ado_state (k INTEGER PRIMARY KEY, v INTEGER NOT NULL)"));
    Exec(QStringLiteral("INSERT INTO ado_state VALUES (1, 1)"));
    // Each case pairs a statement with the five-character SQLSTATE and a part of the server's
    // message it must raise: not null, unique, undefined table, division by zero and syntax error.
    const struct
    {
        const char *Sql;
        const char *State;
        const char *Text;
    } cases[] = {
        {"INSERT INTO ado_state VALUES (2, NULL)", "23502", "null value in column \"v\""},
        {"INSERT INTO ado_state VALUES (1, 1)", "23505", "duplicate key value"},
        {"INSERT INTO ado_nowhere VALUES (1)", "42P01", "\"ado_nowhere\" does not exist"},
        {"INSERT INTO ado_state VALUES (3, 1 / 0)", "22012", "division by zero"},
        {"INSERT ado_state", "42601", "syntax error"},
    };
    for (const auto &c : cases) {
        // SCOPED_TRACE puts the statement into every failure message of this iteration.
        SCOPED_TRACE(c.Sql);
        try {
            Exec(QString::fromUtf8(c.Sql));
            ADD_FAILURE() << "executed";
        } catch (const EADOError &error) {
            EXPECT_EQ(error.SQLState(), QString::fromLatin1(c.State)) << error.what();
            EXPECT_TRUE(error.Message().contains(QLatin1String(c.Text))) << error.what();
        }
    }
    // Only the row from the setup remains, so none of the failing statements left anything behind.
    EXPECT_EQ(Count(QStringLiteral("ado_state")), 1);
}

// The server cancels a statement at the command timeout, and the connection goes on; a server
// that does not answer at all is the writer's timeout test.
TEST_P(AdoPostgresTest, StatementRunningPastTheCommandTimeoutIsCancelled)
{
    TADOConnection connection;
    // A one-second limit against a sixty-second sleep makes the server cancel the statement long
    // before it ends.
    connection.CommandTimeout = 1;
    Open(connection);
    // The cancel happens inside a transaction, so the statement after it also shows that the
    // transaction is still usable.
    connection.BeginTrans();
    TADORecordset recordset;
    try {
        recordset.Open(QStringLiteral("SELECT pg_sleep(60)"), &connection);
        ADD_FAILURE() << "finished";
    } catch (const EADOError &error) {
        // 57014 is PostgreSQL's state for a cancelled query.
        EXPECT_EQ(error.SQLState(), QStringLiteral("57014")) << error.what();
        EXPECT_TRUE(error.Message().contains(QLatin1String("statement timeout"))) << error.what();
    }
    // The recordset is closed before it is reused on the same connection.
    recordset.Close();
    recordset.Open(QStringLiteral("SELECT 41 + 1"), &connection);
    EXPECT_EQ(recordset.Fields(0).ToInt64(), 42);
    recordset.Close();
    connection.CommitTrans();
}

// A connection lives for weeks: statements that were replaced or went with their command must
// not stay prepared on the server, also when everything runs in transactions.
TEST(AdoPostgres, StatementsNoLongerNeededAreFreedOnTheServer)
{
    const std::unique_ptr<TScratchDatabase> scratch = NewPostgresScratch();
    ASSERT_NE(scratch, nullptr);
    TSqlSession session(scratch->Database());
    TADOConnection &connection = session.Connection();
    TADOCommand count;
    count.SetActiveConnection(&connection);
    // pg_prepared_statements lists the statements prepared in the current session only, so it
    // counts this connection's own.
    count.SetCommandText(QStringLiteral("SELECT COUNT(*) FROM pg_prepared_statements"));
    const std::int64_t before = count.ExecuteScalar().ToInt64();
    TADOCommand command;
    command.SetActiveConnection(&connection);
    TADOParameter &value = command.CreateParameter(QStringLiteral("v"), adInteger, 0);
    value.Value = TVariant::FromI4(1);
    connection.BeginTrans();
    // Each pass replaces the command's text, and each result is 1 + i, showing the new text is
    // what runs. The earlier four prepared statements must be released, even inside the open
    // transaction.
    for (int i = 0; i < 5; ++i) {
        command.SetCommandText(QStringLiteral("SELECT ? + %1").arg(i));
        EXPECT_EQ(command.ExecuteScalar().ToInt64(), 1 + i);
    }
    {
        // This command is destroyed at the end of the block, and its prepared statement must go
        // with it.
        TADOCommand gone;
        gone.SetActiveConnection(&connection);
        gone.SetCommandText(QStringLiteral("SELECT 1"));
        gone.Execute();
    }
    // Only the last text of the command stays.
    EXPECT_EQ(count.ExecuteScalar().ToInt64(), before + 1);
    connection.CommitTrans();
}

// Both paths must leave the same values in the table, or a database written by one reads
// differently through the other.
TEST_P(AdoPostgresTest, BoundValuesAreStoredAlikeOnBothPaths)
{
    const QString t = QStringLiteral("ado_stored");
    Exec(QStringLiteral("CREATE TABLE %1 (k INTEGER, ts TIMESTAMP, d DATE, tm TIME, b BOOLEAN, "
                        "n NUMERIC, f DOUBLE PRECISION, r REAL, s TEXT, v VARCHAR(30), "
                        "by BYTEA, i BIGINT)")
             .arg(t));
    // 9 milliseconds, which the server shows as .009 in the stored text.
    const TDateTime stamp = EncodeDateTime(QDate(2026, 3, 5), QTime(6, 7, 8, 9));
    const struct
    {
        const char *Column;
        DataTypeEnum Type;
        TVariant Value;
        const char *Stored; // the column's value as the server writes it as text
    } cases[] = {
        {"ts", adDBTimeStamp, TVariant::FromDate(stamp), "2026-03-05 06:07:08.009"},
        {"ts", adDBTimeStamp, TVariant::FromString(QStringLiteral("2026-03-05 06:07")),
         "2026-03-05 06:07:00"},
        {"d", adDBDate, TVariant::FromDate(stamp), "2026-03-05"},
        {"tm", adDBTime, TVariant::FromDate(stamp), "06:07:08"},
        {"b", adBoolean, TVariant::FromBool(true), "true"},
        {"b", adBoolean, TVariant::FromI4(0), "false"},
        {"n", adNumeric, TVariant::FromCY(-5000), "-0.5000"},
        {"n", adNumeric, TVariant::FromR8(0.1), "0.1"},
        {"f", adDouble, TVariant::FromR8(0.1), "0.1"},
        {"f", adDouble, TVariant::FromR8(-1.5e300), "-1.5e+300"},
        {"r", adSingle, TVariant::FromR8(1.1), "1.1"},
        {"s", adVarWChar, TVariant::FromString(QStringLiteral("Öl – 2")), "Öl – 2"},
        {"s", adVarWChar, TVariant::FromR8(2.5), "2.5"},
        {"v", adVarChar, TVariant::FromDate(stamp), "2026-03-05 06:07:08.009"},
        {"by", adVarBinary,
         TVariant::FromArray(VT_UI1, {TVariant::FromUI1(1), TVariant::FromUI1(255)}), "\\x01ff"},
        {"i", adBigInt, TVariant::FromI8(-(std::int64_t(1) << 40)), "-1099511627776"},
        {"i", adUnsignedBigInt, TVariant::FromUI8(7), "7"},
        {"i", adInteger, TVariant::FromString(QStringLiteral("12")), "12"},
        {"i", adBoolean, TVariant::FromBool(true), "1"},
        {"s", adBoolean, TVariant::FromBool(false), "0"},
        {"f", adDouble, TVariant::Null(), ""},
    };
    QStringList expected;
    QStringList stored;
    int k = 0;
    for (const auto &c : cases) {
        TADOCommand insert;
        insert.SetActiveConnection(&Connection);
        insert.SetCommandText(
            QStringLiteral("INSERT INTO %1 (k, %2) VALUES (?, ?)").arg(t, QLatin1String(c.Column)));
        // k counts up from 1, so each case gets its own row and its result can be read back alone.
        insert.CreateParameter(QStringLiteral("k"), adInteger, 0).Value = TVariant::FromI4(++k);
        insert.CreateParameter(QStringLiteral("v"), c.Type, 0).Value = c.Value;
        // A refused case is reported and the loop goes on, so every case still lands in both
        // lists.
        try {
            EXPECT_EQ(insert.Execute(), 1) << c.Column;
        } catch (const EADOError &error) {
            ADD_FAILURE() << k << " " << c.Column << ": " << error.what();
        }
        expected << QStringLiteral("%1|%2").arg(k).arg(QString::fromUtf8(c.Stored));
        // The value is read back through a separate session and cast to text on the server. The
        // comparison therefore uses the server's own spelling, with the C locale and empty for
        // NULL.
        stored << QString::number(k) + u'|' +
                      TSqlSession(m_Scratch->Database())
                          .Query(QStringLiteral("SELECT CAST(%1 AS TEXT) FROM %2 WHERE k = %3")
                                     .arg(QLatin1String(c.Column), t)
                                     .arg(k))
                          .ToString(QLocale::c());
    }
    // The whole lists are compared at once, so one failure shows every differing case with its
    // key.
    EXPECT_EQ(stored, expected);
}

// A constraint checked at the commit refuses it: nothing of the transaction stays, and the
// connection starts the next one.
TEST_P(AdoPostgresTest, RefusedCommitRollsBackAndEndsTheTransaction)
{
    Exec(QStringLiteral("CREATE TABLE ado_parent (k INTEGER PRIMARY KEY)"));
    // The foreign key is deferred, so the check runs only at the commit.
    Exec(QStringLiteral("CREATE TABLE ado_child (k INTEGER REFERENCES ado_parent "
                        "DEFERRABLE INITIALLY DEFERRED)"));
    Connection.BeginTrans();
    Exec(QStringLiteral("INSERT INTO ado_parent VALUES (1)"));
    // No parent 2 exists, which the deferred check refuses when the transaction commits.
    Exec(QStringLiteral("INSERT INTO ado_child VALUES (2)"));
    try {
        Connection.CommitTrans();
        ADD_FAILURE() << "committed";
    } catch (const EADOError &error) {
        // 23503 is the foreign key violation, raised by CommitTrans itself.
        EXPECT_EQ(error.SQLState(), QStringLiteral("23503")) << error.what();
    }
    // After a refused commit the connection must not still consider itself inside the transaction.
    EXPECT_FALSE(Connection.InTransaction());
    // The parent row, which was valid on its own, is gone too, because the whole transaction was
    // rolled back.
    EXPECT_EQ(Count(QStringLiteral("ado_parent")), 0);
    // A new transaction starts and commits normally on the same connection.
    Connection.BeginTrans();
    Exec(QStringLiteral("INSERT INTO ado_parent VALUES (1)"));
    Connection.CommitTrans();
    EXPECT_EQ(Count(QStringLiteral("ado_parent")), 1);
}

// The native path reads the keys the ODBC translation reads, and the ODBC driver's own.
TEST(AdoPostgres, NativePathTakesTheServerFromEitherSpelling)
{
    // Without a running test server this test fails rather than passing silently.
    const std::optional<TPostgresTestServer> server = PostgresTestServer();
    ASSERT_TRUE(server);
    const QString port = QString::number(server->Port);
    // Host and port are given in Data Source, in Data Source with the host in brackets, as Server
    // with Port, and as Host with Port plus credentials in the text itself.
    const QString spellings[] = {
        QStringLiteral("Provider=PostgreSQL;Data Source=%1:%2;Initial Catalog=%3"),
        QStringLiteral("Provider=PostgreSQL;Data Source=[%1]:%2;Initial Catalog=%3"),
        QStringLiteral("Provider=PostgreSQL;Server=%1;Port=%2;Database=%3"),
        QStringLiteral("Provider=PostgreSQL;Host=%1;Port=%2;Database=%3;User ID=%4;Password=%5"),
    };
    for (const QString &spelling : spellings) {
        const QString text =
            spelling.arg(server->Host, port, server->Database, server->User, server->Password);
        SCOPED_TRACE(text.toStdString());
        // Only the last spelling carries credentials, so Open then gets empty user and password
        // and must take them from the text.
        const bool credentialsInText = text.contains(QLatin1String("Password="));
        TADOConnection connection;
        connection.Open(text, credentialsInText ? QString() : server->User,
                        credentialsInText ? QString() : server->Password);
        TADORecordset recordset;
        recordset.Open(QStringLiteral("SELECT current_database(), current_user"), &connection);
        // The database and user the server reports prove that each spelling reached the intended
        // database as the intended user.
        EXPECT_EQ(recordset.Fields(0).ToString(), server->Database);
        EXPECT_EQ(recordset.Fields(1).ToString(), server->User);
    }
}
