/*
 * Converts a connection string to the fields of TDataLink and back. Parse splits the string into
 * key/value parts and scans them once for Provider, Driver and DSN to choose the kind. A second
 * pass assigns each part to a field of that kind or keeps it as a free parameter. ConnectionString
 * does the reverse: the kind's provider, then the credentials, the kind's place fields, the ODBC
 * switch and finally the free parameters, joined by semicolons. Keys are compared without regard
 * to case.
 */
#include "editor/DataLink.h"

#include "platform/ado/Ado.h"

#include <QRegularExpression>

namespace {

// Compares a key or value with a fixed ASCII name, ignoring case.
bool Is(const QString &key, const char *name)
{
    return key.compare(QLatin1String(name), Qt::CaseInsensitive) == 0;
}

// A provider's name without a version suffix ("MSDASQL.1").
QString ProviderName(const QString &value)
{
    QString name = value.trimmed();
    // Only a trailing dot followed by digits is removed: "MSDASQL.1" becomes "MSDASQL", while
    // "SQLite" stays as it is.
    name.remove(QRegularExpression(QStringLiteral("\\.\\d+$")));
    return name;
}

QString AsParameter(const TConnectionStringPart &part)
{
    // Rebuilt through ConnectionStringPart, so a free parameter is written the same way as the
    // fields ConnectionString adds.
    return ConnectionStringPart(part.Key, part.Value);
}

} // namespace

TDataLink TDataLink::Parse(const QString &connectionString)
{
    TDataLink link;
    std::vector<TConnectionStringPart> parts = ConnectionStringParts(connectionString);
    QString provider;
    bool hasDriver = false;
    bool hasDsn = false;
    for (const TConnectionStringPart &part : parts) {
        // If several Provider parts appear, the last one counts. "Driver=ODBC" is the switch for
        // SQLite or PostgreSQL through ODBC and does not count as naming a driver.
        if (Is(part.Key, "Provider"))
            provider = ProviderName(part.Value);
        else if (Is(part.Key, "Driver") && !Is(part.Value.trimmed(), "ODBC"))
            hasDriver = true;
        else if (Is(part.Key, "DSN"))
            hasDsn = true;
    }
    // A blank string returns the default link, the SQLite file kind with every field empty.
    if (connectionString.trimmed().isEmpty())
        return link;
    if (Is(provider, "SQLite"))
        link.Kind = TDataLinkKind::dk_SQLiteFile;
    else if (Is(provider, "PostgreSQL"))
        link.Kind = TDataLinkKind::dk_PostgreSQL;
    else if ((provider.isEmpty() && hasDsn && !hasDriver) ||
             ((provider.isEmpty() || Is(provider, "MSDASQL")) && !hasDriver && !hasDsn))
        link.Kind = TDataLinkKind::dk_OdbcDataSource;
    else
        link.Kind = TDataLinkKind::dk_OdbcDriver;
    // A provider the dialog cannot show stays a parameter of the free kind.
    const bool known = provider.isEmpty() || link.Kind != TDataLinkKind::dk_OdbcDriver;

    for (const TConnectionStringPart &part : parts) {
        const QString &key = part.Key;
        // Credentials are taken out for every kind, unknown providers included.
        if (Is(key, "User ID")) {
            link.UserID = part.Value;
        } else if (Is(key, "Password")) {
            link.Password = part.Value;
        } else if (Is(key, "Provider") && known) {
            // The kind says it.
        } else if (link.Kind == TDataLinkKind::dk_SQLiteFile && Is(key, "Data Source")) {
            link.File = part.Value;
        } else if (link.Kind == TDataLinkKind::dk_PostgreSQL && Is(key, "Data Source")) {
            SplitServerAddress(part.Value, link.Host, link.Port);
        } else if (link.Kind == TDataLinkKind::dk_PostgreSQL && Is(key, "Initial Catalog")) {
            link.Database = part.Value;
        } else if ((link.Kind == TDataLinkKind::dk_SQLiteFile ||
                    link.Kind == TDataLinkKind::dk_PostgreSQL) &&
                   Is(key, "Driver") && Is(part.Value.trimmed(), "ODBC")) {
            link.ViaOdbc = true;
        } else if (link.Kind == TDataLinkKind::dk_OdbcDataSource &&
                   (Is(key, "Data Source") || Is(key, "DSN")) && link.DataSourceName.isEmpty()) {
            link.DataSourceName = part.Value;
        } else if (link.Kind == TDataLinkKind::dk_OdbcDriver && known && Is(key, "Driver") &&
                   link.Driver.isEmpty()) {
            link.Driver = part.Value;
        } else {
            // Every other part keeps its original order, for example Server and Database of a
            // driver string.
            link.Parameters << AsParameter(part);
        }
    }
    return link;
}

QString TDataLink::ConnectionString() const
{
    QStringList parts;
    // Empty fields are left out: the database layer then names what is missing.
    const auto add = [&parts](const char *key, const QString &value) {
        if (!value.isEmpty())
            parts << ConnectionStringPart(QString::fromLatin1(key), value);
    };
    const auto addCredentials = [&] {
        if (!UserID.isEmpty())
            add("User ID", UserID);
        if (!Password.isEmpty())
            add("Password", Password);
    };
    switch (Kind) {
    case TDataLinkKind::dk_SQLiteFile:
        add("Provider", QStringLiteral("SQLite"));
        addCredentials();
        add("Data Source", File);
        break;
    case TDataLinkKind::dk_PostgreSQL: {
        add("Provider", QStringLiteral("PostgreSQL"));
        addCredentials();
        QString address = Host.trimmed();
        const QString port = Port.trimmed();
        if (!port.isEmpty())
            address = (address.contains(u':') && !address.startsWith(u'[') ? u'[' + address + u']'
                                                                           : address) +
                      u':' + port;
        add("Data Source", address);
        add("Initial Catalog", Database);
        break;
    }
    case TDataLinkKind::dk_OdbcDataSource:
        add("Provider", QStringLiteral("MSDASQL"));
        addCredentials();
        add("Data Source", DataSourceName);
        break;
    case TDataLinkKind::dk_OdbcDriver:
        addCredentials();
        // A closing brace inside the name is doubled: driver "A}B" gives "Driver={A}}B}".
        if (!Driver.isEmpty()) // ODBC writes driver names in braces
            parts << QStringLiteral("Driver={%1}")
                         .arg(QString(Driver).replace(QStringLiteral("}"), QStringLiteral("}}")));
        break;
    }
    // ViaOdbc is ignored for the data source and driver kinds.
    if (ViaOdbc && (Kind == TDataLinkKind::dk_SQLiteFile || Kind == TDataLinkKind::dk_PostgreSQL))
        add("Driver", QStringLiteral("ODBC"));
    // Parameters come last, each trimmed, with blank ones dropped.
    for (const QString &parameter : Parameters) {
        const QString text = parameter.trimmed();
        if (!text.isEmpty())
            parts << text;
    }
    return parts.join(u';');
}
