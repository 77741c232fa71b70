#ifndef DOB_FILE_HEADER_H
#define DOB_FILE_HEADER_H

// The 148-byte header of a .dob upgrade file. The file is the header, the
// executable, a 16-byte block and the payload data; all fields
// little-endian. Offsets not listed are not read.

#include <cstddef>
#include <cstdint>

struct DobFileHeader_T
{
    static const size_t SIZE = 148;
    static const uint8_t MAGIC = 'D';               // byte 0
    static const size_t COVERED_COUNT_OFFSET = 44;  // u32, header bytes the header checksum covers
    static const size_t EXE_SIZE_OFFSET = 48;       // u32, bytes
    static const size_t PAYLOAD_SIZE_OFFSET = 52;   // u32, bytes, the 16-byte block included
    static const size_t HEADER_CHECKSUM_OFFSET = 56;  // u32, counted as zero in its own sum
    static const size_t FILE_CHECKSUM_OFFSET = 60;  // u32, sum of the bytes after the header
    // The block between the executable and the payload data.
    static const uint32_t PAYLOAD_BLOCK_SIZE = 16;

    uint8_t m_Magic;
    uint32_t m_CoveredCount;
    uint32_t m_ExeSize;
    uint32_t m_PayloadSize;
    uint32_t m_HeaderChecksum;
    uint32_t m_FileChecksum;

    // The fields of Size header bytes; false when fewer than SIZE.
    bool Decode(const uint8_t* Bytes, size_t Size);

    // What the header checksum must be for the first Count bytes (Count at
    // most SIZE): their sum as unsigned bytes, those of the checksum field
    // counted as zero.
    static uint32_t HeaderSum(const uint8_t* Bytes, size_t Count);

    // Bytes after the header that the file checksum covers, summed in 64
    // bits so no size can wrap.
    uint64_t BodySize() const { return static_cast<uint64_t>(m_ExeSize) + m_PayloadSize; }
};

#endif
