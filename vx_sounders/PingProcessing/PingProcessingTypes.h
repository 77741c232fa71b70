#ifndef PING_PROCESSING_TYPES_H
#define PING_PROCESSING_TYPES_H

// Tables built by the per-ping settings calculators, stored by the ping
// metadata and FPGA cache records and programmed through the FPGA facade.

#include <cstdint>
#include <vector>

// One transmit half-cycle.
struct ChirpTableEntry_T
{
    // bits 0..10: on-time minus 1 in FPGA clock ticks (2..2047);
    // bit 11: the half-cycle is negative
    int16_t m_PulseWord;
    // off-time until the next pulse minus 1, in ticks; 0 in the last entry
    uint16_t m_GapWord;
};

inline bool operator==(const ChirpTableEntry_T& A, const ChirpTableEntry_T& B)
{
    return A.m_PulseWord == B.m_PulseWord && A.m_GapWord == B.m_GapWord;
}
inline bool operator!=(const ChirpTableEntry_T& A, const ChirpTableEntry_T& B) { return !(A == B); }

// At most this many chirp entries (one per half-cycle).
constexpr uint32_t CHIRP_TABLE_MAX_ENTRIES = 4096;

// One entry of the time-varied-gain table.
struct TVGTableEntry_T
{
    uint8_t m_Count;  // TVG steps covered, 1..255
    // first entry: starting gain 0..255; later entries: gain increment per
    // step (a decrease as its two's-complement byte)
    uint8_t m_Value;
};

inline bool operator==(const TVGTableEntry_T& A, const TVGTableEntry_T& B)
{
    return A.m_Count == B.m_Count && A.m_Value == B.m_Value;
}
inline bool operator!=(const TVGTableEntry_T& A, const TVGTableEntry_T& B) { return !(A == B); }

constexpr uint32_t TVG_TABLE_MAX_ENTRIES = 1023;

// The table as the FPGA and the displays take it: two bytes an entry, its
// step count, then its value.
inline std::vector<uint8_t> TVGTableBytes(const std::vector<TVGTableEntry_T>& Table)
{
    std::vector<uint8_t> bytes;
    bytes.reserve(Table.size() * 2);
    for (const TVGTableEntry_T& entry : Table)
    {
        bytes.push_back(entry.m_Count);
        bytes.push_back(entry.m_Value);
    }
    return bytes;
}

// One coefficient (replica sample) of the receive correlation filter.
struct CorrelationFilterCoefficientSet_T
{
    int16_t m_I;  // sine part
    int16_t m_Q;  // cosine part
};

inline bool operator==(const CorrelationFilterCoefficientSet_T& A, const CorrelationFilterCoefficientSet_T& B)
{
    return A.m_I == B.m_I && A.m_Q == B.m_Q;
}
inline bool operator!=(const CorrelationFilterCoefficientSet_T& A, const CorrelationFilterCoefficientSet_T& B)
{
    return !(A == B);
}

typedef std::vector<CorrelationFilterCoefficientSet_T> CorrelationFilterCoefficients_T;

constexpr uint32_t CORRELATION_TABLE_MAX_ENTRIES = 4096;

// Correlation filter settings as the correlation step builds them.
struct CorrelationFilterSettings_T
{
    CorrelationFilterCoefficients_T m_Coefficients;  // replica in reversed time order
    uint8_t m_DownShift;                             // FPGA shifts the filter output right by this
    double m_ScaleFactor;                            // normalising factor, 1.0
    uint8_t m_Scaling;                               // FPGA multiplies the filter output by this
};

// One receive filter band, chosen from the chirp centre frequency.
struct BasebandFilterBand_T
{
    int32_t m_BandIndex;           // baseband filter selection 0..2
    double m_LowerBandLimit_Hz;
    double m_UpperBandLimit_Hz;
    uint8_t m_FilterNumber;        // 1..3
    int32_t m_Reserved;            // 80 in every band, not read
    double m_InputSampleRate_Hz;   // 1082000
    int32_t m_Decimation;          // 24, 12, 6
    double m_OutputSampleRate_Hz;  // input rate / decimation
    double m_BandEdge1_Hz;
    double m_BandEdge2_Hz;
    uint8_t m_Scaling;             // baseband filter scaling
    double m_Factor;               // gain, 1.0
    int32_t m_FilterLength;        // taps: 252, 126, 66
    uint8_t m_Coefficients[600];   // all zero
};

// Per-channel ping statistics record of the VX100 and Lumeko ping tasks.
// The ping metadata records only hold a pointer to it.
class CDatabaseVX100PingStatistics;

#endif
