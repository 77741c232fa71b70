/*
 * Classifies a datagram in stages, each needing more of its bytes: the identifier, then the
 * message table, then the Ruved4 header, then the fields of the three record types read here. The
 * result starts out as refused, so an early return needs to set a kind only when it has a better
 * answer. Each reader reports whether its fields fit, and the switch turns that into the kind.
 */
#include "SounderDatagram.h"

#include "ByteOrder.h"
#include "DatabaseMasterBottomRecordMessage.h"
#include "DatabasePingResultsMessage.h"
#include "DatabaseSystemStatusDataMessage.h"
#include "Ruved4MessageHeader.h"
#include "Ruved4PingParameters.h"

namespace
{

constexpr ByteOrder::Field_T<uint32_t> IDENTIFIER{0};

// The fields of the messages the view reads; false when one does not fit.
bool ReadMasterBottom(const uint8_t* Data, size_t Size, SounderDatagram_T& Out)
{
    typedef CDatabaseMasterBottomRecordMessage Bottom;
    uint8_t state = 0;
    int32_t depth = 0;
    if (!ByteOrder::Get(Data, Size, Bottom::BOTTOM_STATE, state) || !ByteOrder::Get(Data, Size, Bottom::BOTTOM_DEPTH, depth))
    {
        return false;
    }
    // A missing bottom is a valid reading, not a refusal: the function still returns true, and the
    // depth is stored as sent even when it is the no-depth value.
    Out.m_BottomFound = state == Bottom::BOTTOM_STATE_FOUND && depth != Bottom::NO_DEPTH;
    Out.m_BottomDepth_cm = depth;
    return true;
}

bool ReadPingResults(const uint8_t* Data, size_t Size, SounderDatagram_T& Out)
{
    typedef CDatabasePingResultsMessage Results;
    // The layout's offset counts from the start of the ping parameters, which are embedded in this
    // record, so the two offsets are added.
    constexpr ByteOrder::Field_T<uint8_t> PING_CONFIGURATION{Results::PING_PARAMETERS_OFFSET +
                                                            PingParametersLayout::PCI.m_Offset};
    // Reading stops at the first field that does not fit, which can leave earlier ones filled in a
    // refused result; check m_Kind before using them.
    return ByteOrder::Get(Data, Size, Results::PING_NUMBER, Out.m_PingNumber) &&
           ByteOrder::Get(Data, Size, PING_CONFIGURATION, Out.m_PingConfiguration) &&
           ByteOrder::Get(Data, Size, Results::START_DEPTH, Out.m_StartDepth_cm) &&
           ByteOrder::Get(Data, Size, Results::REQUESTED_DEPTH, Out.m_RequestedDepth_cm);
}

bool ReadSystemStatus(const uint8_t* Data, size_t Size, SounderDatagram_T& Out)
{
    return ByteOrder::Get(Data, Size, CDatabaseSystemStatusDataMessage::PING_RATE, Out.m_PingRate_tenths);
}

}

SounderDatagram_T DecodeSounderDatagram(const uint8_t* Data, size_t Size)
{
    SounderDatagram_T out;
    if (!ByteOrder::Get(Data, Size, IDENTIFIER, out.m_MessageId))
    {
        return out;
    }
    if (out.m_MessageId == RUVED4_MSG_ID_SERVICE_INFO || out.m_MessageId == RUVED4_MSG_ID_UNIT_INFO)
    {
        out.m_Kind = SOUNDER_DATAGRAM_ANNOUNCEMENT;
        return out;
    }
    // Looked up before the header is checked, so a datagram of just four bytes is unknown when its
    // identifier is not in the table, but refused when it is.
    if (FindRuved4Message(out.m_MessageId) == nullptr)
    {
        out.m_Kind = SOUNDER_DATAGRAM_UNKNOWN;
        return out;
    }
    Ruved4MessageHeader_T header{};
    if (!DecodeRuved4Header(Data, Size, header) || header.Ruved4Version != RUVED4_VERSION)
    {
        return out;
    }
    out.m_HasSerialNumber = true;
    out.m_SerialNumber = header.SerialNumber;
    switch (out.m_MessageId)
    {
        case RUVED4_MSG_ID_MASTER_BOTTOM_RECORD:
            out.m_Kind = ReadMasterBottom(Data, Size, out) ? SOUNDER_DATAGRAM_MASTER_BOTTOM : SOUNDER_DATAGRAM_REFUSED;
            break;
        case RUVED4_MSG_ID_PING_RESULTS:
            out.m_Kind = ReadPingResults(Data, Size, out) ? SOUNDER_DATAGRAM_PING_RESULTS : SOUNDER_DATAGRAM_REFUSED;
            break;
        case RUVED4_MSG_ID_SYSTEM_STATUS_DATA:
            out.m_Kind = ReadSystemStatus(Data, Size, out) ? SOUNDER_DATAGRAM_SYSTEM_STATUS : SOUNDER_DATAGRAM_REFUSED;
            break;
        // Only the header has been checked for this kind and the default one; their contents are
        // not read.
        case RUVED4_MSG_ID_PING_DATA:
            out.m_Kind = SOUNDER_DATAGRAM_PING_DATA;
            break;
        default:
            out.m_Kind = SOUNDER_DATAGRAM_OTHER;
            break;
    }
    // The header was good but the record too short: the flag is taken back so that a refused
    // datagram is not credited to a sounder, though m_SerialNumber keeps its value.
    if (out.m_Kind == SOUNDER_DATAGRAM_REFUSED)
    {
        out.m_HasSerialNumber = false;
    }
    return out;
}
