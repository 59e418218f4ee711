// What the ADO classes need from a database client library: a connection with transactions and
// a catalog, and statements with typed parameters and a forward-only result. The public classes
// check their own state, convert parameter values and keep the rules common to every database;
// a backend only talks to its database. Private to the folder; nothing here may leak into Ado.h.
#pragma once

#include "platform/ado/Ado.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <memory>
#include <vector>

namespace ado_detail {

// "Der Vorgang ist für ein geschlossenes Objekt nicht zulässig."
[[noreturn]] void RaiseClosed();
// The database did not answer within the command timeout (SQLSTATE HYT00).
[[noreturn]] void RaiseTimedOut(std::int32_t seconds);

// Bytes of a value of a fixed-size type, as the classic providers report them; 0 for the sized
// types, whose size comes from the database.
std::int32_t FixedSize(DataTypeEnum type);

// A parameter value as a backend receives it: already converted and checked by the command.
struct TParamValue
{
    enum class TCarrier { Null, Integer, Unsigned, Float, Boolean, DateTime, Text, Binary };

    // The SQL type to declare, as an ADO type; never adEmpty (the value's own type decided).
    DataTypeEnum Type = adVarWChar;
    // The parameter's Size: characters for string types, else 0 or ignored.
    std::int32_t Size = 0;
    TCarrier Carrier = TCarrier::Null;
    std::int64_t Integer = 0;
    std::uint64_t Unsigned = 0;
    double Float = 0;
    bool Boolean = false;
    // A valid date; Type tells whether the date, the time or both count.
    TDateTime DateTime = 0;
    // Text for the database to convert into Type: text values of any type, decimals as text
    // with a decimal point, dates into character types as "yyyy-MM-dd hh:mm:ss[.zzz]".
    QString Text;
    QByteArray Bytes;
};

class TBackendConnection;

// One statement on a connection. A backend keeps the statement prepared between executions
// with the same text and parameter types. Closing the connection releases every statement made
// on it (Owner becomes null); the object itself lives on with its command or recordset.
class TBackendStatement
{
public:
    virtual ~TBackendStatement();
    TBackendStatement(const TBackendStatement &) = delete;
    TBackendStatement &operator=(const TBackendStatement &) = delete;

    // The connection that made the statement; null once it was released.
    TBackendConnection *Owner() const { return m_Owner; }
    // Frees what the database keeps for the statement and forgets the connection.
    void Release() noexcept;

    // Prepares text unless it is prepared already with the same types of values, then binds
    // values to its "?" markers in order. The caller keeps values alive and unchanged until the
    // next Bind or the statement's release, so a backend may bind them without copying.
    virtual void Bind(const QString &text, const std::vector<TParamValue> &values) = 0;
    // Runs the bound statement and drops any result; the rows affected, -1 when unknown.
    virtual std::int64_t Execute() = 0;
    // Runs the bound statement, or text without parameters, and keeps its result open for
    // Fetch; returns the number of result columns (0 for a statement without a result).
    virtual int Query() = 0;
    virtual int QueryDirect(const QString &text) = 0;
    // The first count columns of the next row of the open result, typed as TADORecordset::Fields
    // describes them; false at the end.
    virtual bool Fetch(std::vector<TVariant> &row, std::size_t count) = 0;
    // Ends the open result, if any.
    virtual void CloseResult() noexcept = 0;

protected:
    explicit TBackendStatement(TBackendConnection &owner);
    // Frees the database's resources of the statement. Called once by Release; a backend's
    // destructor calls Release itself, since the base class cannot reach it any more.
    virtual void FreeNative() noexcept = 0;

private:
    friend class TBackendConnection;
    TBackendConnection *m_Owner = nullptr;
};

// An open connection. Every call that waits for the database honours the command timeout of
// the options and raises EADOError with the database's text and SQLSTATE (or a class like it).
class TBackendConnection
{
public:
    TBackendConnection() = default;
    // A backend's destructor calls ReleaseStatements before it disconnects.
    virtual ~TBackendConnection();
    TBackendConnection(const TBackendConnection &) = delete;
    TBackendConnection &operator=(const TBackendConnection &) = delete;

    // The identifier quote of the database, read when connecting; empty when it has none.
    virtual QString IdentifierQuote() const = 0;
    virtual std::unique_ptr<TBackendStatement> CreateStatement() = 0;

    // Manual commit until Commit or Rollback, then autocommit again; the caller checks that
    // none is active. A statement that fails inside the transaction must leave it usable.
    virtual void BeginTransaction() = 0;
    // End the transaction and clear InTransaction. A commit the database refuses is rolled
    // back, InTransaction cleared and the failure raised.
    virtual void CommitTransaction() = 0;
    virtual void RollbackTransaction() = 0;
    bool InTransaction = false;

    // The schemas an unqualified name finds, in search order; empty when the database lists only
    // what the connection sees anyway.
    virtual std::vector<QString> SearchPath() = 0;
    // Every table and view the database lists, of all schemas.
    virtual std::vector<TADOXTable> ListTables() = 0;
    // The columns of a table in their ordinal order; DefinedSize as the database reports it,
    // 0 for a character type declared without a length (fixed sizes are set by the caller).
    virtual std::vector<TADOXColumn> ListColumns(const TADOXTable &table) = 0;

    // Releases every statement made on the connection.
    void ReleaseStatements() noexcept;

private:
    friend class TBackendStatement;
    std::vector<TBackendStatement *> m_Statements;
};

// The rows of a catalog query on connection, its parameters bound as text.
std::vector<std::vector<TVariant>> CatalogRows(TBackendConnection &connection, const QString &sql,
                                               const std::vector<QString> &texts);

// The client library a connection string asks for.
enum class TBackendKind {
    // Driver=..., DSN=..., a data source name, Provider=MSDASQL, or a provider with Driver=ODBC.
    Odbc,
    // Provider=SQLite or Provider=PostgreSQL without Driver=ODBC: their own client library.
    SQLite,
    PostgreSQL
};
TBackendKind RequestedBackend(const QString &connectionString);
// The trimmed value of key in a connection string; null when the string has no such key.
QString ConnectionStringValue(const QString &connectionString, const char *key);

struct TBackendOptions
{
    std::int32_t ConnectionTimeout = 0; // seconds, 0 for the driver's own
    std::int32_t CommandTimeout = 0;    // seconds, 0 for no limit
    QString BaseFolder;
    bool CreateMissingFile = false;
};

// Connects with the backend the string asks for; raises EADOError when the database refuses.
std::unique_ptr<TBackendConnection> OpenBackend(const QString &connectionString,
                                                const QString &userID, const QString &password,
                                                const TBackendOptions &options);
// The ODBC backend, for any database with an ODBC driver.
std::unique_ptr<TBackendConnection> OpenOdbc(const QString &connectionString, const QString &userID,
                                             const QString &password,
                                             const TBackendOptions &options);
// SQLite through its own library, for Provider=SQLite.
std::unique_ptr<TBackendConnection> OpenSqlite(const QString &connectionString,
                                               const TBackendOptions &options);
// PostgreSQL through its own client library, for Provider=PostgreSQL.
std::unique_ptr<TBackendConnection> OpenPostgres(const QString &connectionString,
                                                 const QString &userID, const QString &password,
                                                 const TBackendOptions &options);

} // namespace ado_detail

// The one way into a connection's implementation, for the code of this folder.
struct TADOConnection::Impl
{
    // Null while the connection is closed.
    std::unique_ptr<ado_detail::TBackendConnection> Backend;
    // Read when connecting and kept after closing; empty when the database has none.
    QString IdentifierQuote;
};
TADOConnection::Impl &ConnectionImpl(const TADOConnection &connection);

namespace ado_detail {

// The backend of an open connection; raises "closed" for a null or closed connection.
TBackendConnection &OpenBackendOf(const TADOConnection *connection);

} // namespace ado_detail
