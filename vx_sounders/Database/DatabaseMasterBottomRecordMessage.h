#ifndef DATABASE_MASTER_BOTTOM_RECORD_MESSAGE_H
#define DATABASE_MASTER_BOTTOM_RECORD_MESSAGE_H

#include "ByteBuffer.h"
#include "IOSSFactory.h"
#include "RecordFile.h"

#include <cstdint>

// The bottom depth the sounder has settled on, in
// NONPERSISTED_DATABASE_ROOT/MasterBottomRecord.bin: written by the ping
// task after every ping (by the master bottom task on the VX570), read by
// every ping task, the transmit task and the Vodoz2 bridge.
class CDatabaseMasterBottomRecordMessage
{
public:
    static const char* const CLASS_NAME;
    static const char* const FILE_NAME;
    static const uint32_t MESSAGE_SIZE = 22;
    static const RecordDescription_T DESCRIPTION;

    static constexpr ByteOrder::Field_T<uint8_t> BOTTOM_STATE{16};       // BOTTOM_STATE_*
    static constexpr ByteOrder::Field_T<int32_t> BOTTOM_DEPTH{17};       // cm, depth offset included; NO_DEPTH
    static constexpr ByteOrder::Field_T<uint8_t> DEPTH_OFFSET_SIGN{21};  // DEPTH_OFFSET_*
    static_assert(DEPTH_OFFSET_SIGN.End() == MESSAGE_SIZE, "layout fills the image");

    static constexpr uint8_t BOTTOM_STATE_NONE = 0;
    static constexpr uint8_t BOTTOM_STATE_FOUND = 2;
    static constexpr int32_t NO_DEPTH = INT32_MIN;  // 0x80000000
    static constexpr uint8_t DEPTH_OFFSET_ZERO = 0;
    static constexpr uint8_t DEPTH_OFFSET_NEGATIVE = 1;
    static constexpr uint8_t DEPTH_OFFSET_POSITIVE = 2;

    explicit CDatabaseMasterBottomRecordMessage(IOSSFactory* Factory);
    CDatabaseMasterBottomRecordMessage(const CDatabaseMasterBottomRecordMessage&) = delete;
    CDatabaseMasterBottomRecordMessage& operator=(const CDatabaseMasterBottomRecordMessage&) = delete;

    KoraEventCode_T GetErrorCode() const { return m_Record.GetErrorCode(); }
    unsigned MessageSize_Bytes() const { return m_Record.MessageSize_Bytes(); }
    const char* GetDBFilePath() const { return m_Record.GetDBFilePath(); }
    KoraEventCode_T readDB() { return m_Record.readDB(); }
    KoraEventCode_T writeDB() { return m_Record.writeDB(); }
    KoraEventCode_T CheckForFile() { return m_Record.CheckForFile(); }
    KoraEventCode_T DecodeMessage(Buffer_Bytes_T* Buffer) { return m_Record.DecodeMessage(Buffer); }
    KoraEventCode_T EncodeMessage(Buffer_Bytes_T* Buffer) { return m_Record.EncodeMessage(Buffer); }
    bool ConfirmRuved4Version(const Ruved4MessageHeader_T& Header) { return m_Record.ConfirmRuved4Version(Header); }
    void SetDefaultValues() { m_Record.SetDefaultValues(); }
    uint32_t GetUnitSerialNumber() { return m_Record.GetUnitSerialNumber(); }

    const uint8_t* GetMessageImage() const { return m_Record.Image(); }

    // Payload fields of the image in memory; writeDB persists them.
    template <typename T, ByteOrder::FieldOrder_T ORDER>
    T Get(ByteOrder::Field_T<T, ORDER> Field) const { return m_Record.Get(Field); }
    template <typename T, ByteOrder::FieldOrder_T ORDER>
    void Set(ByteOrder::Field_T<T, ORDER> Field, typename std::common_type<T>::type Value) { m_Record.Set(Field, Value); }

    static uint8_t DepthOffsetSign(int32_t DepthOffset_cm);
    // BottomDepth + offset, the offset ignored for NO_DEPTH; saturated so
    // that a sum never turns into the no-depth value.
    static int32_t DepthWithOffset(int32_t BottomDepth_cm, int32_t DepthOffset_cm);

    // A ping task's fill: state found only with a depth; without one the
    // depth is NO_DEPTH and the offset is not added. The sign is set always.
    void SetPingBottom(bool BottomFound, int32_t BottomDepth_cm, int32_t DepthOffset_cm);
    // The master bottom task's fill: depth and sign; the state is left as held.
    void SetMergedBottom(int32_t BottomDepth_cm, int32_t DepthOffset_cm);

private:
    void SetPayloadDefaults();

    CRecordFile m_Record;
};

#endif
