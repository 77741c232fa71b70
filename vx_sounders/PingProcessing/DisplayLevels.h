#ifndef DISPLAY_LEVELS_H
#define DISPLAY_LEVELS_H

// Display mapping of the VX100 and Lumeko families: the gain level (maps to
// 0, normally the noise floor), the colour-gain level (maps to full scale)
// and the clutter ceiling near the surface, each automatic or from the
// display's percentage, then each sample mapped to a display byte.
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
    double distancePerSample;   // cm per sample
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
    double distancePerSample;  // cm per sample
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

}

#endif
