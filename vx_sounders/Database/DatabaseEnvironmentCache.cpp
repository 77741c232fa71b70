/*
 * Holds speed, temperature and transducer resistance readings in memory and keeps them in a
 * nine-line text file. The setters here change memory only; writeDB puts the values on disk and
 * readDB brings them back, and both clamp the speed values that are out of range. A resistance is
 * also turned into a power class, using bands chosen by the sounder type.
 */
#include "DatabaseEnvironmentCache.h"

#include "EventCodes.h"

#include <memory>

namespace
{

// Exclusive resistance bands (kilohms) and the power class each shows.
struct SenseBand_T
{
    double m_Low;
    double m_High;
    uint16_t m_Power;
};

// The first band starts below zero, so a reading of 0 or slightly less still gives 600.
const SenseBand_T VX370_FAMILY_BANDS[] = {{-1.0, 1.0, 600}, {1.5, 4.5, 1000}};
// VX370 family: a resistor in this band means "use the unit's own fallback power".
const SenseBand_T VX370_FAMILY_FALLBACK_BAND = {7.5, 10.5, 0};
// The two bands do not overlap, so their order does not affect the result.
const SenseBand_T VX100_FAMILY_BANDS[] = {{8.4, 12.499, 200}, {3.7, 5.749, 200}};
const SenseBand_T HX_BAND = {8.4, 12.499, 200};
constexpr uint16_t ALWAYS_200W = 200;

// A reading equal to a bound is outside: 1.0 and 1.5 both miss the VX370 family bands. A NaN fails
// both comparisons and so matches no band.
bool InBand(const SenseBand_T& Band, double Kilohms)
{
    return Kilohms > Band.m_Low && Kilohms < Band.m_High;
}

// Power is written only on a match, so callers must look at the returned flag first.
template <size_t N>
bool FindBand(const SenseBand_T (&Bands)[N], double Kilohms, uint16_t& Power)
{
    for (const SenseBand_T& band : Bands)
    {
        if (InBand(band, Kilohms))
        {
            Power = band.m_Power;
            return true;
        }
    }
    return false;
}

}

// Returns 0 when no class applies. For a VX370, 3.0 kilohms gives 1000, 9.0 gives FallbackPower
// and 6.0, which lies between the bands, gives 0. For a VX100, 9.0 gives 200 and 6.0 gives 0.
uint16_t TransducerSensePowerClass(VXSounderType_T Kind, LumekoSubType_T SubType, double Kilohms,
                                   uint16_t FallbackPower, uint16_t Previous)
{
    uint16_t power = 0;
    switch (Kind)
    {
    case PRODUCT_TYPE_VX370:
    case PRODUCT_TYPE_VX470:
    case PRODUCT_TYPE_VX570:
        if (FindBand(VX370_FAMILY_BANDS, Kilohms, power))
        {
            return power;
        }
        // The 0 stored in the fallback band is not used as a power; the caller's value takes its
        // place.
        return InBand(VX370_FAMILY_FALLBACK_BAND, Kilohms) ? FallbackPower : 0;
    case PRODUCT_TYPE_QUARRO:
    case PRODUCT_TYPE_VX100:
    case PRODUCT_TYPE_VX200:
        return FindBand(VX100_FAMILY_BANDS, Kilohms, power) ? power : 0;
    case PRODUCT_TYPE_LUMEKO:
        if (SubType == LUMEKO_SUBTYPE_Hx)
        {
            // Outside the band this subtype keeps its previous class instead of dropping to 0, so
            // one stray reading does not clear it.
            return InBand(HX_BAND, Kilohms) ? HX_BAND.m_Power : Previous;
        }
        // The other subtypes ignore the resistance.
        return ALWAYS_200W;
    case PRODUCT_TYPE_SKELDA:
    case PRODUCT_TYPE_SKELDA7:
        return ALWAYS_200W;
    default:
        return 0;
    }
}

const char* const CDatabaseEnvironmentCache::CLASS_NAME = "CDatabaseEnvironmentCache";
const char* const CDatabaseEnvironmentCache::FILE_NAME = "Environment_Cache.txt";

CDatabaseEnvironmentCache::CDatabaseEnvironmentCache(IOSSFactory* Factory)
    : m_Factory(Factory),
      m_SpeedCount(0),
      m_SpeedPeriod(0),
      m_PulsesPerNM(0),
      m_SpeedSetting(SPEED_SETTING_DEFAULT),
      m_Temperature1(TEMPERATURE_NONE),
      m_Temperature2(TEMPERATURE_NONE),
      m_SenseResistance(0.0),
      m_PowerClass(0),
      m_WaterTemperature(TEMPERATURE_NONE),
      m_File(Factory, CLASS_NAME, FILE_NAME),
      m_ErrorCode(0)
{
    // Without a usable path no file is tried: the object keeps the initial values above and
    // reports the path error.
    if (m_File.GetPathError() != 0)
    {
        m_File.ReportMissingDirectory();
        m_ErrorCode = m_File.GetPathError();
        return;
    }
    const KoraEventCode_T result = m_File.ReadOrCreate([this]() { return readDB(); }, [this]() { return writeDB(); });
    if (result != 0)
    {
        m_ErrorCode = result;
    }
}

// Clamps in place and returns false if it changed something. Only the period, count and speed
// setting are checked; the resistance, power class, pulses and temperatures pass as they are.
bool CDatabaseEnvironmentCache::ValidateValues()
{
    bool valid = true;
    // The period is unsigned, so it has no lower bound to test.
    if (m_SpeedPeriod > SPEED_PERIOD_MAX)
    {
        m_SpeedPeriod = SPEED_PERIOD_MAX;
        valid = false;
    }
    if (m_SpeedCount < 0)
    {
        m_SpeedCount = 0;
        valid = false;
    }
    else if (m_SpeedCount > SPEED_COUNT_MAX)
    {
        m_SpeedCount = SPEED_COUNT_MAX;
        valid = false;
    }
    if (m_SpeedSetting < SPEED_SETTING_MIN)
    {
        m_SpeedSetting = SPEED_SETTING_MIN;
        valid = false;
    }
    else if (m_SpeedSetting > SPEED_SETTING_MAX)
    {
        m_SpeedSetting = SPEED_SETTING_MAX;
        valid = false;
    }
    return valid;
}

KoraEventCode_T CDatabaseEnvironmentCache::writeDB()
{
    return m_File.Write([this](CTextRecordWriter& Writer) {
        // Clamping comes before the text is built, so memory and file hold the same corrected
        // values.
        if (!ValidateValues())
        {
            m_File.Log(EVENT_LEVEL_INFORMATION, 0, "::writeDB()", "Invalid data Values have been corrected");
        }
        // The order must match ReadLines, since the lines carry no names. "%f" keeps six decimals,
        // so a resistance of 8.4567891 comes back as 8.456789.
        Writer.Append("%f\n%d\n%d\n%u\n%d\n%d\n%d\n%d\n%d\n", m_SenseResistance, static_cast<int>(m_PowerClass),
                      static_cast<int>(m_SpeedCount), static_cast<unsigned>(m_SpeedPeriod),
                      static_cast<int>(m_PulsesPerNM), static_cast<int>(m_SpeedSetting),
                      static_cast<int>(m_Temperature1), static_cast<int>(m_Temperature2),
                      static_cast<int>(m_WaterTemperature));
    });
}

// A missing file is written from the values now in memory, not from defaults, so readings already
// taken survive its loss.
KoraEventCode_T CDatabaseEnvironmentCache::CheckForFile()
{
    if (m_File.GetPathError() != 0)
    {
        return m_File.GetPathError();
    }
    const KoraEventCode_T result = m_File.RewriteIfMissing([this] { return writeDB(); });
    if (result != 0)
    {
        m_ErrorCode = result;
    }
    return result;
}

// In file order; a field is stored as soon as its line converts.
bool CDatabaseEnvironmentCache::ReadLines(IOSSFile& File)
{
    // Reading stops at the first line that does not convert; the fields after it keep their former
    // values.
    if (!File.ReadStream(&m_SenseResistance) || !File.ReadStream(&m_PowerClass) || !File.ReadStream(&m_SpeedCount))
    {
        return false;
    }
    // Line 4 is read signed, so a negative period becomes a large one and
    // is clamped.
    int32_t speedPeriodAsRead = 0;
    if (!File.ReadStream(&speedPeriodAsRead))
    {
        return false;
    }
    // A -1 in the file becomes 4294967295 here, and ValidateValues then brings it down to
    // SPEED_PERIOD_MAX.
    m_SpeedPeriod = static_cast<uint32_t>(speedPeriodAsRead);
    // Line 5 is read signed, as it is written: the scanner refuses a sign
    // in an unsigned field.
    return File.ReadStream(&m_PulsesPerNM) && File.ReadStream(&m_SpeedSetting) && File.ReadStream(&m_Temperature1) &&
           File.ReadStream(&m_Temperature2) && File.ReadStream(&m_WaterTemperature);
}

KoraEventCode_T CDatabaseEnvironmentCache::readDB()
{
    KoraEventCode_T result = CheckForFile();
    if (result != 0)
    {
        return result;
    }
    std::unique_ptr<IOSSFile> file(m_File.OpenForReading(result));
    if (!file)
    {
        return result;
    }
    if (!ReadLines(*file))
    {
        // The error code comes from the file object, so it is logged while that object still
        // exists.
        m_File.Log(EVENT_LEVEL_ERROR, file->GetErrorCode(), "::readDB()", "failed to read contents");
        return FAILED_TO_READ_FILE_CONTENTS;
    }
    file.reset();  // the read lock goes before a corrected file is written
    if (!ValidateValues())
    {
        m_File.Log(EVENT_LEVEL_INFORMATION, 0, "::readDB()", "Invalid data Values being replaced");
        // The result is now that of the write, so a read whose values were corrected still fails
        // if they cannot be saved. The values are already clamped, so writeDB finds nothing more
        // to correct.
        return writeDB();
    }
    return 0;
}

void CDatabaseEnvironmentCache::SetTransducerSenseResistance(const double* Kilohms, unsigned short FallbackPower)
{
    if (Kilohms == nullptr)
    {
        return;
    }
    // The resistance is stored even when it matches no band. The present m_PowerClass is passed as
    // the previous class and then overwritten with the result.
    m_SenseResistance = *Kilohms;
    m_PowerClass = TransducerSensePowerClass(SounderInfo::GetSounderType(m_Factory), GetLumekoSubType(m_Factory),
                                             m_SenseResistance, FallbackPower, m_PowerClass);
}

// Copies without clamping, so GetSpeedReading can return an out-of-range value until a write or
// ValidateValues corrects it. Null changes nothing.
void CDatabaseEnvironmentCache::SetSpeedReading(const FPGASpeedReading_T* Reading)
{
    if (Reading == nullptr)
    {
        return;
    }
    m_SpeedCount = Reading->m_Count;
    m_SpeedPeriod = Reading->m_Period;
    m_PulsesPerNM = Reading->m_PulsesPerNM;
    m_SpeedSetting = Reading->m_SpeedSetting;
}

void CDatabaseEnvironmentCache::GetSpeedReading(FPGASpeedReading_T* Reading) const
{
    if (Reading == nullptr)
    {
        return;
    }
    Reading->m_Count = m_SpeedCount;
    Reading->m_Period = m_SpeedPeriod;
    Reading->m_PulsesPerNM = m_PulsesPerNM;
    Reading->m_SpeedSetting = m_SpeedSetting;
}

// The array parameter is really a pointer, so the compiler does not enforce the size: a non-null
// argument must point to two values.
void CDatabaseEnvironmentCache::SetTransducerTemperatures(const short Temperatures[2])
{
    if (Temperatures == nullptr)
    {
        return;
    }
    m_Temperature1 = Temperatures[0];
    m_Temperature2 = Temperatures[1];
}
