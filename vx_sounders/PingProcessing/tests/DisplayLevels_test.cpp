// Display levels of the VX100 and Lumeko families: manual and automatic
// gain, colour and clutter, the percentages reported back, and the mapping
// of samples to display bytes.

#include "DisplayLevels.h"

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

}
