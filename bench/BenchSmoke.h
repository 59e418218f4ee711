// ctest runs every benchmark once as a smoke test (TIDEWELL_BENCH_SMOKE set), so that none rots
// unnoticed; its timings mean nothing. Run by hand, benchmarks take the time they ask for.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdlib>

inline bool SmokeRun()
{
    return std::getenv("TIDEWELL_BENCH_SMOKE") != nullptr;
}

// For Apply(): MinTime(Milliseconds / 1000) by hand, a single iteration in a smoke run.
template <int Milliseconds> void MinTimeMs(benchmark::internal::Benchmark *benchmark)
{
    if (SmokeRun())
        benchmark->Iterations(1);
    else
        benchmark->MinTime(Milliseconds / 1000.0);
}
