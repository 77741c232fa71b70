/*
 * Derives the sampling settings of a ping (scaling, filter band, filter delay, range per sample
 * and sample counts) and stores them in the FPGA cache or the VX570 metadata through templates
 * shared by both. The steps feed each other through the record: the filter delay goes into the
 * display range, whose spacing, delay and receive count then determine how many samples to
 * process. They must therefore run in that order, and with FM the correlation table has to be in
 * place before the filter delay. Steps with unusable input keep the earlier values and return 0.
 */
#include "CachedSamplingSteps.h"

#include "DatabaseAlgorithmSettings.h"
#include "DatabaseFPGACache.h"
#include "DatabaseVX570PingMetaData.h"
#include "EventSpell.h"
#include "PingMath.h"
#include "SamplingSteps.h"
#include "Ruved4PingParameters.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace
{

// The filter delay compares with exactly this value; any other FM setting is treated as CW there.
const uint8_t FM_CHIRP = 1;

// The output rate follows from the fixed input rate, so it can't disagree with Decimation: 1082000
// / 24 is about 45083 Hz.
BasebandFilterBand_T Band(int32_t Index, double Lower, double Upper, uint8_t Number, int32_t Decimation,
                          double Edge1, double Edge2, uint8_t Scaling, int32_t Length)
{
    BasebandFilterBand_T band{};
    band.m_BandIndex = Index;
    band.m_LowerBandLimit_Hz = Lower;
    band.m_UpperBandLimit_Hz = Upper;
    band.m_FilterNumber = Number;
    band.m_Reserved = 80;
    band.m_InputSampleRate_Hz = 1082000.0;
    band.m_Decimation = Decimation;
    band.m_OutputSampleRate_Hz = 1082000.0 / Decimation;
    band.m_BandEdge1_Hz = Edge1;
    band.m_BandEdge2_Hz = Edge2;
    band.m_Scaling = Scaling;
    band.m_Factor = 1.0;
    band.m_FilterLength = Length;
    return band;
}

// Band centres as the sums of their limits, Hz.
const double BAND_LIMIT_SUMS[3] = {104000.0, 233000.0, 383000.0};

// A multiple of the granule, 0 included, is returned unchanged. With a granule of 16, 33 would
// become 48. Close to the 32-bit limit the result is the largest multiple that fits, because
// adding would wrap round to a small number.
uint32_t RoundUpToGranule(uint32_t N)
{
    const uint32_t g = CCalculateDisplayRange::SAMPLE_GRANULE;
    return N % g == 0 ? N : (N > UINT32_MAX - g ? UINT32_MAX - UINT32_MAX % g : N + g - N % g);
}

template <typename RECORD>
int ScalePercentages(RECORD* Record)
{
    const uint8_t full = CCalculateScalePercentages::FULL_SCALE_PERCENT;
    int changed = Record->SetPowerScalePercent(full);
    // Combined with |= and not ||, so that all three setters run even after the first has reported
    // a change.
    changed |= Record->SetAuxScalePercent(full);
    changed |= Record->SetBurstLengthScalePercent(full);
    return changed != 0 ? 1 : 0;
}

template <typename RECORD>
int FilterSelection(const Ruved4PingParameters_T& Parameters, RECORD* Record)
{
    const uint8_t mode = Parameters.ChannelFilter;
    // Only modes 1 to 3 are stored. Any other leaves the present selection alone and reports no
    // change.
    if (mode < 1 || mode > 3)
    {
        return 0;
    }
    return Record->SetFilterSelection(mode);
}

// Adds the delay of the baseband filter to the correlation length, both in decimated samples. A
// symmetric filter of L taps delays by (L - 1) / 2 input samples, hence the division by 2k. With
// 252 taps and decimation 24, 251 / 48 is truncated to 5.
template <typename RECORD>
int FilterDelay(const Ruved4PingParameters_T& Parameters, RECORD* Record, IOSSFactory* Factory, CStepFault& Fault)
{
    const int32_t k = int16_t(Record->GetBasebandFilterSubSampleReg());
    if (k == 0)
    {
        Fault.Report(Factory, "CCalculateFilterDelay::Calculate", "Decimation is 0, filter delay kept");
        return 0;
    }
    Fault.Clear();
    const int32_t taps = Parameters.FM == FM_CHIRP ? int32_t(Record->GetCorrelationFilterTable().size())
                                                    : CCalculateFilterDelay::CW_CORRELATION_TAPS;
    return Record->SetFilterDelay((Record->GetBasebandFilterLength() - 1) / (2 * k) + taps);
}

// Reads the values stored by the display range step, so that step must have run for the same ping.
template <typename RECORD>
int SamplesToProcess(RECORD* Record)
{
    return Record->SetNumberOfSamplesToProcess(int32_t(CCalculateNumberOfSamplesToProcess::Compute(
        Record->GetWorkingDepth(), Record->GetDistancePerSample(), Record->GetNumberOfSamplesToReceive(),
        Record->GetSampleDelay(), Record->GetSubSampleRate())));
}

}

// The entries must stay in the order of BAND_LIMIT_SUMS, because PickFilterBand uses one index for
// both. Changing a lower or upper limit means changing its sum there as well.
const BasebandFilterBand_T BASEBAND_FILTER_BANDS[3] = {
    Band(0, 24000, 80000, 1, 24, 17000, 21100, 51, 252),
    Band(1, 68000, 165000, 2, 12, 36000, 52000, 102, 126),
    Band(2, 128000, 255000, 3, 6, 41000, 85000, 171, 66),
};

// Low and High are in units of 100 Hz and are narrowed in place to the chosen band. Comparing sums
// of limits finds the nearest centre without halving. For 700 and 900 the sum is 160000, which is
// 56000 from band 0 and 73000 from band 1, so band 0 wins and High is cut to 800. On a tie the
// lower index stays.
int PickFilterBand(uint16_t& Low, uint16_t& High)
{
    const double a = Low * 100.0;
    const double b = High * 100.0;
    int best = 0;
    double bestDistance = std::abs(a + b - BAND_LIMIT_SUMS[0]);
    for (int i = 1; i < 3; ++i)
    {
        const double distance = std::abs(a + b - BAND_LIMIT_SUMS[i]);
        if (distance < bestDistance)  // only a strictly nearer band wins
        {
            best = i;
            bestDistance = distance;
        }
    }
    const BasebandFilterBand_T& band = BASEBAND_FILTER_BANDS[best];
    Low = PingMath::ToUnsigned16(std::max(a, band.m_LowerBandLimit_Hz) * 0.01);
    High = PingMath::ToUnsigned16(std::min(b, band.m_UpperBandLimit_Hz) * 0.01);
    return best;
}

int CCalculateScalePercentages::Calculate(CDatabaseFPGACache* Cache) { return ScalePercentages(Cache); }
int CCalculateScalePercentages::Calculate(CDatabaseVX570PingMetaData* MetaData) { return ScalePercentages(MetaData); }

int CCalculateFilterSelection::Calculate(const Ruved4PingParameters_T& Parameters, CDatabaseFPGACache* Cache)
{
    return FilterSelection(Parameters, Cache);
}

int CCalculateFilterSelection::Calculate(const Ruved4PingParameters_T& Parameters,
                                         CDatabaseVX570PingMetaData* MetaData)
{
    return FilterSelection(Parameters, MetaData);
}

int CCalculateFilterDelay::Calculate(const Ruved4PingParameters_T& Parameters, CDatabaseFPGACache* Cache,
                                     IOSSFactory* Factory)
{
    return FilterDelay(Parameters, Cache, Factory, m_Fault);
}

int CCalculateFilterDelay::Calculate(const Ruved4PingParameters_T& Parameters, CDatabaseVX570PingMetaData* MetaData,
                                     IOSSFactory* Factory)
{
    return FilterDelay(Parameters, MetaData, Factory, m_Fault);
}

// Works out the range covered by one delivered sample and the number of samples to receive.
// Returns false, with Range untouched, when an input would cause a division by zero.
bool CCalculateDisplayRange::Compute(uint16_t SpeedCount, double SampleRate_Hz, uint8_t Decimation,
                                     int32_t FilterDelay, int32_t WorkingDepth, int32_t SubSampleSetting,
                                     Range_T& Range)
{
    if (SpeedCount == 0 || !(SampleRate_Hz > 0.0) || Decimation == 0)
    {
        return false;
    }
    // SpeedCount is in 0.1 m/s, and the factor 0.05 also halves it, since sound travels down and
    // back. 15000 at 1 MHz with decimation 10 gives 750 / 1000000 * 10 = 0.0075 m.
    const double d0 = SpeedCount * 0.05 / SampleRate_Hz * Decimation;  // m per decimated sample
    // Samples needed without subsampling: the filter delay plus the working depth, converted from
    // centimetres.
    const uint32_t h = RoundUpToGranule(PingMath::ToUnsigned((d0 * FilterDelay + WorkingDepth * 0.01) / d0));
    uint8_t r = 0;
    // Settings 0 to 3 all choose the rate from the sample count; any other turns subsampling off
    // by leaving r at 0.
    if (SubSampleSetting >= 0 && SubSampleSetting <= 3)
    {
        // Blocks of 16384 samples: bits 14..21 of h, one more for a remainder.
        const uint32_t blocks = ((h >> 14) & 0xFF) + ((h & 0x3FFF) != 0 ? 1 : 0);
        // Stored as the factor less one. For h = 40000 there are two full blocks and a remainder,
        // so three blocks, r = 2, and every delivered sample covers three times the range.
        r = uint8_t(blocks - 1);
    }
    const int factor = r + 1;
    const double d = SpeedCount * 0.05 * factor / SampleRate_Hz * Decimation;  // m per delivered sample
    // Counted again at the coarser spacing, since h was in undivided samples: 40000 at factor 3
    // needs about 13334 before rounding to the granule.
    uint32_t n = RoundUpToGranule(PingMath::ToUnsigned(d0 * FilterDelay / d + WorkingDepth * 0.01 / d));
    Range.m_Clamped = n > MAX_SAMPLES_TO_RECEIVE;
    if (Range.m_Clamped)
    {
        n = MAX_SAMPLES_TO_RECEIVE;
    }
    Range.m_DistancePerSample_m = d;
    Range.m_SubSampleRate = r;
    // The filter delay in delivered samples, so it shrinks by the same factor as the sample count.
    Range.m_SampleDelay = PingMath::ToUnsigned(d0 * FilterDelay / d);
    Range.m_SamplesToReceive = n;
    return true;
}

// Computes into a local Range_T first, so Record isn't touched unless every input was usable. The
// return value reflects only the number of samples to receive; a change in the other three values
// alone is not reported by it.
template <typename RECORD>
int CCalculateDisplayRange::Store(uint16_t SpeedCount, const CDatabaseAlgorithmSettings* Algorithm, RECORD* Record,
                                  IOSSFactory* Factory)
{
    Range_T range{};
    if (!Compute(SpeedCount, Record->GetSampleRate(), Record->GetBasebandFilterSubSampleReg(),
                 Record->GetFilterDelay(), Record->GetWorkingDepth(), Algorithm->Settings().m_SubSampleMode, range))
    {
        m_Fault.Report(Factory, "CCalculateDisplayRange::Calculate",
                       "Speed of sound, sample rate or decimation is 0, display range kept");
        return 0;
    }
    m_Fault.Clear();
    // The same settings at every ping: said once a spell.
    NoteOutcome(Factory, EVENT_LEVEL_WARNING, range.m_Clamped ? ERANGE : SUCCESS, "CCalculateDisplayRange::Calculate",
                "Samples to receive clamped to the receive buffers");
    Record->SetDistancePerSample(range.m_DistancePerSample_m);
    Record->SetSubSampleRate(range.m_SubSampleRate);
    Record->SetSampleDelay(int32_t(range.m_SampleDelay));
    return Record->SetNumberOfSamplesToReceive(int32_t(range.m_SamplesToReceive));
}

int CCalculateDisplayRange::Calculate(uint16_t SpeedCount, const CDatabaseAlgorithmSettings* Algorithm,
                                      CDatabaseFPGACache* Cache, IOSSFactory* Factory)
{
    return Store(SpeedCount, Algorithm, Cache, Factory);
}

int CCalculateDisplayRange::Calculate(uint16_t SpeedCount, const CDatabaseAlgorithmSettings* Algorithm,
                                      CDatabaseVX570PingMetaData* MetaData, IOSSFactory* Factory)
{
    return Store(SpeedCount, Algorithm, MetaData, Factory);
}

// Takes the smaller of what the depth needs and what remains after the delay. For 5000 cm at
// 0.0075 m the depth needs over 6600 samples, but with 6700 received and a delay of 100 only 6600
// remain, so 6600 is returned.
uint32_t CCalculateNumberOfSamplesToProcess::Compute(int32_t WorkingDepth, double DistancePerSample_m,
                                                           int32_t SamplesToReceive, int32_t SampleDelay,
                                                           uint8_t SubSampleRate)
{
    const uint32_t n = PingMath::ToUnsigned(WorkingDepth * 0.01 / DistancePerSample_m) + 1u;
    // Subtracted in 64 bits and held at 0, so a delay longer than the reception gives no samples
    // and not a huge unsigned count.
    const int64_t m = std::max<int64_t>(int64_t(SamplesToReceive) - SampleDelay, 0);
    uint32_t samples = uint32_t(std::min<int64_t>(n, m));
    // With subsampling on, counts above 16383 are replaced by the fixed limit; without it they
    // pass unchanged.
    if (SubSampleRate != 0 && samples > 0x3FFF)
    {
        samples = MAX_SUB_SAMPLED;
    }
    return samples;
}

int CCalculateNumberOfSamplesToProcess::Calculate(CDatabaseFPGACache* Cache) { return SamplesToProcess(Cache); }
int CCalculateNumberOfSamplesToProcess::Calculate(CDatabaseVX570PingMetaData* MetaData)
{
    return SamplesToProcess(MetaData);
}
