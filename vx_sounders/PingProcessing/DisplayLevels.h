#ifndef DISPLAY_LEVELS_H
#define DISPLAY_LEVELS_H

// Display mapping: the gain level (maps to 0, normally the noise floor),
// the colour-gain level (full scale on the VX100 and Lumeko families, a
// multiplier on the VX370 family) and the clutter level near the surface,
// each automatic (smoothed from ping to ping) or from the display's
// percentage, then each sample mapped to a display byte.
// Levels are in sample units; slopes are level change per sample.

#include "RunningMean.h"

#include <cstddef>
#include <cstdint>

namespace DisplayLevels
{

// Level at the first sample, its change per sample, and the percentage
// reported back to the display.
struct Level_T
{
    float level;
    double slope;
    uint8_t percentage;
};

constexpr float GAIN_TOP_OFFSET = 16.0f;  // the gain top is 255 - 16
constexpr float COLOUR_FULL_SCALE = 500.0f;

struct GainInputs_T
{
    bool automatic;             // gain mode 1
    uint8_t percentage;         // manual gain, 0..100
    double distancePerSample;   // m per sample
    double slopeFactor;         // d: 0 except on the VX200
    float base;                 // added to the noise level
    float noiseLevel;           // quietest block mean + correction factor
    unsigned slopeSamples;      // L: VX200 samples the slope runs over
    bool vx200;
};
Level_T Gain(const GainInputs_T& In, RunningMean_T& Mean);

struct ColourInputs_T
{
    bool automatic;            // colour gain mode 1
    uint8_t percentage;        // manual colour gain, 0..100
    double distancePerSample;  // m per sample
    float peak;                // peak level of the ping statistics
    uint32_t peakIndex;        // first sample of the block that holds it
};
Level_T ColourGain(float GainLevel, const ColourInputs_T& In, RunningMean_T& Mean);

// AutoTvg not 0 forces 20 %; otherwise ManualTvg is the percentage.
Level_T Clutter(const Level_T& Colour, uint8_t AutoTvg, uint8_t ManualTvg, unsigned SampleCount);

// Maps Count samples to bytes. The gain slope applies only while j <
// GainSlopeSamples (VX100: L; Lumeko: every sample).
void MapSamples(const float* Samples, size_t Count, float CorrectionFactor, const Level_T& Gain,
                const Level_T& Colour, const Level_T& Clutter, size_t GainSlopeSamples, uint8_t* Out);

// ---- VX370, VX470 and VX570 ----
// Samples are the 16-bit echo scaled to 0..255. Two variants: A (one level
// each, sloping along the ping) and B (gain and colour ramp from the
// surface to the bottom, then hold their start values).

// The legacy display converter (converter mode 1) sends percentages of
// 255, takes 7-bit bytes, and only every second sample of a ping longer
// than this.
constexpr size_t VX_LEGACY_DECIMATION_SAMPLES = 100000;
// Automatic levels of this family smooth over more pings.
constexpr double VX_MEAN_DIVISOR = 8.0;
constexpr double VX_MEAN_WEIGHT = 7.0;

enum VXLevelMode_T
{
    VX_LEVEL_MANUAL = 0,
    VX_LEVEL_AUTOMATIC = 1
};

// One level as the display sets it.
struct VXLevelInputs_T
{
    uint8_t mode;        // VXLevelMode_T; any other value shows no level
    uint8_t percentage;  // manual level, of 100 (of 255 for the legacy converter)
    uint8_t adjustment;  // automatic level trim, 0..100, 50 neutral
    bool legacy;         // converter mode 1
    double slope;        // change per sample
};

// Clutter offset of variant A: Mode 1 automatic, else Percentage (of 255
// for the legacy converter); Base the full offset, falling to 0 over the
// ping; KeepFullLevel starts a manual offset at Base and lets the
// percentage set how far down the ping it reaches.
Level_T VXClutter(uint8_t Mode, uint8_t Percentage, bool Legacy, float Base, bool KeepFullLevel,
                  uint32_t SampleCount);
// Gain level of variant A, 0..Top; automatic: NoiseFloor trimmed by the
// adjustment, smoothed in Mean.
Level_T VXGain(const VXLevelInputs_T& In, float Top, float NoiseFloor, RunningMean_T& Mean);
// Colour multiplier of variant A, 0..Maximum; automatic: 255 over the span
// from the gain level (at least 20 below ColourBase) to ColourBase.
Level_T VXColourGain(const VXLevelInputs_T& In, float Maximum, float ColourBase, float GainLevel,
                     RunningMean_T& Mean);

// Samples the output of Count input samples holds.
size_t VXOutputCount(size_t Count, bool Legacy);
// Variant A mapping; returns the bytes written (VXOutputCount).
size_t MapSamplesVX(const float* Samples, size_t Count, const Level_T& Gain, const Level_T& Colour,
                    const Level_T& Clutter, bool Legacy, uint8_t* Out);

// A level at the surface and at the bottom.
struct Ramp_T
{
    float start;
    float end;
    uint8_t percentage;
};
// Gain of variant B, 0..Top; automatic: the quiet-sector floor at the
// surface and the mean floor down to the bottom, each smoothed.
Ramp_T VXGainRamp(const VXLevelInputs_T& In, float Top, float SurfaceFloor, float BottomFloor,
                  RunningMean_T& StartMean, RunningMean_T& EndMean);
// Colour multiplier of variant B, 0..Maximum; automatic: 192 over the
// span from each gain level to ColourBase, each smoothed.
Ramp_T VXColourRamp(const VXLevelInputs_T& In, float Maximum, float ColourBase, const Ramp_T& Gain,
                    RunningMean_T& StartMean, RunningMean_T& EndMean);
// Variant B mapping: the levels ramp over the first RampSamples input
// samples (the bottom), then hold their start values; returns the bytes
// written.
size_t MapSamplesVXRamp(const float* Samples, size_t Count, const Ramp_T& Gain, const Ramp_T& Colour,
                        uint32_t RampSamples, bool Legacy, uint8_t* Out);

}

#endif
