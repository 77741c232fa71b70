// The end of a ping of the Tsl-link tasks: recording, processing and the
// messages to the display. Nothing is recorded, processed or sent yet.

#include "PingTaskTsl.h"

KoraEventCode_T PingTaskTsl::RecordData()
{
    return SUCCESS;
}

KoraEventCode_T PingTaskTsl::ProcessPing()
{
    return SUCCESS;
}

KoraEventCode_T PingTaskTsl::TransmitDataAndResults()
{
    return SUCCESS;
}
