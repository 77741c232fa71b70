#include "DisplayLevels.h"

#include "PingMath.h"

#include <algorithm>

namespace DisplayLevels
{

namespace
{

// Numerator / Denominator, 0 where the denominator is 0 (a level range of
// no width: the display settings leave no room for the level).
double Ratio(double Numerator, double Denominator)
{
    return Denominator != 0.0 ? Numerator / Denominator : 0.0;
}

double Clamp(double Value, double Low, double High)
{
    return std::min(std::max(Value, Low), High);
}

double UpdateVX(RunningMean_T& Mean, double Value)
{
    Mean.divisor = VX_MEAN_DIVISOR;
    Mean.weight = VX_MEAN_WEIGHT;
    return Mean.Update(Value);
}

// Percentages the display sends are of 100, of 255 for the legacy converter.
double PercentScale(bool Legacy)
{
    return Legacy ? 255.0 : 100.0;
}

uint8_t ToDisplayByte(double Value, bool Legacy)
{
    const uint8_t byte = PingMath::ToByte(Clamp(Value, 0.0, 255.0));
    return Legacy ? static_cast<uint8_t>(byte >> 1) : byte;
}

// Every input sample, or every second one of a long ping for the legacy converter.
size_t InputStep(size_t Count, bool Legacy)
{
    return Legacy && Count > VX_LEGACY_DECIMATION_SAMPLES ? 2 : 1;
}

}

Level_T Gain(const GainInputs_T& In, RunningMean_T& Mean)
{
    const float top = 255.0f - GAIN_TOP_OFFSET;
    Level_T result = {};
    result.slope = In.distancePerSample * std::max(In.slopeFactor, 0.0);
    if (In.automatic)
    {
        double level = static_cast<double>(In.base) + In.noiseLevel;
        if (In.vx200)
        {
            level += result.slope * In.slopeSamples;
        }
        result.level = static_cast<float>(Mean.Update(level));
    }
    else
    {
        result.level = top * (1.0f - In.percentage * 0.01f);
    }
    // A level above the top or below 0 gives a percentage outside a byte.
    result.percentage = PingMath::ToByte((top - result.level) / top * 100.0f);
    return result;
}

Level_T ColourGain(float GainLevel, const ColourInputs_T& In, RunningMean_T& Mean)
{
    Level_T result = {};
    result.slope = In.distancePerSample * -0.2;
    const float low = GainLevel + GAIN_TOP_OFFSET;
    const float span = COLOUR_FULL_SCALE - low;
    if (In.automatic)
    {
        result.level = static_cast<float>(
            Mean.Update(static_cast<double>(In.peak) + 0.2 * In.distancePerSample * In.peakIndex));
    }
    else
    {
        result.level = low + span * (1.0f - In.percentage * 0.01f);
    }
    // A gain level at the full scale leaves no span: the colour is at its top.
    result.percentage = span != 0.0f ? PingMath::ToByte(100.0f + (low - result.level) / span * 100.0f) : 100;
    return result;
}

Level_T Clutter(const Level_T& Colour, uint8_t AutoTvg, uint8_t ManualTvg, unsigned SampleCount)
{
    const uint8_t percentage = AutoTvg != 0 ? 20 : ManualTvg;
    const unsigned extent = PingMath::ToUnsigned(percentage * 0.005 * SampleCount);
    Level_T result = {};
    result.slope = -0.003 * SampleCount;
    result.level = static_cast<float>(Colour.level - result.slope * extent);
    result.percentage = percentage;
    return result;
}

void MapSamples(const float* Samples, size_t Count, float CorrectionFactor, const Level_T& Gain,
                const Level_T& Colour, const Level_T& Clutter, size_t GainSlopeSamples, uint8_t* Out)
{
    float g = Gain.level;
    float c = Colour.level;
    float k = Clutter.level;
    for (size_t j = 0; j < Count; ++j)
    {
        if (j < GainSlopeSamples)
        {
            g -= static_cast<float>(Gain.slope);
        }
        c += static_cast<float>(Colour.slope);
        k += static_cast<float>(Clutter.slope);
        // The divisor is at least 16: the ceiling never falls below g + 16.
        const float ceiling = std::max(std::max(k, c), g + GAIN_TOP_OFFSET);
        const float v = std::max((Samples[j] + CorrectionFactor - g) * 255.0f, 0.0f) / (ceiling - g);
        Out[j] = PingMath::ToByte(std::min(v, 255.0f));
    }
}

// ---- VX370, VX470 and VX570 ----

Level_T VXClutter(uint8_t Mode, uint8_t Percentage, bool Legacy, float Base, bool KeepFullLevel,
                  uint32_t SampleCount)
{
    // In float, so that the legacy 255 is 100 %.
    const unsigned percentage = Legacy ? PingMath::ToUnsigned(Percentage * 0.39215686f) : Percentage;
    Level_T result = {};
    result.percentage = static_cast<uint8_t>(percentage);
    if (Mode == VX_LEVEL_AUTOMATIC)
    {
        result.level = Base;
        result.slope = Ratio(Base, 0.3 * SampleCount);
    }
    else if (percentage == 0)
    {
        result.level = 0.0f;
        result.slope = 0.0;
    }
    else if (KeepFullLevel)
    {
        result.level = Base;
        result.slope = Ratio(Base, SampleCount * percentage * 0.01);
    }
    else
    {
        result.level = static_cast<float>(percentage * 0.01 * Base);
        result.slope = Ratio(result.level, SampleCount);
    }
    return result;
}

Level_T VXGain(const VXLevelInputs_T& In, float Top, float NoiseFloor, RunningMean_T& Mean)
{
    const double scale = PercentScale(In.legacy);
    Level_T result = {};
    result.slope = In.slope;
    double percentage = 100.0;
    if (In.mode == VX_LEVEL_MANUAL)
    {
        const double f = (scale - In.percentage) / scale;
        result.level = static_cast<float>(f * Top);
        percentage = (1.0 - f) * 100.0;
    }
    else if (In.mode == VX_LEVEL_AUTOMATIC)
    {
        const double a = In.adjustment < 50 ? (50 - In.adjustment) * 0.004 : (In.adjustment - 50) * -0.002;
        const double level = Clamp(NoiseFloor * (1.0 + a), 0.0, Top);
        result.level = static_cast<float>(UpdateVX(Mean, level));
        percentage = (1.0 - Ratio(result.level, Top)) * 100.0;
    }
    else
    {
        // No gain shown: the level of a manual 100 %.
        result.level = 0.0f;
    }
    result.percentage = PingMath::ToByte(percentage);
    return result;
}

Level_T VXColourGain(const VXLevelInputs_T& In, float Maximum, float ColourBase, float GainLevel,
                     RunningMean_T& Mean)
{
    const double scale = PercentScale(In.legacy);
    Level_T result = {};
    result.slope = In.slope;
    double percentage = 0.0;
    if (In.mode == VX_LEVEL_MANUAL)
    {
        const double f = In.percentage / scale;
        result.level = static_cast<float>(f * Maximum);
        percentage = f * 100.0;
    }
    else if (In.mode == VX_LEVEL_AUTOMATIC)
    {
        const double a = (In.adjustment - 50) * 0.01;
        // The span is at least 20: a colour base near the gain level moves the low end down.
        const double low = ColourBase < GainLevel + 20.0f ? ColourBase - 20.0 : GainLevel;
        const double multiplier = Clamp(255.0 / (ColourBase - low) * (1.0 + a), 0.0, Maximum);
        result.level = static_cast<float>(UpdateVX(Mean, multiplier));
        percentage = Ratio(result.level, Maximum) * 100.0;
    }
    else
    {
        // No colour shown: the level of a manual 0 %.
        result.level = 0.0f;
    }
    result.percentage = PingMath::ToByte(percentage);
    return result;
}

size_t VXOutputCount(size_t Count, bool Legacy)
{
    const size_t step = InputStep(Count, Legacy);
    return (Count + step - 1) / step;
}

size_t MapSamplesVX(const float* Samples, size_t Count, const Level_T& Gain, const Level_T& Colour,
                    const Level_T& Clutter, bool Legacy, uint8_t* Out)
{
    const size_t step = InputStep(Count, Legacy);
    double k = Clutter.level;
    double g = Gain.level;
    double c = Colour.level;
    size_t out = 0;
    for (size_t i = 0; i < Count; i += step, ++out)
    {
        k = std::max(k - Clutter.slope, 0.0);
        g -= Gain.slope;
        c += Colour.slope;
        Out[out] = ToDisplayByte((Samples[i] - (k + g)) * c, Legacy);
    }
    return out;
}

Ramp_T VXGainRamp(const VXLevelInputs_T& In, float Top, float SurfaceFloor, float BottomFloor,
                  RunningMean_T& StartMean, RunningMean_T& EndMean)
{
    const double scale = PercentScale(In.legacy);
    Ramp_T result = {0.0f, 0.0f, 100};
    if (In.mode == VX_LEVEL_MANUAL)
    {
        result.start = result.end = static_cast<float>((scale - In.percentage) / scale * Top);
        result.percentage = PingMath::ToByte(In.percentage / scale * 100.0);
    }
    else if (In.mode == VX_LEVEL_AUTOMATIC)
    {
        result.start = static_cast<float>(UpdateVX(StartMean, Clamp(SurfaceFloor, 0.0, Top)));
        result.end = static_cast<float>(UpdateVX(EndMean, Clamp(BottomFloor, 0.0, Top)));
        result.percentage = PingMath::ToByte((1.0 - Ratio(result.start, Top)) * 100.0);
    }
    return result;
}

Ramp_T VXColourRamp(const VXLevelInputs_T& In, float Maximum, float ColourBase, const Ramp_T& Gain,
                    RunningMean_T& StartMean, RunningMean_T& EndMean)
{
    const double scale = PercentScale(In.legacy);
    Ramp_T result = {0.0f, 0.0f, 0};
    if (In.mode == VX_LEVEL_MANUAL)
    {
        result.start = result.end = static_cast<float>(In.percentage / scale * Maximum);
        result.percentage = PingMath::ToByte(In.percentage / scale * 100.0);
    }
    else if (In.mode == VX_LEVEL_AUTOMATIC)
    {
        // A colour base at the gain level leaves no span: the multiplier is at its maximum.
        const auto multiplier = [Maximum, ColourBase](float GainLevel) {
            const double span = static_cast<double>(ColourBase) - GainLevel;
            return span != 0.0 ? Clamp(192.0 / span, 0.0, Maximum) : static_cast<double>(Maximum);
        };
        result.start = static_cast<float>(UpdateVX(StartMean, multiplier(Gain.start)));
        result.end = static_cast<float>(UpdateVX(EndMean, multiplier(Gain.end)));
        result.percentage = PingMath::ToByte(Ratio(result.start, Maximum) * 100.0);
    }
    return result;
}

size_t MapSamplesVXRamp(const float* Samples, size_t Count, const Ramp_T& Gain, const Ramp_T& Colour,
                        uint32_t RampSamples, bool Legacy, uint8_t* Out)
{
    const size_t step = InputStep(Count, Legacy);
    const double colourStep = Ratio(std::max(Colour.end - Colour.start, 0.0f), RampSamples);
    const double gainStep = Ratio(static_cast<double>(Gain.end) - Gain.start, RampSamples);
    size_t out = 0;
    for (size_t i = 0; i < Count; i += step, ++out)
    {
        const double x = Samples[i] > 0.0f ? Samples[i] : 1.0;
        const bool ramping = i < RampSamples;
        const double c = ramping ? Colour.start + i * colourStep : Colour.start;
        const double g = ramping ? Gain.start + i * gainStep : Gain.start;
        Out[out] = ToDisplayByte(c * 1.328125 * (x - g), Legacy);
    }
    return out;
}

}
