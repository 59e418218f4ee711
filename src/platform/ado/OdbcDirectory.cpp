#include "platform/ado/OdbcDirectory.h"

#include "platform/ado/OdbcSupport.h"

#include <algorithm>

using namespace ado_detail;

namespace {

// The narrow functions: the driver manager keeps the names as the bytes of its ini files (UTF-8),
// and its wide functions would widen every byte on its own.
using TLister = SQLRETURN (*)(SQLHENV, SQLUSMALLINT, SQLCHAR *, SQLSMALLINT, SQLSMALLINT *,
                              SQLCHAR *, SQLSMALLINT, SQLSMALLINT *);

QString FromBytes(const SQLCHAR *text, SQLSMALLINT length)
{
    return QString::fromUtf8(reinterpret_cast<const char *>(text), length);
}

// SQLDrivers hands out the driver's attributes as "key=value" texts, each ended by a zero.
QString DescriptionAttribute(const SQLCHAR *attributes, SQLSMALLINT length)
{
    const QString text = FromBytes(attributes, length);
    for (const QString &pair : text.split(QChar(0), Qt::SkipEmptyParts)) {
        const qsizetype equals = pair.indexOf(u'=');
        if (equals > 0 && pair.left(equals).trimmed().compare(QLatin1String("Description"),
                                                              Qt::CaseInsensitive) == 0)
            return pair.mid(equals + 1).trimmed();
    }
    return QString();
}

// Both catalogs are read through the same enumeration: SQL_FETCH_FIRST, then SQL_FETCH_NEXT
// until SQL_NO_DATA.
std::vector<TOdbcEntry> List(TLister lister, const char *operation, bool secondIsAttributes)
{
    THandle<SQL_HANDLE_ENV> env;
    env.Allocate(SQL_NULL_HANDLE, SQL_HANDLE_ENV);
    Check(SQLSetEnvAttr(env.Get(), SQL_ATTR_ODBC_VERSION,
                        reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0),
          SQL_HANDLE_ENV, env.Get(), "SQLSetEnvAttr");
    std::vector<TOdbcEntry> entries;
    SQLUSMALLINT direction = SQL_FETCH_FIRST;
    for (;;) {
        SQLCHAR name[512];
        SQLCHAR second[2048];
        SQLSMALLINT nameLength = 0;
        SQLSMALLINT secondLength = 0;
        const SQLRETURN rc =
            lister(env.Get(), direction, name, SQLSMALLINT(std::size(name)), &nameLength, second,
                   SQLSMALLINT(std::size(second)), &secondLength);
        if (rc == SQL_NO_DATA)
            break;
        Check(rc, SQL_HANDLE_ENV, env.Get(), operation);
        direction = SQL_FETCH_NEXT;
        // A truncated text is cut at the buffer, never read beyond it.
        nameLength = std::min<SQLSMALLINT>(nameLength, SQLSMALLINT(std::size(name) - 1));
        secondLength = std::min<SQLSMALLINT>(secondLength, SQLSMALLINT(std::size(second) - 1));
        entries.push_back({FromBytes(name, nameLength),
                           secondIsAttributes ? DescriptionAttribute(second, secondLength)
                                              : FromBytes(second, secondLength)});
    }
    std::sort(entries.begin(), entries.end(), [](const TOdbcEntry &a, const TOdbcEntry &b) {
        return a.Name.compare(b.Name, Qt::CaseInsensitive) < 0;
    });
    return entries;
}

} // namespace

std::vector<TOdbcEntry> OdbcDataSources()
{
    return List(&SQLDataSources, "SQLDataSources", false);
}

std::vector<TOdbcEntry> OdbcDrivers()
{
    return List(&SQLDrivers, "SQLDrivers", true);
}
