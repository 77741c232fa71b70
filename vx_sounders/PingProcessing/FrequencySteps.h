#ifndef FREQUENCY_STEPS_H
#define FREQUENCY_STEPS_H

// Frequency, detection range, baseband centre and burst steps of the VX100
// and Lumeko families. Frequencies of bands are counts of 100 Hz (band
// units); the VX100 metadata keeps start and end in Hz, the Lumeko metadata
// in band units.

#include "ElementChoice.h"
#include "IOSSFactory.h"
#include "SounderInfo.h"
#include "StepFault.h"

#include <cstdint>

class CDatabaseAlgorithmSettings;
class CDatabaseFPGACache;
class CDatabaseVX570PingMetaData;
struct Ruved4PingParameters_T;
class CDatabaseLumekoPingMetaData;
class CDatabasePingMetaData;
class CDatabaseSystemSettingsMessage;
class CDatabaseTransducerIdMessage;

class CCalculateDetectionRange
{
public:
    static constexpr double RADIANS_PER_POWER_UNIT = 0.0005235987755982988;  // pi / 6000
    static constexpr double RANGE_CONSTANT = 12500000.0;
    // Estimated detection range in cm of an element with its band centre at
    // CentreFrequency (band units), Power (W) and the family's Factor. A
    // centre below 10 band units (0 kHz) gives 0: the element never reaches.
    static int32_t Calculate(uint16_t CentreFrequency, uint32_t Power, double Factor);
};

class CCalculateFrequencies
{
public:
    // Writes start and end frequency and the bandwidth percent. With the
    // travel-time rule and a speed of sound of 0 the record is kept and the
    // fault reported. Returns 1.
    int Calculate(const CDatabaseTransducerIdMessage* Transducer, CDatabasePingMetaData* MetaData,
                  VXSounderType_T SounderType, const CDatabaseAlgorithmSettings* Algorithm, uint16_t SpeedCount,
                  IOSSFactory* Factory);
    int Calculate(const CDatabaseTransducerIdMessage* Transducer, CDatabaseLumekoPingMetaData* MetaData,
                  VXSounderType_T SounderType, const CDatabaseAlgorithmSettings* Algorithm, uint16_t SpeedCount,
                  IOSSFactory* Factory);

    struct Band_T
    {
        uint16_t m_Start;  // band units
        uint16_t m_End;    // band units
        uint8_t m_BandwidthPercent;
    };
    // The shared rule; false when it cannot be applied (speed of sound 0
    // with the travel-time rule) and nothing is to be stored.
    static bool Compute(uint16_t Low, uint16_t High, int32_t WorkingDepth, uint8_t AutoBandwidth,
                        uint8_t ManualBandwidth, uint8_t Position, bool DownSweep, bool TravelTime,
                        uint16_t SpeedCount, Band_T& Band);

    static constexpr double VX370_RANGE_FACTOR = 0.4;
    static constexpr double OTHER_RANGE_FACTOR = 0.7;
    // VX370, VX470: element (counted), filter band and frequencies; 1 when
    // any changed. A chosen element without a band keeps the frequencies
    // and is reported once.
    int Calculate(const CDatabaseSystemSettingsMessage* Settings, const CDatabaseTransducerIdMessage* Transducer,
                  const Ruved4PingParameters_T& Parameters, const CDatabaseAlgorithmSettings* Algorithm,
                  VXSounderType_T SounderType, CDatabaseFPGACache* Cache, IOSSFactory* Factory);
    // VX570: the element is stored but not counted.
    int Calculate(const CDatabaseSystemSettingsMessage* Settings, const CDatabaseTransducerIdMessage* Transducer,
                  const Ruved4PingParameters_T& Parameters, const CDatabaseAlgorithmSettings* Algorithm,
                  CDatabaseVX570PingMetaData* MetaData, IOSSFactory* Factory);

    // The element choice state, kept between pings.
    CElementChoice& Choice() { return m_Choice; }

private:
    template <typename RECORD>
    int Frequencies(const CDatabaseSystemSettingsMessage* Settings, const CDatabaseTransducerIdMessage* Transducer,
                    const Ruved4PingParameters_T& Parameters, const CDatabaseAlgorithmSettings* Algorithm,
                    uint8_t Element, RECORD* Record, IOSSFactory* Factory);

    CElementChoice m_Choice;
    CStepFault m_Fault;
};

class CCalculateBasebandFilter
{
public:
    static constexpr uint32_t LUMEKO_CLOCK_HZ = 71000000;
    // Lumeko: the 32-bit oscillator phase step of the band centre. A centre
    // of 0 keeps the previous value and is reported.
    int Calculate(CDatabaseLumekoPingMetaData* MetaData, IOSSFactory* Factory);

private:
    CStepFault m_Fault;
};

class CCalculateBurstLength
{
public:
    static constexpr double LONGEST_BURST_S = 0.001024;
    static constexpr uint32_t MAX_HALF_CYCLES = 2048;
    // Zero frequencies, or a speed of sound of 0 with the burst from depth,
    // keep the previous burst and are reported.
    int Calculate(CDatabasePingMetaData* MetaData, uint16_t SpeedCount, IOSSFactory* Factory);
    int Calculate(CDatabaseLumekoPingMetaData* MetaData, uint16_t SpeedCount, IOSSFactory* Factory);
    // VX370, VX470, VX570: burst, burst in samples and percent; the change
    // result of the chirp entry count (half-cycles, at most 4096).
    int Calculate(const Ruved4PingParameters_T& Parameters, const CDatabaseAlgorithmSettings* Algorithm,
                  uint16_t SpeedCount, CDatabaseFPGACache* Cache, IOSSFactory* Factory);
    int Calculate(const Ruved4PingParameters_T& Parameters, const CDatabaseAlgorithmSettings* Algorithm,
                  uint16_t SpeedCount, CDatabaseVX570PingMetaData* MetaData, IOSSFactory* Factory);

    struct Burst_T
    {
        uint32_t m_HalfCycles;
        double m_Seconds;
        uint8_t m_Percent;  // of 1.024 ms
    };
    static bool Compute(double StartHz, double EndHz, uint8_t BurstMode, uint8_t BurstByte, int32_t RequestedDepth,
                        uint16_t SpeedCount, Burst_T& Burst);

private:
    CStepFault m_Fault;
};

#endif
