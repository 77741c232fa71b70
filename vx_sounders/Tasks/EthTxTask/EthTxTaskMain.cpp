// eth_tx_task: the Ethernet transmit task program.

#include "DatabaseErrorStatusMessage.h"
#include "EthTxTask.h"
#include "FileSizeSignal.h"
#include "OSSLinuxFactory.h"
#include "TaskRunner.h"

int main()
{
    FileIO::IgnoreFileSizeSignal();
    COSSLinuxFactory factory;
    CDatabaseErrorStatusMessage errorStatus(&factory);
    // Set only now because the record itself needs the factory, yet before the task is built on
    // it; destruction runs in reverse, task first.
    factory.SetDBErrorStatusMessageInterface(&errorStatus);
    EthTxTask task(&factory);
    return RunKoraTask(&factory, &task, EthTxTask::StartOptions());
}
