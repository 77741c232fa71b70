#ifndef PING_INTERVAL_CALCULATOR_H
#define PING_INTERVAL_CALCULATOR_H

// How long the ping task waits before its next ping: the ping rate of the
// system settings, corrected for the time the last cycle took, smoothed,
// plus an optional random dither so that neighbouring sounders do not stay
// in step.

#include "MonotonicClock.h"

#include <cstdint>
#include <functional>

class CDatabaseSystemSettingsMessage;

// Smoothed wait towards the nominal ping period.
class CPingRateTimer
{
public:
    CPingRateTimer();
    explicit CPingRateTimer(MicrosecondClock_T Clock);

    // Smoothed wait in microseconds for a rate in tenths of a ping per
    // second, scaled by Scale percent (the calculator passes 100). The
    // first call after construction returns the smoothed wait as it stands
    // and only starts the elapsed-time measurement.
    int32_t GetRemainingTime(unsigned Rate, unsigned Scale);
    // Restarts the elapsed-time measurement; the smoothed wait is kept.
    void Reset();

private:
    MicrosecondClock_T m_Clock;
    int32_t m_SmoothedWait_us;
    int32_t m_PreviousWait_us;
    bool m_HasLastCall;
    int64_t m_LastCall_us;
};

// Random extra wait, a share of the two-way travel time to the working depth.
class CPingDither
{
public:
    // Source of uniform numbers 0..2^31-1, as rand() gives them.
    typedef std::function<uint32_t()> Generator_T;

    static constexpr int32_t MAX_DITHER_DEPTH_CM = 60000;
    static constexpr uint8_t DITHER_PERCENT[2] = {12, 25};  // settings 1 and 2

    CPingDither();
    explicit CPingDither(Generator_T Generator);

    // Microseconds; 0 beyond MAX_DITHER_DEPTH_CM, for a setting other than
    // 1 or 2, and for a speed count of 0 (no travel time to spread).
    uint32_t GetDither(int32_t WorkingDepth_cm, unsigned SpeedCount, unsigned char DitherSetting);

private:
    Generator_T m_Generator;
};

class CPingIntervalCalculator
{
public:
    typedef std::function<void(uint32_t Microseconds)> Sleeper_T;

    // Waits this long or less are slept inside GetTimeToNextPing.
    static constexpr uint32_t SLEEP_INSIDE_MAX_US = 1000;

    CPingIntervalCalculator();
    // Clock, generator and sleeper replace the monotonic clock, rand() and
    // usleep (tests).
    CPingIntervalCalculator(MicrosecondClock_T Clock, CPingDither::Generator_T Generator, Sleeper_T Sleeper);
    ~CPingIntervalCalculator();
    CPingIntervalCalculator(const CPingIntervalCalculator&) = delete;
    CPingIntervalCalculator& operator=(const CPingIntervalCalculator&) = delete;

    // The wait in milliseconds (rounded), or 0 after sleeping a wait of at
    // most 1 ms itself.
    uint32_t GetTimeToNextPing(int32_t WorkingDepth_cm, const CDatabaseSystemSettingsMessage* Settings);
    // The wait for the values as given (ping rate in tenths per second,
    // speed of sound in 0.1 m/s).
    uint32_t GetTimeToNextPing(int32_t WorkingDepth_cm, unsigned PingRate, unsigned SpeedCount,
                               unsigned char DitherSetting);
    void ResetTimer();

private:
    CPingRateTimer* m_Timer;
    CPingDither* m_Dither;
    Sleeper_T m_Sleeper;
};

#endif
