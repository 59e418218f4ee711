#include "platform/ado/OdbcDirectory.h"

#include "platform/ado/OdbcSupport.h"

#include <algorithm>

using namespace ado_detail;

namespace {

using TLister = SQLRETURN (*)(SQLHENV, SQLUSMALLINT, SQLWCHAR *, SQLSMALLINT, SQLSMALLINT *,
                              SQLWCHAR *, SQLSMALLINT, SQLSMALLINT *);

// SQLDriversW hands out the driver's attributes as "key=value" texts, each ended by a zero.
QString DescriptionAttribute(const SQLWCHAR *attributes, SQLSMALLINT length)
{
    const QString text = FromWide(attributes, length);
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
        SQLWCHAR name[512];
        SQLWCHAR second[2048];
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
        entries.push_back({FromWide(name, nameLength),
                           secondIsAttributes ? DescriptionAttribute(second, secondLength)
                                              : FromWide(second, secondLength)});
    }
    std::sort(entries.begin(), entries.end(), [](const TOdbcEntry &a, const TOdbcEntry &b) {
        return a.Name.compare(b.Name, Qt::CaseInsensitive) < 0;
    });
    return entries;
}

} // namespace

std::vector<TOdbcEntry> OdbcDataSources()
{
    return List(&SQLDataSourcesW, "SQLDataSources", false);
}

std::vector<TOdbcEntry> OdbcDrivers()
{
    return List(&SQLDriversW, "SQLDrivers", true);
}
