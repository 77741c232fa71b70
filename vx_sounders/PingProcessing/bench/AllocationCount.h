#ifndef BENCH_ALLOCATION_COUNT_H
#define BENCH_ALLOCATION_COUNT_H

// The "allocs/ping" and "syscalls/ping" counters of a benchmark program:
// operator new calls per iteration, counted by AllocationCounter.h, which
// this includes (so exactly one source file of each benchmark program
// includes this), and the system calls of the file layer per iteration
// (its seam counts every one it makes: the record files' opens, locks,
// reads, writes and closes).

#include "AllocationCounter.h"
#include "FileFaults.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

namespace benchalloc
{
// The counts at a start, to count the iterations' from.
struct Counts_T
{
    unsigned long m_Allocations = Allocations();
    uint64_t m_SystemCalls = FileFaults::SystemCalls();
};

// Sets "allocs/ping" and "syscalls/ping" (or "/" + another Iteration):
// what was counted since Before, per iteration.
inline void CountPerPing(benchmark::State& State, const Counts_T& Before, const std::string& Iteration = "ping")
{
    State.counters["allocs/" + Iteration] =
        benchmark::Counter(double(Allocations() - Before.m_Allocations), benchmark::Counter::kAvgIterations);
    State.counters["syscalls/" + Iteration] = benchmark::Counter(
        double(FileFaults::SystemCalls() - Before.m_SystemCalls), benchmark::Counter::kAvgIterations);
}

// Pings before counting: the first sizes what the steps build; a step that
// reads what a later step stored sees it one ping later, so the values
// (and the tables built from them) settle on the third ping.
const int WARM_UP_PINGS = 3;

// Runs Ping WARM_UP_PINGS times, then once per iteration, and sets the
// counters from the iterations: the steady state.
template <typename PING>
void CountSteadyPings(benchmark::State& State, PING&& Ping)
{
    for (int i = 0; i < WARM_UP_PINGS; ++i)
    {
        Ping();
    }
    const Counts_T before;
    for (auto _ : State)
    {
        Ping();
    }
    CountPerPing(State, before);
}
}

#endif
