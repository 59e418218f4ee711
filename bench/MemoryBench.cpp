// Where the memory of a large document goes: the pipeline of the long run (a simulated plant of
// N items in one group, written as insert tables of 1,000 columns into SQLite) is built step by
// step as the runtime builds it, and each step's growth of the heap is measured (glibc's
// in-use bytes after a trim, so freed scratch memory does not count) and of the resident set.
// The table goes to stdout; the counters carry the bytes per item of each step.
#include "BenchSmoke.h"
#include "acquisition/xOPCClientBridge.h"
#include "cache/xDataCache.h"
#include "database/xADOBridge.h"
#include "document/IniFile.h"
#include "document/xTDWDocument.h"
#include "opcsim/OPCSimulation.h"
#include "platform/ado/Ado.h"
#include "platform/opcda/OpcServerList.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <malloc.h>
#include <string>
#include <vector>

namespace {

constexpr int Columns = 1000;
constexpr int UpdateRateMs = 100;

// TIDEWELL_MEMORY_ITEMS (a multiple of 1,000) sizes a run for a heap profiler.
int ItemCount()
{
    if (const char *items = std::getenv("TIDEWELL_MEMORY_ITEMS"))
        return std::max(Columns, std::atoi(items) / Columns * Columns);
    return SmokeRun() ? 2 * Columns : 50 * Columns;
}

// Bytes the program holds on the heap: in-use chunks of every arena plus mmapped blocks.
std::int64_t HeapBytes()
{
    malloc_trim(0);
    const struct mallinfo2 info = mallinfo2();
    return std::int64_t(info.uordblks + info.hblkhd);
}

std::int64_t ResidentBytes()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stoll(line.substr(6)) * 1024;
    return 0;
}

QString ItemID(int item, int width)
{
    return QStringLiteral("P.S%1").arg(item, width, 10, QLatin1Char('0'));
}

QString CreateTable(int table)
{
    QStringList columns;
    for (int c = 1; c <= Columns; ++c)
        columns << QStringLiteral("c%1 DOUBLE PRECISION").arg(c);
    return QStringLiteral("CREATE TABLE t%1 (%2)").arg(table).arg(columns.join(u", "));
}

// One group of every item; table t takes the items (t - 1) * Columns + 1 .. t * Columns.
QString DocumentText(const QString &database, int items)
{
    const int tables = items / Columns;
    const int width = int(QString::number(items).size());
    QString text = QStringLiteral("[RemoteOPCServer]\r\nID=Tidewell.OPCSimulation.1\r\n"
                                  "TransmitterCount=1\r\n[OPCTransmitter1]\r\nUpdateRate=%1\r\n")
                       .arg(UpdateRateMs);
    for (int i = 1; i <= items; ++i)
        text += QStringLiteral("S%1=\t").arg(i) + ItemID(i, width) + QStringLiteral("\r\n");
    text += QStringLiteral("[ADOConnection]\r\nConnectionString=Provider=SQLite;Data Source=%1\r\n"
                           "ForcedWriteInterval=86400000\r\nTransmitterCount=%2\r\n")
                .arg(database)
                .arg(tables);
    for (int t = 1; t <= tables; ++t) {
        text += QStringLiteral("[ADOTransmitter%1 Config]\r\nTable=t%1\r\nTableType=1\r\n"
                               "[ADOTransmitter%1 Fields]\r\n")
                    .arg(t);
        for (int c = 1; c <= Columns; ++c)
            text += QStringLiteral("c%1=DATA\tS%2\r\n").arg(c).arg((t - 1) * Columns + c);
    }
    return text;
}

// Rows of the first table whose first column holds a value.
qint64 ValuesWritten(const QString &database)
{
    TADOConnection sql;
    sql.Open(QStringLiteral("Provider=SQLite;Data Source=") + database, {}, {});
    TADORecordset rows;
    rows.Open(QStringLiteral("SELECT COUNT(c1) FROM t1"), &sql);
    return rows.Fields(0).ToInt64();
}

// Runs the steps in order and records what each adds to the heap and the resident set.
class TMemorySteps
{
public:
    explicit TMemorySteps(int items) : m_Items(items) { Mark(); }

    void Step(const char *name, const std::function<void()> &step)
    {
        step();
        QCoreApplication::processEvents();
        const std::int64_t heap = m_Heap, resident = m_Resident;
        Mark();
        m_Rows.push_back({name, m_Heap - heap, m_Resident - resident});
    }

    void Report(benchmark::State &state) const
    {
        std::printf("\n%-68s %14s %10s %14s\n", "step", "heap [bytes]", "per item", "RSS [bytes]");
        std::int64_t heap = 0, resident = 0;
        for (std::size_t i = 0; i < m_Rows.size(); ++i) {
            const TRow &row = m_Rows[i];
            std::printf("%-68s %14lld %10.0f %14lld\n", row.Name, (long long)row.Heap,
                        PerItem(row.Heap), (long long)row.Resident);
            state.counters["B_per_item_" + std::to_string(i + 1)] = PerItem(row.Heap);
            heap += row.Heap;
            resident += row.Resident;
        }
        std::printf("%-68s %14lld %10.0f %14lld\n", "total", (long long)heap, PerItem(heap),
                    (long long)resident);
        state.counters["B_per_item"] = PerItem(heap);
        state.counters["RSS_B_per_item"] = PerItem(resident);
    }

private:
    struct TRow
    {
        const char *Name;
        std::int64_t Heap;
        std::int64_t Resident;
    };

    void Mark()
    {
        m_Heap = HeapBytes();
        m_Resident = ResidentBytes();
    }
    double PerItem(std::int64_t bytes) const { return double(bytes) / m_Items; }

    int m_Items;
    std::int64_t m_Heap = 0, m_Resident = 0;
    std::vector<TRow> m_Rows;
};

void BM_PipelineMemory(benchmark::State &state)
{
    const int items = ItemCount();
    QTemporaryDir dir;
    const QString database = dir.filePath(QStringLiteral("memory.sqlite"));
    {
        TADOConnection sql;
        sql.CreateMissingFile = true; // the benchmark makes its own database
        sql.Open(QStringLiteral("Provider=SQLite;Data Source=") + database, {}, {});
        for (int t = 1; t <= items / Columns; ++t) {
            TADOCommand create;
            create.SetActiveConnection(&sql);
            create.SetCommandText(CreateTable(t));
            create.Execute();
        }
    }
    const QString path = dir.filePath(QStringLiteral("memory.tdw"));
    {
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(EncodeDocumentText(DocumentText(database, items)));
    }
    EnsureLocalOpcServerList();

    for (auto _ : state) {
        TMemorySteps steps(items);
        std::shared_ptr<TSimulationControl> sim;
        steps.Step("simulation server: plant", [&] {
            TSimulationOptions options;
            options.PlantText =
                QStringLiteral("[P]\nS# sine count=%1 low=0 high=100 period=7\n").arg(items);
            options.ManualClock = true;
            sim = RegisterSimulationServer(LocalHost(), options);
        });
        TDataCache cache;
        auto document = std::make_unique<TTDWDocument>();
        steps.Step("document: bridges, items, fields", [&] {
            document->LoadFromFile(path, &cache);
            document->OPCBridge()->OPCDAClient().ConnectWaitMs = 0;
        });
        TOPCClientBridge &opc = *document->OPCBridge();
        TADOBridge &db = *document->DataBaseBridge();
        steps.Step("cache: entries", [&] { opc.CreateCacheEntries(); });
        // Steps that write cache attributes say so: their memory is the cache's, not the step's.
        steps.Step("OPC client: connect, browse, resolve (+ OPCState attributes)",
                   [&] { opc.ConnectAndResolveItems(); });
        steps.Step("database bridge: catalog, aliases (+ DBState attributes)", [&] {
            db.ValidateWithProgress();
            db.CheckAliases();
        });
        steps.Step("OPC group: server and client items (+ unit, description attributes)",
                   [&] { opc.CreateGroups(); });
        steps.Step("cache: attributes of the tables", [&] {
            for (int t = 0; t < db.TransmitterCount(); ++t)
                db.Transmitters(t)->RegisterFieldsInCache();
        });
        // Registers the columns once more, which replaces what the step above added.
        steps.Step("database bridge: statements", [&] { db.PrepareTransmission(); });
        steps.Step("first data change", [&] { sim->AdvanceTime(UpdateRateMs); });
        steps.Step("first write", [&] { db.Transmit(); });
        steps.Step("ten more cycles", [&] {
            for (int cycle = 0; cycle < 10; ++cycle) {
                sim->AdvanceTime(UpdateRateMs);
                QCoreApplication::processEvents();
                db.Transmit();
            }
        });
        steps.Report(state);
        if (!db.Connected || opc.ErrorFlags() != 0 || ValuesWritten(database) != 11)
            state.SkipWithError("the pipeline did not write every cycle's values");
        db.Disconnect();
        opc.Disconnect();
        document.reset();
        sim->Unregister();
    }
}
BENCHMARK(BM_PipelineMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
