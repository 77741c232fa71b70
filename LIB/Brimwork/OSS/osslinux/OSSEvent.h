#ifndef OSS_EVENT_H
#define OSS_EVENT_H

// OSS events (auto- or manual-reset flags that threads wait for) and
// counting semaphores. Both are caller-owned records; a shutdown releases
// every waiter for good, and destroy returns only when no waiter is left
// inside the record.

#include "OSSCore.h"

#include <pthread.h>
#include <stdint.h>

struct EventNode
{
    uint32_t m_Kind;            // OSS_KIND_EVENT; 0 destroyed or failed
    pthread_mutex_t m_Lock;     // recursive; guards everything below
    pthread_cond_t m_Cond;      // on CLOCK_MONOTONIC
    bool m_bSignalled;          // set by a signal or a shutdown
    uint32_t m_ManualReset;     // 1 manual reset, 0 auto-reset
    const char* m_pName;        // into the creation name, after its last '/'
    uint32_t m_ShutDown;        // 1 after a shutdown
    uint32_t m_Waiters;         // threads inside a wait; destroy waits for 0
};

struct SemaphoreNode
{
    uint32_t m_Kind;            // OSS_KIND_SEMAPHORE; 0 destroyed
    pthread_mutex_t m_Lock;     // recursive; guards everything below
    pthread_cond_t m_Cond;      // on CLOCK_MONOTONIC
    int32_t m_Count;            // units available
    const char* m_pName;
    bool m_bShutDown;
    uint32_t m_Waiters;         // threads inside a decrement; destroy waits for 0
};

extern "C" {

uint32_t OSS_LinuxEventDoCreate(EventNode* Event, uint32_t Manual, const char* Name);
uint32_t OSS_LinuxEventCreate(EventNode* Event, const char* Name);
uint32_t OSS_LinuxEventCreateManual(EventNode* Event, const char* Name);
uint32_t OSS_EventSignal(EventNode* Event);
uint32_t OSS_EventClear(EventNode* Event);
uint32_t OSS_EventWait(EventNode* Event);
uint32_t OSS_EventTimedWait(EventNode* Event, uint32_t Ms);
uint32_t OSS_EventShutdown(EventNode* Event);
uint32_t OSS_EventDestroy(EventNode* Event);

uint32_t OSS_LinuxSemaphoreCreate(SemaphoreNode* Semaphore, int32_t Count, const char* Name);
uint32_t OSS_SemaphoreIncrement(SemaphoreNode* Semaphore);
uint32_t OSS_SemaphoreDecrement(SemaphoreNode* Semaphore);
uint32_t OSS_SemaphoreTimedDecrement(SemaphoreNode* Semaphore, uint32_t Ms);
uint32_t OSS_SemaphoreShutdown(SemaphoreNode* Semaphore);
uint32_t OSS_SemaphoreDestroy(SemaphoreNode* Semaphore);

}

#endif
