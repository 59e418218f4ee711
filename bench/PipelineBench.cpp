// The whole pipeline: a data change of 10,000 items arriving through the OPC callback, the data
// cache, and the write cycle into SQLite that it triggers (ten insert tables of 1,000 columns in
// one transaction). Against it, the same rows written with plain ODBC calls in the same run; the
// counter ratio_to_raw_odbc is the pipeline's time per cycle divided by that baseline. The
// pipeline runs on the ODBC path first, then on the native one, whose counter speedup_over_odbc
// is the ODBC path's time per cycle divided by its own.
#include "RawOdbc.h"
#include "acquisition/xOPCClientBridge.h"
#include "cache/xDataCache.h"
#include "database/xADOBridge.h"
#include "document/IniFile.h"
#include "document/xTDWDocument.h"
#include "eventlog/xEventLog.h"
#include "opcsim/OPCSimulation.h"
#include "platform/ado/Ado.h"
#include "platform/opcda/OpcServerList.h"
#include "runtime/RuntimeControl.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <chrono>
#include <stdexcept>
#include <vector>

namespace {

// BM_RawOdbcCycle times ten prepared inserts, whose parameters are bound once to one buffer of
// doubles and committed together, and keeps its time per cycle in a global. PipelineCycle builds a
// SQLite database and a manually clocked plant of sine signals, writes a document that maps each
// signal to one column, starts the runtime on it, and times each clock step with the event
// processing that follows it. Each later benchmark reads a global set by an earlier one, so
// registration order matters. A row count in t0 then checks that every timed cycle wrote.
constexpr int Items = 10000;
constexpr int Tables = 10;
// Each table gets an equal share of the items, 1,000 columns here, so Items must stay a multiple
// of Tables.
constexpr int Columns = Items / Tables;

// Both stay zero when their benchmark has not run, and the counters derived from them are then
// left out.
double g_RawOdbcMsPerCycle = 0;
double g_OdbcPipelineMsPerCycle = 0;

// Columns are named c1 to c1000, the names DocumentText maps its fields to.
QString CreateTable(int table)
{
    QStringList columns;
    for (int c = 1; c <= Columns; ++c)
        columns << QStringLiteral("c%1 DOUBLE PRECISION").arg(c);
    return QStringLiteral("CREATE TABLE t%1 (%2)").arg(table).arg(columns.join(u", "));
}

// databasePath: appended to the connection string, to choose the database path.
QString DocumentText(const QString &database, const QString &databasePath)
{
    QString text = QStringLiteral("[RemoteOPCServer]\r\nID=Tidewell.OPCSimulation.1\r\n"
                                  "TransmitterCount=1\r\n[OPCTransmitter1]\r\nUpdateRate=1000\r\n");
    // Each line maps alias S<i> to plant item P.S<i>, padded to the width of Items (five digits),
    // so item 7 becomes P.S00007.
    for (int i = 1; i <= Items; ++i)
        // The plant pads counted names to the width of the count.
        text += QStringLiteral("S%1=\tP.S%2\r\n")
                    .arg(i)
                    .arg(i, int(QString::number(Items).size()), 10, QLatin1Char('0'));
    text +=
        QStringLiteral("[ADOConnection]\r\nConnectionString=Provider=SQLite;Data Source=%1%2\r\n"
                       "ForcedWriteInterval=600000\r\nTransmitterCount=%3\r\n")
            .arg(database, databasePath)
            .arg(Tables);
    // Tables are named t0 to t9, while their transmitter sections are numbered 1 to 10.
    for (int t = 0; t < Tables; ++t) {
        text += QStringLiteral("[ADOTransmitter%1 Config]\r\nTable=t%2\r\nTableType=1\r\n"
                               "[ADOTransmitter%1 Fields]\r\n")
                    .arg(t + 1)
                    .arg(t);
        // Column c of table t reads S(t*Columns+c); for example, table 2, column 1 reads S2001.
        for (int c = 1; c <= Columns; ++c)
            text += QStringLiteral("c%1=DATA\tS%2\r\n").arg(c).arg(t * Columns + c);
    }
    return text;
}

void BM_RawOdbcCycle(benchmark::State &state)
{
    QTemporaryDir dir;
    TRawOdbcConnection connection(
        QStringLiteral("Driver=SQLite3;Database=%1/raw.db").arg(dir.path()));
    const SQLHDBC dbc = connection.Dbc();
    // Each statement is prepared once and bound to its own slice of values, so a cycle only
    // rewrites values and executes, without binding again.
    std::vector<SQLHSTMT> inserts(Tables, SQL_NULL_HSTMT);
    std::vector<double> values(Items, 0.0);
    std::vector<SQLLEN> lengths(Items, 0);
    for (int t = 0; t < Tables; ++t) {
        SQLHSTMT create = SQL_NULL_HSTMT;
        Ok(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &create), "stmt");
        Ok(SQLExecDirectW(create, RawText(CreateTable(t)), SQL_NTS), "create");
        SQLFreeHandle(SQL_HANDLE_STMT, create);
        QStringList names, marks;
        for (int c = 1; c <= Columns; ++c) {
            names << QStringLiteral("c%1").arg(c);
            marks << QStringLiteral("?");
        }
        const QString insert = QStringLiteral("INSERT INTO \"t%1\" (%2) VALUES (%3)")
                                   .arg(t)
                                   .arg(names.join(u", "), marks.join(u", "));
        Ok(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &inserts[t]), "stmt");
        Ok(SQLPrepareW(inserts[t], RawText(insert), SQL_NTS), "prepare");
        // Parameter c+1 of table t points at values[t*Columns+c]; table 3, column 0 reads
        // values[3000].
        for (int c = 0; c < Columns; ++c)
            Ok(SQLBindParameter(inserts[t], SQLUSMALLINT(c + 1), SQL_PARAM_INPUT, SQL_C_DOUBLE,
                                SQL_DOUBLE, 15, 0, &values[t * Columns + c], 0,
                                &lengths[t * Columns + c]),
               "bind");
    }
    double totalMs = 0;
    int cycle = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        ++cycle;
        // The values change every cycle: in cycle 2, item 5 is 2.005.
        for (int i = 0; i < Items; ++i)
            values[i] = cycle + i * 0.001;
        // With autocommit off, the ten executes form one transaction that Commit ends; autocommit
        // is turned back on afterwards.
        connection.SetAutoCommit(false);
        for (SQLHSTMT insert : inserts)
            Ok(SQLExecute(insert), "execute");
        connection.Commit();
        connection.SetAutoCommit(true);
        totalMs +=
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count();
    }
    g_RawOdbcMsPerCycle = totalMs / double(state.iterations());
    state.counters["ms_per_cycle"] = g_RawOdbcMsPerCycle;
    for (SQLHSTMT insert : inserts)
        SQLFreeHandle(SQL_HANDLE_STMT, insert);
}
// Registered first, so the pipeline can compare itself with it.
BENCHMARK(BM_RawOdbcCycle)->Unit(benchmark::kMillisecond)->UseRealTime();

// Returns the milliseconds per cycle.
double PipelineCycle(benchmark::State &state, const QString &databasePath)
{
    QTemporaryDir dir;
    const QString database = dir.filePath(QStringLiteral("pipeline.sqlite"));
    {
        // The scope closes this connection once the tables are created, before the pipeline opens
        // the same file.
        TADOConnection sql;
        sql.CreateMissingFile = true; // the benchmark makes its own database
        sql.Open(QStringLiteral("Provider=SQLite;Data Source=") + database, {}, {});
        for (int t = 0; t < Tables; ++t) {
            TADOCommand create;
            create.SetActiveConnection(&sql);
            create.SetCommandText(CreateTable(t));
            create.Execute();
        }
    }
    EnsureLocalOpcServerList();
    TSimulationOptions options;
    options.PlantText =
        QStringLiteral("[P]\nS# sine count=%1 low=0 high=100 period=7\n").arg(Items);
    // With a manual clock the plant moves only on AdvanceTime, so each AdvanceTime(1000) below
    // matches one period of the document's UpdateRate=1000.
    options.ManualClock = true;
    auto sim = RegisterSimulationServer(LocalHost(), options);

    const QString path = dir.filePath(QStringLiteral("pipeline.tdw"));
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(EncodeDocumentText(DocumentText(database, databasePath)));
    file.close();
    TDataCache cache;
    auto document = std::make_unique<TTDWDocument>();
    document->LoadFromFile(path, &cache);
    document->OPCBridge()->OPCDAClient().ConnectWaitMs = 0;
    TRuntimeControl control(&cache);
    control.HandleStartDocument(std::move(document));
    // Stopping the update timer leaves AdvanceTime and processEvents in the loop as what drives
    // each cycle.
    control.UpdateTimer().stop();
    // This runs the events queued by the start before the first timed iteration.
    QCoreApplication::processEvents();

    double totalMs = 0;
    for (auto _ : state) {
        control.LastWriteDuration = -1; // each cycle writes; the overload rule has its own tests
        const auto start = std::chrono::steady_clock::now();
        sim->AdvanceTime(1000);
        // The data change and the write it triggers are handled while events are processed, so the
        // measured time includes both.
        QCoreApplication::processEvents();
        totalMs +=
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count();
    }
    const double msPerCycle = totalMs / double(state.iterations());
    state.counters["ms_per_cycle"] = msPerCycle;
    // This counter is present only when BM_RawOdbcCycle ran earlier in the same process.
    if (g_RawOdbcMsPerCycle > 0)
        state.counters["ratio_to_raw_odbc"] = msPerCycle / g_RawOdbcMsPerCycle;

    TADOConnection sql;
    sql.Open(QStringLiteral("Provider=SQLite;Data Source=") + database, {}, {});
    TADORecordset rows;
    rows.Open(QStringLiteral("SELECT COUNT(*) FROM t0"), &sql);
    // Every timed cycle should add one row to t0, so fewer rows than iterations means some cycle
    // skipped its write.
    if (rows.Fields(0).ToInt64() < qint64(state.iterations()))
        state.SkipWithError("not every cycle wrote a row");
    rows.Close();
    control.Shutdown(false);
    sim->Unregister();
    return msPerCycle;
}

void BM_PipelineCycleOdbc(benchmark::State &state)
{
    // This suffix follows the database path in the Data Source setting, giving
    // "...pipeline.sqlite;Driver=ODBC".
    g_OdbcPipelineMsPerCycle = PipelineCycle(state, QStringLiteral(";Driver=ODBC"));
}
BENCHMARK(BM_PipelineCycleOdbc)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PipelineCycle(benchmark::State &state)
{
    const double msPerCycle = PipelineCycle(state, QString());
    // For example, 40 ms per cycle on ODBC and 20 ms here gives a speedup of 2.
    if (g_OdbcPipelineMsPerCycle > 0 && msPerCycle > 0)
        state.counters["speedup_over_odbc"] = g_OdbcPipelineMsPerCycle / msPerCycle;
}
BENCHMARK(BM_PipelineCycle)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
