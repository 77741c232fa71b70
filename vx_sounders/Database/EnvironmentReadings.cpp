#include "EnvironmentReadings.h"

#include "DecimalText.h"
#include "SystemStatusSources.h"

namespace
{

const double TENTHS_OF_METRE_PER_NAUTICAL_MILE = 18520.0;
const uint16_t NO_SPEED = 65535;
const uint16_t FASTEST_SPEED = 65534;
const int16_t NO_TEMPERATURE = INT16_MIN;
const int16_t LOWEST_WATER_TEMPERATURE = -10000;  // -100 degC
const size_t SENSE_FILE_LIMIT = 64;

}

double SpeedLogDistance_dm(uint32_t Pulses, uint32_t PulsesPerNauticalMile, uint32_t SpeedCalibrationPercent)
{
    if (PulsesPerNauticalMile == 0)
    {
        return 0.0;
    }
    return static_cast<double>(Pulses) / PulsesPerNauticalMile * TENTHS_OF_METRE_PER_NAUTICAL_MILE *
           SpeedCalibrationPercent / 100.0;
}

uint16_t WaterSpeed_dmps(uint32_t Pulses, uint32_t PulsesPerNauticalMile, uint32_t SpeedCalibrationPercent,
                         uint32_t Interval_us)
{
    if (PulsesPerNauticalMile == 0 || Interval_us == 0)
    {
        return NO_SPEED;
    }
    const double speed =
        SpeedLogDistance_dm(Pulses, PulsesPerNauticalMile, SpeedCalibrationPercent) * 1000000.0 / Interval_us;
    return speed >= FASTEST_SPEED ? FASTEST_SPEED : static_cast<uint16_t>(speed);
}

int16_t ApplyTemperatureOffset(int16_t Reading, int16_t Offset)
{
    if (Reading == NO_TEMPERATURE)
    {
        return NO_TEMPERATURE;
    }
    int32_t sum = static_cast<int32_t>(Reading) + Offset;
    if (sum > INT16_MAX)
    {
        sum = INT16_MAX;
    }
    if (sum <= NO_TEMPERATURE)
    {
        sum = NO_TEMPERATURE + 1;
    }
    return static_cast<int16_t>(sum);
}

uint8_t WaterTemperatureSensorFitted(int16_t WaterTemperature)
{
    return WaterTemperature >= LOWEST_WATER_TEMPERATURE ? 1 : 0;
}

uint8_t ParseWaterSpeedSense(const std::string& Text)
{
    size_t p = 0;
    bool negative = false;
    if (!DecimalText::FindDigits(Text.data(), Text.size(), p, negative))
    {
        return 1;
    }
    // Only the lowest 8 bits count; they survive any number of digits.
    uint32_t low = 0;
    while (p < Text.size() && DecimalText::IsDigit(Text[p]))
    {
        low = (low * 10 + static_cast<uint32_t>(Text[p] - '0')) & 0xFFu;
        ++p;
    }
    if (negative)
    {
        low = (0x100u - low) & 0xFFu;
    }
    return low != 0 ? 0 : 1;
}

uint8_t ReadSpeedSensorFitted(const char* Path, CRefusalSpell* Refusals)
{
    std::string text;
    if (ReadTextFile(Path, text, SENSE_FILE_LIMIT, Refusals) != 0)
    {
        return 1;
    }
    return ParseWaterSpeedSense(text);
}
