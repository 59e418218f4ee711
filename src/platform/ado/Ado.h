// The database access layer the writer talks to: connections, parameterised commands, a
// read-only recordset and a catalog of tables and columns, in the shape of the classic data
// access objects, built on a backend per client library (ODBC through unixODBC for every
// database). Data types are the ADO DataTypeEnum codes, derived from the database's types, so
// rules written in ADO terms keep their meaning on every driver.
#pragma once

#include "platform/com/Variant.h"
#include "platform/system/Exception.h"

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

// ADO DataTypeEnum
using DataTypeEnum = std::int32_t;
inline constexpr DataTypeEnum adEmpty = 0;
inline constexpr DataTypeEnum adSmallInt = 2;
inline constexpr DataTypeEnum adInteger = 3;
inline constexpr DataTypeEnum adSingle = 4;
inline constexpr DataTypeEnum adDouble = 5;
inline constexpr DataTypeEnum adCurrency = 6;
inline constexpr DataTypeEnum adDate = 7;
inline constexpr DataTypeEnum adBSTR = 8;
inline constexpr DataTypeEnum adBoolean = 11;
inline constexpr DataTypeEnum adDecimal = 14;
inline constexpr DataTypeEnum adTinyInt = 16;
inline constexpr DataTypeEnum adUnsignedTinyInt = 17;
inline constexpr DataTypeEnum adUnsignedSmallInt = 18;
inline constexpr DataTypeEnum adUnsignedInt = 19;
inline constexpr DataTypeEnum adBigInt = 20;
inline constexpr DataTypeEnum adUnsignedBigInt = 21;
inline constexpr DataTypeEnum adGUID = 72;
inline constexpr DataTypeEnum adBinary = 128;
inline constexpr DataTypeEnum adChar = 129;
inline constexpr DataTypeEnum adWChar = 130;
inline constexpr DataTypeEnum adNumeric = 131;
inline constexpr DataTypeEnum adDBDate = 133;
inline constexpr DataTypeEnum adDBTime = 134;
inline constexpr DataTypeEnum adDBTimeStamp = 135;
inline constexpr DataTypeEnum adVarNumeric = 139;
inline constexpr DataTypeEnum adVarChar = 200;
inline constexpr DataTypeEnum adLongVarChar = 201;
inline constexpr DataTypeEnum adVarWChar = 202;
inline constexpr DataTypeEnum adLongVarWChar = 203;
inline constexpr DataTypeEnum adVarBinary = 204;
inline constexpr DataTypeEnum adLongVarBinary = 205;

// State codes, as ADO numbers them.
inline constexpr std::int32_t adStateClosed = 0;
inline constexpr std::int32_t adStateOpen = 1;

// A failure reported by the driver manager or the driver; the message is the driver's own text
// (diagnostic records joined, with their SQLSTATE).
class EADOError : public Exception
{
public:
    explicit EADOError(const QString &message, const QString &sqlState = QString());
    // The SQLSTATE of the first diagnostic record, empty when there was none.
    const QString &SQLState() const { return m_SQLState; }

private:
    QString m_SQLState;
};

class TADOConnection;

// name in quote, with quote doubled inside it; name as it is when quote is empty.
QString QuoteIdentifier(const QString &name, const QString &quote);

// The database file of a Provider=SQLite connection string as an absolute path: a relative
// file name is relative to baseFolder (the current folder when baseFolder is empty). Empty for
// other providers, for ":memory:" and for "file:" URIs, which are passed on as written.
QString SQLiteDatabaseFile(const QString &connectionString, const QString &baseFolder);

// One Key=Value part of a connection string; the value without its quotes or braces.
struct TConnectionStringPart
{
    QString Key;
    QString Value;
};
// The parts of a connection string in their order, read as TranslateConnectionString reads them.
std::vector<TConnectionStringPart> ConnectionStringParts(const QString &connectionString);
// "key=value", the value braced (a "}" in it doubled) when it holds ";", a brace or outer blanks
// or starts with a quote, so that ConnectionStringParts reads it back unchanged.
QString ConnectionStringPart(const QString &key, const QString &value);
// The host and the port of a server address "host", "host:port" or "[IPv6 address]:port"; the
// port is empty when the address names none (an IPv6 address without brackets names none).
void SplitServerAddress(const QString &address, QString &host, QString &port);

// Turns a connection string as documents keep it (Key=Value pairs separated by ";") into the ODBC
// connection string for SQLDriverConnect; user and password become UID and PWD when not empty.
//   Provider=SQLite;Data Source=<file>         -> Driver=SQLite3;Database=<absolute file>;NoCreat=1
//     (the file as SQLiteDatabaseFile resolves it; without NoCreat=1 when createMissingFile)
//   Provider=PostgreSQL;Data Source=<host>[:<port>];Initial Catalog=<db>
//                                                            -> Driver=PostgreSQL Unicode;...
//   Data Source=<name> (no provider) or Provider=MSDASQL;... -> DSN=<name>
//   a string with Driver= or DSN=                            -> passed on as it is
// Other keys of the first three forms are passed on, except "Driver=ODBC", which only asks for
// the ODBC path. Values containing ";" are braced; values
// may be given in double or single quotes or braces. "User ID" and "Password" in the string are
// used when userID or password is empty. Provider=MSDASQL with "Extended Properties" passes
// those on as the ODBC string. A version suffix of the provider ("MSDASQL.1") is ignored.
// Raises EADOError with a German message for a provider it does not know or a string that names
// neither a provider nor a data source.
QString TranslateConnectionString(const QString &connectionString, const QString &userID,
                                  const QString &password, const QString &baseFolder = QString(),
                                  bool createMissingFile = false);

// The connection string with the value of every password key (PWD, Password, ...Password, in
// any case) replaced by "***", also inside an ODBC string in "Extended Properties"; everything
// else as it was. Use it wherever a connection string is shown or logged.
QString MaskConnectionString(const QString &connectionString);

class TADOConnection
{
public:
    TADOConnection();
    ~TADOConnection(); // closes
    TADOConnection(const TADOConnection &) = delete;
    TADOConnection &operator=(const TADOConnection &) = delete;

    // Seconds; 0 waits as long as the driver does.
    std::int32_t ConnectionTimeout = 15;
    // Seconds every statement, fetch, catalog call and commit may take, taken at Open; 0 for no
    // limit. The driver's own query timeout is set on every statement; in case the database
    // does not answer at all (a stopped server), a call still waiting a little later has the
    // connection's sockets shut down and raises EADOError "Die Datenbank hat nicht innerhalb von
    // %1 Sekunden geantwortet. ..." (SQLSTATE HYT00); so do all later calls until Close.
    std::int32_t CommandTimeout = 30;
    // The folder a relative SQLite file name is relative to; empty for the current folder.
    QString BaseFolder;
    // Open refuses a missing SQLite file with EADOError "Die Datenbankdatei "<path>" existiert
    // nicht." unless this is set: creating a database file is an explicit act.
    bool CreateMissingFile = false;

    // Raises EADOError when already open or when the driver refuses.
    void Open(const QString &connectionString, const QString &userID, const QString &password);
    // Rolls back an open transaction first. Closing a closed connection does nothing.
    void Close();
    std::int32_t State() const; // adStateOpen or adStateClosed

    // Manual commit from BeginTrans until CommitTrans or RollbackTrans, then autocommit again.
    // A statement that fails inside a transaction leaves the transaction usable (on PostgreSQL
    // through a savepoint around each statement: psqlODBC's statement-level rollback, or sent
    // with the statement by libpq). Raise EADOError when closed, BeginTrans
    // inside a transaction, Commit/Rollback outside one. A commit the database refuses rolls
    // back, ends the transaction and raises, so the next BeginTrans starts afresh.
    void BeginTrans();
    void CommitTrans();
    void RollbackTrans();
    bool InTransaction() const;

    // The driver's identifier quote (SQL_IDENTIFIER_QUOTE_CHAR), read when opening; empty when
    // the driver has none, and while the connection was never opened.
    QString IdentifierQuote() const;
    // name enclosed in IdentifierQuote, with the quote inside doubled.
    QString QuoteIdentifier(const QString &name) const;

    struct Impl;

private:
    // The folder's own code reaches the backend through this (declared in its private
    // header); users of the class never see it.
    friend Impl &ConnectionImpl(const TADOConnection &connection);
    std::unique_ptr<Impl> m_Impl;
};

// One transaction for a scope: begins in the constructor and rolls back in the destructor unless
// Commit was called, so that no error leaves the connection in a transaction. The destructor
// never raises: a rollback the database refuses (the connection is lost) is dropped, and the
// next use of the connection reports the loss.
class TADOTransaction
{
public:
    // BeginTrans on connection, which must outlive the transaction; raises as BeginTrans does.
    explicit TADOTransaction(TADOConnection &connection);
    ~TADOTransaction();
    TADOTransaction(const TADOTransaction &) = delete;
    TADOTransaction &operator=(const TADOTransaction &) = delete;

    // CommitTrans; raises as it does (the transaction has ended either way).
    void Commit();

private:
    TADOConnection &m_Connection;
    bool m_Open = true;
};

class TADOParameter
{
public:
    QString Name;
    DataTypeEnum Type = adEmpty;
    std::int32_t Size = 0; // characters for string types, else ignored
    // Empty and Null are sent as SQL NULL. Text is sent as text and converted by the driver or
    // the database (a time stamp text into a TIMESTAMP column; a text it refuses makes Execute
    // raise with the database's message). Other values are converted to Type on execution,
    // numbers without locale (a decimal point, never a comma), dates into text as
    // "yyyy-MM-dd hh:mm:ss"; a value that cannot be converted (NaN and the infinities included)
    // goes to the command's value handler or makes Execute raise, before anything is sent. With
    // Type adEmpty the value's own type decides.
    TVariant Value;
};

// Why a parameter value cannot be sent as it is.
enum class TADOValueProblem {
    // No value of the parameter's type holds it: NaN or an infinity into a number, an array
    // into anything but a binary, a number beyond the type's range.
    Unrepresentable,
    // Text longer than the parameter's Size, for the sized character types.
    TooLong
};

// Called by Execute, before anything is sent, for a value that does not fit its parameter
// (index, parameter, problem, a German description). The handler may change the parameter's
// value and return true: Execute then sends the new value (and asks again if that does not fit
// either). Returning false leaves the value to the rule without a handler.
using TADOValueHandler = std::function<bool(int index, TADOParameter &parameter,
                                            TADOValueProblem problem, const QString &message)>;

// A statement with "?" markers bound to named parameters in their order. Prepared on the first
// Execute and reused until CommandText, the parameters' SQL types or the connection change (also
// after the connection was closed and opened again).
class TADOCommand
{
public:
    TADOCommand();
    ~TADOCommand();
    TADOCommand(const TADOCommand &) = delete;
    TADOCommand &operator=(const TADOCommand &) = delete;

    // Not owned; the connection must outlive the command or be detached with nullptr first.
    // Executing after the connection was closed raises EADOError.
    void SetActiveConnection(TADOConnection *connection);
    void SetCommandText(const QString &text);
    const QString &CommandText() const { return m_CommandText; }

    // Appends an input parameter; names need not be unique, ParamByName finds the first.
    TADOParameter &CreateParameter(const QString &name, DataTypeEnum type, std::int32_t size);
    int ParameterCount() const;
    // EListError outside 0..ParameterCount-1.
    TADOParameter &Parameters(int index);
    const TADOParameter &Parameters(int index) const;
    // Case-insensitive; raises EADOError (German message naming the parameter) when absent.
    TADOParameter &ParamByName(const QString &name);

    // Runs the statement with the current parameter values; a result set is not kept. Returns
    // the number of rows affected (-1 when the driver does not know).
    // Without a value handler (or when it declines), an unrepresentable value raises before
    // anything is sent and a text too long is sent as it is, for the database to judge.
    std::int64_t Execute();
    // Runs a query with the current parameter values and returns the first column of its first
    // row (typed as TADORecordset::Fields gives it); Null when there is no row.
    TVariant ExecuteScalar();
    void SetValueHandler(TADOValueHandler handler) { m_ValueHandler = std::move(handler); }

    struct Impl;

private:
    // Converts the values, prepares the statement on the connection when needed and binds the
    // parameters; the statement is then ready to execute.
    void PrepareExecution();

    TADOConnection *m_Connection = nullptr;
    TADOValueHandler m_ValueHandler;
    QString m_CommandText;
    std::vector<std::unique_ptr<TADOParameter>> m_Parameters;
    std::unique_ptr<Impl> m_Impl;
};

// Forward-only, read-only rows of one SELECT.
class TADORecordset
{
public:
    TADORecordset();
    ~TADORecordset();
    TADORecordset(const TADORecordset &) = delete;
    TADORecordset &operator=(const TADORecordset &) = delete;

    // Raises EADOError when already open, when the connection is closed or the statement fails.
    void Open(const QString &source, TADOConnection *connection);
    void Close(); // closing a closed recordset does nothing
    std::int32_t State() const;

    bool Eof() const;
    void MoveNext();
    int FieldCount() const;
    // The value of a column of the current row; Null for SQL NULL. Integers are VT_I2/VT_I4/VT_I8
    // by column type, floats VT_R4/VT_R8, decimals VT_R8, dates and times VT_DATE, text VT_BSTR,
    // binaries arrays of VT_UI1. Raises EADOError at the end, when closed (also by closing the
    // connection) or outside 0..FieldCount-1.
    TVariant Fields(int index) const;

    struct Impl;

private:
    std::unique_ptr<Impl> m_Impl;
};

struct TADOXColumn
{
    QString Name;
    DataTypeEnum Type = adEmpty;
    // Characters for string types, bytes of the value for fixed-size types.
    std::int32_t DefinedSize = 0;
    // False only when the driver says the column refuses NULL.
    bool Nullable = true;
};

struct TADOXTable
{
    QString Name;
    // The driver's type text: "TABLE", "VIEW", "SYSTEM TABLE", ...
    QString Type;
    // The schema that holds the table, empty when the driver has none.
    QString Schema;
};

// The tables and columns the connection can see, as the database's catalog lists them. On
// PostgreSQL only the schemas of the search path count (public by default); a name in an earlier
// schema hides the same name in later ones.
class TADOXCatalog
{
public:
    // Raises EADOError when connection is null or closed.
    explicit TADOXCatalog(TADOConnection *connection);
    ~TADOXCatalog();
    TADOXCatalog(const TADOXCatalog &) = delete;
    TADOXCatalog &operator=(const TADOXCatalog &) = delete;

    // Read on first use, then kept.
    int TableCount();
    const TADOXTable &Tables(int index); // EListError outside the range
    // The columns of a table of this catalog in their ordinal order, read on first use; a table
    // without columns is read again on every request.
    const std::vector<TADOXColumn> &Columns(int tableIndex);
    // The first table (of any type) whose name equals name without regard to case, preferring
    // one spelled exactly so; -1 when there is none.
    int FindTable(const QString &name);
    // The column of that name in a table, compared the same way; null when there is none.
    const TADOXColumn *FindColumn(int tableIndex, const QString &name);

private:
    TADOConnection *m_Connection;
    bool m_TablesRead = false;
    std::vector<TADOXTable> m_Tables;
    std::vector<std::unique_ptr<std::vector<TADOXColumn>>> m_Columns;
};
