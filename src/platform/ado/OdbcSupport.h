// The ODBC backend: handle ownership, diagnostics, text conversion and the connection.
// Private to the folder; nothing here may leak into Ado.h.
#pragma once

#include "platform/ado/Backend.h"
#include "platform/ado/CallGuard.h"

// unixODBC's stand-ins for Windows types clash with those of ComBase.h: ULONG differs in width
// and BOOL is a macro. Rename the one and drop the other; the rest are the same types.
#define ULONG OdbcULONG
#include <sql.h>
#include <sqlext.h>
#undef ULONG
#undef BOOL

#include <QString>
#include <memory>
#include <optional>
#include <vector>

static_assert(sizeof(SQLWCHAR) == sizeof(char16_t), "unixODBC must use UTF-16 SQLWCHAR");

namespace ado_detail {

inline const SQLWCHAR *Wide(const QString &text)
{
    return reinterpret_cast<const SQLWCHAR *>(text.utf16());
}

inline QString FromWide(const SQLWCHAR *text, qsizetype length)
{
    return QString::fromUtf16(reinterpret_cast<const char16_t *>(text), length);
}

// Raises EADOError with every diagnostic record of the handle; operation names the failed call
// for the rare case that the driver left no record.
[[noreturn]] void RaiseDiagnostics(SQLSMALLINT handleType, SQLHANDLE handle, const char *operation);

inline void Check(SQLRETURN rc, SQLSMALLINT handleType, SQLHANDLE handle, const char *operation)
{
    if (!SQL_SUCCEEDED(rc))
        RaiseDiagnostics(handleType, handle, operation);
}

// Owns one ODBC handle of the kind Kind and frees it when it goes.
template <SQLSMALLINT Kind> class THandle
{
public:
    THandle() = default;
    ~THandle() { Reset(); }
    THandle(const THandle &) = delete;
    THandle &operator=(const THandle &) = delete;

    // Allocates the handle on parent (of the kind parentKind; SQL_NULL_HANDLE for an
    // environment); raises with the parent's diagnostics when the driver manager refuses.
    void Allocate(SQLHANDLE parent, SQLSMALLINT parentKind)
    {
        Reset();
        SQLHANDLE handle = SQL_NULL_HANDLE;
        const SQLRETURN rc = SQLAllocHandle(Kind, parent, &handle);
        if (SQL_SUCCEEDED(rc)) {
            m_Handle = handle;
            return;
        }
        if (parent == SQL_NULL_HANDLE)
            throw EADOError(QStringLiteral("Die ODBC-Umgebung kann nicht angelegt werden."));
        RaiseDiagnostics(parentKind, parent, "SQLAllocHandle");
    }
    void Reset() noexcept
    {
        if (m_Handle != SQL_NULL_HANDLE)
            SQLFreeHandle(Kind, m_Handle);
        m_Handle = SQL_NULL_HANDLE;
    }
    SQLHANDLE Get() const { return m_Handle; }

private:
    SQLHANDLE m_Handle = SQL_NULL_HANDLE;
};

// A connection handle that is disconnected before it is freed.
class TDbcHandle
{
public:
    TDbcHandle() = default;
    ~TDbcHandle()
    {
        if (m_Connected)
            SQLDisconnect(m_Handle.Get());
    }
    TDbcHandle(const TDbcHandle &) = delete;
    TDbcHandle &operator=(const TDbcHandle &) = delete;

    void Allocate(SQLHENV env) { m_Handle.Allocate(env, SQL_HANDLE_ENV); }
    // SQLDriverConnect succeeded: the handle needs SQLDisconnect before it is freed.
    void SetConnected() { m_Connected = true; }
    SQLHDBC Get() const { return m_Handle.Get(); }

private:
    THandle<SQL_HANDLE_DBC> m_Handle;
    bool m_Connected = false;
};

// An open ODBC connection. Destroying it releases the statements made on it first, then
// disconnects and frees the connection handle, then the environment.
class TOdbcConnection final : public TBackendConnection
{
public:
    TOdbcConnection() = default;
    ~TOdbcConnection() override { ReleaseStatements(); }

    QString IdentifierQuote() const override { return Quote; }
    std::unique_ptr<TBackendStatement> CreateStatement() override;
    void BeginTransaction() override;
    void CommitTransaction() override { EndTransaction(SQL_COMMIT); }
    void RollbackTransaction() override { EndTransaction(SQL_ROLLBACK); }
    std::vector<QString> SearchPath() override;
    std::vector<TADOXTable> ListTables() override;
    std::vector<TADOXColumn> ListColumns(const TADOXTable &table) override;

    THandle<SQL_HANDLE_ENV> Env;
    TDbcHandle Dbc;
    // SQL_IDENTIFIER_QUOTE_CHAR, read when connecting.
    QString Quote;
    // Seconds, set on every statement; 0 for no limit.
    std::int32_t CommandTimeout = 0;
    // Breaks the sockets of a call that hangs; null for a connection without sockets.
    std::unique_ptr<TCallGuard> Guard;
    // The guard broke the connection: every later call fails at once until it is closed.
    bool TimedOut = false;

    // Runs one driver call that may wait for the database under the guard's deadline.
    template <class Call> SQLRETURN Guarded(Call &&call)
    {
        if (TimedOut)
            RaiseTimedOut(CommandTimeout);
        if (!Guard)
            return call();
        Guard->Arm();
        const SQLRETURN rc = call();
        if (Guard->Disarm()) {
            TimedOut = true;
            RaiseTimedOut(CommandTimeout);
        }
        return rc;
    }

    // A statement handle with the connection's query timeout, freed with the returned owner.
    SQLHSTMT AllocateStatement(THandle<SQL_HANDLE_STMT> &handle);

private:
    void EndTransaction(SQLSMALLINT completion);
};

// Closes the cursor of a statement when the scope ends, also on errors.
class CursorCloser
{
public:
    explicit CursorCloser(SQLHSTMT handle) : m_Handle(handle) {}
    ~CursorCloser() { SQLFreeStmt(m_Handle, SQL_CLOSE); }
    CursorCloser(const CursorCloser &) = delete;
    CursorCloser &operator=(const CursorCloser &) = delete;

private:
    SQLHSTMT m_Handle;
};

// Column values of the current row, read with SQLGetData; nullopt for SQL NULL.
std::optional<QString> GetText(SQLHSTMT handle, SQLUSMALLINT column);
std::optional<std::int64_t> GetInteger(SQLHSTMT handle, SQLUSMALLINT column);
// A column as a variant chosen by its SQL type.
TVariant GetValue(SQLHSTMT handle, SQLUSMALLINT column, SQLSMALLINT sqlType);

} // namespace ado_detail
