/*
 * Ties one OSS task to an object: Start gives the task a static entry function with the object as
 * its argument, and that function calls the virtual body. Stop asks the task to end and then joins
 * it; Start and the destructor both go through Stop first.
 */
#include "Thread.h"

#include <cstring>

CThread::CThread(OSS_TaskPriority_t Priority, uint16_t StackSize, const char* Name)
    : m_StackSize(StackSize), m_Priority(Priority), m_pThreadArgument(nullptr), m_bStarted(false), m_pName(Name)
{
    // The zeroed record lets the state queries be asked before any Start.
    std::memset(&m_Task, 0, sizeof(m_Task));
    m_Task.m_Priority = OSS_PRIORITY_MAIN;
}

CThread::~CThread()
{
    Stop();
}

uint32_t CThread::Start(void* Argument)
{
    const uint32_t stopped = Stop();
    if (stopped == OSS_TASK_JOIN_DEADLOCK)
    {
        // The body restarting itself: its record is still in use.
        return stopped;
    }
    m_pThreadArgument = Argument;
    const uint32_t result = OSS_LinuxTaskCreate(StaticThreadEntry, this, m_StackSize, m_Priority, &m_Task, m_pName);
    m_bStarted = true;
    return result;
}

uint32_t CThread::Stop()
{
    if (!m_bStarted)
    {
        return OSS_SUCCESS;
    }
    if (OSS_CompareThreadID(&m_Task))
    {
        return OSS_TASK_JOIN_DEADLOCK;
    }
    // The request must come before the join, or a body looping on KeepRunning would keep the join
    // waiting.
    OSS_TaskShutdown(&m_Task);
    const uint32_t result = OSS_TaskJoin(&m_Task);
    m_bStarted = false;
    return result;
}

uint32_t CThread::Sleep(uint32_t Ms)
{
    return OSS_TaskSleepMillisecs(&m_Task, Ms);
}

bool CThread::KeepRunning() const
{
    return OSS_IsTaskRunning(const_cast<TaskNode*>(&m_Task));
}

bool CThread::HasThreadExited() const
{
    return __atomic_load_n(&m_Task.m_RunState, __ATOMIC_ACQUIRE) == OSS_TASK_EXITED;
}

void CThread::StaticThreadEntry(void* Object)
{
    CThread* thread = static_cast<CThread*>(Object);
    thread->ThreadEntry(thread->m_pThreadArgument);
}
