// Fuzz target: arbitrary bytes read as an FPGA capture file, as the x70
// ping reads it: every scalar entry, the three tables and their entries.

#include "FpgaCaptureFile.h"

#include <QString>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    const QString content =
        FpgaCaptureFile::Text(QString::fromLatin1(reinterpret_cast<const char*>(Data), static_cast<int>(Size)));
    for (const FpgaCaptureFile::ScalarKey_T& key : FpgaCaptureFile::ScalarKeys())
    {
        FpgaCaptureFile::Value(content, key.m_Start, key.m_End);
    }
    const FpgaCaptureFile::TableKey_T& chirp = FpgaCaptureFile::CHIRP_TABLE;
    const FpgaCaptureFile::TableKey_T& tvg = FpgaCaptureFile::TVG_TABLE;
    const FpgaCaptureFile::TableKey_T& correlation = FpgaCaptureFile::CORRELATION_TABLE;
    FpgaCaptureFile::ChirpEntries(FpgaCaptureFile::Pairs(content, chirp.m_Start, chirp.m_End));
    FpgaCaptureFile::TVGEntries(FpgaCaptureFile::Pairs(content, tvg.m_Start, tvg.m_End));
    FpgaCaptureFile::CorrelationEntries(FpgaCaptureFile::Pairs(content, correlation.m_Start, correlation.m_End));
    return 0;
}
