// Population of an RX parameter cache from the FPGA cache (VX370, VX470)
// and from the VX570 ping metadata: every receive parameter comes from its
// source, the two percentages of processing are left alone.

#include "PopulateRxParamCache.h"

#include "RecordingFactory.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace
{

// Each test loads its own source with the same values through SetCommon, runs Populate and
// compares the whole cache with Expected(). A value changed in SetCommon must therefore change in
// Expected() too.
class PopulateRxParamCacheTest : public ::testing::Test
{
protected:
    void SetUp() override { m_Env.UseTree(m_Tree); }

    Ruved4PingParameters_T Params(uint8_t Pci)
    {
        // Called once for the input and again for the comparison, so every field not set below is
        // zeroed to make both results equal.
        Ruved4PingParameters_T params;
        std::memset(&params, 0, sizeof(params));
        params.PCI = Pci;
        params.FM = 1;
        params.ManualGain = 63;
        return params;
    }

    // The values every source below is set to, as the cache should hold them.
    static RxParameters_T Expected()
    {
        RxParameters_T p;
        p.SampleDelay = 11;
        p.SamplesToProcess = 16384;
        p.CorrelationScaleFactor = 0.75;
        p.ColourGainPercent = 33;  // set on the cache beforehand
        p.GainPercent = 44;
        p.SelectedElement = 1;
        p.FilterSelection = 3;
        p.FrequencyPercent = 40;
        p.BandwidthPercent = 20;
        p.TransmitPowerPercent = 85;
        p.BurstLengthPercent = 60;
        p.DistancePerSample_m = 0.0125;
        p.SamplesToReceive = 16400;
        p.SettingsFlags = 0x42;
        p.TVGGainLevel = 17;
        p.AuxScalePercent = 91;
        p.PowerScalePercent = 92;
        p.BurstLengthScalePercent = 93;
        p.TransducerImpedance = 120;
        p.BurstLengthInSamples = 13;  // 37 decimated samples, every third delivered
        p.BasebandFilterSelection = 1;
        p.RequestedDepth_cm = 25000;
        p.StartFreq = 1900;  // 190 kHz
        p.EndFreq = 2100;
        return p;
    }

    // Works on any source with these setters. Depths and selected element stay in the tests,
    // because the FPGA cache takes a configuration index for them and the VX570 record does not.
    template <typename SOURCE>
    static void SetCommon(SOURCE& Source)
    {
        Source.SetSampleDelay(11);
        Source.SetNumberOfSamplesToProcess(16384);
        CorrelationFilterSettings_T correlation;
        correlation.m_Coefficients = {{1, 2}};
        correlation.m_DownShift = 1;
        correlation.m_ScaleFactor = 0.75;
        correlation.m_Scaling = 2;
        Source.SetCorrelationTable(correlation);
        // Only the last four arguments have a field in Expected(); 2000 and 200 are the middle and
        // width of 1900..2100.
        Source.SetFrequencies(2000, 200, 1900, 2100, 40, 20);
        Source.SetTransmitPowerPercent(85);
        Source.SetCurrentBurstLengthAsPercent(60);
        Source.SetDistancePerSample(0.0125);
        Source.SetNumberOfSamplesToReceive(16400);
        Source.SetSettingsFlags(0x42);
        Source.SetTVGTable({{1, 5}}, 17);
        Source.SetAuxScalePercent(91);
        Source.SetPowerScalePercent(92);
        Source.SetBurstLengthScalePercent(93);
        Source.SetTransducerImpedance(120);
        // With a sub-sample rate of 2, one sample in 2 + 1 = 3 is delivered: 37 / 3 = 12.33,
        // expected as 13 because a part sample counts as a whole one.
        Source.SetBurstLengthInSamples(37);
        Source.SetSubSampleRate(2);
        BasebandFilterBand_T band;
        std::memset(&band, 0, sizeof(band));
        band.m_BandIndex = 1;
        band.m_FilterNumber = 2;
        Source.SetFilterBandSettings(band);
        // The band's filter number is the selection until the step sets its own.
        Source.SetFilterSelection(3);
    }

    std::unique_ptr<CDatabaseRxParamCache> MakeCache()
    {
        // 33 and 44 are non-zero and differ, so a Populate that cleared or swapped the two
        // percentages would fail the comparison.
        std::unique_ptr<CDatabaseRxParamCache> cache(new CDatabaseRxParamCache(&m_Factory, 0, "_1"));
        cache->SetRxParam4(33);
        cache->SetRxParam5(44);
        return cache;
    }

    // Members are destroyed in reverse order, so the environment guard goes before the tree it
    // points to.
    vxtest::TempTree m_Tree;
    vxtest::EnvGuard m_Env;
    vxtest::RecordingFactory m_Factory;
};

TEST_F(PopulateRxParamCacheTest, FpgaCacheSlotOfThePingFillsEveryField)
{
    CDatabaseFPGACache fpga(&m_Factory, "_1");
    // The other configuration index's slot holds other values.
    fpga.SetWorkingDepth(4, 3000);
    // This setter takes no index, so order matters: 99 is written after index 4 was named,
    // SetCommon's 11 after index 5.
    fpga.SetSampleDelay(99);
    // Differs from the requested 25000, so a cache filled from the working depth would be noticed.
    fpga.SetWorkingDepth(5, 20000);
    fpga.SetRequestedDepth(5, 25000);
    fpga.SetSelectedElement(5, 1, 1);
    SetCommon(fpga);
    std::unique_ptr<CDatabaseRxParamCache> cache = MakeCache();
    DatabaseVX370PingStatistics statistics(&m_Factory, 5);

    CPopulateRxParamCache populate;
    EXPECT_EQ(0, populate.Populate(Params(5), fpga, &statistics, *cache));

    EXPECT_EQ(Expected(), cache->GetRxParams());
    EXPECT_EQ(Params(5), cache->GetPingParams());
    EXPECT_EQ(5, cache->GetPingConfigurationIndex());
    EXPECT_EQ(&statistics, cache->GetPingStatistics());
    // Populating must not announce samples: CProcessPingData::Process skips a cache whose flag is
    // 0.
    EXPECT_EQ(0, cache->GetPingDataReady());
}

TEST_F(PopulateRxParamCacheTest, VX570MetaDataFillsEveryField)
{
    CDatabaseVX570PingMetaData meta(&m_Factory, 1);
    meta.SetWorkingDepth(20000);
    meta.SetRequestedDepth(25000);
    meta.SetSelectedElement(1);
    SetCommon(meta);
    std::unique_ptr<CDatabaseRxParamCache> cache = MakeCache();

    CPopulateRxParamCache populate;
    // The index 9 comes from the ping parameters, and null statistics are accepted and stored as
    // null.
    EXPECT_EQ(0, populate.Populate(Params(9), meta, nullptr, *cache));

    EXPECT_EQ(Expected(), cache->GetRxParams());
    EXPECT_EQ(9, cache->GetPingConfigurationIndex());
    EXPECT_EQ(nullptr, cache->GetPingStatistics());
}

}
