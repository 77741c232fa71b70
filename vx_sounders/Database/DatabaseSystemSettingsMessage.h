#ifndef DATABASE_SYSTEM_SETTINGS_MESSAGE_H
#define DATABASE_SYSTEM_SETTINGS_MESSAGE_H

#include "ByteBuffer.h"
#include "IOSSFactory.h"
#include "RecordFile.h"
#include "SounderInfo.h"

#include <cstdint>
#include <string>

// The image of the SystemSettings message, offsets from the start of the image.
namespace SystemSettingsLayout
{
constexpr ByteOrder::Field_T<uint32_t> CHANGE_COUNTER{16};          // +100 whenever the sounder changes a value itself
constexpr size_t UNIT_NAME = 20;                                      // 32 bytes, NUL-padded
constexpr size_t UNIT_NAME_SIZE = 32;
constexpr ByteOrder::Field_T<uint8_t> DEPTH_TRANSDUCER_SELECTION{52}; // library entry, 254 auto, 255 none
constexpr ByteOrder::Field_T<uint8_t> SPEED_TRANSDUCER_SELECTION{53}; // speed file, 253 20000/NM, 254 own, 255 none
constexpr ByteOrder::Field_T<uint16_t> PING_RATE{54};                 // 0.1 pings per second
constexpr ByteOrder::Field_T<uint8_t> PING_ENABLE{56};                // 1 pinging allowed
constexpr ByteOrder::Field_T<uint8_t> PING_INTERVAL_DITHER{57};       // 0 none, 1 up to 12 %, 2 up to 25 %
constexpr ByteOrder::Field_T<uint16_t> SPEED_CALIBRATION{58};         // percent, 100 = as measured
constexpr ByteOrder::Field_T<int32_t> DEPTH_OFFSET{60};               // cm
constexpr ByteOrder::Field_T<int16_t> WATER_TEMPERATURE_OFFSET{64};   // 0.01 degC
constexpr ByteOrder::Field_T<uint8_t> FREQUENCY_POSITION_A{66};       // percent of the way low..high -3 dB
constexpr ByteOrder::Field_T<uint8_t> FREQUENCY_POSITION_B{67};
constexpr ByteOrder::Field_T<uint16_t> SPEED_OF_SOUND{68};            // 0.1 m/s
constexpr ByteOrder::Field_T<uint8_t> OPTION_FLAGS{70};
constexpr ByteOrder::Field_T<int32_t> DISPLAY_PROTOCOL{71};           // -1 Ruved4, 3 Vodoz2
constexpr ByteOrder::Field_T<int32_t> DISPLAY_PROTOCOL_OPTION{75};
constexpr ByteOrder::Field_T<uint8_t> DEPTH_UNITS{79};                // 0 feet, 1 metres, 2 fathoms
constexpr ByteOrder::Field_T<uint8_t> REQUESTED_RECORDER_MODE{80};  // 0 normal, 1 recording, 2 playback
constexpr size_t RANGE_TABLE_FEET = 81;                               // 40 x int32 cm, 0x80000000 unused
constexpr size_t RANGE_TABLE_METRES = 241;
constexpr size_t RANGE_TABLE_FATHOMS = 401;
constexpr size_t RANGE_TABLE_ENTRIES = 40;
constexpr ByteOrder::Field_T<uint8_t> SETTINGS_TRAILER{561};

// Entry I of the range table that starts at Table.
constexpr ByteOrder::Field_T<int32_t> RangeEntry(size_t Table, size_t I)
{
    return ByteOrder::Field_T<int32_t>{Table + 4 * I};
}
}

// The sounder-wide settings the user makes on a display, persisted in
// DATABASE_DIR_SYSTEM_DATA/SystemSettings.bin. Eight fields are range-checked
// on every write and read; a replacement raises ChangeCounter by 100 so the
// displays see that the sounder changed the settings itself.
class CDatabaseSystemSettingsMessage : public CRecordInterface<CDatabaseSystemSettingsMessage>
{
public:
    static const char* const CLASS_NAME;
    static const char* const FILE_NAME;
    static const char* const VODOZ2_MARKER_FILE_NAME;
    static constexpr uint32_t MESSAGE_SIZE = 562;
    static const RecordDescription_T DESCRIPTION;

    static constexpr uint8_t TRANSDUCER_SELECTION_AUTO = 254;
    static constexpr uint8_t TRANSDUCER_SELECTION_NONE = 255;
    static constexpr uint8_t LAST_TRANSDUCER_SELECTION = 253;
    static constexpr int32_t DISPLAY_PROTOCOL_RUVED4 = -1;
    static constexpr int32_t DISPLAY_PROTOCOL_VODOZ2 = 3;
    static constexpr uint16_t DEFAULT_PING_RATE = 300;  // 0.1 pings per second
    static constexpr uint32_t CHANGE_COUNTER_STEP = 100;
    static constexpr int32_t RANGE_UNUSED = INT32_MIN;  // 0x80000000

    // One range check: [Min, Max], compared signed.
    struct Range_T
    {
        int32_t m_Min;
        int32_t m_Max;
    };
    static constexpr Range_T PING_RATE_RANGE = {0, 800};
    static constexpr Range_T PING_ENABLE_RANGE = {0, 1};
    static constexpr Range_T PING_INTERVAL_DITHER_RANGE = {0, 2};
    static constexpr Range_T SPEED_CALIBRATION_RANGE = {1, 500};
    static constexpr Range_T DEPTH_OFFSET_RANGE = {-300, 300};
    static constexpr Range_T WATER_TEMPERATURE_OFFSET_RANGE = {-550, 550};
    static constexpr Range_T SPEED_OF_SOUND_RANGE = {14000, 15500};

    // Default range tables in whole centimetres, ascending.
    static const int32_t RANGE_TABLE_FEET_CM[27];
    static const int32_t RANGE_TABLE_METRES_CM[31];
    static const int32_t RANGE_TABLE_FATHOMS_CM[27];

    explicit CDatabaseSystemSettingsMessage(IOSSFactory* Factory);
    ~CDatabaseSystemSettingsMessage() = default;
    CDatabaseSystemSettingsMessage(const CDatabaseSystemSettingsMessage&) = delete;
    CDatabaseSystemSettingsMessage& operator=(const CDatabaseSystemSettingsMessage&) = delete;

    // The defaults of Type (memory only); logs the unit name.
    void SetDefaultValues(VXSounderType_T Type);
    // Applies the range checks in memory; false when a value was replaced
    // (ChangeCounter then raised by 100 once). Logs nothing.
    bool IsValid();

    // MAX_PING_RATE_ALLOWED x 10 cut to 16 bits, or 300 when unset.
    uint16_t DefaultPingRate();

    std::string GetUnitName() const;

private:
    friend class CRecordInterface<CDatabaseSystemSettingsMessage>;

    void SetPayloadDefaults();
    void RebuildMissingFile();

    IOSSFactory* m_Factory;  // not owned
    VXSounderType_T m_DefaultsType;
    CRecordFile m_Record;
};

#endif
