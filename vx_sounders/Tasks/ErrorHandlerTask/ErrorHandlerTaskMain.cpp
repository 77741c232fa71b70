// error_handler_task: the task liveness supervisor program.

#include "DatabaseErrorStatusMessage.h"
#include "ErrorHandlerTask.h"
#include "FileSizeSignal.h"
#include "OSSLinuxFactory.h"
#include "TaskRunner.h"

int main()
{
    FileIO::IgnoreFileSizeSignal();
    // Declared first and so destroyed last, since the message and the task both hold its address.
    // The message is registered before the task is constructed.
    COSSLinuxFactory factory;
    CDatabaseErrorStatusMessage errorStatus(&factory);
    factory.SetDBErrorStatusMessageInterface(&errorStatus);
    ErrorHandlerTask task(&factory);
    return RunKoraTask(&factory, &task, ErrorHandlerTask::StartOptions());
}
