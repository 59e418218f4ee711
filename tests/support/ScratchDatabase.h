// An empty database of its own for every test, on each backend the tests run against, and a
// second connection for setting up and checking tables behind the back of the code under test.
#pragma once

#include "platform/ado/Ado.h"
#include "support/TestSupport.h"

#include <QString>
#include <QStringList>
#include <gtest/gtest.h>
#include <memory>
#include <ostream>
#include <string>

// Where a test's tables live.
struct TTestDatabase
{
    QString Name;             // for test names: "SQLite", "PostgreSQL"
    QString ConnectionString; // as documents keep it
    QString UserID;
    QString Password;
    // PostgreSQL folds unquoted names to lower case; the quoted insert table must be created
    // with the name it is configured with.
    bool FoldsNames = false;
};

class TScratchDatabase
{
public:
    virtual ~TScratchDatabase() = default;
    virtual TTestDatabase Database() const = 0;
    // A database nobody can open (a missing folder, a wrong password).
    virtual TTestDatabase Unreachable() const = 0;
    // A column expression that orders the rows of a table only ever inserted into by insertion.
    virtual QString InsertionOrder() const = 0;
};

// One backend of a test parameterised over backends.
struct TBackend
{
    const char *Name;
    std::unique_ptr<TScratchDatabase> (*Create)();
};

inline void PrintTo(const TBackend &backend, std::ostream *out)
{
    *out << backend.Name;
}

inline std::string BackendName(const ::testing::TestParamInfo<TBackend> &info)
{
    return info.param.Name;
}

// What a test of a server of its own adds to the server's connection string to choose the path:
// nothing for the database's own client library, or the ODBC driver.
inline const char *const NativePath = "";
inline const char *const OdbcPath = ";Driver=ODBC";

inline std::string PathName(const ::testing::TestParamInfo<const char *> &info)
{
    return *info.param ? "Odbc" : "Native";
}

// A database file in a temporary folder, opened through SQLite's own library unless items
// (added to the connection string) say otherwise, as ";Driver=ODBC" does.
class TSQLiteScratch : public TScratchDatabase
{
public:
    explicit TSQLiteScratch(QString items = QString()) : m_Items(std::move(items)) {}
    TTestDatabase Database() const override;
    TTestDatabase Unreachable() const override;
    QString InsertionOrder() const override { return QStringLiteral("rowid"); }

private:
    QString m_Items;
    TempSQLiteDatabase m_File;
};

std::unique_ptr<TScratchDatabase> NewSQLiteScratch();
std::unique_ptr<TScratchDatabase> NewSQLiteOdbcScratch();
// The SQLite database in the file at path, created empty when missing: for a document that names
// its database file.
TTestDatabase SQLiteDatabaseAt(const QString &path);
// A schema of its own on the server of the ctest fixture tw_postgres, dropped with the object;
// null, with the test failed, when there is no fixture. Reached through libpq unless items
// (added to the connection string) say otherwise, as ";Driver=ODBC" does.
std::unique_ptr<TScratchDatabase> NewPostgresScratch(const QString &items);
std::unique_ptr<TScratchDatabase> NewPostgresScratch();
std::unique_ptr<TScratchDatabase> NewPostgresOdbcScratch();

inline const TBackend SQLiteBackend{"SQLite", NewSQLiteScratch};
inline const TBackend SQLiteOdbcBackend{"SQLiteOdbc", NewSQLiteOdbcScratch};
inline const TBackend PostgresBackend{"PostgreSQL", NewPostgresScratch};
inline const TBackend PostgresOdbcBackend{"PostgreSQLOdbc", NewPostgresOdbcScratch};

// A connection of the test's own, for statements the code under test must not see.
class TSqlSession
{
public:
    TSqlSession() = default;
    explicit TSqlSession(const TTestDatabase &database) { Open(database); }

    void Open(const TTestDatabase &database);
    void Close() { m_Connection.Close(); }
    TADOConnection &Connection() { return m_Connection; }

    void Execute(const QString &sql);
    // Every statement of a script: statements end with ";", comments start with "--".
    void ExecuteScript(QString script);
    // The first column of the first row; null when there is no row.
    TVariant Query(const QString &sql);
    // The number of rows in table.
    int Rows(const QString &table);
    // The first column of every row, as text in the C locale.
    QStringList Column(const QString &sql);
    // Every row, columns joined by "|", as text in the C locale.
    QStringList Texts(const QString &sql);

private:
    // The first columns of every row (all for -1), joined by "|".
    QStringList Read(const QString &sql, int columns);

    TADOConnection m_Connection;
};
