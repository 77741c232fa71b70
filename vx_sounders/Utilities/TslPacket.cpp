/*
 * Turns packet headers and payloads into bytes at the end of a growing buffer and reads headers
 * back, low byte first, independent of the host's byte order and struct padding.
 */
#include "TslPacket.h"

namespace TslPacket
{

uint8_t Sum(const uint8_t* Bytes, size_t Size)
{
    uint8_t sum = 0;
    for (size_t i = 0; i < Size; ++i)
    {
        sum = static_cast<uint8_t>(sum + Bytes[i]);
    }
    return sum;
}

void Append(std::vector<uint8_t>& Out, const TslFPGADataHeader_T& Header, const uint8_t* Payload)
{
    // The field holds the size minus one, so 0 means 1 byte and 65535 means 65536.
    const size_t size = static_cast<size_t>(Header.m_LengthMinusOne) + 1;
    Out.push_back(static_cast<uint8_t>(Header.m_Magic & 0xFF));
    Out.push_back(static_cast<uint8_t>(Header.m_Magic >> 8));
    Out.push_back(static_cast<uint8_t>(Header.m_Address & 0xFF));
    Out.push_back(static_cast<uint8_t>(Header.m_Address >> 8));
    Out.push_back(Header.m_Flags);
    Out.push_back(static_cast<uint8_t>(Header.m_LengthMinusOne & 0xFF));
    Out.push_back(static_cast<uint8_t>(Header.m_LengthMinusOne >> 8));
    // A read never touches Payload; with a size of 4 it appends 7 + 4 + 1 = 12 bytes, as long as a
    // write of 4.
    if ((Header.m_Flags & FLAG_READ) != 0)
    {
        Out.insert(Out.end(), size + SUM_SIZE, 0);
        return;
    }
    Out.insert(Out.end(), Payload, Payload + size);
    Out.push_back(Sum(Payload, size));
}

bool ReadHeader(const uint8_t* Bytes, size_t Size, TslFPGADataHeader_T* Header)
{
    if (Size < HEADER_SIZE)
    {
        return false;
    }
    Header->m_Magic = static_cast<uint16_t>(Bytes[0] | (Bytes[1] << 8));
    Header->m_Address = static_cast<uint16_t>(Bytes[2] | (Bytes[3] << 8));
    Header->m_Flags = Bytes[4];
    Header->m_LengthMinusOne = static_cast<uint16_t>(Bytes[5] | (Bytes[6] << 8));
    return true;
}

}
