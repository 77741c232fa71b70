#include "DatabaseEnvironmentDataMessage.h"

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
