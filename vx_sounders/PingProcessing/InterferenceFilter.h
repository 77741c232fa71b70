#ifndef INTERFERENCE_FILTER_H
#define INTERFERENCE_FILTER_H

// Rejection of interference from other sounders: each ping is compared
// with the two pings before it (per ping configuration index). A streak of
// samples where only the last ping stood out (higher than the ping before
// it and the current one) was interference in the last ping: it is shown as
// the lower of its neighbours when the streak is longer than the
// threshold, and short streaks show the last ping as it was. Once primed,
// the output is the last ping, cleaned, so the display trails by one ping.

#include "PingHistory.h"
#include "Ruved4PingParameters.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

struct InterferenceSetting_T
{
    uint8_t level;      // 0 off, 1..3
    int32_t threshold;  // streaks longer than this are replaced
};

// Level from payload byte 69, threshold 16 - 5 x level; byte 68 = 1 is
// level 3 with threshold 1.
InterferenceSetting_T GetInterferenceSetting(const Ruved4PingParameters_T& Params);

// The histories of the three families, one slot per ping configuration
// index. Out must not overlap In.
class CInterferenceHistory
{
public:
    static constexpr size_t FLOAT_ROW = 1024;      // VX100 family
    static constexpr size_t BYTE_ROW = 2048;       // Lumeko family
    static constexpr size_t LARGE_ROW = 198656;    // VX370, VX470, VX570

    CInterferenceHistory();
    CInterferenceHistory(const CInterferenceHistory&) = delete;
    CInterferenceHistory& operator=(const CInterferenceHistory&) = delete;

    // Float and byte slots: Reset restarts the slot, which passes its first
    // three pings through unchanged. Count is cut to the row.
    void Filter(uint8_t Pci, const InterferenceSetting_T& Setting, bool Reset, const float* In, float* Out,
                size_t Count);
    void Filter(uint8_t Pci, const InterferenceSetting_T& Setting, bool Reset, const uint8_t* In, uint8_t* Out,
                size_t Count);
    // Large slots, made zeroed on the index's first ping and kept, primed
    // from the start (the first ping shows the zeros). Reset (the ping is
    // sampled otherwise than the rows it holds) restarts the slot as Filter
    // does: its rows are of another sampling, and shown as this ping's they
    // would put every echo at another depth.
    void FilterLarge(uint8_t Pci, const InterferenceSetting_T& Setting, bool Reset, const float* In, float* Out,
                     size_t Count);

private:
    struct LargeSlot_T
    {
        std::vector<float> rowA;
        std::vector<float> rowB;
        uint8_t selector = 0;
        int32_t count = 0;   // pings since the last reset, while not primed
        uint8_t primed = 1;  // a slot never reset is primed
    };

    std::vector<PingHistorySlot_T<float, FLOAT_ROW>> m_FloatSlots;
    std::vector<std::unique_ptr<LargeSlot_T>> m_LargeSlots;  // null until first use
    std::vector<PingHistorySlot_T<uint8_t, BYTE_ROW>> m_ByteSlots;
};

#endif
