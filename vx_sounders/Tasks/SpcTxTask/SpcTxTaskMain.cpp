// spc_tx_task: the sounder-side half of the Vodoz2 bridge (VX370 only).

#include "DatabaseErrorStatusMessage.h"
#include "EventCodes.h"
#include "FileSizeSignal.h"
#include "OSSLinuxFactory.h"
#include "SounderInfo.h"
#include "SpcTxTask.h"
#include "TaskRunner.h"

int main()
{
    FileIO::IgnoreFileSizeSignal();
    COSSLinuxFactory factory;
    CDatabaseErrorStatusMessage errorStatus(&factory);
    factory.SetDBErrorStatusMessageInterface(&errorStatus);
    // Checked before the task is built, so on other products no pipe, socket or PID file of this
    // task is created and the program ends with 0.
    if (SounderInfo::GetSounderType(&factory) != PRODUCT_TYPE_VX370)
    {
        // The bridge program test searches the output for this wording; change both together.
        factory.SendEvent(EVENT_LEVEL_ERROR, SUCCESS, "SpcTxTask main()", "Non-VX370 Hardware so SpcTxTask NOT Running");
        return 0;
    }
    factory.SendEvent(EVENT_LEVEL_ERROR, SUCCESS, "SpcTxTask main()", "VX370 Hardware so SpcTxTask Running");
    SpcTxTask task(&factory);
    return RunKoraTask(&factory, &task, SpcTxTask::StartOptions());
}
