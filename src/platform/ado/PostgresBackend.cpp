// The PostgreSQL backend: libpq in pipeline mode. Statements are prepared once under a name of
// their own and kept; every call is one round trip, and inside a transaction the statement
// travels between a savepoint and its release, so a failed statement leaves the transaction
// usable. Types, sizes and values follow what the PostgreSQL ODBC driver reports, so both
// paths look the same to the layers above.
#include "platform/ado/Backend.h"

#include <libpq-fe.h>

#include <QDate>
#include <QLocale>
#include <QTime>
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <poll.h>
#include <string>

using namespace ado_detail;

namespace {

// Type OIDs of the server's catalog (pg_type.dat); stable across versions.
enum : Oid {
    BoolOid = 16,
    ByteaOid = 17,
    CharOid = 18,
    Int8Oid = 20,
    Int2Oid = 21,
    Int4Oid = 23,
    TextOid = 25,
    OidOid = 26,
    XmlOid = 142,
    Float4Oid = 700,
    Float8Oid = 701,
    MoneyOid = 790,
    BpcharOid = 1042,
    VarcharOid = 1043,
    DateOid = 1082,
    TimeOid = 1083,
    TimestampOid = 1114,
    TimestamptzOid = 1184,
    BitOid = 1560,
    NumericOid = 1700,
    UuidOid = 2950,
};

// The psqlODBC driver's defaults for text without a declared length.
constexpr std::int32_t LongVarcharSize = 8190;
constexpr std::int32_t UnknownSize = 255;

// The ADO type of a column of a server type, as the ODBC driver maps it with its defaults
// (booleans as characters, text as long varchar, Unicode character types; booleans and bit
// strings come out narrow).
DataTypeEnum TypeOfOid(Oid type)
{
    switch (type) {
    case BoolOid:
    case BitOid: return adVarChar;
    case Int2Oid: return adSmallInt;
    case Int4Oid:
    case OidOid: return adInteger;
    case Int8Oid: return adBigInt;
    case Float4Oid: return adSingle;
    case Float8Oid:
    case MoneyOid: return adDouble;
    case NumericOid: return adNumeric;
    case CharOid:
    case BpcharOid: return adWChar;
    case TextOid:
    case XmlOid: return adLongVarWChar;
    case ByteaOid: return adLongVarBinary;
    case DateOid: return adDBDate;
    case TimeOid: return adDBTime;
    case TimestampOid:
    case TimestamptzOid: return adDBTimeStamp;
    case UuidOid: return adGUID;
    default: return adVarWChar;
    }
}

// The column size the ODBC driver reports for a column; the caller replaces the sizes of fixed
// types. A character type without a declared length reports 0; a type the driver does not know
// reports its modifier less the four bytes of a character type's header.
std::int32_t SizeOfOid(Oid type, int typmod)
{
    switch (type) {
    case BitOid: return std::max(typmod, 0);
    case TextOid: return LongVarcharSize;
    case XmlOid: return UnknownSize;
    default:
        return TypeOfOid(type) == adVarWChar || TypeOfOid(type) == adWChar ? std::max(typmod - 4, 0)
                                                                           : 0;
    }
}

// The type a parameter of an ADO type is declared with; 0 leaves it to the server to infer
// from where the marker stands, as for a quoted literal.
Oid OidOf(DataTypeEnum type)
{
    switch (type) {
    case adTinyInt:
    case adUnsignedTinyInt:
    case adSmallInt:
    case adUnsignedSmallInt:
    case adInteger:
    case adUnsignedInt:
    case adBigInt: return Int8Oid;
    case adUnsignedBigInt:
    case adCurrency:
    case adDecimal:
    case adNumeric:
    case adVarNumeric: return NumericOid;
    case adSingle:
    case adDouble: return Float8Oid;
    case adDate:
    case adDBTimeStamp: return TimestampOid;
    case adDBDate: return DateOid;
    case adDBTime: return TimeOid;
    case adGUID: return UuidOid;
    case adBinary:
    case adVarBinary:
    case adLongVarBinary: return ByteaOid;
    // Booleans travel as "1" and "0", which boolean, integer and text columns all accept.
    default: return 0;
    }
}

// The statement's "?" markers as $1..$n; markers in strings, quoted names and comments stay.
QByteArray NumberMarkers(const QString &text)
{
    QString out;
    out.reserve(text.size() + 16);
    int marker = 0;
    const qsizetype n = text.size();
    qsizetype i = 0;
    const auto copyUntil = [&](qsizetype end) {
        out.append(QStringView(text).mid(i, end - i));
        i = end;
    };
    while (i < n) {
        const QChar c = text[i];
        if (c == u'?') {
            out += u'$' + QString::number(++marker);
            ++i;
        } else if (c == u'\'' || c == u'"') {
            // A doubled quote stands for itself; E'...' strings also escape with a backslash.
            const bool backslashes =
                c == u'\'' && i > 0 && (text[i - 1] == u'E' || text[i - 1] == u'e') &&
                (i < 2 || !(text[i - 2].isLetterOrNumber() || text[i - 2] == u'_'));
            qsizetype j = i + 1;
            while (j < n) {
                if (backslashes && text[j] == u'\\') {
                    j += 2;
                    continue;
                }
                if (text[j] == c) {
                    if (j + 1 < n && text[j + 1] == c) {
                        j += 2;
                        continue;
                    }
                    break;
                }
                ++j;
            }
            copyUntil(std::min(j + 1, n));
        } else if (c == u'-' && i + 1 < n && text[i + 1] == u'-') {
            const qsizetype end = text.indexOf(u'\n', i);
            copyUntil(end < 0 ? n : end);
        } else if (c == u'/' && i + 1 < n && text[i + 1] == u'*') {
            // Block comments nest.
            int depth = 0;
            qsizetype j = i;
            while (j < n) {
                if (text[j] == u'/' && j + 1 < n && text[j + 1] == u'*') {
                    ++depth;
                    j += 2;
                } else if (text[j] == u'*' && j + 1 < n && text[j + 1] == u'/') {
                    j += 2;
                    if (--depth == 0)
                        break;
                } else {
                    ++j;
                }
            }
            copyUntil(std::min(j, n));
        } else if (c == u'$' && (i == 0 || !(text[i - 1].isLetterOrNumber() ||
                                             text[i - 1] == u'_' || text[i - 1] == u'$'))) {
            // A dollar-quoted string: $tag$ ... $tag$ (not a $1 written by hand).
            qsizetype j = i + 1;
            while (j < n &&
                   (text[j].isLetter() || text[j] == u'_' || (j > i + 1 && text[j].isDigit())))
                ++j;
            if (j < n && text[j] == u'$') {
                const QString tag = text.mid(i, j - i + 1);
                const qsizetype close = text.indexOf(tag, j + 1);
                copyUntil(close < 0 ? n : close + tag.size());
            } else {
                copyUntil(i + 1);
            }
        } else {
            copyUntil(i + 1);
        }
    }
    return out.toUtf8();
}

// A server error's primary text and SQLSTATE.
[[noreturn]] void RaiseResult(const PGresult *result)
{
    const char *state = PQresultErrorField(result, PG_DIAG_SQLSTATE);
    const char *primary = PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY);
    const QString sqlState = QString::fromLatin1(state ? state : "HY000");
    const QString text = primary ? QString::fromUtf8(primary)
                                 : QString::fromUtf8(PQresultErrorMessage(result)).trimmed();
    throw EADOError(QStringLiteral("%1 (SQLSTATE %2)").arg(text, sqlState), sqlState);
}

// A failure of the client library itself: the connection is gone or was never there.
[[noreturn]] void RaiseConnection(PGconn *conn, const char *state)
{
    QString text = QString::fromUtf8(PQerrorMessage(conn)).trimmed();
    if (text.isEmpty())
        text = QStringLiteral("Die Verbindung zur Datenbank ist unterbrochen.");
    throw EADOError(QStringLiteral("%1 (SQLSTATE %2)").arg(text, QLatin1String(state)),
                    QString::fromLatin1(state));
}

struct TResultFree
{
    void operator()(PGresult *result) const { PQclear(result); }
};
using TResult = std::unique_ptr<PGresult, TResultFree>;

bool Failed(const TResult &result)
{
    return result && PQresultStatus(result.get()) == PGRES_FATAL_ERROR;
}

// A date's and time's text in the forms the server reads for the declared type.
QByteArray DateText(const TParamValue &value)
{
    const QDate date = DateOf(value.DateTime);
    const QTime time = TimeOf(value.DateTime);
    if (value.Type == adDBDate)
        return date.toString(Qt::ISODate).toLatin1();
    if (value.Type == adDBTime)
        return time.toString(QStringLiteral("hh:mm:ss")).toLatin1();
    return (date.toString(Qt::ISODate) + time.toString(QStringLiteral(" hh:mm:ss.zzz"))).toLatin1();
}

template <typename T> void AppendNumber(std::string &data, T value)
{
    char buffer[32];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    data.append(buffer, end);
}

void AppendBigEndian(std::string &data, std::uint64_t bits)
{
    char bytes[8];
    for (int i = 7; i >= 0; --i, bits >>= 8)
        bytes[i] = char(bits & 0xff);
    data.append(bytes, sizeof bytes);
}

std::optional<std::int64_t> IntegerOf(const char *text)
{
    std::int64_t value = 0;
    const char *end = text + std::strlen(text);
    const auto [ptr, ec] = std::from_chars(text, end, value);
    if (ec != std::errc() || ptr != end)
        return std::nullopt;
    return value;
}

// Digits at text[from, from + count) as a number; -1 when they are not all digits.
int DigitsAt(const QByteArray &text, qsizetype from, qsizetype count)
{
    if (from + count > text.size())
        return -1;
    int value = 0;
    for (qsizetype i = from; i < from + count; ++i) {
        const char c = text[i];
        if (c < '0' || c > '9')
            return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

// "hh:mm:ss[.ffffff]" at from; milliseconds truncated, as the driver's fraction is.
std::optional<QTime> TimeAt(const QByteArray &text, qsizetype from, bool withFraction)
{
    const int hour = DigitsAt(text, from, 2);
    const int minute = DigitsAt(text, from + 3, 2);
    const int second = DigitsAt(text, from + 6, 2);
    if (hour < 0 || minute < 0 || second < 0)
        return std::nullopt;
    int msec = 0;
    if (withFraction && from + 8 < text.size() && text[from + 8] == '.') {
        for (qsizetype i = from + 9, scale = 100; i < text.size() && scale > 0; ++i, scale /= 10) {
            if (text[i] < '0' || text[i] > '9')
                break;
            msec += (text[i] - '0') * int(scale);
        }
    }
    // 24:00:00 is a valid server time; the driver's structure carries it into the next day.
    if (hour == 24)
        return QTime(0, minute, second, msec);
    const QTime time(hour, minute, second, msec);
    return time.isValid() ? std::optional(time) : std::nullopt;
}

// A date, time or time stamp the server wrote with DateStyle ISO; null text stays text.
TVariant DateValue(const QByteArray &text, DataTypeEnum type)
{
    if (type == adDBTime) {
        if (const auto time = TimeAt(text, 0, false))
            return TVariant::FromDate(EncodeDateTime(QDate(1899, 12, 30), *time));
        return TVariant::FromString(QString::fromUtf8(text));
    }
    const QDate date(DigitsAt(text, 0, 4), DigitsAt(text, 5, 2), DigitsAt(text, 8, 2));
    if (text.size() < 10 || text[4] != '-' || !date.isValid())
        return TVariant::FromString(QString::fromUtf8(text));
    if (type == adDBDate || text.size() < 19)
        return TVariant::FromDate(EncodeDateTime(date, QTime(0, 0)));
    const auto time = TimeAt(text, 11, true);
    if (!time)
        return TVariant::FromString(QString::fromUtf8(text));
    return TVariant::FromDate(
        EncodeDateTime(DigitsAt(text, 11, 2) == 24 ? date.addDays(1) : date, *time));
}

TVariant BinaryValue(const char *text, int length)
{
    QByteArray bytes;
    if (length >= 2 && text[0] == '\\' && text[1] == 'x') {
        bytes = QByteArray::fromHex(QByteArray::fromRawData(text + 2, length - 2));
    } else {
        std::size_t size = 0;
        unsigned char *raw = PQunescapeBytea(reinterpret_cast<const unsigned char *>(text), &size);
        if (raw) {
            bytes = QByteArray(reinterpret_cast<const char *>(raw), qsizetype(size));
            PQfreemem(raw);
        }
    }
    std::vector<TVariant> elements;
    elements.reserve(std::size_t(bytes.size()));
    for (const char byte : bytes)
        elements.push_back(TVariant::FromUI1(static_cast<unsigned char>(byte)));
    return TVariant::FromArray(VT_UI1, std::move(elements));
}

// One value of a result in text format, typed as the ODBC driver gives it.
TVariant CellValue(const PGresult *result, int row, int column, Oid oid, DataTypeEnum type)
{
    if (PQgetisnull(result, row, column))
        return TVariant::Null();
    const char *text = PQgetvalue(result, row, column);
    const int length = PQgetlength(result, row, column);
    switch (type) {
    case adSmallInt:
    case adInteger:
    case adBigInt: {
        const auto value = IntegerOf(text);
        if (!value)
            break;
        if (type == adBigInt)
            return TVariant::FromI8(*value);
        if (type == adInteger && *value >= std::numeric_limits<std::int32_t>::min() &&
            *value <= std::numeric_limits<std::int32_t>::max())
            return TVariant::FromI4(std::int32_t(*value));
        if (type == adSmallInt && *value >= std::numeric_limits<std::int16_t>::min() &&
            *value <= std::numeric_limits<std::int16_t>::max())
            return TVariant::FromI2(std::int16_t(*value));
        return TVariant::FromI8(*value);
    }
    case adSingle:
    case adDouble:
    case adNumeric: {
        bool ok = false;
        const double value = QLocale::c().toDouble(QLatin1String(text, length), &ok);
        if (!ok)
            break;
        return type == adSingle ? TVariant::FromR4(float(value)) : TVariant::FromR8(value);
    }
    case adDBDate:
    case adDBTime:
    case adDBTimeStamp: return DateValue(QByteArray::fromRawData(text, length), type);
    case adLongVarBinary: return BinaryValue(text, length);
    case adGUID: return TVariant::FromString(QString::fromLatin1(text, length).toUpper());
    default:
        // Booleans as the driver's characters.
        if (oid == BoolOid)
            return TVariant::FromString(QLatin1String(text[0] == 't' ? "1" : "0"));
        break;
    }
    return TVariant::FromString(QString::fromUtf8(text, length));
}

class TPostgresConnection;

class TPostgresStatement final : public TBackendStatement
{
public:
    explicit TPostgresStatement(TPostgresConnection &connection);
    ~TPostgresStatement() override { Release(); }

    void Bind(const QString &text, const std::vector<TParamValue> &values) override;
    std::int64_t Execute() override;
    int Query() override;
    int QueryDirect(const QString &text) override;
    bool Fetch(std::vector<TVariant> &row, std::size_t count) override;
    void CloseResult() noexcept override
    {
        m_Result.reset();
        m_Types.clear();
        m_Row = 0;
    }

protected:
    void FreeNative() noexcept override;

private:
    // Runs the bound statement, preparing it first when needed.
    TResult Run();
    int OpenResult(TResult result);

    TPostgresConnection &m_Connection;
    // The server's name of the prepared statement; empty while none is prepared.
    QByteArray m_Name;
    QString m_Text;
    QByteArray m_Sql; // m_Text with numbered markers
    std::vector<Oid> m_Oids;
    std::vector<Oid> m_NewOids; // kept to spare an allocation per execution
    // The bound values in the form libpq sends them.
    std::string m_Data;
    std::vector<std::size_t> m_Offsets; // npos for NULL
    std::vector<const char *> m_Values;
    std::vector<int> m_Lengths;
    std::vector<int> m_Formats;
    bool m_Bound = false;
    // The open result.
    TResult m_Result;
    std::vector<DataTypeEnum> m_Types;
    int m_Row = 0;
};

// Steps of one round trip; each is sent in pipeline mode and answered by one result.
using TSend = std::function<int(PGconn *)>;

class TPostgresConnection final : public TBackendConnection
{
public:
    ~TPostgresConnection() override
    {
        ReleaseStatements();
        PQfinish(Conn);
    }

    QString IdentifierQuote() const override { return QStringLiteral("\""); }
    std::unique_ptr<TBackendStatement> CreateStatement() override
    {
        return std::make_unique<TPostgresStatement>(*this);
    }
    // BEGIN travels with the transaction's first statement.
    void BeginTransaction() override
    {
        Usable();
        m_BeginPending = true;
        InTransaction = true;
    }
    void CommitTransaction() override;
    void RollbackTransaction() override;
    std::vector<QString> SearchPath() override;
    std::vector<TADOXTable> ListTables() override;
    std::vector<TADOXColumn> ListColumns(const TADOXTable &table) override;

    // One statement in one round trip: parse (when set) and execute, inside a transaction
    // between a savepoint and its release. Raises the first failure after the transaction is
    // usable again; parsed tells whether the parse step succeeded.
    TResult Run(const TSend &parse, const TSend &execute, bool *parsed = nullptr);
    // A command of the connection's own, outside the savepoint rules.
    TResult Command(const char *sql);
    // Remembers a prepared statement to free with the next round trip.
    void Forget(QByteArray name) { m_Unused.push_back(std::move(name)); }
    QByteArray NewStatementName() { return "tw_" + QByteArray::number(++m_LastStatement); }

    PGconn *Conn = nullptr;
    std::int32_t CommandTimeout = 0;

private:
    using TClock = std::chrono::steady_clock;

    // Raises when the connection can no longer be used.
    void Usable()
    {
        if (m_TimedOut)
            RaiseTimedOut(CommandTimeout);
        if (PQstatus(Conn) == CONNECTION_BAD)
            RaiseConnection(Conn, "08S01");
    }
    std::optional<TClock::time_point> Deadline() const
    {
        if (CommandTimeout <= 0)
            return std::nullopt;
        // The server cancels a statement itself at the command timeout and the connection
        // goes on; only a server that does not answer at all is given up, a little later.
        return TClock::now() + std::chrono::seconds(CommandTimeout + 2);
    }
    // Waits until the socket is ready for reading (or writing) or the deadline passes; a
    // deadline that passes gives the connection up, as a server that does not answer may
    // never do so.
    void Wait(bool write, const std::optional<TClock::time_point> &deadline);
    void Flush(const std::optional<TClock::time_point> &deadline);
    // The next result; null at the end of a step's results.
    TResult Next(const std::optional<TClock::time_point> &deadline);
    // The result of one step, and the end of its results.
    TResult Take(const std::optional<TClock::time_point> &deadline);
    void Send(int sent)
    {
        if (!sent)
            RaiseConnection(Conn, "08S01");
    }
    // Runs steps, each followed by a synchronisation point when its flag is set, in one
    // round trip; the result of every step in order.
    std::vector<TResult> RoundTrip(const std::vector<std::pair<TSend, bool>> &steps);

    bool m_TimedOut = false;
    bool m_BeginPending = false;
    int m_LastStatement = 0;
    std::vector<QByteArray> m_Unused;
};

TSend Simple(const char *sql)
{
    return [sql](PGconn *conn) {
        return PQsendQueryParams(conn, sql, 0, nullptr, nullptr, nullptr, nullptr, 0);
    };
}

// The connection's own prepared statements.
constexpr const char *SavepointStatement = "tw_savepoint";
constexpr const char *ReleaseStatement = "tw_release";

TSend Prepared(const char *name)
{
    return [name](PGconn *conn) {
        return PQsendQueryPrepared(conn, name, 0, nullptr, nullptr, nullptr, 0);
    };
}

void TPostgresConnection::Wait(bool write, const std::optional<TClock::time_point> &deadline)
{
    pollfd fd{PQsocket(Conn), short(POLLIN | (write ? POLLOUT : 0)), 0};
    for (;;) {
        int wait = -1;
        if (deadline) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - TClock::now());
            wait = int(std::max<std::int64_t>(left.count(), 0));
        }
        const int ready = poll(&fd, 1, wait);
        if (ready > 0)
            return;
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready == 0) {
            // Whatever was sent stays unanswered: the connection is of no further use.
            m_TimedOut = true;
            RaiseTimedOut(CommandTimeout);
        }
        RaiseConnection(Conn, "08S01");
    }
}

void TPostgresConnection::Flush(const std::optional<TClock::time_point> &deadline)
{
    for (;;) {
        const int rc = PQflush(Conn);
        if (rc == 0)
            return;
        if (rc < 0)
            RaiseConnection(Conn, "08S01");
        Wait(true, deadline);
        // The server may be waiting for its answers to be read before it reads on.
        if (!PQconsumeInput(Conn))
            RaiseConnection(Conn, "08S01");
    }
}

TResult TPostgresConnection::Next(const std::optional<TClock::time_point> &deadline)
{
    while (PQisBusy(Conn)) {
        Wait(false, deadline);
        if (!PQconsumeInput(Conn))
            RaiseConnection(Conn, "08S01");
    }
    return TResult(PQgetResult(Conn));
}

TResult TPostgresConnection::Take(const std::optional<TClock::time_point> &deadline)
{
    TResult result = Next(deadline);
    if (!result)
        RaiseConnection(Conn, "08S01");
    if (PQresultStatus(result.get()) != PGRES_PIPELINE_SYNC)
        while (TResult more = Next(deadline)) {
            // A single statement has one result; a second one is dropped.
        }
    return result;
}

std::vector<TResult>
TPostgresConnection::RoundTrip(const std::vector<std::pair<TSend, bool>> &steps)
{
    Usable();
    const auto deadline = Deadline();
    if (!PQenterPipelineMode(Conn))
        RaiseConnection(Conn, "08S01");
    for (const auto &[send, sync] : steps) {
        Send(send(Conn));
        if (sync)
            Send(PQpipelineSync(Conn));
    }
    Flush(deadline);
    std::vector<TResult> results;
    results.reserve(steps.size());
    for (const auto &[send, sync] : steps) {
        results.push_back(Take(deadline));
        if (sync && PQresultStatus(Take(deadline).get()) != PGRES_PIPELINE_SYNC)
            RaiseConnection(Conn, "08S01");
    }
    PQexitPipelineMode(Conn);
    return results;
}

TResult TPostgresConnection::Run(const TSend &parse, const TSend &execute, bool *parsed)
{
    static const TSend savepoint = Prepared(SavepointStatement);
    static const TSend release = Prepared(ReleaseStatement);
    const bool guarded = InTransaction;
    const bool begin = m_BeginPending;
    std::vector<QByteArray> unused;
    unused.swap(m_Unused);
    for (QByteArray &name : unused)
        name.prepend("DEALLOCATE ");
    const auto deallocate = [&](std::vector<std::pair<TSend, bool>> &steps, bool sync) {
        for (const QByteArray &command : unused)
            steps.emplace_back(Simple(command.constData()), sync && &command == &unused.back());
    };
    std::vector<std::pair<TSend, bool>> steps;
    // Outside a transaction, prepared statements no longer needed go first, in a
    // synchronisation of their own so that nothing else runs in a pipeline with them; inside,
    // behind the savepoint.
    if (!guarded)
        deallocate(steps, true);
    const std::size_t first = steps.size();
    if (begin)
        steps.emplace_back(Simple("BEGIN"), false);
    if (guarded) {
        steps.emplace_back(savepoint, false);
        deallocate(steps, false);
    }
    if (parse)
        steps.emplace_back(parse, false);
    steps.emplace_back(execute, !guarded);
    if (guarded)
        steps.emplace_back(release, true);
    // Sent, whatever comes back: a connection that does not answer has no transaction left
    // to skip.
    m_BeginPending = false;
    std::vector<TResult> results = RoundTrip(steps);

    std::size_t at = first + (begin ? 1 : 0) + (guarded ? 1 + unused.size() : 0);
    if (parsed)
        *parsed = parse && !Failed(results[at]);
    at += parse ? 1 : 0;
    TResult result = std::move(results[at]);
    const auto failure =
        std::find_if(results.begin() + std::ptrdiff_t(first), results.end(), Failed);
    const TResult *failed = Failed(result) ? &result : nullptr;
    if (failure != results.end())
        failed = &*failure;
    if (!failed)
        return result;
    // The failure aborted the transaction: back to the savepoint, and the transaction goes on.
    if (guarded && PQtransactionStatus(Conn) == PQTRANS_INERROR)
        RoundTrip({{Simple("ROLLBACK TO SAVEPOINT tw_statement"), true}});
    RaiseResult(failed->get());
}

TResult TPostgresConnection::Command(const char *sql)
{
    std::vector<TResult> results = RoundTrip({{Simple(sql), true}});
    if (Failed(results.front()))
        RaiseResult(results.front().get());
    return std::move(results.front());
}

void TPostgresConnection::CommitTransaction()
{
    if (m_BeginPending) {
        // Nothing was sent: nothing to commit.
        m_BeginPending = false;
        InTransaction = false;
        return;
    }
    try {
        Command("COMMIT");
        // A transaction the server had aborted answers COMMIT with a rollback.
        if (PQtransactionStatus(Conn) != PQTRANS_IDLE)
            throw EADOError(QStringLiteral("Die Transaktion wurde vom Server zurückgesetzt."),
                            QStringLiteral("40000"));
    } catch (...) {
        InTransaction = false;
        if (!m_TimedOut && PQtransactionStatus(Conn) != PQTRANS_IDLE) {
            try {
                Command("ROLLBACK");
            } catch (const EADOError &) {
                // the commit's failure is what the caller needs to hear
            }
        }
        throw;
    }
    InTransaction = false;
}

void TPostgresConnection::RollbackTransaction()
{
    InTransaction = false;
    if (m_BeginPending) {
        m_BeginPending = false;
        return;
    }
    Command("ROLLBACK");
}

TPostgresStatement::TPostgresStatement(TPostgresConnection &connection)
    : TBackendStatement(connection), m_Connection(connection)
{
}

void TPostgresStatement::FreeNative() noexcept
{
    if (!m_Name.isEmpty())
        m_Connection.Forget(std::move(m_Name));
    m_Name.clear();
    CloseResult();
}

void TPostgresStatement::Bind(const QString &text, const std::vector<TParamValue> &values)
{
    using TCarrier = TParamValue::TCarrier;
    CloseResult();
    const std::size_t count = values.size();
    m_NewOids.resize(count);
    for (std::size_t i = 0; i < count; ++i)
        m_NewOids[i] = OidOf(values[i].Type);
    if (text != m_Text || m_NewOids != m_Oids || m_Name.isEmpty()) {
        if (!m_Name.isEmpty())
            m_Connection.Forget(std::move(m_Name));
        m_Name.clear();
        m_Text = text;
        m_Sql = NumberMarkers(text);
        m_Oids = m_NewOids;
    }
    // All values in one buffer, each ended by a NUL as libpq reads text parameters; the
    // pointers follow once the buffer no longer grows.
    m_Data.clear();
    m_Offsets.resize(count);
    m_Values.resize(count);
    m_Lengths.resize(count);
    m_Formats.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        const TParamValue &value = values[i];
        const Oid oid = m_Oids[i];
        const std::size_t offset = m_Data.size();
        int format = 0;
        switch (value.Carrier) {
        case TCarrier::Null: break;
        case TCarrier::Integer:
            if (oid == Int8Oid) {
                AppendBigEndian(m_Data, std::uint64_t(value.Integer));
                format = 1;
            } else {
                AppendNumber(m_Data, value.Integer);
            }
            break;
        case TCarrier::Unsigned: AppendNumber(m_Data, value.Unsigned); break;
        case TCarrier::Float:
            if (oid == Float8Oid) {
                std::uint64_t bits = 0;
                std::memcpy(&bits, &value.Float, sizeof bits);
                AppendBigEndian(m_Data, bits);
                format = 1;
            } else {
                AppendNumber(m_Data, value.Float);
            }
            break;
        case TCarrier::Boolean: m_Data += value.Boolean ? '1' : '0'; break;
        case TCarrier::DateTime: m_Data += DateText(value).toStdString(); break;
        case TCarrier::Text: m_Data += value.Text.toStdString(); break;
        case TCarrier::Binary:
            m_Data.append(value.Bytes.constData(), std::size_t(value.Bytes.size()));
            format = oid == ByteaOid ? 1 : 0;
            break;
        }
        m_Offsets[i] = value.Carrier == TCarrier::Null ? std::string::npos : offset;
        m_Lengths[i] = int(m_Data.size() - offset);
        m_Formats[i] = format;
        m_Data += '\0';
    }
    for (std::size_t i = 0; i < count; ++i)
        m_Values[i] = m_Offsets[i] == std::string::npos ? nullptr : m_Data.data() + m_Offsets[i];
    m_Bound = true;
}

TResult TPostgresStatement::Run()
{
    const bool prepare = m_Name.isEmpty();
    if (prepare)
        m_Name = m_Connection.NewStatementName();
    const int count = int(m_Values.size());
    const TSend parse = [&](PGconn *conn) {
        return PQsendPrepare(conn, m_Name.constData(), m_Sql.constData(), count, m_Oids.data());
    };
    const TSend execute = [&](PGconn *conn) {
        return PQsendQueryPrepared(conn, m_Name.constData(), count, m_Values.data(),
                                   m_Lengths.data(), m_Formats.data(), 0);
    };
    bool parsed = !prepare;
    try {
        TResult result = m_Connection.Run(prepare ? parse : TSend(), execute, &parsed);
        return result;
    } catch (...) {
        if (!parsed)
            m_Name.clear();
        throw;
    }
}

std::int64_t TPostgresStatement::Execute()
{
    CloseResult();
    if (!m_Bound)
        return 0;
    const TResult result = Run();
    const char *rows = PQcmdTuples(result.get());
    const auto count = rows && *rows ? IntegerOf(rows) : std::nullopt;
    return count ? *count : -1;
}

int TPostgresStatement::OpenResult(TResult result)
{
    CloseResult();
    if (PQresultStatus(result.get()) != PGRES_TUPLES_OK)
        return 0;
    const int columns = PQnfields(result.get());
    for (int i = 0; i < columns; ++i)
        m_Types.push_back(TypeOfOid(PQftype(result.get(), i)));
    m_Result = std::move(result);
    return columns;
}

int TPostgresStatement::Query()
{
    CloseResult();
    if (!m_Bound)
        return 0;
    return OpenResult(Run());
}

int TPostgresStatement::QueryDirect(const QString &text)
{
    CloseResult();
    const QByteArray sql = text.toUtf8();
    return OpenResult(m_Connection.Run(TSend(), [&](PGconn *conn) {
        return PQsendQueryParams(conn, sql.constData(), 0, nullptr, nullptr, nullptr, nullptr, 0);
    }));
}

bool TPostgresStatement::Fetch(std::vector<TVariant> &row, std::size_t count)
{
    row.clear();
    if (!m_Result || m_Row >= PQntuples(m_Result.get()))
        return false;
    count = std::min(count, m_Types.size());
    for (std::size_t i = 0; i < count; ++i)
        row.push_back(
            CellValue(m_Result.get(), m_Row, int(i), PQftype(m_Result.get(), int(i)), m_Types[i]));
    ++m_Row;
    return true;
}

std::vector<QString> TPostgresConnection::SearchPath()
{
    std::vector<QString> schemas;
    for (const auto &row :
         CatalogRows(*this, QStringLiteral("SELECT unnest(current_schemas(false))"), {}))
        schemas.push_back(row[0].ToString());
    return schemas;
}

std::vector<TADOXTable> TPostgresConnection::ListTables()
{
    // Tables, partitioned and foreign tables and views of every schema but the system's, in
    // the order of the ODBC catalog.
    const auto rows = CatalogRows(
        *this,
        QStringLiteral(
            "SELECT n.nspname, c.relname, CASE WHEN c.relkind IN (?, ?) THEN ? ELSE ? END AS t "
            "FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace "
            "WHERE c.relkind IN (?, ?, ?, ?, ?) AND n.nspname <> ? AND n.nspname <> ? "
            "AND n.nspname NOT LIKE ? AND n.nspname NOT LIKE ? "
            "ORDER BY t, n.nspname, c.relname"),
        {QStringLiteral("v"), QStringLiteral("m"), QStringLiteral("VIEW"), QStringLiteral("TABLE"),
         QStringLiteral("r"), QStringLiteral("p"), QStringLiteral("f"), QStringLiteral("v"),
         QStringLiteral("m"), QStringLiteral("pg_catalog"), QStringLiteral("information_schema"),
         QStringLiteral("pg\\_toast%"), QStringLiteral("pg\\_temp%")});
    std::vector<TADOXTable> tables;
    for (const auto &row : rows) {
        TADOXTable table;
        table.Schema = row[0].ToString();
        table.Name = row[1].ToString();
        table.Type = row[2].ToString();
        tables.push_back(std::move(table));
    }
    return tables;
}

std::vector<TADOXColumn> TPostgresConnection::ListColumns(const TADOXTable &table)
{
    // Without a schema, the table an unqualified name finds.
    const QString sql = QStringLiteral(
        "SELECT a.attname, a.atttypid::int8, a.atttypmod, a.attnotnull "
        "FROM pg_catalog.pg_attribute a JOIN pg_catalog.pg_class c ON c.oid = a.attrelid "
        "JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace "
        "WHERE c.relname = ? AND a.attnum > 0 AND NOT a.attisdropped AND %1 "
        "ORDER BY a.attnum");
    const auto rows =
        table.Schema.isEmpty()
            ? CatalogRows(*this, sql.arg(QStringLiteral("pg_catalog.pg_table_is_visible(c.oid)")),
                          {table.Name})
            : CatalogRows(*this, sql.arg(QStringLiteral("n.nspname = ?")),
                          {table.Name, table.Schema});
    std::vector<TADOXColumn> columns;
    for (const auto &row : rows) {
        TADOXColumn column;
        column.Name = row[0].ToString();
        const Oid type = Oid(row[1].ToInt64());
        column.Type = TypeOfOid(type);
        column.DefinedSize = SizeOfOid(type, int(row[2].ToInt64()));
        column.Nullable = row[3].ToString() != QLatin1String("1");
        columns.push_back(std::move(column));
    }
    return columns;
}

// The connection string's value of the first key it has of keys.
QString FirstValue(const QString &connectionString, std::initializer_list<const char *> keys)
{
    for (const char *key : keys) {
        const QString value = ConnectionStringValue(connectionString, key);
        if (!value.isEmpty())
            return value;
    }
    return QString();
}

} // namespace

namespace ado_detail {

std::unique_ptr<TBackendConnection> OpenPostgres(const QString &connectionString,
                                                 const QString &userID, const QString &password,
                                                 const TBackendOptions &options)
{
    // Data Source is "host", "host:port" or "[IPv6]:port", as on the ODBC path.
    QString host = FirstValue(connectionString, {"Data Source", "Server", "Host"});
    QString port = ConnectionStringValue(connectionString, "Port");
    if (host.startsWith(u'[')) {
        const qsizetype close = host.indexOf(u']');
        if (close > 0) {
            if (host.mid(close + 1).startsWith(u':'))
                port = host.mid(close + 2);
            host = host.mid(1, close - 1);
        }
    } else if (host.count(u':') == 1) {
        const qsizetype colon = host.indexOf(u':');
        port = host.mid(colon + 1);
        host.truncate(colon);
    }
    const QString database = FirstValue(connectionString, {"Initial Catalog", "Database"});
    const QString user =
        userID.isEmpty() ? FirstValue(connectionString, {"User ID", "UID"}) : userID;
    const QString secret =
        password.isEmpty() ? FirstValue(connectionString, {"Password", "PWD"}) : password;
    const std::int32_t commandTimeout = std::max(options.CommandTimeout, 0);

    std::vector<std::pair<const char *, QByteArray>> settings{
        {"host", host.toUtf8()},
        {"port", port.toUtf8()},
        {"dbname", database.toUtf8()},
        {"user", user.toUtf8()},
        {"password", secret.toUtf8()},
        {"sslmode", ConnectionStringValue(connectionString, "SSLmode").toUtf8()},
        {"client_encoding", "UTF8"},
        {"application_name", "Tidewell"},
        // Dates in the one form the results are read in; the command timeout as the ODBC
        // driver sets it.
        {"options", commandTimeout > 0 ? "-c DateStyle=ISO,YMD -c statement_timeout=" +
                                             QByteArray::number(std::int64_t(commandTimeout) * 1000)
                                       : QByteArray("-c DateStyle=ISO,YMD")},
    };
    if (options.ConnectionTimeout > 0)
        settings.emplace_back("connect_timeout", QByteArray::number(options.ConnectionTimeout));
    std::vector<const char *> keys;
    std::vector<const char *> values;
    for (const auto &[key, value] : settings) {
        if (value.isEmpty())
            continue; // libpq's default, or its environment variable
        keys.push_back(key);
        values.push_back(value.constData());
    }
    keys.push_back(nullptr);
    values.push_back(nullptr);

    auto connection = std::make_unique<TPostgresConnection>();
    connection->Conn = PQconnectdbParams(keys.data(), values.data(), 0);
    if (!connection->Conn)
        throw EADOError(QStringLiteral("Für die Verbindung zur Datenbank fehlt der Speicher."),
                        QStringLiteral("HY001"));
    if (PQstatus(connection->Conn) != CONNECTION_OK)
        RaiseConnection(connection->Conn, "08001");
    // Notices ("drop cascades to ...") are no errors; libpq would print them to stderr.
    PQsetNoticeProcessor(
        connection->Conn, [](void *, const char *) {}, nullptr);
    // Statements the ODBC driver runs after connecting; any number, separated by ";".
    const QString connSettings = ConnectionStringValue(connectionString, "ConnSettings");
    if (!connSettings.isEmpty()) {
        const TResult result(PQexec(connection->Conn, connSettings.toUtf8().constData()));
        const ExecStatusType status = PQresultStatus(result.get());
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
            RaiseResult(result.get());
    }
    // The savepoint around every statement of a transaction, parsed once.
    for (const auto &[name, sql] :
         {std::pair{SavepointStatement, "SAVEPOINT tw_statement"},
          std::pair{ReleaseStatement, "RELEASE SAVEPOINT tw_statement"}}) {
        const TResult result(PQprepare(connection->Conn, name, sql, 0, nullptr));
        if (PQresultStatus(result.get()) != PGRES_COMMAND_OK)
            RaiseResult(result.get());
    }
    // Never blocked in a send: every wait goes through the command timeout.
    if (PQsetnonblocking(connection->Conn, 1) != 0)
        RaiseConnection(connection->Conn, "08001");
    connection->CommandTimeout = commandTimeout;
    return connection;
}

} // namespace ado_detail
