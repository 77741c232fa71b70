/*
 * Records the bottom state, the depth and the sign of the depth offset in one image. SetPingBottom
 * sets all three, while SetMergedBottom leaves the state as it was. Both pass the depth through
 * DepthWithOffset, which keeps the NO_DEPTH marker apart from real depths.
 */
#include "DatabaseMasterBottomRecordMessage.h"

const char* const CDatabaseMasterBottomRecordMessage::CLASS_NAME = "CDatabaseMasterBottomRecordMessage";
const char* const CDatabaseMasterBottomRecordMessage::FILE_NAME = "MasterBottomRecord.bin";

const RecordDescription_T CDatabaseMasterBottomRecordMessage::DESCRIPTION = {
    CLASS_NAME,
    RUVED4_MSG_ID_MASTER_BOTTOM_RECORD,
    MESSAGE_SIZE,
    "NONPERSISTED_DATABASE_ROOT",
    RECORD_CHECKS_VERSION_AND_SERIAL,
    RECORD_MISSING_WRITE_DEFAULTS,
    true,
};

CDatabaseMasterBottomRecordMessage::CDatabaseMasterBottomRecordMessage(IOSSFactory* Factory)
    : m_Record(Factory, DESCRIPTION, FILE_NAME, [this]() { SetPayloadDefaults(); })
{
    m_Record.ReadOrCreate();
}

void CDatabaseMasterBottomRecordMessage::SetPayloadDefaults()
{
    m_Record.Set(BOTTOM_STATE, BOTTOM_STATE_NONE);
    m_Record.Set(BOTTOM_DEPTH, NO_DEPTH);
    m_Record.Set(DEPTH_OFFSET_SIGN, DEPTH_OFFSET_ZERO);
}

uint8_t CDatabaseMasterBottomRecordMessage::DepthOffsetSign(int32_t DepthOffset_cm)
{
    if (DepthOffset_cm > 0)
    {
        return DEPTH_OFFSET_POSITIVE;
    }
    return DepthOffset_cm < 0 ? DEPTH_OFFSET_NEGATIVE : DEPTH_OFFSET_ZERO;
}

int32_t CDatabaseMasterBottomRecordMessage::DepthWithOffset(int32_t BottomDepth_cm, int32_t DepthOffset_cm)
{
    if (BottomDepth_cm == NO_DEPTH)
    {
        return NO_DEPTH;
    }
    // The sum is taken in 64 bits so that it cannot overflow before it is limited: INT32_MAX plus
    // 50 ends as INT32_MAX.
    int64_t depth = static_cast<int64_t>(BottomDepth_cm) + DepthOffset_cm;
    if (depth > INT32_MAX)
    {
        depth = INT32_MAX;
    }
    // A real depth must not turn into the marker, so a sum at or below NO_DEPTH becomes NO_DEPTH +
    // 1.
    if (depth <= NO_DEPTH)
    {
        depth = static_cast<int64_t>(NO_DEPTH) + 1;
    }
    return static_cast<int32_t>(depth);
}

void CDatabaseMasterBottomRecordMessage::SetPingBottom(bool BottomFound, int32_t BottomDepth_cm,
                                                       int32_t DepthOffset_cm)
{
    // A found flag with NO_DEPTH counts as no bottom, so state and depth agree. With 1200 cm and
    // an offset of -50 the record holds 1150 and the negative sign.
    const bool found = BottomFound && BottomDepth_cm != NO_DEPTH;
    m_Record.Set(BOTTOM_STATE, found ? BOTTOM_STATE_FOUND : BOTTOM_STATE_NONE);
    m_Record.Set(BOTTOM_DEPTH, found ? DepthWithOffset(BottomDepth_cm, DepthOffset_cm) : NO_DEPTH);
    // The sign describes the offset itself and is stored even when no bottom was found.
    m_Record.Set(DEPTH_OFFSET_SIGN, DepthOffsetSign(DepthOffset_cm));
}

void CDatabaseMasterBottomRecordMessage::SetMergedBottom(int32_t BottomDepth_cm, int32_t DepthOffset_cm)
{
    m_Record.Set(BOTTOM_DEPTH, DepthWithOffset(BottomDepth_cm, DepthOffset_cm));
    m_Record.Set(DEPTH_OFFSET_SIGN, DepthOffsetSign(DepthOffset_cm));
}
