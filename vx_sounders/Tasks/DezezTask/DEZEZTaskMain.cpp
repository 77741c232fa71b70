// dezez_task: the software upgrade task program.

#include "DEZEZTask.h"
#include "FileSizeSignal.h"
#include "OSSLinuxFactory.h"
#include "TaskRunner.h"

int main()
{
    FileIO::IgnoreFileSizeSignal();
    // No error-status record: this task sets no status bits.
    COSSLinuxFactory factory;
    DEZEZTask task(&factory);
    return RunKoraTask(&factory, &task, DEZEZTask::StartOptions());
}
