// database_task: the persisted database's backups and defaults.

#include "DatabaseErrorStatusMessage.h"
#include "DatabaseTask.h"
#include "OSSLinuxFactory.h"
#include "TaskRunner.h"

int main()
{
    COSSLinuxFactory factory;
    CDatabaseErrorStatusMessage errorStatus(&factory);
    factory.SetDBErrorStatusMessageInterface(&errorStatus);
    DatabaseTask task(&factory);
    return RunKoraTask(&factory, &task, DatabaseTask::StartOptions());
}
