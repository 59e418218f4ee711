/*
 * Provides scratch databases for tests: SQLite files and PostgreSQL schemas. Each can describe a
 * working connection and one that fails to connect. An optional suffix appended to every
 * connection string, such as ";Driver=ODBC", runs the same tests through another driver. A
 * PostgreSQL scratch creates a schema of its own when it is built, points connections at it
 * through search_path, and drops it with CASCADE when destroyed. TSqlSession runs statements and
 * reads results over one connection, which Open must set up before any other call.
 */
#include "support/ScratchDatabase.h"

#include "support/TestSupport.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUuid>
#include <gtest/gtest.h>

TTestDatabase TSQLiteScratch::Database() const
{
    // No busy wait inside the driver: a locked database fails at once, and the writer's own
    // retries take over.
    return {QStringLiteral("SQLite"),
            m_File.ConnectionString() + QStringLiteral(";Timeout=1") + m_Items, QString(),
            QString(), false};
}

// The path names a folder that does not exist next to the scratch file, so opening fails. m_Items
// is kept so that the failure goes through the same driver.
TTestDatabase TSQLiteScratch::Unreachable() const
{
    return {QStringLiteral("SQLite"),
            QStringLiteral("Provider=SQLite;Data Source=%1/no/such/folder/x.db")
                    .arg(QFileInfo(m_File.Path()).path()) +
                m_Items,
            QString(), QString(), false};
}

std::unique_ptr<TScratchDatabase> NewSQLiteScratch()
{
    return std::make_unique<TSQLiteScratch>();
}

std::unique_ptr<TScratchDatabase> NewSQLiteOdbcScratch()
{
    return std::make_unique<TSQLiteScratch>(QStringLiteral(";Driver=ODBC"));
}

TTestDatabase SQLiteDatabaseAt(const QString &path)
{
    if (!QFileInfo::exists(path))
        QFile(path).open(QIODevice::WriteOnly); // an empty file is an empty SQLite database
    return {QStringLiteral("SQLite"), QStringLiteral("Provider=SQLite;Data Source=") + path,
            QString(), QString(), false};
}

namespace {

// Tests run in parallel on the one server, each in a schema of its own.
class TPostgresScratch : public TScratchDatabase
{
public:
    // The schema name is "tw_" followed by the first 16 of the UUID's 32 hex digits in lower case.
    // This gives each parallel test a distinct, unquoted identifier.
    TPostgresScratch(const TPostgresTestServer &server, QString items)
        : m_Server(server), m_Items(std::move(items)),
          m_Schema(QStringLiteral("tw_") +
                   QUuid::createUuid().toString(QUuid::Id128).left(16).toLower())
    {
        // Uses Base, not Database, because the schema named in search_path does not exist yet.
        TSqlSession(Base()).Execute(QStringLiteral("CREATE SCHEMA %1").arg(m_Schema));
    }
    ~TPostgresScratch() override
    {
        // An exception must not leave the destructor, so a failed drop becomes a test failure
        // instead.
        try {
            TSqlSession(Base()).Execute(QStringLiteral("DROP SCHEMA %1 CASCADE").arg(m_Schema));
        } catch (const Exception &e) {
            ADD_FAILURE() << "dropping the test schema failed: " << e.what();
        }
    }
    TTestDatabase Database() const override
    {
        TTestDatabase database = Base();
        // For example, this appends ";ConnSettings=SET search_path TO tw_…" followed by the
        // suffix, so unqualified table names resolve inside this test's schema.
        database.ConnectionString +=
            QStringLiteral(";ConnSettings=SET search_path TO %1").arg(m_Schema) + m_Items;
        return database;
    }
    TTestDatabase Unreachable() const override
    {
        TTestDatabase database = Database();
        // The server is reachable, but the login is refused because of the changed password.
        database.Password += QStringLiteral("x");
        return database;
    }
    // The row's place in the heap, which follows insertion while nothing is updated or deleted.
    QString InsertionOrder() const override { return QStringLiteral("ctid"); }

private:
    // The server's connection without any schema setting; creating and dropping the schema go
    // through this.
    TTestDatabase Base() const
    {
        return {QStringLiteral("PostgreSQL"), m_Server.ConnectionString(), m_Server.User,
                m_Server.Password, true};
    }

    TPostgresTestServer m_Server;
    QString m_Items;
    QString m_Schema;
};

} // namespace

std::unique_ptr<TScratchDatabase> NewPostgresScratch(const QString &items)
{
    const std::optional<TPostgresTestServer> server = PostgresTestServer();
    // Returns null when no PostgreSQL test server is configured; RuntimeTest::SetUp asserts
    // against that.
    if (!server)
        return nullptr;
    return std::make_unique<TPostgresScratch>(*server, items);
}

std::unique_ptr<TScratchDatabase> NewPostgresScratch()
{
    return NewPostgresScratch(QString());
}

std::unique_ptr<TScratchDatabase> NewPostgresOdbcScratch()
{
    return NewPostgresScratch(QStringLiteral(";Driver=ODBC"));
}

void TSqlSession::Open(const TTestDatabase &database)
{
    m_Connection.Open(database.ConnectionString, database.UserID, database.Password);
}

void TSqlSession::Execute(const QString &sql)
{
    TADOCommand command;
    command.SetActiveConnection(&m_Connection);
    command.SetCommandText(sql);
    command.Execute();
}

void TSqlSession::ExecuteScript(QString script)
{
    // Comments are removed before splitting, so a ';' inside a comment does not cut a statement.
    // Pieces left with only whitespace are skipped.
    script.remove(QRegularExpression(QStringLiteral("--[^\n]*")));
    for (const QString &statement : script.split(QLatin1Char(';'), Qt::SkipEmptyParts))
        if (!statement.trimmed().isEmpty())
            Execute(statement);
}

TVariant TSqlSession::Query(const QString &sql)
{
    TADORecordset recordset;
    recordset.Open(sql, &m_Connection);
    // Gives the first column of the first row, or Null when the result has no rows.
    TVariant value = recordset.Eof() ? TVariant::Null() : recordset.Fields(0);
    recordset.Close();
    return value;
}

int TSqlSession::Rows(const QString &table)
{
    // The table name goes into the SQL unquoted, so it may carry a schema prefix.
    return int(Query(QStringLiteral("SELECT COUNT(*) FROM %1").arg(table)).ToInt64());
}

QStringList TSqlSession::Column(const QString &sql)
{
    return Read(sql, 1);
}

QStringList TSqlSession::Texts(const QString &sql)
{
    return Read(sql, -1);
}

// A negative columns value reads every field. Each row becomes its cells joined by '|', formatted
// in the C locale, so a row (1, 2.5) reads "1|2.5" whatever the system locale.
QStringList TSqlSession::Read(const QString &sql, int columns)
{
    TADORecordset recordset;
    recordset.Open(sql, &m_Connection);
    if (columns < 0)
        columns = recordset.FieldCount();
    QStringList rows;
    while (!recordset.Eof()) {
        QStringList cells;
        for (int i = 0; i < columns; ++i)
            cells << recordset.Fields(i).ToString(QLocale::c());
        rows << cells.join(u'|');
        recordset.MoveNext();
    }
    recordset.Close();
    return rows;
}
