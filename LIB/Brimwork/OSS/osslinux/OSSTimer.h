#ifndef OSS_TIMER_H
#define OSS_TIMER_H

// OSS timers: caller-owned records that call a function once after a delay
// or repeatedly at an interval. One timer task serves them all every 20 ms,
// so every callback runs on that task, one after another.

#include "OSSCore.h"
#include "OSSTask.h"

#include <stdint.h>

// m_Magic from create to destroy.
const uint32_t OSS_TIMER_MAGIC = 0x26092007;

// How often the timer task serves the list, in ms (scaled by slow motion).
const uint32_t OSS_TIMER_TICK_MS = 20;

typedef void (*OSSTimerCallback_t)(void*);

struct OssTimer
{
    uint32_t m_Kind;             // OSS_KIND_TIMER; 0 after destroy
    OssTimer* m_pNext;           // not used by the timer functions (shown by the dump)
    uint32_t m_Time;             // ms from m_Start to the next call
    uint32_t m_Start;            // OSS_GetMillisecs at the last (re)start
    uint32_t m_RepeatTime;       // ms, interval of a repeating timer
    OSSTimerCallback_t m_pCallback;
    void* m_pParameter;
    bool m_bRepeat;              // repeating; otherwise one-shot
    const char* m_pName;         // into the creation name, after its last '/'
    uint32_t m_Magic;            // OSS_TIMER_MAGIC from create to destroy
};

extern "C" {

// The timer task, started by OSS_Start and joined by OSS_Stop.
extern TaskNode _TimerTask;

// The record is not zeroed: pass a zeroed or destroyed one.
uint32_t OSS_LinuxTimerCreate(OssTimer* Timer, const char* Name);
// Repeating only when Repeat is 1.
uint32_t OSS_TimerStart(OssTimer* Timer, uint32_t Ms, OSSTimerCallback_t Callback, void* Parameter,
                        uint32_t Repeat);
uint32_t OSS_TimerStartRepeatWithIntialTime(OssTimer* Timer, uint32_t FirstMs, uint32_t RepeatMs,
                                            OSSTimerCallback_t Callback, void* Parameter);
uint32_t OSS_TimerStop(OssTimer* Timer);
uint32_t OSS_TimerDestroy(OssTimer* Timer);
// *Running = whether the timer is in the list.
uint32_t OSS_TimerGetInfo(OssTimer* Timer, bool* Running);
// The list on standard output.
void OSS_DumpTimerInfo(void);

}

// Start / shut down and join the timer task (OSS_Start / OSS_Stop).
uint32_t _StartTimerTask();
uint32_t _StopTimerTask();

#endif
