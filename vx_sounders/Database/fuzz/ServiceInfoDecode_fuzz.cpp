// libFuzzer target: any service announcement into the service-information
// record's decode (port clash handling included), then its encode.

#include "DatabaseServiceInfoMessage.h"
#include "FuzzTree.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace
{

CDatabaseServiceInfoMessage& Record()
{
    static CDatabaseServiceInfoMessage* record = new CDatabaseServiceInfoMessage(&vxfuzz::Factory());
    return *record;
}

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    CDatabaseServiceInfoMessage& record = Record();
    // An exact-size copy, so any read past the announcement is an overflow.
    std::vector<uint8_t> announcement(Data, Data + Size);
    Buffer_Bytes_T in(announcement.empty() ? nullptr : announcement.data(), announcement.size());
    record.DecodeMessage(&in);
    record.GetUnitAddress();
    std::vector<uint8_t> out(CDatabaseServiceInfoMessage::MESSAGE_SIZE);
    Buffer_Bytes_T outBuffer(out.data(), out.size());
    record.EncodeMessage(&outBuffer);
    return 0;
}
