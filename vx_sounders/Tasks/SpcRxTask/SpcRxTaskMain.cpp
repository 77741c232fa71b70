// spc_rx_task: the display-side half of the Vodoz2 bridge (VX370 only).

#include "DatabaseErrorStatusMessage.h"
#include "EventCodes.h"
#include "FileSizeSignal.h"
#include "OSSLinuxFactory.h"
#include "SounderInfo.h"
#include "SpcRxTask.h"
#include "TaskRunner.h"

int main()
{
    FileIO::IgnoreFileSizeSignal();
    COSSLinuxFactory factory;
    CDatabaseErrorStatusMessage errorStatus(&factory);
    factory.SetDBErrorStatusMessageInterface(&errorStatus);
    // Checked before the task is constructed, so other hardware never opens its pipe or sockets
    // and the process ends with 0.
    if (SounderInfo::GetSounderType(&factory) != PRODUCT_TYPE_VX370)
    {
        factory.SendEvent(EVENT_LEVEL_ERROR, SUCCESS, "SpcRxTask main()", "Non-VX370 Hardware so SpcRxTask NOT Running");
        return 0;
    }
    factory.SendEvent(EVENT_LEVEL_ERROR, SUCCESS, "SpcRxTask main()", "VX370 Hardware so SpcRxTask Running");
    SpcRxTask task(&factory);
    // The constructor does not report failure itself; it leaves the code in GetErrorCode, so the
    // task is passed on even if construction failed.
    return RunKoraTask(&factory, &task, SpcRxTask::StartOptions());
}
