/*
 * Keeps the state shared by the OSS layer: one internal lock, a millisecond clock with its own
 * lock, the slow-motion ratio and the per-thread task key. The locks and the key are made on first
 * use through OSSInternal_Init, so a helper that needs them can be called before OSS_Start.
 * OSS_Start sets the clock to zero and then starts the timer task; OSS_Stop ends that task. The
 * slow-motion ratio works in two directions: it divides the clock's count and multiplies sleeps
 * and timeouts. The mode switches are read and written with relaxed atomics, so they order no
 * other data.
 */
#include "OSSCore.h"

#include "OSSTask.h"
#include "OSSTimer.h"

#include <sys/utsname.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

uint32_t OSSInternal_SlowMotionRatio = OSS_SLOW_MOTION_OFF;
bool OSSInternal_CrashLogMode = false;
pthread_key_t pthreadKeyOSSTaskInfo;

namespace
{

// sizeof does not evaluate its operand, so the null pointer is never followed; only the type of
// the field matters.
const size_t c_ReleaseFieldBytes = sizeof(((struct utsname*)nullptr)->release); // 65 on Linux

int s_Debug = 0;

// The internal and time locks and the per-thread key are made once, on the
// first call that needs them, so no call order can use them uninitialised.
pthread_once_t s_InitOnce = PTHREAD_ONCE_INIT;
pthread_mutex_t s_InternalLock;
pthread_mutex_t s_TimeLock;

// Runs once, inside pthread_once. Both mutexes come out recursive, because
// OSSInternal_InitPThreadMutex makes no other sort.
void MakeLocksAndKey()
{
    OSSInternal_InitPThreadMutex(&s_InternalLock);
    OSSInternal_InitPThreadMutex(&s_TimeLock);
    pthread_key_create(&pthreadKeyOSSTaskInfo, nullptr);
}

// Clock state, under the time lock. All in milliseconds.
struct ClockState
{
    int64_t Start = 0;
    int64_t Last = 0;        // last monotonic reading seen
    int64_t Correction = 0;  // subtracted from readings, added after a backwards step
    bool Corrected = false;
    // The scaled count restarts from its last value whenever the ratio
    // changes, so switching slow motion never makes it go backwards.
    uint32_t Ratio = OSS_SLOW_MOTION_OFF;
    // The two bases belong together: the scaled count is ScaledBase plus the time elapsed since
    // ElapsedBase, divided by Ratio. Change one without the other and the count jumps.
    int64_t ScaledBase = 0;  // scaled count at the last ratio change
    int64_t ElapsedBase = 0; // elapsed count at the last ratio change
    int64_t LastScaled = 0;
};
ClockState s_Clock;

int64_t MonotonicMs()
{
    // Starting from zero gives a defined reading of 0 if clock_gettime fails.
    struct timespec now = {0, 0};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return OSSInternal_TimespecToMs(now);
}

uint32_t CurrentRatio()
{
    const uint32_t ratio = __atomic_load_n(&OSSInternal_SlowMotionRatio, __ATOMIC_RELAXED);
    // A stored 0 counts as slow motion off. Without this, OSS_GetMillisecs would divide by zero
    // and each scaled timeout would shrink to nothing.
    return ratio == 0 ? OSS_SLOW_MOTION_OFF : ratio;
}

}

int64_t OSSInternal_TimespecToMs(const struct timespec& Time)
{
    // Part milliseconds are cut off, not rounded: 3 s and 250999999 ns give 3250.
    return static_cast<int64_t>(Time.tv_sec) * 1000 + Time.tv_nsec / 1000000;
}

void OSSInternal_Init()
{
    // Threads that arrive while the first one is still making the locks wait here until they are
    // ready.
    pthread_once(&s_InitOnce, MakeLocksAndKey);
}

void OSSInternal_Destroy()
{
    // The once control is not reset, so a later OSSInternal_Init does not make the locks again.
    // Nothing that takes either lock may run after this.
    pthread_mutex_destroy(&s_InternalLock);
    pthread_mutex_destroy(&s_TimeLock);
}

void OSSInternal_Lock()
{
    OSSInternal_Init();
    // The lock is recursive: a thread may take it again while holding it, but must release it as
    // many times.
    pthread_mutex_lock(&s_InternalLock);
}

void OSSInternal_Unlock()
{
    pthread_mutex_unlock(&s_InternalLock);
}

const char* OSSInternal_CreateName(const char* Name)
{
    if (Name == nullptr)
    {
        return nullptr;
    }
    // "Src/Queue.cpp" gives "Queue.cpp", and a name that ends in '/' gives an empty string.
    // Nothing is copied, so the caller's string must live as long as a record that keeps the
    // result.
    const char* slash = std::strrchr(Name, '/');
    return slash == nullptr ? Name : slash + 1;
}

int OSSInternal_InitPThreadMutex(pthread_mutex_t* Mutex)
{
    std::memset(Mutex, 0, sizeof(*Mutex));
    pthread_mutexattr_t attributes;
    if (pthread_mutexattr_init(&attributes) != 0)
    {
        return 0;
    }
    // The mutex is made only if the recursive type could be set, so a plain mutex is never handed
    // out as a success.
    int ok = pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE) == 0 &&
             pthread_mutex_init(Mutex, &attributes) == 0;
    pthread_mutexattr_destroy(&attributes);
    return ok ? 1 : 0;
}

int OSSInternal_InitPThreadCond(pthread_cond_t* Cond)
{
    pthread_condattr_t attributes;
    if (pthread_condattr_init(&attributes) != 0)
    {
        return 0;
    }
    // The clock must match the one used for the deadlines: OSSEvent.cpp passes CLOCK_MONOTONIC to
    // OSSInternal_GetTimeoutAbs for its timed waits.
    int ok = pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC) == 0 &&
             pthread_cond_init(Cond, &attributes) == 0;
    pthread_condattr_destroy(&attributes);
    return ok ? 1 : 0;
}

struct timespec OSSInternal_GetTimeoutAbs(uint64_t Ms, clockid_t Clock)
{
    struct timespec when = {0, 0};
    clock_gettime(Clock, &when);
    when.tv_sec += static_cast<time_t>(Ms / 1000);
    when.tv_nsec += static_cast<long>(Ms % 1000) * 1000000L;
    // One carry is enough, as both parts are below a second. At 10.7 s with Ms 1500, the sum is 11
    // s and 1200000000 ns, which becomes 12 s and 200000000 ns.
    if (when.tv_nsec >= 1000000000L)
    {
        when.tv_sec += 1;
        when.tv_nsec -= 1000000000L;
    }
    return when;
}

uint64_t OSSInternal_ScaleMs(uint32_t Ms)
{
    return static_cast<uint64_t>(Ms) * CurrentRatio();
}

uint32_t OSSInternal_UnlockKeeping(pthread_mutex_t* Lock, uint32_t Result)
{
    if (pthread_mutex_unlock(Lock) != 0 && Result == OSS_SUCCESS)
    {
        return OSS_FAILURE;
    }
    return Result;
}

void OSSInternal_SetWaitingOn(void* Object)
{
    OSSInternal_Init();
    // Null for a thread that has not set the key; the call then does nothing.
    TaskNode* task = static_cast<TaskNode*>(pthread_getspecific(pthreadKeyOSSTaskInfo));
    if (task != nullptr)
    {
        __atomic_store_n(&task->m_pWaitingOn, Object, __ATOMIC_RELEASE);
    }
}

extern "C" uint32_t OSS_Init(void (*Entry)(void*), void* Argument)
{
    OSS_Start();
    if (Entry != nullptr)
    {
        OSSInternal_StartMainTask(Entry, Argument);
    }
    return OSS_Stop();
}

extern "C" uint32_t OSS_Start(void)
{
    OSSInternal_Init();
    OSSInternal_RemoveTaskInfoTemporaries();
    pthread_mutex_lock(&s_TimeLock);
    const int64_t now = MonotonicMs();
    // Clears the scaled count too, so a repeated OSS_Start begins again from 0 instead of being
    // held at the old LastScaled.
    s_Clock = ClockState();
    s_Clock.Start = now;
    s_Clock.Last = now;
    // Subtracting the start reading makes the count begin at 0.
    s_Clock.Correction = now;
    s_Clock.Ratio = CurrentRatio();
    pthread_mutex_unlock(&s_TimeLock);
    return _StartTimerTask();
}

extern "C" uint32_t OSS_Stop(void)
{
    return _StopTimerTask();
}

extern "C" uint32_t OSS_GetMillisecs(void)
{
    OSSInternal_Init();
    pthread_mutex_lock(&s_TimeLock);
    // Read under the lock, so that readings reach Last in the order they were taken. Read outside
    // it, a delayed thread's older value would look like a backwards step.
    const int64_t now = MonotonicMs();
    int64_t elapsed;
    if (static_cast<uint64_t>(now) < static_cast<uint64_t>(s_Clock.Last))
    {
        // A backwards step: continue from the last count plus one.
        s_Clock.Correction = s_Clock.Last + 1 - s_Clock.Correction;
        s_Clock.Corrected = true;
        elapsed = now + s_Clock.Correction;
    }
    else
    {
        elapsed = s_Clock.Corrected ? now + s_Clock.Correction : now - s_Clock.Correction;
    }
    s_Clock.Last = now;

    const uint32_t ratio = CurrentRatio();
    if (ratio != s_Clock.Ratio)
    {
        // The new ratio applies from this reading on. With a last count of 1000 and a switch from
        // 1 to 20 first seen at elapsed 1100, this call returns 1000; at elapsed 1500 the count is
        // 1000 + 400 / 20 = 1020.
        s_Clock.ScaledBase = s_Clock.LastScaled;
        s_Clock.ElapsedBase = elapsed;
        s_Clock.Ratio = ratio;
    }
    int64_t scaled = s_Clock.ScaledBase + (elapsed - s_Clock.ElapsedBase) / ratio;
    if (scaled < s_Clock.LastScaled)
    {
        scaled = s_Clock.LastScaled;
    }
    s_Clock.LastScaled = scaled;
    pthread_mutex_unlock(&s_TimeLock);
    // Only the low 32 bits are returned, so the value wraps after 4294967296 ms, about 49.7 days.
    return static_cast<uint32_t>(scaled);
}

extern "C" int OSS_SleepMillisecs(uint32_t Ms)
{
    const uint64_t ms = OSSInternal_ScaleMs(Ms);
    struct timespec span;
    span.tv_sec = static_cast<time_t>(ms / 1000);
    span.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
    // A signal handler can end the sleep early; the result is then -1 and the time left is not
    // reported.
    return nanosleep(&span, nullptr);
}

extern "C" time_t OSS_GetTime(void)
{
    return time(nullptr);
}

extern "C" uint32_t OSS_GetName(char* Buffer)
{
    static const char c_Name[] = "Linux";
    std::memcpy(Buffer, c_Name, sizeof(c_Name));
    return OSS_SUCCESS;
}

extern "C" uint32_t OSS_GetVersion(char* Buffer)
{
    struct utsname names;
    if (uname(&names) != 0)
    {
        return OSS_FAILURE;
    }
    // Stops one byte short of the field size, which leaves room for the NUL written below.
    const size_t length = strnlen(names.release, c_ReleaseFieldBytes - 1);
    std::memcpy(Buffer, names.release, length);
    Buffer[length] = '\0';
    return OSS_SUCCESS;
}

extern "C" uint32_t OSS_EnableSlowMotion(void)
{
    // Waits whose deadline is already worked out keep it; the ratio affects later clock readings,
    // sleeps and timeouts. The result 1 is not an OSSResult_T code.
    __atomic_store_n(&OSSInternal_SlowMotionRatio, OSS_SLOW_MOTION_ON, __ATOMIC_RELAXED);
    return 1;
}

extern "C" void OSS_DisableSlowMotion(void)
{
    __atomic_store_n(&OSSInternal_SlowMotionRatio, OSS_SLOW_MOTION_OFF, __ATOMIC_RELAXED);
}

extern "C" void OSS_SetCrashLogMode(bool On)
{
    __atomic_store_n(&OSSInternal_CrashLogMode, On, __ATOMIC_RELAXED);
}

extern "C" void OSSEnv_SetDebug(int Debug)
{
    __atomic_store_n(&s_Debug, Debug, __ATOMIC_RELAXED);
}

extern "C" int OSSEnv_GetDebug(void)
{
    return __atomic_load_n(&s_Debug, __ATOMIC_RELAXED);
}

void OSS_Print(const char* Prefix, unsigned Number, const char* Text)
{
    std::printf("%ld %s - %u : %s\n", static_cast<long>(pthread_self()), Prefix, Number, Text);
    // Flushed for each line, so the text has left the buffer even if the process dies right after.
    std::fflush(stdout);
}
