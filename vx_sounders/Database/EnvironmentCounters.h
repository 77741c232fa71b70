#ifndef ENVIRONMENT_COUNTERS_H
#define ENVIRONMENT_COUNTERS_H

#include <cstdint>

// Total and trip distance and operating hours: the values stored in the
// environment data at start are the bases, to which the distance run and
// the hours counted since are added. Sums saturate at the field's range.
class CEnvironmentCounters
{
public:
    void Start(uint32_t TotalBase_m, uint32_t TripBase_m, uint32_t HoursBase);
    // Speed-log distance in tenths of a metre, for total and trip alike.
    void AddDistance_dm(double Distance_dm);
    // "ZeroTripCounter": the trip restarts from 0; the total keeps counting.
    void ZeroTrip();

    // One more hour of operation: the caller's timer has run an hour.
    void CountHour();

    uint32_t Total_m() const;
    uint32_t Trip_m() const;
    // Base + the hours counted since Start.
    uint32_t OperatingHours() const;

private:
    uint32_t m_TotalBase_m = 0;
    uint32_t m_TripBase_m = 0;
    uint32_t m_HoursBase = 0;
    uint32_t m_HoursCounted = 0;
    double m_Total_dm = 0.0;
    double m_Trip_dm = 0.0;
};

#endif
