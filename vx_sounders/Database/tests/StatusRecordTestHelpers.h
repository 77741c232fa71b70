#ifndef DATABASE_STATUS_RECORD_TEST_HELPERS_H
#define DATABASE_STATUS_RECORD_TEST_HELPERS_H

// Helpers for writing expected record images out by hand.

#include "ByteBuffer.h"
#include "KoraEventCode.h"
#include "RecordFixtures.h"
#include "TestSupport.h"

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace statustest
{

using dbtest::Bytes_T;

// The 16 header bytes {Id, Length, 116, Serial}, spelled out little-endian.
inline Bytes_T HeaderBytes(uint32_t Id, uint32_t Length, uint32_t Serial)
{
    Bytes_T bytes;
    for (uint32_t word : {Id, Length, 116u, Serial})
    {
        for (int i = 0; i < 4; ++i)
        {
            bytes.push_back(static_cast<uint8_t>(word >> (8 * i)));
        }
    }
    return bytes;
}

inline Bytes_T Concat(std::initializer_list<Bytes_T> Parts)
{
    Bytes_T bytes;
    for (const Bytes_T& part : Parts)
    {
        bytes.insert(bytes.end(), part.begin(), part.end());
    }
    return bytes;
}

inline Bytes_T Repeat(size_t Count, uint8_t Value)
{
    return Bytes_T(Count, Value);
}

// Record.DecodeMessage of Bytes, as a datagram of exactly that length.
template <typename RECORD>
KoraEventCode_T Decode(RECORD& Record, Bytes_T Bytes)
{
    Buffer_Bytes_T buffer(Bytes.data(), Bytes.size());
    return Record.DecodeMessage(&buffer);
}

inline Bytes_T ReadBytes(const vxtest::TempTree& Tree, const std::string& Relative)
{
    return dbtest::AsBytes(Tree.ReadFile(Relative));
}

}

#endif
