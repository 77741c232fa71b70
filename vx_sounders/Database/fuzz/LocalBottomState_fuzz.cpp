// libFuzzer target: any text as a ping task's local bottom file, read by the
// record's constructor and by readDB, then written back.

#include "DatabaseLocalBottomRecord.h"
#include "FuzzTree.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    vxfuzz::Factory();
    if (!vxfuzz::PutFile(vxfuzz::TreePath("nonpersisted/LocalBottomState_1.txt"), Data, Size))
    {
        return 0;
    }
    CDatabaseLocalBottomRecord record(&vxfuzz::Factory(), "_1");
    if (record.readDB() == 0)
    {
        record.writeDB();
    }
    return 0;
}
