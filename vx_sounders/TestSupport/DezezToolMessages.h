#ifndef VX_DEZEZ_TOOL_MESSAGES_H
#define VX_DEZEZ_TOOL_MESSAGES_H

// What an upgrade tool sends to the sounder over DEZEZ, and the .dob files
// it downloads, built field by field from the packet and file layouts
// (never with the sounder's own code, so a fault there cannot hide itself).
// Header-only: the fuzz seed generator uses it without the test library.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vxtest
{

typedef std::vector<uint8_t> DezezBytes_T;

const unsigned int DEZEZ_SOUNDER_PORT = 61627;
const unsigned int DEZEZ_TOOL_PORT = 61613;
const uint8_t DEZEZ_COMMAND = 0;
const uint8_t DEZEZ_DATA_REQUEST = 1;
const uint8_t DEZEZ_DATA = 3;
const uint8_t DEZEZ_ACK = 4;
const uint16_t DEZEZ_IDENTIFY = 0;
const uint16_t DEZEZ_TRANSFER = 1;
// Most data bytes the tool puts in one packet.
const size_t DEZEZ_TOOL_CHUNK = 496;

inline DezezBytes_T DezezPacket(uint8_t Type, uint8_t Sequence, uint16_t Word, const DezezBytes_T& Data = {})
{
    DezezBytes_T bytes = {Type, Sequence, static_cast<uint8_t>(Word & 0xFF), static_cast<uint8_t>(Word >> 8)};
    bytes.insert(bytes.end(), Data.begin(), Data.end());
    return bytes;
}

inline DezezBytes_T DezezCommand(uint8_t Sequence, uint16_t Code)
{
    return DezezPacket(DEZEZ_COMMAND, Sequence, Code);
}

inline DezezBytes_T DezezDataRequest(uint8_t Sequence)
{
    return DezezPacket(DEZEZ_DATA_REQUEST, Sequence, 0);
}

inline DezezBytes_T DezezData(uint8_t Sequence, const DezezBytes_T& Data)
{
    return DezezPacket(DEZEZ_DATA, Sequence, static_cast<uint16_t>(Data.size()), Data);
}

// The .dob file: 148-byte header, executable, 16-byte block, payload data.
struct DobFile_T
{
    static const size_t HEADER_SIZE = 148;
    static const size_t BLOCK_SIZE = 16;

    DezezBytes_T m_Exe;
    DezezBytes_T m_Block = DezezBytes_T(BLOCK_SIZE, 0xB0);
    DezezBytes_T m_PayloadData;
    uint32_t m_CoveredCount = HEADER_SIZE;
    // Other header bytes (name, date, ...), covered by the header checksum.
    std::string m_Label = "DOB test image";

    static void PutU32(DezezBytes_T& Bytes, size_t Offset, uint32_t Value)
    {
        for (size_t i = 0; i < 4; ++i)
        {
            Bytes.at(Offset + i) = static_cast<uint8_t>(Value >> (8 * i));
        }
    }

    // The whole file with sizes and checksums that match its contents.
    DezezBytes_T Bytes() const
    {
        DezezBytes_T file(HEADER_SIZE, 0);
        file[0] = 'D';
        for (size_t i = 0; i < m_Label.size() && 1 + i < 44; ++i)
        {
            file[1 + i] = static_cast<uint8_t>(m_Label[i]);
        }
        for (size_t i = 64; i < HEADER_SIZE; ++i)
        {
            file[i] = static_cast<uint8_t>(i * 7);  // covered bytes beyond the fields
        }
        PutU32(file, 44, m_CoveredCount);
        PutU32(file, 48, static_cast<uint32_t>(m_Exe.size()));
        const size_t payloadSize = m_PayloadData.empty() && m_Block.empty() ? 0 : m_Block.size() + m_PayloadData.size();
        PutU32(file, 52, static_cast<uint32_t>(payloadSize));
        file.insert(file.end(), m_Exe.begin(), m_Exe.end());
        file.insert(file.end(), m_Block.begin(), m_Block.end());
        file.insert(file.end(), m_PayloadData.begin(), m_PayloadData.end());
        uint32_t body = 0;
        for (size_t i = HEADER_SIZE; i < file.size(); ++i)
        {
            body += file[i];
        }
        PutU32(file, 60, body);
        uint32_t header = 0;
        for (size_t i = 0; i < m_CoveredCount && i < HEADER_SIZE; ++i)
        {
            header += (i >= 56 && i < 60) ? 0u : file[i];
        }
        PutU32(file, 56, header);
        return file;
    }
};

// Count bytes of a recognisable pattern that starts at Seed.
inline DezezBytes_T PatternBytes(size_t Count, uint8_t Seed)
{
    DezezBytes_T bytes(Count);
    for (size_t i = 0; i < Count; ++i)
    {
        bytes[i] = static_cast<uint8_t>(Seed + i * 13 + (i >> 8));
    }
    return bytes;
}

// File cut into data packets of at most Chunk bytes, with sequences from
// FirstSequence on (wrapping).
inline std::vector<DezezBytes_T> DezezDataPackets(const DezezBytes_T& File, uint8_t FirstSequence,
                                                  size_t Chunk = DEZEZ_TOOL_CHUNK)
{
    std::vector<DezezBytes_T> packets;
    uint8_t sequence = FirstSequence;
    for (size_t at = 0; at < File.size(); at += Chunk)
    {
        const size_t length = File.size() - at < Chunk ? File.size() - at : Chunk;
        packets.push_back(DezezData(sequence++, DezezBytes_T(File.begin() + static_cast<std::ptrdiff_t>(at),
                                                             File.begin() + static_cast<std::ptrdiff_t>(at + length))));
    }
    return packets;
}

}

#endif
