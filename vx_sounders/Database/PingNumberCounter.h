#ifndef PING_NUMBER_COUNTER_H
#define PING_NUMBER_COUNTER_H

#include <cstdint>

// The ping number of a ping task: one counter for all its channels, raised
// before each ping-results record is filled and carried by that ping's
// results and data messages, so a display can pair them. Wraps 255 -> 0.
class CPingNumberCounter
{
public:
    explicit CPingNumberCounter(uint8_t Start = 0) : m_Number(Start) {}

    // Raises the number by one and returns it.
    uint8_t Next()
    {
        m_Number = static_cast<uint8_t>(m_Number + 1u);
        return m_Number;
    }
    uint8_t Current() const { return m_Number; }

private:
    uint8_t m_Number;
};

#endif
