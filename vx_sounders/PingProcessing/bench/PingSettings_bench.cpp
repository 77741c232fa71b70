// Cost per ping of the settings calculation plus the FPGA programming into
// a recording facade (recording off), per family, in steady state and with
// forced table rebuilds (a chirp of 4096 entries, a correlation replica).
// The shortest listening window is about 8.1 ms (6.1 m minimum working
// depth). "allocs/ping" counts operator new calls per iteration after a few
// pings that settle the values and size the tables: 0 in steady state,
// except where a VX100 or Lumeko frame writes its metadata dumps (record
// file writes) on every ping; "syscalls/ping" the file layer's system
// calls, all of them those of the records read and written. The BM_SteadyCalculation benchmarks show each
// family's whole calculation without those writes.

#include "CalculatePingSettings.h"
#include "ConfigureFpga.h"
#include "DatabaseFPGACache.h"
#include "DatabaseVX570PingMetaData.h"
#include "DatabaseAlgorithmSettings.h"
#include "DatabaseHeartbeatMessage.h"
#include "DatabaseLumekoPingMetaData.h"
#include "DatabaseMasterBottomRecordMessage.h"
#include "DatabasePingMetaData.h"
#include "DatabaseSystemSettingsMessage.h"
#include "DatabaseTransducerIdMessage.h"
#include "AllocationCount.h"
#include "RecordingFacade.h"
#include "RecordingFactory.h"
#include "SettingsCalculationScene.h"
#include "TestSupport.h"

#include <benchmark/benchmark.h>

namespace
{

using benchalloc::CountSteadyPings;
using settingsscene::Records;

void BM_Vx100CalculateAndConfigure(benchmark::State& State)
{
    Records r;
    CDatabasePingMetaData ch0(&r.factory, 0);
    CDatabasePingMetaData ch1(&r.factory, 1);
    Ruved4PingParameters_T p{};
    p.RangeDepth = 610;
    p.ManualBurst = 51;
    ch0.SetPingParams(p);
    ch1.SetPingParams(p);
    ch0.SetActive(true);
    ch1.SetActive(true);
    CDatabasePingMetaData* md[2] = {&ch0, &ch1};
    CCalculatePingSettings calc(&r.factory);
    CConfigureFpga configure;
    vxtest::RecordingFacade fpga(&r.factory);
    fpga.SetRecording(false);
    auto ping = [&] {
        calc.Calculate(&r.heartbeat, &r.settings, &r.transducer, &r.bottom, &r.algorithm, INT32_MIN, md, false,
                       PRODUCT_TYPE_VX100, 2);
        benchmark::DoNotOptimize(configure.Configure(md, &fpga, true));
    };
    CountSteadyPings(State, ping);
}
BENCHMARK(BM_Vx100CalculateAndConfigure);

// The Lumeko family rebuilds its correlation replica on every ping. The
// transducer gives both channels a band; without one the burst length is 0
// and the replica is kept, not rebuilt.
void BM_LumekoCalculateAndConfigure(benchmark::State& State)
{
    Records r;
    xdcrtest::BlockBuilder block;
    block.GoodElement(0).GoodElement(1);
    r.transducer.SetTransducerIdData(block.Bytes());
    CDatabaseLumekoPingMetaData ch0(&r.factory, 0);
    CDatabaseLumekoPingMetaData ch1(&r.factory, 1);
    Ruved4PingParameters_T p{};
    p.RangeDepth = 2000;
    p.ManualBurst = 51;
    ch0.SetPingParams(p);
    ch1.SetPingParams(p);
    ch0.SetActive(true);
    ch1.SetActive(true);
    CDatabaseLumekoPingMetaData* md[2] = {&ch0, &ch1};
    CCalculatePingSettings calc(&r.factory);
    CConfigureFpga configure;
    vxtest::RecordingFacade fpga(&r.factory);
    fpga.SetRecording(false);
    auto ping = [&] {
        calc.Calculate(&r.heartbeat, &r.settings, &r.transducer, &r.bottom, &r.algorithm, INT32_MIN, md, false,
                       PRODUCT_TYPE_LUMEKO, 2);
        benchmark::DoNotOptimize(configure.Configure(md, &fpga));
    };
    CountSteadyPings(State, ping);
}
BENCHMARK(BM_LumekoCalculateAndConfigure);

// The VX100 steps of one channel on a 500..1000 band (the frame above runs
// without a transducer, so its frequency and burst steps keep their values).
void BM_Vx100StepsAndConfigure(benchmark::State& State)
{
    Records r;
    CDatabasePingMetaData ch0(&r.factory, 0);
    CDatabasePingMetaData ch1(&r.factory, 1);
    Ruved4PingParameters_T p{};
    p.ManualBurst = 51;
    ch0.SetPingParams(p);
    ch0.SetActive(true);
    ch1.SetActive(false);
    ch0.SetWorkingDepth(610);
    ch0.SetRequestedDepth(610);
    CDatabasePingMetaData* md[2] = {&ch0, &ch1};
    CCalculatePingSettings calc(&r.factory);
    CConfigureFpga configure;
    vxtest::RecordingFacade fpga(&r.factory);
    fpga.SetRecording(false);
    CCalculateDecimationRate decimation;
    CCalculateDistancePerSample distance;
    CCalculateBurstLength burst;
    CCalculateNumberOfSamplesToDisplay display;
    CCalculateSampleDelay delay;
    CCalculateCorrectionFactors corrections;
    auto ping = [&] {
        CCalculateFrequencies::Band_T band{};
        CCalculateFrequencies::Compute(500, 1000, 610, 0, 50, 50, false, false, 15000, band);
        ch0.SetStartFreq(band.m_Start * 100.0);
        ch0.SetEndFreq(band.m_End * 100.0);
        decimation.Calculate(&ch0);
        distance.Calculate(&ch0);
        burst.Calculate(&ch0, 15000, &r.factory);
        display.Calculate(&ch0);
        delay.Calculate(&ch0, 15000, 0, &r.factory);
        corrections.Calculate(&ch0, &r.factory);
        benchmark::DoNotOptimize(configure.Configure(md, &fpga, true));
    };
    CountSteadyPings(State, ping);
}
BENCHMARK(BM_Vx100StepsAndConfigure);

// The Lumeko steps that build tables, on a 500..1000 band, and programming.
void BM_LumekoStepsAndConfigure(benchmark::State& State)
{
    Records r;
    CDatabaseLumekoPingMetaData ch0(&r.factory, 0);
    CDatabaseLumekoPingMetaData ch1(&r.factory, 1);
    Ruved4PingParameters_T p{};
    p.ManualBurst = 51;
    ch0.SetPingParams(p);
    ch0.SetActive(true);
    ch1.SetActive(false);
    ch0.SetWorkingDepth(2000);
    ch0.SetRequestedDepth(2000);
    ch0.SetStartFreq(625);
    ch0.SetEndFreq(875);
    CDatabaseLumekoPingMetaData* md[2] = {&ch0, &ch1};
    CConfigureFpga configure;
    vxtest::RecordingFacade fpga(&r.factory);
    fpga.SetRecording(false);
    CCalculateBurstLength burst;
    CCalculateBasebandFilter baseband;
    CCalculateCorrelationFilter correlation;
    CCalculateChirpTable chirp;
    auto ping = [&] {
        burst.Calculate(&ch0, 15000, &r.factory);
        baseband.Calculate(&ch0, &r.factory);
        correlation.Calculate(&ch0, &r.factory);
        chirp.Calculate(&ch0, &r.factory);
        benchmark::DoNotOptimize(configure.Configure(md, &fpga));
    };
    CountSteadyPings(State, ping);
}
BENCHMARK(BM_LumekoStepsAndConfigure);

// The table-building steps of the cached models on a 50 kHz CW ping (band
// 0) and the programming of the changed groups. Rebuild alternates the
// frequency every ping, so the chirp, correlation and TVG tables are built
// and sent every time; otherwise the steady state sends nothing but the
// status, command and filter registers.
template <typename RECORD>
void CachedPing(benchmark::State& State, Records& R, RECORD& Record, bool Rebuild)
{
    Ruved4PingParameters_T p{};
    p.ManualBurst = 128;
    p.ManualTVG = 40;
    p.ChannelFilter = 1;
    Record.SetFilterBandSettings(BASEBAND_FILTER_BANDS[0]);
    Record.SetBasebandFilterSubSample(24);
    CCalculateScalePercentages scale;
    CCalculateBurstLength burst;
    CCalculateChirpTable chirp;
    CCalculateCorrelationFilter correlation;
    CCalculateTVGTable tvg;
    CCalculateFilterDelay delay;
    CCalculateDisplayRange range;
    CCalculateNumberOfSamplesToProcess process;
    CCalculateFilterSelection selection;
    CConfigureFpga configure;
    vxtest::RecordingFacade fpga(&R.factory);
    fpga.SetRecording(false);
    uint16_t centre = 500;
    auto ping = [&] {
        if (Rebuild)
        {
            centre = centre == 500 ? 520 : 500;
        }
        Record.SetFilterBandSettings(BASEBAND_FILTER_BANDS[0]);  // as the frequency step does
        Record.SetFrequencies(centre, 0, centre, centre, 50, 0);
        scale.Calculate(&Record);
        burst.Calculate(p, &R.algorithm, 15000, &Record, &R.factory);
        chirp.Calculate(p, &Record, &R.factory);
        correlation.Calculate(&Record, &R.factory);
        tvg.Calculate(uint16_t(Rebuild ? 14000 + centre : 15000), p, &R.algorithm, &Record);
        delay.Calculate(p, &Record, &R.factory);
        range.Calculate(15000, &R.algorithm, &Record, &R.factory);
        process.Calculate(&Record);
        selection.Calculate(p, &Record);
        benchmark::DoNotOptimize(configure.Configure(&Record, &fpga, false));
    };
    CountSteadyPings(State, ping);
}

void BM_Vx570CachedPing(benchmark::State& State)
{
    Records r;
    CDatabaseVX570PingMetaData md(&r.factory, 1);
    md.SetWorkingDepth(2000);
    CachedPing(State, r, md, State.range(0) != 0);
}
BENCHMARK(BM_Vx570CachedPing)->Arg(0)->Arg(1)->ArgName("rebuild");

// Each family's whole settings calculation in steady state, without the
// record file writes (see SettingsCalculationScene.h): "allocs/ping" 0.
template <typename SCENE>
void SteadyCalculation(benchmark::State& State, SCENE& Scene)
{
    CountSteadyPings(State, [&Scene] { Scene.Ping(); });
}

template <typename RECORD, VXSounderType_T TYPE>
void BM_SteadyCalculationChannels(benchmark::State& State)
{
    settingsscene::ChannelScene<RECORD> scene(TYPE);
    SteadyCalculation(State, scene);
}
BENCHMARK_TEMPLATE(BM_SteadyCalculationChannels, CDatabasePingMetaData, PRODUCT_TYPE_VX100);
BENCHMARK_TEMPLATE(BM_SteadyCalculationChannels, CDatabaseLumekoPingMetaData, PRODUCT_TYPE_LUMEKO);

void BM_SteadyCalculationVx370(benchmark::State& State)
{
    settingsscene::Vx370Scene scene;
    SteadyCalculation(State, scene);
}
BENCHMARK(BM_SteadyCalculationVx370);

void BM_SteadyCalculationVx570(benchmark::State& State)
{
    settingsscene::Vx570Scene scene;
    SteadyCalculation(State, scene);
}
BENCHMARK(BM_SteadyCalculationVx570);

// Forced rebuild of the largest chirp table (4096 half-cycles, Kaiser).
void BM_ChirpTableRebuild4096(benchmark::State& State)
{
    std::vector<ChirpTableEntry_T> table;
    CountSteadyPings(State, [&table] {
        CCalculateChirpTable::BuildTable(24000, 80000, 4096, 0.016, 86560000, WINDOW_KAISER, table);
        benchmark::DoNotOptimize(table.data());
    });
}
BENCHMARK(BM_ChirpTableRebuild4096);

// Forced rebuild of the longest correlation replica (16 ms burst, band 0).
void BM_CorrelationReplicaRebuild(benchmark::State& State)
{
    CorrelationFilterSettings_T settings{};
    CountSteadyPings(State, [&settings] {
        CCalculateCorrelationFilter::BuildReplica(24, 24000, 80000, 1082000, 0.016, settings);
        benchmark::DoNotOptimize(settings.m_Coefficients.data());
    });
}
BENCHMARK(BM_CorrelationReplicaRebuild);

}
