// Display levels: manual and automatic gain, colour and clutter, the
// percentages reported back, and the mapping of samples to display bytes,
// of the VX100 and Lumeko families and of the VX370 family's two variants.

#include "DisplayLevels.h"
#include "PingMath.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{

using namespace DisplayLevels;

GainInputs_T ManualGain(uint8_t Percentage)
{
    GainInputs_T in = {};
    in.percentage = Percentage;
    in.distancePerSample = 2.0;
    return in;
}

TEST(DisplayLevelsTest, ManualGainAndColourPercentagesRoundTrip)
{
    const struct
    {
        uint8_t Gain;
        float GainLevel;
        uint8_t Colour;
        float ColourLevel;
    } rows[] = {
        {0, 239.0f, 0, 500.0f},
        {100, 0.0f, 100, 16.0f},
        {50, 119.5f, 50, 317.75f},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(static_cast<int>(row.Gain));
        RunningMean_T gainMean;
        RunningMean_T colourMean;
        const Level_T gain = Gain(ManualGain(row.Gain), gainMean);
        EXPECT_FLOAT_EQ(row.GainLevel, gain.level);
        EXPECT_EQ(row.Gain, gain.percentage);
        EXPECT_EQ(0.0, gain.slope);
        ColourInputs_T colourIn = {};
        colourIn.percentage = row.Colour;
        colourIn.distancePerSample = 2.0;
        const Level_T colour = ColourGain(gain.level, colourIn, colourMean);
        EXPECT_FLOAT_EQ(row.ColourLevel, colour.level);
        EXPECT_NEAR(row.Colour, colour.percentage, 1);
        EXPECT_DOUBLE_EQ(-0.4, colour.slope);
        EXPECT_EQ(0.0, gainMean.mean);  // manual levels leave the means alone
    }
}

TEST(DisplayLevelsTest, AutomaticLevelsApproachTheMeasuredLevel)
{
    RunningMean_T mean;
    GainInputs_T in = ManualGain(0);
    in.automatic = true;
    in.base = 4.0f;
    in.noiseLevel = 56.0f;
    const float expected[] = {10.0f, 18.333334f, 25.277779f};
    for (float level : expected)
    {
        const Level_T gain = Gain(in, mean);
        EXPECT_FLOAT_EQ(level, gain.level);
    }
    // The VX200 adds the slope over L samples before smoothing.
    RunningMean_T vx200Mean;
    in.vx200 = true;
    in.slopeFactor = 0.5;
    in.slopeSamples = 30;
    EXPECT_FLOAT_EQ((60.0f + 30.0f) / 6.0f, Gain(in, vx200Mean).level);
}

TEST(DisplayLevelsTest, PercentagesStayInsideAByteAndAZeroSpanNeverDivides)
{
    // An automatic gain far above the top gives a negative percentage: 0.
    RunningMean_T mean;
    mean.reset = true;
    GainInputs_T in = ManualGain(0);
    in.automatic = true;
    in.noiseLevel = 5000.0f;
    EXPECT_EQ(0, Gain(in, mean).percentage);
    // A gain level of 484 leaves a colour span of 0.
    RunningMean_T colourMean;
    ColourInputs_T colourIn = {};
    colourIn.percentage = 30;
    const Level_T colour = ColourGain(484.0f, colourIn, colourMean);
    EXPECT_FLOAT_EQ(500.0f, colour.level);
    EXPECT_EQ(100, colour.percentage);
    // An automatic colour far below the span gives more than 255 %: 255.
    colourIn.automatic = true;
    colourIn.peak = -100000.0f;
    colourMean.reset = true;
    EXPECT_EQ(255, ColourGain(0.0f, colourIn, colourMean).percentage);
}

TEST(DisplayLevelsTest, ClutterCeilingFromTvgPercentage)
{
    const Level_T colour = {300.0f, -0.4, 50};
    const struct
    {
        uint8_t AutoTvg;
        uint8_t ManualTvg;
        uint8_t Percentage;
        float Level;
    } rows[] = {
        {1, 77, 20, 300.0f + 3.0f * 100},  // AutoTvg forces 20 %: 100 samples of 1000
        {0, 10, 10, 300.0f + 3.0f * 50},
        {0, 0, 0, 300.0f},
    };
    for (const auto& row : rows)
    {
        const Level_T clutter = Clutter(colour, row.AutoTvg, row.ManualTvg, 1000);
        EXPECT_EQ(row.Percentage, clutter.percentage);
        EXPECT_DOUBLE_EQ(-3.0, clutter.slope);
        EXPECT_FLOAT_EQ(row.Level, clutter.level);
    }
}

TEST(DisplayLevelsTest, SamplesMapBetweenGainAndCeiling)
{
    const Level_T gain = {10.0f, 0.0, 0};
    const Level_T colour = {110.0f, 0.0, 0};
    const Level_T clutter = {0.0f, 0.0, 0};
    const std::vector<float> samples = {5.0f, 10.0f, 60.0f, 110.0f, 1e9f, -1e9f};
    std::vector<uint8_t> out(samples.size());
    MapSamples(samples.data(), samples.size(), 0.0f, gain, colour, clutter, 0, out.data());
    EXPECT_EQ((std::vector<uint8_t>{0, 0, 127, 255, 255, 0}), out);

    // A flat ceiling right at the gain level still divides by 16.
    const Level_T low = {0.0f, 0.0, 0};
    const std::vector<float> small = {8.0f};
    MapSamples(small.data(), 1, 0.0f, low, low, low, 0, out.data());
    EXPECT_EQ(127, out[0]);

    // The gain slope steps before each sample, only inside the slope samples.
    const Level_T sloped = {10.0f, 2.0, 0};
    const std::vector<float> flat(4, 14.0f);
    MapSamples(flat.data(), 4, 0.0f, sloped, low, low, 2, out.data());
    // g: 8, 6, 6, 6 with ceiling g + 16.
    EXPECT_EQ((std::vector<uint8_t>{95, 127, 127, 127}), std::vector<uint8_t>(out.begin(), out.begin() + 4));
}

// ---- VX370 family ----

VXLevelInputs_T VXIn(uint8_t Mode, uint8_t Percentage, uint8_t Adjustment = 50, bool Legacy = false)
{
    return VXLevelInputs_T{Mode, Percentage, Adjustment, Legacy, 0.0};
}

TEST(DisplayLevelsVXTest, ManualAndMissingLevelsOfVariantA)
{
    const struct
    {
        VXLevelInputs_T In;
        float GainLevel;
        uint8_t GainPercentage;
        float ColourLevel;  // maximum 15
        uint8_t ColourPercentage;
    } rows[] = {
        {VXIn(0, 25), 191.25f, 25, 3.75f, 25},
        {VXIn(0, 0), 255.0f, 0, 0.0f, 0},
        {VXIn(0, 100), 0.0f, 100, 15.0f, 100},
        {VXIn(0, 255, 50, true), 0.0f, 100, 15.0f, 100},  // legacy converter: of 255
        {VXIn(0, 51, 50, true), 204.0f, 19, 3.0f, 20},  // (1 - 0.8) x 100 truncates to 19
        {VXIn(7, 40), 0.0f, 100, 0.0f, 0},                 // no level shown
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(::testing::Message() << int(row.In.mode) << "/" << int(row.In.percentage));
        RunningMean_T gainMean;
        RunningMean_T colourMean;
        const Level_T gain = VXGain(row.In, 255.0f, 80.0f, gainMean);
        EXPECT_FLOAT_EQ(row.GainLevel, gain.level);
        EXPECT_EQ(row.GainPercentage, gain.percentage);
        const Level_T colour = VXColourGain(row.In, 15.0f, 100.0f, gain.level, colourMean);
        EXPECT_FLOAT_EQ(row.ColourLevel, colour.level);
        EXPECT_EQ(row.ColourPercentage, colour.percentage);
        EXPECT_EQ(0.0, gainMean.mean);  // manual levels leave the means alone
        EXPECT_EQ(0.0, colourMean.mean);
    }
}

TEST(DisplayLevelsVXTest, AutomaticLevelsOfVariantATrimSmoothAndClamp)
{
    const struct
    {
        uint8_t Adjustment;
        float NoiseFloor;
        float FirstGain;  // (floor x (1 + trim), clamped to 0..255) / 8
    } gains[] = {
        {50, 80.0f, 10.0f},
        {0, 80.0f, 12.0f},    // +20 %
        {100, 80.0f, 9.0f},   // -10 %
        {50, 3.4028235e38f, 31.875f},  // no quiet sector: the top
    };
    for (const auto& row : gains)
    {
        SCOPED_TRACE(int(row.Adjustment));
        RunningMean_T mean;
        const Level_T gain = VXGain(VXIn(1, 0, row.Adjustment), 255.0f, row.NoiseFloor, mean);
        EXPECT_FLOAT_EQ(row.FirstGain, gain.level);
        EXPECT_EQ(PingMath::ToByte((1.0 - row.FirstGain / 255.0) * 100.0), gain.percentage);
        EXPECT_EQ(8.0, mean.divisor);
        EXPECT_EQ(7.0, mean.weight);
    }
    // The colour span is at least 20 below the colour base.
    const struct
    {
        float ColourBase;
        float GainLevel;
        uint8_t Adjustment;
        float Multiplier;  // before smoothing
    } colours[] = {
        {100.0f, 90.0f, 50, 255.0f / 20.0f},
        {100.0f, 49.0f, 50, 5.0f},
        {100.0f, 49.0f, 100, 7.5f},  // +50 %
        {100.0f, 99.0f, 100, 15.0f},  // clamped to the maximum
    };
    for (const auto& row : colours)
    {
        SCOPED_TRACE(row.GainLevel);
        RunningMean_T mean;
        const Level_T colour = VXColourGain(VXIn(1, 0, row.Adjustment), 15.0f, row.ColourBase, row.GainLevel, mean);
        EXPECT_FLOAT_EQ(row.Multiplier / 8.0f, colour.level);
    }
    // Over pings the automatic gain approaches the floor.
    RunningMean_T mean;
    float level = 0.0f;
    for (int ping = 0; ping < 60; ++ping)
    {
        level = VXGain(VXIn(1, 0), 255.0f, 80.0f, mean).level;
    }
    EXPECT_NEAR(80.0f, level, 0.05f);
}

TEST(DisplayLevelsVXTest, ClutterOfVariantA)
{
    const struct
    {
        uint8_t Mode;
        uint8_t Percentage;
        bool Legacy;
        bool KeepFullLevel;
        float Level;
        double Slope;
    } rows[] = {
        {1, 0, false, true, 50.0f, 50.0 / 300.0},
        {0, 0, false, true, 0.0f, 0.0},
        {0, 40, false, true, 50.0f, 50.0 / 400.0},
        {0, 40, false, false, 20.0f, 20.0 / 1000.0},
        {0, 255, true, true, 50.0f, 50.0 / 1000.0},  // legacy 255 counts as 100 %
        {0, 1, true, true, 0.0f, 0.0},               // legacy 1: 0 %
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(::testing::Message() << int(row.Mode) << "/" << int(row.Percentage));
        const Level_T clutter = VXClutter(row.Mode, row.Percentage, row.Legacy, 50.0f, row.KeepFullLevel, 1000);
        EXPECT_FLOAT_EQ(row.Level, clutter.level);
        EXPECT_DOUBLE_EQ(row.Slope, clutter.slope);
    }
    // No samples: no slope rather than a division by zero.
    EXPECT_EQ(0.0, VXClutter(1, 0, false, 50.0f, true, 0).slope);
}

TEST(DisplayLevelsVXTest, VariantAMapsAboveClutterAndGainTimesColour)
{
    const Level_T gain = {10.0f, 0.0, 0};
    const Level_T colour = {2.0f, 0.0, 0};
    const Level_T noClutter = {0.0f, 0.0, 0};
    const std::vector<float> samples = {5.0f, 10.0f, 60.0f, 137.5f, 200.0f};
    std::vector<uint8_t> out(samples.size(), 9);
    EXPECT_EQ(5u, MapSamplesVX(samples.data(), samples.size(), gain, colour, noClutter, false, out.data()));
    EXPECT_EQ((std::vector<uint8_t>{0, 0, 100, 255, 255}), out);

    // The clutter level falls by its slope before each sample, never below 0.
    const Level_T clutter = {30.0f, 20.0, 0};
    std::vector<float> flat(3, 40.0f);
    EXPECT_EQ(3u, MapSamplesVX(flat.data(), 3, gain, colour, clutter, false, out.data()));
    EXPECT_EQ((std::vector<uint8_t>{40, 60, 60}), std::vector<uint8_t>(out.begin(), out.begin() + 3));

    // The legacy converter halves every byte.
    EXPECT_EQ(5u, MapSamplesVX(samples.data(), samples.size(), gain, colour, noClutter, true, out.data()));
    EXPECT_EQ((std::vector<uint8_t>{0, 0, 50, 127, 127}), out);
}

TEST(DisplayLevelsVXTest, LegacyConverterTakesEverySecondSampleOfALongPing)
{
    const Level_T gain = {0.0f, 0.0, 0};
    const Level_T colour = {1.0f, 0.0, 0};
    const Level_T clutter = {0.0f, 0.0, 0};
    std::vector<float> samples(VX_LEGACY_DECIMATION_SAMPLES + 1);
    for (size_t i = 0; i < samples.size(); ++i)
    {
        samples[i] = static_cast<float>(i % 256);
    }
    std::vector<uint8_t> out(samples.size(), 0xEE);
    EXPECT_EQ(50001u, VXOutputCount(samples.size(), true));
    EXPECT_EQ(50001u, MapSamplesVX(samples.data(), samples.size(), gain, colour, clutter, true, out.data()));
    for (size_t i = 0; i < 50001u; ++i)
    {
        ASSERT_EQ(((2 * i) % 256) >> 1, out[i]) << i;
    }
    EXPECT_EQ(0xEE, out[50001]);
    // Up to the limit, and without the converter, every sample.
    EXPECT_EQ(VX_LEGACY_DECIMATION_SAMPLES, VXOutputCount(VX_LEGACY_DECIMATION_SAMPLES, true));
    EXPECT_EQ(samples.size(), VXOutputCount(samples.size(), false));
}

TEST(DisplayLevelsVXTest, VariantBLevels)
{
    const struct
    {
        VXLevelInputs_T In;
        float SurfaceFloor;
        float BottomFloor;
        Ramp_T Gain;
    } gains[] = {
        {VXIn(0, 20), 0.0f, 0.0f, {136.0f, 136.0f, 20}},  // top 170
        {VXIn(0, 255, 50, true), 0.0f, 0.0f, {0.0f, 0.0f, 100}},
        {VXIn(1, 0), 80.0f, 400.0f, {10.0f, 170.0f / 8.0f, 94}},
        {VXIn(3, 50), 80.0f, 80.0f, {0.0f, 0.0f, 100}},
    };
    for (const auto& row : gains)
    {
        SCOPED_TRACE(int(row.In.mode));
        RunningMean_T start;
        RunningMean_T end;
        const Ramp_T gain = VXGainRamp(row.In, 170.0f, row.SurfaceFloor, row.BottomFloor, start, end);
        EXPECT_FLOAT_EQ(row.Gain.start, gain.start);
        EXPECT_FLOAT_EQ(row.Gain.end, gain.end);
        EXPECT_EQ(row.Gain.percentage, gain.percentage);
    }
    const Ramp_T gain = {40.0f, 100.0f, 0};
    const struct
    {
        VXLevelInputs_T In;
        float ColourBase;
        Ramp_T Colour;
    } colours[] = {
        {VXIn(0, 40), 0.0f, {6.0f, 6.0f, 40}},
        {VXIn(1, 0), 104.0f, {3.0f / 8.0f, 15.0f / 8.0f, 2}},  // 192 / 64, and 192 / 4 clamped to 15
        {VXIn(1, 0), 100.0f, {3.2f / 8.0f, 15.0f / 8.0f, 2}},  // no span at the bottom: the maximum
        {VXIn(1, 0), 30.0f, {0.0f, 0.0f, 0}},                  // colour base below the gain: 0
        {VXIn(9, 40), 100.0f, {0.0f, 0.0f, 0}},
    };
    for (const auto& row : colours)
    {
        SCOPED_TRACE(row.ColourBase);
        RunningMean_T start;
        RunningMean_T end;
        const Ramp_T colour = VXColourRamp(row.In, 15.0f, row.ColourBase, gain, start, end);
        EXPECT_FLOAT_EQ(row.Colour.start, colour.start);
        EXPECT_FLOAT_EQ(row.Colour.end, colour.end);
        EXPECT_EQ(row.Colour.percentage, colour.percentage);
    }
}

TEST(DisplayLevelsVXTest, VariantBRampsToTheBottomAndReturnsToTheStartLevels)
{
    const Ramp_T gain = {10.0f, 20.0f, 0};
    const Ramp_T colour = {1.0f, 2.0f, 0};
    // Ramp over 10 samples: sample i has gain 10 + i and colour 1 + 0.1 i.
    std::vector<float> samples(14, 60.0f);
    samples[2] = -5.0f;  // no echo at all counts as 1.0
    std::vector<uint8_t> out(samples.size());
    EXPECT_EQ(14u, MapSamplesVXRamp(samples.data(), samples.size(), gain, colour, 10, false, out.data()));
    const std::vector<uint8_t> expected = {66, 71, 0, 81, 85, 89, 93, 97, 100, 103, 66, 66, 66, 66};
    EXPECT_EQ(expected, out);
    // A bottom at sample 0 leaves the start levels everywhere.
    EXPECT_EQ(14u, MapSamplesVXRamp(samples.data(), samples.size(), gain, colour, 0, true, out.data()));
    EXPECT_EQ(33, out[0]);
    EXPECT_EQ(33, out[13]);
}

}
