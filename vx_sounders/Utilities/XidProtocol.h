#ifndef XID_PROTOCOL_H
#define XID_PROTOCOL_H

// The bus of the transducer identification chips (Xids) as the FPGA drives
// it: the command register strobes, the chip command bytes and the block
// check. Shared by the chip reader and the simulated chips, so both speak
// one table.

#include "FpgaTypes.h"

#include <cstddef>
#include <cstdint>

namespace XidProtocol
{

// Command register values (one strobe each).
constexpr bFpgaCommandByte XID_COMMAND_PRE_RESET = 4;
constexpr bFpgaCommandByte XID_COMMAND_RESET = 16;        // followed by a 1 s pause
constexpr bFpgaCommandByte XID_COMMAND_READ_STROBE = 32;  // next chip byte into the data register
constexpr bFpgaCommandByte XID_COMMAND_WRITE_STROBE = 64; // data register to the chips

// Chip command bytes.
constexpr uint8_t XID_PRESENCE = 35;            // reply: bit i set = no chip at position i
constexpr uint8_t XID_ACTIVATE = 37;            // + position; reply: bit (position) set = failed
constexpr uint8_t XID_SET_BLOCK = 119;          // + block; reply byte after 50 ms
constexpr uint8_t XID_READ_BLOCK = 153;         // reply: count N, N bytes (CRC last)
constexpr uint8_t XID_READ_VERSION = 204;       // reply: count N, N text bytes "XID..."
constexpr uint8_t XID_AFTER_TEMPERATURES = 208; // after every temperature read, then 1 ms
constexpr uint8_t XID_READ_TEMPERATURES = 213;  // reply: sensor channels 3, 2, 1, 0

constexpr uint8_t VERSION_BLOCK = 0;
constexpr uint8_t IDENTIFICATION_BLOCK = 1;
constexpr unsigned POSITIONS = 8;

// Count bytes of a block or version reply: 1..249.
constexpr unsigned MIN_COUNT = 1;
constexpr unsigned MAX_COUNT = 249;

// Set-block replies.
constexpr uint8_t SET_BLOCK_DONE = 1;
constexpr uint8_t SET_BLOCK_RETRY = 255;  // the chip is busy; try again later

constexpr unsigned SENSOR_CHANNELS = 4;

// CRC-16/MODBUS (initial 0xFFFF, reflected polynomial 0xA001) of Length bytes.
inline uint16_t Crc16Modbus(const uint8_t* Bytes, size_t Length)
{
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < Length; ++i)
    {
        crc = static_cast<uint16_t>(crc ^ Bytes[i]);
        for (int bit = 0; bit < 8; ++bit)
        {
            crc = (crc & 1) != 0 ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : static_cast<uint16_t>(crc >> 1);
        }
    }
    return crc;
}

}

#endif
