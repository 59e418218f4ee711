/*
 * Holds the shared part of the backend layer: error helpers, the fixed sizes of ADO types, the
 * registry that ties statements to their connection, backend choice and catalog queries. A
 * statement adds itself to its connection's list when it is constructed and removes itself on
 * Release or destruction. The connection's ReleaseStatements drains that list, and its destructor
 * detaches any statements left over, so a later statement destructor never touches a dead
 * connection. OpenBackend dispatches on RequestedBackend, and CatalogRows runs one text-bound
 * query through CreateStatement, Bind, Query and Fetch.
 */
#include "platform/ado/Backend.h"

#include <algorithm>

namespace ado_detail {

void RaiseClosed()
{
    throw EADOError(QStringLiteral("Der Vorgang ist für ein geschlossenes Objekt nicht zulässig."));
}

void RaiseTimedOut(std::int32_t seconds)
{
    // The second argument is the SQLSTATE the error carries; HYT00 is the standard class for a
    // timeout.
    throw EADOError(QStringLiteral("Die Datenbank hat nicht innerhalb von %1 Sekunden geantwortet. "
                                   "Die Verbindung wurde abgebrochen.")
                        .arg(seconds),
                    QStringLiteral("HYT00"));
}

std::int32_t FixedSize(DataTypeEnum type)
{
    switch (type) {
    case adTinyInt: return 1;
    case adSmallInt:
    case adBoolean: return 2;
    case adInteger:
    case adSingle: return 4;
    case adBigInt:
    case adDouble:
    case adCurrency:
    case adDate: return 8;
    case adDBDate:
    case adDBTime: return 6;
    case adDBTimeStamp:
    case adGUID:
    case adDecimal: return 16;
    case adNumeric: return 19;
    default: return 0;
    }
}

TBackendStatement::TBackendStatement(TBackendConnection &owner) : m_Owner(&owner)
{
    owner.m_Statements.push_back(this);
}

TBackendStatement::~TBackendStatement()
{
    // A backend released the statement in its own destructor; this only unregisters.
    if (m_Owner)
        std::erase(m_Owner->m_Statements, this);
}

void TBackendStatement::Release() noexcept
{
    if (!m_Owner)
        return;
    // m_Owner is cleared last, so any later Release, such as the one in a backend's destructor,
    // returns at once and FreeNative runs at most once.
    FreeNative();
    std::erase(m_Owner->m_Statements, this);
    m_Owner = nullptr;
}

TBackendConnection::~TBackendConnection()
{
    // Only reached with statements left when a backend forgot to release them.
    for (TBackendStatement *statement : m_Statements)
        statement->m_Owner = nullptr;
}

void TBackendConnection::ReleaseStatements() noexcept
{
    // Release erases the statement from m_Statements, so the vector shrinks on every pass and the
    // loop ends; taking from the back avoids shifting the remaining entries.
    while (!m_Statements.empty())
        m_Statements.back()->Release();
}

std::unique_ptr<TBackendConnection> OpenBackend(const QString &connectionString,
                                                const QString &userID, const QString &password,
                                                const TBackendOptions &options)
{
    switch (RequestedBackend(connectionString)) {
    case TBackendKind::SQLite: return OpenSqlite(connectionString, options);
    case TBackendKind::PostgreSQL: return OpenPostgres(connectionString, userID, password, options);
    // ODBC leaves the switch and reaches the call below, which also serves any value not listed.
    case TBackendKind::Odbc: break;
    }
    return OpenOdbc(connectionString, userID, password, options);
}

std::vector<std::vector<TVariant>> CatalogRows(TBackendConnection &connection, const QString &sql,
                                               const std::vector<QString> &texts)
{
    std::vector<TParamValue> values(texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        values[i].Carrier = TParamValue::TCarrier::Text;
        values[i].Text = texts[i];
    }
    // The statement is freed when the function returns, since the unique_ptr owns it.
    const std::unique_ptr<TBackendStatement> statement = connection.CreateStatement();
    statement->Bind(sql, values);
    const int columns = statement->Query();
    std::vector<std::vector<TVariant>> rows;
    std::vector<TVariant> row;
    // row is reused for every call and rows receives a copy each time; columns comes from Query
    // and is 0 for a statement without a result.
    while (statement->Fetch(row, std::size_t(columns)))
        rows.push_back(row);
    return rows;
}

} // namespace ado_detail
