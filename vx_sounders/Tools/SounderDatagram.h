#ifndef SOUNDER_DATAGRAM_H
#define SOUNDER_DATAGRAM_H

// What a display reads from one datagram that a sounder sent: the Ruved4
// header through the codec's header decoder and message table, and the
// fields a live view shows through the records' layouts. Works on bytes
// alone, so it is tested and fuzzed without sockets.

#include <cstddef>
#include <cstdint>

enum SounderDatagramKind_T
{
    SOUNDER_DATAGRAM_REFUSED,         // too short for what its identifier needs, or not protocol 116
    SOUNDER_DATAGRAM_ANNOUNCEMENT,    // service or unit information (no Ruved4 header)
    SOUNDER_DATAGRAM_MASTER_BOTTOM,
    SOUNDER_DATAGRAM_PING_RESULTS,
    SOUNDER_DATAGRAM_SYSTEM_STATUS,
    SOUNDER_DATAGRAM_PING_DATA,
    SOUNDER_DATAGRAM_OTHER,           // another message of the table, header checked
    SOUNDER_DATAGRAM_UNKNOWN          // an identifier the protocol does not have
};

struct SounderDatagram_T
{
    SounderDatagramKind_T m_Kind = SOUNDER_DATAGRAM_REFUSED;
    uint32_t m_MessageId = 0;
    bool m_HasSerialNumber = false;  // headed messages only
    uint32_t m_SerialNumber = 0;

    // SOUNDER_DATAGRAM_MASTER_BOTTOM
    bool m_BottomFound = false;      // state 2 and a depth
    int32_t m_BottomDepth_cm = 0;    // depth offset included; meaningful when found

    // SOUNDER_DATAGRAM_PING_RESULTS
    uint8_t m_PingNumber = 0;
    uint8_t m_PingConfiguration = 0;  // the index of the ping parameters the channel pinged with
    int32_t m_StartDepth_cm = 0;
    int32_t m_RequestedDepth_cm = 0;

    // SOUNDER_DATAGRAM_SYSTEM_STATUS
    uint16_t m_PingRate_tenths = 0;  // 0.1 pings per second, as the sounder counts them
};

// Decodes the Size bytes at Data. Never reads past Size; a datagram too
// short for its identifier, its header or a field read here is refused.
SounderDatagram_T DecodeSounderDatagram(const uint8_t* Data, size_t Size);

#endif
