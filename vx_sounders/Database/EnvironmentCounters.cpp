#include "EnvironmentCounters.h"

namespace
{

uint32_t SaturatingAdd(uint32_t Base, double Add)
{
    const double sum = static_cast<double>(Base) + (Add > 0.0 ? Add : 0.0);
    return sum >= 4294967295.0 ? UINT32_MAX : static_cast<uint32_t>(sum);
}

}

void CEnvironmentCounters::Start(uint32_t TotalBase_m, uint32_t TripBase_m, uint32_t HoursBase)
{
    m_TotalBase_m = TotalBase_m;
    m_TripBase_m = TripBase_m;
    m_HoursBase = HoursBase;
    m_HoursCounted = 0;
    m_Total_dm = 0.0;
    m_Trip_dm = 0.0;
}

void CEnvironmentCounters::AddDistance_dm(double Distance_dm)
{
    if (Distance_dm > 0.0)
    {
        m_Total_dm += Distance_dm;
        m_Trip_dm += Distance_dm;
    }
}

void CEnvironmentCounters::ZeroTrip()
{
    m_TripBase_m = 0;
    m_Trip_dm = 0.0;
}

uint32_t CEnvironmentCounters::Total_m() const
{
    return SaturatingAdd(m_TotalBase_m, m_Total_dm / 10.0);
}

uint32_t CEnvironmentCounters::Trip_m() const
{
    return SaturatingAdd(m_TripBase_m, m_Trip_dm / 10.0);
}

void CEnvironmentCounters::CountHour()
{
    if (m_HoursCounted < UINT32_MAX)
    {
        ++m_HoursCounted;
    }
}

uint32_t CEnvironmentCounters::OperatingHours() const
{
    return SaturatingAdd(m_HoursBase, static_cast<double>(m_HoursCounted));
}
