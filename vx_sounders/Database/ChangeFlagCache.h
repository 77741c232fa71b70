#ifndef CHANGE_FLAG_CACHE_H
#define CHANGE_FLAG_CACHE_H

// Compare-and-store with change flags: the mechanism by which the FPGA
// caches remember what was last programmed and which register groups must
// be sent again. A setter stores a value only when it differs from the one
// held and reports 1 for a change, 0 for an equal value; the group's flag
// then either follows that answer (set on change, cleared on an equal
// value) or is sticky (only ever set).

#include <cstdint>

namespace ChangeFlagCache
{

// Stores Value into Stored when they differ. 1 when it did, else 0.
// Works for numbers and for whole tables (std::vector compares the length
// and every entry).
template <typename T>
inline int CompareAndStore(T& Stored, const T& Value)
{
    if (Stored == Value)
    {
        return 0;
    }
    Stored = Value;
    return 1;
}

// Old minus new in 32-bit two's-complement arithmetic: the "no depth"
// sentinel (INT32_MIN) minus a real depth wraps instead of overflowing.
inline int32_t WrappingDifference(int32_t Old, int32_t New)
{
    return static_cast<int32_t>(static_cast<uint32_t>(Old) - static_cast<uint32_t>(New));
}

// COUNT change flags of one register group, bit n for flag n. All set at
// construction and by SetAll (a new or reset slot programs everything).
template <unsigned COUNT>
class CChangeFlags
{
    static_assert(COUNT > 0 && COUNT <= 32, "one 32-bit word of flags");

public:
    static constexpr uint32_t ALL = COUNT == 32 ? 0xFFFFFFFFu : ((1u << COUNT) - 1u);

    CChangeFlags() : m_Bits(ALL) {}

    void SetAll() { m_Bits = ALL; }
    bool Test(unsigned Bit) const { return Bit < COUNT && (m_Bits & (1u << Bit)) != 0; }
    uint32_t Bits() const { return m_Bits; }
    // 0 or 1 for the dumps.
    int Bit(unsigned Bit) const { return Test(Bit) ? 1 : 0; }

    // The flag tells whether the last store changed the value. Returns Changed.
    int Follow(unsigned Bit, int Changed)
    {
        if (Bit < COUNT)
        {
            if (Changed != 0)
            {
                m_Bits |= 1u << Bit;
            }
            else
            {
                m_Bits &= ~(1u << Bit);
            }
        }
        return Changed;
    }

    // The flag is set by a change and never cleared by an equal value.
    int Stick(unsigned Bit, int Changed)
    {
        if (Bit < COUNT && Changed != 0)
        {
            m_Bits |= 1u << Bit;
        }
        return Changed;
    }

private:
    uint32_t m_Bits;
};

// Compare-and-store whose flag follows the answer.
template <typename T, unsigned COUNT>
inline int StoreFollowing(T& Stored, const T& Value, CChangeFlags<COUNT>& Flags, unsigned Bit)
{
    return Flags.Follow(Bit, CompareAndStore(Stored, Value));
}

// Compare-and-store whose flag is sticky.
template <typename T, unsigned COUNT>
inline int StoreSticky(T& Stored, const T& Value, CChangeFlags<COUNT>& Flags, unsigned Bit)
{
    return Flags.Stick(Bit, CompareAndStore(Stored, Value));
}

// The frequency group of a cache whose parameters P name their members as
// both FPGA caches do. Only a new centre frequency or bandwidth counts as a
// change (the flag follows it); the percentages and the band edges (100 Hz
// units, stored in Hz) are taken along with it and otherwise kept.
template <typename P, unsigned COUNT>
inline int StoreFrequencies(P& Params, CChangeFlags<COUNT>& Flags, unsigned Bit, uint16_t CentreFreq,
                            uint16_t Bandwidth, int StartFreq, uint16_t EndFreq, uint8_t FrequencyPercent,
                            uint8_t BandwidthPercent)
{
    if (Params.m_CentreFreq == CentreFreq && Params.m_Bandwidth == Bandwidth)
    {
        return Flags.Follow(Bit, 0);
    }
    Params.m_CentreFreq = CentreFreq;
    Params.m_Bandwidth = Bandwidth;
    Params.m_CurrentFrequencyPercent = FrequencyPercent;
    Params.m_CurrentBandwidthPercent = BandwidthPercent;
    Params.m_StartFreq_Hz = StartFreq * 100.0;
    Params.m_EndFreq_Hz = EndFreq * 100.0;
    return Flags.Follow(Bit, 1);
}

// Flag bits of the filter band group (the register groups that a new band
// programs), in whichever flag words the cache keeps them.
struct FilterBandBits_T
{
    unsigned m_AdcFrequency;
    unsigned m_Decimation;
    unsigned m_Scaling;
    unsigned m_FilterBand;
};

// The filter band group of a cache whose parameters name their members as
// both FPGA caches do: ALL holds what every ping shares (with the ADC,
// decimation and scaling flags), ONE what one ping uses (with the filter
// band flag); a cache with one parameter block passes it twice. The band's
// rates, edges and length are taken along; the filter band flag follows
// whether the filter number, ADC frequency, decimation, scaling or band
// factor changed.
template <typename ALL, typename ONE, typename BAND, typename ADC>
inline int StoreFilterBand(ALL& All, ONE& One, const BAND& Band, const ADC& AdcFrequency, const FilterBandBits_T& Bits)
{
    int changed = CompareAndStore(All.m_FilterSelection, Band.m_FilterNumber);
    changed |= StoreFollowing(All.m_ADCFrequency, AdcFrequency, All.m_Flags, Bits.m_AdcFrequency);
    changed |= StoreFollowing(All.m_BasebandFilterSubSample, Band.m_Decimation, All.m_Flags, Bits.m_Decimation);
    changed |= StoreFollowing(All.m_BasebandFilterScaling, Band.m_Scaling, All.m_Flags, Bits.m_Scaling);
    changed |= CompareAndStore(All.m_BandFactor, Band.m_Factor);

    One.m_SampleRate_Hz = Band.m_InputSampleRate_Hz;
    One.m_BandOutputRate_Hz = Band.m_OutputSampleRate_Hz;
    One.m_BandEdge1_Hz = Band.m_BandEdge1_Hz;
    One.m_BandEdge2_Hz = Band.m_BandEdge2_Hz;
    One.m_BasebandFilterSelection = Band.m_BandIndex;
    One.m_BasebandFilterLength = Band.m_FilterLength;

    return One.m_Flags.Follow(Bits.m_FilterBand, changed);
}

// The correlation group: the coefficient table (in ONE), down shift and
// scale factor (in ALL) count as a change; the scaling is taken along.
template <typename ALL, typename ONE, typename SETTINGS>
inline int StoreCorrelation(ALL& All, ONE& One, const SETTINGS& Settings, unsigned Bit)
{
    int changed = CompareAndStore(One.m_CorrelationFilterTable, Settings.m_Coefficients);
    changed |= CompareAndStore(All.m_CorrelationDownShift, Settings.m_DownShift);
    changed |= CompareAndStore(All.m_CorrelationScaleFactor, Settings.m_ScaleFactor);
    One.m_CorrelationScaling = Settings.m_Scaling;
    return One.m_Flags.Follow(Bit, changed);
}

// The TVG table (in ONE, its flag following a change) with its gain level
// (in ALL, taken along).
template <typename ALL, typename ONE, typename TABLE>
inline int StoreTVGTable(ALL& All, ONE& One, const TABLE& Table, uint8_t GainLevel, unsigned Bit)
{
    All.m_TVGGainLevel = GainLevel;
    return StoreFollowing(One.m_TVGTable, Table, One.m_Flags, Bit);
}

// The band edges in Hz into whichever of the two pointers is not null.
template <typename P>
inline void CopyFrequencyRange(const P& Params, double* StartFreq_Hz, double* EndFreq_Hz)
{
    if (StartFreq_Hz != nullptr)
    {
        *StartFreq_Hz = Params.m_StartFreq_Hz;
    }
    if (EndFreq_Hz != nullptr)
    {
        *EndFreq_Hz = Params.m_EndFreq_Hz;
    }
}

}

#endif
