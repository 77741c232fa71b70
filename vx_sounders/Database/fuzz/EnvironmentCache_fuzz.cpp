// libFuzzer target: any text as the environment cache file, read by the
// record's constructor and by readDB (corrected values rewritten), then
// written back.

#include "DatabaseEnvironmentCache.h"
#include "FuzzTree.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    vxfuzz::Factory();
    if (!vxfuzz::PutFile(vxfuzz::TreePath("nonpersisted/Environment_Cache.txt"), Data, Size))
    {
        return 0;
    }
    CDatabaseEnvironmentCache cache(&vxfuzz::Factory());
    if (cache.readDB() == 0)
    {
        const double kilohms = cache.GetTransducerSenseResistance();
        cache.SetTransducerSenseResistance(&kilohms, 400);
        cache.writeDB();
    }
    return 0;
}
