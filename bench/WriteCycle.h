// The write cycle the database benchmarks measure: CycleTables insert tables of DOUBLE PRECISION
// columns, one row each, in one transaction; once through the database bridge fed from the data
// cache, once by a plain program with the database's own client library. The plain program runs
// first; the bridge's counter ratio_to_<reference> is its time per cycle divided by the plain one,
// cpu_ratio_to_<reference> the same for the CPU time of the benchmark's thread.
#pragma once

#include "BenchSmoke.h"
#include "cache/xDataCache.h"
#include "database/xADOBridge.h"
#include "platform/system/ExceptionText.h"

#include <QString>
#include <QStringList>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <utility>

inline constexpr int CycleTables = 10;

// Columns per table as the benchmark's argument: 1,000 and 50 by hand, 50 in a smoke run.
inline void CycleSizes(benchmark::internal::Benchmark *benchmark)
{
    if (!SmokeRun())
        benchmark->Arg(1000);
    benchmark->Arg(50);
    benchmark->Unit(benchmark::kMillisecond)->UseRealTime();
    if (SmokeRun())
        benchmark->Iterations(1);
}

inline QString CycleColumn(int column)
{
    return QStringLiteral("c%1").arg(column);
}

inline QString CreateCycleTable(const QString &table, int columns)
{
    QStringList definitions;
    for (int c = 0; c < columns; ++c)
        definitions << CycleColumn(c) + QStringLiteral(" DOUBLE PRECISION");
    return QStringLiteral("CREATE TABLE %1 (%2)").arg(table, definitions.join(u", "));
}

// The insert of the plain programs; marker(i) gives the placeholder of the i-th value.
template <class Marker>
QString InsertCycleRow(const QString &table, int columns, const Marker &marker)
{
    QStringList names;
    QStringList markers;
    for (int c = 0; c < columns; ++c) {
        names << CycleColumn(c);
        markers << marker(c);
    }
    return QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
        .arg(table, names.join(u", "), markers.join(u", "));
}

// Runs body; a failure ends the benchmark with the error's text instead of the process.
template <class Body> void SkipOnError(benchmark::State &state, Body &&body)
{
    try {
        body();
    } catch (...) {
        state.SkipWithError(CurrentExceptionText().toStdString().c_str());
    }
}

// Milliseconds of CPU the calling thread has used; the disk's waits, which other processes on
// the machine make noisy, are not in it.
inline double ThreadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

struct TCycleTimes
{
    double Ms = 0;
    double CpuMs = 0;
};

// Runs cycle once per iteration and sets the counters; returns the times per cycle.
template <class Cycle> TCycleTimes TimeCycles(benchmark::State &state, Cycle &&cycle)
{
    const auto start = std::chrono::steady_clock::now();
    const double cpuStart = ThreadCpuMs();
    for (auto _ : state)
        cycle();
    const double cycles = double(std::max<benchmark::IterationCount>(state.iterations(), 1));
    TCycleTimes times;
    times.CpuMs = (ThreadCpuMs() - cpuStart) / cycles;
    times.Ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                   .count() /
               cycles;
    state.counters["ms_per_cycle"] = times.Ms;
    state.counters["cpu_ms_per_cycle"] = times.CpuMs;
    state.SetItemsProcessed(state.iterations() * CycleTables * state.range(0));
    return times;
}

// The plain programs' times per cycle, by reference name and columns per table.
inline std::map<std::pair<std::string, int>, TCycleTimes> &CycleReferences()
{
    static std::map<std::pair<std::string, int>, TCycleTimes> references;
    return references;
}

// The plain program of reference: records its figures for the bridge runs after it.
template <class Cycle>
void TimeReferenceCycles(benchmark::State &state, const std::string &reference, Cycle &&cycle)
{
    CycleReferences()[{reference, int(state.range(0))}] = TimeCycles(state, cycle);
}

// A bridge writing the tables, each column fed by its own cache entry, prepared as the runtime
// prepares it; tables already exist.
class TCycleBridge
{
public:
    TCycleBridge(const QString &connectionString, const QString &userID, const QString &password,
                 const QStringList &tables, int columns)
        : m_Bridge(std::make_unique<TADOBridge>(connectionString, userID, password, &m_Cache))
    {
        for (const QString &name : tables) {
            TADOTableTransmitter *table = m_Bridge->AddTableTransmitter();
            table->TableName = name;
            table->SetTableType(tt_TableInsert);
            for (int c = 0; c < columns; ++c) {
                const QString alias = QStringLiteral("%1.%2").arg(name).arg(c);
                int hint = 0;
                m_Cache.Add(alias);
                m_Cache.SetValue(alias, hint, TVariant::FromR8(c * 0.5), NowWithTimeZone(), 0xC0);
                auto *field = table->AddField<TLinkedADOTableField>();
                field->Name = CycleColumn(c);
                field->Alias = alias;
            }
        }
        m_Bridge->ValidateWithProgress();
        m_Bridge->CheckAliases();
        m_Bridge->PrepareTransmission();
    }
    TCycleBridge(const TCycleBridge &) = delete;
    TCycleBridge &operator=(const TCycleBridge &) = delete;

    // Times the bridge's cycles beside the reference's figure for the same size.
    void Run(benchmark::State &state, const std::string &reference)
    {
        if (m_Bridge->ErrorFlags() != 0) {
            state.SkipWithError("the bridge is not ready");
            return;
        }
        const TCycleTimes times = TimeCycles(state, [this] { m_Bridge->Transmit(); });
        if (m_Bridge->ErrorFlags() != 0)
            state.SkipWithError("a write failed");
        const auto found = CycleReferences().find({reference, int(state.range(0))});
        if (found == CycleReferences().end() || found->second.Ms <= 0)
            return;
        state.counters["ratio_to_" + reference] = times.Ms / found->second.Ms;
        // For the client's own work: on PostgreSQL the server's part is not in it.
        if (found->second.CpuMs > 0)
            state.counters["cpu_ratio_to_" + reference] = times.CpuMs / found->second.CpuMs;
    }

private:
    TDataCache m_Cache; // outlives the bridge
    std::unique_ptr<TADOBridge> m_Bridge;
};
