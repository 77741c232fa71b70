// libFuzzer target: bytes of any length on disk under a binary record's
// file name, then the record's construction (which reads or refuses the
// file), a readDB and an EncodeMessage. The first input byte picks the
// record; the rest is the file.

#include "DatabaseCommandMessage.h"
#include "DatabaseEnvironmentDataMessage.h"
#include "DatabaseEnvironmentLimitsMessage.h"
#include "DatabaseErrorStatusMessage.h"
#include "DatabaseHeartbeatMessage.h"
#include "DatabaseLocalRangeIndexRecord.h"
#include "DatabaseMasterBottomRecordMessage.h"
#include "DatabasePingParametersMessage.h"
#include "DatabasePingResultsMessage.h"
#include "DatabaseRecordingStatusMessage.h"
#include "DatabaseServiceInfoMessage.h"
#include "DatabaseSupportedTransducersMessage.h"
#include "DatabaseSystemLimitsMessage.h"
#include "DatabaseSystemSettingsMessage.h"
#include "DatabaseSystemStatusDataMessage.h"
#include "DatabaseTransducerIdMessage.h"
#include "DatabaseTransducersFittedMessage.h"
#include "DatabaseUnitInfoMessage.h"
#include "FuzzTree.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{

// Writes Data as Record's file, then constructs the record again over it
// and reads and encodes it.
template <typename RECORD, typename... ARGS>
void Exercise(const uint8_t* Data, size_t Size, ARGS... Args)
{
    std::string path;
    {
        RECORD probe(&vxfuzz::Factory(), Args...);
        path = probe.GetDBFilePath();
    }
    if (path.empty() || !vxfuzz::PutFile(path, Data, Size))
    {
        return;
    }
    RECORD record(&vxfuzz::Factory(), Args...);
    record.readDB();
    std::vector<uint8_t> out(2048);
    Buffer_Bytes_T buffer(out.data(), out.size());
    record.EncodeMessage(&buffer);
}

typedef void (*Exercise_T)(const uint8_t* Data, size_t Size);

// The binary records, one row each.
const Exercise_T RECORDS[] = {
    [](const uint8_t* D, size_t S) { Exercise<CDatabaseSystemSettingsMessage>(D, S); },
    [](const uint8_t* D, size_t S) { Exercise<CDatabaseSystemLimitsMessage>(D, S); },
    [](const uint8_t* D, size_t S) { Exercise<CDatabaseSystemStatusDataMessage>(D, S); },
    [](const uint8_t* D, size_t S) { Exercise<CDatabaseEnvironmentDataMessage>(D, S); },
    [](const uint8_t* D, size_t S) { Exercise<CDatabaseEnvironmentLimitsMessage>(D, S); },
    [](const uint8_t* D, size_t S) { Exercise<CDatabaseErrorStatusMessage>(D, S); },
    [](const uint8_t* D, size_t S) { Exercise<CDatabaseHeartbeatMessage>(D, S); },
    [](const uint8_t* D, size_t S) { Exercise<CDatabaseCommandMessage>(D, S); },
    [](const uint8_t* D, size_t S) { Exercise<CDatabaseMasterBottomRecordMessage>(D, S); },
    [](const uint8_t* D, size_t S) { Exercise<CDatabaseRecordingStatusMessage>(D, S); },
    [](const uint8_t* D, size_t S) { Exercise<CDatabaseTransducersFittedMessage>(D, S); },
    [](const uint8_t* D, size_t S) { Exercise<CDatabaseSupportedTransducersMessage>(D, S); },
    [](const uint8_t* D, size_t S) { Exercise<CDatabaseServiceInfoMessage>(D, S); },
    [](const uint8_t* D, size_t S) { Exercise<CDatabaseUnitInfoMessage>(D, S, 0x0A000002u); },
    [](const uint8_t* D, size_t S) { Exercise<CDatabaseTransducerIdMessage>(D, S); },
    [](const uint8_t* D, size_t S) { Exercise<CDatabasePingParametersMessage>(D, S, 3); },
    [](const uint8_t* D, size_t S) { Exercise<CDatabasePingResultsMessage>(D, S, 0, ""); },
    [](const uint8_t* D, size_t S) { Exercise<CDatabaseLocalRangeIndexRecord>(D, S, 7); },
};

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    if (Size == 0)
    {
        return 0;
    }
    vxfuzz::Factory();
    const size_t row = Data[0] % (sizeof(RECORDS) / sizeof(RECORDS[0]));
    // An exact-size copy, so any read past the file's bytes is an overflow.
    std::vector<uint8_t> file(Data + 1, Data + Size);
    RECORDS[row](file.data(), file.size());
    return 0;
}
