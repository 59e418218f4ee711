// The database layer on the SQLite ODBC driver, and what needs no database at all.
#include "AdoBackendTests.h"

#include "platform/ado/Backend.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

INSTANTIATE_TEST_SUITE_P(Ado, AdoBackendTest, ::testing::Values(SQLiteBackend, SQLiteOdbcBackend),
                         BackendName);

// Each case pairs a connection string and separately given credentials with the ODBC string
// expected back, so the test pins the whole translation at once.
TEST(AdoConnectionString, TranslatesProvidersToOdbc)
{
    // User and Password stand for the credentials passed beside the string; an empty one adds
    // nothing, as the case with user "u" and no password shows.
    struct TCase
    {
        const char *Given;
        const char *User;
        const char *Password;
        const char *Expected;
    };
    // Traced through the cases: Provider=SQLite becomes Driver=SQLite3 with Database and
    // NoCreat=1. Keys and values are matched without regard to case and trimmed. A PostgreSQL Data
    // Source splits into Server and an optional Port, with IPv6 brackets dropped. A string with
    // only Data Source names a DSN, and MSDASQL's quoted Extended Properties are unwrapped. Items
    // the translation does not know, such as Timeout or CommLog, are kept after the translated
    // ones.
    const TCase cases[] = {
        {"Provider=SQLite;Data Source=/tmp/a.db", "", "",
         "Driver=SQLite3;Database=/tmp/a.db;NoCreat=1"},
        {"provider=sqlite; data source = /tmp/b c.db ;Timeout=5000", "", "",
         "Driver=SQLite3;Database=/tmp/b c.db;NoCreat=1;Timeout=5000"},
        {"Provider=PostgreSQL;Data Source=db.example:5433;Initial Catalog=plant", "writer",
         "geheim",
         "Driver=PostgreSQL Unicode;Server=db.example;Port=5433;Database=plant;"
         "UID=writer;PWD=geheim"},
        {"Provider=PostgreSQL;Data Source=localhost;Initial Catalog=plant", "", "",
         "Driver=PostgreSQL Unicode;Server=localhost;Database=plant"},
        {"Provider=PostgreSQL;Data Source=[::1]:5432;Initial Catalog=x;CommLog=1", "", "",
         "Driver=PostgreSQL Unicode;Server=::1;Port=5432;Database=x;CommLog=1"},
        // Separately given credentials win over those in the string; a password with ";" is
        // braced, a "}" in it doubled.
        {"Provider=PostgreSQL;Data Source=h;Initial Catalog=d;User ID=old;Password=old", "new",
         "a;b}c", "Driver=PostgreSQL Unicode;Server=h;Database=d;UID=new;PWD={a;b}}c}"},
        {"Provider=PostgreSQL;Data Source=h;User ID=kept;Password=\"x;y\"", "", "",
         "Driver=PostgreSQL Unicode;Server=h;UID=kept;PWD={x;y}"},
        {"Data Source=Werk 1", "u", "", "DSN=Werk 1;UID=u"},
        {"Provider=MSDASQL.1;Persist Security Info=False;Data Source=Werk", "", "",
         "DSN=Werk;Persist Security Info=False"},
        {"Provider=MSDASQL;Extended Properties=\"DSN=Werk;Port=1\"", "", "", "DSN=Werk;Port=1"},
        {"Driver={PostgreSQL Unicode};Server=h;Database=d", "u", "p",
         "Driver={PostgreSQL Unicode};Server=h;Database=d;UID=u;PWD=p"},
        {"DSN=Werk;", "", "", "DSN=Werk;"},
        // Driver=ODBC only chooses the path; the driver manager must not look for it.
        {"Provider=SQLite;Driver=ODBC;Data Source=/tmp/a.db", "", "",
         "Driver=SQLite3;Database=/tmp/a.db;NoCreat=1"},
        {"Provider=PostgreSQL;Data Source=h;Initial Catalog=d; driver = odbc ", "u", "",
         "Driver=PostgreSQL Unicode;Server=h;Database=d;UID=u"},
    };
    // Each mismatch is streamed with the given string, so a failure names its case among the
    // fourteen.
    for (const TCase &c : cases)
        EXPECT_EQ(TranslateConnectionString(QString::fromUtf8(c.Given), QString::fromUtf8(c.User),
                                            QString::fromUtf8(c.Password)),
                  QString::fromUtf8(c.Expected))
            << c.Given;
}

// In these cases only an explicit Driver=ODBC item, bare or braced and in any case, moves a SQLite
// or PostgreSQL provider onto the ODBC path. Strings already in ODBC form (Driver=, DSN=, a bare
// Data Source or MSDASQL) go there too.
TEST(AdoConnectionString, SelectsTheBackendTheStringAsksFor)
{
    using ado_detail::TBackendKind;
    const struct
    {
        const char *Given;
        TBackendKind Expected;
    } cases[] = {
        {"Provider=SQLite;Data Source=a.db", TBackendKind::SQLite},
        {"provider=SQLite.3;Data Source=a.db", TBackendKind::SQLite},
        {"Provider=PostgreSQL;Data Source=h;Initial Catalog=d", TBackendKind::PostgreSQL},
        {"Provider=SQLite;Data Source=a.db;Driver=ODBC", TBackendKind::Odbc},
        {"Provider=PostgreSQL;DRIVER={odbc};Data Source=h", TBackendKind::Odbc},
        {"Driver=SQLite3;Database=a.db", TBackendKind::Odbc},
        {"DSN=Werk", TBackendKind::Odbc},
        {"Data Source=Werk", TBackendKind::Odbc},
        {"Provider=MSDASQL;Data Source=Werk", TBackendKind::Odbc},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ado_detail::RequestedBackend(QString::fromUtf8(c.Given)), c.Expected) << c.Given;
}

// SQLiteDatabaseFile returns the absolute file a SQLite string names, with quotes removed and ".."
// folded: "../db/x y.db" against /plant/docs gives /plant/db/x y.db. It returns an empty string
// for :memory:, a file: URI, another provider or a string without a provider.
TEST(AdoConnectionString, RelativeSQLiteFilesAreResolvedAgainstTheBaseFolder)
{
    const struct
    {
        const char *Given;
        const char *Base;
        const char *File;
    } cases[] = {
        {"Provider=SQLite;Data Source=demo.sqlite", "/plant/docs", "/plant/docs/demo.sqlite"},
        {"Provider=SQLite.3;Data Source=\"../db/x y.db\"", "/plant/docs", "/plant/db/x y.db"},
        {"Provider=SQLite;Data Source=/var/a.db", "/plant/docs", "/var/a.db"},
        {"Provider=SQLite;Data Source=:memory:", "/plant", ""},
        {"Provider=SQLite;Data Source=file:a.db?mode=ro", "/plant", ""},
        {"Provider=PostgreSQL;Data Source=demo.sqlite", "/plant", ""},
        {"Data Source=demo.sqlite", "/plant", ""},
    };
    // Each case is checked against its own base folder; an absolute Data Source such as /var/a.db
    // ignores the base.
    for (const auto &c : cases)
        EXPECT_EQ(SQLiteDatabaseFile(QString::fromUtf8(c.Given), QString::fromUtf8(c.Base)),
                  QString::fromUtf8(c.File))
            << c.Given;
    // Without a base folder the current folder counts, as for any relative path.
    EXPECT_EQ(SQLiteDatabaseFile(QStringLiteral("Provider=SQLite;Data Source=d.db"), QString()),
              QDir::current().absoluteFilePath(QStringLiteral("d.db")));
    // With the base folder and true as the last arguments, the resolved path goes into Database
    // and the expected string carries no NoCreat=1.
    EXPECT_EQ(TranslateConnectionString(QStringLiteral("Provider=SQLite;Data Source=d.db"),
                                        QString(), QString(), QStringLiteral("/plant"), true),
              QStringLiteral("Driver=SQLite3;Database=/plant/d.db"));
}

// Opening a missing SQLite file must fail with the absolute path under BaseFolder in the German
// message. It must also leave the connection closed and create no file in either folder.
TEST(AdoConnection, MissingSQLiteFileIsRefusedWithItsFullPathAndNotCreated)
{
    // The temporary folder and whatever is created in it are removed when the test ends.
    QTemporaryDir dir;
    // The path the message must quote is the relative Data Source joined to BaseFolder.
    const QString file = QDir(dir.path()).filePath(QStringLiteral("neu.sqlite"));
    const QString given = QStringLiteral("Provider=SQLite;Data Source=neu.sqlite");
    TADOConnection connection;
    connection.BaseFolder = dir.path();
    try {
        connection.Open(given, QString(), QString());
        ADD_FAILURE() << "opened";
    } catch (const EADOError &error) {
        EXPECT_EQ(error.Message(),
                  QStringLiteral("Die Datenbankdatei \"%1\" existiert nicht.").arg(file));
    }
    EXPECT_EQ(connection.State(), adStateClosed);
    EXPECT_FALSE(QFileInfo::exists(file));
    // The relative name is checked against the current folder too, where an unresolved path would
    // have landed.
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("neu.sqlite")));

    // Only when asked for it explicitly.
    connection.CreateMissingFile = true;
    connection.Open(given, QString(), QString());
    EXPECT_EQ(connection.State(), adStateOpen);
    connection.Close();
    EXPECT_TRUE(QFileInfo::exists(file));

    // Forced through ODBC, the same file opens with the driver the provider names.
    connection.CreateMissingFile = false;
    // The file now exists, so the cleared CreateMissingFile no longer matters; the appended
    // Driver=ODBC sends this open through the ODBC driver.
    connection.Open(given + QStringLiteral(";Driver=ODBC"), QString(), QString());
    EXPECT_EQ(connection.State(), adStateOpen);
}

// Three strings are refused: a provider the translation does not support, MSDASQL with no source,
// and the empty string. Each raises EADOError with a German message.
TEST(AdoConnectionString, UnknownProviderOrNoSourceRaisesInGerman)
{
    const char *refused[] = {"Provider=Microsoft.Jet.OLEDB.4.0;Data Source=c:\\a.mdb",
                             "Provider=MSDASQL", ""};
    for (const char *given : refused) {
        try {
            TranslateConnectionString(QString::fromUtf8(given), QString(), QString());
            ADD_FAILURE() << "accepted " << given;
        } catch (const EADOError &error) {
            // Either prefix is accepted, because the test does not tie each refused string to its
            // own message.
            EXPECT_TRUE(error.Message().startsWith(QLatin1String("Der Provider \"Microsoft.Jet")) ||
                        error.Message().startsWith(QLatin1String("Die Verbindungszeichenfolge")))
                << error.what();
        }
    }
}

// A key counts as a password by its name, never by its value: Password and PWD in any case, and
// Jet OLEDB:Database Password. Only its value becomes "***", with the key's spacing before "="
// kept. A value quoted with double or single quotes or braces is skipped as a whole, up to the
// next ";", even with text after the closing quote. An empty password is still masked, and quoted
// Extended Properties are masked inside.
TEST(AdoConnectionString, MaskHidesEveryPasswordValueAndKeepsTheRest)
{
    const struct
    {
        const char *Given;
        const char *Masked;
    } cases[] = {
        {"Provider=PostgreSQL;Data Source=h;Password=geheim;Initial Catalog=d",
         "Provider=PostgreSQL;Data Source=h;Password=***;Initial Catalog=d"},
        {"Driver=SQLite3;PWD=geheim", "Driver=SQLite3;PWD=***"},
        {"Driver=X;pwd=a;Pwd=b;PASSWORD=c;password = d ;UID=u",
         "Driver=X;pwd=***;Pwd=***;PASSWORD=***;password = ***;UID=u"},
        // quoted and braced values may hold ";", "=" and doubled closing characters
        {"Driver=X;PWD={a;b}}c=d};Server=h", "Driver=X;PWD=***;Server=h"},
        {"Data Source=h;Password=\"x;\"\"y\";User ID=u", "Data Source=h;Password=***;User ID=u"},
        {"Data Source=h;Password='x;y' trailing;Port=1", "Data Source=h;Password=***;Port=1"},
        {"Provider=X;Jet OLEDB:Database Password=s", "Provider=X;Jet OLEDB:Database Password=***"},
        {"Provider=MSDASQL;Extended Properties=\"DSN=Werk;PWD=s;UID=u\"",
         "Provider=MSDASQL;Extended Properties=\"DSN=Werk;PWD=***;UID=u\""},
        {"Data Source=Werk;Password=", "Data Source=Werk;Password=***"},
        {"Data Source=Werk;User ID=passwort", "Data Source=Werk;User ID=passwort"},
        {"", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(MaskConnectionString(QString::fromUtf8(c.Given)), QString::fromUtf8(c.Masked))
            << c.Given;

    // A refused string is quoted in the error, but without its password.
    try {
        // Server=h names no provider, DSN or data source, so translation refuses it, and the
        // refusal must quote the string in masked form.
        TranslateConnectionString(QStringLiteral("Server=h;PWD=geheim"), QString(), QString());
        ADD_FAILURE();
    } catch (const EADOError &error) {
        EXPECT_FALSE(error.Message().contains(QLatin1String("geheim"))) << error.what();
        EXPECT_TRUE(error.Message().contains(QLatin1String("PWD=***"))) << error.what();
    }
}

// An unknown driver name fails in the driver manager: the error carries SQLSTATE 01000 and either
// the driver name or a SQLSTATE mention, and the connection stays closed.
TEST(AdoConnection, DriverRefusalCarriesDriverTextAndClosedState)
{
    TADOConnection connection;
    try {
        connection.Open(QStringLiteral("Driver=Tidewell No Such Driver"), QString(), QString());
        ADD_FAILURE() << "opened";
    } catch (const EADOError &error) {
        EXPECT_EQ(error.SQLState(), QStringLiteral("01000")) << error.what();
        EXPECT_TRUE(error.Message().contains(QLatin1String("Tidewell No Such Driver")) ||
                    error.Message().contains(QLatin1String("SQLSTATE")))
            << error.what();
    }
    EXPECT_EQ(connection.State(), adStateClosed);
}

// Parameters keep their creation order, and ParamByName compares names without case and returns
// the first match, so "WERT" finds "Wert" and not the later "wert". An index outside 0..count-1
// raises EListError; an unknown name raises EADOError with a German message.
TEST(AdoCommand, ParametersAreFoundByPositionAndNameIgnoringCase)
{
    TADOCommand command;
    TADOParameter &first = command.CreateParameter(QStringLiteral("Wert"), adInteger, 0);
    command.CreateParameter(QStringLiteral("wert"), adVarChar, 10);
    EXPECT_EQ(command.ParameterCount(), 2);
    EXPECT_EQ(&command.ParamByName(QStringLiteral("WERT")), &first);
    EXPECT_EQ(command.Parameters(1).Type, adVarChar);
    // Two parameters exist, so 2 is one past the end.
    EXPECT_THROW(command.Parameters(2), EListError);
    EXPECT_THROW(command.Parameters(-1), EListError);
    try {
        command.ParamByName(QStringLiteral("Zeit"));
        ADD_FAILURE();
    } catch (const EADOError &error) {
        EXPECT_EQ(error.Message(), QStringLiteral("Der Parameter \"Zeit\" wurde nicht gefunden."));
    }
}

using AdoSQLiteTest = AdoBackendTest;
// A second instantiation of the same fixture under the alias, so the tests below run on both
// SQLite paths under their own suite name.
INSTANTIATE_TEST_SUITE_P(Ado, AdoSQLiteTest, ::testing::Values(SQLiteBackend, SQLiteOdbcBackend),
                         BackendName);

// When the transaction object leaves scope uncommitted, its rollback fails; destruction must still
// not throw, and the connection must leave transaction state.
TEST_P(AdoSQLiteTest, TransactionWhoseRollbackFailsEndsWithoutRaising)
{
    const QString t = QStringLiteral("ado_lost");
    Exec(QStringLiteral("CREATE TABLE %1 (v INTEGER)").arg(t));
    {
        TADOTransaction transaction(Connection);
        Exec(QStringLiteral("INSERT INTO %1 (v) VALUES (1)").arg(t));
        // Ended behind the driver's back: its own rollback then finds no transaction and fails.
        Exec(QStringLiteral("ROLLBACK"));
    }
    // The manual ROLLBACK already undid the row with v = 1.
    EXPECT_FALSE(Connection.InTransaction());
    Exec(QStringLiteral("INSERT INTO %1 (v) VALUES (2)").arg(t));
    // So only the insert made after the transaction counts: 1 row.
    EXPECT_EQ(Count(t), 1);
}

// Both paths must leave the same bytes in the file, or a database written by one reads
// differently through the other.
TEST_P(AdoSQLiteTest, BoundValuesAreStoredAlikeOnBothPaths)
{
    const QString t = QStringLiteral("ado_stored");
    // Column v has no declared type, so SQLite keeps each value in the storage class it was bound
    // with, and typeof(v) shows that class.
    Exec(QStringLiteral("CREATE TABLE %1 (k INTEGER, v)").arg(t));
    TADOCommand command;
    command.SetActiveConnection(&Connection);
    // The statement is set once; each case below changes only the Type and Value of the two
    // parameters before executing again.
    command.SetCommandText(QStringLiteral("INSERT INTO %1 (k, v) VALUES (?, ?)").arg(t));
    TADOParameter &key = command.CreateParameter(QStringLiteral("k"), adInteger, 0);
    TADOParameter &value = command.CreateParameter(QStringLiteral("v"), adDBTimeStamp, 0);
    // 9 milliseconds: the timestamp case expects ".009", so the fraction is written with three
    // digits. adDBDate keeps only the date, and adDBTime the time without fraction.
    const TDateTime stamp = EncodeDateTime(QDate(2026, 3, 5), QTime(6, 7, 8, 9));
    const struct
    {
        DataTypeEnum Type;
        TVariant Value;
        const char *Stored; // typeof(v) and the value as text
    } cases[] = {
        {adDBTimeStamp, TVariant::FromDate(stamp), "text|2026-03-05 06:07:08.009"},
        {adDBDate, TVariant::FromDate(stamp), "text|2026-03-05"},
        {adDBTime, TVariant::FromDate(stamp), "text|06:07:08"},
        {adDouble, TVariant::FromR8(-2.5), "real|-2.5"},
        {adBigInt, TVariant::FromI8(-(std::int64_t(1) << 40)), "integer|-1099511627776"},
        {adUnsignedBigInt, TVariant::FromUI8(7), "integer|7"},
        {adBoolean, TVariant::FromBool(true), "integer|1"},
        {adVarWChar, TVariant::FromString(QStringLiteral("Öl – 2")), "text|Öl – 2"},
        {adVarWChar, TVariant::Null(), "null|"},
    };
    // Each expected row reads "k|typeof|text", with k counting from 1 in case order.
    QStringList expected;
    int k = 0;
    for (const auto &c : cases) {
        value.Type = c.Type;
        value.Value = c.Value;
        key.Value = TVariant::FromI4(++k);
        // Execute returns the rows affected: 1 for each single-row insert.
        EXPECT_EQ(command.Execute(), 1);
        expected << QString::number(k) + QLatin1Char('|') + QString::fromUtf8(c.Stored);
    }
    // The rows are read back through a separate session on the same scratch file, so both
    // instances are checked against one reading.
    TSqlSession session(m_Scratch->Database());
    // A NULL value gives typeof "null" and no text, which the expected list holds as an empty
    // field after the bar.
    EXPECT_EQ(session.Texts(
                  QStringLiteral("SELECT k, typeof(v), CAST(v AS TEXT) FROM %1 ORDER BY k").arg(t)),
              expected);
}

// The native path must describe a table exactly as the ODBC driver does, or a document made
// against one would validate differently against the other.
TEST(AdoSQLite, BothPathsDescribeColumnsAndValuesAlike)
{
    TSQLiteScratch scratch;
    TSqlSession session(scratch.Database());
    // There is one column per declared type name the two paths could map differently, including z
    // with no type and names SQLite only knows by affinity.
    session.Execute(QStringLiteral(
        "CREATE TABLE every_type (a INTEGER NOT NULL, b INT, c BIGINT, d SMALLINT, e TINYINT, "
        "f MEDIUMINT, g DECIMAL(10,2), h NUMERIC, i REAL, j FLOAT, k DOUBLE PRECISION, "
        "l VARCHAR(20), m VARCHAR, n CHAR(5), o NVARCHAR(7), p TEXT, q CLOB, r BLOB, "
        "s VARBINARY(4), t BOOLEAN, u BIT, v DATE, w TIME, x DATETIME, y TIMESTAMP, z, "
        "aa STRING, ab INTERVAL, ac LONGVARCHAR)"));
    // A filled row lets the comparison cover how values are read, not only how columns are
    // described.
    session.Execute(QStringLiteral(
        "INSERT INTO every_type VALUES (1, 2, 3, 4, 5, 6, 7.25, 8, 9.5, 10.5, 11.5, 'l', 'm', "
        "'n', 'o', 'p', 'q', x'0102', x'03', 1, 0, '2026-01-02', '03:04:05', "
        "'2026-01-02 03:04:05', '2026-01-02 03:04:05.678', 'z', 'aa', 'ab', 'ac')"));
    session.Close();
    // The query adds an aggregate and four literal expressions of different types to the table's
    // columns.
    const QString query =
        QStringLiteral("SELECT *, COUNT(*), 1.5, 'text', NULL, 7 FROM every_type");
    TTestDatabase odbc = scratch.Database();
    // Appending Driver=ODBC to the same string is all that moves the second description onto the
    // ODBC path.
    odbc.ConnectionString += QStringLiteral(";Driver=ODBC");
    const QStringList native =
        DescribeThrough(scratch.Database(), QStringLiteral("every_type"), query);
    // The count reads as 29 table columns, 29 selected columns and the 5 added expressions.
    EXPECT_EQ(native.size(), 29 + 29 + 5);
    EXPECT_EQ(native, DescribeThrough(odbc, QStringLiteral("every_type"), query));
}

// On the native path a plain string gives WAL and NORMAL, and JournalMode and Synchronous items
// override them in any case and spacing. The ODBC path stays on the rollback journal with NORMAL.
// An unknown journal mode is refused at Open.
TEST(AdoSQLite, JournalModeAndSynchronousFollowTheConnectionString)
{
    const struct
    {
        const char *Items;
        const char *Journal;
        int Synchronous; // 1 NORMAL, 2 FULL
    } cases[] = {
        {"", "wal", 1},
        {";Synchronous=Full", "wal", 2},
        {";JournalMode=Delete; synchronous = full ", "delete", 2},
        {";Driver=ODBC", "delete", 1}, // the ODBC driver: rollback journal, NORMAL
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Items);
        // Each case gets a fresh scratch database, because WAL mode once set is stored in the file
        // and would carry over to the next case.
        TSQLiteScratch scratch;
        TTestDatabase database = scratch.Database();
        database.ConnectionString += QString::fromUtf8(c.Items);
        TSqlSession session(database);
        EXPECT_EQ(session.Query(QStringLiteral("PRAGMA journal_mode")).ToString(),
                  QString::fromLatin1(c.Journal));
        EXPECT_EQ(session.Query(QStringLiteral("PRAGMA synchronous")).ToInt64(), c.Synchronous);
    }

    TSQLiteScratch scratch;
    TADOConnection connection;
    try {
        // The JournalMode value is checked at Open: the German message lists the allowed modes,
        // and the connection must end closed.
        connection.Open(scratch.Database().ConnectionString + QStringLiteral(";JournalMode=Fast"),
                        QString(), QString());
        ADD_FAILURE() << "opened";
    } catch (const EADOError &error) {
        EXPECT_EQ(error.Message(), QStringLiteral("Der Wert \"Fast\" für \"JournalMode\" ist "
                                                  "ungültig. Erlaubt sind: DELETE, TRUNCATE, "
                                                  "PERSIST, MEMORY, WAL, OFF."));
    }
    EXPECT_EQ(connection.State(), adStateClosed);
}

// The writer tells a lock from a broken statement by the state class; the text is SQLite's.
TEST(AdoSQLite, ErrorsCarrySQLiteTextAndAStateClass)
{
    TSQLiteScratch scratch;
    TSqlSession session(scratch.Database());
    session.Execute(QStringLiteral("CREATE TABLE t (v INTEGER NOT NULL)"));
    // A second session on the same file, used only to hold the write lock in the locked case.
    TSqlSession locker(scratch.Database());
    const struct
    {
        const char *Sql;
        bool Locked;
        const char *State;
        const char *Text;
    } cases[] = {
        {"INSERT INTO t (v) VALUES (NULL)", false, "23000", "NOT NULL constraint failed: t.v"},
        {"INSERT INTO t (v) VALUES (1)", true, "HYT00", "database is locked"},
        {"INSERT INTO nowhere (v) VALUES (1)", false, "HY000", "no such table: nowhere"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Sql);
        // The locker begins a transaction and writes, taking the write lock, so the session's
        // insert finds the database locked; the lock is freed after the case by the rollback.
        if (c.Locked) {
            locker.Connection().BeginTrans();
            locker.Execute(QStringLiteral("INSERT INTO t (v) VALUES (0)"));
        }
        try {
            session.Execute(QString::fromUtf8(c.Sql));
            ADD_FAILURE() << "executed";
        } catch (const EADOError &error) {
            EXPECT_EQ(error.SQLState(), QString::fromLatin1(c.State));
            EXPECT_EQ(error.Message(),
                      QStringLiteral("%1 (SQLSTATE %2)").arg(QString::fromUtf8(c.Text), c.State));
        }
        if (c.Locked)
            locker.Connection().RollbackTrans();
    }
    // Nothing failed for good: the connection goes on.
    session.Execute(QStringLiteral("INSERT INTO t (v) VALUES (2)"));
    // One row: the failing inserts left nothing, and the locker's row was rolled back.
    EXPECT_EQ(session.Rows(QStringLiteral("t")), 1);
}

// With CommandTimeout 1 the recursive count must be interrupted with HYT00 instead of running to
// its end. The same connection must then run a new query, so the interrupt leaves it usable.
TEST(AdoSQLite, StatementRunningPastTheCommandTimeoutIsInterrupted)
{
    TSQLiteScratch scratch;
    TADOConnection connection;
    connection.CommandTimeout = 1;
    connection.Open(scratch.Database().ConnectionString, QString(), QString());
    TADORecordset recordset;
    try {
        // Counts for hours unless interrupted.
        recordset.Open(QStringLiteral("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 "
                                      "FROM c WHERE x < 100000000000) SELECT COUNT(*) FROM c"),
                       &connection);
        ADD_FAILURE() << "finished";
    } catch (const EADOError &error) {
        EXPECT_EQ(error.SQLState(), QStringLiteral("HYT00")) << error.what();
    }
    // The failed recordset is closed before it is opened again on the next statement.
    recordset.Close();
    recordset.Open(QStringLiteral("SELECT 41 + 1"), &connection);
    EXPECT_EQ(recordset.Fields(0).ToInt64(), 42);
}
