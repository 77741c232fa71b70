#ifndef PROCESSOR_LOAD_H
#define PROCESSOR_LOAD_H

#include <cstdint>

// Cumulative processor time from the "cpu" line of /proc/stat, in clock ticks.
struct CpuTimes_T
{
    uint64_t m_Busy;   // every field but idle and iowait
    uint64_t m_Total;  // user, nice, system, idle, iowait, irq, softirq, steal
};

// The busy share of the processor between successive collections,
// averaged over the last AVERAGE_COUNT collections. The first collection
// is measured from boot (counters all zero).
class CProcessorLoad
{
public:
    static const unsigned AVERAGE_COUNT = 5;
    static const uint16_t NO_READING = 65535;

    // Adds one collection; returns the average in percent, 0 to 100.
    uint16_t AddSample(const CpuTimes_T& Times);
    // The average of the collections so far; NO_READING before the first.
    uint16_t Percent() const;

private:
    CpuTimes_T m_Previous = {0, 0};
    uint32_t m_Shares[AVERAGE_COUNT] = {};  // hundredths of a percent
    unsigned m_Count = 0;
    unsigned m_Next = 0;
};

#endif
