// The write cycle of the database bridge into a SQLite file (see WriteCycle.h), beside a plain
// program that does the same with SQLite's C API: statements prepared once, WAL journal with
// synchronous=NORMAL as the native path opens the file. The bridge runs on the native path and on
// the ODBC path (the SQLite ODBC driver with its own journal settings).
#include "WriteCycle.h"
#include "platform/ado/Ado.h"

#include <QTemporaryDir>
#include <sqlite3.h>
#include <stdexcept>
#include <vector>

namespace {

QString TableName(int table)
{
    return QStringLiteral("t%1").arg(table);
}

QStringList TableNames()
{
    QStringList names;
    for (int t = 0; t < CycleTables; ++t)
        names << TableName(t);
    return names;
}

void Check(sqlite3 *db, int rc)
{
    if (rc != SQLITE_OK && rc != SQLITE_DONE)
        throw std::runtime_error(sqlite3_errmsg(db));
}

void Exec(sqlite3 *db, const QString &sql)
{
    Check(db, sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, nullptr));
}

void BM_RawSqliteCycle(benchmark::State &state)
{
    QTemporaryDir dir;
    const int columns = int(state.range(0));
    sqlite3 *db = nullptr;
    Check(db, sqlite3_open_v2(dir.filePath(QStringLiteral("raw.db")).toUtf8().constData(), &db,
                              SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr));
    Exec(db, QStringLiteral("PRAGMA journal_mode=WAL"));
    Exec(db, QStringLiteral("PRAGMA synchronous=NORMAL"));
    std::vector<sqlite3_stmt *> inserts;
    for (int t = 0; t < CycleTables; ++t) {
        Exec(db, CreateCycleTable(TableName(t), columns));
        const QByteArray insert =
            InsertCycleRow(TableName(t), columns, [](int) { return QStringLiteral("?"); }).toUtf8();
        sqlite3_stmt *statement = nullptr;
        Check(db, sqlite3_prepare_v3(db, insert.constData(), int(insert.size()),
                                     SQLITE_PREPARE_PERSISTENT, &statement, nullptr));
        inserts.push_back(statement);
    }
    int cycle = 0;
    TimeReferenceCycles(state, "raw_sqlite", [&] {
        ++cycle;
        Check(db, sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr));
        for (sqlite3_stmt *insert : inserts) {
            for (int c = 0; c < columns; ++c)
                sqlite3_bind_double(insert, c + 1, cycle + c * 0.001);
            Check(db, sqlite3_step(insert));
            sqlite3_reset(insert);
        }
        Check(db, sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr));
    });
    for (sqlite3_stmt *insert : inserts)
        sqlite3_finalize(insert);
    sqlite3_close(db);
}
// Registered first, so that the bridge runs can compare themselves with it.
BENCHMARK(BM_RawSqliteCycle)->Apply(CycleSizes);

// suffix: appended to the connection string, to choose the path.
void BridgeCycle(benchmark::State &state, const QString &suffix)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("bridge.db"));
    {
        TADOConnection connection;
        connection.CreateMissingFile = true; // the benchmark makes its own database
        connection.Open(QStringLiteral("Provider=SQLite;Data Source=") + file, {}, {});
        for (const QString &table : TableNames()) {
            TADOCommand create;
            create.SetActiveConnection(&connection);
            create.SetCommandText(CreateCycleTable(table, int(state.range(0))));
            create.Execute();
        }
    }
    TCycleBridge bridge(QStringLiteral("Provider=SQLite;Data Source=") + file + suffix, {}, {},
                        TableNames(), int(state.range(0)));
    bridge.Run(state, "raw_sqlite");
}

void BM_BridgeCycle(benchmark::State &state)
{
    BridgeCycle(state, QString());
}
BENCHMARK(BM_BridgeCycle)->Apply(CycleSizes);

void BM_BridgeCycleOdbc(benchmark::State &state)
{
    BridgeCycle(state, QStringLiteral(";Driver=ODBC"));
}
BENCHMARK(BM_BridgeCycleOdbc)->Apply(CycleSizes);

} // namespace
