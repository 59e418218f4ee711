// ODBC plumbing shared by the ADO classes: handle ownership, diagnostics and text conversion.
// Private to the folder; nothing here may leak into Ado.h.
#pragma once

#include "platform/ado/Ado.h"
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

// "Der Vorgang ist für ein geschlossenes Objekt nicht zulässig."
[[noreturn]] void RaiseClosed();
// The database did not answer within the command timeout (SQLSTATE HYT00).
[[noreturn]] void RaiseTimedOut(std::int32_t seconds);

class Statement;

} // namespace ado_detail

struct TADOConnection::Impl
{
    SQLHENV Env = SQL_NULL_HENV;
    SQLHDBC Dbc = SQL_NULL_HDBC;
    bool Connected = false;
    bool InTransaction = false;
    // SQL_IDENTIFIER_QUOTE_CHAR, read once when connecting; empty when the driver has none.
    QString IdentifierQuote;
    // Statements allocated on Dbc; they are freed before the connection goes away so that no
    // handle outlives its connection.
    std::vector<ado_detail::Statement *> Statements;
    // Seconds, set on every statement; 0 for no limit.
    std::int32_t CommandTimeout = 0;
    // Breaks the sockets of a call that hangs; null for a connection without sockets.
    std::unique_ptr<ado_detail::TCallGuard> Guard;
    // The guard broke the connection: every later call fails at once until it is closed.
    bool TimedOut = false;

    // Runs one driver call that may wait for the database under the guard's deadline.
    template <class Call> SQLRETURN Guarded(Call &&call)
    {
        if (TimedOut)
            ado_detail::RaiseTimedOut(CommandTimeout);
        if (!Guard)
            return call();
        Guard->Arm();
        const SQLRETURN rc = call();
        if (Guard->Disarm()) {
            TimedOut = true;
            ado_detail::RaiseTimedOut(CommandTimeout);
        }
        return rc;
    }

    void ReleaseStatements() noexcept;
    // Frees every handle; the connection is closed afterwards.
    void FreeHandles() noexcept;
    SQLHDBC OpenDbc() const; // raises when not connected
};

namespace ado_detail {

// A statement handle that belongs to one connection and is released with it.
class Statement
{
public:
    Statement() = default;
    ~Statement() { Release(); }
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;

    // The handle on connection, allocated when there is none or it belongs to another one.
    SQLHSTMT Acquire(TADOConnection::Impl &connection);
    void Release() noexcept;
    SQLHSTMT Handle() const { return m_Handle; }
    TADOConnection::Impl *Owner() const { return m_Owner; }

private:
    TADOConnection::Impl *m_Owner = nullptr;
    SQLHSTMT m_Handle = SQL_NULL_HSTMT;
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
