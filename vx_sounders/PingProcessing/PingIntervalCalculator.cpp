#include "PingIntervalCalculator.h"

#include "DatabaseSystemSettingsMessage.h"

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <limits>

namespace
{

constexpr int64_t MICROSECONDS_PER_10_SECONDS = 10000000;  // one ping at 0.1 pings per second
constexpr double RAND_SCALE = 4.656612875245797e-12;      // 1 / 2^31, then / 100 for the percentage

int32_t ClampWideToInt32(int64_t Value)
{
    if (Value > std::numeric_limits<int32_t>::max())
    {
        return std::numeric_limits<int32_t>::max();
    }
    if (Value < std::numeric_limits<int32_t>::min())
    {
        return std::numeric_limits<int32_t>::min();
    }
    return static_cast<int32_t>(Value);
}

}

constexpr uint8_t CPingDither::DITHER_PERCENT[2];

CPingRateTimer::CPingRateTimer() : CPingRateTimer(MonotonicMicroseconds) {}

CPingRateTimer::CPingRateTimer(MicrosecondClock_T Clock)
    : m_Clock(Clock ? Clock : MicrosecondClock_T(MonotonicMicroseconds)),
      m_SmoothedWait_us(0),
      m_PreviousWait_us(0),
      m_HasLastCall(false),
      m_LastCall_us(0)
{
}

int32_t CPingRateTimer::GetRemainingTime(unsigned Rate, unsigned Scale)
{
    // The product is taken as 16 bits, as the ping rate field is.
    uint16_t pingsPer10s = static_cast<uint16_t>(static_cast<uint64_t>(Rate) * Scale / 100);
    if (pingsPer10s == 0)
    {
        pingsPer10s = 1;
    }
    const int64_t nominal_us = MICROSECONDS_PER_10_SECONDS / pingsPer10s;
    const int64_t now = m_Clock();

    int32_t result = m_SmoothedWait_us;
    if (m_HasLastCall)
    {
        const int64_t elapsed_us = now - m_LastCall_us;
        // 64-bit sums: a long pause (hours) must not wrap the error.
        const int64_t error_us = ClampWideToInt32(nominal_us - elapsed_us);
        const int64_t target_us = static_cast<int64_t>(m_SmoothedWait_us) + error_us;
        const int64_t newWait = (2 * static_cast<int64_t>(m_PreviousWait_us)) / 3 + (target_us < 0 ? 0 : target_us / 3);
        result = ClampWideToInt32(newWait);
        m_PreviousWait_us = result;
        m_SmoothedWait_us = result;
    }
    m_LastCall_us = now;
    m_HasLastCall = true;
    return result;
}

void CPingRateTimer::Reset()
{
    m_LastCall_us = m_Clock();
    m_HasLastCall = true;
}

CPingDither::CPingDither() : CPingDither(nullptr) {}

CPingDither::CPingDither(Generator_T Generator)
    : m_Generator(Generator ? Generator : Generator_T([]() { return static_cast<uint32_t>(std::rand()); }))
{
}

uint32_t CPingDither::GetDither(int32_t WorkingDepth_cm, unsigned SpeedCount, unsigned char DitherSetting)
{
    if (WorkingDepth_cm > MAX_DITHER_DEPTH_CM)
    {
        return 0;
    }
    const unsigned percent = (DitherSetting == 1 || DitherSetting == 2) ? DITHER_PERCENT[DitherSetting - 1] : 0;
    // Drawn even without dither, so the generator's sequence does not depend on the setting.
    const double fraction = static_cast<double>(m_Generator());
    if (SpeedCount == 0 || WorkingDepth_cm <= 0)
    {
        return 0;
    }
    // Two-way travel time to the working depth, microseconds (speed count in 0.1 m/s).
    const double travel_us = static_cast<double>(WorkingDepth_cm) * 20000.0 / (SpeedCount * 0.1);
    const int32_t travel = ClampWideToInt32(static_cast<int64_t>(travel_us));
    const double dither = percent * static_cast<double>(travel) * RAND_SCALE * fraction;
    if (dither <= 0.0)
    {
        return 0;
    }
    if (dither >= static_cast<double>(std::numeric_limits<uint32_t>::max()))
    {
        return std::numeric_limits<uint32_t>::max();
    }
    return static_cast<uint32_t>(dither);
}

CPingIntervalCalculator::CPingIntervalCalculator() : CPingIntervalCalculator(nullptr, nullptr, nullptr) {}

CPingIntervalCalculator::CPingIntervalCalculator(MicrosecondClock_T Clock, CPingDither::Generator_T Generator,
                                                 Sleeper_T Sleeper)
    : m_Timer(new CPingRateTimer(Clock)),
      m_Dither(new CPingDither(Generator)),
      m_Sleeper(Sleeper ? Sleeper : Sleeper_T([](uint32_t Microseconds) { usleep(Microseconds); }))
{
}

CPingIntervalCalculator::~CPingIntervalCalculator()
{
    delete m_Dither;
    delete m_Timer;
}

uint32_t CPingIntervalCalculator::GetTimeToNextPing(int32_t WorkingDepth_cm,
                                                    const CDatabaseSystemSettingsMessage* Settings)
{
    if (Settings == nullptr)
    {
        return GetTimeToNextPing(WorkingDepth_cm, 0, 0, 0);
    }
    return GetTimeToNextPing(WorkingDepth_cm, Settings->Get(SystemSettingsLayout::PING_RATE),
                             Settings->Get(SystemSettingsLayout::SPEED_OF_SOUND),
                             Settings->Get(SystemSettingsLayout::PING_INTERVAL_DITHER));
}

uint32_t CPingIntervalCalculator::GetTimeToNextPing(int32_t WorkingDepth_cm, unsigned PingRate, unsigned SpeedCount,
                                                    unsigned char DitherSetting)
{
    const int32_t remaining = m_Timer->GetRemainingTime(PingRate, 100);
    const uint64_t wait_us = static_cast<uint64_t>(remaining < 0 ? 0 : remaining) +
                             m_Dither->GetDither(WorkingDepth_cm, SpeedCount, DitherSetting);
    if (wait_us > SLEEP_INSIDE_MAX_US)
    {
        return static_cast<uint32_t>((wait_us + 500) / 1000);
    }
    if (wait_us == 0)
    {
        return 0;
    }
    m_Sleeper(static_cast<uint32_t>(wait_us));
    return 0;
}

void CPingIntervalCalculator::ResetTimer()
{
    m_Timer->Reset();
}
