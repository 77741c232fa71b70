/*
 * Turns received bytes into a packet or a reason to refuse them, collecting the header in a local
 * copy that reaches the caller once every check has passed.
 */
#include "DezezPacket.h"

#include "ByteOrder.h"

DezezParse_T ParseDEZEZPacket(const uint8_t* Bytes, size_t Size, DEZEZPacket_T& Packet)
{
    DEZEZPacketHeader_T header;
    if (!ByteOrder::GetU8(Bytes, Size, DezezPacketLayout::TYPE_OFFSET, header.m_Type) ||
        !ByteOrder::GetU8(Bytes, Size, DezezPacketLayout::SEQUENCE_OFFSET, header.m_Sequence) ||
        !ByteOrder::GetU16LE(Bytes, Size, DezezPacketLayout::WORD_OFFSET, header.m_Word))
    {
        return DEZEZ_TOO_SHORT;
    }
    size_t dataLength = 0;
    switch (header.m_Type)
    {
    case DEZEZ_PACKET_DATA:
        // The word is a length in this type alone; a word of 8 needs 12 received bytes.
        dataLength = header.m_Word;
        if (!ByteOrder::InBounds(Size, DezezPacketLayout::HEADER_SIZE, dataLength))
        {
            return DEZEZ_DATA_TRUNCATED;
        }
        break;
    case DEZEZ_PACKET_COMMAND:
    case DEZEZ_PACKET_DATA_REQUEST:
    case DEZEZ_PACKET_ACK:
        break;
    default:
        return DEZEZ_TYPE_REFUSED;
    }
    Packet.m_Header = header;
    // For a packet that is just a header this points one past the received bytes, so m_DataLength
    // must be looked at before reading. The bytes must outlive Packet.
    Packet.m_Data = Bytes + DezezPacketLayout::HEADER_SIZE;
    Packet.m_DataLength = dataLength;
    return DEZEZ_PARSED;
}

const char* DezezParseText(DezezParse_T Result)
{
    switch (Result)
    {
    case DEZEZ_PARSED:
        return "packet accepted";
    case DEZEZ_TOO_SHORT:
        return "packet refused: shorter than its 4-byte header";
    case DEZEZ_DATA_TRUNCATED:
        return "packet refused: data length beyond the bytes received";
    default:
        return "packet refused: type not accepted";
    }
}
