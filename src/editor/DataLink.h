// The connection string of the data link dialog taken apart into what the dialog shows, and put
// together again: the kind of database, its place, the free parameters and the credentials.
#pragma once

#include <QString>
#include <QStringList>

enum class TDataLinkKind {
    dk_SQLiteFile,     // Provider=SQLite;Data Source=<file>
    dk_PostgreSQL,     // Provider=PostgreSQL;Data Source=<host>[:<port>];Initial Catalog=<db>
    dk_OdbcDataSource, // Provider=MSDASQL;Data Source=<DSN>
    dk_OdbcDriver      // Driver={<driver>};<key>=<value>...
};

struct TDataLink
{
    TDataLinkKind Kind = TDataLinkKind::dk_SQLiteFile;
    QString File;
    QString Host;
    QString Port;
    QString Database;
    QString DataSourceName;
    QString Driver;
    // SQLite or PostgreSQL through their ODBC drivers instead of the native libraries.
    bool ViaOdbc = false;
    // Every other part as "key=value", in its order.
    QStringList Parameters;
    QString UserID;
    QString Password;

    // Takes a connection string apart. A string of a provider the database layer does not know
    // becomes the driver kind without a driver, with all its parts as parameters, so that it
    // comes back unchanged.
    static TDataLink Parse(const QString &connectionString);
    // The connection string, "User ID" and "Password" at the front (behind the provider) where
    // they are not empty, so that taking them out leaves the rest as it was.
    QString ConnectionString() const;
};
