#ifndef RUVED4_MESSAGE_HEADER_H
#define RUVED4_MESSAGE_HEADER_H

#include "ByteOrder.h"

#include <cstddef>
#include <cstdint>

// Protocol version carried by every image this system writes.
constexpr uint32_t RUVED4_VERSION = 116;

// Identifiers of the messages with a Ruved4 header.
constexpr uint32_t RUVED4_MSG_ID_HEARTBEAT = 0x00270100;
constexpr uint32_t RUVED4_MSG_ID_PING_DATA = 0x00270101;
constexpr uint32_t RUVED4_MSG_ID_PING_PARAMETERS = 0x00270102;
constexpr uint32_t RUVED4_MSG_ID_SYSTEM_STATUS_DATA = 0x00270103;
constexpr uint32_t RUVED4_MSG_ID_ENVIRONMENT_DATA = 0x00270104;
constexpr uint32_t RUVED4_MSG_ID_ENVIRONMENT_LIMITS = 0x00270105;
constexpr uint32_t RUVED4_MSG_ID_SYSTEM_SETTINGS = 0x00270106;
constexpr uint32_t RUVED4_MSG_ID_SYSTEM_LIMITS = 0x00270107;
constexpr uint32_t RUVED4_MSG_ID_MASTER_BOTTOM_RECORD = 0x00270108;
constexpr uint32_t RUVED4_MSG_ID_SUPPORTED_TRANSDUCERS = 0x00270109;
constexpr uint32_t RUVED4_MSG_ID_TRANSDUCERS_FITTED = 0x0027010A;
constexpr uint32_t RUVED4_MSG_ID_PING_RESULTS = 0x0027010B;
constexpr uint32_t RUVED4_MSG_ID_COMMAND = 0x0027010C;
constexpr uint32_t RUVED4_MSG_ID_ERROR_STATUS = 0x0027010D;
constexpr uint32_t RUVED4_MSG_ID_RECORDING_STATUS = 0x0027010E;

// Identifiers without a Ruved4 header: the first 32-bit LE word of the datagram.
constexpr uint32_t RUVED4_MSG_ID_SERVICE_INFO = 0;
constexpr uint32_t RUVED4_MSG_ID_UNIT_INFO = 1;
constexpr uint32_t RUVED4_MSG_ID_DISPLAY_PRESENCE = 2;

// 16 bytes at the start of every headed image, all uint32 LE.
struct Ruved4MessageHeader_T
{
    uint32_t MessageId;
    uint32_t MessageLength;  // whole image in bytes, header included
    uint32_t Ruved4Version;  // 116 in what this system writes
    uint32_t SerialNumber;   // serial number of the sounder unit the message belongs to
};

constexpr size_t RUVED4_HEADER_SIZE = 16;

namespace Ruved4HeaderLayout
{
constexpr ByteOrder::Field_T<uint32_t> MESSAGE_ID{0};
constexpr ByteOrder::Field_T<uint32_t> MESSAGE_LENGTH{4};
constexpr ByteOrder::Field_T<uint32_t> RUVED4_VERSION_FIELD{8};
constexpr ByteOrder::Field_T<uint32_t> SERIAL_NUMBER{12};
}

// False (header untouched) when Size is below the header size.
bool DecodeRuved4Header(const uint8_t* Data, size_t Size, Ruved4MessageHeader_T& Header);
// False (buffer untouched) when Size is below the header size.
bool EncodeRuved4Header(const Ruved4MessageHeader_T& Header, uint8_t* Data, size_t Size);

// One row of the message table: identifier, name and whole image size.
struct Ruved4MessageInfo_T
{
    uint32_t m_MessageId;
    const char* m_Name;
    uint32_t m_MessageSize;
};

extern const Ruved4MessageInfo_T RUVED4_MESSAGE_TABLE[];
extern const size_t RUVED4_MESSAGE_TABLE_SIZE;

// The row of a headed message's identifier, or null.
const Ruved4MessageInfo_T* FindRuved4Message(uint32_t MessageId);

#endif
