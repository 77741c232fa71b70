/*
 * Publishes the lowest and highest permitted values of the settings as one fixed record. The
 * constructor hands the record a callback that fills in the numbers, then reads the file or has it
 * created.
 */
#include "DatabaseSystemLimitsMessage.h"

#include "MaxAllowedDepth.h"

const char* const CDatabaseSystemLimitsMessage::CLASS_NAME = "CDatabaseSystemLimitsMessage";
const char* const CDatabaseSystemLimitsMessage::FILE_NAME = "SystemLimits.bin";

const RecordDescription_T CDatabaseSystemLimitsMessage::DESCRIPTION = {
    CLASS_NAME,
    RUVED4_MSG_ID_SYSTEM_LIMITS,
    MESSAGE_SIZE,
    "NONPERSISTED_DATABASE_ROOT",
    RECORD_CHECKS_VERSION_AND_SERIAL,
    RECORD_MISSING_WRITE_DEFAULTS,
    true,
};

CDatabaseSystemLimitsMessage::CDatabaseSystemLimitsMessage(IOSSFactory* Factory)
    : m_Factory(Factory), m_Record(Factory, DESCRIPTION, FILE_NAME, [this]() { SetPayloadDefaults(); })
{
    m_Record.ReadOrCreate();
}

void CDatabaseSystemLimitsMessage::SetPayloadDefaults()
{
    // The image holds scaled integers: 800 is 80.0 pings per second, -550 is -5.50 degC and 15500
    // is 1550.0 m/s. A changed limit must keep its field's scale.
    m_Record.Set(MIN_PING_RATE, 1);
    m_Record.Set(MAX_PING_RATE, 800);
    m_Record.Set(MIN_SPEED_CALIBRATION, 1);
    m_Record.Set(MAX_SPEED_CALIBRATION, 500);
    m_Record.Set(MIN_DEPTH_OFFSET, -300);
    m_Record.Set(MAX_DEPTH_OFFSET, 300);
    m_Record.Set(MIN_WATER_TEMPERATURE_OFFSET, -550);
    m_Record.Set(MAX_WATER_TEMPERATURE_OFFSET, 550);
    m_Record.Set(SPARE_LIMIT, 1);
    m_Record.Set(MIN_SPEED_OF_SOUND, 14000);
    m_Record.Set(MAX_SPEED_OF_SOUND, 15500);
    m_Record.Set(MIN_RANGE_DEPTH, 100);
    // Read afresh each time: an existing file keeps the maximum it was written with.
    m_Record.Set(MAX_RANGE_DEPTH, GetMaxAllowedDepth_cm(m_Factory));
}
