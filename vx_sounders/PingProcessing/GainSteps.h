#ifndef GAIN_STEPS_H
#define GAIN_STEPS_H

// Gain, boost, stepped analogue gain and correction-factor steps of the VX100
// and Lumeko families. Gains of the correction factors in dB.


#include "IOSSFactory.h"
#include "StepFault.h"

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
    // A burst of 0 (no frequencies yet) has no burst-length correction:
    // the record's previous one is kept (0 on a fresh record) and the fault
    // reported through Factory (may be null) when it begins.
    int Calculate(CDatabasePingMetaData* MetaData, IOSSFactory* Factory);
    int Calculate(CDatabaseLumekoPingMetaData* MetaData, IOSSFactory* Factory);
    // x: the burst-length correction of a burst of Seconds; not finite for
    // a burst of 0 or less.
    static double BurstLengthCorrection(double Seconds);
    // s: the correction of a stepped analogue gain.
    static double SteppedGainCorrection(uint8_t SteppedGain);

private:
    // x of the record's burst, or the record's previous x (finite) when the
    // burst has none.
    template <typename RECORD>
    double BurstCorrectionOf(const RECORD* MetaData, IOSSFactory* Factory);

    CStepFault m_Fault;
};


#endif
