// What the driver manager lists, and the connection-string pieces the connection windows use.
#include "platform/ado/OdbcDirectory.h"
#include "platform/ado/Ado.h"
#include "support/TestSupport.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace {

// Returns the first entry whose Name equals name exactly, case included, or nullptr. The pointer
// points into entries and stays valid only while that vector is unchanged.
const TOdbcEntry *Find(const std::vector<TOdbcEntry> &entries, const QString &name)
{
    const auto it = std::find_if(entries.begin(), entries.end(),
                                 [&](const TOdbcEntry &entry) { return entry.Name == name; });
    return it == entries.end() ? nullptr : &*it;
}

} // namespace

// For the test's lifetime the user's data sources are the two written here. OdbcDataSources lists
// each with its driver as Description, sorted by name without regard to case.
TEST(OdbcDirectory, ListsTheUsersDataSourcesWithTheirDriverAndTheInstalledDrivers)
{
    // The driver manager keeps the file's bytes, UTF-8.
    const TUserOdbcDataSources ini("[Werk Süd]\nDriver=SQLite3\nDatabase=/tmp/sued.db\n\n"
                                   "[anlage]\nDriver=PostgreSQL Unicode\nServername=localhost\n");
    const std::vector<TOdbcEntry> sources = OdbcDataSources();
    const TOdbcEntry *sued = Find(sources, QStringLiteral("Werk Süd"));
    const TOdbcEntry *anlage = Find(sources, QStringLiteral("anlage"));
    ASSERT_TRUE(sued && anlage);
    EXPECT_EQ(sued->Description, QStringLiteral("SQLite3"));
    EXPECT_EQ(anlage->Description, QStringLiteral("PostgreSQL Unicode"));
    // Both pointers point into one vector, so a lower address means an earlier place: "anlage"
    // before "Werk Süd".
    EXPECT_LT(anlage, sued) << "sorted without regard to case";

    // The drivers list must hold the two drivers the sources name, each with a description, and be
    // sorted by name ignoring case.
    const std::vector<TOdbcEntry> drivers = OdbcDrivers();
    for (const char *name : {"SQLite3", "PostgreSQL Unicode"}) {
        const TOdbcEntry *driver = Find(drivers, QString::fromLatin1(name));
        ASSERT_NE(driver, nullptr) << name;
        EXPECT_FALSE(driver->Description.isEmpty()) << name;
    }
    EXPECT_TRUE(std::is_sorted(drivers.begin(), drivers.end(), [](const auto &a, const auto &b) {
        return a.Name.compare(b.Name, Qt::CaseInsensitive) < 0;
    }));
}

// Each value written by ConnectionStringPart and joined with ";" must come back from
// ConnectionStringParts unchanged. So the writer must protect ";", braces, quotes, blanks, "=" and
// the empty string, which the reader would otherwise split or trim.
TEST(AdoConnectionString, PartsWrittenAreReadBackUnchanged)
{
    const char *values[] = {"plain", "a;b",       "}{", " blank ", "\"quoted\"", "'single",
                            "x=y",   "C:\\db\\a", "",   "ümlaut",  "{braced}"};
    QStringList written;
    for (const char *value : values)
        written << ConnectionStringPart(QStringLiteral("Key"), QString::fromUtf8(value));
    const std::vector<TConnectionStringPart> parts = ConnectionStringParts(written.join(u';'));
    ASSERT_EQ(parts.size(), std::size(values)) << written.join(u';').toStdString();
    for (std::size_t i = 0; i < parts.size(); ++i) {
        EXPECT_EQ(parts[i].Key, QStringLiteral("Key"));
        EXPECT_EQ(parts[i].Value, QString::fromUtf8(values[i]))
            << written[qsizetype(i)].toStdString();
    }
    // A value needing no protection is written bare.
    EXPECT_EQ(ConnectionStringPart(QStringLiteral("Data Source"), QStringLiteral("a.db")),
              QStringLiteral("Data Source=a.db"))
        << "no braces where none are needed";
}

// Blanks are trimmed, a trailing ":port" is split off, and a bracketed IPv6 host loses its
// brackets. An unbracketed address with several colons stays whole as the host.
TEST(AdoConnectionString, ServerAddressSplitsIntoHostAndPort)
{
    struct TCase
    {
        const char *Address;
        const char *Host;
        const char *Port;
    };
    const TCase cases[] = {
        {"db.example", "db.example", ""},
        {"db.example:5433", "db.example", "5433"},
        {" 10.0.0.1:5432 ", "10.0.0.1", "5432"},
        {"[::1]:5432", "::1", "5432"},
        {"[fe80::1]", "fe80::1", ""},
        {"fe80::1", "fe80::1", ""},
        {"", "", ""},
    };
    for (const TCase &c : cases) {
        // Both outputs start as "old", so each case shows they are overwritten even when the
        // result is empty.
        QString host = QStringLiteral("old");
        QString port = QStringLiteral("old");
        SplitServerAddress(QString::fromLatin1(c.Address), host, port);
        EXPECT_EQ(host, QString::fromLatin1(c.Host)) << c.Address;
        EXPECT_EQ(port, QString::fromLatin1(c.Port)) << c.Address;
    }
}
