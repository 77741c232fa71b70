// database_task: the persisted database's backups and defaults.

#include "DatabaseErrorStatusMessage.h"
#include "DatabaseTask.h"
#include "FileSizeSignal.h"
#include "OSSLinuxFactory.h"
#include "TaskRunner.h"

int main()
{
    FileIO::IgnoreFileSizeSignal();
    COSSLinuxFactory factory;
    CDatabaseErrorStatusMessage errorStatus(&factory);
    // The factory gets its error status before the task is built with it. Locals are destroyed in
    // reverse order, so the task goes first, while both still exist.
    factory.SetDBErrorStatusMessageInterface(&errorStatus);
    DatabaseTask task(&factory);
    return RunKoraTask(&factory, &task, DatabaseTask::StartOptions());
}
