#ifndef RUVED4_PING_PARAMETERS_H
#define RUVED4_PING_PARAMETERS_H

// One ping configuration as displays send it (the 78-byte payload of the
// PingParameters message) and as ping metadata and ping results carry it.
// The host struct is never copied onto bytes: EncodePingParameters and
// DecodePingParameters convert field by field, little-endian.

#include "ByteOrder.h"

#include <cstddef>
#include <cstdint>

constexpr size_t RUVED4_PING_PARAMETERS_SIZE = 78;
constexpr size_t RUVED4_PING_PARAMETERS_NAME_SIZE = 32;
// Ping configuration indexes run from 0 to 31.
constexpr uint8_t PING_CONFIGURATION_COUNT = 32;

struct Ruved4PingParameters_T
{
    uint32_t ChangeCounter;     // +100 each time the sounder replaced values itself
    uint8_t PCI;                // ping configuration index 0..31
    char Name[RUVED4_PING_PARAMETERS_NAME_SIZE];  // not NUL-terminated when full
    uint8_t Byte37;             // not interpreted
    uint8_t XdcrE;              // 0 element A, 1 element B
    uint8_t ConfigEnabled;      // 1: this configuration is pinged
    uint8_t AutoFreq;
    uint8_t ManualFreq;         // percent of the element's band, 0 lowest
    uint8_t ChannelFilter;      // 1..3 select filter; 0 keeps the previous one
    uint8_t FM;                 // 1: chirp transmit
    uint8_t AutoBandwidth;
    uint8_t ManualBandwidth;    // percent of the element's band
    uint8_t AutoRange;
    int32_t Word47;             // Vodoz2 bridge only
    int32_t RangeDepth;         // cm
    uint8_t Byte55;
    uint8_t Byte56;
    uint8_t Flag57;
    uint8_t AutoBoost;
    uint8_t ManualBoost;        // percent
    uint8_t AutoColourGain;
    uint8_t ManualColourGain;
    uint8_t AutoGain;
    uint8_t ManualGain;
    uint8_t AutoTVG;            // 0 off, 1..3 modes
    uint8_t ManualTVG;
    uint8_t AutoBurst;
    uint8_t ManualBurst;        // percent of four carrier cycles .. 1.024 ms
    uint8_t AutoInterference;
    uint8_t ManualInterference; // 0..3
    uint8_t AutoGainAdjust;     // 50 neutral
    uint8_t AutoColourGainAdjust;  // 50 neutral
    uint8_t Byte72;
    uint8_t Byte73;
    uint8_t Byte74;
    uint8_t Byte75;
    uint8_t AutoClutter;        // 1: automatic range-decaying offset level
    uint8_t ManualClutter;      // 0 switches the offset off
};

// Payload layout (offsets within the 78-byte payload).
namespace PingParametersLayout
{
constexpr ByteOrder::Field_T<uint32_t> CHANGE_COUNTER{0};
constexpr ByteOrder::Field_T<uint8_t> PCI{4};
constexpr size_t NAME_OFFSET = 5;  // char[32]
constexpr ByteOrder::Field_T<uint8_t> BYTE37{37};
constexpr ByteOrder::Field_T<uint8_t> XDCR_E{38};
constexpr ByteOrder::Field_T<uint8_t> CONFIG_ENABLED{39};
constexpr ByteOrder::Field_T<uint8_t> AUTO_FREQ{40};
constexpr ByteOrder::Field_T<uint8_t> MANUAL_FREQ{41};
constexpr ByteOrder::Field_T<uint8_t> CHANNEL_FILTER{42};
constexpr ByteOrder::Field_T<uint8_t> FM{43};
constexpr ByteOrder::Field_T<uint8_t> AUTO_BANDWIDTH{44};
constexpr ByteOrder::Field_T<uint8_t> MANUAL_BANDWIDTH{45};
constexpr ByteOrder::Field_T<uint8_t> AUTO_RANGE{46};
constexpr ByteOrder::Field_T<int32_t> WORD47{47};
constexpr ByteOrder::Field_T<int32_t> RANGE_DEPTH{51};
constexpr ByteOrder::Field_T<uint8_t> BYTE55{55};
constexpr ByteOrder::Field_T<uint8_t> BYTE56{56};
constexpr ByteOrder::Field_T<uint8_t> FLAG57{57};
constexpr ByteOrder::Field_T<uint8_t> AUTO_BOOST{58};
constexpr ByteOrder::Field_T<uint8_t> MANUAL_BOOST{59};
constexpr ByteOrder::Field_T<uint8_t> AUTO_COLOUR_GAIN{60};
constexpr ByteOrder::Field_T<uint8_t> MANUAL_COLOUR_GAIN{61};
constexpr ByteOrder::Field_T<uint8_t> AUTO_GAIN{62};
constexpr ByteOrder::Field_T<uint8_t> MANUAL_GAIN{63};
constexpr ByteOrder::Field_T<uint8_t> AUTO_TVG{64};
constexpr ByteOrder::Field_T<uint8_t> MANUAL_TVG{65};
constexpr ByteOrder::Field_T<uint8_t> AUTO_BURST{66};
constexpr ByteOrder::Field_T<uint8_t> MANUAL_BURST{67};
constexpr ByteOrder::Field_T<uint8_t> AUTO_INTERFERENCE{68};
constexpr ByteOrder::Field_T<uint8_t> MANUAL_INTERFERENCE{69};
constexpr ByteOrder::Field_T<uint8_t> AUTO_GAIN_ADJUST{70};
constexpr ByteOrder::Field_T<uint8_t> AUTO_COLOUR_GAIN_ADJUST{71};
constexpr ByteOrder::Field_T<uint8_t> BYTE72{72};
constexpr ByteOrder::Field_T<uint8_t> BYTE73{73};
constexpr ByteOrder::Field_T<uint8_t> BYTE74{74};
constexpr ByteOrder::Field_T<uint8_t> BYTE75{75};
constexpr ByteOrder::Field_T<uint8_t> AUTO_CLUTTER{76};
constexpr ByteOrder::Field_T<uint8_t> MANUAL_CLUTTER{77};
}

// Writes the 78 payload bytes at Data (Size bytes available). False, and
// nothing written, when Size is below 78.
bool EncodePingParameters(const Ruved4PingParameters_T& Parameters, uint8_t* Data, size_t Size);

// Reads the 78 payload bytes at Data. False, and Parameters untouched,
// when Size is below 78.
bool DecodePingParameters(const uint8_t* Data, size_t Size, Ruved4PingParameters_T& Parameters);

// All fields compared, Name byte by byte.
bool operator==(const Ruved4PingParameters_T& A, const Ruved4PingParameters_T& B);
inline bool operator!=(const Ruved4PingParameters_T& A, const Ruved4PingParameters_T& B) { return !(A == B); }

#endif
