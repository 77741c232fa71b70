/*
 * Works out how a ping is sampled and writes the results back into its metadata record, which is
 * all the steps use to pass values on. Depth and sample count give the decimation or sub-sample
 * rate, the rate gives the distance per sample, and that distance feeds the display count and the
 * sample delay. Each step therefore needs the earlier ones to have run. All return 1, even where a
 * value is kept for want of usable input.
 */
#include "SamplingSteps.h"

#include "DatabaseLumekoPingMetaData.h"
#include "DatabasePingMetaData.h"
#include "PingMath.h"

#include <algorithm>

namespace
{

// A requested depth with this value means no depth limit: all samples are displayed.
const int32_t NO_STEP_DEPTH = INT32_MIN;

template <typename RECORD>
int StepSamplesToProcess(RECORD* MetaData)
{
    // The start sample must not exceed the sample count. The steps below set it to 0, so the whole
    // ping is processed.
    MetaData->SetNumberOfSamplesToProcess(MetaData->GetNumberOfSamples() - MetaData->GetStartSample());
    return 1;
}

template <typename RECORD>
int SamplesToDisplay(RECORD* MetaData)
{
    const uint32_t samples = MetaData->GetNumberOfSamples();
    const int32_t requested = MetaData->GetRequestedDepth();
    if (requested == NO_STEP_DEPTH)
    {
        MetaData->SetNumberOfSamplesToDisplay(samples);
        return 1;
    }
    // The depth is in centimetres: 1000 at 0.25 m per sample gives 10 / 0.25 + 1 = 41 samples,
    // capped at the samples the ping has.
    const uint32_t n = PingMath::ToUnsigned(requested * 0.01 / MetaData->GetDistancePerSample() + 1.0);
    MetaData->SetNumberOfSamplesToDisplay(std::min(n, samples));
    return 1;
}

template <typename RECORD>
int SampleDelay(RECORD* MetaData, uint16_t SpeedCount, uint32_t FixedDelay, IOSSFactory* Factory, CStepFault& Fault)
{
    // A fixed delay other than 0 overrides the calculation and needs neither speed nor distance.
    if (FixedDelay != 0)
    {
        MetaData->SetSampleDelay(FixedDelay);
        return 1;
    }
    // The speed is counted in tenths of a metre per second: 15000 is 1500 m/s.
    const double c = SpeedCount * 0.1;
    const double d = MetaData->GetDistancePerSample();
    // Written as a negated comparison so that a NaN distance is caught as well.
    if (SpeedCount == 0 || !(d > 0.0))
    {
        Fault.Report(Factory, "CCalculateSampleDelay::Calculate",
                     "Speed of sound or distance per sample is 0, sample delay kept", MetaData->GetChannel());
        return 1;
    }
    Fault.Clear(MetaData->GetChannel());
    const double b = MetaData->GetCurrentBurstLengthValueInSec();
    // Time x speed / distance turns each duration into samples. A burst 2 ms shorter than the
    // longest, at 1500 m/s and 0.5 m per sample, is 6 samples shorter and adds half of that, 3.
    MetaData->SetSampleDelay(PingMath::ToUnsigned(c * CCalculateSampleDelay::FIXED_DELAY_S / d +
                                                  0.5 * (c * CCalculateSampleDelay::LONGEST_BURST_S / d - b * c / d)));
    return 1;
}

}

int CCalculateNumberOfSamples::Calculate(CDatabasePingMetaData* MetaData)
{
    MetaData->SetNumberOfSamples(std::min(std::max(VX100_SAMPLES, VX100_MIN_SAMPLES), VX100_MAX_SAMPLES));
    return 1;
}

int CCalculateNumberOfSamples::Calculate(CDatabaseLumekoPingMetaData* MetaData)
{
    MetaData->SetNumberOfSamples(LUMEKO_SAMPLES);
    return 1;
}

int CCalculateStartSample::Calculate(CDatabasePingMetaData* MetaData)
{
    MetaData->SetStartSample(0);
    return 1;
}

int CCalculateStartSample::Calculate(CDatabaseLumekoPingMetaData* MetaData)
{
    MetaData->SetStartSample(0);
    return 1;
}

int CCalculateDecimationRate::Calculate(CDatabasePingMetaData* MetaData)
{
    // The sample count is the previous ping's: this step runs before the
    // sample-count step.
    const double samples = MetaData->GetNumberOfSamples();
    MetaData->SetDecimationRate(PingMath::ToUnsigned(
        1.0 + (MetaData->GetWorkingDepth() * 0.01 / samples) * VX100_DECIMATION_PER_M_AND_SAMPLE));
    return 1;
}

int CCalculateDecimationRate::Calculate(CDatabaseLumekoPingMetaData* MetaData)
{
    const uint32_t x = PingMath::ToUnsigned(MetaData->GetWorkingDepth() * LUMEKO_SAMPLES_PER_CM);
    const uint32_t n = MetaData->GetNumberOfSamples();
    if (n == 0)
    {
        return 1;
    }
    // Rounds up: 2500 over 1024 samples needs 3 blocks, stored as rate 2 if the maximum allows.
    // Zero blocks stay at rate 0 instead of wrapping below it.
    const uint32_t blocks = x / n + (x % n != 0 ? 1 : 0);
    MetaData->SetSubSampleRate(std::min(blocks > 0 ? blocks - 1 : 0, LUMEKO_MAX_SUB_SAMPLE_RATE));
    return 1;
}

int CCalculateDistancePerSample::Calculate(CDatabasePingMetaData* MetaData)
{
    MetaData->SetDistancePerSample(MetaData->GetDecimationRate() * VX100_M_PER_DECIMATION_STEP);
    return 1;
}

int CCalculateDistancePerSample::Calculate(CDatabaseLumekoPingMetaData* MetaData)
{
    // The rate is stored as blocks less one, so the 1 is added back.
    MetaData->SetDistancePerSample((MetaData->GetSubSampleRate() + 1.0) * LUMEKO_M_PER_SUB_SAMPLE_STEP);
    return 1;
}

int CCalculateNumberOfSamplesToProcess::Calculate(CDatabasePingMetaData* MetaData) { return StepSamplesToProcess(MetaData); }
int CCalculateNumberOfSamplesToProcess::Calculate(CDatabaseLumekoPingMetaData* MetaData)
{
    return StepSamplesToProcess(MetaData);
}

int CCalculateNumberOfSamplesToDisplay::Calculate(CDatabasePingMetaData* MetaData) { return SamplesToDisplay(MetaData); }
int CCalculateNumberOfSamplesToDisplay::Calculate(CDatabaseLumekoPingMetaData* MetaData)
{
    return SamplesToDisplay(MetaData);
}

int CCalculateSampleDelay::Calculate(CDatabasePingMetaData* MetaData, uint16_t SpeedCount, uint32_t FixedDelay,
                                     IOSSFactory* Factory)
{
    // The fault state is a member, so it carries over between calls on the same step object.
    return SampleDelay(MetaData, SpeedCount, FixedDelay, Factory, m_Fault);
}

int CCalculateSampleDelay::Calculate(CDatabaseLumekoPingMetaData* MetaData, uint16_t SpeedCount, uint32_t FixedDelay,
                                     IOSSFactory* Factory)
{
    return SampleDelay(MetaData, SpeedCount, FixedDelay, Factory, m_Fault);
}
