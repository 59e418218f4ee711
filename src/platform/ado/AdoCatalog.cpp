// The catalog of tables and columns, as the backend lists them.
#include "platform/ado/Ado.h"

#include "platform/ado/Backend.h"

#include <algorithm>

using namespace ado_detail;

TADOXCatalog::TADOXCatalog(TADOConnection *connection) : m_Connection(connection)
{
    OpenBackendOf(connection);
}

TADOXCatalog::~TADOXCatalog() = default;

int TADOXCatalog::TableCount()
{
    if (m_TablesRead)
        return int(m_Tables.size());
    TBackendConnection &backend = OpenBackendOf(m_Connection);
    const std::vector<QString> schemas = backend.SearchPath();
    struct TRow
    {
        TADOXTable Table;
        std::size_t Rank;
    };
    std::vector<TRow> rows;
    for (TADOXTable &table : backend.ListTables()) {
        std::size_t rank = 0;
        if (!schemas.empty()) {
            const auto it = std::find(schemas.begin(), schemas.end(), table.Schema);
            if (it == schemas.end())
                continue;
            rank = std::size_t(it - schemas.begin());
        }
        rows.push_back({std::move(table), rank});
    }
    // A name in an earlier schema of the search path hides the same name in later ones.
    std::vector<TADOXTable> tables;
    // Copied, not moved: a later row still compares its name with the earlier ones.
    for (const TRow &row : rows) {
        const bool hidden = std::any_of(rows.begin(), rows.end(), [&](const TRow &other) {
            return other.Rank < row.Rank && other.Table.Name == row.Table.Name;
        });
        if (!hidden)
            tables.push_back(row.Table);
    }
    m_Tables = std::move(tables);
    m_Columns.clear();
    m_Columns.resize(m_Tables.size());
    m_TablesRead = true;
    return int(m_Tables.size());
}

const TADOXTable &TADOXCatalog::Tables(int index)
{
    if (index < 0 || index >= TableCount())
        throw EListError(index);
    return m_Tables[std::size_t(index)];
}

const std::vector<TADOXColumn> &TADOXCatalog::Columns(int tableIndex)
{
    const TADOXTable &table = Tables(tableIndex);
    auto &cached = m_Columns[std::size_t(tableIndex)];
    if (cached)
        return *cached;

    std::vector<TADOXColumn> columns = OpenBackendOf(m_Connection).ListColumns(table);
    // Only the sizes of strings and binaries are trustworthy across databases.
    for (TADOXColumn &column : columns)
        if (const std::int32_t fixed = FixedSize(column.Type))
            column.DefinedSize = fixed;
    // An empty list is not kept: a table without columns (or dropped and made again) is read
    // afresh on the next request.
    static const std::vector<TADOXColumn> none;
    if (columns.empty())
        return none;
    cached = std::make_unique<std::vector<TADOXColumn>>(std::move(columns));
    return *cached;
}

int TADOXCatalog::FindTable(const QString &name)
{
    int found = -1;
    for (int i = 0; i < TableCount(); ++i) {
        const QString &candidate = m_Tables[std::size_t(i)].Name;
        if (candidate == name)
            return i;
        if (found < 0 && candidate.compare(name, Qt::CaseInsensitive) == 0)
            found = i;
    }
    return found;
}

const TADOXColumn *TADOXCatalog::FindColumn(int tableIndex, const QString &name)
{
    const TADOXColumn *found = nullptr;
    for (const TADOXColumn &column : Columns(tableIndex)) {
        if (column.Name == name)
            return &column;
        if (!found && column.Name.compare(name, Qt::CaseInsensitive) == 0)
            found = &column;
    }
    return found;
}
