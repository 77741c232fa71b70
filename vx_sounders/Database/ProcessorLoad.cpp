#include "ProcessorLoad.h"

uint16_t CProcessorLoad::AddSample(const CpuTimes_T& Times)
{
    uint32_t share = 0;
    if (Times.m_Total < m_Previous.m_Total || Times.m_Busy < m_Previous.m_Busy)
    {
        // Counters went back (a new baseline): repeat the last share.
        share = m_Count > 0 ? m_Shares[(m_Next + AVERAGE_COUNT - 1) % AVERAGE_COUNT] : 0;
    }
    else
    {
        const uint64_t total = Times.m_Total - m_Previous.m_Total;
        uint64_t busy = Times.m_Busy - m_Previous.m_Busy;
        if (busy > total)
        {
            busy = total;
        }
        if (total == 0)
        {
            share = m_Count > 0 ? m_Shares[(m_Next + AVERAGE_COUNT - 1) % AVERAGE_COUNT] : 0;
        }
        else
        {
            // busy <= total; scale down huge tick counts to keep the product in range.
            uint64_t b = busy;
            uint64_t t = total;
            while (t > UINT64_MAX / 10000)
            {
                b >>= 1;
                t >>= 1;
            }
            share = static_cast<uint32_t>(b * 10000 / t);
        }
    }
    m_Previous = Times;
    m_Shares[m_Next] = share;
    m_Next = (m_Next + 1) % AVERAGE_COUNT;
    if (m_Count < AVERAGE_COUNT)
    {
        ++m_Count;
    }
    return Percent();
}

uint16_t CProcessorLoad::Percent() const
{
    if (m_Count == 0)
    {
        return NO_READING;
    }
    uint32_t sum = 0;
    for (unsigned i = 0; i < m_Count; ++i)
    {
        sum += m_Shares[i];
    }
    // Hundredths of a percent to whole percent, rounded.
    return static_cast<uint16_t>((sum / m_Count + 50) / 100);
}
