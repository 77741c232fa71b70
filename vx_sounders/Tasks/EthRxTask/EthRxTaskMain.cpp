// eth_rx_task: the Ethernet receive task program.

#include "DatabaseErrorStatusMessage.h"
#include "EthRxTask.h"
#include "FileSizeSignal.h"
#include "OSSLinuxFactory.h"
#include "TaskRunner.h"

int main()
{
    FileIO::IgnoreFileSizeSignal();
    COSSLinuxFactory factory;
    CDatabaseErrorStatusMessage errorStatus(&factory);
    // The factory and the status object need each other, so the link is closed here, before the
    // task is built on the same factory.
    factory.SetDBErrorStatusMessageInterface(&errorStatus);
    EthRxTask task(&factory);
    return RunKoraTask(&factory, &task, EthRxTask::StartOptions());
}
