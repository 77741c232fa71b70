#ifndef ENVIRONMENT_EXTREMES_H
#define ENVIRONMENT_EXTREMES_H

#include <cstdint>

// Lowest and highest readings since the environment monitor started.
// Readings that mean "no reading" never become an extreme, nor does a
// temperature held at the top of its field (a sensor past its range or a
// count no converter gives, kept there to hold an over-temperature stop);
// an extreme with no reading behind it is itself no reading.
class CEnvironmentExtremes
{
public:
    static constexpr int16_t NO_TEMPERATURE = INT16_MIN;
    static constexpr int16_t HELD_TEMPERATURE = INT16_MAX;
    static constexpr uint16_t NO_READING = 0xFFFF;

    void AddTemperature(int16_t Reading);      // 0.01 degC
    void AddSupplyVoltage(uint16_t Reading);   // mV; 0 is not a reading
    void AddInputCurrent(uint16_t Reading);

    int16_t MinimumTemperature() const { return m_HaveTemperature ? m_MinTemperature : NO_TEMPERATURE; }
    int16_t MaximumTemperature() const { return m_HaveTemperature ? m_MaxTemperature : NO_TEMPERATURE; }
    uint16_t MinimumSupplyVoltage() const { return m_HaveVoltage ? m_MinVoltage : NO_READING; }
    uint16_t MaximumSupplyVoltage() const { return m_HaveVoltage ? m_MaxVoltage : NO_READING; }
    uint16_t MinimumInputCurrent() const { return m_HaveCurrent ? m_MinCurrent : NO_READING; }
    uint16_t MaximumInputCurrent() const { return m_HaveCurrent ? m_MaxCurrent : NO_READING; }

private:
    bool m_HaveTemperature = false;
    int16_t m_MinTemperature = 0;
    int16_t m_MaxTemperature = 0;
    bool m_HaveVoltage = false;
    uint16_t m_MinVoltage = 0;
    uint16_t m_MaxVoltage = 0;
    bool m_HaveCurrent = false;
    uint16_t m_MinCurrent = 0;
    uint16_t m_MaxCurrent = 0;
};

#endif
