/*
 * Supplies the fixed default values of the environment limits record. The constructor reads the
 * file or creates it, and the payload defaults come from a table of offsets and values plus one
 * single-byte field at the end.
 */
#include "DatabaseEnvironmentLimitsMessage.h"

namespace
{

// The values are the display's to interpret; the sounder gives them no unit.
struct EnvironmentLimitField_T
{
    ByteOrder::Field_T<uint16_t> m_Field;
    uint16_t m_Default;
};

// Each entry takes two bytes, so offsets step by 2 from 16 to 32 and the last one ends at 34,
// where LIMIT10 starts. A new entry would have to move LIMIT10 and raise MESSAGE_SIZE.
const EnvironmentLimitField_T WIDE_LIMITS[] = {
    {{16}, 650},   {{18}, 700},   {{20}, 750},   {{22}, 800},   {{24}, 10500},
    {{26}, 10000}, {{28}, 30000}, {{30}, 34000}, {{32}, 500},
};
constexpr ByteOrder::Field_T<uint8_t> LIMIT10{34};
constexpr uint8_t LIMIT10_DEFAULT = 5;

// 34 plus one byte gives the 35 of MESSAGE_SIZE.
static_assert(LIMIT10.End() == CDatabaseEnvironmentLimitsMessage::MESSAGE_SIZE, "layout fills the image");

}

const char* const CDatabaseEnvironmentLimitsMessage::CLASS_NAME = "CDatabaseEnvironmentLimitsMessage";
const char* const CDatabaseEnvironmentLimitsMessage::FILE_NAME = "EnvironmentLimits.bin";

const RecordDescription_T CDatabaseEnvironmentLimitsMessage::DESCRIPTION = {
    CLASS_NAME,
    RUVED4_MSG_ID_ENVIRONMENT_LIMITS,
    MESSAGE_SIZE,
    "NONPERSISTED_DATABASE_ROOT",
    RECORD_CHECKS_VERSION_AND_SERIAL,
    RECORD_MISSING_WRITE_DEFAULTS,
    true,
};

CDatabaseEnvironmentLimitsMessage::CDatabaseEnvironmentLimitsMessage(IOSSFactory* Factory)
    : m_Record(Factory, DESCRIPTION, FILE_NAME, [this]() { SetPayloadDefaults(); })
{
    m_Record.ReadOrCreate();
}

void CDatabaseEnvironmentLimitsMessage::SetPayloadDefaults()
{
    for (const EnvironmentLimitField_T& limit : WIDE_LIMITS)
    {
        m_Record.Set(limit.m_Field, limit.m_Default);
    }
    m_Record.Set(LIMIT10, LIMIT10_DEFAULT);
}
