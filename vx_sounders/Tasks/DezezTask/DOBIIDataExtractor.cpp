#include "DOBIIDataExtractor.h"

#include "EventCodes.h"

#include <unistd.h>

#include <climits>
#include <cstring>

CDOBIIDataExtractor::CDOBIIDataExtractor(IOSSFile* DumpFile)
    : m_DumpFile(DumpFile), m_Verified(false), m_HeaderBytes(), m_Header(), m_CopyBuffer(), m_ErrorCode(SUCCESS)
{
    m_ErrorCode = Verify();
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
    if (m_DumpFile == nullptr)
    {
        return DEZEZ_HEADER_EXTRACTION_FAILED;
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
    if (!m_DumpFile->Lseek(0, SEEK_SET) || !ReadPiece(DobFileHeader_T::SIZE, &got) || got != DobFileHeader_T::SIZE)
    {
        return DEZEZ_HEADER_EXTRACTION_FAILED;
    }
    std::memcpy(m_HeaderBytes, m_CopyBuffer, DobFileHeader_T::SIZE);
    if (!m_Header.Decode(m_HeaderBytes, sizeof(m_HeaderBytes)) || m_Header.m_Magic != DobFileHeader_T::MAGIC ||
        m_Header.m_CoveredCount > DobFileHeader_T::SIZE ||
        (m_Header.m_PayloadSize > 0 && m_Header.m_PayloadSize < DobFileHeader_T::PAYLOAD_BLOCK_SIZE))
    {
        return DEZEZ_HEADER_EXTRACTION_FAILED;
    }
    if (DobFileHeader_T::HeaderSum(m_HeaderBytes, m_Header.m_CoveredCount) != m_Header.m_HeaderChecksum)
    {
        return DEZEZ_HEADER_CHECKSUM_WRONG;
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
    if (remaining != 0 || sum != m_Header.m_FileChecksum)
    {
        return DEZEZ_CHECKSUM_FAILED;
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
