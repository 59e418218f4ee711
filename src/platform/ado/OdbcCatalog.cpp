// The ODBC backend's catalog, read through SQLTables and SQLColumns.
#include "platform/ado/OdbcSupport.h"

#include <algorithm>

using namespace ado_detail;

namespace {

// Maps the DATA_TYPE code of a SQLColumns row to the ADO type; the ODBC 2 and ODBC 3 codes for
// date, time and timestamp give the same result.
DataTypeEnum AdoType(SQLSMALLINT sqlType)
{
    switch (sqlType) {
    case SQL_CHAR: return adChar;
    case SQL_VARCHAR: return adVarChar;
    case SQL_LONGVARCHAR: return adLongVarChar;
    case SQL_WCHAR: return adWChar;
    case SQL_WVARCHAR: return adVarWChar;
    case SQL_WLONGVARCHAR: return adLongVarWChar;
    case SQL_SMALLINT: return adSmallInt;
    case SQL_INTEGER: return adInteger;
    case SQL_BIGINT: return adBigInt;
    case SQL_TINYINT: return adTinyInt;
    case SQL_BIT: return adBoolean;
    case SQL_REAL: return adSingle;
    case SQL_FLOAT:
    case SQL_DOUBLE: return adDouble;
    case SQL_DECIMAL: return adDecimal;
    case SQL_NUMERIC: return adNumeric;
    case SQL_TYPE_DATE:
    case SQL_DATE: return adDBDate;
    case SQL_TYPE_TIME:
    case SQL_TIME: return adDBTime;
    case SQL_TYPE_TIMESTAMP:
    case SQL_TIMESTAMP: return adDBTimeStamp;
    case SQL_GUID: return adGUID;
    case SQL_BINARY: return adBinary;
    case SQL_VARBINARY: return adVarBinary;
    case SQL_LONGVARBINARY: return adLongVarBinary;
    // Any type not listed here, for example a driver-specific code, becomes adEmpty instead of
    // raising.
    default: return adEmpty;
    }
}

bool IsCharacterType(DataTypeEnum type)
{
    // Only the four bounded character types count; long text types keep the size the driver
    // reports.
    return type == adChar || type == adVarChar || type == adWChar || type == adVarWChar;
}

// The position of psqlODBC's extra "TYPMOD" column in a SQLColumns result; 0 for other drivers.
SQLUSMALLINT TypeModifierColumn(SQLHSTMT handle)
{
    // A driver that cannot say how many result columns it has is treated like one without the
    // extra column.
    SQLSMALLINT count = 0;
    if (!SQL_SUCCEEDED(SQLNumResultCols(handle, &count)))
        return 0;
    // The standard SQLColumns result has 18 columns, so driver-specific columns start at 19.
    for (SQLSMALLINT i = 19; i <= count; ++i) {
        SQLWCHAR name[64] = {};
        SQLSMALLINT length = 0;
        SQLSMALLINT type = 0;
        SQLULEN size = 0;
        SQLSMALLINT digits = 0;
        SQLSMALLINT nullable = 0;
        // The length is in characters and may exceed the buffer when the name was truncated, so at
        // most 63 characters are read.
        if (SQL_SUCCEEDED(SQLDescribeColW(handle, SQLUSMALLINT(i), name,
                                          SQLSMALLINT(std::size(name)), &length, &type, &size,
                                          &digits, &nullable)) &&
            FromWide(name, std::min<qsizetype>(length, 63))
                    .compare(QLatin1String("TYPMOD"), Qt::CaseInsensitive) == 0)
            return SQLUSMALLINT(i);
    }
    return 0;
}

const SQLWCHAR *OrNull(const QString &text)
{
    // An empty text becomes a null argument, so the catalog call applies no filter on that value.
    return text.isEmpty() ? nullptr : Wide(text);
}

} // namespace

namespace ado_detail {

// On PostgreSQL, whose catalog lists every schema.
std::vector<QString> TOdbcConnection::SearchPath()
{
    // The DBMS name is asked first, so other databases return an empty list without running a
    // query.
    const SQLHDBC dbc = Dbc.Get();
    SQLWCHAR name[128] = {};
    SQLSMALLINT length = 0;
    Check(SQLGetInfoW(dbc, SQL_DBMS_NAME, name, sizeof name, &length), SQL_HANDLE_DBC, dbc,
          "SQLGetInfo");
    // SQLGetInfoW reports the length in bytes, so it is halved into characters and capped below
    // the 128-character buffer.
    const QString dbms = FromWide(name, std::min<qsizetype>(length / 2, 127));
    std::vector<QString> schemas;
    if (dbms.compare(QLatin1String("PostgreSQL"), Qt::CaseInsensitive) != 0)
        return schemas;
    THandle<SQL_HANDLE_STMT> statement;
    const SQLHSTMT handle = AllocateStatement(statement);
    Check(Guarded([&] {
              return SQLExecDirectW(handle,
                                    const_cast<SQLWCHAR *>(Wide(
                                        QStringLiteral("SELECT unnest(current_schemas(false))"))),
                                    SQL_NTS);
          }),
          SQL_HANDLE_STMT, handle, "SQLExecDirect");
    // Each row holds one schema of the search path, in the order PostgreSQL returns them; NULL
    // values are skipped.
    for (;;) {
        const SQLRETURN rc = Guarded([&] { return SQLFetch(handle); });
        if (rc == SQL_NO_DATA)
            break;
        Check(rc, SQL_HANDLE_STMT, handle, "SQLFetch");
        if (const auto schema = GetText(handle, 1))
            schemas.push_back(*schema);
    }
    return schemas;
}

std::vector<TADOXTable> TOdbcConnection::ListTables()
{
    THandle<SQL_HANDLE_STMT> statement;
    const SQLHSTMT handle = AllocateStatement(statement);
    // With every argument null, the driver lists every table of every catalog, schema and type.
    Check(
        Guarded([&] { return SQLTablesW(handle, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0); }),
        SQL_HANDLE_STMT, handle, "SQLTables");
    std::vector<TADOXTable> tables;
    for (;;) {
        const SQLRETURN rc = Guarded([&] { return SQLFetch(handle); });
        if (rc == SQL_NO_DATA)
            break;
        Check(rc, SQL_HANDLE_STMT, handle, "SQLFetch");
        TADOXTable table;
        // Columns 2 to 4 of a SQLTables row are TABLE_SCHEM, TABLE_NAME and TABLE_TYPE; a NULL
        // becomes an empty text.
        table.Schema = GetText(handle, 2).value_or(QString());
        table.Name = GetText(handle, 3).value_or(QString());
        table.Type = GetText(handle, 4).value_or(QString());
        tables.push_back(std::move(table));
    }
    return tables;
}

std::vector<TADOXColumn> TOdbcConnection::ListColumns(const TADOXTable &table)
{
    THandle<SQL_HANDLE_STMT> statement;
    const SQLHSTMT handle = AllocateStatement(statement);
    // The name is a search pattern ("_" matches any character): the rows are filtered below.
    Check(Guarded([&] {
              return SQLColumnsW(handle, nullptr, 0, const_cast<SQLWCHAR *>(OrNull(table.Schema)),
                                 table.Schema.isEmpty() ? 0 : SQL_NTS,
                                 const_cast<SQLWCHAR *>(Wide(table.Name)), SQL_NTS, nullptr, 0);
          }),
          SQL_HANDLE_STMT, handle, "SQLColumns");
    // Looked up once on the result set, before any row is fetched, and reused for every row.
    const SQLUSMALLINT typmod = TypeModifierColumn(handle);
    std::vector<std::pair<std::int64_t, TADOXColumn>> columns;
    for (;;) {
        const SQLRETURN rc = Guarded([&] { return SQLFetch(handle); });
        if (rc == SQL_NO_DATA)
            break;
        Check(rc, SQL_HANDLE_STMT, handle, "SQLFetch");
        const QString schema = GetText(handle, 2).value_or(QString());
        const QString name = GetText(handle, 3).value_or(QString());
        // For a table "my_t", rows of "myxt" are dropped here; with an empty schema, same-named
        // tables of every schema are kept.
        if (name != table.Name || (!table.Schema.isEmpty() && schema != table.Schema))
            continue;
        TADOXColumn column;
        column.Name = GetText(handle, 4).value_or(QString());
        // Columns 5, 7, 11 and 17 are DATA_TYPE, COLUMN_SIZE, NULLABLE and ORDINAL_POSITION in the
        // standard result.
        const SQLSMALLINT sqlType = SQLSMALLINT(GetInteger(handle, 5).value_or(0));
        const std::int64_t columnSize = GetInteger(handle, 7).value_or(0);
        const std::int64_t nullable = GetInteger(handle, 11).value_or(SQL_NULLABLE_UNKNOWN);
        const std::int64_t ordinal = GetInteger(handle, 17).value_or(0);
        column.Type = AdoType(sqlType);
        // An unknown or missing NULLABLE counts as nullable; only SQL_NO_NULLS makes the column
        // non-nullable.
        column.Nullable = nullable != SQL_NO_NULLS;
        // A negative size becomes 0, and a size above INT32_MAX is capped there.
        column.DefinedSize = std::int32_t(std::clamp<std::int64_t>(columnSize, 0, INT32_MAX));
        // psqlODBC reports its default maximum as the size of a VARCHAR without a length;
        // the type modifier tells that no length was declared.
        if (typmod && GetInteger(handle, typmod).value_or(0) == -1 && IsCharacterType(column.Type))
            column.DefinedSize = 0;
        columns.emplace_back(ordinal, std::move(column));
    }
    // The stable sort keeps the driver's order among equal ordinals, for example columns whose
    // ordinal was missing and read as 0.
    std::stable_sort(columns.begin(), columns.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    std::vector<TADOXColumn> ordered;
    ordered.reserve(columns.size());
    for (auto &column : columns)
        ordered.push_back(std::move(column.second));
    return ordered;
}

} // namespace ado_detail
