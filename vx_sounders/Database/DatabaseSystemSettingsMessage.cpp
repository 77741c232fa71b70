/*
 * Supplies the defaults, the range checks and the rebuild rule for the system settings image. The
 * record file calls back into this class for all three, so the constructor installs the callbacks
 * before the first read. The sounder type picks between two sets of defaults, one for the small
 * types and one for the rest. The check of the depth selection also depends on the process-wide
 * transducer total, so an enumeration changes which selections are accepted.
 */
#include "DatabaseSystemSettingsMessage.h"

#include "DecimalText.h"
#include "EventCodes.h"
#include "DatabaseSupportedTransducersMessage.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

using namespace SystemSettingsLayout;

namespace
{

static_assert(UNIT_NAME + UNIT_NAME_SIZE == DEPTH_TRANSDUCER_SELECTION.m_Offset, "unit name field");
static_assert(RANGE_TABLE_FEET == REQUESTED_RECORDER_MODE.End(), "feet table follows the recorder mode");
// Each table takes 40 x 4 = 160 bytes, giving starts at 81, 241 and 401, the trailer at 561 and an
// image of 562 bytes.
static_assert(RANGE_TABLE_METRES == RANGE_TABLE_FEET + 4 * RANGE_TABLE_ENTRIES, "metres table");
static_assert(RANGE_TABLE_FATHOMS == RANGE_TABLE_METRES + 4 * RANGE_TABLE_ENTRIES, "fathoms table");
static_assert(SETTINGS_TRAILER.m_Offset == RANGE_TABLE_FATHOMS + 4 * RANGE_TABLE_ENTRIES, "trailer");
static_assert(SETTINGS_TRAILER.End() == CDatabaseSystemSettingsMessage::MESSAGE_SIZE, "layout fills the image");

const uint8_t DEFAULT_PING_ENABLE = 1;
const uint8_t DEFAULT_PING_INTERVAL_DITHER = 1;
const uint16_t DEFAULT_SPEED_CALIBRATION = 100;
const uint8_t DEFAULT_FREQUENCY_POSITION = 50;
const uint16_t DEFAULT_SPEED_OF_SOUND = 14930;
const uint8_t DEFAULT_OPTION_FLAGS = 4;
const uint8_t DEFAULT_DEPTH_UNITS = 1;  // metres
const uint8_t DEFAULT_SETTINGS_TRAILER = 3;
const char* const UNKNOWN_UNIT_NAME = "Unknown";

// Sounder types 1..6: the fishfinder and VX100/VX200 families.
bool IsSmallSounderType(VXSounderType_T Type)
{
    // Relies on the order of the enumerators: a type inserted between these two would count as
    // small.
    return Type >= PRODUCT_TYPE_LUMEKO && Type <= PRODUCT_TYPE_VX200;
}

// Writes all 40 slots, so nothing of an earlier table remains: the 27 feet values are followed by
// 13 slots of RANGE_UNUSED. COUNT comes from the array, so a table of 41 values does not compile.
template <size_t COUNT>
void PutRangeTable(CDatabaseSystemSettingsMessage& Settings, size_t Table, const int32_t (&Values)[COUNT])
{
    static_assert(COUNT <= RANGE_TABLE_ENTRIES, "range table holds 40 entries");
    for (size_t i = 0; i < RANGE_TABLE_ENTRIES; ++i)
    {
        Settings.Set(RangeEntry(Table, i), i < COUNT ? Values[i] : CDatabaseSystemSettingsMessage::RANGE_UNUSED);
    }
}

// Clamps Value into Range; true when it had to be changed.
bool Clamp(int32_t& Value, const CDatabaseSystemSettingsMessage::Range_T& Range)
{
    if (Value < Range.m_Min)
    {
        Value = Range.m_Min;
        return true;
    }
    if (Value > Range.m_Max)
    {
        Value = Range.m_Max;
        return true;
    }
    return false;
}

// Clamps one field of the image into Range; true when it had to be changed.
template <typename T, ByteOrder::FieldOrder_T ORDER>
bool ClampField(CDatabaseSystemSettingsMessage& Settings, ByteOrder::Field_T<T, ORDER> Field,
                const CDatabaseSystemSettingsMessage::Range_T& Range)
{
    // Widening to int32_t lets signed and unsigned fields share one comparison; a uint16_t of
    // 65000 stays positive and is cut to the maximum.
    int32_t value = Settings.Get(Field);
    if (!Clamp(value, Range))
    {
        return false;
    }
    // The cast loses nothing as long as both bounds of the range fit the field's type, which a new
    // range must respect.
    Settings.Set(Field, static_cast<T>(value));
    return true;
}

// Taking the field as a template argument gives every instance the same signature, so fields of
// different types fit in one table of function pointers.
template <const auto& FIELD>
bool ClampFieldOf(CDatabaseSystemSettingsMessage& Settings, const CDatabaseSystemSettingsMessage::Range_T& Range)
{
    return ClampField(Settings, FIELD, Range);
}

// The range-checked fields, each with its range.
struct RangeCheck_T
{
    bool (*m_Clamp)(CDatabaseSystemSettingsMessage&, const CDatabaseSystemSettingsMessage::Range_T&);
    const CDatabaseSystemSettingsMessage::Range_T& m_Range;
};

// A new range check needs only a row here. The depth selection is missing because its limit
// changes at run time; IsValid handles it separately.
const RangeCheck_T RANGE_CHECKS[] = {
    {ClampFieldOf<PING_RATE>, CDatabaseSystemSettingsMessage::PING_RATE_RANGE},
    {ClampFieldOf<PING_ENABLE>, CDatabaseSystemSettingsMessage::PING_ENABLE_RANGE},
    {ClampFieldOf<PING_INTERVAL_DITHER>, CDatabaseSystemSettingsMessage::PING_INTERVAL_DITHER_RANGE},
    {ClampFieldOf<SPEED_CALIBRATION>, CDatabaseSystemSettingsMessage::SPEED_CALIBRATION_RANGE},
    {ClampFieldOf<DEPTH_OFFSET>, CDatabaseSystemSettingsMessage::DEPTH_OFFSET_RANGE},
    {ClampFieldOf<WATER_TEMPERATURE_OFFSET>, CDatabaseSystemSettingsMessage::WATER_TEMPERATURE_OFFSET_RANGE},
    {ClampFieldOf<SPEED_OF_SOUND>, CDatabaseSystemSettingsMessage::SPEED_OF_SOUND_RANGE},
};

}

const char* const CDatabaseSystemSettingsMessage::CLASS_NAME = "CDatabaseSystemSettingsMessage";
const char* const CDatabaseSystemSettingsMessage::FILE_NAME = "SystemSettings.bin";
// Only the presence of this file matters here: RebuildMissingFile tests for it and does not read
// it.
const char* const CDatabaseSystemSettingsMessage::VODOZ2_MARKER_FILE_NAME = "Vodoz2InterfaceActive.bin";

// 5 .. 6000 ft
const int32_t CDatabaseSystemSettingsMessage::RANGE_TABLE_FEET_CM[27] = {
    152,   304,   457,   609,   914,   1219,  1524,   1828,   2438,   3048,   4572,   6096,   7620,  9144,
    12192, 18288, 24384, 30480, 45720, 60960, 76200, 91440, 106680, 121920, 137160, 152400, 182880,
};
// 2 .. 3000 m
const int32_t CDatabaseSystemSettingsMessage::RANGE_TABLE_METRES_CM[31] = {
    200,   400,   600,   800,   1000,  1500,   2000,   2500,   3000,   4000,   5000,
    6000,  8000,  10000, 15000, 20000, 30000,  40000,  50000,  60000,  80000,  100000,
    120000, 140000, 150000, 170000, 180000, 210000, 240000, 270000, 300000,
};
// 1 .. 1000 fathoms
const int32_t CDatabaseSystemSettingsMessage::RANGE_TABLE_FATHOMS_CM[27] = {
    182,   365,   548,   731,   1097,  1463,  1828,  2743,   3657,   4572,   5486,   7315,   9144,  10972,
    14630, 18288, 27432, 36576, 45720, 54864, 73152, 91440, 109728, 128016, 137160, 155448, 182880,
};

const RecordDescription_T CDatabaseSystemSettingsMessage::DESCRIPTION = {
    CLASS_NAME,
    RUVED4_MSG_ID_SYSTEM_SETTINGS,
    MESSAGE_SIZE,
    "DATABASE_DIR_SYSTEM_DATA",
    RECORD_CHECKS_VERSION_AND_SERIAL,
    RECORD_MISSING_WRITE_IMAGE,  // replaced by the rebuild rule
    true,
};

CDatabaseSystemSettingsMessage::CDatabaseSystemSettingsMessage(IOSSFactory* Factory)
    : m_Factory(Factory),
      m_DefaultsType(SounderInfo::GetSounderType(Factory)),
      m_Record(Factory, DESCRIPTION, FILE_NAME, [this]() { SetPayloadDefaults(); })
{
    RecordDepartures_T departures;
    departures.m_Validate = [this]() { return IsValid(); };
    departures.m_ReplacedReason = "Invalid Data Values being replaced";
    departures.m_RebuildMissing = [this]() { RebuildMissingFile(); };
    // Must precede ReadOrCreate, or the first read would run without the range checks and the
    // rebuild rule.
    m_Record.SetDepartures(departures);
    m_Record.ReadOrCreate();
}

// A value of 30 gives 300. The unsigned product wraps instead of overflowing: 7000 gives 70000,
// stored as 4464, and -1 gives 65526; IsValid then cuts both to 800.
uint16_t CDatabaseSystemSettingsMessage::DefaultPingRate()
{
    const char* text = m_Factory != nullptr ? m_Factory->GetEnv("MAX_PING_RATE_ALLOWED") : nullptr;
    if (text == nullptr)
    {
        return DEFAULT_PING_RATE;
    }
    // Pings per second as a 32-bit number; anything else is refused alike
    // on every target.
    int32_t pingsPerSecond = 0;
    if (!DecimalText::ParseInt32(text, pingsPerSecond))
    {
        m_Record.LogEvent(EVENT_LEVEL_WARNING, 0, "::SetDefaultValues", "MAX_PING_RATE_ALLOWED is not a number, ignored");
        return DEFAULT_PING_RATE;
    }
    // In 0.1 pings per second, modulo 2^16 as the field holds it; the
    // range check then limits it to 800.
    return static_cast<uint16_t>(static_cast<uint32_t>(pingsPerSecond) * 10u);
}

void CDatabaseSystemSettingsMessage::SetDefaultValues(VXSounderType_T Type)
{
    // Set first, because the defaults callback takes no argument and reads the type from this
    // member. It stays in force for later defaults.
    m_DefaultsType = Type;
    m_Record.SetDefaultValues();
}

void CDatabaseSystemSettingsMessage::SetPayloadDefaults()
{
    const VXSounderType_T type = m_DefaultsType;

    const char* productName = m_Factory != nullptr ? m_Factory->GetEnv("PRODUCT_ID_NAME") : nullptr;
    std::string name = productName != nullptr ? productName : UNKNOWN_UNIT_NAME;
    if (type == PRODUCT_TYPE_QUARRO && productName != nullptr)
    {
        // Appending before the first letter is lowered means name[0] exists even for an empty
        // product name. A product name of Abc becomes abc8.
        name += "8";
        name[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[0])));
    }
    // At most 31 characters, so the field always ends with a NUL.
    if (name.size() > UNIT_NAME_SIZE - 1)
    {
        // The cut comes after the suffix, so a 31-character product name loses its 8 again.
        name.resize(UNIT_NAME_SIZE - 1);
    }
    std::string reason = "Unit Name in System Settings is " + name;
    m_Record.LogEvent(EVENT_LEVEL_ERROR, 0, " SetDefaultValues", reason.c_str());

    uint8_t* image = m_Record.Image();
    // Clears the whole field first, so a shorter name leaves no tail of a longer one behind it.
    std::memset(image + UNIT_NAME, 0, UNIT_NAME_SIZE);
    std::memcpy(image + UNIT_NAME, name.data(), name.size());

    const bool small = IsSmallSounderType(type);
    // Restarts the counter, which is why RebuildMissingFile saves the old value before asking for
    // defaults.
    Set(CHANGE_COUNTER, 1u);
    // Small types start on library entry 0 with automatic speed selection; the others choose the
    // depth transducer automatically and have no speed transducer.
    Set(DEPTH_TRANSDUCER_SELECTION, small ? 0 : TRANSDUCER_SELECTION_AUTO);
    Set(SPEED_TRANSDUCER_SELECTION, small ? TRANSDUCER_SELECTION_AUTO : TRANSDUCER_SELECTION_NONE);
    // May still exceed 800 here; the limit is applied by IsValid, not by the defaults.
    Set(PING_RATE, DefaultPingRate());
    Set(PING_ENABLE, DEFAULT_PING_ENABLE);
    Set(PING_INTERVAL_DITHER, DEFAULT_PING_INTERVAL_DITHER);
    Set(SPEED_CALIBRATION, DEFAULT_SPEED_CALIBRATION);
    Set(DEPTH_OFFSET, 0);
    Set(WATER_TEMPERATURE_OFFSET, 0);
    Set(FREQUENCY_POSITION_A, DEFAULT_FREQUENCY_POSITION);
    Set(FREQUENCY_POSITION_B, DEFAULT_FREQUENCY_POSITION);
    Set(SPEED_OF_SOUND, DEFAULT_SPEED_OF_SOUND);
    Set(OPTION_FLAGS, DEFAULT_OPTION_FLAGS);
    Set(DISPLAY_PROTOCOL, small ? DISPLAY_PROTOCOL_VODOZ2 : DISPLAY_PROTOCOL_RUVED4);
    Set(DISPLAY_PROTOCOL_OPTION, 0);
    Set(DEPTH_UNITS, DEFAULT_DEPTH_UNITS);
    Set(REQUESTED_RECORDER_MODE, 0);
    PutRangeTable(*this, RANGE_TABLE_FEET, RANGE_TABLE_FEET_CM);
    PutRangeTable(*this, RANGE_TABLE_METRES, RANGE_TABLE_METRES_CM);
    PutRangeTable(*this, RANGE_TABLE_FATHOMS, RANGE_TABLE_FATHOMS_CM);
    Set(SETTINGS_TRAILER, DEFAULT_SETTINGS_TRAILER);
}

bool CDatabaseSystemSettingsMessage::IsValid()
{
    bool replaced = false;

    const uint8_t selection = Get(DEPTH_TRANSDUCER_SELECTION);
    // With a total of 12, a stored 40 becomes 255 (none), while 254 and 255 lie above
    // LAST_TRANSDUCER_SELECTION and are kept.
    if (selection > CDatabaseSupportedTransducersMessage::GetNumberOfTransducers() &&
        selection <= LAST_TRANSDUCER_SELECTION)
    {
        Set(DEPTH_TRANSDUCER_SELECTION, TRANSDUCER_SELECTION_NONE);
        replaced = true;
    }

    // Does not stop at the first bad field, so one call repairs them all.
    for (const RangeCheck_T& check : RANGE_CHECKS)
    {
        if (check.m_Clamp(*this, check.m_Range))
        {
            replaced = true;
        }
    }

    // Raised once per call however many fields changed: three replacements take a counter of 1 to
    // 101. A repeated call with the same transducer total finds nothing to replace and returns
    // true.
    if (replaced)
    {
        Set(CHANGE_COUNTER, Get(CHANGE_COUNTER) + CHANGE_COUNTER_STEP);  // modulo 2^32
    }
    return !replaced;
}

// The file vanished while tasks run: rebuild what the sounder type needs
// and keep the user's choices that must survive.
void CDatabaseSystemSettingsMessage::RebuildMissingFile()
{
    // Asks for the type afresh instead of using m_DefaultsType, which may hold the type of an
    // earlier SetDefaultValues call.
    const VXSounderType_T type = SounderInfo::GetSounderType(m_Factory);
    // Small types reset only the fields listed here. Unit name, transducer selections, speed of
    // sound, depth units and range tables keep what the image in memory holds.
    if (IsSmallSounderType(type))
    {
        Set(CHANGE_COUNTER, Get(CHANGE_COUNTER) + CHANGE_COUNTER_STEP);
        Set(PING_ENABLE, DEFAULT_PING_ENABLE);
        Set(SPEED_CALIBRATION, DEFAULT_SPEED_CALIBRATION);
        Set(DEPTH_OFFSET, 0);
        Set(WATER_TEMPERATURE_OFFSET, 0);
        Set(DISPLAY_PROTOCOL, DISPLAY_PROTOCOL_VODOZ2);
        Set(DISPLAY_PROTOCOL_OPTION, 0);
        Set(PING_RATE, DefaultPingRate());
        return;
    }

    // VX370, VX470, VX570 (and an unknown type, which has no image of its own to keep).
    const uint8_t selection = Get(DEPTH_TRANSDUCER_SELECTION);
    // SetDefaultValues overwrites these fields, so they are read before it runs. A counter of 501
    // ends as 601; without the copy it would drop to 101 and appear to run backwards.
    const uint32_t counter = Get(CHANGE_COUNTER);
    const uint8_t units = Get(DEPTH_UNITS);
    SetDefaultValues(type);
    Set(DEPTH_TRANSDUCER_SELECTION, selection);
    Set(CHANGE_COUNTER, counter + CHANGE_COUNTER_STEP);

    const char* nonPersisted = m_Factory != nullptr ? m_Factory->GetEnv("NONPERSISTED_DATABASE_ROOT") : nullptr;
    // A non-null path implies a non-null m_Factory, so the call needs no check of its own. Without
    // the marker file the units stay at the default metres and the protocol at Ruved4.
    if (nonPersisted != nullptr && m_Factory->CheckForFile(nonPersisted, VODOZ2_MARKER_FILE_NAME))
    {
        Set(DEPTH_UNITS, units);
        Set(DISPLAY_PROTOCOL, DISPLAY_PROTOCOL_VODOZ2);
        Set(DISPLAY_PROTOCOL_OPTION, 0);
    }
}

std::string CDatabaseSystemSettingsMessage::GetUnitName() const
{
    const char* field = reinterpret_cast<const char*>(m_Record.Image() + UNIT_NAME);
    // The length is bounded because a field read from a file may fill all 32 bytes without a NUL.
    return std::string(field, strnlen(field, UNIT_NAME_SIZE));
}
