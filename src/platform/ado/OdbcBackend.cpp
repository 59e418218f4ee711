// The ODBC backend: connections through the driver manager, prepared statements with bound
// parameters, results read with SQLGetData.
#include "platform/ado/OdbcSupport.h"

#include <QLocale>
#include <algorithm>
#include <limits>

namespace ado_detail {

// Collects every diagnostic record of handle, from record 1 until SQLGetDiagRecW stops succeeding,
// and throws one EADOError that joins them with semicolons, each as its text followed by its
// SQLSTATE. The SQLSTATE of the first record becomes the state of the error; when there is no
// record at all, the message names operation instead.
void RaiseDiagnostics(SQLSMALLINT handleType, SQLHANDLE handle, const char *operation)
{
    QStringList texts;
    QString firstState;
    for (SQLSMALLINT record = 1;; ++record) {
        // Five characters of SQLSTATE plus the terminator.
        SQLWCHAR state[6] = {};
        SQLINTEGER native = 0;
        std::vector<SQLWCHAR> message(512);
        SQLSMALLINT length = 0;
        SQLRETURN rc = SQLGetDiagRecW(handleType, handle, record, state, &native, message.data(),
                                      SQLSMALLINT(message.size()), &length);
        // length reports the full message size in characters; when the message does not fit the
        // 512-character buffer, the record is read again with room for the whole message and its
        // terminator.
        if (rc == SQL_SUCCESS_WITH_INFO && length >= SQLSMALLINT(message.size())) {
            message.resize(std::size_t(length) + 1);
            rc = SQLGetDiagRecW(handleType, handle, record, state, &native, message.data(),
                                SQLSMALLINT(message.size()), &length);
        }
        if (!SQL_SUCCEEDED(rc))
            break;
        const QString sqlState = FromWide(state, 5);
        // The min keeps a reported length larger than the buffer from reading past it, and it
        // keeps the terminator slot out of the text.
        const QString text =
            FromWide(message.data(), std::min<qsizetype>(length, qsizetype(message.size()) - 1))
                .trimmed();
        if (record == 1)
            firstState = sqlState;
        texts << QStringLiteral("%1 (SQLSTATE %2)").arg(text, sqlState);
    }
    if (texts.isEmpty())
        throw EADOError(QStringLiteral("Die ODBC-Funktion %1 ist ohne weitere Meldung "
                                       "fehlgeschlagen.")
                            .arg(QString::fromLatin1(operation)));
    throw EADOError(texts.join(QStringLiteral("; ")), firstState);
}

// Reads a column as UTF-16 text in pieces and returns nullopt for NULL. Repeated SQLGetData calls
// on one column continue where the previous call stopped, so every piece is appended and the
// buffer doubles after each truncated piece.
std::optional<QString> GetText(SQLHSTMT handle, SQLUSMALLINT column)
{
    QString result;
    std::vector<SQLWCHAR> buffer(256);
    for (;;) {
        SQLLEN indicator = 0;
        const SQLLEN bytes = SQLLEN(buffer.size() * sizeof(SQLWCHAR));
        const SQLRETURN rc =
            SQLGetData(handle, column, SQL_C_WCHAR, buffer.data(), bytes, &indicator);
        if (rc == SQL_NO_DATA)
            break;
        Check(rc, SQL_HANDLE_STMT, handle, "SQLGetData");
        if (indicator == SQL_NULL_DATA)
            return std::nullopt;
        // indicator counts the bytes still left before this call. When that count is unknown or
        // too large, the buffer was filled up to its terminator, so buffer.size() - 1 characters
        // arrived. Example: a 256-character buffer holds 512 bytes, and with 600 bytes left, 255
        // characters arrive now.
        const bool truncated = indicator == SQL_NO_TOTAL || indicator >= bytes;
        const qsizetype chars =
            truncated ? qsizetype(buffer.size()) - 1 : qsizetype(indicator / sizeof(SQLWCHAR));
        result.append(FromWide(buffer.data(), chars));
        // SQL_SUCCESS means the piece was the last one; a call after the last piece returns
        // SQL_NO_DATA, which the loop above also accepts.
        if (rc == SQL_SUCCESS || !truncated)
            break;
        buffer.resize(buffer.size() * 2);
    }
    return result;
}

std::optional<std::int64_t> GetInteger(SQLHSTMT handle, SQLUSMALLINT column)
{
    SQLBIGINT value = 0;
    SQLLEN indicator = 0;
    // SQL_C_SBIGINT lets the driver convert any integer column into 64 bits.
    Check(SQLGetData(handle, column, SQL_C_SBIGINT, &value, sizeof value, &indicator),
          SQL_HANDLE_STMT, handle, "SQLGetData");
    if (indicator == SQL_NULL_DATA)
        return std::nullopt;
    return value;
}

namespace {

template <typename T>
bool GetFixed(SQLHSTMT handle, SQLUSMALLINT column, SQLSMALLINT cType, T &value)
{
    SQLLEN indicator = 0;
    Check(SQLGetData(handle, column, cType, &value, sizeof value, &indicator), SQL_HANDLE_STMT,
          handle, "SQLGetData");
    // The indicator is the only sign of NULL; for NULL, value keeps whatever it held before.
    return indicator != SQL_NULL_DATA;
}

TDateTime FromParts(int year, int month, int day, int hour, int minute, int second,
                    SQLUINTEGER fraction)
{
    // Year 0 marks a time-only value, which is placed on 1899-12-30. ODBC counts the fraction in
    // billionths of a second, so dividing by 1,000,000 gives milliseconds; for example, 123456789
    // becomes 123 ms.
    const QDate date = year == 0 ? QDate(1899, 12, 30) : QDate(year, month, day);
    return EncodeDateTime(date, QTime(hour, minute, second, int(fraction / 1000000)));
}

} // namespace

TVariant GetValue(SQLHSTMT handle, SQLUSMALLINT column, SQLSMALLINT sqlType)
{
    // Integers get the narrowest variant that holds them: BIGINT stays I8, INTEGER becomes I4 when
    // in range, TINYINT and SMALLINT become I2 when in range, and anything out of range falls back
    // to I8. Example: a TINYINT of 200 becomes I2 200.
    switch (sqlType) {
    case SQL_TINYINT:
    case SQL_SMALLINT:
    case SQL_INTEGER:
    case SQL_BIGINT: {
        const auto value = GetInteger(handle, column);
        if (!value)
            return TVariant::Null();
        if (sqlType == SQL_BIGINT)
            return TVariant::FromI8(*value);
        if (sqlType == SQL_INTEGER && *value >= std::numeric_limits<std::int32_t>::min() &&
            *value <= std::numeric_limits<std::int32_t>::max())
            return TVariant::FromI4(std::int32_t(*value));
        if (sqlType != SQL_INTEGER && *value >= std::numeric_limits<std::int16_t>::min() &&
            *value <= std::numeric_limits<std::int16_t>::max())
            return TVariant::FromI2(std::int16_t(*value));
        return TVariant::FromI8(*value);
    }
    case SQL_BIT: {
        unsigned char value = 0;
        return GetFixed(handle, column, SQL_C_BIT, value) ? TVariant::FromBool(value != 0)
                                                          : TVariant::Null();
    }
    case SQL_REAL: {
        float value = 0;
        return GetFixed(handle, column, SQL_C_FLOAT, value) ? TVariant::FromR4(value)
                                                            : TVariant::Null();
    }
    case SQL_FLOAT:
    case SQL_DOUBLE: {
        double value = 0;
        return GetFixed(handle, column, SQL_C_DOUBLE, value) ? TVariant::FromR8(value)
                                                             : TVariant::Null();
    }
    case SQL_DECIMAL:
    case SQL_NUMERIC: {
        const auto text = GetText(handle, column);
        if (!text)
            return TVariant::Null();
        bool ok = false;
        // The C locale parses the driver's "." separator whatever the user's locale; text that
        // does not parse as a double is returned unchanged as a string.
        const double value = QLocale::c().toDouble(text->trimmed(), &ok);
        return ok ? TVariant::FromR8(value) : TVariant::FromString(*text);
    }
    case SQL_TYPE_DATE:
    case SQL_DATE: {
        SQL_DATE_STRUCT value{};
        return GetFixed(handle, column, SQL_C_TYPE_DATE, value)
                   ? TVariant::FromDate(FromParts(value.year, value.month, value.day, 0, 0, 0, 0))
                   : TVariant::Null();
    }
    case SQL_TYPE_TIME:
    case SQL_TIME: {
        SQL_TIME_STRUCT value{};
        // A time has no date, so year 0 sends it through the time-only case of FromParts.
        return GetFixed(handle, column, SQL_C_TYPE_TIME, value)
                   ? TVariant::FromDate(
                         FromParts(0, 0, 0, value.hour, value.minute, value.second, 0))
                   : TVariant::Null();
    }
    case SQL_TYPE_TIMESTAMP:
    case SQL_TIMESTAMP: {
        SQL_TIMESTAMP_STRUCT value{};
        return GetFixed(handle, column, SQL_C_TYPE_TIMESTAMP, value)
                   ? TVariant::FromDate(FromParts(value.year, value.month, value.day, value.hour,
                                                  value.minute, value.second, value.fraction))
                   : TVariant::Null();
    }
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY: {
        // Binary data is read in 1024-byte pieces and returned as an array of VT_UI1 variants, one
        // per byte.
        std::vector<TVariant> bytes;
        std::vector<unsigned char> buffer(1024);
        for (;;) {
            SQLLEN indicator = 0;
            const SQLRETURN rc = SQLGetData(handle, column, SQL_C_BINARY, buffer.data(),
                                            SQLLEN(buffer.size()), &indicator);
            if (rc == SQL_NO_DATA)
                break;
            Check(rc, SQL_HANDLE_STMT, handle, "SQLGetData");
            if (indicator == SQL_NULL_DATA)
                return TVariant::Null();
            // Binary data has no terminator, so an indicator equal to the buffer size means
            // exactly the rest fit; only a larger or unknown count means more follows.
            const bool truncated = indicator == SQL_NO_TOTAL || indicator > SQLLEN(buffer.size());
            const std::size_t count = truncated ? buffer.size() : std::size_t(indicator);
            for (std::size_t i = 0; i < count; ++i)
                bytes.push_back(TVariant::FromUI1(buffer[i]));
            if (rc == SQL_SUCCESS || !truncated)
                break;
        }
        return TVariant::FromArray(VT_UI1, std::move(bytes));
    }
    default: {
        const auto text = GetText(handle, column);
        // Character, GUID and every other type not handled above is read as text.
        return text ? TVariant::FromString(*text) : TVariant::Null();
    }
    }
}

} // namespace ado_detail

using namespace ado_detail;

namespace {

// The ODBC SQL type a parameter of an ADO type is declared with.
SQLSMALLINT SqlTypeOf(DataTypeEnum type)
{
    // Unsigned types go one size up so that their full range fits a signed column, except
    // adUnsignedBigInt, which stays BIGINT; currency and both decimal types go as exact numerics,
    // and anything unlisted as SQL_WVARCHAR.
    switch (type) {
    case adTinyInt: return SQL_TINYINT;
    case adUnsignedTinyInt:
    case adSmallInt: return SQL_SMALLINT;
    case adUnsignedSmallInt:
    case adInteger: return SQL_INTEGER;
    case adUnsignedInt:
    case adBigInt:
    case adUnsignedBigInt: return SQL_BIGINT;
    case adSingle: return SQL_REAL;
    case adDouble: return SQL_DOUBLE;
    case adCurrency:
    case adDecimal: return SQL_DECIMAL;
    case adNumeric:
    case adVarNumeric: return SQL_NUMERIC;
    case adBoolean: return SQL_BIT;
    case adDate:
    case adDBTimeStamp: return SQL_TYPE_TIMESTAMP;
    case adDBDate: return SQL_TYPE_DATE;
    case adDBTime: return SQL_TYPE_TIME;
    case adGUID: return SQL_GUID;
    case adChar: return SQL_CHAR;
    case adVarChar: return SQL_VARCHAR;
    case adLongVarChar: return SQL_LONGVARCHAR;
    case adWChar: return SQL_WCHAR;
    case adLongVarWChar: return SQL_WLONGVARCHAR;
    case adBinary: return SQL_BINARY;
    case adVarBinary: return SQL_VARBINARY;
    case adLongVarBinary: return SQL_LONGVARBINARY;
    default: return SQL_WVARCHAR;
    }
}

// One parameter's value in the form SQLBindParameter points at; lives until the execution ends.
struct TBoundValue
{
    SQLSMALLINT CType = SQL_C_WCHAR;
    SQLSMALLINT SqlType = SQL_WVARCHAR;
    SQLULEN ColumnSize = 0;
    SQLSMALLINT Digits = 0;
    SQLLEN Indicator = 0;
    SQLBIGINT Integer = 0;
    SQLUBIGINT Unsigned = 0;
    double Float = 0;
    unsigned char Bit = 0;
    SQL_TIMESTAMP_STRUCT TimeStamp{};
    SQL_DATE_STRUCT Date{};
    SQL_TIME_STRUCT Time{};
    QString Text;
    QByteArray Bytes;

    // Points at the member that matches CType; for text and bytes it points into the QString or
    // QByteArray, so these must stay unchanged until the execution ends.
    SQLPOINTER Pointer()
    {
        switch (CType) {
        case SQL_C_SBIGINT: return &Integer;
        case SQL_C_UBIGINT: return &Unsigned;
        case SQL_C_DOUBLE: return &Float;
        case SQL_C_BIT: return &Bit;
        case SQL_C_TYPE_TIMESTAMP: return &TimeStamp;
        case SQL_C_TYPE_DATE: return &Date;
        case SQL_C_TYPE_TIME: return &Time;
        case SQL_C_BINARY: return Bytes.data();
        default: return const_cast<char16_t *>(reinterpret_cast<const char16_t *>(Text.utf16()));
        }
    }
    // A text buffer counts its terminator; the fixed C types need no length, hence 0.
    SQLLEN BufferLength() const
    {
        if (CType == SQL_C_WCHAR)
            return SQLLEN((Text.size() + 1) * sizeof(SQLWCHAR));
        if (CType == SQL_C_BINARY)
            return SQLLEN(Bytes.size());
        return 0;
    }
};

void SetText(TBoundValue &bound, QString text, SQLSMALLINT sqlType, std::int32_t size)
{
    bound.CType = SQL_C_WCHAR;
    bound.Text = std::move(text);
    // The indicator counts bytes without the terminator.
    bound.Indicator = SQLLEN(bound.Text.size() * sizeof(SQLWCHAR));
    switch (sqlType) {
    // Character sizes follow the ODBC text forms of the target type: 26 characters and 6 fraction
    // digits for "yyyy-mm-dd hh:mm:ss.ffffff", 10 for a date and 8 for a time.
    case SQL_TYPE_TIMESTAMP:
        bound.ColumnSize = 26;
        bound.Digits = 6;
        break;
    case SQL_TYPE_DATE: bound.ColumnSize = 10; break;
    case SQL_TYPE_TIME: bound.ColumnSize = 8; break;
    case SQL_DECIMAL:
    case SQL_NUMERIC: {
        bound.ColumnSize = 38;
        // Precision is always declared as 38. Example: "123.4500" has its point at index 3, giving
        // 8 - 3 - 1 = 4 decimal digits.
        const qsizetype point = bound.Text.indexOf(QLatin1Char('.'));
        bound.Digits =
            point < 0 ? 0 : SQLSMALLINT(std::min<qsizetype>(bound.Text.size() - point - 1, 38));
        break;
    }
    // Declares the larger of the text length and the parameter's Size, and at least 1. Example:
    // Size 50 with the text "abc" declares 50.
    default: bound.ColumnSize = SQLULEN(std::max<qsizetype>({bound.Text.size(), size, 1})); break;
    }
}

void SetDateParts(TBoundValue &bound, TDateTime value)
{
    const QDate date = DateOf(value);
    const QTime time = TimeOf(value);
    // msec times 1,000,000 turns milliseconds into the billionths of a second that the fraction
    // field holds.
    bound.TimeStamp = {SQLSMALLINT(date.year()),           SQLUSMALLINT(date.month()),
                       SQLUSMALLINT(date.day()),           SQLUSMALLINT(time.hour()),
                       SQLUSMALLINT(time.minute()),        SQLUSMALLINT(time.second()),
                       SQLUINTEGER(time.msec()) * 1000000u};
    // All three structs are filled; Bound picks the one that Pointer returns through CType.
    bound.Date = {SQLSMALLINT(date.year()), SQLUSMALLINT(date.month()), SQLUSMALLINT(date.day())};
    bound.Time = {SQLUSMALLINT(time.hour()), SQLUSMALLINT(time.minute()),
                  SQLUSMALLINT(time.second())};
}

// The SQL type of a result column.
SQLSMALLINT ResultColumnType(SQLHSTMT handle, SQLUSMALLINT column)
{
    // psqlODBC insists on a buffer for the name, although only the type is needed.
    SQLWCHAR name[256];
    SQLSMALLINT nameLength = 0;
    SQLSMALLINT type = 0;
    SQLULEN size = 0;
    SQLSMALLINT digits = 0;
    SQLSMALLINT nullable = 0;
    Check(SQLDescribeColW(handle, column, name, SQLSMALLINT(std::size(name)), &nameLength, &type,
                          &size, &digits, &nullable),
          SQL_HANDLE_STMT, handle, "SQLDescribeCol");
    return type;
}

// Turns one checked parameter into its ODBC binding. SqlType always comes from the ADO type and
// CType from the carrier, and the driver converts between the two.
TBoundValue Bound(const TParamValue &value)
{
    using TCarrier = TParamValue::TCarrier;
    TBoundValue bound;
    bound.SqlType = SqlTypeOf(value.Type);
    switch (value.Carrier) {
    case TCarrier::Null:
        SetText(bound, QString(), bound.SqlType, value.Size);
        // A NULL still declares a text buffer; only SQL_NULL_DATA in the indicator makes it NULL.
        bound.Indicator = SQL_NULL_DATA;
        break;
    case TCarrier::Text: SetText(bound, value.Text, bound.SqlType, value.Size); break;
    case TCarrier::Integer:
        bound.CType = SQL_C_SBIGINT;
        bound.Integer = value.Integer;
        break;
    case TCarrier::Unsigned:
        bound.CType = SQL_C_UBIGINT;
        bound.Unsigned = value.Unsigned;
        break;
    case TCarrier::Float:
        bound.CType = SQL_C_DOUBLE;
        bound.Float = value.Float;
        // 15 is the number of decimal digits a double holds.
        bound.ColumnSize = 15;
        break;
    case TCarrier::Boolean:
        bound.CType = SQL_C_BIT;
        bound.Bit = value.Boolean ? 1 : 0;
        bound.ColumnSize = 1;
        break;
    case TCarrier::DateTime:
        SetDateParts(bound, value.DateTime);
        if (bound.SqlType == SQL_TYPE_DATE) {
            bound.CType = SQL_C_TYPE_DATE;
            bound.ColumnSize = 10;
        } else if (bound.SqlType == SQL_TYPE_TIME) {
            bound.CType = SQL_C_TYPE_TIME;
            bound.ColumnSize = 8;
        } else {
            bound.CType = SQL_C_TYPE_TIMESTAMP;
            // 23 characters with 3 fraction digits, "yyyy-mm-dd hh:mm:ss.fff", matching the
            // millisecond precision that SetDateParts fills in.
            bound.ColumnSize = 23;
            bound.Digits = 3;
        }
        break;
    case TCarrier::Binary:
        bound.CType = SQL_C_BINARY;
        bound.Bytes = value.Bytes;
        bound.Indicator = SQLLEN(bound.Bytes.size());
        bound.ColumnSize = SQLULEN(std::max<qsizetype>({bound.Bytes.size(), value.Size, 1}));
        break;
    }
    return bound;
}

// An ODBC statement handle that stays prepared while Bind sees the same text and SQL types; every
// prepare, execution and fetch runs through the connection's Guarded.
class TOdbcStatement final : public TBackendStatement
{
public:
    explicit TOdbcStatement(TOdbcConnection &connection)
        : TBackendStatement(connection), m_Connection(connection)
    {
        // AllocateStatement also applies the connection's command timeout to the new handle.
        connection.AllocateStatement(m_Handle);
    }
    // Releases here, since the base destructor can no longer reach FreeNative.
    ~TOdbcStatement() override { Release(); }

    void Bind(const QString &text, const std::vector<TParamValue> &values) override
    {
        const SQLHSTMT handle = m_Handle.Get();
        // m_Values is rebuilt completely before any pointer into it is bound, so the vector never
        // reallocates under bound pointers; the bindings stay valid until the next Bind.
        m_Values.clear();
        // The SQL types are part of what is prepared (psqlODBC declares them to the server).
        std::vector<SQLSMALLINT> types;
        types.reserve(values.size());
        for (const TParamValue &value : values) {
            m_Values.push_back(Bound(value));
            types.push_back(m_Values.back().SqlType);
        }
        // SQL_CLOSE ends a cursor still open from the previous execution, which preparing or
        // executing again would otherwise run into.
        SQLFreeStmt(handle, SQL_CLOSE);
        // types holds the SQL types from the ADO types, not the carriers. Example: the same text
        // bound with an Integer carrier after a Text carrier, both declared adInteger, reuses the
        // prepared statement.
        if (!m_Prepared || m_PreparedText != text || m_PreparedTypes != types) {
            // m_Prepared is cleared first, so a failing SQLPrepare leaves the statement to be
            // prepared again on the next Bind.
            m_Prepared = false;
            // SQL_RESET_PARAMS drops the bindings made for the previous text, which may have had
            // more markers.
            SQLFreeStmt(handle, SQL_RESET_PARAMS);
            Check(m_Connection.Guarded([&] {
                return SQLPrepareW(handle, const_cast<SQLWCHAR *>(Wide(text)), SQL_NTS);
            }),
                  SQL_HANDLE_STMT, handle, "SQLPrepare");
            m_Prepared = true;
            m_PreparedText = text;
            m_PreparedTypes = std::move(types);
        }
        // Parameters are bound again on every Bind, even when the prepared statement is reused,
        // because m_Values was rebuilt and its addresses changed.
        for (std::size_t i = 0; i < m_Values.size(); ++i) {
            TBoundValue &value = m_Values[i];
            Check(SQLBindParameter(handle, SQLUSMALLINT(i + 1), SQL_PARAM_INPUT, value.CType,
                                   value.SqlType, value.ColumnSize, value.Digits, value.Pointer(),
                                   value.BufferLength(), &value.Indicator),
                  SQL_HANDLE_STMT, handle, "SQLBindParameter");
        }
    }

    std::int64_t Execute() override
    {
        const SQLHSTMT handle = m_Handle.Get();
        const CursorCloser closer(handle);
        const SQLRETURN rc = m_Connection.Guarded([&] { return SQLExecute(handle); });
        // An UPDATE or DELETE that found no row reports SQL_NO_DATA.
        if (rc == SQL_NO_DATA)
            return 0;
        Check(rc, SQL_HANDLE_STMT, handle, "SQLExecute");
        SQLLEN rows = -1;
        // A driver that cannot count the rows leaves -1 as well.
        if (!SQL_SUCCEEDED(SQLRowCount(handle, &rows)))
            rows = -1;
        return rows;
    }

    int Query() override
    {
        const SQLHSTMT handle = m_Handle.Get();
        return OpenResult(m_Connection.Guarded([&] { return SQLExecute(handle); }), "SQLExecute");
    }

    int QueryDirect(const QString &text) override
    {
        const SQLHSTMT handle = m_Handle.Get();
        // Direct execution replaces the prepared statement and drops its bindings, so the next
        // Bind must prepare again.
        SQLFreeStmt(handle, SQL_CLOSE);
        SQLFreeStmt(handle, SQL_RESET_PARAMS);
        m_Prepared = false;
        return OpenResult(m_Connection.Guarded([&] {
            return SQLExecDirectW(handle, const_cast<SQLWCHAR *>(Wide(text)), SQL_NTS);
        }),
                          "SQLExecDirect");
    }

    bool Fetch(std::vector<TVariant> &row, std::size_t count) override
    {
        const SQLHSTMT handle = m_Handle.Get();
        row.clear();
        const SQLRETURN rc = m_Connection.Guarded([&] { return SQLFetch(handle); });
        if (rc == SQL_NO_DATA)
            return false;
        Check(rc, SQL_HANDLE_STMT, handle, "SQLFetch");
        // SQLGetData must read the columns in their order.
        count = std::min(count, m_Types.size());
        for (std::size_t i = 0; i < count; ++i)
            row.push_back(GetValue(handle, SQLUSMALLINT(i + 1), m_Types[i]));
        return true;
    }

    void CloseResult() noexcept override
    {
        // After FreeNative the handle is null, so closing a released statement makes no ODBC call.
        if (m_Handle.Get() != SQL_NULL_HSTMT)
            SQLFreeStmt(m_Handle.Get(), SQL_CLOSE);
        m_Types.clear();
    }

protected:
    void FreeNative() noexcept override
    {
        // Reset frees the ODBC handle; with m_Prepared cleared, nothing counts as prepared any
        // more.
        m_Handle.Reset();
        m_Prepared = false;
        m_Types.clear();
    }

private:
    // The columns of the result of an execution that returned rc.
    int OpenResult(SQLRETURN rc, const char *operation)
    {
        const SQLHSTMT handle = m_Handle.Get();
        m_Types.clear();
        // SQL_NO_DATA from the execution means it produced no result set, which is reported as 0
        // columns.
        if (rc == SQL_NO_DATA)
            return 0;
        Check(rc, SQL_HANDLE_STMT, handle, operation);
        SQLSMALLINT columns = 0;
        Check(SQLNumResultCols(handle, &columns), SQL_HANDLE_STMT, handle, "SQLNumResultCols");
        // The types are read once per result, so Fetch converts every row without asking the
        // driver again.
        for (SQLSMALLINT i = 1; i <= columns; ++i)
            m_Types.push_back(ResultColumnType(handle, SQLUSMALLINT(i)));
        return columns;
    }

    TOdbcConnection &m_Connection;
    THandle<SQL_HANDLE_STMT> m_Handle;
    // What the statement was prepared with; a change prepares it again.
    bool m_Prepared = false;
    QString m_PreparedText;
    std::vector<SQLSMALLINT> m_PreparedTypes;
    std::vector<TBoundValue> m_Values;
    // The SQL types of the open result's columns.
    std::vector<SQLSMALLINT> m_Types;
};

// A blank means the driver has no identifier quote; a driver that cannot tell gets the
// standard's double quotation mark.
QString ReadIdentifierQuote(SQLHDBC dbc)
{
    SQLWCHAR quote[8] = {};
    SQLSMALLINT length = 0;
    if (!SQL_SUCCEEDED(SQLGetInfoW(dbc, SQL_IDENTIFIER_QUOTE_CHAR, quote, sizeof quote, &length)))
        return QStringLiteral("\"");
    // length comes in bytes, hence the division; at most 7 characters are taken, keeping the
    // terminator slot out. Trimming below turns a blank quote into an empty string.
    const QString text =
        FromWide(quote, std::min<qsizetype>(length / qsizetype(sizeof(SQLWCHAR)), 7));
    return text.trimmed();
}

void SetAutocommit(SQLHDBC dbc, SQLULEN mode)
{
    // The mode travels in the pointer argument itself, as ODBC passes integer attributes.
    Check(SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(mode), 0),
          SQL_HANDLE_DBC, dbc, "SQLSetConnectAttr");
}

} // namespace

namespace ado_detail {

SQLHSTMT TOdbcConnection::AllocateStatement(THandle<SQL_HANDLE_STMT> &handle)
{
    handle.Allocate(Dbc.Get(), SQL_HANDLE_DBC);
    // Best effort: a driver without a query timeout still has the guard of the connection.
    if (CommandTimeout > 0)
        SQLSetStmtAttr(handle.Get(), SQL_ATTR_QUERY_TIMEOUT,
                       reinterpret_cast<SQLPOINTER>(SQLULEN(CommandTimeout)), 0);
    return handle.Get();
}

std::unique_ptr<TBackendStatement> TOdbcConnection::CreateStatement()
{
    return std::make_unique<TOdbcStatement>(*this);
}

void TOdbcConnection::BeginTransaction()
{
    // With autocommit off, the next statement starts the transaction; ODBC has no separate begin
    // call.
    SetAutocommit(Dbc.Get(), SQL_AUTOCOMMIT_OFF);
    InTransaction = true;
}

void TOdbcConnection::EndTransaction(SQLSMALLINT completion)
{
    const SQLHDBC dbc = Dbc.Get();
    // Ending the transaction waits for the server, so it runs under the guard like every other
    // waiting call.
    const SQLRETURN rc = Guarded([&] { return SQLEndTran(SQL_HANDLE_DBC, dbc, completion); });
    if (!SQL_SUCCEEDED(rc)) {
        // A commit that failed must not leave the transaction open, or every later BeginTrans
        // would fail too: roll back what is left and report the failure.
        try {
            // RaiseDiagnostics always throws; catching its error here lets the cleanup run before
            // the same error is rethrown.
            RaiseDiagnostics(SQL_HANDLE_DBC, dbc, "SQLEndTran");
        } catch (...) {
            // The cleanup calls are not checked, so a failure of their own cannot replace the
            // error that is reported.
            SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_ROLLBACK);
            SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT,
                              reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0);
            InTransaction = false;
            throw;
        }
    }
    InTransaction = false;
    SetAutocommit(dbc, SQL_AUTOCOMMIT_ON);
}

std::unique_ptr<TBackendConnection> OpenOdbc(const QString &connectionString, const QString &userID,
                                             const QString &password,
                                             const TBackendOptions &options)
{
    const QString odbc = TranslateConnectionString(connectionString, userID, password,
                                                   options.BaseFolder, options.CreateMissingFile);
    // Whatever fails on the way frees what was allocated so far with the connection.
    auto connection = std::make_unique<TOdbcConnection>();
    connection->Env.Allocate(SQL_NULL_HANDLE, SQL_HANDLE_ENV);
    const SQLHENV env = connection->Env.Get();
    // The ODBC version has to be set on the environment before a connection handle is allocated
    // from it.
    Check(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0),
          SQL_HANDLE_ENV, env, "SQLSetEnvAttr");
    connection->Dbc.Allocate(env);
    const SQLHDBC dbc = connection->Dbc.Get();
    // The login timeout must be set before connecting; 0 or less leaves the driver's default.
    if (options.ConnectionTimeout > 0)
        SQLSetConnectAttr(dbc, SQL_ATTR_LOGIN_TIMEOUT,
                          reinterpret_cast<SQLPOINTER>(SQLULEN(options.ConnectionTimeout)), 0);
    // The completed connection string is not used afterwards; the buffer only satisfies the call.
    SQLWCHAR completed[1024];
    SQLSMALLINT completedLength = 0;
    // The driver does not tell which sockets it uses, but all database work runs on one
    // thread, so the stream sockets that appear during the connect are this connection's.
    const std::vector<TSocketId> socketsBefore =
        options.CommandTimeout > 0 ? ProcessSockets() : std::vector<TSocketId>();
    Check(SQLDriverConnectW(dbc, nullptr, const_cast<SQLWCHAR *>(Wide(odbc)), SQL_NTS, completed,
                            SQLSMALLINT(std::size(completed)), &completedLength,
                            SQL_DRIVER_NOPROMPT),
          SQL_HANDLE_DBC, dbc, "SQLDriverConnect");
    connection->Dbc.SetConnected();
    connection->Quote = ReadIdentifierQuote(dbc);
    // A negative command timeout counts as none.
    connection->CommandTimeout = std::max(options.CommandTimeout, 0);
    if (connection->CommandTimeout > 0) {
        // When the connect opened no stream socket, no guard is made and only the driver's query
        // timeout applies. Example: a CommandTimeout of 30 gives a guard limit of 32 s.
        std::vector<TSocketId> sockets = NewStreamSockets(socketsBefore, ProcessSockets());
        // A little later than the driver's own timeout, which answers more gracefully.
        if (!sockets.empty())
            connection->Guard = std::make_unique<TCallGuard>(
                std::move(sockets), std::chrono::seconds(connection->CommandTimeout + 2));
    }
    return connection;
}

} // namespace ado_detail
