#ifndef WEATHER_RECORDS_H
#define WEATHER_RECORDS_H

// The messages and record files of a VX100 as the test reads and writes
// them: identifiers, the few fields the weather changes or looks at, and
// what a whole record file looks like, from the message layouts (never
// through the unit's codec, so a fault there cannot hide itself).

#include "DisplayPeer.h"

#include <cstdint>
#include <map>
#include <string>

namespace weather
{

typedef std::string Image_T;  // a message or record file, byte for byte

const uint32_t UNIT_SERIAL = 1000;
const uint32_t DISPLAY_SERIAL = 77;
const unsigned int CONTROL_PORT = 3200;
const unsigned int DATA_PORT = 3201;
const uint32_t RUVED4_VERSION = 116;
const uint32_t HEADER_SIZE = 16;

const uint32_t ID_HEARTBEAT = 0x00270100;
const uint32_t ID_PING_DATA = 0x00270101;
const uint32_t ID_PING_PARAMETERS = 0x00270102;
const uint32_t ID_SYSTEM_STATUS = 0x00270103;
const uint32_t ID_ENVIRONMENT_DATA = 0x00270104;
const uint32_t ID_ENVIRONMENT_LIMITS = 0x00270105;
const uint32_t ID_SYSTEM_SETTINGS = 0x00270106;
const uint32_t ID_SYSTEM_LIMITS = 0x00270107;
const uint32_t ID_MASTER_BOTTOM = 0x00270108;
const uint32_t ID_SUPPORTED_TRANSDUCERS = 0x00270109;
const uint32_t ID_TRANSDUCERS_FITTED = 0x0027010A;
const uint32_t ID_PING_RESULTS = 0x0027010B;
const uint32_t ID_ERROR_STATUS = 0x0027010D;
const uint32_t ID_RECORDING_STATUS = 0x0027010E;

const size_t SETTINGS_SIZE = 562;
const size_t PING_PARAMETERS_SIZE = 94;
const size_t MASTER_BOTTOM_SIZE = 22;
const uint8_t PING_INDEX_COUNT = 32;

// Fields (offsets in the message).
const size_t CHANGE_COUNTER = 16;              // u32, both settings messages
const size_t SETTINGS_PING_RATE = 54;          // u16, 0.1 pings/s, 0..800
const size_t SETTINGS_PING_ENABLE = 56;        // u8, 1
const size_t SETTINGS_DITHER = 57;             // u8, 0..2
const size_t SETTINGS_DEPTH_OFFSET = 60;       // s32, cm, -300..300
const size_t SETTINGS_WATER_TEMP_OFFSET = 64;  // s16, 0.01 degC, -550..550
const size_t PING_INDEX = 20;                  // u8, ping parameters
const size_t PING_CONFIG_ENABLED = 55;         // u8, 1
const size_t PING_AUTO_RANGE = 62;             // u8, 1 automatic
const size_t PING_RANGE_DEPTH = 67;            // s32, cm
const size_t BOTTOM_STATE = 16;                // u8, 2 found
const size_t BOTTOM_DEPTH = 17;                // s32, cm
const uint8_t BOTTOM_FOUND = 2;
const int32_t NO_DEPTH = INT32_MIN;

inline uint32_t U32At(const Image_T& Bytes, size_t Offset)
{
    return Bytes.size() >= Offset + 4 ? vxtest::GetU32(Bytes, Offset) : 0;
}

inline uint32_t IdOf(const Image_T& Bytes)
{
    return U32At(Bytes, 0);
}

inline void PutLittleEndian(Image_T* Bytes, size_t Offset, uint32_t Value, size_t Width)
{
    for (size_t i = 0; i < Width; ++i)
    {
        Bytes->at(Offset + i) = static_cast<char>(static_cast<uint8_t>(Value >> (8 * i)));
    }
}

// A message whose fields fit: the header's length and version, the unit's
// serial number, the size of the messages the test reads.
inline bool Fits(const Image_T& Bytes)
{
    if (Bytes.size() < HEADER_SIZE || U32At(Bytes, 4) != Bytes.size() || U32At(Bytes, 8) != RUVED4_VERSION ||
        U32At(Bytes, 12) != UNIT_SERIAL)
    {
        return false;
    }
    switch (IdOf(Bytes))
    {
    case ID_MASTER_BOTTOM:
        return Bytes.size() == MASTER_BOTTOM_SIZE;
    case ID_SYSTEM_SETTINGS:
        return Bytes.size() == SETTINGS_SIZE;
    case ID_PING_PARAMETERS:
        return Bytes.size() == PING_PARAMETERS_SIZE;
    default:
        return true;
    }
}

struct Bottom_T
{
    bool m_Found = false;
    int32_t m_Depth_cm = NO_DEPTH;
};

inline Bottom_T BottomOf(const Image_T& MasterBottom)
{
    Bottom_T bottom;
    bottom.m_Found = static_cast<uint8_t>(MasterBottom[BOTTOM_STATE]) == BOTTOM_FOUND;
    bottom.m_Depth_cm = vxtest::GetI32(MasterBottom, BOTTOM_DEPTH);
    return bottom;
}

// The record a settings message is kept in: SystemSettings, or the ping
// parameters of its index ("PingParameters7").
inline std::string RecordOf(const Image_T& Message)
{
    if (IdOf(Message) == ID_PING_PARAMETERS && Message.size() > PING_INDEX)
    {
        return "PingParameters" + std::to_string(static_cast<unsigned>(static_cast<uint8_t>(Message[PING_INDEX])));
    }
    return "SystemSettings";
}

// The record's file below the persisted root.
inline std::string RecordFile(const std::string& Record)
{
    return Record == "SystemSettings" ? "SystemData/SystemSettings.bin" : "PingParameters/" + Record + ".bin";
}

// Why the record file Name (its path below a database root) with Bytes is
// not whole; empty when it is. The records kept on the flash, by name:
// their size and message identifier (none: ServiceInfo, which has no
// Ruved4 header).
inline std::string WholeRecordFault(const std::string& Name, const Image_T& Bytes)
{
    struct Kind_T
    {
        size_t m_Size;
        uint32_t m_Id;
        bool m_Header;
    };
    static const std::map<std::string, Kind_T> KINDS = {
        {"SystemData/SystemSettings.bin", {SETTINGS_SIZE, ID_SYSTEM_SETTINGS, true}},
        {"SystemData/EnvironmentData.bin", {68, ID_ENVIRONMENT_DATA, true}},
        {"SystemData/ServiceInfo.bin", {550, 0, false}},
    };
    Kind_T kind = {PING_PARAMETERS_SIZE, ID_PING_PARAMETERS, true};
    const auto found = KINDS.find(Name);
    if (found != KINDS.end())
    {
        kind = found->second;
    }
    else if (Name.compare(0, 29, "PingParameters/PingParameters") != 0)
    {
        return "a record the test does not know";
    }
    if (Bytes.size() != kind.m_Size)
    {
        return std::to_string(Bytes.size()) + " bytes, not " + std::to_string(kind.m_Size);
    }
    if (kind.m_Header && (IdOf(Bytes) != kind.m_Id || !Fits(Bytes)))
    {
        return "its header is not a whole record's";
    }
    return std::string();
}

}  // namespace weather

#endif
