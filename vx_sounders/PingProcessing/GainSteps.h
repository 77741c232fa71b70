#ifndef GAIN_STEPS_H
#define GAIN_STEPS_H

// Gain, boost, stepped analogue gain and correction-factor steps of the VX100
// and Lumeko families. Gains of the correction factors in dB.


#include <cstdint>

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


#endif
