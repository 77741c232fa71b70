#include "DOBIIDataExtractor.h"

#include "EventCodes.h"

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

namespace
{

// Value in hexadecimal, Digits wide.
std::string Hex(uint32_t Value, int Digits = 8)
{
    char text[16];
    std::snprintf(text, sizeof(text), "0x%0*X", Digits, static_cast<unsigned>(Value));
    return text;
}

}

CDOBIIDataExtractor::CDOBIIDataExtractor(IOSSFile* DumpFile)
    : m_DumpFile(DumpFile), m_Verified(false), m_HeaderBytes(), m_Header(), m_CopyBuffer(), m_ErrorCode(SUCCESS),
      m_Reason()
{
    m_ErrorCode = Verify();
}

KoraEventCode_T CDOBIIDataExtractor::Refuse(KoraEventCode_T Code, const std::string& Reason)
{
    m_Reason = Reason;
    return Code;
}

bool CDOBIIDataExtractor::ReadPiece(size_t Want, size_t* Got)
{
    *Got = 0;
    while (*Got < Want)
    {
        Buffer_Bytes_T piece(m_CopyBuffer + *Got, Want - *Got);
        if (!m_DumpFile->Read(&piece))
        {
            return false;
        }
        if (piece.size() == 0)
        {
            break;  // end of the file
        }
        *Got += piece.size();
    }
    return true;
}

KoraEventCode_T CDOBIIDataExtractor::Verify()
{
    m_Verified = false;
    m_Reason.clear();
    if (m_DumpFile == nullptr)
    {
        return Refuse(DEZEZ_HEADER_EXTRACTION_FAILED, "no file to read");
    }
    KoraEventCode_T result = VerifyHeader();
    if (result == SUCCESS)
    {
        result = VerifyBody();
    }
    m_Verified = result == SUCCESS;
    return result;
}

KoraEventCode_T CDOBIIDataExtractor::VerifyHeader()
{
    size_t got = 0;
    if (!m_DumpFile->Lseek(0, SEEK_SET) || !ReadPiece(DobFileHeader_T::SIZE, &got))
    {
        return Refuse(DEZEZ_HEADER_EXTRACTION_FAILED, "its header could not be read");
    }
    if (got != DobFileHeader_T::SIZE)
    {
        return Refuse(DEZEZ_HEADER_EXTRACTION_FAILED, "it holds " + std::to_string(got) + " bytes, fewer than its " +
                                                          std::to_string(DobFileHeader_T::SIZE) + "-byte header");
    }
    std::memcpy(m_HeaderBytes, m_CopyBuffer, DobFileHeader_T::SIZE);
    if (!m_Header.Decode(m_HeaderBytes, sizeof(m_HeaderBytes)))
    {
        return Refuse(DEZEZ_HEADER_EXTRACTION_FAILED, "its header could not be read");
    }
    if (m_Header.m_Magic != DobFileHeader_T::MAGIC)
    {
        return Refuse(DEZEZ_HEADER_EXTRACTION_FAILED,
                      "its first byte is " + Hex(m_Header.m_Magic, 2) + ", not 'D': no upgrade file");
    }
    if (m_Header.m_CoveredCount > DobFileHeader_T::SIZE)
    {
        return Refuse(DEZEZ_HEADER_EXTRACTION_FAILED, "its header checksum covers " +
                                                          std::to_string(m_Header.m_CoveredCount) +
                                                          " bytes, more than its " +
                                                          std::to_string(DobFileHeader_T::SIZE) + "-byte header");
    }
    if (m_Header.m_PayloadSize > 0 && m_Header.m_PayloadSize < DobFileHeader_T::PAYLOAD_BLOCK_SIZE)
    {
        return Refuse(DEZEZ_HEADER_EXTRACTION_FAILED,
                      "its payload size " + std::to_string(m_Header.m_PayloadSize) + " is less than the " +
                          std::to_string(DobFileHeader_T::PAYLOAD_BLOCK_SIZE) + "-byte block it includes");
    }
    const uint32_t headerSum = DobFileHeader_T::HeaderSum(m_HeaderBytes, m_Header.m_CoveredCount);
    if (headerSum != m_Header.m_HeaderChecksum)
    {
        return Refuse(DEZEZ_HEADER_CHECKSUM_WRONG, "its header checksum is " + Hex(m_Header.m_HeaderChecksum) +
                                                       ", its header bytes sum to " + Hex(headerSum));
    }
    return SUCCESS;
}

KoraEventCode_T CDOBIIDataExtractor::VerifyBody()
{
    // Modulo 2^32, as the field holds it; the position is right after the header.
    uint32_t sum = 0;
    uint64_t remaining = m_Header.BodySize();
    while (remaining > 0)
    {
        const size_t want = remaining < COPY_BUFFER_SIZE ? static_cast<size_t>(remaining) : COPY_BUFFER_SIZE;
        size_t got = 0;
        const bool read = ReadPiece(want, &got);
        for (size_t i = 0; i < got; ++i)
        {
            sum += m_CopyBuffer[i];
        }
        remaining -= got;
        if (!read || got < want)
        {
            break;
        }
    }
    // A file shorter than its sizes is refused even where the bytes it has
    // happen to give the sum.
    const uint64_t size = m_Header.BodySize();
    if (remaining != 0)
    {
        return Refuse(DEZEZ_CHECKSUM_FAILED, "it holds " + std::to_string(size - remaining) +
                                                 " bytes after its header, its executable and payload sizes say " +
                                                 std::to_string(size));
    }
    if (sum != m_Header.m_FileChecksum)
    {
        return Refuse(DEZEZ_CHECKSUM_FAILED, "its file checksum is " + Hex(m_Header.m_FileChecksum) + ", the " +
                                                 std::to_string(size) + " bytes after its header sum to " + Hex(sum));
    }
    return SUCCESS;
}

KoraEventCode_T CDOBIIDataExtractor::ExtractExe(IOSSFile* Output)
{
    return Extract(Output, m_Header.m_ExeSize, DobFileHeader_T::SIZE, m_Header.m_ExeSize);
}

KoraEventCode_T CDOBIIDataExtractor::ExtractPayload(IOSSFile* Output)
{
    const uint64_t from =
        static_cast<uint64_t>(DobFileHeader_T::SIZE) + m_Header.m_ExeSize + DobFileHeader_T::PAYLOAD_BLOCK_SIZE;
    // Verification keeps a non-zero payload size at 16 or more.
    const uint64_t count = m_Header.m_PayloadSize >= DobFileHeader_T::PAYLOAD_BLOCK_SIZE
                               ? m_Header.m_PayloadSize - DobFileHeader_T::PAYLOAD_BLOCK_SIZE
                               : 0;
    return Extract(Output, m_Header.m_PayloadSize, from, count);
}

KoraEventCode_T CDOBIIDataExtractor::Extract(IOSSFile* Output, uint32_t BlockSize, uint64_t From, uint64_t Count)
{
    if (!m_Verified)
    {
        return DEZEZ_FILE_CHECKSUM_WRONG;
    }
    if (Output == nullptr)
    {
        return FAILED_TO_CREATE_FILE_POINTER;
    }
    if (BlockSize == 0)
    {
        return CODE_BLOCK_LENGTH_ZERO;
    }
    // The file layer seeks with an int.
    if (From > static_cast<uint64_t>(INT_MAX) || !m_DumpFile->Lseek(static_cast<int>(From), SEEK_SET))
    {
        return FAILED_TO_EXTRACT_DATA_FROM_FILE;
    }
    uint64_t remaining = Count;
    while (remaining > 0)
    {
        const size_t want = remaining < COPY_BUFFER_SIZE ? static_cast<size_t>(remaining) : COPY_BUFFER_SIZE;
        size_t got = 0;
        if (!ReadPiece(want, &got) || got != want)
        {
            return FAILED_TO_EXTRACT_DATA_FROM_FILE;
        }
        Buffer_Bytes_T piece(m_CopyBuffer, got);
        if (!Output->Write(&piece) || piece.size() != got)
        {
            return FAILED_TO_EXTRACT_DATA_FROM_FILE;
        }
        remaining -= got;
    }
    return SUCCESS;
}
