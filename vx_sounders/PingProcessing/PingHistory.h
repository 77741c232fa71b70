#ifndef PING_HISTORY_H
#define PING_HISTORY_H

// The last two pings of one ping configuration index, kept by the filters
// that compare a ping with the pings before it. The row named by the
// selector holds the ping before last, the other row the last ping; a
// filter overwrites the first with the current ping and flips the
// selector. A history is primed once it has seen three pings since its
// last reset.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

template <typename T, size_t ROW_SAMPLES>
struct PingHistorySlot_T
{
    static constexpr size_t ROW = ROW_SAMPLES;
    // Pings seen since the last reset before the history is used.
    static constexpr int32_t PRIMING_PINGS = 2;

    std::array<T, ROW_SAMPLES> rowA{};
    std::array<T, ROW_SAMPLES> rowB{};
    uint8_t selector = 0;  // 0: row A holds the ping before last
    int32_t count = 0;     // pings since the last reset (stops counting once primed)
    uint8_t primed = 0;

    T* BeforeLast() { return selector == 0 ? rowA.data() : rowB.data(); }
    T* Last() { return selector == 0 ? rowB.data() : rowA.data(); }

    void Reset()
    {
        rowA.fill(T());
        rowB.fill(T());
        count = 0;
        primed = 0;
    }
    void CountPing()
    {
        if (count <= PRIMING_PINGS)
        {
            ++count;
        }
        primed = count > PRIMING_PINGS ? 1 : 0;
    }
    void Flip() { selector = selector == 0 ? 1 : 0; }
};

#endif
