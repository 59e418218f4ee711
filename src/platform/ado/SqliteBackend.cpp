// The SQLite backend: the database file through SQLite's own library, statements prepared once
// and kept, values bound in SQLite's storage classes. Types and sizes follow what the SQLite ODBC
// driver reports, so both paths look the same to the layers above.
#include "platform/ado/Backend.h"

#include <sqlite3.h>

#include <QDateTime>
#include <QRegularExpression>
#include <QStringList>
#include <algorithm>
#include <chrono>
#include <limits>

using namespace ado_detail;

namespace {

// A SQLSTATE-like class for a SQLite result code.
QString StateOf(int code)
{
    // Extended result codes are switched on when the connection opens, so only the low byte, the
    // primary code, picks the class; for example, a constraint's extended code masks down to
    // SQLITE_CONSTRAINT and gives "23000".
    switch (code & 0xff) {
    case SQLITE_CONSTRAINT: return QStringLiteral("23000");
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return QStringLiteral("HYT00");
    case SQLITE_CANTOPEN:
    case SQLITE_NOTADB: return QStringLiteral("08001");
    case SQLITE_TOOBIG: return QStringLiteral("22001");
    case SQLITE_MISMATCH: return QStringLiteral("22018");
    case SQLITE_RANGE: return QStringLiteral("07009");
    default: return QStringLiteral("HY000");
    }
}

// Throws the connection's latest error text when a handle exists, and otherwise the generic text
// for the code, with the same SQLSTATE appended and passed on separately, so callers can branch on
// the class without parsing the message.
[[noreturn]] void Raise(sqlite3 *db, int code)
{
    const QString text =
        db ? QString::fromUtf8(sqlite3_errmsg(db)) : QString::fromUtf8(sqlite3_errstr(code));
    throw EADOError(QStringLiteral("%1 (SQLSTATE %2)").arg(text, StateOf(code)), StateOf(code));
}

// The ADO type of a declared column type, by the prefixes the ODBC driver looks at.
DataTypeEnum TypeOfDeclared(const QString &declared)
{
    // The order of the tests matters: "inter" must come before "int", "timestamp" and "datetime"
    // before "time" and "date", or the shorter prefix would catch them. An empty or unknown
    // declaration, such as "varchar(50)", falls through to adVarChar.
    const QString type = declared.trimmed().toLower();
    const auto starts = [&](const char *prefix) { return type.startsWith(QLatin1String(prefix)); };
    if (starts("inter"))
        return adVarChar;
    if (starts("int") || starts("mediumint"))
        return adInteger;
    if (starts("tinyint"))
        return adTinyInt;
    if (starts("smallint"))
        return adSmallInt;
    if (starts("numeric") || starts("float") || starts("double") || starts("real"))
        return adDouble;
    if (starts("timestamp") || starts("datetime"))
        return adDBTimeStamp;
    if (starts("time"))
        return adDBTime;
    if (starts("date"))
        return adDBDate;
    if (starts("text") || starts("memo") || starts("longvarchar"))
        return adLongVarChar;
    if (starts("bool") || starts("bit"))
        return adBoolean;
    if (starts("bigint"))
        return adBigInt;
    if (starts("blob"))
        return adBinary;
    if (starts("varbinary"))
        return adVarBinary;
    if (starts("longvarbinary"))
        return adLongVarBinary;
    return adVarChar;
}

// The size a declared type reports, as the ODBC driver reads it: the last number in its
// parentheses ("(10,2)" gives 2), 0 without one.
std::int32_t SizeOfDeclared(const QString &declared)
{
    // Only the last number in the parentheses is captured: "VARCHAR(50)" gives 50 and
    // "NUMERIC(10,2)" gives 2; without parentheses, or with a non-numeric size, there is no match
    // and the size is 0.
    static const QRegularExpression size(QStringLiteral("\\(\\s*(?:\\d+\\s*,\\s*)?(\\d+)\\s*\\)"));
    const QRegularExpressionMatch match = size.match(declared);
    return match.hasMatch() ? match.captured(1).toInt() : 0;
}

// The type of a result column without a declared type (an expression), by its first value.
DataTypeEnum TypeOfValue(int storageClass)
{
    // Text and NULL both fall to adVarChar, as does a result without rows, where Query passes
    // SQLITE_TEXT.
    switch (storageClass) {
    case SQLITE_INTEGER: return adInteger;
    case SQLITE_FLOAT: return adDouble;
    case SQLITE_BLOB: return adBinary;
    default: return adVarChar;
    }
}

// Julian day of the TDateTime epoch, 1899-12-30 00:00.
constexpr double EpochJulianDay = 2415018.5;

TVariant DateValue(sqlite3_stmt *statement, int column, DataTypeEnum type)
{
    if (sqlite3_column_type(statement, column) != SQLITE_TEXT)
        return TVariant::FromDate(sqlite3_column_double(statement, column) - EpochJulianDay);
    const QString text =
        QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(statement, column)))
            .trimmed();
    // A time column first tries a bare time such as "12:30:00", placed on the epoch day so only
    // the fraction of the day carries it.
    if (type == adDBTime) {
        const QTime time = QTime::fromString(text, Qt::ISODateWithMs);
        if (time.isValid())
            return TVariant::FromDate(EncodeDateTime(QDate(1899, 12, 30), time));
    }
    QString iso = text;
    // SQLite's usual "YYYY-MM-DD hh:mm:ss" form has a space where ISO expects 'T'; swapping the
    // character at index 10 lets the ISO parser read both forms.
    if (iso.size() > 10 && iso.at(10) == u' ')
        iso[10] = u'T';
    const QDateTime stamp = QDateTime::fromString(iso, Qt::ISODateWithMs);
    if (stamp.isValid())
        return TVariant::FromDate(EncodeDateTime(stamp.date(), stamp.time()));
    // As a last date attempt, only the first ten characters are read as a plain date at midnight;
    // text that is no date at all comes back unchanged as a string.
    const QDate date = QDate::fromString(text.left(10), Qt::ISODate);
    if (date.isValid())
        return TVariant::FromDate(EncodeDateTime(date, QTime(0, 0)));
    return TVariant::FromString(text);
}

TVariant ColumnValue(sqlite3_stmt *statement, int column, DataTypeEnum type)
{
    // NULL is checked before the declared type, so a NULL in any column gives a Null variant
    // rather than zero or an empty string.
    if (sqlite3_column_type(statement, column) == SQLITE_NULL)
        return TVariant::Null();
    switch (type) {
    case adInteger:
    case adTinyInt:
    case adSmallInt:
    case adBigInt: {
        const std::int64_t value = sqlite3_column_int64(statement, column);
        // The integer is narrowed only while it fits: an adInteger cell of 3000000000 is out of
        // the 32-bit range and comes back as I8, and an adSmallInt or adTinyInt cell of 70000 is
        // out of the 16-bit range and also comes back as I8.
        if (type == adBigInt)
            return TVariant::FromI8(value);
        if (type == adInteger && value >= std::numeric_limits<std::int32_t>::min() &&
            value <= std::numeric_limits<std::int32_t>::max())
            return TVariant::FromI4(std::int32_t(value));
        if (type != adInteger && value >= std::numeric_limits<std::int16_t>::min() &&
            value <= std::numeric_limits<std::int16_t>::max())
            return TVariant::FromI2(std::int16_t(value));
        return TVariant::FromI8(value);
    }
    case adBoolean: return TVariant::FromBool(sqlite3_column_int64(statement, column) != 0);
    case adDouble: return TVariant::FromR8(sqlite3_column_double(statement, column));
    case adDBTimeStamp:
    case adDBDate:
    case adDBTime: return DateValue(statement, column, type);
    case adBinary:
    case adVarBinary:
    case adLongVarBinary: {
        // A blob becomes an array of single-byte variants, one per byte; an empty blob gives an
        // empty array.
        const auto *data =
            static_cast<const unsigned char *>(sqlite3_column_blob(statement, column));
        const int size = sqlite3_column_bytes(statement, column);
        std::vector<TVariant> bytes;
        bytes.reserve(std::size_t(size));
        for (int i = 0; i < size; ++i)
            bytes.push_back(TVariant::FromUI1(data[i]));
        return TVariant::FromArray(VT_UI1, std::move(bytes));
    }
    default: {
        // The UTF-16 text is fetched before its byte count, which is the order SQLite's interface
        // requires; the count is in bytes, so halving it gives the number of UTF-16 units.
        const auto *text = static_cast<const char16_t *>(sqlite3_column_text16(statement, column));
        return TVariant::FromString(
            QString::fromUtf16(text, sqlite3_column_bytes16(statement, column) / 2));
    }
    }
}

// A date as the ODBC driver stores a bound time stamp, date or time: text SQLite's date
// functions read.
QByteArray DateText(const TParamValue &value)
{
    // A date gives "YYYY-MM-DD", a time gives "hh:mm:ss", and any other date type gives both,
    // joined by a space, with milliseconds.
    const QDate date = DateOf(value.DateTime);
    const QTime time = TimeOf(value.DateTime);
    if (value.Type == adDBDate)
        return date.toString(Qt::ISODate).toLatin1();
    if (value.Type == adDBTime)
        return time.toString(QStringLiteral("hh:mm:ss")).toLatin1();
    return (date.toString(Qt::ISODate) + time.toString(QStringLiteral(" hh:mm:ss.zzz"))).toLatin1();
}

// One keyword of a pragma from the connection string, checked against what SQLite knows; the
// pragma's value cannot be bound.
QString PragmaKeyword(const QString &given, const char *key, const QString &fallback,
                      const QStringList &allowed)
{
    if (given.isEmpty())
        return fallback;
    const QString upper = given.toUpper();
    if (!allowed.contains(upper))
        throw EADOError(
            QStringLiteral("Der Wert \"%1\" für \"%2\" ist ungültig. Erlaubt sind: %3.")
                .arg(given, QString::fromLatin1(key), allowed.join(QStringLiteral(", "))));
    return upper;
}

class TSqliteConnection;

// Wraps one prepared SQLite statement: Bind or QueryDirect prepares it, Execute or Query runs it,
// and Fetch walks the open result row by row.
class TSqliteStatement final : public TBackendStatement
{
public:
    explicit TSqliteStatement(TSqliteConnection &connection);
    ~TSqliteStatement() override { Release(); }

    void Bind(const QString &text, const std::vector<TParamValue> &values) override;
    std::int64_t Execute() override;
    int Query() override;
    int QueryDirect(const QString &text) override;
    bool Fetch(std::vector<TVariant> &row, std::size_t count) override;
    void CloseResult() noexcept override;

protected:
    // Finalizes the native statement and drops the result types, leaving the object ready to
    // prepare again.
    void FreeNative() noexcept override
    {
        sqlite3_finalize(m_Statement);
        m_Statement = nullptr;
        m_Types.clear();
    }

private:
    void Prepare(const QString &text);
    // One step; true for a row, false when done; raises on failure.
    bool Step();

    TSqliteConnection &m_Connection;
    sqlite3_stmt *m_Statement = nullptr;
    QString m_Text;
    // Date texts bound without copying; kept until the next Bind.
    std::vector<QByteArray> m_Dates;
    // The open result: column types, and whether the row Query stepped to is still unread.
    std::vector<DataTypeEnum> m_Types;
    // True while the statement stands on a row; Fetch stops stepping once it is false.
    bool m_HasRow = false;
    // Set by Query for the row it stepped to while typing the columns, so that the first Fetch
    // returns that row instead of stepping past it.
    bool m_RowUnread = false;
};

class TSqliteConnection final : public TBackendConnection
{
public:
    // Statements are released before sqlite3_close_v2, so their handles are finalized while the
    // database handle is still open.
    ~TSqliteConnection() override
    {
        ReleaseStatements();
        sqlite3_close_v2(Db);
    }

    QString IdentifierQuote() const override { return QStringLiteral("\""); }
    std::unique_ptr<TBackendStatement> CreateStatement() override
    {
        return std::make_unique<TSqliteStatement>(*this);
    }
    void BeginTransaction() override
    {
        Exec("BEGIN");
        // Set only after BEGIN succeeded, since Exec throws on failure.
        InTransaction = true;
    }
    void CommitTransaction() override
    {
        // A COMMIT refused by SQLite, for example while another connection holds a lock, leaves
        // autocommit off, which is what the catch tests before rolling back.
        try {
            Exec("COMMIT");
        } catch (...) {
            // A refused commit leaves the transaction open: nothing of it may stay.
            if (!sqlite3_get_autocommit(Db))
                sqlite3_exec(Db, "ROLLBACK", nullptr, nullptr, nullptr);
            InTransaction = false;
            throw;
        }
        InTransaction = false;
    }
    void RollbackTransaction() override
    {
        // Cleared first, so the flag is reset even when the ROLLBACK below throws.
        InTransaction = false;
        // SQLite may have rolled back on its own after a severe error.
        if (!sqlite3_get_autocommit(Db))
            Exec("ROLLBACK");
    }
    // SQLite has no schema search path, so the list is empty.
    std::vector<QString> SearchPath() override { return {}; }
    std::vector<TADOXTable> ListTables() override;
    std::vector<TADOXColumn> ListColumns(const TADOXTable &table) override;

    // Runs a statement without parameters or result.
    void Exec(const char *sql)
    {
        Arm();
        const int rc = sqlite3_exec(Db, sql, nullptr, nullptr, nullptr);
        Check(rc);
    }
    void Check(int rc)
    {
        // An interrupt while a timeout is set comes from the progress handler installed in
        // OpenSqlite, so it is reported as a timeout and not as an ordinary SQLite error.
        if (rc == SQLITE_INTERRUPT && CommandTimeout > 0)
            RaiseTimedOut(CommandTimeout);
        // SQLITE_ROW and SQLITE_DONE are not errors: sqlite3_step uses them for success.
        if (rc != SQLITE_OK && rc != SQLITE_ROW && rc != SQLITE_DONE)
            Raise(Db, rc);
    }
    // Starts the command timeout for the next call into SQLite.
    void Arm()
    {
        // With no timeout the deadline is left as it was; the progress handler is only installed
        // when the timeout is positive, so the stale value is never read.
        if (CommandTimeout > 0)
            Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(CommandTimeout);
    }

    sqlite3 *Db = nullptr;
    std::int32_t CommandTimeout = 0;
    std::chrono::steady_clock::time_point Deadline;
};

TSqliteStatement::TSqliteStatement(TSqliteConnection &connection)
    : TBackendStatement(connection), m_Connection(connection)
{
}

void TSqliteStatement::Prepare(const QString &text)
{
    // The result is closed before the text is compared, so even a reused statement starts from its
    // beginning.
    CloseResult();
    // The same text reuses the prepared statement and its bindings; only a different text
    // finalizes and prepares again.
    if (m_Statement && text == m_Text)
        return;
    sqlite3_finalize(m_Statement);
    m_Statement = nullptr;
    m_Text.clear();
    const QByteArray utf8 = text.toUtf8();
    sqlite3_stmt *statement = nullptr;
    // SQLITE_PREPARE_PERSISTENT tells SQLite the statement will be kept and run many times. Text
    // that is only white space or a comment prepares with SQLITE_OK but yields no statement, which
    // leaves m_Statement null.
    const int rc = sqlite3_prepare_v3(m_Connection.Db, utf8.constData(), int(utf8.size()),
                                      SQLITE_PREPARE_PERSISTENT, &statement, nullptr);
    if (rc != SQLITE_OK)
        Raise(m_Connection.Db, rc);
    m_Statement = statement;
    m_Text = text;
}

void TSqliteStatement::Bind(const QString &text, const std::vector<TParamValue> &values)
{
    using TCarrier = TParamValue::TCarrier;
    Prepare(text);
    if (!m_Statement)
        return; // only white space or a comment
    // The date texts of the previous Bind are dropped only here, after the statement has been
    // reset by Prepare. The reserve keeps the vector from growing while earlier entries are
    // already bound.
    m_Dates.clear();
    m_Dates.reserve(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        const TParamValue &value = values[i];
        // SQLite numbers parameters from 1, so the first value binds to index 1.
        const int index = int(i + 1);
        int rc = SQLITE_OK;
        switch (value.Carrier) {
        case TCarrier::Null: rc = sqlite3_bind_null(m_Statement, index); break;
        case TCarrier::Integer: rc = sqlite3_bind_int64(m_Statement, index, value.Integer); break;
        // A value above the largest signed 64-bit integer is stored as a double, which can round
        // it: 2^63 is held as 9.223372036854775808e18.
        case TCarrier::Unsigned:
            // Beyond the largest signed integer only a double holds the value.
            rc = value.Unsigned <= std::uint64_t(std::numeric_limits<std::int64_t>::max())
                     ? sqlite3_bind_int64(m_Statement, index, std::int64_t(value.Unsigned))
                     : sqlite3_bind_double(m_Statement, index, double(value.Unsigned));
            break;
        case TCarrier::Float: rc = sqlite3_bind_double(m_Statement, index, value.Float); break;
        case TCarrier::Boolean:
            rc = sqlite3_bind_int(m_Statement, index, value.Boolean ? 1 : 0);
            break;
        case TCarrier::DateTime:
            m_Dates.push_back(DateText(value));
            // SQLITE_STATIC binds a pointer without a copy: the dates live in m_Dates, and text
            // and blob values are read from the caller's values, which must therefore stay alive
            // until the statement has run.
            rc = sqlite3_bind_text(m_Statement, index, m_Dates.back().constData(),
                                   int(m_Dates.back().size()), SQLITE_STATIC);
            break;
        case TCarrier::Text:
            rc = sqlite3_bind_text16(m_Statement, index, value.Text.utf16(),
                                     int(value.Text.size() * 2), SQLITE_STATIC);
            break;
        case TCarrier::Binary:
            rc = sqlite3_bind_blob(m_Statement, index, value.Bytes.constData(),
                                   int(value.Bytes.size()), SQLITE_STATIC);
            break;
        }
        if (rc != SQLITE_OK)
            Raise(m_Connection.Db, rc);
    }
}

bool TSqliteStatement::Step()
{
    // Each step arms the deadline anew, so the timeout counts per step and not for a whole result.
    m_Connection.Arm();
    const int rc = sqlite3_step(m_Statement);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    // The error stays with the connection until the statement is reset.
    try {
        m_Connection.Check(rc);
    } catch (...) {
        // The reset comes before the rethrow, so the statement is not left holding the failure
        // when the exception leaves.
        sqlite3_reset(m_Statement);
        throw;
    }
    return false;
}

std::int64_t TSqliteStatement::Execute()
{
    if (!m_Statement)
        return 0;
    CloseResult();
    // The total change count from before the run is compared after it; for example, after an
    // UPDATE of 5 rows, a CREATE TABLE leaves the total unchanged and reports 0, although
    // sqlite3_changes64 would still give 5.
    const std::int64_t before = sqlite3_total_changes64(m_Connection.Db);
    while (Step()) {
    }
    // The reset lets the statement run again with the same bindings.
    sqlite3_reset(m_Statement);
    // sqlite3_changes keeps the count of the last data change: a statement that changed nothing
    // (a CREATE, an UPDATE without a match) must report 0.
    return sqlite3_total_changes64(m_Connection.Db) == before ? 0
                                                              : sqlite3_changes64(m_Connection.Db);
}

int TSqliteStatement::Query()
{
    if (!m_Statement)
        return 0;
    CloseResult();
    // Stepping once, before the columns are typed, makes the first row's storage classes available
    // for expression columns, which have no declared type.
    m_HasRow = Step();
    m_RowUnread = m_HasRow;
    const int columns = sqlite3_column_count(m_Statement);
    for (int i = 0; i < columns; ++i) {
        const char *declared = sqlite3_column_decltype(m_Statement, i);
        m_Types.push_back(
            declared ? TypeOfDeclared(QString::fromUtf8(declared))
                     : TypeOfValue(m_HasRow ? sqlite3_column_type(m_Statement, i) : SQLITE_TEXT));
    }
    // A statement without a result gives 0 columns and an empty type list, which Fetch treats as
    // no result.
    return columns;
}

int TSqliteStatement::QueryDirect(const QString &text)
{
    Prepare(text);
    // Clearing the bindings makes any parameter in the direct text NULL instead of keeping a value
    // from an earlier Bind.
    if (m_Statement)
        sqlite3_clear_bindings(m_Statement);
    return Query();
}

bool TSqliteStatement::Fetch(std::vector<TVariant> &row, std::size_t count)
{
    row.clear();
    if (!m_Statement || m_Types.empty())
        return false;
    // The first Fetch after Query consumes the row Query already stepped to; each later call steps
    // once, and after the last row no further step is made.
    if (!m_RowUnread && m_HasRow)
        m_HasRow = Step();
    m_RowUnread = false;
    if (!m_HasRow)
        return false;
    // The row is cut to the column count: asking for 10 values from a 3-column result gives 3.
    count = std::min(count, m_Types.size());
    for (std::size_t i = 0; i < count; ++i)
        row.push_back(ColumnValue(m_Statement, int(i), m_Types[i]));
    return true;
}

void TSqliteStatement::CloseResult() noexcept
{
    // sqlite3_reset leaves the bindings in place, so the statement can run again with the same
    // parameters.
    if (m_Statement)
        sqlite3_reset(m_Statement);
    m_Types.clear();
    m_HasRow = false;
    m_RowUnread = false;
}

// The filter values are bound as parameters; comparing the first 7 characters with "sqlite_" hides
// the internal tables, and upper(type) sorts TABLE before VIEW and returns the type in upper case.
std::vector<TADOXTable> TSqliteConnection::ListTables()
{
    // SQLite's own tables stay hidden, as the ODBC driver hides them.
    const auto rows = CatalogRows(
        *this,
        QStringLiteral("SELECT name, upper(type) FROM sqlite_master WHERE type IN (?, ?) AND "
                       "substr(name, 1, 7) <> ? ORDER BY upper(type), name"),
        {QStringLiteral("table"), QStringLiteral("view"), QStringLiteral("sqlite_")});
    std::vector<TADOXTable> tables;
    for (const auto &row : rows) {
        TADOXTable table;
        table.Name = row[0].ToString();
        table.Type = row[1].ToString();
        tables.push_back(std::move(table));
    }
    return tables;
}

std::vector<TADOXColumn> TSqliteConnection::ListColumns(const TADOXTable &table)
{
    const auto rows = CatalogRows(
        *this,
        QStringLiteral("SELECT name, type, \"notnull\" FROM pragma_table_info(?) ORDER BY cid"),
        {table.Name});
    std::vector<TADOXColumn> columns;
    for (const auto &row : rows) {
        TADOXColumn column;
        column.Name = row[0].ToString();
        // A column without a declared type reads as the empty string, giving adVarChar with a size
        // of 0.
        const QString declared = row[1].IsNull() ? QString() : row[1].ToString();
        column.Type = TypeOfDeclared(declared);
        column.DefinedSize = SizeOfDeclared(declared);
        // Nullable is the inverse of the notnull flag: 0 means NULL is allowed.
        column.Nullable = row[2].ToInt64() == 0;
        columns.push_back(std::move(column));
    }
    return columns;
}

} // namespace

namespace ado_detail {

std::unique_ptr<TBackendConnection> OpenSqlite(const QString &connectionString,
                                               const TBackendOptions &options)
{
    // The database file comes from the dedicated setting resolved against the base folder, and
    // otherwise from "Data Source".
    QString file = SQLiteDatabaseFile(connectionString, options.BaseFolder);
    if (file.isEmpty())
        file = ConnectionStringValue(connectionString, "Data Source");
    if (file.isEmpty())
        throw EADOError(QStringLiteral("Die Verbindungszeichenfolge \"%1\" nennt keine "
                                       "Datenbankdatei.")
                            .arg(MaskConnectionString(connectionString)));
    // Read before the file is touched: a wrong value must not create a database.
    const QString journal = PragmaKeyword(ConnectionStringValue(connectionString, "JournalMode"),
                                          "JournalMode", QStringLiteral("WAL"),
                                          {QStringLiteral("DELETE"), QStringLiteral("TRUNCATE"),
                                           QStringLiteral("PERSIST"), QStringLiteral("MEMORY"),
                                           QStringLiteral("WAL"), QStringLiteral("OFF")});
    const QString synchronous =
        PragmaKeyword(ConnectionStringValue(connectionString, "Synchronous"), "Synchronous",
                      QStringLiteral("NORMAL"),
                      {QStringLiteral("OFF"), QStringLiteral("NORMAL"), QStringLiteral("FULL"),
                       QStringLiteral("EXTRA")});
    // The ODBC driver waits 100 s for a lock unless told otherwise.
    int busyTimeout = 100000;
    const QString timeout = ConnectionStringValue(connectionString, "Timeout");
    if (!timeout.isEmpty()) {
        bool ok = false;
        busyTimeout = timeout.toInt(&ok);
        // Only a whole number of zero or more passes; "abc", "1.5" and "-1" all throw before the
        // file is opened.
        if (!ok || busyTimeout < 0)
            throw EADOError(QStringLiteral("Der Wert \"%1\" für \"Timeout\" ist ungültig. "
                                           "Erwartet wird eine Zahl von Millisekunden.")
                                .arg(timeout));
    }

    auto connection = std::make_unique<TSqliteConnection>();
    // NOMUTEX opens the connection in multi-thread mode, so one connection must not be used from
    // two threads at once; URI lets the file be given as a "file:" URI.
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_URI;
    if (options.CreateMissingFile)
        flags |= SQLITE_OPEN_CREATE;
    // On failure SQLite may still set the handle; the unique_ptr then destroys the connection,
    // whose destructor closes it after the message has been read.
    const int rc = sqlite3_open_v2(file.toUtf8().constData(), &connection->Db, flags, nullptr);
    if (rc != SQLITE_OK) {
        // The handle carries the text, and is closed with the connection.
        throw EADOError(QStringLiteral("Die Datenbankdatei \"%1\" kann nicht geöffnet werden: %2 "
                                       "(SQLSTATE %3)")
                            .arg(file,
                                 QString::fromUtf8(connection->Db ? sqlite3_errmsg(connection->Db)
                                                                  : sqlite3_errstr(rc)),
                                 StateOf(rc)),
                        StateOf(rc));
    }
    // With extended result codes on, SQLite reports finer codes, which StateOf and Check reduce or
    // compare through their primary code.
    sqlite3_extended_result_codes(connection->Db, 1);
    sqlite3_busy_timeout(connection->Db, busyTimeout);
    connection->Exec(QStringLiteral("PRAGMA journal_mode=%1").arg(journal).toLatin1().constData());
    connection->Exec(
        QStringLiteral("PRAGMA synchronous=%1").arg(synchronous).toLatin1().constData());
    // A negative command timeout is treated as 0, which means no timeout.
    connection->CommandTimeout = std::max(options.CommandTimeout, 0);
    if (connection->CommandTimeout > 0) {
        // SQLite has no network to hang on; only a long statement can pass the command timeout.
        sqlite3_progress_handler(
            connection->Db, 1000,
            [](void *context) {
                // The handler runs about every 1000 virtual machine instructions. Returning 1 past
                // the deadline set by Arm makes SQLite stop with SQLITE_INTERRUPT, which Check
                // turns into a timeout. The context pointer stays valid because returning the
                // unique_ptr does not move the connection object.
                const auto *owner = static_cast<const TSqliteConnection *>(context);
                return std::chrono::steady_clock::now() > owner->Deadline ? 1 : 0;
            },
            connection.get());
    }
    return connection;
}

} // namespace ado_detail
