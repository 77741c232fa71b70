// led_task: the status LED task program.

#include "DatabaseErrorStatusMessage.h"
#include "FileSizeSignal.h"
#include "LEDTask.h"
#include "OSSLinuxFactory.h"
#include "TaskRunner.h"

int main()
{
    FileIO::IgnoreFileSizeSignal();
    COSSLinuxFactory factory;
    CDatabaseErrorStatusMessage errorStatus(&factory);
    factory.SetDBErrorStatusMessageInterface(&errorStatus);
    // Declared after the factory so that it is destroyed first: the task holds a pointer to it
    // that it does not own.
    LEDTask task(&factory);
    return RunKoraTask(&factory, &task, LEDTask::StartOptions());
}
