// Helpers shared by the test executables.
#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>
#include <optional>
#include <ostream>

// Readable failure messages for QString values.
inline void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}

// Points an environment variable at a fresh temporary folder for the lifetime of the object and
// restores the previous value afterwards.
class ScopedTempEnvDir
{
public:
    explicit ScopedTempEnvDir(const char *variable);
    ~ScopedTempEnvDir();
    ScopedTempEnvDir(const ScopedTempEnvDir &) = delete;
    ScopedTempEnvDir &operator=(const ScopedTempEnvDir &) = delete;

    QString Path() const { return m_Dir.path(); }

private:
    QByteArray m_Variable;
    QByteArray m_Previous;
    bool m_HadPrevious;
    QTemporaryDir m_Dir;
};

// A PostgreSQL server started by scripts/pg-test-server.sh: the ctest fixture tw_postgres, or a
// test's private one.
struct TPostgresTestServer
{
    QString Host;
    int Port = 0;
    QString User;
    QString Password;
    QString Database;

    // "Provider=PostgreSQL;Data Source=<host>:<port>;Initial Catalog=<database>"
    QString ConnectionString() const;
};

// The server the connection file (connection.env) that the script writes describes; fails the
// current test and is empty when the file cannot be read or lacks a setting.
std::optional<TPostgresTestServer> ReadPostgresServer(const QString &path);

// The fixture's server, from the file named by TIDEWELL_PG_ENV. When the variable or the file is
// missing the current test fails (it is not skipped: a database test that silently does not run
// proves nothing) and the result is empty.
std::optional<TPostgresTestServer> PostgresTestServer();

// The driver manager's user data sources (the odbc.ini that ODBCINI names) with the given text
// for the life of the object; the previous ODBCINI comes back afterwards.
class TUserOdbcDataSources
{
public:
    explicit TUserOdbcDataSources(const QByteArray &iniText);
    ~TUserOdbcDataSources();
    TUserOdbcDataSources(const TUserOdbcDataSources &) = delete;
    TUserOdbcDataSources &operator=(const TUserOdbcDataSources &) = delete;

private:
    QTemporaryDir m_Dir;
    QByteArray m_Previous;
};

// A new, empty SQLite database file in a temporary folder removed with the object.
class TempSQLiteDatabase
{
public:
    // Creates the file: opening never creates a missing one.
    TempSQLiteDatabase();
    QString Path() const { return m_Dir.filePath(QStringLiteral("test.sqlite")); }
    // "Provider=SQLite;Data Source=<path>"
    QString ConnectionString() const;

private:
    QTemporaryDir m_Dir;
};
