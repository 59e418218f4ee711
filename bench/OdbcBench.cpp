// Inserting rows into SQLite through one prepared TADOCommand in one transaction, against the
// same work done with plain ODBC calls: the price of the layer per row.
#include "RawOdbc.h"
#include "platform/ado/Ado.h"

#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <stdexcept>

namespace {

// Each timed round inserts this many rows in one transaction.
constexpr int RowsPerTransaction = 10000;

// For one-off statements outside the timed inserts: the table's creation and the wipe between
// rounds.
void ExecDirect(TADOConnection &connection, const QString &sql)
{
    TADOCommand command;
    command.SetActiveConnection(&connection);
    command.SetCommandText(sql);
    command.Execute();
}

void BM_InsertThroughCommand(benchmark::State &state)
{
    QTemporaryDir dir;
    TADOConnection connection;
    connection.CreateMissingFile = true; // the benchmark makes its own database
    connection.Open(QStringLiteral("Provider=SQLite;Data Source=%1/bench.db").arg(dir.path()),
                    QString(), QString());
    ExecDirect(connection, QStringLiteral("CREATE TABLE t (id INTEGER, name VARCHAR(40), "
                                          "amount DOUBLE PRECISION)"));
    // Prepared once; the parameters follow the order of the three placeholders, and the name's
    // size of 40 matches VARCHAR(40).
    TADOCommand insert;
    insert.SetActiveConnection(&connection);
    insert.SetCommandText(QStringLiteral("INSERT INTO t (id, name, amount) VALUES (?, ?, ?)"));
    TADOParameter &id = insert.CreateParameter(QStringLiteral("id"), adInteger, 0);
    TADOParameter &name = insert.CreateParameter(QStringLiteral("name"), adVarChar, 40);
    TADOParameter &amount = insert.CreateParameter(QStringLiteral("amount"), adDouble, 0);
    const int rows = int(state.range(0));
    for (auto _ : state) {
        // Timed: begin, one execute per row, commit.
        connection.BeginTrans();
        for (int i = 0; i < rows; ++i) {
            id.Value = TVariant::FromI4(i);
            name.Value = TVariant::FromString(QStringLiteral("Zähler %1").arg(i));
            amount.Value = TVariant::FromR8(i * 0.5);
            insert.Execute();
        }
        connection.CommitTrans();
        // The wipe runs untimed, so each round starts from an empty table and the timing does not
        // grow with the table.
        state.PauseTiming();
        ExecDirect(connection, QStringLiteral("DELETE FROM t"));
        state.ResumeTiming();
    }
    // Items per second are rows inserted.
    state.SetItemsProcessed(state.iterations() * rows);
}
BENCHMARK(BM_InsertThroughCommand)->Arg(RowsPerTransaction)->Unit(benchmark::kMillisecond);

void BM_InsertThroughRawOdbc(benchmark::State &state)
{
    QTemporaryDir dir;
    // Same schema and statements through the SQLite ODBC driver directly, in a file of its own.
    TRawOdbcConnection connection(
        QStringLiteral("Driver=SQLite3;Database=%1/raw.db").arg(dir.path()));
    const SQLHDBC dbc = connection.Dbc();
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    Ok(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), "stmt");
    const QString create =
        QStringLiteral("CREATE TABLE t (id INTEGER, name VARCHAR(40), amount DOUBLE PRECISION)");
    Ok(SQLExecDirectW(stmt, RawText(create), SQL_NTS), "create");
    const QString insert = QStringLiteral("INSERT INTO t (id, name, amount) VALUES (?, ?, ?)");
    // The insert is prepared on the handle that ran the CREATE; the delete gets its own handle, so
    // this preparation stays in place across rounds.
    Ok(SQLPrepareW(stmt, RawText(insert), SQL_NTS), "prepare");

    // The bound buffers are read at each SQLExecute, so the loop only writes new values into them;
    // name has room for 41 code units, its byte size goes to the driver, and nameLength gives the
    // bytes actually used.
    SQLBIGINT id = 0;
    SQLWCHAR name[41] = {};
    double amount = 0;
    SQLLEN idLength = 0, nameLength = 0, amountLength = 0;
    Ok(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_INTEGER, 0, 0, &id, 0,
                        &idLength),
       "bind id");
    Ok(SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_VARCHAR, 40, 0, name,
                        sizeof name, &nameLength),
       "bind name");
    Ok(SQLBindParameter(stmt, 3, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 15, 0, &amount, 0,
                        &amountLength),
       "bind amount");

    const QString wipe = QStringLiteral("DELETE FROM t");
    SQLHSTMT wipeStmt = SQL_NULL_HSTMT;
    Ok(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &wipeStmt), "stmt");
    const int rows = int(state.range(0));
    for (auto _ : state) {
        // Turning autocommit off opens the transaction that Commit ends; switching it back on
        // restores the mode the wipe runs in.
        connection.SetAutoCommit(false);
        for (int i = 0; i < rows; ++i) {
            id = i;
            // The same text work as the layer does, so only the layer's own cost differs.
            const QString text = QStringLiteral("Zähler %1").arg(i);
            // Cut to the column's 40 characters and copied without a terminator; the length in
            // bytes tells the driver where it ends: "Zähler 12" is 9 code units, 18 bytes with a
            // 2-byte SQLWCHAR.
            const qsizetype length = std::min<qsizetype>(text.size(), 40);
            std::copy_n(text.utf16(), length, name);
            nameLength = SQLLEN(length * sizeof(SQLWCHAR));
            amount = i * 0.5;
            Ok(SQLExecute(stmt), "execute");
        }
        connection.Commit();
        connection.SetAutoCommit(true);
        state.PauseTiming();
        Ok(SQLExecDirectW(wipeStmt, RawText(wipe), SQL_NTS), "delete");
        // SQL_CLOSE resets the delete's statement so the same handle can run again next round; the
        // handle itself is freed only after the loop.
        SQLFreeStmt(wipeStmt, SQL_CLOSE);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * rows);
    SQLFreeHandle(SQL_HANDLE_STMT, wipeStmt);
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
}
BENCHMARK(BM_InsertThroughRawOdbc)->Arg(RowsPerTransaction)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
