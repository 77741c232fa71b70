#ifndef ENVIRONMENT_READINGS_H
#define ENVIRONMENT_READINGS_H

// How the environment monitor turns readings into environment data fields.

#include "FileRefusal.h"

#include <cstdint>
#include <string>

// Distance of a speed-log pulse count in tenths of a metre:
// pulses / pulses per nautical mile x 18520 x calibration percent / 100.
// 0 when the pulses per nautical mile are 0.
double SpeedLogDistance_dm(uint32_t Pulses, uint32_t PulsesPerNauticalMile, uint32_t SpeedCalibrationPercent);

// Water speed in tenths of a metre per second over a counting interval in
// microseconds; 65535 (no reading) when the pulses per nautical mile or
// the interval are 0. Capped at 65534 so a speed never reads as no reading.
uint16_t WaterSpeed_dmps(uint32_t Pulses, uint32_t PulsesPerNauticalMile, uint32_t SpeedCalibrationPercent,
                         uint32_t Interval_us);

// Reading + offset (both 0.01 degC); no reading (-32768) stays no reading,
// and a sum is kept within -32767 to 32767.
int16_t ApplyTemperatureOffset(int16_t Reading, int16_t Offset);

// 1 when the water temperature reads -100 degC (-10000) or more.
uint8_t WaterTemperatureSensorFitted(int16_t WaterTemperature);

// WATER_SPEED_SENSE_FILE text: the sense input reads non-zero (low 8 bits)
// when no sensor is connected. 0 then, 1 otherwise (also for no number).
uint8_t ParseWaterSpeedSense(const std::string& Text);

// The same from the file; 1 when it cannot be opened or read (a refusal
// noted in Refusals, when given).
uint8_t ReadSpeedSensorFitted(const char* Path, CRefusalSpell* Refusals = nullptr);

#endif
