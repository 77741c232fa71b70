#ifndef OSS_CORE_H
#define OSS_CORE_H

// The OSS layer's shared part: start-up and stop, the internal lock, the
// millisecond clock and sleeps, slow motion, crash-log mode, the debug
// switch, record kinds and result codes. The public functions keep plain C
// names; the OSSInternal_ helpers and OSS_Print are C++.

#include <pthread.h>
#include <stdint.h>
#include <time.h>

// First word of every OSS record; 0 once destroyed or after a failed create.
enum OSSKind_T : uint32_t
{
    OSS_KIND_NONE = 0,
    OSS_KIND_TASK = 1,
    OSS_KIND_MUTEX = 2,
    OSS_KIND_QUEUE = 3,
    OSS_KIND_EVENT = 4,
    OSS_KIND_TIMER = 5,
    OSS_KIND_SEMAPHORE = 6,
    OSS_KIND_RDWRLOCK = 7,
    OSS_KIND_MUTEX_NODIAGS = 8,
};

// Result codes: object class in the high byte, reason in the low byte.
enum OSSResult_T : uint32_t
{
    OSS_SUCCESS = 0x000,
    OSS_MISSING_ARGUMENT = 0x001,
    OSS_FAILURE = 0x0FF,
    OSS_TASK_INVALID = 0x100,
    OSS_TASK_JOIN_DEADLOCK = 0x101,
    OSS_TASK_MISSING_OUTPUT = 0x106,
    OSS_TASK_NOT_JOINABLE = 0x107,
    OSS_TASK_NOT_RUNNING = 0x108,
    OSS_MUTEX_INVALID = 0x200,
    OSS_MUTEX_DEADLOCK = 0x201,
    OSS_MUTEX_NOT_OWNER = 0x202,
    OSS_MUTEX_BUSY = 0x203,
    OSS_EVENT_INVALID = 0x302,
    OSS_EVENT_TIMEOUT = 0x303,
    OSS_SHUT_DOWN = 0x308,
    OSS_QUEUE_INVALID = 0x401,
    OSS_QUEUE_EMPTY = 0x406,
    OSS_QUEUE_FULL = 0x407,
    OSS_QUEUE_WAIT_FAILED = 0x408,
    OSS_TIMER_NOT_RUNNING = 0x500,
    OSS_TIMER_ALREADY_RUNNING = 0x502,
    OSS_TIMER_INVALID = 0x504,
    OSS_SEMAPHORE_UNAVAILABLE = 0x700,
    OSS_SEMAPHORE_SHUT_DOWN = 0x701,
    OSS_RDWR_MISSING = 0x801,
    OSS_RDWR_DESTROYED_READ_LOCKED = 0x802,
    OSS_RDWR_NOT_READ_LOCKED = 0x803,
    OSS_RDWR_DESTROYED_WRITE_LOCKED = 0x804,
    OSS_RDWR_NOT_WRITE_LOCKED = 0x805,
};

// Time stretch factors of OSSInternal_SlowMotionRatio.
const uint32_t OSS_SLOW_MOTION_OFF = 1;
const uint32_t OSS_SLOW_MOTION_ON = 20;

extern "C" {

// Data the crash handler and tests read. Written with atomic stores; plain
// words in memory.
extern uint32_t OSSInternal_SlowMotionRatio;
extern bool OSSInternal_CrashLogMode;
extern pthread_key_t pthreadKeyOSSTaskInfo;

// OSS_Start, Entry(Argument) as the program's main task, OSS_Stop.
uint32_t OSS_Init(void (*Entry)(void*), void* Argument);
// The key, the locks, the start time and the timer task (kept when it
// already runs); the code of the timer task's creation.
uint32_t OSS_Start(void);
// Shuts the timer task down and joins it; the join's code.
uint32_t OSS_Stop(void);

// Milliseconds since OSS_Start (divided by the slow-motion ratio); never
// smaller than an earlier reading, also across slow-motion changes.
uint32_t OSS_GetMillisecs(void);
// Sleeps Ms times the slow-motion ratio; nanosleep's result.
int OSS_SleepMillisecs(uint32_t Ms);
time_t OSS_GetTime(void);
// "Linux" and its NUL (6 bytes).
uint32_t OSS_GetName(char* Buffer);
// The kernel release (at most 65 bytes with its NUL); 255 when uname fails.
uint32_t OSS_GetVersion(char* Buffer);
uint32_t OSS_EnableSlowMotion(void);
void OSS_DisableSlowMotion(void);
void OSS_SetCrashLogMode(bool On);
void OSSEnv_SetDebug(int Debug);
int OSSEnv_GetDebug(void);

}

// "<thread id> <Prefix> - <Number> : <Text>" on standard output.
void OSS_Print(const char* Prefix, unsigned Number, const char* Text);

void OSSInternal_Init();
void OSSInternal_Destroy();
void OSSInternal_Lock();
void OSSInternal_Unlock();
// The part of Name after its last '/' (a pointer into Name).
const char* OSSInternal_CreateName(const char* Name);
// Recursive mutex: 1 on success, 0 when the attribute cannot be set.
int OSSInternal_InitPThreadMutex(pthread_mutex_t* Mutex);
// Condition variable on CLOCK_MONOTONIC: 1 on success, 0 on failure.
int OSSInternal_InitPThreadCond(pthread_cond_t* Cond);
// Now on Clock plus Ms. Ms is 64-bit so a time already stretched by the
// slow-motion ratio cannot wrap.
struct timespec OSSInternal_GetTimeoutAbs(uint64_t Ms, clockid_t Clock);
// Ms scaled by the current slow-motion ratio.
uint64_t OSSInternal_ScaleMs(uint32_t Ms);
// A clock reading in milliseconds, formed in 64 bits (a 32-bit product of
// the seconds overflows after 24.8 days of uptime).
int64_t OSSInternal_TimespecToMs(const struct timespec& Time);
// Releases a record's lock; a failed unlock turns success into 255, an
// earlier code stays.
uint32_t OSSInternal_UnlockKeeping(pthread_mutex_t* Lock, uint32_t Result);
// Names Object (or null) in the calling task's waiting-on field, for the
// crash report; nothing for threads that are no OSS task.
void OSSInternal_SetWaitingOn(void* Object);

#endif
