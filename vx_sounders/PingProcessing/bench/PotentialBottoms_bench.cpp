// Cost per ping of the bottom candidate update (search, merge, prune and
// the write of the PotentialBottoms text file) with 0, 20 and 200
// candidates kept: the fixed-threshold search over the 1024 samples of the
// VX100 and Lumeko pings, the adaptive search over VX370-family pings of
// 16384 and 198656 samples; and the queries the ping task makes after it.
// Each ping holds the echoes of the kept candidates, so the list stays at
// its size. "allocs/ping" counts operator new calls per iteration, "syscalls/ping"
// the file layer's system calls.

#include "AllocationCount.h"
#include "BottomSearchRecords.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace
{


struct Records : benchrecords::BottomSearchRecords
{
    Records() : BottomSearchRecords("") {}
};

// Count echoes of Width samples at Level, evenly spaced from sample From to
// the end, over a background of 0.
std::vector<float> EchoPing(unsigned Samples, unsigned Count, unsigned From, unsigned Width, float Level)
{
    std::vector<float> ping(Samples, 0.0f);
    const unsigned spacing = Count > 0 ? (Samples - From) / Count : 0;
    for (unsigned e = 0; e < Count; ++e)
    {
        for (unsigned i = 0; i < Width; ++i)
        {
            ping[From + e * spacing + i] = Level;
        }
    }
    return ping;
}

Buffer_Bytes_T ViewOf(std::vector<float>& Ping)
{
    return Buffer_Bytes_T(reinterpret_cast<uint8_t*>(Ping.data()), Ping.size() * sizeof(float));
}

void Counters(benchmark::State& State, const Records& R)
{
    State.counters["candidates"] = double(R.bottoms.GetCandidates().size());
}

void BM_FixedCandidateUpdate(benchmark::State& State)
{
    const unsigned count = static_cast<unsigned>(State.range(0));
    Records r;
    // One sample blanked after an echo (line 5) so that 200 echoes of 3
    // samples fit in 1024; the default 50 leaves room for about 19.
    r.settings.Settings().m_BottomSearchValue2 = 0;
    const double distancePerSample = 0.0625;  // m: 64 m range
    std::vector<float> ping = EchoPing(1024, count, 11, 3, 100.0f);
    const Buffer_Bytes_T view = ViewOf(ping);
    for (int warm = 0; warm < 20; ++warm)
    {
        r.bottoms.AddData(r.settings, 0, view, distancePerSample);
    }
    const benchalloc::Counts_T before;
    for (auto _ : State)
    {
        benchmark::DoNotOptimize(r.bottoms.AddData(r.settings, 0, view, distancePerSample));
    }
    benchalloc::CountPerPing(State, before);
    Counters(State, r);
}
BENCHMARK(BM_FixedCandidateUpdate)->ArgName("candidates")->Arg(0)->Arg(20)->Arg(200);

void BM_AdaptiveCandidateUpdate(benchmark::State& State)
{
    const unsigned samples = static_cast<unsigned>(State.range(0));
    const unsigned count = static_cast<unsigned>(State.range(1));
    Records r;
    const double distancePerSample = 0.01;  // m
    // Beyond the near zone, 10 samples (9 cm, above the 5 cm minimum) each.
    std::vector<float> ping = EchoPing(samples, count, samples / 10, 10, 100.0f);
    const Buffer_Bytes_T view = ViewOf(ping);
    auto update = [&]() {
        return r.bottoms.AddData(r.settings, 4, view, distancePerSample, 30.0f, 25.0f, 10.0f, 66, true);
    };
    for (int warm = 0; warm < 20; ++warm)
    {
        update();
    }
    const benchalloc::Counts_T before;
    for (auto _ : State)
    {
        benchmark::DoNotOptimize(update());
    }
    benchalloc::CountPerPing(State, before);
    Counters(State, r);
}
BENCHMARK(BM_AdaptiveCandidateUpdate)
    ->ArgNames({"samples", "candidates"})
    ->ArgsProduct({{16384, 198656}, {0, 20, 200}});

// SelectShallowestBottom and GetStrongestBottom over a settled list.
void BM_CandidateQueries(benchmark::State& State)
{
    const unsigned count = static_cast<unsigned>(State.range(0));
    Records r;
    r.settings.Settings().m_BottomSearchValue2 = 0;
    std::vector<float> ping = EchoPing(1024, count, 11, 3, 100.0f);
    for (int warm = 0; warm < 20; ++warm)
    {
        r.bottoms.AddData(r.settings, 0, ViewOf(ping), 0.0625);
    }
    const benchalloc::Counts_T before;
    for (auto _ : State)
    {
        benchmark::DoNotOptimize(r.bottoms.SelectShallowestBottom());
        benchmark::DoNotOptimize(r.bottoms.GetStrongestBottom());
    }
    benchalloc::CountPerPing(State, before);
    Counters(State, r);
}
BENCHMARK(BM_CandidateQueries)->ArgName("candidates")->Arg(0)->Arg(20)->Arg(200);

}
