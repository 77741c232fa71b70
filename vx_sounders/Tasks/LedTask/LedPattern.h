#ifndef LED_PATTERN_H
#define LED_PATTERN_H

#include <cstdint>

// One status-LED pattern: Flashes flashes of Colour ('g' green, 'a' amber,
// 'r' red), each followed by "o" (off), then one more "o" and a silent
// second: 2 x Flashes + 2 seconds a play.
struct LedPattern_T
{
    uint8_t m_Active;       // 1 while raised
    char m_Colour;
    int32_t m_FlashCount;
    int32_t m_RepeatCount;  // LED_REPEAT_FOREVER, or plays after which the pattern drops
    int32_t m_PlaysStarted;
};

constexpr int32_t LED_REPEAT_FOREVER = -1;

enum LedPatternNumber_T
{
    LED_PATTERN_DEFAULT = 0,
    LED_PATTERN_NO_HEARTBEAT = 1,
    LED_PATTERN_TRANSDUCER_UNPLUGGED = 2,
    LED_PATTERN_FPGA_BOOST_FAILURE = 3,
    LED_PATTERN_DATABASE_CORRUPTION = 4,
    LED_PATTERN_TRANSDUCER_HOT = 5,
    LED_PATTERN_PA_HOT = 6,
    LED_PATTERN_AMBIENT_HOT = 7,
    LED_PATTERN_BATTERY_HIGH = 8,
    LED_PATTERN_BATTERY_LOW = 9,
    LED_PATTERN_COUNT = 10
};

// The process's one pattern table, all inactive at start; the event
// reporter of every task raises and clears its entries by number.
LedPattern_T* LedPatternTable();

#endif
