#ifndef BENCH_ALLOCATION_COUNT_H
#define BENCH_ALLOCATION_COUNT_H

// The "allocs/ping" counter of a benchmark program: operator new calls per
// iteration, counted by AllocationCounter.h, which this includes (so exactly
// one source file of each benchmark program includes this).

#include "AllocationCounter.h"

#include <benchmark/benchmark.h>

namespace benchalloc
{
// Sets "allocs/ping": the calls since Before, per iteration.
inline void CountAllocations(benchmark::State& State, unsigned long Before)
{
    State.counters["allocs/ping"] =
        benchmark::Counter(double(g_Allocations.load() - Before), benchmark::Counter::kAvgIterations);
}

// Pings before counting: the first sizes what the steps build; a step that
// reads what a later step stored sees it one ping later, so the values
// (and the tables built from them) settle on the third ping.
const int WARM_UP_PINGS = 3;

// Runs Ping WARM_UP_PINGS times, then once per iteration, and sets
// "allocs/ping" from the iterations: the steady state.
template <typename PING>
void CountSteadyPings(benchmark::State& State, PING&& Ping)
{
    for (int i = 0; i < WARM_UP_PINGS; ++i)
    {
        Ping();
    }
    const unsigned long before = g_Allocations.load();
    for (auto _ : State)
    {
        Ping();
    }
    CountAllocations(State, before);
}
}

#endif
