// Fuzz target: the input as a downloaded .dob file, verified and, when it
// verifies, unpacked into the executable and payload files.

#include "DOBIIDataExtractor.h"
#include "DezezFuzzTree.h"
#include "EventCodes.h"
#include "OSSLinuxFile.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace
{

// Gives -1 when stat fails, which is no size a file can have, so a missing output shows up as a
// mismatch.
long long SizeOf(const std::string& Path)
{
    struct stat info;
    return ::stat(Path.c_str(), &info) == 0 ? static_cast<long long>(info.st_size) : -1;
}

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    if (!dezezfuzz::PrepareTree())
    {
        return 0;
    }
    const std::string dumpPath = dezezfuzz::TreeRoot() + "/dump.dob";
    const std::string exePath = dezezfuzz::TreeRoot() + "/app.exe";
    const std::string payloadPath = dezezfuzz::TreeRoot() + "/payload.bin";
    {
        // "wb" drops what a longer earlier input left, and the fclose below flushes the bytes
        // before the dump is opened for reading.
        FILE* file = std::fopen(dumpPath.c_str(), "wb");
        if (file == nullptr)
        {
            return 0;
        }
        std::fwrite(Data, 1, Size, file);
        std::fclose(file);
    }
    COSSLinuxFile dump(dumpPath.c_str(), O_RDWR, 0600);
    // O_TRUNC empties the outputs of an earlier input, whose sizes the checks at the end would
    // otherwise measure.
    COSSLinuxFile exe(exePath.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    COSSLinuxFile payload(payloadPath.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    CDOBIIDataExtractor extractor(&dump);
    const KoraEventCode_T exeResult = extractor.ExtractExe(&exe);
    const KoraEventCode_T payloadResult = extractor.ExtractPayload(&payload);
    if (!extractor.IsVerified())
    {
        // Without verification both extractions must refuse with the checksum code; any other
        // result traps, so the fuzzer keeps the input.
        if (exeResult != DEZEZ_FILE_CHECKSUM_WRONG || payloadResult != DEZEZ_FILE_CHECKSUM_WRONG)
        {
            __builtin_trap();
        }
        return 0;
    }
    // A verified file holds its header, executable and payload whole, so
    // both copies are exact.
    const DobFileHeader_T& header = extractor.GetHeader();
    if (static_cast<uint64_t>(Size) < DobFileHeader_T::SIZE + header.BodySize())
    {
        __builtin_trap();
    }
    // m_PayloadSize counts a block that is not written to the payload file, so it is taken off
    // here; zero stays zero instead of going negative.
    const long long payloadData =
        header.m_PayloadSize == 0 ? 0 : static_cast<long long>(header.m_PayloadSize) - DobFileHeader_T::PAYLOAD_BLOCK_SIZE;
    // In each pair a zero size must give CODE_BLOCK_LENGTH_ZERO, and any other size SUCCESS with
    // an output of exactly the expected length.
    if ((header.m_ExeSize == 0 ? exeResult != CODE_BLOCK_LENGTH_ZERO
                               : exeResult != SUCCESS || SizeOf(exePath) != header.m_ExeSize) ||
        (header.m_PayloadSize == 0 ? payloadResult != CODE_BLOCK_LENGTH_ZERO
                                   : payloadResult != SUCCESS || SizeOf(payloadPath) != payloadData))
    {
        __builtin_trap();
    }
    return 0;
}
