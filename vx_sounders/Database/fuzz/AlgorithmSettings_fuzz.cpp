// libFuzzer target: any text as the algorithm-settings file (no file-name
// extension), read whole by the record's constructor and by readDB, then
// written back.

#include "DatabaseAlgorithmSettings.h"
#include "FuzzTree.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    vxfuzz::Factory();
    if (!vxfuzz::PutFile(vxfuzz::TreePath("nonpersisted/AlgorithmSettings"), Data, Size))
    {
        return 0;
    }
    CDatabaseAlgorithmSettings settings(&vxfuzz::Factory(), nullptr);
    if (settings.readDB() == 0)
    {
        settings.writeDB();
    }
    return 0;
}
