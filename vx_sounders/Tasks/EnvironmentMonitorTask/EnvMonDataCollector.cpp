/*
 * Supplies the environment and system readings a caller polls one getter at a time, taken from the
 * ADC, from the cache the ping task writes and from running counters. ReadEnvironmentCache decides
 * whether the cache is current, and the speed and transducer getters rely on that decision, so it
 * comes before them in a pass; IsSpeedSensorFitted likewise comes before GetSpeed. Several getters
 * do more than read: they feed the extremes, the thresholds or the travelled distance. A reading
 * that a unit type lacks, or that is stale, comes back as a reserved value instead of an error.
 */
#include "EnvMonDataCollector.h"

#include "DecimalText.h"
#include "EnvironmentReadings.h"
#include "EventCodes.h"
#include "RecordLockWait.h"

#include <string>

namespace
{

// Doubles as the starting value of m_AmbientTempCal, which ReadTempCal replaces before the
// constructor ends.
const int16_t NO_TEMPERATURE = INT16_MIN;
const uint16_t NO_READING = 0xFFFF;
const uint32_t SECONDS_PER_HOUR = 3600;
const size_t CAL_FILE_LIMIT = 10;

// The ping task publishes its rate every ten seconds.
const int64_t PING_RATE_REPORT_MS = 10000;
// PingRateCurrent sends its events under this name too, so only the text tells a stale rate file
// from a stale cache.
const char* const STALE_FUNCTION = "CEnvMonDataCollector::ReadEnvironmentCache";

const char* const SPEED_SENSE_VARIABLE = "WATER_SPEED_SENSE_FILE";
const char* const TEMP_CAL_VARIABLE = "AMBIENT_TEMP_CAL_FIGURE_FILE";
const char* const TEMP_CAL_FUNCTION = "EnvironmentMonitorTask::ReadTempCal";

}

// Members are initialised in the order the class declares them, not the order listed here:
// m_SounderType must be declared before m_SubType, and m_AgeClock before m_CacheFreshness. Clock
// counts seconds and the freshness clock milliseconds, so 5 becomes 5000. The ping interval
// callback captures this, so a copied or moved collector would still hold a callback into the
// original object.
CEnvMonDataCollector::CEnvMonDataCollector(IOSSFactory* Factory, CElapsedTimer::Clock_T Clock)
    : m_Factory(Factory),
      m_EnvironmentCache(Factory),
      m_HoursTimer(Clock),
      m_SpeedSensorFitted(0),
      m_SounderType(SounderInfo::GetSounderType(Factory)),
      m_Thresholds(Factory),
      m_ADC(Factory),
      m_AmbientTempCal(NO_TEMPERATURE),
      m_SystemSettings(Factory),
      m_SubType(m_SounderType == PRODUCT_TYPE_LUMEKO ? GetLumekoSubType(Factory) : LUMEKO_SUBTYPE_NONE),
      m_AgeClock(Clock != nullptr ? CRecordFreshness::Clock_T([Clock]() { return static_cast<int64_t>(Clock()) * 1000; })
                                  : CRecordFreshness::Clock_T()),
      // The cache is rewritten on the ping task's passes, a ping apart at
      // most; the settings are read before each look.
      m_CacheFreshness(m_AgeClock,
                       [this]() {
                           // Evaluated at each call, so a changed ping rate setting moves the
                           // staleness bound without rebuilding the object.
                           return CRecordFreshness::PingIntervalMs(
                               m_SystemSettings.Get(SystemSettingsLayout::PING_RATE));
                       }),
      m_CacheCurrent(false),
      m_PingRateRefusals(Factory, "CEnvMonDataCollector::CollectSystemStatus", "Ping rate file", FileIO::KIND_REGULAR),
      m_SpeedSenseRefusals(Factory, "CEnvMonDataCollector::IsSpeedSensorFitted", "Speed sense file", FileIO::KIND_REGULAR)
{
    ReadTempCal();
    if (CHeatState::AmbientTold(m_SounderType))
    {
        m_Thresholds.Resume();
    }
}

bool CEnvMonDataCollector::IsModuleType() const
{
    return m_SounderType == PRODUCT_TYPE_VX370 || m_SounderType == PRODUCT_TYPE_VX470 ||
           m_SounderType == PRODUCT_TYPE_VX570;
}

// SUCCESS means the cache was read, not that it is fresh: a stale cache also returns SUCCESS, and
// only m_CacheCurrent tells the getters to withhold its values.
KoraEventCode_T CEnvMonDataCollector::ReadEnvironmentCache()
{
    // The ping task rewrites the cache at every pass: a lock met for a
    // moment is waited out, not taken for a failed read.
    const KoraEventCode_T result = CRecordLockWait::Moment([this]() { return m_EnvironmentCache.readDB(); });
    if (result != SUCCESS)
    {
        return result;
    }
    // A failed read keeps the settings last read.
    CRecordLockWait::Moment([this]() { return m_SystemSettings.readDB(); });
    m_CacheFreshness.ObservePath(m_EnvironmentCache.GetDBFilePath());
    const CRecordFreshness::Judgement_T judgement = m_CacheFreshness.Judge();
    if (judgement.m_ReportDue && m_Factory != nullptr)
    {
        const std::string reason = "Environment cache not rewritten for more than " +
                                   std::to_string(m_CacheFreshness.CurrentBoundMs()) +
                                   " ms, its readings taken as none";
        m_Factory->SendEvent(EVENT_LEVEL_WARNING, SUCCESS, STALE_FUNCTION, reason.c_str());
    }
    m_CacheCurrent = judgement.m_Current;
    return SUCCESS;
}

bool CEnvMonDataCollector::PingRateCurrent(const std::string& Path)
{
    const CRecordFreshness::Interval_T reports = []() { return PING_RATE_REPORT_MS; };
    // emplace leaves an entry already there untouched, so each path keeps its own freshness
    // history between calls; replacing the entry would restart its age every time.
    CRecordFreshness& freshness =
        m_RateFileFreshness.emplace(Path, CRecordFreshness(m_AgeClock, reports)).first->second;
    freshness.ObservePath(Path.c_str());
    const CRecordFreshness::Judgement_T judgement = freshness.Judge();
    if (judgement.m_ReportDue && m_Factory != nullptr)
    {
        const std::string reason = Path + " not rewritten for more than " +
                                   std::to_string(freshness.CurrentBoundMs()) + " ms, no pings counted";
        m_Factory->SendEvent(EVENT_LEVEL_WARNING, SUCCESS, STALE_FUNCTION, reason.c_str());
    }
    return judgement.m_Current;
}

void CEnvMonDataCollector::StartCounters(uint32_t LogBase_m, uint32_t TripBase_m, uint32_t HoursBase)
{
    m_Counters.Start(LogBase_m, TripBase_m, HoursBase);
}

void CEnvMonDataCollector::ResetTripDistance()
{
    m_Counters.ZeroTrip();
}

// At most one hour is counted per call, so the figure advances only while this is polled.
uint32_t CEnvMonDataCollector::GetOperatingHours()
{
    // An hour at a time, on the task timer's monotonic clock: a step of the
    // wall clock adds or takes away none, and no reading adds more than one.
    if (m_HoursTimer.RestartIfElapsed(SECONDS_PER_HOUR))
    {
        m_Counters.CountHour();
    }
    return m_Counters.OperatingHours();
}

uint32_t CEnvMonDataCollector::GetLogDistance() const
{
    return m_Counters.Total_m();
}

uint32_t CEnvMonDataCollector::GetTripDistance() const
{
    return m_Counters.Trip_m();
}

// Also sets the field GetSpeed tests. On other unit types it returns before that, leaving the
// constructor's 0, so GetSpeed gives no reading and adds no distance there.
uint8_t CEnvMonDataCollector::IsSpeedSensorFitted()
{
    if (!IsModuleType())
    {
        return 0;
    }
    m_SpeedSensorFitted = ReadSpeedSensorFitted(m_Factory != nullptr ? m_Factory->GetEnv(SPEED_SENSE_VARIABLE) : nullptr,
                                                &m_SpeedSenseRefusals);
    return m_SpeedSensorFitted;
}

// Types other than the module ones are reported as fitted without any measurement.
uint8_t CEnvMonDataCollector::IsWaterTempSensorFitted()
{
    if (!IsModuleType())
    {
        return 1;
    }
    return WaterTemperatureSensorFitted(m_ADC.ReadWaterTemp());
}

// Not a plain getter: each call that gets through adds the cached count's distance to the log and
// trip. Two calls on the same count add it twice, so call it once per count.
uint16_t CEnvMonDataCollector::GetSpeed()
{
    // A count the ping task no longer renews would add its distance again
    // every second.
    if (m_SpeedSensorFitted == 0 || !m_CacheCurrent)
    {
        return NO_READING;
    }
    FPGASpeedReading_T reading = {0, 0, 0, 0};
    m_EnvironmentCache.GetSpeedReading(&reading);
    // Negative values become 0 before the cast; unsigned, a count of -1 would turn into 4294967295
    // and add a huge distance.
    const uint32_t count = reading.m_Count > 0 ? static_cast<uint32_t>(reading.m_Count) : 0;
    const uint32_t perMile = reading.m_PulsesPerNM > 0 ? static_cast<uint32_t>(reading.m_PulsesPerNM) : 0;
    if (perMile == 0)
    {
        return NO_READING;
    }
    m_Counters.AddDistance_dm(SpeedLogDistance_dm(count, perMile, reading.m_SpeedSetting));
    return WaterSpeed_dmps(count, perMile, reading.m_SpeedSetting, reading.m_Period);
}

// Refreshes the cache itself for the types that need it, which also updates m_CacheCurrent for the
// other getters.
int16_t CEnvMonDataCollector::GetWaterTemp()
{
    int16_t reading = NO_TEMPERATURE;
    if (m_SounderType == PRODUCT_TYPE_QUARRO || m_SubType == LUMEKO_SUBTYPE_Hx)
    {
        // These units measure the water through the ping task.
        ReadEnvironmentCache();
        if (!m_CacheCurrent)
        {
            return NO_TEMPERATURE;
        }
        reading = m_EnvironmentCache.GetWaterTemperature();
    }
    else
    {
        reading = m_ADC.ReadWaterTemp();
    }
    // These types get the reading without the user's offset, including the Hx subtype whose value
    // came from the cache.
    if (m_SounderType == PRODUCT_TYPE_LUMEKO || m_SounderType == PRODUCT_TYPE_SKELDA ||
        m_SounderType == PRODUCT_TYPE_SKELDA7)
    {
        return reading;
    }
    m_SystemSettings.readDB();
    return ApplyTemperatureOffset(reading, m_SystemSettings.Get(SystemSettingsLayout::WATER_TEMPERATURE_OFFSET));
}

int16_t CEnvMonDataCollector::GetAmbientTemp()
{
    // A range test on the enum's values: a product type numbered between these two is treated as
    // one of them.
    if (m_SounderType >= PRODUCT_TYPE_VX100 && m_SounderType <= PRODUCT_TYPE_VX570)
    {
        const int16_t reading = m_ADC.ReadAmbientTemp();
        m_Extremes.AddTemperature(reading);
        m_Thresholds.CheckAmbientTemp(reading);
        return reading;
    }
    if (m_SounderType == PRODUCT_TYPE_SKELDA7)
    {
        const int16_t reading = m_ADC.ReadAmbientTemp();
        // The calibration figure is applied for the backlight check only; the caller receives the
        // uncorrected reading.
        m_Thresholds.CheckAmbientTempForBackLightControl(ApplyTemperatureOffset(reading, m_AmbientTempCal));
        return reading;
    }
    return NO_TEMPERATURE;
}

uint16_t CEnvMonDataCollector::GetBatteryVolts()
{
    const uint16_t reading = m_ADC.ReadBatteryVolts();
    m_Extremes.AddSupplyVoltage(reading);
    m_Thresholds.CheckBatteryVolts(reading);
    return reading;
}

uint16_t CEnvMonDataCollector::GetInputCurrent()
{
    if (!IsModuleType())
    {
        return NO_READING;
    }
    const uint16_t reading = m_ADC.ReadInputCurrent();
    m_Extremes.AddInputCurrent(reading);
    return reading;
}

// Amplifier readings go into the same temperature extremes as the ambient ones.
int16_t CEnvMonDataCollector::GetPATemp(int Amplifier)
{
    if (!IsModuleType())
    {
        return NO_TEMPERATURE;
    }
    const int16_t reading = m_ADC.ReadPATemp(Amplifier);
    m_Extremes.AddTemperature(reading);
    m_Thresholds.IsPATempOk(reading, Amplifier);
    return reading;
}

// Does no refresh of its own: the value is as old as the last ReadEnvironmentCache.
int16_t CEnvMonDataCollector::GetTransducerTemp1() const
{
    return IsModuleType() && m_CacheCurrent ? m_EnvironmentCache.GetFirstTransducerTemperature() : NO_TEMPERATURE;
}

int16_t CEnvMonDataCollector::GetTransducerTemp2() const
{
    return IsModuleType() && m_CacheCurrent ? m_EnvironmentCache.GetSecondTransducerTemperature() : NO_TEMPERATURE;
}

// Call after the temperature getters of a pass, since their checks feed the thresholds object that
// does the telling.
void CEnvMonDataCollector::TellHeatState()
{
    m_Thresholds.TellPingTask(CHeatState::AmbientTold(m_SounderType), CHeatState::AmplifiersTold(m_SounderType));
}

SystemStatusSample_T CEnvMonDataCollector::CollectSystemStatus()
{
    // The leading :: selects the free function; without it the name would find this member, which
    // takes no arguments.
    return ::CollectSystemStatus(m_Factory, m_ProcessorLoad, ::statfs,
                                 [this](const std::string& Path) { return PingRateCurrent(Path); }, &m_PingRateRefusals);
}

// The figure falls back to 0, no correction, when the variable is unset, the file can't be read or
// its text isn't accepted as a number. Only the first two show in the returned status. Text "-12"
// gives -12; "abc" gives 0 with status 0.
KoraEventCode_T CEnvMonDataCollector::ReadTempCal()
{
    const char* path = m_Factory != nullptr ? m_Factory->GetEnv(TEMP_CAL_VARIABLE) : nullptr;
    std::string text;
    CRefusalSpell refusals(m_Factory, TEMP_CAL_FUNCTION, "Temperature calibration file", FileIO::KIND_REGULAR);
    const int status =
        path != nullptr ? ReadTextFile(path, text, CAL_FILE_LIMIT, &refusals) : NO_ENVIRONMENT_VARIABLE_FOUND;
    int32_t figure = 0;
    if (status != 0)
    {
        if (m_Factory != nullptr)
        {
            m_Factory->SendEvent(EVENT_LEVEL_INFORMATION, status, TEMP_CAL_FUNCTION, "Failed to Read File");
        }
    }
    else
    {
        int64_t value = 0;
        size_t pos = 0;
        if (DecimalText::ScanNumber(text.data(), text.size(), pos, INT16_MIN, INT16_MAX, value) ==
            DecimalText::SCAN_NUMBER)
        {
            figure = static_cast<int32_t>(value);
        }
    }
    // The scan's limits are those of int16_t, so the cast loses nothing.
    m_AmbientTempCal = static_cast<int16_t>(figure);
    if (m_Factory != nullptr)
    {
        const std::string line = "Ambient Temp Cal Figure being used is " + std::to_string(m_AmbientTempCal);
        m_Factory->SendEvent(EVENT_LEVEL_INFORMATION, status, TEMP_CAL_FUNCTION, line.c_str());
    }
    return status;
}
