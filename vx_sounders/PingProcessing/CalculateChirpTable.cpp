#include "CalculateChirpTable.h"

#include "CalculateCorrelationFilter.h"
#include "DatabaseLumekoPingMetaData.h"
#include "PingMath.h"

#include <algorithm>
#include <cmath>

namespace
{

const double TWO_POW_32 = 4294967296.0;
const double TWO_POW_48 = 281474976710656.0;

// Time (s) at which the transmitted phase reaches N half-cycles.
struct HalfCycleClock_T
{
    double m_Start;  // Hz
    double m_Rate;   // Hz per s; 0 for a constant frequency

    double At(double N) const
    {
        if (m_Rate > 0.0)
        {
            return (std::sqrt(m_Start * m_Start + N * m_Rate) - m_Start) / m_Rate;
        }
        return N / (2 * m_Start);
    }
};

}

bool CCalculateChirpTable::BuildTable(double StartHz, double EndHz, uint32_t HalfCycles, double Burst_s,
                                      double Clock_Hz, int WindowType, std::vector<ChirpTableEntry_T>& Table)
{
    if (!(StartHz > 0.0) || !(Burst_s > 0.0) || !(Clock_Hz > 0.0) || !std::isfinite(EndHz))
    {
        return false;
    }
    const uint32_t n = std::min(HalfCycles, CHIRP_TABLE_MAX_ENTRIES);
    const double delta = EndHz - StartHz;
    const HalfCycleClock_T clock{StartHz, delta > 0.0 ? delta / Burst_s : 0.0};
    Table.resize(n);
    int32_t previousEnd = 0;
    for (uint32_t i = 1; i <= n; ++i)
    {
        const double start = clock.At(i - 1.0);
        const double middle = clock.At(i - 0.5);
        const double end = clock.At(double(i));
        const bool negative =
            std::sin(2 * PingMath::PI * middle * (StartHz + (middle / Burst_s) * delta / 2)) < 0.0;
        const double w = PULSE_WIDTH_FRACTION * CalculateWindow(WindowType, 55.0, middle / Burst_s);
        const int32_t on = PingMath::ToInt((middle - w * (middle - start)) * Clock_Hz);
        int32_t off = PingMath::ToInt((middle + w * (end - middle)) * Clock_Hz);
        int32_t pulse = off - on - 1;
        if (pulse <= 1)
        {
            pulse = MIN_PULSE_WORD;
            off = on + 3;
        }
        pulse = std::min(pulse, MAX_PULSE_WORD);
        ChirpTableEntry_T& entry = Table[i - 1];
        entry.m_PulseWord = int16_t(pulse | (negative ? NEGATIVE_HALF_CYCLE : 0));
        entry.m_GapWord = 0;
        if (i > 1)
        {
            Table[i - 2].m_GapWord = uint16_t(on - previousEnd - 1);
        }
        previousEnd = off;
    }
    return true;
}

bool CCalculateChirpTable::LumekoWords(uint16_t Start, uint16_t End, uint32_t FullCycles, LumekoWords_T& Words)
{
    if (Start == 0 || End == 0)
    {
        return false;
    }
    const double ps = LUMEKO_CLOCK_HZ / (Start * 100.0);  // periods in 71 MHz ticks
    const double pe = LUMEKO_CLOCK_HZ / (End * 100.0);
    Words.m_StartFreq = PingMath::ToUnsigned(TWO_POW_32 / ps);
    const double d = (FullCycles / 2.0) * (ps + pe);  // burst length in ticks
    // A down-sweep gives a negative increment, stored as its two's complement.
    Words.m_Increment =
        d > 0.0 ? uint32_t(PingMath::ClampTo<int64_t>((TWO_POW_48 / pe - TWO_POW_48 / ps) / d)) : 0u;
    return true;
}

int CCalculateChirpTable::Calculate(CDatabaseLumekoPingMetaData* MetaData, IOSSFactory* Factory)
{
    LumekoWords_T words{};
    if (!LumekoWords(MetaData->GetStartFreq(), MetaData->GetEndFreq(), MetaData->GetBurstLengthInFullCycles(), words))
    {
        m_Fault.Report(Factory, "CCalculateChirpTable::Calculate", "Chirp frequency is 0, chirp words kept",
                       MetaData->GetChannel());
        return 1;
    }
    m_Fault.Clear(MetaData->GetChannel());
    MetaData->SetChirpStartFreq(words.m_StartFreq);
    MetaData->SetChirpIncrement(words.m_Increment);
    return 1;
}
