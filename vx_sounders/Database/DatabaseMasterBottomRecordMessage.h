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
class CDatabaseMasterBottomRecordMessage : public CRecordInterface<CDatabaseMasterBottomRecordMessage>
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

    // Payload fields of the image in memory; writeDB persists them.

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
    friend class CRecordInterface<CDatabaseMasterBottomRecordMessage>;

    void SetPayloadDefaults();

    CRecordFile m_Record;
};

#endif
