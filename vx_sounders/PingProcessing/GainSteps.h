#ifndef GAIN_STEPS_H
#define GAIN_STEPS_H

// Gain, boost, stepped analogue gain and correction-factor steps of the VX100
// and Lumeko families, and the TVG table builder. Gains of the correction
// factors in dB.

#include "PingProcessingTypes.h"

#include <cstdint>
#include <vector>

class CDatabaseLumekoPingMetaData;
class CDatabasePingMetaData;

class CCalculateGain
{
public:
    int Calculate(CDatabasePingMetaData* MetaData);
};

class CCalculateColourGain
{
public:
    int Calculate(CDatabasePingMetaData* MetaData);
};

class CCalculateBoostLevel
{
public:
    static constexpr uint8_t VX100_AUTOMATIC = 181;
    static constexpr uint8_t LUMEKO_AUTOMATIC = 91;
    int Calculate(CDatabasePingMetaData* MetaData);
    int Calculate(CDatabaseLumekoPingMetaData* MetaData);
};

class CCalculateSteppedAnalogueGain
{
public:
    int Calculate(CDatabasePingMetaData* MetaData);
    int Calculate(CDatabaseLumekoPingMetaData* MetaData);
};

class CCalculateCorrectionFactors
{
public:
    static constexpr double STEPPED_GAIN_DB = 26.6;
    static constexpr double PER_REFERENCE_BURST = 975.609756097561;  // 1 / 1.025 ms
    int Calculate(CDatabasePingMetaData* MetaData);
    int Calculate(CDatabaseLumekoPingMetaData* MetaData);
    // x: the burst-length correction of a burst of Seconds.
    static double BurstLengthCorrection(double Seconds);
    // s: the correction of a stepped analogue gain.
    static double SteppedGainCorrection(uint8_t SteppedGain);
};

class CCalculateTVGTable
{
public:
    struct CurvePoint_T
    {
        double m_X_m;   // metres
        double m_Gain;  // 0..255
    };
    // The table of a piecewise-linear gain curve (points sorted by x) in
    // steps of StepLength_m, at most TVG_TABLE_MAX_ENTRIES entries. The step
    // count comes from the last point and is honoured even when it is 0.
    static std::vector<TVGTableEntry_T> BuildTable(const std::vector<CurvePoint_T>& Curve, double StepLength_m);
    // The flat table of a TVG percent (0..100, clamped).
    static std::vector<TVGTableEntry_T> FlatTable(double Percent, double StepLength_m);
};

#endif
