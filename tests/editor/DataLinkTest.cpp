// Taking a connection string apart into the data link dialog's fields and putting it together.
#include "editor/DataLink.h"
#include "database/xDBCom.h"

#include <gtest/gtest.h>

namespace {

// File|Host|Port|Database|DataSourceName|Driver|odbc
QString Places(const TDataLink &link)
{
    // Places joins the seven location fields in a fixed order so that one string per case can name
    // them all. Empty fields leave adjacent bars: with only File set, the result is the file
    // followed by six bars.
    return QStringList{link.File,
                       link.Host,
                       link.Port,
                       link.Database,
                       link.DataSourceName,
                       link.Driver,
                       link.ViaOdbc ? QStringLiteral("odbc") : QString()}
        .join(u'|');
}

} // namespace

// Each case is parsed, and the kind, places, parameters and credentials are compared. The case is
// then built back into text and compared again. Finally the built text is parsed once more, so
// that building loses no location part.
TEST(DataLink, ParsesEachKindIntoItsFieldsAndBuildsTheStringBack)
{
    struct TCase
    {
        const char *Given;
        TDataLinkKind Kind;
        const char *Places;
        const char *Parameters; // joined by "|"
        const char *UserID;
        const char *Password;
        // A null Built means the input is already in the canonical form the builder writes, so the
        // rebuilt text must equal it character for character.
        const char *Built; // nullptr: as given
    };
    using K = TDataLinkKind;
    // The cases cover several rules. Lower-case keys, "sqlite.3" and stray spaces normalise to
    // "Provider=SQLite". "Driver=ODBC" sets ViaOdbc rather than Driver. A braced value unescapes
    // "}}" to "}", giving "a;b};c". A bracketed IPv6 host is split from its port, and a missing
    // port leaves Port empty. A bare Data Source or DSN counts as an ODBC data source, but UID is
    // kept among Parameters rather than taken as the user. An unknown provider lands whole in
    // Parameters.
    const TCase cases[] = {
        {"Provider=SQLite;Data Source=/var/lib/tw/werk.db", K::dk_SQLiteFile,
         "/var/lib/tw/werk.db||||||", "", "", "", nullptr},
        {"Provider=SQLite;User ID=u;Password=p;Data Source=a b.db;Driver=ODBC;Timeout=5000",
         K::dk_SQLiteFile, "a b.db||||||odbc", "Timeout=5000", "u", "p", nullptr},
        {"provider=sqlite.3; data source = x.db ", K::dk_SQLiteFile, "x.db||||||", "", "", "",
         "Provider=SQLite;Data Source=x.db"},
        {"Provider=PostgreSQL;Data Source=db.example:5433;Initial Catalog=anlage", K::dk_PostgreSQL,
         "|db.example|5433|anlage|||", "", "", "", nullptr},
        {"Provider=PostgreSQL;User ID=writer;Password={a;b}};c};Data Source=[::1]:5432;"
         "Initial Catalog=x;Driver=ODBC;sslmode=require",
         K::dk_PostgreSQL, "|::1|5432|x|||odbc", "sslmode=require", "writer", "a;b};c", nullptr},
        {"Provider=PostgreSQL;Data Source=localhost;Initial Catalog=plant", K::dk_PostgreSQL,
         "|localhost||plant|||", "", "", "", nullptr},
        {"Provider=MSDASQL;Data Source=Werk Nord", K::dk_OdbcDataSource, "||||Werk Nord||", "", "",
         "", nullptr},
        {"Data Source=WINTS_Access", K::dk_OdbcDataSource, "||||WINTS_Access||", "", "", "",
         "Provider=MSDASQL;Data Source=WINTS_Access"},
        {"Provider=MSDASQL.1;Persist Security Info=False;User ID=sa;Data Source=Werk",
         K::dk_OdbcDataSource, "||||Werk||", "Persist Security Info=False", "sa", "",
         "Provider=MSDASQL;User ID=sa;Data Source=Werk;Persist Security Info=False"},
        {"DSN=Werk;UID=x", K::dk_OdbcDataSource, "||||Werk||", "UID=x", "", "",
         "Provider=MSDASQL;Data Source=Werk;UID=x"},
        {"Driver={PostgreSQL Unicode};Server=h;Port=5433;Database=d", K::dk_OdbcDriver,
         "|||||PostgreSQL Unicode|", "Server=h|Port=5433|Database=d", "", "", nullptr},
        {"User ID=sa;Password=geheim;Driver={SQLite3};Database=/tmp/x.db", K::dk_OdbcDriver,
         "|||||SQLite3|", "Database=/tmp/x.db", "sa", "geheim", nullptr},
        // A provider the database layer does not know is kept whole for the user to see.
        {"Provider=Microsoft.Jet.OLEDB.4.0;Data Source=C:\\x.mdb", K::dk_OdbcDriver, "||||||",
         "Provider=Microsoft.Jet.OLEDB.4.0|Data Source=C:\\x.mdb", "", "", nullptr},
        {"", K::dk_SQLiteFile, "||||||", "", "", "", "Provider=SQLite"},
    };
    for (const TCase &c : cases) {
        const QString given = QString::fromUtf8(c.Given);
        const TDataLink link = TDataLink::Parse(given);
        // Streaming the given text labels any failure with the input that caused it.
        EXPECT_EQ(link.Kind, c.Kind) << c.Given;
        EXPECT_EQ(Places(link), QString::fromUtf8(c.Places)) << c.Given;
        EXPECT_EQ(link.Parameters.join(u'|'), QString::fromUtf8(c.Parameters)) << c.Given;
        EXPECT_EQ(link.UserID, QString::fromUtf8(c.UserID)) << c.Given;
        EXPECT_EQ(link.Password, QString::fromUtf8(c.Password)) << c.Given;
        const QString built = link.ConnectionString();
        EXPECT_EQ(built, c.Built ? QString::fromUtf8(c.Built) : given) << c.Given;
        // Comparing places only, not the whole text, still allows normalisation such as the added
        // "Provider=MSDASQL".
        EXPECT_EQ(Places(TDataLink::Parse(built)), Places(link)) << c.Given;
    }
}

// For each of the four kinds, the built text must let the generic helpers find both credentials.
// Deleting them must then leave exactly the text built with empty credentials, with no stray
// separator left behind.
TEST(DataLink, CallersTakingOutUserAndPasswordKeepTheRestIntact)
{
    // The callers cut "User ID" and "Password" out with the plain string helpers.
    TDataLink link;
    link.UserID = QStringLiteral("writer");
    link.Password = QStringLiteral("geheim");
    // Keys that contain the two names must not be found first.
    link.Parameters =
        QStringList{QStringLiteral("SSLPassword=cert"), QStringLiteral("Default User ID=nobody")};
    for (const TDataLinkKind kind :
         {TDataLinkKind::dk_SQLiteFile, TDataLinkKind::dk_PostgreSQL,
          TDataLinkKind::dk_OdbcDataSource, TDataLinkKind::dk_OdbcDriver}) {
        // Every location field is filled whatever the kind, so the text carries whichever of them
        // that kind's builder writes.
        link.Kind = kind;
        link.File = QStringLiteral("a.db");
        link.Host = QStringLiteral("h");
        link.Database = QStringLiteral("d");
        link.DataSourceName = QStringLiteral("Werk");
        link.Driver = QStringLiteral("SQLite3");
        QString text = link.ConnectionString();
        EXPECT_EQ(ExtractConnectionParameter(QStringLiteral("User ID"), text), "writer")
            << text.toStdString();
        EXPECT_EQ(ExtractConnectionParameter(QStringLiteral("Password"), text), "geheim")
            << text.toStdString();
        DeleteConnectionParameter(QStringLiteral("User ID"), text);
        DeleteConnectionParameter(QStringLiteral("Password"), text);
        // A copy with cleared credentials gives the expected text after both deletions.
        TDataLink without = link;
        without.UserID.clear();
        without.Password.clear();
        EXPECT_EQ(text, without.ConnectionString());
    }
}
