// environment_monitor_task: the environment monitor task program.

#include "DatabaseErrorStatusMessage.h"
#include "EnvironmentMonitorTask.h"
#include "FileSizeSignal.h"
#include "OSSLinuxFactory.h"
#include "TaskRunner.h"

// Builds the factory, the error status message and the task on the stack, then returns
// RunKoraTask's result as the exit status.
int main()
{
    FileIO::IgnoreFileSizeSignal();
    // Declared before the task, so destroyed after it: the task keeps this pointer without owning
    // it.
    COSSLinuxFactory factory;
    CDatabaseErrorStatusMessage errorStatus(&factory);
    factory.SetDBErrorStatusMessageInterface(&errorStatus);
    EnvironmentMonitorTask task(&factory);
    return RunKoraTask(&factory, &task, EnvironmentMonitorTask::StartOptions());
}
