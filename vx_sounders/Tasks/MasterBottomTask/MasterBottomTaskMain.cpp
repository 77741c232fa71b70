// master_bottom_task: the master bottom task program, which runs on the
// VX570 only.

#include "DatabaseErrorStatusMessage.h"
#include "EventCodes.h"
#include "FileSizeSignal.h"
#include "MasterBottomTask.h"
#include "OSSLinuxFactory.h"
#include "SounderInfo.h"
#include "TaskRunner.h"

// Builds the factory and its error status record, lets the product decide, then hands the task to
// the shared runner, whose result becomes the exit code.
int main()
{
    FileIO::IgnoreFileSizeSignal();
    COSSLinuxFactory factory;
    CDatabaseErrorStatusMessage errorStatus(&factory);
    // Set afterwards because each object needs the other: the record is constructed from the
    // factory.
    factory.SetDBErrorStatusMessageInterface(&errorStatus);
    if (SounderInfo::GetSounderType(&factory) != PRODUCT_TYPE_VX570)
    {
        factory.SendEvent(EVENT_LEVEL_INFORMATION, SUCCESS, "MasterBottomTask main()",
                          "NO NEED TO LAUNCH MASTERBOTTOM TASK ON THIS SOUNDER ");
        // Exit code 0: not being needed is no failure.
        return 0;
    }
    // Constructed only past the product check, as construction already needs the command pipe.
    MasterBottomTask task(&factory);
    factory.SendEvent(EVENT_LEVEL_INFORMATION, SUCCESS, "MasterBottomTask main()", "Launching VX570 MasterBottomTask");
    return RunKoraTask(&factory, &task, MasterBottomTask::StartOptions());
}
