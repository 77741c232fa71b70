// Cost per ping of received-ping processing (filters, statistics, bottom
// search and display mapping) with "allocs/ping" (operator new calls per
// iteration): the VX370 family at 6032, 16384 and 198656 samples, the
// VX100 and Lumeko families at 1000 samples per channel. A ping every
// 50 ms at the shortest range leaves the processing a few milliseconds.
// Processing itself allocates nothing per ping; what "allocs/ping" shows
// (and "syscalls/ping", the file layer's system calls) are the text
// records written every ping (the bottom candidates, and on
// the VX100 and Lumeko families each channel's block statistics).
// The Memory benchmarks report what one processing object holds per family
// after its first ping ("bytes"): the histories made at construction and
// the VX370-family rows made on first use, with one and with two
// interference passes.

#include "ProcessPingData.h"

#include "AllocationCount.h"
#include "BottomSearchRecords.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

namespace
{

constexpr double DPS = 0.0625;  // m per sample

struct Setup : benchrecords::BottomSearchRecords
{
    Setup() : BottomSearchRecords("_1") {}
};

Ruved4PingParameters_T Params(uint8_t Pci, uint8_t Interference)
{
    Ruved4PingParameters_T p;
    std::memset(&p, 0, sizeof(p));
    p.PCI = Pci;
    p.ManualInterference = Interference;
    p.AutoGain = 1;
    p.AutoColourGain = 1;
    p.AutoClutter = 1;
    p.AutoRange = 1;
    return p;
}

// A bottom echo at two thirds of the ping on a noisy background.
void FillVXPing(CDatabaseRxParamCache& Cache, uint32_t Count)
{
    uint16_t* raw = Cache.GetRawPingDataPtr();
    for (uint32_t j = 0; j < Count; ++j)
    {
        raw[j] = static_cast<uint16_t>(2000 + (j * 7919u) % 1500 + (j >= Count * 2 / 3 && j < Count * 2 / 3 + 40 ? 38000 : 0));
    }
}

std::unique_ptr<CDatabaseRxParamCache> MakeCache(Setup& S, DatabaseVX370PingStatistics* Statistics, uint32_t Count,
                                                 uint8_t Interference)
{
    std::unique_ptr<CDatabaseRxParamCache> cache(new CDatabaseRxParamCache(&S.factory, 0, "_1"));
    cache->SetPingParams(Params(4, Interference));
    cache->SetRxParam2(static_cast<int32_t>(Count));
    cache->SetRxParam12(DPS);
    cache->SetRxParam13(static_cast<int32_t>(Count));
    cache->SetRxParam20(8);
    cache->SetRxParam22(static_cast<int32_t>(Count * DPS * 100));
    cache->SetPingStatistics(Statistics);
    FillVXPing(*cache, Count);
    return cache;
}

void BM_ProcessVX370(benchmark::State& State)
{
    const uint32_t count = static_cast<uint32_t>(State.range(0));
    Setup s;
    DatabaseVX370PingStatistics statistics(&s.factory, 4);
    std::unique_ptr<CDatabaseRxParamCache> cache = MakeCache(s, &statistics, count, 2);
    std::unique_ptr<CProcessPingData> processing(new CProcessPingData);
    std::vector<uint8_t> output(count);
    // The first ping makes the index's history rows.
    cache->SetPingDataReady(1);
    processing->Process(s.settings, *cache, s.bottoms, output.data(), 2, PRODUCT_TYPE_VX370);
    const benchalloc::Counts_T before;
    for (auto _ : State)
    {
        cache->SetPingDataReady(1);
        processing->Process(s.settings, *cache, s.bottoms, output.data(), 2, PRODUCT_TYPE_VX370);
        s.bottoms.SelectShallowestBottom();
        benchmark::DoNotOptimize(output.data());
    }
    benchalloc::CountPerPing(State, before);
}
BENCHMARK(BM_ProcessVX370)->Arg(6032)->Arg(16384)->Arg(198656)->Unit(benchmark::kMicrosecond);

template <typename RECORD>
void SetUpChannel(RECORD& Channel, uint8_t Pci, CDatabaseVX100PingStatistics* Statistics, uint32_t Count)
{
    Channel.SetActive(true);
    Channel.SetChannel(Pci);
    Channel.SetPingParams(Params(Pci, 2));
    Channel.SetPingStatistics(Statistics);
    Channel.SetNumberOfSamples(Count);
    Channel.SetNumberOfSamplesToProcess(Count);
    Channel.SetDistancePerSample(DPS);
    Channel.SetRequestedDepth(5000);
    float* raw = Channel.GetRawPingDataPtr();
    for (uint32_t j = 0; j < Count; ++j)
    {
        raw[j] = static_cast<float>(10 + (j * 7919u) % 40 + (j >= 600 && j < 640 ? 1000 : 0));
    }
}

int ProcessChannels(CProcessPingData& P, Setup& S, CDatabasePingMetaData* Channels[2], VXSounderType_T Type)
{
    return P.Process(S.settings, Channels, S.bottoms, Type);
}
int ProcessChannels(CProcessPingData& P, Setup& S, CDatabaseLumekoPingMetaData* Channels[2], VXSounderType_T)
{
    return P.Process(S.settings, Channels, S.bottoms);
}

template <typename RECORD, VXSounderType_T TYPE>
void BM_ProcessTwoChannels(benchmark::State& State)
{
    const uint32_t count = 1000;
    Setup s;
    RECORD channel0(&s.factory, 0);
    RECORD channel1(&s.factory, 1);
    CDatabaseVX100PingStatistics statistics0(&s.factory, 0);
    CDatabaseVX100PingStatistics statistics1(&s.factory, 1);
    SetUpChannel(channel0, 0, &statistics0, count);
    SetUpChannel(channel1, 1, &statistics1, count);
    RECORD* channels[2] = {&channel0, &channel1};
    std::unique_ptr<CProcessPingData> processing(new CProcessPingData);
    ProcessChannels(*processing, s, channels, TYPE);
    const benchalloc::Counts_T before;
    for (auto _ : State)
    {
        ProcessChannels(*processing, s, channels, TYPE);
        s.bottoms.SelectShallowestBottom();
        benchmark::DoNotOptimize(channel0.GetProcessedPingDataPtr());
    }
    benchalloc::CountPerPing(State, before);
}
BENCHMARK_TEMPLATE(BM_ProcessTwoChannels, CDatabasePingMetaData, PRODUCT_TYPE_VX100)->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_ProcessTwoChannels, CDatabasePingMetaData, PRODUCT_TYPE_VX200)->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_ProcessTwoChannels, CDatabaseLumekoPingMetaData, PRODUCT_TYPE_LUMEKO)
    ->Unit(benchmark::kMicrosecond);

// Bytes one processing object holds: its own size, what its constructor
// allocates and what its first ping allocates (the statistics' sector
// list of the VX370 family is the statistics object's, counted too).
void ReportMemory(benchmark::State& State, unsigned long long Bytes)
{
    State.counters["bytes"] = benchmark::Counter(double(Bytes));
    State.counters["MB"] = benchmark::Counter(double(Bytes) / (1024.0 * 1024.0));
}

template <typename RECORD, VXSounderType_T TYPE>
void BM_MemoryTwoChannels(benchmark::State& State)
{
    Setup s;
    RECORD channel0(&s.factory, 0);
    RECORD channel1(&s.factory, 1);
    SetUpChannel(channel0, 0, nullptr, 1000);
    SetUpChannel(channel1, 1, nullptr, 1000);
    RECORD* channels[2] = {&channel0, &channel1};
    unsigned long long bytes = 0;
    for (auto _ : State)
    {
        const unsigned long long before = benchalloc::AllocatedBytes();
        std::unique_ptr<CProcessPingData> processing(new CProcessPingData);
        ProcessChannels(*processing, s, channels, TYPE);
        bytes = benchalloc::AllocatedBytes() - before;
    }
    ReportMemory(State, bytes);
}
BENCHMARK_TEMPLATE(BM_MemoryTwoChannels, CDatabasePingMetaData, PRODUCT_TYPE_VX100)->Iterations(1);
BENCHMARK_TEMPLATE(BM_MemoryTwoChannels, CDatabaseLumekoPingMetaData, PRODUCT_TYPE_LUMEKO)->Iterations(1);

// Arg: the interference level (3 runs the second pass).
void BM_MemoryVX370(benchmark::State& State)
{
    const uint32_t count = 198656;
    Setup s;
    std::unique_ptr<CDatabaseRxParamCache> cache = MakeCache(s, nullptr, count, static_cast<uint8_t>(State.range(0)));
    std::vector<uint8_t> output(count);
    unsigned long long bytes = 0;
    for (auto _ : State)
    {
        const unsigned long long before = benchalloc::AllocatedBytes();
        std::unique_ptr<CProcessPingData> processing(new CProcessPingData);
        cache->SetPingDataReady(1);
        processing->Process(s.settings, *cache, s.bottoms, output.data(), 2, PRODUCT_TYPE_VX370);
        bytes = benchalloc::AllocatedBytes() - before;
    }
    ReportMemory(State, bytes);
}
BENCHMARK(BM_MemoryVX370)->Arg(2)->Arg(3)->Iterations(1);

}
