#ifndef DATABASE_SYSTEM_LIMITS_MESSAGE_H
#define DATABASE_SYSTEM_LIMITS_MESSAGE_H

#include "ByteBuffer.h"
#include "IOSSFactory.h"
#include "RecordFile.h"

#include <cstdint>

// The valid ranges of the values the displays may set (ping rate, speed
// calibration, depth and temperature offsets, speed of sound, range depth),
// kept in NONPERSISTED_DATABASE_ROOT/SystemLimits.bin. The records owning
// those values apply the same numbers themselves; nothing reads these back.
class CDatabaseSystemLimitsMessage : public CRecordInterface<CDatabaseSystemLimitsMessage>
{
public:
    static const char* const CLASS_NAME;
    static const char* const FILE_NAME;
    static const uint32_t MESSAGE_SIZE = 49;
    static const RecordDescription_T DESCRIPTION;

    // Offsets of the image; multi-byte fields from 37 on are unaligned.
    static constexpr ByteOrder::Field_T<uint16_t> MIN_PING_RATE{16};                 // 0.1 pings/s
    static constexpr ByteOrder::Field_T<uint16_t> MAX_PING_RATE{18};
    static constexpr ByteOrder::Field_T<uint16_t> MIN_SPEED_CALIBRATION{20};         // percent
    static constexpr ByteOrder::Field_T<uint16_t> MAX_SPEED_CALIBRATION{22};
    static constexpr ByteOrder::Field_T<int32_t> MIN_DEPTH_OFFSET{24};               // cm
    static constexpr ByteOrder::Field_T<int32_t> MAX_DEPTH_OFFSET{28};
    static constexpr ByteOrder::Field_T<int16_t> MIN_WATER_TEMPERATURE_OFFSET{32};   // 0.01 degC
    static constexpr ByteOrder::Field_T<int16_t> MAX_WATER_TEMPERATURE_OFFSET{34};
    static constexpr ByteOrder::Field_T<uint8_t> SPARE_LIMIT{36};                    // always 1
    static constexpr ByteOrder::Field_T<uint16_t> MIN_SPEED_OF_SOUND{37};            // 0.1 m/s
    static constexpr ByteOrder::Field_T<uint16_t> MAX_SPEED_OF_SOUND{39};
    static constexpr ByteOrder::Field_T<int32_t> MIN_RANGE_DEPTH{41};                // cm
    static constexpr ByteOrder::Field_T<int32_t> MAX_RANGE_DEPTH{45};                // cm, MAX_ALLOWED_DEPTH_IN_CM
    static_assert(MAX_RANGE_DEPTH.End() == MESSAGE_SIZE, "layout fills the image");

    explicit CDatabaseSystemLimitsMessage(IOSSFactory* Factory);
    CDatabaseSystemLimitsMessage(const CDatabaseSystemLimitsMessage&) = delete;
    CDatabaseSystemLimitsMessage& operator=(const CDatabaseSystemLimitsMessage&) = delete;

private:
    friend class CRecordInterface<CDatabaseSystemLimitsMessage>;

    void SetPayloadDefaults();

    IOSSFactory* m_Factory;
    CRecordFile m_Record;
};

#endif
