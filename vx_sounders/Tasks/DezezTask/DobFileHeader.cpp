/*
 * Reads the header fields from their fixed offsets and computes the header's sum, leaving it to
 * the caller to compare magic, sums and sizes.
 */
#include "DobFileHeader.h"

#include "ByteOrder.h"

bool DobFileHeader_T::Decode(const uint8_t* Bytes, size_t Size)
{
    if (Size < SIZE)
    {
        return false;
    }
    return ByteOrder::GetU8(Bytes, Size, 0, m_Magic) &&
           ByteOrder::GetU32LE(Bytes, Size, COVERED_COUNT_OFFSET, m_CoveredCount) &&
           ByteOrder::GetU32LE(Bytes, Size, EXE_SIZE_OFFSET, m_ExeSize) &&
           ByteOrder::GetU32LE(Bytes, Size, PAYLOAD_SIZE_OFFSET, m_PayloadSize) &&
           ByteOrder::GetU32LE(Bytes, Size, HEADER_CHECKSUM_OFFSET, m_HeaderChecksum) &&
           ByteOrder::GetU32LE(Bytes, Size, FILE_CHECKSUM_OFFSET, m_FileChecksum);
}

uint32_t DobFileHeader_T::HeaderSum(const uint8_t* Bytes, size_t Count)
{
    uint32_t sum = 0;
    for (size_t i = 0; i < Count && i < SIZE; ++i)
    {
        // Bytes 56 to 59 add nothing, so the sum is the same before and after the checksum is
        // stored there.
        const bool inChecksumField = i >= HEADER_CHECKSUM_OFFSET && i < HEADER_CHECKSUM_OFFSET + 4;
        sum += inChecksumField ? 0u : Bytes[i];
    }
    return sum;
}
