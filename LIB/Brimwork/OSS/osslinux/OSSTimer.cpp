#include "OSSTimer.h"

#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <vector>

TaskNode _TimerTask;

namespace
{

#define OSS_TIMER_TEXT(x) #x
#define OSS_TIMER_LINE(x) OSS_TIMER_TEXT(x)
// The timer task's name: this file and a line, as other tasks are named.
const char c_TimerTaskName[] = __FILE__ ":" OSS_TIMER_LINE(__LINE__);
#undef OSS_TIMER_LINE
#undef OSS_TIMER_TEXT
const uint32_t c_TimerTaskStackSize = 4096; // accepted, not used by task creation

// The timer list, in start order, and its lock. The lock is recursive, and
// held while callbacks run, so a callback may start, stop or destroy timers.
// Made once and never freed: the timer task may still run while the
// process's static objects are destroyed.
pthread_once_t s_ListOnce = PTHREAD_ONCE_INIT;
pthread_mutex_t s_TimerListLock;
std::vector<OssTimer*>* s_pList = nullptr;

// Serialises starting and stopping the timer task (never held by it).
pthread_mutex_t s_TaskLock = PTHREAD_MUTEX_INITIALIZER;

void MakeList()
{
    OSSInternal_InitPThreadMutex(&s_TimerListLock);
    s_pList = new std::vector<OssTimer*>;
}

void EnsureList()
{
    pthread_once(&s_ListOnce, MakeList);
}

// The list with its lock held; UnlockList releases it.
std::vector<OssTimer*>& LockList()
{
    EnsureList();
    pthread_mutex_lock(&s_TimerListLock);
    return *s_pList;
}

void UnlockList()
{
    pthread_mutex_unlock(&s_TimerListLock);
}

bool Listed(const std::vector<OssTimer*>& List, const OssTimer* Timer)
{
    return std::find(List.begin(), List.end(), Timer) != List.end();
}

bool ValidTimer(const OssTimer* Timer)
{
    return Timer != nullptr && Timer->m_Magic == OSS_TIMER_MAGIC;
}

uint32_t StartTimer(OssTimer* Timer, uint32_t FirstMs, uint32_t RepeatMs, OSSTimerCallback_t Callback,
                    void* Parameter, bool Repeat)
{
    std::vector<OssTimer*>& list = LockList();
    uint32_t result = OSS_TIMER_INVALID;
    if (ValidTimer(Timer))
    {
        result = OSS_TIMER_ALREADY_RUNNING;
        if (!Listed(list, Timer))
        {
            Timer->m_Time = FirstMs;
            Timer->m_RepeatTime = RepeatMs;
            Timer->m_pCallback = Callback;
            Timer->m_pParameter = Parameter;
            Timer->m_bRepeat = Repeat;
            Timer->m_Start = OSS_GetMillisecs();
            list.push_back(Timer);
            result = OSS_SUCCESS;
        }
    }
    UnlockList();
    return result;
}

// One round of the timer task: every due timer is called once. A callback
// may change the list in any way (start, stop or destroy any timer, its own
// included), so no position is kept across a call: the walk begins again
// and skips the timers already served in this round.
void ServeTimers()
{
    std::vector<OssTimer*>& list = LockList();
    std::vector<const OssTimer*> served;
    size_t i = 0;
    while (i < list.size())
    {
        OssTimer* timer = list[i];
        if (!ValidTimer(timer))
        {
            list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
            continue;
        }
        const uint32_t now = OSS_GetMillisecs();
        // Unsigned difference: right across the wrap of the 32-bit count.
        const uint32_t elapsed = now - timer->m_Start;
        if (elapsed < timer->m_Time || std::find(served.begin(), served.end(), timer) != served.end())
        {
            ++i;
            continue;
        }
        served.push_back(timer);
        const OSSTimerCallback_t callback = timer->m_pCallback;
        void* const parameter = timer->m_pParameter;
        if (timer->m_bRepeat)
        {
            // Rescheduled from now: a late round adds no extra calls.
            timer->m_Start = now;
            timer->m_Time = timer->m_RepeatTime;
        }
        else
        {
            // Stopped before its call, so the callback may start it again.
            list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
        }
        if (callback != nullptr)
        {
            callback(parameter);
        }
        i = 0;
    }
    UnlockList();
}

void TimerTaskMain(void*)
{
    while (OSS_IsTaskRunning(&_TimerTask))
    {
        OSS_SleepMillisecs(OSS_TIMER_TICK_MS);
        if (OSS_IsTaskRunning(&_TimerTask))
        {
            ServeTimers();
        }
    }
}

bool TimerTaskStarted()
{
    const uint32_t state = __atomic_load_n(&_TimerTask.m_State, __ATOMIC_ACQUIRE);
    return _TimerTask.m_Magic == OSS_TASK_MAGIC && state >= OSS_TASK_STATE_CREATED &&
           state <= OSS_TASK_STATE_SHUTDOWN;
}

}

extern "C" uint32_t OSS_LinuxTimerCreate(OssTimer* Timer, const char* Name)
{
    if (Timer == nullptr)
    {
        return OSS_TIMER_INVALID;
    }
    LockList();
    Timer->m_Kind = OSS_KIND_TIMER;
    Timer->m_pName = OSSInternal_CreateName(Name);
    uint32_t result = OSS_TIMER_INVALID;
    if (Timer->m_Magic != OSS_TIMER_MAGIC)
    {
        Timer->m_Magic = OSS_TIMER_MAGIC;
        result = OSS_SUCCESS;
    }
    UnlockList();
    return result;
}

extern "C" uint32_t OSS_TimerStart(OssTimer* Timer, uint32_t Ms, OSSTimerCallback_t Callback, void* Parameter,
                                   uint32_t Repeat)
{
    return StartTimer(Timer, Ms, Ms, Callback, Parameter, Repeat == 1);
}

extern "C" uint32_t OSS_TimerStartRepeatWithIntialTime(OssTimer* Timer, uint32_t FirstMs, uint32_t RepeatMs,
                                                       OSSTimerCallback_t Callback, void* Parameter)
{
    return StartTimer(Timer, FirstMs, RepeatMs, Callback, Parameter, true);
}

extern "C" uint32_t OSS_TimerStop(OssTimer* Timer)
{
    std::vector<OssTimer*>& list = LockList();
    const auto kept = std::remove(list.begin(), list.end(), Timer);
    const uint32_t result = kept == list.end() ? OSS_TIMER_NOT_RUNNING : OSS_SUCCESS;
    list.erase(kept, list.end());
    UnlockList();
    return result;
}

extern "C" uint32_t OSS_TimerDestroy(OssTimer* Timer)
{
    LockList();
    uint32_t result = OSS_TIMER_INVALID;
    if (ValidTimer(Timer) && Timer->m_Kind == OSS_KIND_TIMER)
    {
        OSS_TimerStop(Timer);
        Timer->m_Magic = 0;
        Timer->m_pName = nullptr;
        Timer->m_Kind = OSS_KIND_NONE;
        result = OSS_SUCCESS;
    }
    UnlockList();
    return result;
}

extern "C" uint32_t OSS_TimerGetInfo(OssTimer* Timer, bool* Running)
{
    if (Running == nullptr)
    {
        return OSS_MISSING_ARGUMENT;
    }
    *Running = Listed(LockList(), Timer);
    UnlockList();
    return OSS_SUCCESS;
}

extern "C" void OSS_DumpTimerInfo(void)
{
    const std::vector<OssTimer*>& list = LockList();
    std::puts("Starting Timer Dump -----------------------------------------------------");
    for (const OssTimer* timer : list)
    {
        if (timer == nullptr)
        {
            std::puts("Timer NULL entry");
            continue;
        }
        std::printf("Timer Address %p ------------------------------------------------\n",
                    static_cast<const void*>(timer));
        std::printf("Timer Func %p\n", reinterpret_cast<void*>(timer->m_pCallback));
        std::printf("Timer Next %p\n", static_cast<void*>(timer->m_pNext));
        std::printf("Timer Time  %u\n", timer->m_Time);
        std::printf("Timer Start  %u\n", timer->m_Start);
        std::printf("Timer Repeat Time  %u\n", timer->m_RepeatTime);
        std::printf("Timer Repeat   %u\n", static_cast<unsigned>(timer->m_bRepeat));
        std::printf("Timer Param  %p\n", timer->m_pParameter);
    }
    std::puts("End Timer Dump ----------------------------------------------------------");
    std::fflush(stdout);
    UnlockList();
}

uint32_t _StartTimerTask()
{
    EnsureList();
    pthread_mutex_lock(&s_TaskLock);
    uint32_t result = OSS_SUCCESS;
    // A second OSS_Start keeps the running timer task: creating over a
    // listed record would stop the process.
    if (!TimerTaskStarted())
    {
        result = OSS_LinuxTaskCreate(TimerTaskMain, s_pList, c_TimerTaskStackSize, OSS_PRIORITY_HIGHEST, &_TimerTask,
                                     c_TimerTaskName);
    }
    pthread_mutex_unlock(&s_TaskLock);
    return result;
}

uint32_t _StopTimerTask()
{
    pthread_mutex_lock(&s_TaskLock);
    OSS_TaskShutdown(&_TimerTask);
    const uint32_t result = OSS_TaskJoin(&_TimerTask);
    pthread_mutex_unlock(&s_TaskLock);
    return result;
}
