// Burst, chirp table and correlation filter steps of the VX370, VX470 (FPGA
// cache) and VX570 (ping metadata).

#include "CalculateChirpTable.h"
#include "CalculateCorrelationFilter.h"
#include "FrequencySteps.h"

#include "DatabaseAlgorithmSettings.h"
#include "DatabaseFPGACache.h"
#include "DatabaseVX570PingMetaData.h"
#include "PingMath.h"
#include "Ruved4PingParameters.h"

#include <algorithm>
#include <cstdio>

namespace
{

// Burst length in seconds that a ManualBurst of 100 stands for, before the limit of 4096 half
// cycles is applied.
const double LONGEST_CACHED_BURST_S = 0.016;
const uint32_t MAX_CHIRP_HALF_CYCLES = CHIRP_TABLE_MAX_ENTRIES;

// Chooses a burst length, rounds it to an even number of half cycles and stores it as seconds,
// samples and percent. The start and end frequencies, centre frequency, decimation and sample rate
// must already be in Record. The result is only that of storing the chirp entry count. On zero
// frequencies, or a zero speed with automatic burst, Record is left as it was and 0 is returned.
template <typename RECORD>
int CachedBurst(const Ruved4PingParameters_T& Parameters, const CDatabaseAlgorithmSettings* Algorithm,
                uint16_t SpeedCount, RECORD* Record, IOSSFactory* Factory, CStepFault& Fault)
{
    double fa = 0.0;
    double fb = 0.0;
    Record->GetStartAndEndFreq(&fa, &fb);
    const double fc = Record->GetBasebandCentreFreq() * 100.0;
    const double sum = fa + fb;
    // Held at 1 or more because the sample count below is divided by it.
    const uint32_t divisor = uint32_t(std::max<int32_t>(Record->GetDecimationDivisor(), 1));
    if (!(fc > 0.0) || !(sum > 0.0) || (Parameters.AutoBurst != 0 && SpeedCount == 0))
    {
        Fault.Report(Factory, "CCalculateBurstLength::Calculate", "Frequencies or speed of sound are 0, burst kept");
        return 0;
    }
    Fault.Clear();
    // The limits are four cycles at the centre frequency and 4096 half cycles. A sweep has the
    // mean frequency (fa + fb) / 2, so it passes (fa + fb) half cycles per second, and sum turns
    // seconds into half cycles.
    const double shortest = 4 / fc;
    const double longest = 4096 / sum;
    double d = 0.0;
    if (Parameters.AutoBurst != 0)
    {
        d = Record->GetRequestedDepth() * 2e-4 / (SpeedCount * 0.1) * 2;
    }
    else
    {
        // Linear from the shortest burst at 0 to LONGEST_CACHED_BURST_S at 100.
        d = shortest + Parameters.ManualBurst * 0.01 * (LONGEST_CACHED_BURST_S - shortest);
    }
    // Both factors work as percentages: 100 and 100 multiply with 1e-4 to 1, which leaves d
    // unchanged. The shortest burst is applied after the scaling, so scaling can't go below it.
    const double l = std::max(shortest, Algorithm->Settings().m_BurstLengthFactor * 1e-4 * d *
                                            Record->GetBurstLengthScalePercent());
    // An even count makes the burst a whole number of cycles. With sum 800000 and a wanted 101.5
    // µs, 81.2 half cycles become 81, then 82.
    uint32_t n = PingMath::ToUnsigned(0.5 + std::min(longest, l) * sum);
    if (n % 2 != 0)
    {
        ++n;
    }
    // Recomputed from the rounded count so that the stored duration and the chirp table agree; 82
    // half cycles at sum 800000 last 102.5 µs.
    const double burst = n / sum;
    Record->SetCurrentBurstLengthValueInSec(burst);
    Record->SetBurstLengthInSamples(int32_t(PingMath::ToUnsigned(burst * Record->GetSampleRate()) / divisor));
    // Measured against the sum of both limits, so even the longest burst stays a little under 100
    // percent.
    Record->SetCurrentBurstLengthAsPercent(PingMath::ToByte(burst / (shortest + longest) * 100));
    return Record->SetChirpTableEntryCount(int32_t(std::min(n, MAX_CHIRP_HALF_CYCLES)));
}

// Rebuilds the table from the entry count and duration that CachedBurst stores, so it has to run
// after that step. If the table can't be built, the old one stays in Record.
template <typename RECORD>
int CachedChirp(const Ruved4PingParameters_T& Parameters, RECORD* Record, IOSSFactory* Factory, CStepFault& Fault)
{
    double fa = 0.0;
    double fb = 0.0;
    // The call both fetches the frequencies and tells whether they changed, so it is made on its
    // own line and not inside the condition, where it could be skipped.
    const bool frequenciesChanged = Record->GetStartAndEndFreq(&fa, &fb);
    if (!frequenciesChanged && !Record->HasBurstLengthChanged() && !Record->HasChirpTableChanged())
    {
        return Record->HasChirpTableChanged() ? 1 : 0;
    }
    const uint32_t n = uint32_t(std::max<int32_t>(Record->GetChirpTableEntryCount(), 0));
    if (n > MAX_CHIRP_HALF_CYCLES)
    {
        std::printf("ChirpTable too large %u / %zu\n", n, size_t(MAX_CHIRP_HALF_CYCLES));
    }
    // Frequency-modulated pulses get a tapered envelope, and the others keep a constant amplitude.
    const int window = Parameters.FM != 0 ? WINDOW_KAISER : WINDOW_RECTANGULAR;
    std::vector<ChirpTableEntry_T> table;
    if (!CCalculateChirpTable::BuildTable(fa, fb, n, Record->GetCurrentBurstLengthValueInSec(),
                                          Record->GetFpgaClockFrequency(), window, table))
    {
        Fault.Report(Factory, "CCalculateChirpTable::Calculate", "Chirp frequency or burst is 0, chirp table kept");
        return 0;
    }
    Fault.Clear();
    return Record->SetChirpTable(table);
}

// Needs the burst length from CachedBurst, and is skipped when neither the frequencies, filter
// band, burst length nor table changed. Replica belongs to the caller and is filled only on the
// way to being stored; after a failed build its content is not passed on.
template <typename RECORD>
int CachedCorrelation(RECORD* Record, IOSSFactory* Factory, CStepFault& Fault, CorrelationFilterSettings_T& Replica)
{
    double fa = 0.0;
    double fb = 0.0;
    const bool frequenciesChanged = Record->GetStartAndEndFreq(&fa, &fb);
    if (!frequenciesChanged && !Record->HasFilterBandChanged() && !Record->HasCorrelationTableChanged() &&
        !Record->HasBurstLengthChanged())
    {
        return 0;
    }
    if (!CCalculateCorrelationFilter::BuildReplica(Record->GetBasebandFilterSubSampleReg(), fa, fb,
                                                   Record->GetSampleRate(), Record->GetCurrentBurstLengthValueInSec(),
                                                   Replica))
    {
        Fault.Report(Factory, "CCalculateCorrelationFilter::Calculate", "Burst length is 0, correlation filter kept");
        return 0;
    }
    Fault.Clear();
    return Record->SetCorrelationTable(Replica);
}

}

// Both overloads run the same template and differ only in the record type. They report through the
// same m_Fault, so one object carries its fault state across both.
int CCalculateBurstLength::Calculate(const Ruved4PingParameters_T& Parameters,
                                     const CDatabaseAlgorithmSettings* Algorithm, uint16_t SpeedCount,
                                     CDatabaseFPGACache* Cache, IOSSFactory* Factory)
{
    return CachedBurst(Parameters, Algorithm, SpeedCount, Cache, Factory, m_Fault);
}

int CCalculateBurstLength::Calculate(const Ruved4PingParameters_T& Parameters,
                                     const CDatabaseAlgorithmSettings* Algorithm, uint16_t SpeedCount,
                                     CDatabaseVX570PingMetaData* MetaData, IOSSFactory* Factory)
{
    return CachedBurst(Parameters, Algorithm, SpeedCount, MetaData, Factory, m_Fault);
}

int CCalculateChirpTable::Calculate(const Ruved4PingParameters_T& Parameters, CDatabaseFPGACache* Cache,
                                    IOSSFactory* Factory)
{
    return CachedChirp(Parameters, Cache, Factory, m_Fault);
}

int CCalculateChirpTable::Calculate(const Ruved4PingParameters_T& Parameters, CDatabaseVX570PingMetaData* MetaData,
                                    IOSSFactory* Factory)
{
    return CachedChirp(Parameters, MetaData, Factory, m_Fault);
}

int CCalculateCorrelationFilter::Calculate(CDatabaseFPGACache* Cache, IOSSFactory* Factory)
{
    return CachedCorrelation(Cache, Factory, m_Fault, m_Replica);
}

int CCalculateCorrelationFilter::Calculate(CDatabaseVX570PingMetaData* MetaData, IOSSFactory* Factory)
{
    return CachedCorrelation(MetaData, Factory, m_Fault, m_Replica);
}
