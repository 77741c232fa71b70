#ifndef ENV_MON_DATA_COLLECTOR_H
#define ENV_MON_DATA_COLLECTOR_H

#include "ADCInterface.h"
#include "DatabaseEnvironmentCache.h"
#include "DatabaseSystemSettingsMessage.h"
#include "ElapsedTimer.h"
#include "EnvThresholds.h"
#include "EnvironmentCounters.h"
#include "EnvironmentExtremes.h"
#include "FileRefusal.h"
#include "IOSSFactory.h"
#include "KoraEventCode.h"
#include "LumekoSubType.h"
#include "ProcessorLoad.h"
#include "RecordFreshness.h"
#include "SounderInfo.h"
#include "SystemStatusSources.h"

#include <cstdint>
#include <map>
#include <string>

// The sensor side of the environment monitor: the board's ADC readings,
// the environment cache the ping task keeps, /proc and the file system,
// turned into the environment data and system status figures. Several
// readings run the threshold machines as they go, so the task reads them
// in a fixed order once a second.
//
// Temperatures 0.01 degC (-32768 no reading); supply mV and input current
// as CADCInterface gives them (65535 no reading); speed 0.1 m/s (65535 no
// speed); distances in metres.
//
// What the ping task measures reaches the collector through its files (the
// environment cache, the ping rate file): while the ping task no longer
// rewrites one (CRecordFreshness), what it holds is no reading: no speed
// and no distance run, no transducer or cache water temperature, no pings.
class CEnvMonDataCollector
{
public:
    // Clock paces the operating hours and ages the ping task's files
    // (tests, whole seconds); null: the monotonic clock.
    explicit CEnvMonDataCollector(IOSSFactory* Factory, CElapsedTimer::Clock_T Clock = nullptr);
    CEnvMonDataCollector(const CEnvMonDataCollector&) = delete;
    CEnvMonDataCollector& operator=(const CEnvMonDataCollector&) = delete;

    KoraEventCode_T ReadEnvironmentCache();
    // The stored counters that this process's counts add to.
    void StartCounters(uint32_t LogBase_m, uint32_t TripBase_m, uint32_t HoursBase);
    void ResetTripDistance();

    uint32_t GetOperatingHours();
    uint32_t GetLogDistance() const;
    uint32_t GetTripDistance() const;
    uint8_t IsSpeedSensorFitted();
    uint8_t IsWaterTempSensorFitted();
    uint16_t GetSpeed();
    int16_t GetWaterTemp();
    int16_t GetAmbientTemp();
    uint16_t GetBatteryVolts();
    uint16_t GetInputCurrent();
    int16_t GetPA1Temp() { return GetPATemp(1); }
    int16_t GetPA2Temp() { return GetPATemp(2); }
    int16_t GetPATemp(int Amplifier);
    uint16_t GetMinBatteryVolts() const { return m_Extremes.MinimumSupplyVoltage(); }
    uint16_t GetMaxBatteryVolts() const { return m_Extremes.MaximumSupplyVoltage(); }
    uint16_t GetMinInputCurrent() const { return m_Extremes.MinimumInputCurrent(); }
    uint16_t GetMaxInputCurrent() const { return m_Extremes.MaximumInputCurrent(); }
    int16_t GetMinTemp() const { return m_Extremes.MinimumTemperature(); }
    int16_t GetMaxTemp() const { return m_Extremes.MaximumTemperature(); }
    uint16_t GetSensePowerClass() const { return m_EnvironmentCache.GetTransducerSensePower(); }
    int16_t GetTransducerTemp1() const;
    int16_t GetTransducerTemp2() const;

    // FPGA version, CPU, memory and disk use and the ping rate.
    SystemStatusSample_T CollectSystemStatus();

    // The ambient calibration figure from AMBIENT_TEMP_CAL_FIGURE_FILE
    // (0 when unreadable); returns the file's status.
    KoraEventCode_T ReadTempCal();
    int16_t GetTempCal() const { return m_AmbientTempCal; }

    // Tells the ping task the heat machines' state, as the product's
    // machines tell it; at every reading, whether or not the readings ran.
    void TellHeatState();

    CEnvThresholds& Thresholds() { return m_Thresholds; }
    VXSounderType_T GetSounderType() const { return m_SounderType; }

private:
    // The VX370, VX470 and VX570: speed sensor, water sensor test, input
    // current, amplifiers and transducer temperatures.
    bool IsModuleType() const;
    // Whether the ping task rewrote the rate file at Path (just read) within
    // three of its ten-second reports; reported once each time it did not.
    bool PingRateCurrent(const std::string& Path);

    IOSSFactory* m_Factory;  // not owned
    CDatabaseEnvironmentCache m_EnvironmentCache;
    CElapsedTimer m_HoursTimer;
    CEnvironmentCounters m_Counters;
    uint8_t m_SpeedSensorFitted;
    CEnvironmentExtremes m_Extremes;
    CProcessorLoad m_ProcessorLoad;
    VXSounderType_T m_SounderType;
    CEnvThresholds m_Thresholds;
    CADCInterface m_ADC;
    int16_t m_AmbientTempCal;
    CDatabaseSystemSettingsMessage m_SystemSettings;
    LumekoSubType_T m_SubType;
    CRecordFreshness::Clock_T m_AgeClock;
    CRecordFreshness m_CacheFreshness;
    bool m_CacheCurrent;  // as of the last read of the cache
    std::map<std::string, CRecordFreshness> m_RateFileFreshness;  // by path
    CRefusalSpell m_PingRateRefusals;
    CRefusalSpell m_SpeedSenseRefusals;
};

#endif
