#include "EnvironmentExtremes.h"

namespace
{

template <typename T>
void Track(T Reading, bool& Have, T& Minimum, T& Maximum)
{
    if (!Have)
    {
        Have = true;
        Minimum = Reading;
        Maximum = Reading;
        return;
    }
    if (Reading < Minimum)
    {
        Minimum = Reading;
    }
    if (Reading > Maximum)
    {
        Maximum = Reading;
    }
}

}

void CEnvironmentExtremes::AddTemperature(int16_t Reading)
{
    if (Reading != NO_TEMPERATURE && Reading != HELD_TEMPERATURE)
    {
        Track(Reading, m_HaveTemperature, m_MinTemperature, m_MaxTemperature);
    }
}

void CEnvironmentExtremes::AddSupplyVoltage(uint16_t Reading)
{
    if (Reading != 0 && Reading != NO_READING)
    {
        Track(Reading, m_HaveVoltage, m_MinVoltage, m_MaxVoltage);
    }
}

void CEnvironmentExtremes::AddInputCurrent(uint16_t Reading)
{
    if (Reading != NO_READING)
    {
        Track(Reading, m_HaveCurrent, m_MinCurrent, m_MaxCurrent);
    }
}
