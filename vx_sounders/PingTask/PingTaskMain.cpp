// ping_task: the ping task program. It chooses the ping task class from
// the product type (and, on the VX570, the transducer element given as its
// one argument) and starts it as every task is started.

#include "DatabaseErrorStatusMessage.h"
#include "OSSLinuxFactory.h"
#include "PingTaskEntry.h"
#include "SounderInfo.h"
#include "TaskRunner.h"

#include <memory>

int main(int argc, char** argv)
{
    COSSLinuxFactory factory;
    CDatabaseErrorStatusMessage errorStatus(&factory);
    factory.SetDBErrorStatusMessageInterface(&errorStatus);
    const VXSounderType_T type = SounderInfo::GetSounderType(&factory);
    const uint8_t element = PingTaskEntry::ElementArgument(type, argc, argv);
    std::unique_ptr<IKoraTask> task = PingTaskEntry::CreateTask(&factory, type, element);
    if (task == nullptr)
    {
        return 1;
    }
    return RunKoraTask(&factory, task.get(), PingTaskEntry::StartOptions());
}
