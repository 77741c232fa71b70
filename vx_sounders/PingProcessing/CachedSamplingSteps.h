#ifndef CACHED_SAMPLING_STEPS_H
#define CACHED_SAMPLING_STEPS_H

// Steps of the VX370, VX470 (FPGA cache) and VX570 (ping metadata) settings
// calculation that decide the sampling and the receive filter: scale
// percentages, filter selection, filter band, filter delay and display
// range. Each returns 1 when it changed a cached value.

#include "IOSSFactory.h"
#include "PingProcessingTypes.h"
#include "StepFault.h"

#include <cstdint>

class CDatabaseAlgorithmSettings;
class CDatabaseFPGACache;
class CDatabasePingParametersMessage;
class CDatabaseVX570PingMetaData;
struct Ruved4PingParameters_T;

class CCalculateScalePercentages
{
public:
    static constexpr uint8_t FULL_SCALE_PERCENT = 100;
    int Calculate(CDatabaseFPGACache* Cache);
    int Calculate(CDatabaseVX570PingMetaData* MetaData);
};

class CCalculateFilterSelection
{
public:
    // Ping modes 1..3 select filters 1..3; any other mode keeps the selection.
    int Calculate(const Ruved4PingParameters_T& Parameters, CDatabaseFPGACache* Cache);
    int Calculate(const Ruved4PingParameters_T& Parameters, CDatabaseVX570PingMetaData* MetaData);
};

// The three receive filter bands of the FPGA.
extern const BasebandFilterBand_T BASEBAND_FILTER_BANDS[3];

// The band whose limits sum nearest to Low + High (band units), and Low and
// High narrowed to it.
int PickFilterBand(uint16_t& Low, uint16_t& High);

class CCalculateFilterDelay
{
public:
    static constexpr int32_t CW_CORRELATION_TAPS = 8;
    // A decimation of 0 keeps the previous delay and is reported.
    int Calculate(const Ruved4PingParameters_T& Parameters, CDatabaseFPGACache* Cache, IOSSFactory* Factory);
    int Calculate(const Ruved4PingParameters_T& Parameters, CDatabaseVX570PingMetaData* MetaData,
                  IOSSFactory* Factory);

private:
    CStepFault m_Fault;
};

class CCalculateDisplayRange
{
public:
    static constexpr uint32_t SAMPLES_PER_BLOCK = 16384;
    static constexpr uint32_t SAMPLE_GRANULE = 16;
    // The receive buffers hold this many samples; a longer count is clamped.
    static constexpr uint32_t MAX_SAMPLES_TO_RECEIVE = 198656;

    struct Range_T
    {
        double m_DistancePerSample_m;
        uint8_t m_SubSampleRate;
        uint32_t m_SampleDelay;
        uint32_t m_SamplesToReceive;
        bool m_Clamped;  // the count was cut to MAX_SAMPLES_TO_RECEIVE
    };
    // False (nothing to store) when the speed, sample rate or decimation is 0.
    static bool Compute(uint16_t SpeedCount, double SampleRate_Hz, uint8_t Decimation, int32_t FilterDelay,
                        int32_t WorkingDepth, int32_t SubSampleSetting, Range_T& Range);

    // The change result of SetNumberOfSamplesToReceive.
    int Calculate(uint16_t SpeedCount, const CDatabaseAlgorithmSettings* Algorithm, CDatabaseFPGACache* Cache,
                  IOSSFactory* Factory);
    int Calculate(uint16_t SpeedCount, const CDatabaseAlgorithmSettings* Algorithm,
                  CDatabaseVX570PingMetaData* MetaData, IOSSFactory* Factory);

private:
    template <typename RECORD>
    int Store(uint16_t SpeedCount, const CDatabaseAlgorithmSettings* Algorithm, RECORD* Record,
              IOSSFactory* Factory);
    CStepFault m_Fault;
};

#endif
