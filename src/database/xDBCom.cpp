/*
 * Connection-string helpers and the controller that owns the ADO connection. The helpers find a
 * key by case-sensitive substring search, take its value up to the next semicolon and trim blanks
 * and control characters. The controller keeps the connection string, user and password, which may
 * change only while closed; SetConnectionString moves User ID and Password out of the string into
 * their own fields. Open builds a connection with a 15-second connect timeout, Close drops it even
 * when closing raises, and BeginTransaction and GetCatalog need an open connection.
 */
#include "database/xDBCom.h"

#include "settings/xCommon.h"

#include <utility>

namespace {

void CheckConnectionString(const QString &connectionString)
{
    if (connectionString.isEmpty())
        throw Exception(QStringLiteral("Es wurde kein ConnectionString angegeben."));
}

// Blanks and control characters, as connection strings from files may carry tabs or line ends.
QString TrimControl(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    // Every code point up to the space is trimmed from both ends: "\t abc\r\n" becomes "abc".
    while (begin < end && text.at(begin).unicode() <= u' ')
        ++begin;
    while (end > begin && text.at(end - 1).unicode() <= u' ')
        --end;
    return text.mid(begin, end - begin);
}

TPromptConnectionStringHook &PromptHook()
{
    static TPromptConnectionStringHook hook;
    return hook;
}

const QString NotConnectedMessage = QStringLiteral("Es besteht keine Verbindung zur Datenbank");

} // namespace

bool ContainsConnectionParameter(const QString &key, const QString &connectionString)
{
    CheckConnectionString(connectionString);
    // The key is matched anywhere, also inside a value or a longer key, and case matters, so "user
    // id" does not match "User ID".
    return connectionString.contains(key, Qt::CaseSensitive);
}

QString ExtractConnectionParameter(const QString &key, const QString &connectionString)
{
    CheckConnectionString(connectionString);
    const qsizetype keyPos = connectionString.indexOf(key, 0, Qt::CaseSensitive);
    if (keyPos < 0)
        return QString();
    // The value runs from the first "=" after the key to the next ";" or the end: key "User ID" in
    // "A=1; User ID = bob ;B=2" yields " bob ", trimmed to "bob". A key without a following "="
    // gives empty.
    const qsizetype equalsPos = connectionString.indexOf(u'=', keyPos + key.size());
    if (equalsPos < 0)
        return QString();
    const qsizetype endPos = connectionString.indexOf(u';', equalsPos + 1);
    const qsizetype length = (endPos < 0 ? connectionString.size() : endPos) - equalsPos - 1;
    return TrimControl(connectionString.mid(equalsPos + 1, length));
}

void DeleteConnectionParameter(const QString &key, QString &connectionString)
{
    CheckConnectionString(connectionString);
    const qsizetype keyPos = connectionString.indexOf(key, 0, Qt::CaseSensitive);
    if (keyPos < 0)
        return;
    const qsizetype endPos = connectionString.indexOf(u';', keyPos + key.size());
    // Removes from the key's start through the next ";" inclusive, or to the end: "A=1;User
    // ID=bob;B=2" becomes "A=1;B=2", and "A=1;User ID=bob" becomes "A=1;".
    connectionString.remove(keyPos,
                            endPos < 0 ? connectionString.size() - keyPos : endPos - keyPos + 1);
}

void SetPromptConnectionStringHook(TPromptConnectionStringHook hook)
{
    PromptHook() = std::move(hook);
}

QString PromptConnectionString(QObject *owner, const QString &initialConnectionString)
{
    // Without an installed hook, or when the hook returns no value, the initial string comes back
    // unchanged.
    if (!PromptHook())
        return initialConnectionString;
    const std::optional<QString> result = PromptHook()(owner, initialConnectionString);
    return result ? *result : initialConnectionString;
}

// TDataBaseController

TDataBaseController::TDataBaseController() = default;

TDataBaseController::~TDataBaseController()
{
    // Close errors are swallowed so that destruction never raises.
    try {
        Close();
    } catch (...) {
        // the connection object is gone either way
    }
}

void TDataBaseController::CheckChangeable() const
{
    // Settings can change only while closed; new ones take effect at the next Open.
    if (m_Connected)
        throw Exception(QStringLiteral(
            "Die Datenbankverbindung kann nicht geändert werden, solange Sie noch geöffnet ist."));
}

void TDataBaseController::CheckConnected() const
{
    if (!m_Connected || !m_Connection)
        throw Exception(NotConnectedMessage);
}

void TDataBaseController::SetConnectionString(const QString &text)
{
    CheckChangeable();
    m_ConnectionString = text;
    const QString userKey = QStringLiteral("User ID");
    const QString passwordKey = QStringLiteral("Password");
    // The emptiness checks matter because the parameter helpers raise on an empty string.
    if (!m_ConnectionString.isEmpty() && ContainsConnectionParameter(userKey, m_ConnectionString)) {
        m_UserID = ExtractConnectionParameter(userKey, m_ConnectionString);
        DeleteConnectionParameter(userKey, m_ConnectionString);
    }
    // Removing the user part may leave nothing to look at.
    if (!m_ConnectionString.isEmpty() &&
        ContainsConnectionParameter(passwordKey, m_ConnectionString)) {
        m_Password = ExtractConnectionParameter(passwordKey, m_ConnectionString);
        DeleteConnectionParameter(passwordKey, m_ConnectionString);
    }
}

void TDataBaseController::SetUserID(const QString &text)
{
    CheckChangeable();
    m_UserID = text;
}

void TDataBaseController::SetPassword(const QString &text)
{
    CheckChangeable();
    m_Password = text;
}

void TDataBaseController::Open()
{
    // Open refuses an open connection; the bridge closes before each reconnect for this reason.
    if (m_Connected)
        throw Exception(QStringLiteral("Die Verbindung zur Datenbank besteht bereits."));
    auto connection = std::make_unique<TADOConnection>();
    connection->ConnectionTimeout = 15;
    connection->CommandTimeout = CommandTimeoutSetting();
    connection->BaseFolder = m_BaseFolder;
    connection->Open(m_ConnectionString, m_UserID, m_Password);
    // The connection is stored and marked connected only after Open succeeded; a failed open
    // destroys the local object and leaves the controller closed.
    m_Connection = std::move(connection);
    m_Connected = true;
}

void TDataBaseController::Close()
{
    // Dropped and marked closed even when closing raises.
    std::unique_ptr<TADOConnection> connection = std::move(m_Connection);
    // The flag is cleared and the connection taken before Close can raise, so a failed close still
    // leaves the controller closed.
    const bool wasConnected = std::exchange(m_Connected, false);
    if (wasConnected && connection)
        connection->Close();
}

std::unique_ptr<TADOTransaction> TDataBaseController::BeginTransaction()
{
    CheckConnected();
    return std::make_unique<TADOTransaction>(*m_Connection);
}

std::unique_ptr<TADOXCatalog> TDataBaseController::GetCatalog() const
{
    CheckConnected();
    return std::make_unique<TADOXCatalog>(m_Connection.get());
}

QString TDataBaseController::GetDataSource() const
{
    // A string that held nothing but user and password is empty now.
    if (m_ConnectionString.isEmpty())
        return QString();
    // Empty when the string has no Data Source key.
    return ExtractConnectionParameter(QStringLiteral("Data Source"), m_ConnectionString);
}
