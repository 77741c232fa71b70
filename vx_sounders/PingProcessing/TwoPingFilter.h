#ifndef TWO_PING_FILTER_H
#define TWO_PING_FILTER_H

// Smoothing of the VX200 across pings: each output sample is a weighted
// sum of the sample and its two neighbours in the current ping, the last
// ping and the ping before last (per ping configuration index). A disabled
// or unprimed filter passes the ping through and only keeps the history.

#include "PingHistory.h"

#include <cstddef>
#include <cstdint>
#include <vector>

class CTwoPingFilter
{
public:
    static constexpr size_t ROW = 1024;
    static constexpr size_t COEFFICIENT_COUNT = 9;

    CTwoPingFilter();
    CTwoPingFilter(const CTwoPingFilter&) = delete;
    CTwoPingFilter& operator=(const CTwoPingFilter&) = delete;

    // Every weight but that of the last ping's own sample becomes Scale
    // times its starting value; that one stays 1.
    void SetScale(float Scale);
    // Count is cut to the row. Out must not overlap In.
    void Filter(uint8_t Pci, bool Reset, bool Enabled, const float* In, float* Out, size_t Count);

    // Ping before last (sample - 1, sample, sample + 1), last ping, current ping.
    const float* GetCoefficients() const { return m_Coefficients; }

private:
    std::vector<PingHistorySlot_T<float, ROW>> m_Slots;
    float m_Coefficients[COEFFICIENT_COUNT];
};

#endif
