#include "TRScene.h"

#include "TRPingStream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <vector>

namespace
{

size_t PeakAfter(const std::vector<uint8_t>& Samples, size_t From)
{
    size_t peak = From;
    for (size_t i = From; i < Samples.size(); ++i)
    {
        peak = Samples[i] > Samples[peak] ? i : peak;
    }
    return peak;
}

TEST(TRScene, SameSeedSamePingDifferentPingOtherNoise)
{
    TRSceneSettings_T settings;
    settings.m_Seed = 77;
    CTRScene scene(settings);
    EXPECT_EQ(scene.Samples(0, 1024, 20, 5), CTRScene(settings).Samples(0, 1024, 20, 5));
    EXPECT_NE(scene.Samples(0, 1024, 20, 5), scene.Samples(0, 1024, 20, 6));
    EXPECT_NE(scene.Samples(0, 1024, 20, 5), scene.Samples(1, 1024, 20, 5));
    EXPECT_EQ(1024u, scene.Samples(0, 5000, 20, 1).size());
}

struct BottomCase_T
{
    int32_t m_DepthCm;
    unsigned int m_Decimation;
    long m_Sample;  // -1: none
};

TEST(TRScene, BottomEchoSitsAtTheDepthForTheDecimation)
{
    const std::vector<BottomCase_T> cases = {
        {200, 20, 267}, {300, 20, 400}, {610, 17, 958}, {1000, 20, 1335}, {INT_MIN, 20, -1}, {0, 20, -1}};
    for (const BottomCase_T& row : cases)
    {
        TRSceneSettings_T settings;
        settings.m_DepthCm = row.m_DepthCm;
        CTRScene scene(settings);
        EXPECT_EQ(row.m_Sample, scene.BottomSample(row.m_Decimation)) << row.m_DepthCm;
        // The echo levels.
        std::vector<uint8_t> samples =
            scene.Levels(0, 1024, row.m_Decimation * CTRScene::METRES_PER_DECIMATION_STEP, 1);
        if (row.m_Sample >= 0 && row.m_Sample < 1024)
        {
            // The echo begins at the bottom's sample and peaks three after.
            EXPECT_EQ(static_cast<size_t>(row.m_Sample) + 3, PeakAfter(samples, 40)) << row.m_DepthCm;
            EXPECT_GE(samples[static_cast<size_t>(row.m_Sample)], 150) << row.m_DepthCm;
            EXPECT_LE(samples[static_cast<size_t>(row.m_Sample) - 1], 24) << row.m_DepthCm;
        }
    }
}

TEST(TRScene, RingDownSecondEchoAndSamplesThatAreTheScenesOnly)
{
    TRSceneSettings_T settings;
    settings.m_DepthCm = 200;
    settings.m_NoiseLevel = 10;
    CTRScene scene(settings);
    std::vector<uint8_t> samples = scene.Samples(0, 1024, 20, 1);
    EXPECT_EQ(255, samples[0]);
    // To the last sample: no byte of the line or the stream among them.
    for (size_t i = 1000; i < samples.size(); ++i)
    {
        EXPECT_LE(samples[i], 10) << i;
    }
    EXPECT_LE(samples[537], 10);
    scene.SetSecondEcho(true);
    EXPECT_EQ(115, scene.Samples(0, 1024, 20, 1)[537]);

    // No bottom, no noise, no ring-down: every sample 0, and only the
    // stream's framing and trailer words beside them.
    TRSceneSettings_T silent;
    silent.m_DepthCm = INT_MIN;
    silent.m_NoiseLevel = 0;
    silent.m_RingDownSamples = 0;
    const std::vector<uint8_t> none = CTRScene(silent).Samples(0, 993, 76, 1);
    EXPECT_EQ(std::vector<uint8_t>(993, 0), none);
    const std::vector<uint8_t> stream = CTRScene::PingStream(none);
    ASSERT_EQ(TRPingStream::StreamLength(993), stream.size());
    EXPECT_EQ(CTRScene::STREAM_LEAD[0], stream[0]);
    EXPECT_EQ(CTRScene::STREAM_LEAD[1], stream[1]);
    EXPECT_EQ(CTRScene::STREAM_TAIL, stream.back());
    for (size_t i = 0; i < 993; ++i)
    {
        const size_t block = i / 128;
        EXPECT_EQ(0, stream[2 + 132 * block + i % 128]) << i;
    }
}

// A weak bottom: its own echo at the peak a scene line sets within its
// bounds, where it was, and a layer above it keeps its own level.
TEST(TRScene, AWeakBottomKeepsItsPlaceAndTheLayerItsLevel)
{
    TRSceneSettings_T settings;
    settings.m_DepthCm = 1000;
    settings.m_NoiseLevel = 0;
    settings.m_RingDownSamples = 0;
    CTRScene scene(settings);
    for (const char* refused : {"bottom-level 0", "bottom-level 256", "bottom-level x", "bottom-level 90 1"})
    {
        EXPECT_FALSE(scene.ApplyCommand(refused)) << refused;
    }
    const double mps = 0.05;  // the bottom at sample 200, its peak at 203
    EXPECT_EQ(230, scene.Levels(0, 400, mps, 1)[203]);
    ASSERT_TRUE(scene.ApplyCommand("bottom-level 90"));
    ASSERT_TRUE(scene.ApplyCommand("layer 500"));
    ASSERT_TRUE(scene.ApplyCommand("layer-level 110"));
    std::vector<uint8_t> samples = scene.Levels(0, 400, mps, 1);
    EXPECT_EQ(90, samples[203]);
    EXPECT_EQ(253, samples[103]);
    EXPECT_EQ(0, samples[95]);
    ASSERT_TRUE(scene.ApplyCommand("layer none"));
    samples = scene.Levels(0, 400, mps, 1);
    EXPECT_EQ(0, samples[103]);
    EXPECT_EQ(90, samples[203]);
}

// A bottom whose echo dips every few pings: in those pings its echo and
// its second echo peak at the dip's share of their level, in the others
// at their level; the layer above keeps its own.
TEST(TRScene, ABottomsEchoDipsEveryFewPings)
{
    TRSceneSettings_T settings;
    settings.m_DepthCm = 1000;
    settings.m_NoiseLevel = 0;
    settings.m_RingDownSamples = 0;
    settings.m_SecondEcho = true;
    CTRScene scene(settings);
    for (const char* refused : {"bottom-dip 1", "bottom-dip 1001", "bottom-dip -1", "bottom-dip x", "bottom-dip 5 1",
                                "bottom-dip-level 101", "bottom-dip-level x"})
    {
        EXPECT_FALSE(scene.ApplyCommand(refused)) << refused;
    }
    ASSERT_TRUE(scene.ApplyCommand("layer 500"));
    ASSERT_TRUE(scene.ApplyCommand("bottom-dip 5"));
    const double mps = 0.05;  // the bottom at sample 200, its peak at 203
    std::string peaks;
    for (uint32_t ping = 0; ping < 10; ++ping)
    {
        const std::vector<uint8_t> samples = scene.Levels(0, 500, mps, ping);
        peaks += " " + std::to_string(samples[203]) + "/" + std::to_string(samples[403]) + "/" +
                 std::to_string(samples[103]);
    }
    EXPECT_EQ(" 230/115/230 230/115/230 230/115/230 230/115/230 138/69/230"
              " 230/115/230 230/115/230 230/115/230 230/115/230 138/69/230",
              peaks);
    ASSERT_TRUE(scene.ApplyCommand("bottom-dip-level 30"));
    EXPECT_EQ(69, scene.Levels(0, 500, mps, 4)[203]);
    ASSERT_TRUE(scene.ApplyCommand("bottom-dip 0"));
    EXPECT_EQ(230, scene.Levels(0, 500, mps, 4)[203]);
}

// A soft bottom: its echo fades over the range a scene line sets, the same
// at every sampling (a hard bottom's over BOTTOM_TAIL samples), falling
// from half its peak to nothing; so does its second echo.
TEST(TRScene, ASoftBottomsEchoFadesOverItsRangeAtEverySampling)
{
    TRSceneSettings_T settings;
    settings.m_DepthCm = 1000;
    settings.m_NoiseLevel = 0;
    settings.m_RingDownSamples = 0;
    CTRScene scene(settings);
    for (const char* refused : {"bottom-tail -1", "bottom-tail 5001", "bottom-tail x", "bottom-tail 100 1"})
    {
        EXPECT_FALSE(scene.ApplyCommand(refused)) << refused;
    }
    // The bottom's sample and the tail's samples (from the peak, 3 samples
    // past the bottom), for each sampling: half way along it, the echo
    // holds a quarter of its peak; at its last sample, a little; past it,
    // nothing.
    struct Row_T
    {
        const char* m_Line;
        double m_MetresPerSample;
        size_t m_Bottom;
        size_t m_Tail;
    };
    const Row_T rows[] = {
        {"bottom-tail 0", 0.05, 200, CTRScene::BOTTOM_TAIL},
        {"bottom-tail 1000", 0.05, 200, 200},
        {"bottom-tail 1000", 0.1, 100, 100},
    };
    for (const Row_T& row : rows)
    {
        SCOPED_TRACE(std::string(row.m_Line) + " at " + std::to_string(row.m_MetresPerSample) + " m a sample");
        ASSERT_TRUE(scene.ApplyCommand(row.m_Line));
        const std::vector<uint8_t> samples = scene.Levels(0, 1000, row.m_MetresPerSample, 1);
        const size_t peak = row.m_Bottom + 3;
        EXPECT_EQ(230, samples[peak]);
        EXPECT_EQ(58, samples[peak + row.m_Tail / 2]);
        EXPECT_GT(samples[peak + row.m_Tail - 1], 0);
        EXPECT_EQ(0, samples[peak + row.m_Tail]);
    }
    // The second echo, at twice the depth and half the peak, as long.
    ASSERT_TRUE(scene.ApplyCommand("second-echo on"));
    const std::vector<uint8_t> samples = scene.Levels(0, 1000, 0.1, 1);
    EXPECT_EQ(115, samples[200 + 3]);
    EXPECT_EQ(29, samples[200 + 3 + 50]);
    EXPECT_GT(samples[200 + 3 + 99], 0);
    EXPECT_EQ(0, samples[200 + 3 + 100]);
}

// A transducer's own ring-down: the same range at every sampling, loud
// over it and gone after it, its level and beats changing from ping to
// ping by the wobble; set by scene lines within their bounds.
TEST(TRScene, ATransducersRingDownLastsItsRangeAndWobbles)
{
    CTRScene scene{TRSceneSettings_T()};
    for (const char* refused : {"ring-down 2001", "ring-down -1", "ring-down x", "ring-down-wobble 101",
                                "ring-down 300 40"})
    {
        EXPECT_FALSE(scene.ApplyCommand(refused)) << refused;
    }
    EXPECT_EQ(0u, scene.Settings().m_RingDownCm);
    ASSERT_TRUE(scene.ApplyCommand("ring-down 300"));
    ASSERT_TRUE(scene.ApplyCommand("ring-down-wobble 40"));
    ASSERT_TRUE(scene.ApplyCommand("depth none"));
    EXPECT_EQ(300u, scene.Settings().m_RingDownCm);
    EXPECT_EQ(40, scene.Settings().m_RingDownWobblePercent);

    struct Row_T
    {
        double m_MetresPerSample;
        size_t m_Samples;
    };
    const Row_T rows[] = {{0.05, 60}, {0.0063, 477}, {0.6, 5}, {3.07, 1}};
    for (const Row_T& row : rows)
    {
        SCOPED_TRACE(row.m_MetresPerSample);
        EXPECT_EQ(row.m_Samples, scene.RingDownSamples(row.m_MetresPerSample));
    }
    std::vector<long> levels;
    for (uint32_t ping = 0; ping < 10; ++ping)
    {
        SCOPED_TRACE(ping);
        const std::vector<uint8_t> samples = scene.Levels(0, 200, 0.05, ping);
        // Its level at the transmit: full less up to 40 %, and beats of up to 40 %.
        EXPECT_GE(samples[0], 255 * 0.6 * 0.6);
        const CTRScene::RingDown_T ring = scene.RingDownOf(ping);
        EXPECT_GE(ring.m_Level, 153);
        EXPECT_LE(ring.m_Level, 255);
        levels.push_back(ring.m_Level);
        for (size_t i = 60; i < samples.size(); ++i)
        {
            EXPECT_LE(samples[i], scene.Settings().m_NoiseLevel) << i;
        }
    }
    std::sort(levels.begin(), levels.end());
    EXPECT_NE(levels.front(), levels.back());

    ASSERT_TRUE(scene.ApplyCommand("ring-down-wobble 0"));
    EXPECT_EQ(255, scene.RingDownOf(3).m_Level);
    EXPECT_EQ(0.0, scene.RingDownOf(3).m_BeatDepth);
}

// A layer in the water: an echo of the bottom's shape at its own depth and
// level, set and cleared by scene lines within their bounds.
TEST(TRScene, ALayerIsAnEchoOfTheBottomsShapeAtItsDepthAndLevel)
{
    TRSceneSettings_T settings;
    settings.m_DepthCm = 2000;
    settings.m_NoiseLevel = 0;
    settings.m_RingDownSamples = 0;
    CTRScene scene(settings);
    for (const char* refused : {"layer -1", "layer x", "layer-level 111", "layer-level -1", "layer 1000 50"})
    {
        EXPECT_FALSE(scene.ApplyCommand(refused)) << refused;
    }
    EXPECT_EQ(INT_MIN, scene.Settings().m_LayerCm);
    const double METRES_PER_SAMPLE = 0.05;
    const std::vector<uint8_t> bottomOnly = scene.Levels(0, 1024, METRES_PER_SAMPLE, 1);
    ASSERT_TRUE(scene.ApplyCommand("layer 1000"));
    struct Row_T
    {
        const char* m_Level;
        int m_Peak;
    };
    const Row_T rows[] = {{"layer-level 100", 230}, {"layer-level 50", 115}, {"layer-level 110", 253}};
    for (const Row_T& row : rows)
    {
        SCOPED_TRACE(row.m_Level);
        ASSERT_TRUE(scene.ApplyCommand(row.m_Level));
        const std::vector<uint8_t> samples = scene.Levels(0, 1024, METRES_PER_SAMPLE, 1);
        // The layer's echo begins at its sample (200) and peaks three after;
        // as loud as the bottom's, it is the bottom's echo over again. The
        // bottom's is as it was.
        EXPECT_EQ(0, samples[199]);
        EXPECT_GT(samples[200], 0);
        EXPECT_EQ(row.m_Peak, samples[203]);
        if (row.m_Peak == bottomOnly[403])
        {
            EXPECT_EQ(std::vector<uint8_t>(bottomOnly.begin() + 400, bottomOnly.begin() + 450),
                      std::vector<uint8_t>(samples.begin() + 200, samples.begin() + 250));
        }
        EXPECT_EQ(std::vector<uint8_t>(bottomOnly.begin() + 300, bottomOnly.end()),
                  std::vector<uint8_t>(samples.begin() + 300, samples.end()));
    }
    ASSERT_TRUE(scene.ApplyCommand("layer none"));
    EXPECT_EQ(bottomOnly, scene.Levels(0, 1024, METRES_PER_SAMPLE, 1));
}

struct StreamCase_T
{
    size_t m_Samples;
    size_t m_Bytes;
};

TEST(TRScene, PingStreamLayout)
{
    const std::vector<StreamCase_T> cases = {{0, 3}, {127, 130}, {128, 135}, {512, 531}, {516, 535}, {993, 1024},
                                            {1024, 1059}};
    CTRScene scene{TRSceneSettings_T()};
    for (const StreamCase_T& row : cases)
    {
        std::vector<uint8_t> samples = scene.Samples(1, row.m_Samples, 10, 3);
        std::vector<uint8_t> stream = CTRScene::PingStream(samples);
        ASSERT_EQ(row.m_Bytes, stream.size()) << row.m_Samples;
        EXPECT_EQ(0x13, stream[0]);
        EXPECT_EQ(0x11, stream[1]);
        EXPECT_EQ(CTRScene::STREAM_TAIL, stream.back());
        if (row.m_Samples >= 128)
        {
            EXPECT_EQ(samples[127], stream[129]);
            uint16_t mean = static_cast<uint16_t>((stream[130] << 8) | stream[131]);
            uint16_t maximum = static_cast<uint16_t>((stream[132] << 8) | stream[133]);
            EXPECT_EQ(CTRScene::BlockMean(samples.data()), mean >> 4);
            EXPECT_EQ(CTRScene::BlockMaximum(samples.data()), maximum >> 4);
            EXPECT_EQ(255 * 16, maximum >> 4);
        }
    }
}

TEST(TRScene, VersionReport)
{
    TRSceneSettings_T settings;
    settings.m_VersionMajor = 4;
    settings.m_VersionMinor = 19;
    std::vector<uint8_t> report = CTRScene(settings).VersionReport();
    ASSERT_EQ(1024u, report.size());
    EXPECT_EQ(4, report[2]);
    EXPECT_EQ(19, report[3]);
}

}
