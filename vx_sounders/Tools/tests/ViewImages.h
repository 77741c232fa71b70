#ifndef VIEW_IMAGES_H
#define VIEW_IMAGES_H

// Datagrams a sounder sends, built field by field from the message layouts
// (not through the project's codec, so a fault there cannot hide itself).

#include "DisplayPeer.h"

#include <cstddef>
#include <cstdint>

namespace viewtest
{

using vxtest::Datagram_T;
using vxtest::MessageImage;

const uint32_t UNIT_SERIAL = 1000;
const uint32_t NO_DEPTH = 0x80000000u;

// A headed message of Size bytes with nothing but its header.
inline Datagram_T Headed(uint32_t Id, size_t Size, uint32_t Serial = UNIT_SERIAL,
                         uint32_t Version = vxtest::RUVED4_VERSION)
{
    MessageImage image(Size);
    image.Header(Id, Serial);
    image.U32(8, Version);
    return image.Bytes();
}

// The first word only (announcements have no Ruved4 header).
inline Datagram_T Identified(uint32_t Id, size_t Size)
{
    MessageImage image(Size);
    image.U32(0, Id);
    return image.Bytes();
}

inline Datagram_T Cut(Datagram_T Datagram, size_t Size)
{
    Datagram.resize(Size);
    return Datagram;
}

// MasterBottomRecord (0x00270108, 22 bytes): state at 16, depth (cm) at 17.
inline Datagram_T MasterBottom(uint8_t State, uint32_t Depth_cm, uint32_t Serial = UNIT_SERIAL,
                               uint32_t Version = vxtest::RUVED4_VERSION)
{
    MessageImage image(22);
    image.Header(0x00270108, Serial);
    image.U32(8, Version);
    image.U8(16, State);
    image.U32(17, Depth_cm);
    return image.Bytes();
}

// PingResults (0x0027010B, 130 bytes): ping number at 16, the ping
// parameters' configuration index at 21, start depth at 104 and requested
// depth at 108 (cm).
inline Datagram_T PingResults(uint8_t PingNumber, uint32_t Start_cm, uint32_t Requested_cm,
                              uint8_t Configuration = 0)
{
    MessageImage image(130);
    image.Header(0x0027010B, UNIT_SERIAL);
    image.U8(16, PingNumber);
    image.U8(21, Configuration);
    image.U32(104, Start_cm);
    image.U32(108, Requested_cm);
    return image.Bytes();
}

// SystemStatusData (0x00270103, 1063 bytes): ping rate (0.1/s) at 36.
inline Datagram_T SystemStatus(uint16_t PingRate_tenths)
{
    MessageImage image(1063);
    image.Header(0x00270103, UNIT_SERIAL);
    image.U16(36, PingRate_tenths);
    return image.Bytes();
}

}

#endif
