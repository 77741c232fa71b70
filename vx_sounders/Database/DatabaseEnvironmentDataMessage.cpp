#include "DatabaseEnvironmentDataMessage.h"

#include <cstring>
#include <vector>

namespace
{

typedef CDatabaseEnvironmentDataMessage Env;

Env::Counts_T CountsIn(const uint8_t* Image, size_t Size)
{
    Env::Counts_T counts = {0, 0, 0};
    ByteOrder::Get(Image, Size, Env::OPERATING_HOURS, counts.m_Hours);
    ByteOrder::Get(Image, Size, Env::TOTAL_DISTANCE, counts.m_Total_m);
    ByteOrder::Get(Image, Size, Env::TRIP_DISTANCE, counts.m_Trip_m);
    return counts;
}

// Mine, raised by what the file gained since it was read (held at the
// field's largest value).
uint32_t Raised(uint32_t Mine, uint32_t Read, uint32_t InFile)
{
    if (InFile <= Read)
    {
        return Mine;
    }
    const uint64_t sum = static_cast<uint64_t>(Mine) + (InFile - Read);
    return sum > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(sum);
}

}

const char* const CDatabaseEnvironmentDataMessage::CLASS_NAME = "CDatabaseEnvironmentDataMessage";
const char* const CDatabaseEnvironmentDataMessage::FILE_NAME = "EnvironmentData.bin";

const RecordDescription_T CDatabaseEnvironmentDataMessage::DESCRIPTION = {
    CLASS_NAME,
    RUVED4_MSG_ID_ENVIRONMENT_DATA,
    MESSAGE_SIZE,
    "DATABASE_DIR_SYSTEM_DATA",
    RECORD_CHECKS_VERSION_AND_SERIAL,
    RECORD_MISSING_WRITE_DEFAULTS,
    true,
};

CDatabaseEnvironmentDataMessage::CDatabaseEnvironmentDataMessage(IOSSFactory* Factory)
    : m_Record(Factory, DESCRIPTION, FILE_NAME, [this]() { SetPayloadDefaults(); })
{
    m_Record.ReadOrCreate();
}

void CDatabaseEnvironmentDataMessage::SetPayloadDefaults()
{
    // The element temperatures and spares (54 to 63) are left as they are.
    m_Record.Set(SPEED_SENSOR_FITTED, 0);
    m_Record.Set(WATER_TEMPERATURE_SENSOR_FITTED, 0);
    m_Record.Set(WATER_SPEED, NO_READING_U16);
    m_Record.Set(TOTAL_DISTANCE, 0u);
    m_Record.Set(TRIP_DISTANCE, 0u);
    for (ByteOrder::Field_T<int16_t> field : {WATER_TEMPERATURE, AMBIENT_TEMPERATURE, PA1_TEMPERATURE, PA2_TEMPERATURE,
                                              MAXIMUM_TEMPERATURE, MINIMUM_TEMPERATURE})
    {
        m_Record.Set(field, NO_TEMPERATURE);
    }
    for (ByteOrder::Field_T<uint16_t> field : {SUPPLY_VOLTAGE, MINIMUM_SUPPLY_VOLTAGE, MAXIMUM_SUPPLY_VOLTAGE,
                                               INPUT_CURRENT, MINIMUM_INPUT_CURRENT, MAXIMUM_INPUT_CURRENT})
    {
        m_Record.Set(field, NO_READING_U16);
    }
    m_Record.Set(TRANSDUCER_POWER_CLASS, 0);
    m_Record.Set(OPERATING_HOURS, 0u);
}

Env::Counts_T CDatabaseEnvironmentDataMessage::GetCounts() const
{
    return CountsIn(m_Record.Image(), MESSAGE_SIZE);
}

void CDatabaseEnvironmentDataMessage::KeepCountsWhenMissing()
{
    RecordDepartures_T departures;
    departures.m_RebuildMissing = [this]() {
        const Counts_T kept = GetCounts();
        m_Record.SetDefaultValues();
        m_Record.Set(OPERATING_HOURS, kept.m_Hours);
        m_Record.Set(TOTAL_DISTANCE, kept.m_Total_m);
        m_Record.Set(TRIP_DISTANCE, kept.m_Trip_m);
    };
    m_Record.SetDepartures(departures);
}

KoraEventCode_T CDatabaseEnvironmentDataMessage::WriteKeepingRaisedCounts(const Counts_T& Read, unsigned int LockAttempts)
{
    // Taken first: a file found unusable under the lock resets the image.
    const std::vector<uint8_t> wanted(m_Record.Image(), m_Record.Image() + MESSAGE_SIZE);
    const Counts_T mine = GetCounts();
    return m_Record.UpdateLocked(
        [&](uint8_t* Image, size_t Size) {
            const Counts_T inFile = CountsIn(Image, Size);
            std::memcpy(Image, wanted.data(), Size < wanted.size() ? Size : wanted.size());
            ByteOrder::Put(Image, Size, OPERATING_HOURS, Raised(mine.m_Hours, Read.m_Hours, inFile.m_Hours));
            ByteOrder::Put(Image, Size, TOTAL_DISTANCE, Raised(mine.m_Total_m, Read.m_Total_m, inFile.m_Total_m));
            ByteOrder::Put(Image, Size, TRIP_DISTANCE, Raised(mine.m_Trip_m, Read.m_Trip_m, inFile.m_Trip_m));
        },
        "::writeDB", LockAttempts);
}

KoraEventCode_T CDatabaseEnvironmentDataMessage::StorePowerClass(uint16_t Watts)
{
    return m_Record.UpdateLocked(
        [Watts](uint8_t* Image, size_t Size) { ByteOrder::Put(Image, Size, TRANSDUCER_POWER_CLASS, Watts); },
        "::writeDB");
}
