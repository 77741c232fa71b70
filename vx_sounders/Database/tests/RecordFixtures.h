#ifndef DATABASE_RECORD_FIXTURES_H
#define DATABASE_RECORD_FIXTURES_H

// Named damaged record files for the record tests, each made from a good
// image of the record under test so that one set serves every record.

#include "ByteOrder.h"
#include "Ruved4MessageHeader.h"
#include "TestSupport.h"

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace dbtest
{

// Real serial numbers have bit 31 set; the own one must survive parsing on
// a 32-bit target as on the build host.
constexpr uint32_t OWN_SERIAL = 0x80003039u;
const char* const OWN_SERIAL_TEXT = "2147495993";
constexpr uint32_t FOREIGN_SERIAL = 0x80003040u;
const char* const FOREIGN_SERIAL_TEXT = "2147496000";

typedef std::vector<uint8_t> Bytes_T;

using vxtest::Lines;

// A 32-bit field as a record file holds it, least significant byte first.
inline Bytes_T Word(uint32_t Value)
{
    return {static_cast<uint8_t>(Value), static_cast<uint8_t>(Value >> 8), static_cast<uint8_t>(Value >> 16),
            static_cast<uint8_t>(Value >> 24)};
}

inline std::string AsString(const Bytes_T& Bytes)
{
    return std::string(Bytes.begin(), Bytes.end());
}

inline Bytes_T AsBytes(const std::string& Text)
{
    return Bytes_T(Text.begin(), Text.end());
}

inline Bytes_T WithHeaderWord(Bytes_T Image, ByteOrder::Field_T<uint32_t> Field, uint32_t Value)
{
    ByteOrder::Put(Image.data(), Image.size(), Field, Value);
    return Image;
}

// A file cut in the middle of its last field (a write that stopped short).
inline Bytes_T ShortFile(const Bytes_T& Good)
{
    return Bytes_T(Good.begin(), Good.end() - 1);
}

// A file that was created and never written.
inline Bytes_T EmptyFile(const Bytes_T&)
{
    return Bytes_T();
}

// A good image followed by stale bytes of an older, longer layout.
inline Bytes_T LongFile(const Bytes_T& Good)
{
    Bytes_T bytes = Good;
    bytes.insert(bytes.end(), 10, 0xEE);
    return bytes;
}

// Written by software that spoke protocol version 115.
inline Bytes_T WrongVersionFile(const Bytes_T& Good)
{
    return WithHeaderWord(Good, Ruved4HeaderLayout::RUVED4_VERSION_FIELD, 115);
}

// Copied from another unit (or written under another serial number).
inline Bytes_T ForeignSerialFile(const Bytes_T& Good)
{
    return WithHeaderWord(Good, Ruved4HeaderLayout::SERIAL_NUMBER, FOREIGN_SERIAL);
}

// Good with every byte from From on inverted.
inline Bytes_T AlternatePayload(const Bytes_T& Good, size_t From)
{
    Bytes_T bytes = Good;
    for (size_t i = From; i < bytes.size(); ++i)
    {
        bytes[i] = static_cast<uint8_t>(~bytes[i]);
    }
    return bytes;
}

// The same header with every payload byte inverted: a valid image that is
// visibly different from Good.
inline Bytes_T AlternatePayload(const Bytes_T& Good)
{
    return AlternatePayload(Good, RUVED4_HEADER_SIZE);
}

// A Ruved4 header as records write it: protocol version 116.
inline Bytes_T Header(uint32_t Id, uint32_t Size, uint32_t Serial)
{
    Bytes_T bytes(RUVED4_HEADER_SIZE);
    Ruved4MessageHeader_T header = {Id, Size, 116, Serial};
    EncodeRuved4Header(header, bytes.data(), bytes.size());
    return bytes;
}

inline Bytes_T Concat(Bytes_T A, const Bytes_T& B)
{
    A.insert(A.end(), B.begin(), B.end());
    return A;
}

}

#endif
