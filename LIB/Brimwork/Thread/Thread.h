#ifndef BRIMWORK_THREAD_H
#define BRIMWORK_THREAD_H

// CThread: an object that owns one OSS task. A derived class implements
// ThreadEntry, loops while KeepRunning() and waits with Sleep(ms), so Stop
// ends the body within one wake-up. Start and Stop belong to the owner's
// thread.
//
// Every derived class calls Stop() in its own destructor: by the time
// ~CThread runs, the derived members the body uses are already gone.

#include "OSSTask.h"

#include <stdint.h>

class CThread
{
public:
    CThread(OSS_TaskPriority_t Priority, uint16_t StackSize, const char* Name);
    virtual ~CThread();

    CThread(const CThread&) = delete;
    CThread& operator=(const CThread&) = delete;

    // Stops a running task first, then creates the task that runs
    // ThreadEntry(Argument); the creation's code. Marked started even when
    // creation failed (the next Stop reports the record as not joinable).
    uint32_t Start(void* Argument);
    // Shuts the task down and joins it: the join's code; 0 when not
    // started. Called by the body on its own thread it changes nothing and
    // returns 257 (the join would deadlock).
    uint32_t Stop();
    // On the body's thread: 0 after Ms, 264 once Stop has been asked.
    uint32_t Sleep(uint32_t Ms);
    bool KeepRunning() const;
    // The body has returned (also before Stop has joined).
    bool HasThreadExited() const;

protected:
    virtual void ThreadEntry(void* Argument) = 0;
    static void StaticThreadEntry(void* Object);

private:
    TaskNode m_Task;
    uint16_t m_StackSize;           // passed to task creation, which does not use it
    OSS_TaskPriority_t m_Priority;
    void* m_pThreadArgument;        // of the last Start
    bool m_bStarted;                // from Start until Stop has joined
    const char* m_pName;            // not copied: must outlive the object
};

#endif
