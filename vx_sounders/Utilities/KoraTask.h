#ifndef KORA_TASK_H
#define KORA_TASK_H

#include "KoraEventCode.h"

// Base of every sounder task object that a task program's main starts.
class IKoraTask
{
public:
    virtual ~IKoraTask() = default;

    // The task's whole life; ForkResult is fork's result in the child (0).
    // Returns the result its loop ended with (-135 after "Shutdown").
    virtual KoraEventCode_T Start(int ForkResult) = 0;

    // Construction status: 0 when the task may run.
    virtual KoraEventCode_T GetErrorCode() const = 0;
};

#endif
