#ifndef ENVIRONMENT_WATCH_H
#define ENVIRONMENT_WATCH_H

// The environment data as the display receives it from eth_tx once a
// second.
//
// Its counts (operating hours, total and trip distance) never go back:
// the unit starts from counts of its own on the flash (StartingImage), and
// no copy may show less than a count shown before (the trip distance may
// go back once after the display's "zero trip" command: the copies sent
// until the monitor has taken the command still show the count from
// before), across kills, power cuts and a full flash. Once a copy shows the
// trip started again, the trip is never more than the distance counted
// since the command was sent: no start, restore or cut brings back the
// count from before the zero.
//
// The environment monitor's readings (ambient temperature, the supply
// voltage), where a copy holds them, are those the unit's steady simulated
// sensors give (the water temperature is offset by the display's setting).
// A copy without them is no fault: a monitor held up past its bound (a
// loaded machine, a slow flash) is rightly sent as none.

#include "WeatherFaults.h"
#include "WeatherRecords.h"

#include "DisplayPeer.h"

#include <chrono>
#include <string>

namespace weather
{

class EnvironmentWatch
{
public:
    typedef std::chrono::steady_clock Clock_T;

    static constexpr size_t SIZE = 68;
    static constexpr size_t TOTAL_DISTANCE = 20;    // u32, m
    static constexpr size_t TRIP_DISTANCE = 24;     // u32, m
    static constexpr size_t WATER_TEMPERATURE = 28; // s16, 0.01 degC, 0x8000 none
    static constexpr size_t AMBIENT_TEMPERATURE = 30;
    static constexpr size_t SUPPLY_VOLTAGE = 40;    // u16, mV, 0xFFFF none
    static constexpr size_t OPERATING_HOURS = 64;   // u32
    // The counts the unit's flash holds before its first start.
    static constexpr uint32_t START_HOURS = 4321;
    static constexpr uint32_t START_TOTAL_M = 98765;
    static constexpr uint32_t START_TRIP_M = 432;
    // How long the monitor, and the flash's room, have lasted before its
    // readings must be there: its first writes and the freshness bound of
    // eth_tx's reader (5 s) with room to spare.
    static constexpr std::chrono::seconds SETTLED{15};

    explicit EnvironmentWatch(Faults& Sink) : m_Faults(Sink) {}

    // The persisted image the unit starts from.
    static Image_T StartingImage()
    {
        vxtest::MessageImage image(SIZE);
        image.Header(ID_ENVIRONMENT_DATA, UNIT_SERIAL);
        image.U32(TOTAL_DISTANCE, START_TOTAL_M);
        image.U32(TRIP_DISTANCE, START_TRIP_M);
        image.U32(OPERATING_HOURS, START_HOURS);
        return Image_T(image.Bytes().begin(), image.Bytes().end());
    }

    // The environment monitor began a life, or ended one.
    void MonitorStarted(Clock_T::time_point At) { m_MonitorSince = At; m_MonitorRuns = true; }
    void MonitorEnded() { m_MonitorRuns = false; }
    // The flash filled or was freed.
    void Flash(bool Full, Clock_T::time_point At)
    {
        m_FlashFull = Full;
        m_RoomSince = At;
    }
    bool FlashFull() const { return m_FlashFull; }
    // From now on the ambient sensor reads anything from Low to High
    // (0.01 degC, the unit heated and cooled): the ambient temperature sent
    // is judged to lie there, smoothed as it moves, the supply voltage to
    // stay as it was.
    void AmbientMoves(int16_t Low, int16_t High)
    {
        m_AmbientMoves = true;
        m_AmbientLow = Low;
        m_AmbientHigh = High;
        m_Readings.clear();
    }
    // The ambient temperature of the last copy (0.01 degC, -32768 none).
    int16_t LastAmbient() const { return m_LastAmbient; }

    // The display asked for the trip distance to start again from 0.
    void TripZeroed()
    {
        m_TripZeroAsked = true;
        m_TotalAtAsk = m_Total;
    }
    // A zero asked that no copy has shown taken yet.
    bool TripZeroAwaited() const { return m_TripZeroAsked; }

    void FromEthTx(const Image_T& Bytes, Clock_T::time_point At)
    {
        if (Bytes.size() != SIZE)
        {
            return;
        }
        Count("the operating hours", vxtest::GetU32(Bytes, OPERATING_HOURS), &m_Hours);
        Count("the total distance", vxtest::GetU32(Bytes, TOTAL_DISTANCE), &m_Total);
        const uint32_t trip = vxtest::GetU32(Bytes, TRIP_DISTANCE);
        if (m_TripZeroAsked && trip < m_Trip)
        {
            // The monitor has taken the command: the count starts again.
            m_TripZeroAsked = false;
            m_Trip = trip;
            m_Zeroed = true;
            m_TotalAtZero = m_TotalAtAsk;
        }
        Count("the trip distance", trip, &m_Trip);
        // The counts are whole metres, each rounded down from its own sum:
        // the trip may show one more than the total's difference.
        if (m_Zeroed && trip > m_Total - m_TotalAtZero + 1)
        {
            Once(TRIP_ZERO_UNDONE, "eth_tx sent the trip distance " + std::to_string(trip) + " m where the total went from " +
                                       std::to_string(m_TotalAtZero) + " to " + std::to_string(m_Total) +
                                       " m since the trip was zeroed");
        }
        const int16_t ambient = static_cast<int16_t>(vxtest::GetU16(Bytes, AMBIENT_TEMPERATURE));
        m_LastAmbient = ambient;
        if (!m_MonitorRuns || m_FlashFull || At - m_MonitorSince < SETTLED || At - m_RoomSince < SETTLED)
        {
            return;
        }
        // The water temperature carries the display's offset, which the
        // weather changes: only its presence is judged.
        const std::string readings = (m_AmbientMoves ? std::string() : "ambient " + std::to_string(ambient) + " (0.01 degC), ") +
                                     "supply " + std::to_string(vxtest::GetU16(Bytes, SUPPLY_VOLTAGE)) + " mV";
        const bool none = vxtest::GetU16(Bytes, WATER_TEMPERATURE) == 0x8000 ||
                          vxtest::GetU16(Bytes, AMBIENT_TEMPERATURE) == 0x8000 ||
                          vxtest::GetU16(Bytes, SUPPLY_VOLTAGE) == 0xFFFF;
        if (none)
        {
            return;
        }
        if (m_AmbientMoves && (ambient < m_AmbientLow || ambient > m_AmbientHigh))
        {
            Once(READINGS_LOST, "eth_tx sent the ambient temperature " + std::to_string(ambient) +
                                    " (0.01 degC) where the sensor read from " + std::to_string(m_AmbientLow) +
                                    " to " + std::to_string(m_AmbientHigh));
        }
        if (m_Readings.empty())
        {
            m_Readings = readings;
        }
        else if (readings != m_Readings)
        {
            Once(READINGS_LOST, "eth_tx sent the readings " + readings + " where the unit's steady sensors gave " +
                                    m_Readings);
        }
    }

private:
    void Count(const char* What, uint32_t Shown, uint32_t* Highest)
    {
        if (Shown < *Highest)
        {
            Once(COUNTS_WENT_BACK, std::string(What) + " went back from " + std::to_string(*Highest) + " to " +
                                       std::to_string(Shown));
        }
        *Highest = std::max(*Highest, Shown);
    }

    // Each fault once a step: eth_tx sends the same copy every second.
    void Once(const char* Invariant, const std::string& What)
    {
        if (m_SaidAt[Invariant] != m_Faults.Step() + 1)
        {
            m_SaidAt[Invariant] = m_Faults.Step() + 1;
            m_Faults.Add(Invariant, What);
        }
    }

    Faults& m_Faults;
    uint32_t m_Hours = START_HOURS;
    uint32_t m_Total = START_TOTAL_M;
    uint32_t m_Trip = START_TRIP_M;
    bool m_TripZeroAsked = false;  // and no copy has shown the count start again yet
    uint32_t m_TotalAtAsk = 0;     // the highest total shown when the zero was asked
    bool m_Zeroed = false;         // a copy has shown the trip started again
    uint32_t m_TotalAtZero = 0;    // the total shown when the zero that was taken was asked
    bool m_MonitorRuns = false;
    Clock_T::time_point m_MonitorSince;
    bool m_FlashFull = false;
    Clock_T::time_point m_RoomSince;
    std::string m_Readings;
    bool m_AmbientMoves = false;
    int16_t m_AmbientLow = 0;
    int16_t m_AmbientHigh = 0;
    int16_t m_LastAmbient = -32768;
    std::map<std::string, size_t> m_SaidAt;
};

}  // namespace weather

#endif
