#ifndef TASK_RUNNER_H
#define TASK_RUNNER_H

#include "IOSSFactory.h"
#include "IOSSNetwork.h"
#include "KoraEventCode.h"
#include "KoraTask.h"
#include "TaskPidFile.h"

#include <functional>
#include <memory>

// How long main waits for the forked task's PID file.
struct KoraTaskStartOptions_T
{
    unsigned int m_PidWaitIntervalMs = CTaskPidFile::DEFAULT_WAIT_INTERVAL_MS;
    unsigned int m_PidWaitAttempts = CTaskPidFile::DEFAULT_WAIT_ATTEMPTS;
    // Function names and text of main's own reports, where a task has its
    // own; null keeps "<task>::main" and "task construction failed".
    const char* m_ConstructionFailedFunction = nullptr;
    const char* m_ConstructionFailedText = nullptr;
    const char* m_NoPidFunction = nullptr;
    // main's result when the task's construction failed.
    int m_ConstructionFailedExit = 1;
    // Start's argument in the child.
    int m_StartArgument = 0;
    // A task that writes no PID file is not waited for: the parent reports
    // m_ParentEndText (level 3, code 0) under m_ParentEndFunction, when
    // given, and gives 0 at once.
    bool m_WaitForPidFile = true;
    const char* m_ParentEndFunction = nullptr;
    const char* m_ParentEndText = nullptr;
};

// The start sequence every task program's main ends with, after it has
// created the factory, registered the error-status record and constructed
// the task. A task whose construction failed is reported and not started
// (1, or the option's exit). Otherwise the process forks: the child runs
// Task->Start(0, or the option's argument) and gives 0 when it ends; the
// parent waits for the child's PID file and gives 0, or reports "No PID
// found" and gives 1. main returns the result.
int RunKoraTask(IOSSFactory* Factory, IKoraTask* Task,
                const KoraTaskStartOptions_T& Options = KoraTaskStartOptions_T());

// Opens the task's own command pipe, the FIFO named by the variable
// PipeVariable, read-write and non-blocking. Returns 0, -133 when the
// variable is not set, or the open's error.
KoraEventCode_T OpenTaskPipe(IOSSFactory* Factory, const char* PipeVariable, std::unique_ptr<IOSSFile>* Pipe);

// A task's IPv4 UDP socket on Interface with SO_REUSEADDR (several
// listeners may share the fixed ports: a task restarting, a second task
// during a restart) and, where Broadcast, SO_BROADCAST. Returns 0, -102
// when no socket was made, or the socket's error.
KoraEventCode_T CreateTaskSocket(IOSSFactory* Factory, NetworkInterface_T Interface, bool Broadcast,
                                 std::unique_ptr<IOSSNetwork>* Socket);

// The life every task's Start shares: report the start (level 6, code 0),
// write the PID file, run Loop, remove the PID file, report the end (level 6
// with the loop's result) and return that result. A PID file that cannot be
// written is reported by the PID file object; the task runs all the same.
KoraEventCode_T RunTaskLife(IOSSFactory* Factory, CTaskPidFile* PidFile, const char* Function,
                            const char* StartReason, const char* EndReason,
                            const std::function<KoraEventCode_T()>& Loop);

#endif
