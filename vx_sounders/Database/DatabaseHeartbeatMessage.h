#ifndef DATABASE_HEARTBEAT_MESSAGE_H
#define DATABASE_HEARTBEAT_MESSAGE_H

#include "ByteBuffer.h"
#include "IOSSFactory.h"
#include "RecordFile.h"

#include <cstdint>
#include <string>

// The last Heartbeat a display sent, in NONPERSISTED_DATABASE_ROOT/Heartbeat.bin.
// A Heartbeat from any display is accepted: the header keeps the sender's
// serial number and only the protocol version is checked.
class CDatabaseHeartbeatMessage : public CRecordInterface<CDatabaseHeartbeatMessage>
{
public:
    static const char* const CLASS_NAME;
    static const char* const FILE_NAME;
    static constexpr uint32_t MESSAGE_SIZE = 37;
    static const RecordDescription_T DESCRIPTION;

    static constexpr ByteOrder::Field_T<uint8_t> PRODUCTION_TEST_OVERRIDE{16};  // 0..2; 2 = override forced
    static constexpr ByteOrder::Field_T<int32_t> UTC_SECONDS{17};   // display time, s since 1970 UTC; -1 unset
    static constexpr ByteOrder::Field_T<int32_t> TIME_WORD_2{21};   // -1 unset; stored unchanged
    static constexpr size_t RESERVED_OFFSET = 25;                    // 8 bytes, stored unchanged
    static constexpr size_t RESERVED_SIZE = 8;
    static constexpr ByteOrder::Field_T<int32_t> DEPTH{33};         // cm; DEPTH_NONE = no depth
    static_assert(RESERVED_OFFSET + RESERVED_SIZE == DEPTH.m_Offset, "reserved bytes lie before the depth");
    static_assert(DEPTH.End() == MESSAGE_SIZE, "layout fills the image");

    static constexpr uint8_t PRODUCTION_TEST_OVERRIDE_FORCED = 2;
    static constexpr int32_t TIME_NOT_SET = -1;
    static constexpr int32_t DEPTH_NONE = INT32_MIN;        // 0x80000000
    static constexpr int32_t DEPTH_NONE_ALT = INT32_MIN + 1;  // 0x80000001, kept as sent
    static constexpr int32_t DEPTH_MAX_CM = 304800;         // 3048 m
    // Decodes carrying a time between two time log lines, plus one.
    static constexpr int32_t TIME_LOG_INTERVAL = 600;

    explicit CDatabaseHeartbeatMessage(IOSSFactory* Factory);
    ~CDatabaseHeartbeatMessage() = default;
    CDatabaseHeartbeatMessage(const CDatabaseHeartbeatMessage&) = delete;
    CDatabaseHeartbeatMessage& operator=(const CDatabaseHeartbeatMessage&) = delete;

    // Stores an accepted Heartbeat (range-checked) and runs LogTime.
    KoraEventCode_T DecodeMessage(Buffer_Bytes_T* Buffer);

    // Range rules on the image in memory; false when a value was replaced.
    bool IsValid();
    // Logs the display's time on the first Heartbeat that carries one and
    // on every 601st after it. Always 0.
    int LogTime();

    uint8_t GetProductionTestOverride() const;
    int32_t GetUtcSeconds() const;  // -1: not set
    int32_t GetTimeWord2() const;   // -1: not set
    int32_t GetDepth() const;       // centimetres; DEPTH_NONE: no depth
    uint32_t GetSenderSerialNumber() const;

private:
    friend class CRecordInterface<CDatabaseHeartbeatMessage>;

    void SetPayloadDefaults();

    CRecordFile m_Record;
    int32_t m_TimeLogCounter;  // -1: nothing logged yet
};

// UtcSeconds as asctime writes it in UTC: "Thu Jan  1 00:00:00 1970\n".
// Empty when the time cannot be converted.
std::string FormatAsctimeUtc(int32_t UtcSeconds);

#endif
