#ifndef DOBII_DATA_EXTRACTOR_H
#define DOBII_DATA_EXTRACTOR_H

#include "DobFileHeader.h"
#include "IOSSFile.h"
#include "KoraEventCode.h"

#include <cstddef>
#include <cstdint>
#include <string>

// Reads and checks a downloaded .dob file and copies its executable and
// its payload data out into files of their own.
class CDOBIIDataExtractor
{
public:
    static const size_t COPY_BUFFER_SIZE = 1024;

    // Verifies DumpFile (not owned) at once; the outcome is in
    // GetErrorCode and IsVerified.
    explicit CDOBIIDataExtractor(IOSSFile* DumpFile);
    virtual ~CDOBIIDataExtractor() = default;
    CDOBIIDataExtractor(const CDOBIIDataExtractor&) = delete;
    CDOBIIDataExtractor& operator=(const CDOBIIDataExtractor&) = delete;

    // In order, stopping at the first failure: the header is read and sane
    // (-148: unreadable, first byte not 'D', a covered count above 148, or
    // a payload too small for its 16-byte block), the header checksum
    // (-147), the file checksum over the executable and payload, which must
    // all be there (-149). 0 when verified.
    KoraEventCode_T Verify();

    // Executable size bytes from offset 148 into Output. -150 unverified,
    // -146 no output file, -145 executable size 0, -151 a failed read or
    // write or an early end of the file.
    KoraEventCode_T ExtractExe(IOSSFile* Output);
    // Payload size - 16 bytes from 16 bytes after the executable; the same
    // codes, -145 for payload size 0.
    KoraEventCode_T ExtractPayload(IOSSFile* Output);

    KoraEventCode_T GetErrorCode() const { return m_ErrorCode; }
    // Why the file failed its checks, in words ("its file checksum is 0x1F,
    // the 3000 bytes after its header sum to 0x20"); empty when verified.
    const std::string& GetReason() const { return m_Reason; }
    bool IsVerified() const { return m_Verified; }
    const DobFileHeader_T& GetHeader() const { return m_Header; }

private:
    KoraEventCode_T VerifyHeader();
    KoraEventCode_T VerifyBody();
    // Code, with Reason as the words of the refusal.
    KoraEventCode_T Refuse(KoraEventCode_T Code, const std::string& Reason);
    KoraEventCode_T Extract(IOSSFile* Output, uint32_t BlockSize, uint64_t From, uint64_t Count);
    // Reads up to Want bytes into the copy buffer, as many as the file
    // gives; false on a failed read.
    bool ReadPiece(size_t Want, size_t* Got);

    IOSSFile* m_DumpFile;
    bool m_Verified;
    uint8_t m_HeaderBytes[DobFileHeader_T::SIZE];
    DobFileHeader_T m_Header;
    uint8_t m_CopyBuffer[COPY_BUFFER_SIZE];
    KoraEventCode_T m_ErrorCode;
    std::string m_Reason;
};

#endif
