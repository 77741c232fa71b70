#ifndef TWL6030_GPADC_H
#define TWL6030_GPADC_H

// The general-purpose ADC of the TWL6030 power-management chip as its Linux
// driver answers the raw read request: one count per channel, and a switch
// that makes the request fail.

#include <cstdint>
#include <map>

class CTwl6030Gpadc
{
public:
    static constexpr unsigned long RAW_READ_REQUEST = 0x6000;

    void SetCounts(int Channel, uint16_t Counts) { m_Counts[Channel] = Counts; }
    // The driver refuses every request (the ioctl returns -1).
    void SetFailing(bool Failing) { m_Failing = Failing; }
    int Reads() const { return m_Reads; }

    // The ioctl: Argument points at the request {int channel, int status,
    // unsigned short result}; fills status and result. -1 on failure, a
    // request other than the raw read, or a channel without counts.
    int Answer(unsigned long Request, int* Argument);

private:
    std::map<int, uint16_t> m_Counts;
    bool m_Failing = false;
    int m_Reads = 0;
};

#endif
