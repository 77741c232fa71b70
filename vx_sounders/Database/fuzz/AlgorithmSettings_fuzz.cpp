// libFuzzer target: any text as the algorithm-settings file (no file-name
// extension), read whole by the record's constructor and by readDB, then
// written back.

#include "DatabaseAlgorithmSettings.h"
#include "EventCodes.h"
#include "FuzzTree.h"
#include "OSSLinuxFactory.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace
{

COSSLinuxFactory& Factory()
{
    static COSSLinuxFactory* factory = nullptr;
    if (factory == nullptr)
    {
        if (!vxfuzz::PrepareEnvironment())
        {
            std::abort();
        }
        CEventCodes::SetSyslogSink([](int, const char*) {});
        factory = new COSSLinuxFactory();
    }
    return *factory;
}

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    Factory();
    if (!vxfuzz::PutFile(vxfuzz::TreePath("nonpersisted/AlgorithmSettings"), Data, Size))
    {
        return 0;
    }
    CDatabaseAlgorithmSettings settings(&Factory(), nullptr);
    if (settings.readDB() == 0)
    {
        settings.writeDB();
    }
    return 0;
}
