// Opening a large database in the editing model, as the configuration dialog does when it shows
// the target tree: connect, list the tables, look at every table's configured columns, expand one.
// Columns are read only for the table that is expanded, so 500 tables of 200 columns stay fast.
// Runs on SQLite always and on PostgreSQL when TIDEWELL_PG_ENV names the test server's file (the
// smoke run gets the ctest fixture).
#include "editor/model/xGUIObjects.h"

#include "platform/ado/Ado.h"

#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <memory>

namespace {

constexpr int Tables = 500;
constexpr int Columns = 200;

struct TBenchDatabase
{
    QString ConnectionString;
    QString UserID;
    QString Password;
};

void Execute(TADOConnection &connection, const QString &sql)
{
    TADOCommand command;
    command.SetActiveConnection(&connection);
    command.SetCommandText(sql);
    command.Execute();
}

// Creates the tables unless the first one is there already; names carry a prefix of their own.
void CreateTables(const TBenchDatabase &database)
{
    TADOConnection connection;
    connection.CreateMissingFile = true;
    connection.Open(database.ConnectionString, database.UserID, database.Password);
    TADOXCatalog catalog(&connection);
    if (catalog.FindTable(QStringLiteral("bm_model_0")) >= 0)
        return;
    QStringList columns;
    for (int c = 0; c < Columns; ++c)
        columns << QStringLiteral("spalte_%1 VARCHAR(20)").arg(c);
    const QString definition = columns.join(QStringLiteral(", "));
    connection.BeginTrans();
    for (int t = 0; t < Tables; ++t)
        Execute(connection, QStringLiteral("CREATE TABLE bm_model_%1 (%2)").arg(t).arg(definition));
    connection.CommitTrans();
}

void DropTables(const TBenchDatabase &database)
{
    TADOConnection connection;
    connection.Open(database.ConnectionString, database.UserID, database.Password);
    connection.BeginTrans();
    for (int t = 0; t < Tables; ++t)
        Execute(connection, QStringLiteral("DROP TABLE bm_model_%1").arg(t));
    connection.CommitTrans();
}

void OpenInModel(benchmark::State &state, const TBenchDatabase &database)
{
    CreateTables(database);
    for (auto _ : state) {
        TGUIDataBase model;
        model.Controller().SetConnectionString(database.ConnectionString);
        model.Controller().SetUserID(database.UserID);
        model.Controller().SetPassword(database.Password);
        model.Controller().Open();
        model.LoadTablesFromDataBase();
        int configured = 0;
        for (int t = 0; t < model.TableCount(); ++t)
            configured += model.Tables(t)->UsedFieldTypes() != 1;
        benchmark::DoNotOptimize(configured);
        TGUITable *expanded = model.FindTable(QStringLiteral("bm_model_250"));
        if (model.TableCount() < Tables || !expanded || expanded->FieldCount() != Columns) {
            state.SkipWithError("the tables are not all there");
            break;
        }
    }
    state.counters["tables"] = Tables;
    state.counters["columns"] = Tables * Columns;
}

void BM_OpenLargeDatabaseSQLite(benchmark::State &state)
{
    QTemporaryDir dir;
    const TBenchDatabase database{
        QStringLiteral("Provider=SQLite;Data Source=%1/model.db").arg(dir.path()), {}, {}};
    OpenInModel(state, database);
}
BENCHMARK(BM_OpenLargeDatabaseSQLite)->Unit(benchmark::kMillisecond);

// The test server's connection file, as scripts/pg-test-server.sh writes it.
std::unique_ptr<TBenchDatabase> PostgresDatabase()
{
    QFile file(qEnvironmentVariable("TIDEWELL_PG_ENV"));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return nullptr;
    QString host, port, database;
    auto result = std::make_unique<TBenchDatabase>();
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        const QString key = line.section(QLatin1Char('='), 0, 0);
        const QString value = line.section(QLatin1Char('='), 1);
        if (key == QLatin1String("TIDEWELL_PG_HOST"))
            host = value;
        else if (key == QLatin1String("TIDEWELL_PG_PORT"))
            port = value;
        else if (key == QLatin1String("TIDEWELL_PG_USER"))
            result->UserID = value;
        else if (key == QLatin1String("TIDEWELL_PG_PASSWORD"))
            result->Password = value;
        else if (key == QLatin1String("TIDEWELL_PG_DATABASE"))
            database = value;
    }
    result->ConnectionString =
        QStringLiteral("Provider=PostgreSQL;Data Source=%1:%2;Initial Catalog=%3")
            .arg(host, port, database);
    return result;
}

void BM_OpenLargeDatabasePostgreSQL(benchmark::State &state)
{
    const std::unique_ptr<TBenchDatabase> database = PostgresDatabase();
    if (!database) {
        state.SkipWithError("cannot read the file named by TIDEWELL_PG_ENV");
        return;
    }
    OpenInModel(state, *database);
    DropTables(*database);
}

// Only where a server is named: a run by hand without one measures SQLite alone.
const bool PostgresRegistered = [] {
    if (!std::getenv("TIDEWELL_PG_ENV"))
        return false;
    benchmark::RegisterBenchmark("BM_OpenLargeDatabasePostgreSQL", BM_OpenLargeDatabasePostgreSQL)
        ->Unit(benchmark::kMillisecond);
    return true;
}();

} // namespace
