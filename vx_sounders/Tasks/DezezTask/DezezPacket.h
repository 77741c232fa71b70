#ifndef DEZEZ_PACKET_H
#define DEZEZ_PACKET_H

// The packets an upgrade tool sends to the sounder's DEZEZ port: a 4-byte
// little-endian header and, for data packets, the data.

#include <cstddef>
#include <cstdint>

enum DEZEZPacketType_T
{
    DEZEZ_PACKET_COMMAND = 0,
    DEZEZ_PACKET_DATA_REQUEST = 1,
    DEZEZ_PACKET_DATA = 3,
    DEZEZ_PACKET_ACK = 4
};

struct DEZEZPacketHeader_T
{
    uint8_t m_Type;       // DEZEZPacketType_T
    uint8_t m_Sequence;   // echoed in every answer to this packet
    uint16_t m_Word;      // data packets: number of data bytes; command packets: command code
};

// One parsed packet; m_Data points into the received bytes.
struct DEZEZPacket_T
{
    DEZEZPacketHeader_T m_Header;
    const uint8_t* m_Data;
    size_t m_DataLength;  // data packets only, else 0
};

namespace DezezPacketLayout
{
const size_t TYPE_OFFSET = 0;
const size_t SEQUENCE_OFFSET = 1;
const size_t WORD_OFFSET = 2;
const size_t HEADER_SIZE = 4;
const size_t MAX_DATAGRAM = 1500;
const unsigned int SOUNDER_PORT = 61627;
}

// Upgrade state of the protocol object.
enum DOBIIUpgradeState_T
{
    DOBII_STATE_IDLE = 0,
    DOBII_STATE_IDENTIFY = 1,
    DOBII_STATE_RECEIVE = 2,
    DOBII_STATE_INSTALL = 3
};

enum DezezParse_T
{
    DEZEZ_PARSED,
    DEZEZ_TOO_SHORT,        // fewer bytes than the header
    DEZEZ_DATA_TRUNCATED,   // a data length beyond the bytes received
    DEZEZ_TYPE_REFUSED      // type 2 or above 4
};

// Parses Size received bytes. Anything but DEZEZ_PARSED leaves Packet
// untouched and the packet is refused whole.
DezezParse_T ParseDEZEZPacket(const uint8_t* Bytes, size_t Size, DEZEZPacket_T& Packet);

// Log text of a refusal.
const char* DezezParseText(DezezParse_T Result);

#endif
