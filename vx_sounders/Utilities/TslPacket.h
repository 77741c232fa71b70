#ifndef TSL_PACKET_H
#define TSL_PACKET_H

// The packets of the FPGA SPI driver of the packet front ends (VX370,
// VX470, VX570 and the Lumeko family): a 7-byte header, the payload and an
// 8-bit sum over the payload; and the driver's four requests. Shared by the
// packet transport and the simulated driver, so both speak one table.
//
// Packet, multi-byte fields little-endian:
//   0  2  magic 0x5343 (bytes 43 53)
//   2  2  register address
//   4  1  flags: bit 0 read request, bit 1 block transfer
//   5  2  payload length minus 1
//   7  n  write: the data; read: n zero bytes
//   7+n 1 write: 8-bit sum of the n data bytes; read: 0
// A read request is answered with n data bytes and their 8-bit sum.

#include <cstddef>
#include <cstdint>
#include <vector>

typedef uint16_t TslFPGAAddress_T;

struct TslFPGADataHeader_T
{
    uint16_t m_Magic;
    TslFPGAAddress_T m_Address;
    uint8_t m_Flags;
    uint16_t m_LengthMinusOne;  // payload bytes - 1; a packet carries at least one byte
};

namespace TslPacket
{

constexpr uint16_t MAGIC = 0x5343;
constexpr size_t HEADER_SIZE = 7;
constexpr size_t SUM_SIZE = 1;
constexpr uint8_t FLAG_READ = 0x01;
constexpr uint8_t FLAG_BLOCK = 0x02;

// Payloads of more than this many bytes (longer than 5048) go out as
// several packets of at most MAX_PAYLOAD bytes each.
constexpr size_t MAX_PAYLOAD = 5049;
// A transmit buffer is closed before adding a payload would take the bytes
// it holds plus that payload's bytes past this (headers and sums of the
// added packet not counted, so one batch reaches BUFFER_LIMIT + 8).
constexpr size_t BUFFER_LIMIT = 5056;
constexpr size_t MAX_BATCH = BUFFER_LIMIT + HEADER_SIZE + SUM_SIZE;

// Driver requests (32-bit codes) and the begin-transfer argument.
constexpr unsigned long REQUEST_CONFIGURE = 0x80047202;       // argument 0; once after opening
constexpr unsigned long REQUEST_WAIT_INTERRUPT = 0x80047203;  // argument 0; succeeds when the interrupt came
constexpr unsigned long REQUEST_BEGIN_TRANSFER = 0x80047205;  // argument: TRANSFER_WORDS 32-bit words
constexpr unsigned long REQUEST_END_TRANSFER = 0x80047206;    // argument 0
constexpr size_t TRANSFER_WORDS = 5;  // {MAGIC, register, value, 1, 1}

uint8_t Sum(const uint8_t* Bytes, size_t Size);

// Appends one packet: the header, then for a write the payload and its sum,
// for a read (FLAG_READ) Size zero bytes and a zero sum. Size is 1..65536.
void Append(std::vector<uint8_t>& Out, const TslFPGADataHeader_T& Header, const uint8_t* Payload);

// The header at Bytes (at least HEADER_SIZE bytes); false when there are
// fewer bytes.
bool ReadHeader(const uint8_t* Bytes, size_t Size, TslFPGADataHeader_T* Header);

}

#endif
