// led_task: the status LED task program.

#include "DatabaseErrorStatusMessage.h"
#include "LEDTask.h"
#include "OSSLinuxFactory.h"
#include "TaskRunner.h"

int main()
{
    COSSLinuxFactory factory;
    CDatabaseErrorStatusMessage errorStatus(&factory);
    factory.SetDBErrorStatusMessageInterface(&errorStatus);
    LEDTask task(&factory);
    return RunKoraTask(&factory, &task, LEDTask::StartOptions());
}
