#ifndef PING_TASK_ENTRY_H
#define PING_TASK_ENTRY_H

// What ping_task's main decides before the shared start sequence: which
// ping task class serves the unit's product, and the VX570 transducer
// element from the command line.

#include "IOSSFactory.h"
#include "KoraTask.h"
#include "SounderInfo.h"
#include "TaskRunner.h"

#include <cstdint>
#include <memory>

namespace PingTaskEntry
{

// The element argument, read only on the VX570: with exactly one argument
// the low 8 bits of its unsigned decimal value (text that is not one such
// number gives 0); with none or more than one, 0.
uint8_t ElementArgument(VXSounderType_T Type, int Argc, const char* const* Argv);

// The task of the product, constructed, after the launch line; null, with
// the reason logged, when no task class serves the product (an unknown
// product, or an invalid VX570 element).
std::unique_ptr<IKoraTask> CreateTask(IOSSFactory* Factory, VXSounderType_T Type, uint8_t Element);

// The texts of main's reports ("Failed to create Ping Task", "No PID found").
KoraTaskStartOptions_T StartOptions();

// What main does on Factory: registers the error-status record, makes the
// product's task and starts it; the program's exit status.
int Run(IOSSFactory* Factory, int Argc, char** Argv);

}

#endif
