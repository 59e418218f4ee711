/*
 * Reads ADO-style connection strings into key/value pairs and rewrites them as ODBC connection
 * strings for a SQLite, PostgreSQL or plain ODBC backend. It also masks passwords for messages and
 * wraps a backend connection in TADOConnection with transaction helpers. SplitConnectionString is
 * the parser that every string helper here goes through, so the quoting rules live in one place.
 * TADOConnection owns its backend through Impl: Open creates it with OpenBackend, and Close
 * releases statements, rolls back an open transaction and destroys it. TADOTransaction begins a
 * transaction when constructed and rolls it back on destruction unless Commit ran first.
 */
#include "platform/ado/Ado.h"

#include "platform/ado/Backend.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>

using namespace ado_detail;

// ---------------------------------------------------------------------------------------------
// Errors

EADOError::EADOError(const QString &message, const QString &sqlState)
    : Exception(message), m_SQLState(sqlState)
{
}

// ---------------------------------------------------------------------------------------------
// Connection strings

namespace {

// Value holds the value with its quotes removed and doubled closing characters reduced to one.
// ValueBegin and ValueEnd let MaskConnectionString splice a replacement back into the original
// text.
struct TKeyValue
{
    QString Key;
    QString Value;
    // Where the value stands in the string, quotes or braces included.
    qsizetype ValueBegin = 0;
    qsizetype ValueEnd = 0;
};

// Key=Value pairs separated by ";"; a value may be enclosed in double or single quotes or, as
// ODBC writes it, in braces, and then contain ";".
std::vector<TKeyValue> SplitConnectionString(const QString &text)
{
    std::vector<TKeyValue> pairs;
    qsizetype i = 0;
    const qsizetype n = text.size();
    // Example: "A=1; Pwd={x;}}y}" gives A="1" and Pwd="x;}y". The brace lets the ";" stay inside
    // the value, and "}}" stands for a single "}".
    while (i < n) {
        const qsizetype equals = text.indexOf(QLatin1Char('='), i);
        const qsizetype semicolon = text.indexOf(QLatin1Char(';'), i);
        // A segment with no "=" before its ";" is dropped. When no "=" is left at all, the rest of
        // the text is skipped.
        if (equals < 0 || (semicolon >= 0 && semicolon < equals)) {
            // A part without "=": nothing to keep.
            i = semicolon < 0 ? n : semicolon + 1;
            continue;
        }
        TKeyValue pair{text.mid(i, equals - i).trimmed(), QString()};
        i = equals + 1;
        while (i < n && text[i].isSpace())
            ++i;
        const QChar open = i < n ? text[i] : QChar();
        // The value's place starts at the opening quote or brace, after any spaces, so masking
        // replaces the quotes as well.
        pair.ValueBegin = i;
        if (open == QLatin1Char('"') || open == QLatin1Char('\'') || open == QLatin1Char('{')) {
            const QChar close = open == QLatin1Char('{') ? QLatin1Char('}') : open;
            ++i;
            // If the closing character never appears, the value runs to the end of the text.
            while (i < n) {
                if (text[i] == close) {
                    // A doubled closing character stands for itself.
                    if (i + 1 < n && text[i + 1] == close) {
                        pair.Value += close;
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                pair.Value += text[i++];
            }
            // Whatever follows the closing character up to the ";" is ignored, but counts
            // as part of the value's place so that masking hides it too.
            const qsizetype end = text.indexOf(QLatin1Char(';'), i);
            pair.ValueEnd = end < 0 ? n : end;
            i = end < 0 ? n : end + 1;
        } else {
            const qsizetype end = text.indexOf(QLatin1Char(';'), i);
            // Unquoted values end at the first ";" and are trimmed, so they cannot contain ";".
            pair.Value = text.mid(i, (end < 0 ? n : end) - i).trimmed();
            pair.ValueEnd = end < 0 ? n : end;
            i = end < 0 ? n : end + 1;
        }
        // A pair whose key is empty after trimming, such as "=x", is parsed but not kept.
        if (!pair.Key.isEmpty())
            pairs.push_back(std::move(pair));
    }
    return pairs;
}

QString OdbcPair(const QString &key, const QString &value)
{
    // Uses braces when the value could not be read back plainly: it contains ";", "{" or "}", has
    // a leading or trailing space, or starts with a quote. Only "}" is doubled, so "a;b}" becomes
    // key={a;b}}}. The key is never escaped.
    const bool brace = value.contains(QLatin1Char(';')) || value.contains(QLatin1Char('{')) ||
                       value.contains(QLatin1Char('}')) || value.startsWith(QLatin1Char(' ')) ||
                       value.endsWith(QLatin1Char(' ')) || value.startsWith(QLatin1Char('"')) ||
                       value.startsWith(QLatin1Char('\''));
    if (!brace)
        return key + QLatin1Char('=') + value;
    QString escaped = value;
    escaped.replace(QLatin1Char('}'), QStringLiteral("}}"));
    return key + QStringLiteral("={") + escaped + QLatin1Char('}');
}

bool KeyIs(const TKeyValue &pair, const char *key)
{
    return pair.Key.compare(QLatin1String(key), Qt::CaseInsensitive) == 0;
}

// Keys are compared without regard to case, and only the first match is returned. Later duplicates
// of a key are ignored here.
const TKeyValue *FindKey(const std::vector<TKeyValue> &pairs, const char *key)
{
    const auto it = std::find_if(pairs.begin(), pairs.end(),
                                 [key](const TKeyValue &pair) { return KeyIs(pair, key); });
    return it == pairs.end() ? nullptr : &*it;
}

// The provider's name without a version suffix ("MSDASQL.1" names a version of MSDASQL).
QString ProviderName(const TKeyValue *provider)
{
    QString name = provider ? provider->Value.trimmed() : QString();
    // Only the last ".digits" group is removed: "MSDASQL.1" becomes "MSDASQL", and "X.1.2" becomes
    // "X.1".
    name.remove(QRegularExpression(QStringLiteral("\\.\\d+$")));
    return name;
}

// "Driver=ODBC" beside a provider sends the connection through that provider's ODBC driver; it
// names no driver of its own.
bool ForcesOdbc(const TKeyValue &pair)
{
    return KeyIs(pair, "Driver") &&
           pair.Value.trimmed().compare(QLatin1String("ODBC"), Qt::CaseInsensitive) == 0;
}

} // namespace

namespace ado_detail {

// A Driver or DSN key selects ODBC even when Provider names SQLite or PostgreSQL. A missing or
// unknown provider also maps to Odbc here; TranslateConnectionString is where an unknown provider
// is rejected.
TBackendKind RequestedBackend(const QString &connectionString)
{
    const std::vector<TKeyValue> pairs = SplitConnectionString(connectionString);
    // Any driver or data source name belongs to the driver manager.
    if (FindKey(pairs, "Driver") || FindKey(pairs, "DSN"))
        return TBackendKind::Odbc;
    const QString provider = ProviderName(FindKey(pairs, "Provider"));
    if (provider.compare(QLatin1String("SQLite"), Qt::CaseInsensitive) == 0)
        return TBackendKind::SQLite;
    if (provider.compare(QLatin1String("PostgreSQL"), Qt::CaseInsensitive) == 0)
        return TBackendKind::PostgreSQL;
    return TBackendKind::Odbc;
}

QString ConnectionStringValue(const QString &connectionString, const char *key)
{
    const std::vector<TKeyValue> pairs = SplitConnectionString(connectionString);
    const TKeyValue *pair = FindKey(pairs, key);
    // A missing key and an empty value both give an empty string.
    return pair ? pair->Value.trimmed() : QString();
}

} // namespace ado_detail

// Returns an empty string when the provider is not SQLite, when Data Source is missing or empty,
// and for ":memory:" or "file:" URIs. Otherwise a relative path is resolved against baseFolder, or
// the current directory when baseFolder is empty. For example, base "/data" with "db/../a.db"
// gives "/data/a.db".
QString SQLiteDatabaseFile(const QString &connectionString, const QString &baseFolder)
{
    const std::vector<TKeyValue> pairs = SplitConnectionString(connectionString);
    if (ProviderName(FindKey(pairs, "Provider"))
            .compare(QLatin1String("SQLite"), Qt::CaseInsensitive) != 0)
        return QString();
    const TKeyValue *dataSource = FindKey(pairs, "Data Source");
    const QString file = dataSource ? dataSource->Value.trimmed() : QString();
    if (file.isEmpty() || file == QLatin1String(":memory:") ||
        file.startsWith(QLatin1String("file:"), Qt::CaseInsensitive))
        return QString();
    const QDir base(baseFolder.isEmpty() ? QDir::currentPath() : baseFolder);
    return QDir::cleanPath(base.absoluteFilePath(file));
}

std::vector<TConnectionStringPart> ConnectionStringParts(const QString &connectionString)
{
    std::vector<TConnectionStringPart> parts;
    // Keeps the pairs in the order written, duplicates included, with the values already unquoted.
    for (TKeyValue &pair : SplitConnectionString(connectionString))
        parts.push_back({std::move(pair.Key), std::move(pair.Value)});
    return parts;
}

QString ConnectionStringPart(const QString &key, const QString &value)
{
    return OdbcPair(key, value);
}

// "db:5433" gives host "db" and port "5433". "[::1]:5432" gives host "::1" and port "5432".
// Without a closing "]", the text stays whole as the host.
void SplitServerAddress(const QString &address, QString &host, QString &port)
{
    host = address.trimmed();
    port.clear();
    if (host.startsWith(QLatin1Char('['))) { // [IPv6]:port
        const qsizetype close = host.indexOf(QLatin1Char(']'));
        if (close > 0) {
            if (host.mid(close + 1).startsWith(QLatin1Char(':')))
                port = host.mid(close + 2);
            host = host.mid(1, close - 1);
        }
    } else if (host.count(QLatin1Char(':')) == 1) {
        const qsizetype colon = host.indexOf(QLatin1Char(':'));
        port = host.mid(colon + 1);
        host.truncate(colon);
    }
}

QString MaskConnectionString(const QString &connectionString)
{
    const auto isSecret = [](const QString &key) {
        // Besides PWD, any key ending in "Password" is hidden, such as "Password" or
        // "ProxyPassword". The comparison ignores case.
        return key.compare(QLatin1String("PWD"), Qt::CaseInsensitive) == 0 ||
               key.endsWith(QLatin1String("Password"), Qt::CaseInsensitive);
    };
    QString masked = connectionString;
    const std::vector<TKeyValue> pairs = SplitConnectionString(connectionString);
    // From the back, so the positions of the earlier values stay valid.
    for (auto pair = pairs.rbegin(); pair != pairs.rend(); ++pair) {
        QString replacement;
        if (isSecret(pair->Key)) {
            replacement = QStringLiteral("***");
        } else if (KeyIs(*pair, "Extended Properties") && pair->Value.contains(u'=')) {
            // The ODBC provider's own connection string, with its own PWD.
            replacement = MaskConnectionString(pair->Value);
            const QChar open = connectionString.at(pair->ValueBegin);
            if (open == u'"' || open == u'\'' || open == u'{') {
                const QChar close = open == u'{' ? QChar(u'}') : open;
                replacement.replace(close, QString(2, close));
                replacement = open + replacement + close;
            }
        } else {
            continue;
        }
        // The replaced range runs from the opening quote to just before the ";", so any text after
        // a closing quote is hidden too.
        masked.replace(pair->ValueBegin, pair->ValueEnd - pair->ValueBegin, replacement);
    }
    return masked;
}

// Builds the ODBC string the backend is opened with. Pure ODBC strings pass through unchanged.
// Provider strings are rewritten with a Driver key first, then the translated keys, then every
// other key, then the credentials.
QString TranslateConnectionString(const QString &connectionString, const QString &userID,
                                  const QString &password, const QString &baseFolder,
                                  bool createMissingFile)
{
    const std::vector<TKeyValue> pairs = SplitConnectionString(connectionString);
    const TKeyValue *provider = FindKey(pairs, "Provider");
    QStringList parts;

    // The separately given credentials win over those kept in the string.
    const TKeyValue *userInString = FindKey(pairs, "User ID");
    const TKeyValue *passwordInString = FindKey(pairs, "Password");
    // An empty userID or password argument falls back to the User ID or Password written in the
    // string.
    const QString user = userID.isEmpty() && userInString ? userInString->Value : userID;
    const QString pwd = password.isEmpty() && passwordInString ? passwordInString->Value : password;
    const auto appendCredentials = [&] {
        if (!user.isEmpty())
            parts << OdbcPair(QStringLiteral("UID"), user);
        if (!pwd.isEmpty())
            parts << OdbcPair(QStringLiteral("PWD"), pwd);
    };

    // Applies only when there is no Provider. The User ID and Password in the string are left as
    // they are, and only the arguments are appended. For example, "DSN=x" with user "u" becomes
    // "DSN=x;UID=u".
    if (!provider && (FindKey(pairs, "Driver") || FindKey(pairs, "DSN"))) {
        // ODBC's own string, kept as it is; only separately given credentials are added.
        QString result = connectionString.trimmed();
        if (!userID.isEmpty())
            parts << OdbcPair(QStringLiteral("UID"), userID);
        if (!password.isEmpty())
            parts << OdbcPair(QStringLiteral("PWD"), password);
        if (!parts.isEmpty() && !result.isEmpty() && !result.endsWith(QLatin1Char(';')))
            result += QLatin1Char(';');
        return result + parts.join(QLatin1Char(';'));
    }

    const QString providerName = ProviderName(provider);
    const auto is = [&](const char *name) {
        return providerName.compare(QLatin1String(name), Qt::CaseInsensitive) == 0;
    };
    // Passes on every key not translated by the branch, in ODBC quoting. Provider, User ID,
    // Password and "Driver=ODBC" are always dropped, since the branches write their own
    // replacements.
    const auto passOthers = [&](std::initializer_list<const char *> handled) {
        for (const TKeyValue &pair : pairs) {
            if (KeyIs(pair, "Provider") || KeyIs(pair, "User ID") || KeyIs(pair, "Password") ||
                ForcesOdbc(pair))
                continue;
            if (std::any_of(handled.begin(), handled.end(),
                            [&](const char *key) { return KeyIs(pair, key); }))
                continue;
            parts << OdbcPair(pair.Key, pair.Value);
        }
    };
    const TKeyValue *dataSource = FindKey(pairs, "Data Source");

    // Example: "Provider=SQLite;Data Source=a.db" with base "/d" and createMissingFile false gives
    // "Driver=SQLite3;Database=/d/a.db;NoCreat=1". For ":memory:" the file name is empty, so the
    // raw Data Source value is used.
    if (is("SQLite")) {
        parts << QStringLiteral("Driver=SQLite3");
        const QString file = SQLiteDatabaseFile(connectionString, baseFolder);
        if (dataSource)
            parts << OdbcPair(QStringLiteral("Database"),
                              file.isEmpty() ? dataSource->Value : file);
        // Otherwise the driver quietly creates an empty database for a mistyped name.
        if (!createMissingFile)
            parts << QStringLiteral("NoCreat=1");
        passOthers({"Data Source"});
    } else if (is("PostgreSQL")) {
        // Example: "Provider=PostgreSQL;Data Source=db:5433;Initial Catalog=plant" gives
        // "Driver=PostgreSQL Unicode;Server=db;Port=5433;Database=plant", followed by any other
        // keys.
        parts << QStringLiteral("Driver=PostgreSQL Unicode");
        if (dataSource) {
            QString host;
            QString port;
            SplitServerAddress(dataSource->Value, host, port);
            parts << OdbcPair(QStringLiteral("Server"), host);
            if (!port.isEmpty())
                parts << OdbcPair(QStringLiteral("Port"), port);
        }
        if (const TKeyValue *catalog = FindKey(pairs, "Initial Catalog"))
            parts << OdbcPair(QStringLiteral("Database"), catalog->Value);
        passOthers({"Data Source", "Initial Catalog"});
    } else if (!provider || is("MSDASQL")) {
        // The ODBC provider may carry the whole ODBC string in its extended properties.
        const TKeyValue *extended = FindKey(pairs, "Extended Properties");
        // The extended properties are inserted as written, without requoting, because they are
        // already ODBC pairs. In that case Data Source is not turned into a DSN.
        if (extended && !extended->Value.isEmpty())
            parts << extended->Value;
        else if (dataSource)
            parts << OdbcPair(QStringLiteral("DSN"), dataSource->Value);
        else
            throw EADOError(QStringLiteral("Die Verbindungszeichenfolge \"%1\" nennt weder einen "
                                           "Provider noch eine Datenquelle.")
                                .arg(MaskConnectionString(connectionString)));
        passOthers({"Data Source", "Extended Properties"});
    } else {
        throw EADOError(
            QStringLiteral("Der Provider \"%1\" ist unbekannt. Unterstützt werden SQLite, "
                           "PostgreSQL und MSDASQL (ODBC-Datenquellen).")
                .arg(provider->Value));
    }
    // The credentials always come last, after any UID or PWD that passOthers copied.
    appendCredentials();
    return parts.join(QLatin1Char(';'));
}

// ---------------------------------------------------------------------------------------------
// Connection

QString QuoteIdentifier(const QString &name, const QString &quote)
{
    if (quote.isEmpty())
        return name;
    QString inner = name;
    inner.replace(quote, quote + quote);
    return quote + inner + quote;
}

TADOConnection::Impl &ConnectionImpl(const TADOConnection &connection)
{
    return *connection.m_Impl;
}

namespace ado_detail {

// A null connection and a closed one are both passed to RaiseClosed.
TBackendConnection &OpenBackendOf(const TADOConnection *connection)
{
    if (!connection)
        RaiseClosed();
    const std::unique_ptr<TBackendConnection> &backend = ConnectionImpl(*connection).Backend;
    if (!backend)
        RaiseClosed();
    return *backend;
}

} // namespace ado_detail

TADOConnection::TADOConnection() : m_Impl(std::make_unique<Impl>()) {}

TADOConnection::~TADOConnection()
{
    // A destructor must not throw, so any error from Close is swallowed.
    try {
        Close();
    } catch (...) {
        // the session is freed with the implementation regardless
    }
}

void TADOConnection::Open(const QString &connectionString, const QString &userID,
                          const QString &password)
{
    // A second Open is refused while a backend exists; Close has to come first.
    if (m_Impl->Backend)
        throw EADOError(
            QStringLiteral("Der Vorgang ist für ein geöffnetes Objekt nicht zulässig."));
    const QString file = SQLiteDatabaseFile(connectionString, BaseFolder);
    // The file is checked before opening, so a missing database is reported with its path instead
    // of being created by the driver.
    if (!file.isEmpty() && !CreateMissingFile && !QFileInfo::exists(file))
        throw EADOError(QStringLiteral("Die Datenbankdatei \"%1\" existiert nicht.").arg(file));
    TBackendOptions options;
    options.ConnectionTimeout = ConnectionTimeout;
    options.CommandTimeout = CommandTimeout;
    options.BaseFolder = BaseFolder;
    options.CreateMissingFile = CreateMissingFile;
    m_Impl->Backend = OpenBackend(connectionString, userID, password, options);
    // The quote is cached in Impl, so IdentifierQuote does not need to reach the backend.
    m_Impl->IdentifierQuote = m_Impl->Backend->IdentifierQuote();
}

void TADOConnection::Close()
{
    std::unique_ptr<TBackendConnection> &backend = m_Impl->Backend;
    if (!backend)
        return;
    // Statements are released before the rollback and before the backend is destroyed, so none
    // outlive their connection.
    backend->ReleaseStatements();
    // A failed rollback is ignored, so Close always ends with the backend reset and the connection
    // closed.
    if (backend->InTransaction) {
        try {
            backend->RollbackTransaction();
        } catch (const EADOError &) {
            // the database stopped answering; closing goes on regardless
        }
    }
    backend.reset();
}

std::int32_t TADOConnection::State() const
{
    return m_Impl->Backend ? adStateOpen : adStateClosed;
}

void TADOConnection::BeginTrans()
{
    TBackendConnection &backend = OpenBackendOf(this);
    // Nested transactions are refused.
    if (backend.InTransaction)
        throw EADOError(QStringLiteral("Es ist bereits eine Transaktion aktiv."));
    backend.BeginTransaction();
}

namespace {

// Throws unless the connection is open and a transaction is running. Commit and rollback share
// this check.
TBackendConnection &ActiveTransaction(const TADOConnection *connection)
{
    TBackendConnection &backend = OpenBackendOf(connection);
    if (!backend.InTransaction)
        throw EADOError(QStringLiteral("Es ist keine Transaktion aktiv."));
    return backend;
}

} // namespace

void TADOConnection::CommitTrans()
{
    ActiveTransaction(this).CommitTransaction();
}

void TADOConnection::RollbackTrans()
{
    ActiveTransaction(this).RollbackTransaction();
}

bool TADOConnection::InTransaction() const
{
    return m_Impl->Backend && m_Impl->Backend->InTransaction;
}

QString TADOConnection::IdentifierQuote() const
{
    return m_Impl->IdentifierQuote;
}

QString TADOConnection::QuoteIdentifier(const QString &name) const
{
    return ::QuoteIdentifier(name, IdentifierQuote());
}

// ---------------------------------------------------------------------------------------------
// Transaction

TADOTransaction::TADOTransaction(TADOConnection &connection) : m_Connection(connection)
{
    // If BeginTrans throws, the constructor fails and no destructor runs, so nothing is rolled
    // back.
    m_Connection.BeginTrans();
}

TADOTransaction::~TADOTransaction()
{
    // Nothing is done after Commit, or when the connection's transaction already ended through
    // RollbackTrans or Close.
    if (!m_Open || !m_Connection.InTransaction())
        return;
    try {
        m_Connection.RollbackTrans();
    } catch (...) {
        // the connection is probably gone; its next use finds out
    }
}

void TADOTransaction::Commit()
{
    // m_Open is cleared before committing, so a commit that throws is not followed by a rollback
    // from the destructor.
    m_Open = false;
    m_Connection.CommitTrans();
}
