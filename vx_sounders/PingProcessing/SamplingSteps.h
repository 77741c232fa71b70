#ifndef SAMPLING_STEPS_H
#define SAMPLING_STEPS_H

// Sample count, sub-sampling and range-scale steps of the ping settings
// calculation: how many samples the FPGA delivers, at which decimation or
// sub-sample rate, how many metres a sample covers, and how many samples the
// processing and the display use. Depths in cm; speeds of sound as the system
// settings' count of 0.1 m/s. Each operation reads and writes the record.

#include "IOSSFactory.h"
#include "StepFault.h"

#include <cstdint>

class CDatabaseFPGACache;
class CDatabaseLumekoPingMetaData;
class CDatabasePingMetaData;
class CDatabaseVX570PingMetaData;

class CCalculateNumberOfSamples
{
public:
    static constexpr uint32_t VX100_SAMPLES = 993;
    static constexpr uint32_t VX100_MIN_SAMPLES = 128;
    static constexpr uint32_t VX100_MAX_SAMPLES = 1024;
    static constexpr uint32_t LUMEKO_SAMPLES = 1024;
    int Calculate(CDatabasePingMetaData* MetaData);
    int Calculate(CDatabaseLumekoPingMetaData* MetaData);
};

class CCalculateStartSample
{
public:
    int Calculate(CDatabasePingMetaData* MetaData);
    int Calculate(CDatabaseLumekoPingMetaData* MetaData);
};

// VX100: decimation rate; Lumeko: sub-sample rate.
class CCalculateDecimationRate
{
public:
    static constexpr double VX100_DECIMATION_PER_M_AND_SAMPLE = 2669.0738153716234;
    static constexpr double LUMEKO_SAMPLES_PER_CM = 2.2016323087990877;
    // The most the Lumeko FPGA's one-byte sub-sample rate register holds:
    // 256 sub-samples a sample, 1024 samples reaching 1190.6 m. A deeper
    // working depth is sampled to there, as the FPGA samples it.
    static constexpr uint32_t LUMEKO_MAX_SUB_SAMPLE_RATE = 0xFF;
    int Calculate(CDatabasePingMetaData* MetaData);
    int Calculate(CDatabaseLumekoPingMetaData* MetaData);
};

class CCalculateDistancePerSample
{
public:
    static constexpr double VX100_M_PER_DECIMATION_STEP = 0.0003746618;
    static constexpr double LUMEKO_M_PER_SUB_SAMPLE_STEP = 0.004542084507042253;
    int Calculate(CDatabasePingMetaData* MetaData);
    int Calculate(CDatabaseLumekoPingMetaData* MetaData);
};

class CCalculateNumberOfSamplesToProcess
{
public:
    static constexpr uint32_t MAX_SUB_SAMPLED = 0x4000;
    int Calculate(CDatabasePingMetaData* MetaData);
    int Calculate(CDatabaseLumekoPingMetaData* MetaData);
    // VX370, VX470, VX570: from the working depth, limited by the samples
    // received after the delay and by sub-sampling; the setter's change result.
    int Calculate(CDatabaseFPGACache* Cache);
    int Calculate(CDatabaseVX570PingMetaData* MetaData);
    static uint32_t Compute(int32_t WorkingDepth, double DistancePerSample_m, int32_t SamplesToReceive,
                            int32_t SampleDelay, uint8_t SubSampleRate);
};

class CCalculateNumberOfSamplesToDisplay
{
public:
    int Calculate(CDatabasePingMetaData* MetaData);
    int Calculate(CDatabaseLumekoPingMetaData* MetaData);
};

class CCalculateSampleDelay
{
public:
    static constexpr double FIXED_DELAY_S = 9.2415e-6;  // transmit to receive
    static constexpr double LONGEST_BURST_S = 0.001024;
    // A FixedDelay other than 0 is stored as it stands. A speed of sound of
    // 0 or a distance per sample of 0 keeps the previous delay and is
    // reported through Factory (may be null) when the fault begins.
    int Calculate(CDatabasePingMetaData* MetaData, uint16_t SpeedCount, uint32_t FixedDelay, IOSSFactory* Factory);
    int Calculate(CDatabaseLumekoPingMetaData* MetaData, uint16_t SpeedCount, uint32_t FixedDelay,
                  IOSSFactory* Factory);

private:
    CStepFault m_Fault;
};

#endif
