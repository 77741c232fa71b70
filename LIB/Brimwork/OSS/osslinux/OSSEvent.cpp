/*
 * Implements events and counting semaphores, each on a recursive mutex and one condition variable
 * inside the caller's record. A wait enters under the lock, counts itself in m_Waiters, loops on
 * the condition until its state, a shutdown or a deadline ends it, and counts itself out again.
 * Shutdown sets a flag that only a new create clears, and wakes everyone. Destroy runs shutdown
 * first, then waits on the same condition until m_Waiters is 0, and only then takes the condition
 * and the mutex apart. Timed waits use absolute CLOCK_MONOTONIC deadlines, stretched by the
 * slow-motion ratio.
 */
#include "OSSEvent.h"

#include <cerrno>
#include <cstring>

namespace
{

// Turns a pthread wait result into an event code; semaphores choose their own codes in Decrement.
uint32_t MapWaitResult(int Result)
{
    switch (Result)
    {
    case 0:
        return OSS_SUCCESS;
    case EINVAL:
        return OSS_EVENT_INVALID;
    case ETIMEDOUT:
        return OSS_EVENT_TIMEOUT;
    default:
        return OSS_FAILURE;
    }
}

bool EventShutDown(EventNode* Event)
{
    // A quick test without the lock, paired with the release store in OSS_EventShutdown. It only
    // saves taking the lock: a shutdown may still come right after, so callers look at m_ShutDown
    // again once they hold it.
    return __atomic_load_n(&Event->m_ShutDown, __ATOMIC_ACQUIRE) != 0;
}

bool SemaphoreShutDown(SemaphoreNode* Semaphore)
{
    return __atomic_load_n(&Semaphore->m_bShutDown, __ATOMIC_ACQUIRE);
}

template <typename Node>
uint32_t UnlockKeeping(Node* Record, uint32_t Result)
{
    return OSSInternal_UnlockKeeping(&Record->m_Lock, Result);
}

// Waiter bookkeeping, under the record's lock: the crash report sees what
// the calling task waits on, and destroy sees who is still inside.
template <typename Node>
void EnterWait(Node* Record)
{
    ++Record->m_Waiters;
    OSSInternal_SetWaitingOn(Record);
}

template <typename Node>
void LeaveWait(Node* Record, bool ShutDown)
{
    // Called with the lock still held, so the count and the shutdown flag are seen together and
    // exactly one waiter finds itself the last.
    OSSInternal_SetWaitingOn(nullptr);
    --Record->m_Waiters;
    if (ShutDown && Record->m_Waiters == 0)
    {
        // A destroy may be waiting for the last waiter to leave.
        pthread_cond_broadcast(&Record->m_Cond);
    }
}

// After a shutdown (lock held): blocks until no waiter is left inside.
template <typename Node>
void WaitForWaitersToLeave(Node* Record)
{
    // The wait gives up the lock, which the remaining waiters need in order to leave. The lock is
    // recursive, so the caller must hold it just once, or it would not become free. The count is
    // tested again after each wake-up, because the same condition also serves the ordinary waits.
    while (Record->m_Waiters != 0)
    {
        pthread_cond_wait(&Record->m_Cond, &Record->m_Lock);
    }
}

// The end of a destroy (lock held): the condition, then the mutex.
template <typename Node>
uint32_t DestroyLockAndCond(Node* Record, bool MapCondEinval)
{
    uint32_t result = OSS_SUCCESS;
    const int condResult = pthread_cond_destroy(&Record->m_Cond);
    if (condResult != 0)
    {
        // Only events pass true here; OSS_EVENT_INVALID belongs to the event class, so a semaphore
        // reports the general failure instead.
        result = MapCondEinval && condResult == EINVAL ? OSS_EVENT_INVALID : OSS_FAILURE;
    }
    // The mutex has to be unlocked before it can be destroyed. A failure there is reported only if
    // the condition went well, so the first error is the one returned.
    pthread_mutex_unlock(&Record->m_Lock);
    if (pthread_mutex_destroy(&Record->m_Lock) != 0 && result == OSS_SUCCESS)
    {
        result = OSS_FAILURE;
    }
    Record->m_pName = nullptr;
    // Cleared whatever the result, so the record no longer passes for a live one.
    Record->m_Kind = OSS_KIND_NONE;
    return result;
}

}

extern "C" uint32_t OSS_LinuxEventDoCreate(EventNode* Event, uint32_t Manual, const char* Name)
{
    if (Event == nullptr)
    {
        return OSS_MISSING_ARGUMENT;
    }
    // Leaves m_Kind at OSS_KIND_NONE until both lock and condition exist, so a failed create is
    // recognisable. It also wipes a lock in use, so the record must not be a live event.
    std::memset(Event, 0, sizeof(*Event));
    Event->m_ManualReset = Manual != 0 ? 1 : 0;
    Event->m_pName = OSSInternal_CreateName(Name);
    if (!OSSInternal_InitPThreadMutex(&Event->m_Lock))
    {
        return OSS_FAILURE;
    }
    if (!OSSInternal_InitPThreadCond(&Event->m_Cond))
    {
        // Undoes the first step, so that a failed create keeps no mutex behind.
        pthread_mutex_destroy(&Event->m_Lock);
        return OSS_FAILURE;
    }
    Event->m_Kind = OSS_KIND_EVENT;
    return OSS_SUCCESS;
}

extern "C" uint32_t OSS_LinuxEventCreate(EventNode* Event, const char* Name)
{
    return OSS_LinuxEventDoCreate(Event, 0, Name);
}

extern "C" uint32_t OSS_LinuxEventCreateManual(EventNode* Event, const char* Name)
{
    return OSS_LinuxEventDoCreate(Event, 1, Name);
}

extern "C" uint32_t OSS_EventSignal(EventNode* Event)
{
    if (EventShutDown(Event))
    {
        return OSS_SHUT_DOWN;
    }
    if (pthread_mutex_lock(&Event->m_Lock) != 0)
    {
        return OSS_FAILURE;
    }
    // Wakes all waiters, but none can run on before the lock is released, so setting the flag
    // afterwards is in time. For an auto-reset event the first waiter to get the lock clears the
    // flag and the others wait again. The signal is a flag and not a count: it is kept if nobody
    // waits, and two signals before one wait release only one.
    const int broadcast = pthread_cond_broadcast(&Event->m_Cond);
    Event->m_bSignalled = true;
    uint32_t result = broadcast == 0 ? OSS_SUCCESS : OSS_FAILURE;
    // A shutdown may have come between the first test and the lock.
    if (Event->m_ShutDown != 0)
    {
        result = OSS_SHUT_DOWN;
    }
    return UnlockKeeping(Event, result);
}

extern "C" uint32_t OSS_EventClear(EventNode* Event)
{
    if (EventShutDown(Event))
    {
        return OSS_SHUT_DOWN;
    }
    const int locked = pthread_mutex_lock(&Event->m_Lock);
    if (locked != 0)
    {
        return locked == EINVAL ? OSS_EVENT_INVALID : OSS_FAILURE;
    }
    uint32_t result = OSS_SHUT_DOWN;
    if (Event->m_ShutDown == 0)
    {
        Event->m_bSignalled = false;
        result = OSS_SUCCESS;
    }
    return UnlockKeeping(Event, result);
}

extern "C" uint32_t OSS_EventWait(EventNode* Event)
{
    if (EventShutDown(Event))
    {
        return OSS_SHUT_DOWN;
    }
    if (pthread_mutex_lock(&Event->m_Lock) != 0)
    {
        return OSS_FAILURE;
    }
    EnterWait(Event);
    int waitResult = 0;
    // Spurious wake-ups and wait errors just wait again; the last result counts.
    while (!Event->m_bSignalled && Event->m_ShutDown == 0)
    {
        waitResult = pthread_cond_wait(&Event->m_Cond, &Event->m_Lock);
    }
    // Shutdown also sets m_bSignalled, so the flag alone cannot tell a signal from a shutdown;
    // m_ShutDown decides.
    const bool shutDown = Event->m_ShutDown != 0;
    LeaveWait(Event, shutDown);
    uint32_t result = OSS_SHUT_DOWN;
    if (!shutDown)
    {
        result = MapWaitResult(waitResult);
        // An auto-reset event uses up its signal in the same hold of the lock that saw it, so no
        // second waiter can take it.
        if (Event->m_ManualReset == 0)
        {
            Event->m_bSignalled = false;
        }
    }
    return UnlockKeeping(Event, result);
}

extern "C" uint32_t OSS_EventTimedWait(EventNode* Event, uint32_t Ms)
{
    if (EventShutDown(Event))
    {
        return OSS_SHUT_DOWN;
    }
    // Worked out once, before the lock is taken, so time spent getting the lock counts and
    // repeated wake-ups do not prolong the wait. Ms 100 at ratio 20 gives 2 seconds.
    const struct timespec deadline = OSSInternal_GetTimeoutAbs(OSSInternal_ScaleMs(Ms), CLOCK_MONOTONIC);
    if (pthread_mutex_lock(&Event->m_Lock) != 0)
    {
        return OSS_FAILURE;
    }
    EnterWait(Event);
    int waitResult = 0;
    // Unlike OSS_EventWait, a wait error ends this loop. The flag is tested first, so an event
    // already signalled succeeds even with Ms 0.
    while (!Event->m_bSignalled && Event->m_ShutDown == 0 && waitResult == 0)
    {
        waitResult = pthread_cond_timedwait(&Event->m_Cond, &Event->m_Lock, &deadline);
    }
    const bool shutDown = Event->m_ShutDown != 0;
    LeaveWait(Event, shutDown);
    uint32_t result = OSS_SHUT_DOWN;
    if (!shutDown)
    {
        // A signal that lands as the time runs out is taken, not lost.
        result = Event->m_bSignalled ? OSS_SUCCESS : MapWaitResult(waitResult);
    }
    // After a timeout the flag is already false, so this matters for a taken signal. After a
    // shutdown it may be cleared too, which holds nobody up, as waiters also leave on m_ShutDown.
    if (Event->m_ManualReset == 0)
    {
        Event->m_bSignalled = false;
    }
    return UnlockKeeping(Event, result);
}

extern "C" uint32_t OSS_EventShutdown(EventNode* Event)
{
    if (pthread_mutex_lock(&Event->m_Lock) != 0)
    {
        return OSS_FAILURE;
    }
    // Both flags change under the lock, so a waiter cannot test them, miss the broadcast and then
    // sleep.
    Event->m_bSignalled = true;
    __atomic_store_n(&Event->m_ShutDown, 1u, __ATOMIC_RELEASE);
    const uint32_t result = pthread_cond_broadcast(&Event->m_Cond) == 0 ? OSS_SUCCESS : OSS_FAILURE;
    return UnlockKeeping(Event, result);
}

extern "C" uint32_t OSS_EventDestroy(EventNode* Event)
{
    // Has to come first: without the shutdown, threads waiting for a signal might never leave and
    // the loop below would not end. Only threads inside a wait are counted, so the caller must see
    // to it that no other call on the event is begun or still running.
    OSS_EventShutdown(Event);
    if (pthread_mutex_lock(&Event->m_Lock) != 0)
    {
        return OSS_FAILURE;
    }
    WaitForWaitersToLeave(Event);
    return DestroyLockAndCond(Event, true);
}

extern "C" uint32_t OSS_LinuxSemaphoreCreate(SemaphoreNode* Semaphore, int32_t Count, const char* Name)
{
    pthread_mutex_t lock;
    pthread_cond_t cond;
    if (!OSSInternal_InitPThreadMutex(&lock))
    {
        return OSS_FAILURE;
    }
    if (!OSSInternal_InitPThreadCond(&cond))
    {
        pthread_mutex_destroy(&lock);
        return OSS_FAILURE;
    }
    // A failed create has returned by now without writing to the record, so its earlier contents
    // stay.
    std::memset(Semaphore, 0, sizeof(*Semaphore));
    std::memcpy(&Semaphore->m_Lock, &lock, sizeof(lock));
    std::memcpy(&Semaphore->m_Cond, &cond, sizeof(cond));
    // Taken as given, also below zero: a start count of -2 needs three increments before a
    // decrement gets through.
    Semaphore->m_Count = Count;
    Semaphore->m_pName = OSSInternal_CreateName(Name);
    Semaphore->m_Kind = OSS_KIND_SEMAPHORE;
    return OSS_SUCCESS;
}

namespace
{

// Takes the lock of a semaphore that has not been shut down: OSS_SUCCESS
// with the lock held, or the code with the lock not held.
uint32_t LockLiveSemaphore(SemaphoreNode* Semaphore)
{
    if (SemaphoreShutDown(Semaphore))
    {
        return OSS_SEMAPHORE_SHUT_DOWN;
    }
    if (pthread_mutex_lock(&Semaphore->m_Lock) != 0)
    {
        return OSS_FAILURE;
    }
    // Tested again, since a shutdown may have finished while this thread waited for the lock.
    if (Semaphore->m_bShutDown)
    {
        pthread_mutex_unlock(&Semaphore->m_Lock);
        return OSS_SEMAPHORE_SHUT_DOWN;
    }
    return OSS_SUCCESS;
}

}

extern "C" uint32_t OSS_SemaphoreIncrement(SemaphoreNode* Semaphore)
{
    uint32_t result = LockLiveSemaphore(Semaphore);
    if (result != OSS_SUCCESS)
    {
        return result;
    }
    ++Semaphore->m_Count;
    // One unit can let only one waiter through, so one is woken. Destroy waits on the same
    // condition, but only after a shutdown, when increments are refused, so it cannot swallow this
    // wake-up.
    if (pthread_cond_signal(&Semaphore->m_Cond) != 0)
    {
        result = OSS_FAILURE;
    }
    return UnlockKeeping(Semaphore, result);
}

namespace
{

// Decrement with no deadline (Deadline null) or until *Deadline.
uint32_t Decrement(SemaphoreNode* Semaphore, const struct timespec* Deadline)
{
    uint32_t result = LockLiveSemaphore(Semaphore);
    if (result != OSS_SUCCESS)
    {
        return result;
    }
    // With a unit at hand the waiter count and the waiting-on note are left alone.
    if (Semaphore->m_Count <= 0)
    {
        EnterWait(Semaphore);
        while (Semaphore->m_Count <= 0)
        {
            const int waited = Deadline == nullptr
                                   ? pthread_cond_wait(&Semaphore->m_Cond, &Semaphore->m_Lock)
                                   : pthread_cond_timedwait(&Semaphore->m_Cond, &Semaphore->m_Lock, Deadline);
            // Tested before the count: a waiter woken by a shutdown reports it even when a unit is
            // there.
            if (Semaphore->m_bShutDown)
            {
                result = OSS_SEMAPHORE_SHUT_DOWN;
                break;
            }
            // A unit that arrives just as the time runs out is taken: the count is then above 0,
            // the loop ends and the result stays OSS_SUCCESS.
            if (waited != 0 && Semaphore->m_Count <= 0)
            {
                result = waited == ETIMEDOUT && Deadline != nullptr ? OSS_SEMAPHORE_UNAVAILABLE : OSS_FAILURE;
                break;
            }
        }
        LeaveWait(Semaphore, Semaphore->m_bShutDown);
    }
    if (result == OSS_SUCCESS)
    {
        // The lock has been held since the count was seen above 0, so the unit is still there.
        --Semaphore->m_Count;
    }
    return UnlockKeeping(Semaphore, result);
}

}

extern "C" uint32_t OSS_SemaphoreDecrement(SemaphoreNode* Semaphore)
{
    return Decrement(Semaphore, nullptr);
}

extern "C" uint32_t OSS_SemaphoreTimedDecrement(SemaphoreNode* Semaphore, uint32_t Ms)
{
    const uint64_t scaled = OSSInternal_ScaleMs(Ms);
    if (scaled == 0)
    {
        // No waiting: a deadline already past takes a unit if there is one.
        const struct timespec past = {0, 0};
        return Decrement(Semaphore, &past);
    }
    const struct timespec deadline = OSSInternal_GetTimeoutAbs(scaled, CLOCK_MONOTONIC);
    return Decrement(Semaphore, &deadline);
}

extern "C" uint32_t OSS_SemaphoreShutdown(SemaphoreNode* Semaphore)
{
    if (pthread_mutex_lock(&Semaphore->m_Lock) != 0)
    {
        return OSS_FAILURE;
    }
    // The count is left as it is; waiters leave because of this flag.
    __atomic_store_n(&Semaphore->m_bShutDown, true, __ATOMIC_RELEASE);
    const uint32_t result = pthread_cond_broadcast(&Semaphore->m_Cond) == 0 ? OSS_SUCCESS : OSS_FAILURE;
    return UnlockKeeping(Semaphore, result);
}

extern "C" uint32_t OSS_SemaphoreDestroy(SemaphoreNode* Semaphore)
{
    OSS_SemaphoreShutdown(Semaphore);
    if (pthread_mutex_lock(&Semaphore->m_Lock) != 0)
    {
        return OSS_FAILURE;
    }
    // As for events, the last waiter out broadcasts from LeaveWait and so ends this wait.
    WaitForWaitersToLeave(Semaphore);
    return DestroyLockAndCond(Semaphore, false);
}
