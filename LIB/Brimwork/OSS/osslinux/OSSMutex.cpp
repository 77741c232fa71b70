/*
 * Wraps recursive pthread mutexes in caller-owned records of two kinds. The ordinary kind is
 * linked into a process-wide list under the internal lock, and its lock and unlock calls do
 * nothing while crash-log mode is on. The kind without diagnostics stays off the list, ignores
 * crash-log mode, and checks the record's kind on each call. Blocking locks of both kinds note the
 * mutex in the calling task's record while they wait. Destroying an ordinary mutex waits for other
 * threads to release it; destroying the other kind does not wait.
 */
#include "OSSMutex.h"

#include "ELADebug.h"
#include "OSSList.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

// Head of the list, newest first; read and changed only with the internal lock held.
MutexNode* _pMutexList = nullptr;

namespace
{

bool CrashLogMode()
{
    // While this is on, the ordinary lock calls report success without touching the mutex. The
    // caller cannot block on a mutex held by another thread, but gets no exclusion either.
    return __atomic_load_n(&OSSInternal_CrashLogMode, __ATOMIC_RELAXED);
}

uint32_t MapLockResult(int Result)
{
    switch (Result)
    {
    case 0:
        return OSS_SUCCESS;
    case EINVAL:
        return OSS_MUTEX_INVALID;
    // Locking again by the owner does not end here: the mutexes are recursive, so that succeeds
    // and adds one to the depth.
    case EDEADLK:
        return OSS_MUTEX_DEADLOCK;
    default:
        return OSS_FAILURE;
    }
}

uint32_t MapUnlockResult(int Result)
{
    switch (Result)
    {
    case 0:
        return OSS_SUCCESS;
    case EPERM:
        return OSS_MUTEX_NOT_OWNER;
    default:
        return OSS_FAILURE;
    }
}

// A blocking lock, named in the calling task's record while it blocks.
int BlockingLock(MutexNode* Mutex)
{
    OSSInternal_SetWaitingOn(Mutex);
    const int result = pthread_mutex_lock(&Mutex->m_Lock);
    OSSInternal_SetWaitingOn(nullptr);
    return result;
}

// Step 1 of destroy: waits until no other thread holds the mutex.
void WaitUntilFree(MutexNode* Mutex)
{
    for (;;)
    {
        // The try also succeeds when the calling thread itself holds the mutex, as it is
        // recursive. That case passes through here and shows up as EBUSY from
        // pthread_mutex_destroy in OSS_MutexDestroy.
        const int tried = pthread_mutex_trylock(&Mutex->m_Lock);
        if (tried == 0)
        {
            pthread_mutex_unlock(&Mutex->m_Lock);
            return;
        }
        // Waiting would not cure any other error, so the destroy that follows is left to report
        // it.
        if (tried != EBUSY)
        {
            return;
        }
        ELADebugEx(ELA_DEBUG, __FILE__, __LINE__, "OSS_MutexDestroy",
                   "OSS_MutexDestroy: MUTEX \"%s\" (0x%p) locked by thread %d ... waiting.", Mutex->m_pName,
                   static_cast<void*>(Mutex), static_cast<int>(OSS_MutexGetOwner(Mutex)));
        const int locked = BlockingLock(Mutex);
        ELADebugEx(ELA_DEBUG, __FILE__, __LINE__, "OSS_MutexDestroy",
                   "OSS_MutexDestroy: MUTEX \"%s\" (0x%p) freed ... now locked by us (errno = %d).", Mutex->m_pName,
                   static_cast<void*>(Mutex), locked);
        if (locked == 0)
        {
            // Released at once and tried again from the top, because another thread may get in
            // between.
            pthread_mutex_unlock(&Mutex->m_Lock);
        }
    }
}

}

extern "C" uint32_t OSS_LinuxMutexCreate(MutexNode* Mutex, const char* Name)
{
    // Held from the duplicate check to the push, so two threads cannot both find the same record
    // unlisted and add it twice.
    OSSInternal_Lock();
    // Re-making a listed record would loop the list.
    if (OSSListRefuseDuplicate(_pMutexList, Mutex, "OSS Mutex created twice!", __FILE__, __LINE__))
    {
        OSSInternal_Unlock();
        return OSS_FAILURE;
    }
    if (!OSSInternal_InitPThreadMutex(&Mutex->m_Lock))
    {
        // The record has not been pushed yet, so there is nothing to unlink.
        Mutex->m_Kind = OSS_KIND_NONE;
        OSSInternal_Unlock();
        return OSS_FAILURE;
    }
    Mutex->m_Kind = OSS_KIND_MUTEX;
    OSSListPush(_pMutexList, Mutex);
    // Set before the internal lock is released, so whoever walks the list under that lock finds
    // the name in place.
    Mutex->m_pName = OSSInternal_CreateName(Name);
    OSSInternal_Unlock();
    return OSS_SUCCESS;
}

extern "C" uint32_t OSS_MutexLock(MutexNode* Mutex)
{
    if (CrashLogMode())
    {
        return OSS_SUCCESS;
    }
    return MapLockResult(BlockingLock(Mutex));
}

extern "C" uint32_t OSS_MutexTryLock(MutexNode* Mutex)
{
    if (CrashLogMode())
    {
        return OSS_SUCCESS;
    }
    const int result = pthread_mutex_trylock(&Mutex->m_Lock);
    // A try does not block, so the waiting-on field is not touched.
    return result == 0 ? OSS_SUCCESS : result == EBUSY ? OSS_MUTEX_BUSY : OSS_FAILURE;
}

extern "C" uint32_t OSS_MutexTimedLock(MutexNode* Mutex, uint32_t Ms)
{
    if (CrashLogMode())
    {
        return OSS_SUCCESS;
    }
    const struct timespec deadline = OSSInternal_GetTimeoutAbs(OSSInternal_ScaleMs(Ms), CLOCK_MONOTONIC);
    OSSInternal_SetWaitingOn(Mutex);
    // Takes an absolute time on the named clock, the same clock the deadline was read from. A
    // timeout gives OSS_MUTEX_BUSY, the code a failed try gives as well.
    const int result = pthread_mutex_clocklock(&Mutex->m_Lock, CLOCK_MONOTONIC, &deadline);
    OSSInternal_SetWaitingOn(nullptr);
    return result == 0 ? OSS_SUCCESS : result == ETIMEDOUT ? OSS_MUTEX_BUSY : OSS_FAILURE;
}

extern "C" uint32_t OSS_MutexUnlock(MutexNode* Mutex)
{
    // Skipped just like the lock, so a mutex locked before the mode was switched on stays locked
    // while it is on.
    if (CrashLogMode())
    {
        return OSS_SUCCESS;
    }
    return MapUnlockResult(pthread_mutex_unlock(&Mutex->m_Lock));
}

extern "C" uint32_t OSS_MutexGetOwner(MutexNode* Mutex)
{
    // The result is a kernel thread id, comparable with gettid() and not with pthread_self(); 0
    // means no owner. It is read without the lock, so it may be out of date at once unless the
    // caller is the owner.
    if (Mutex == nullptr)
    {
        return 0;
    }
    // glibc keeps the owner's kernel thread id in the mutex.
    return static_cast<uint32_t>(__atomic_load_n(&Mutex->m_Lock.__data.__owner, __ATOMIC_RELAXED));
}

extern "C" uint32_t OSS_MutexGetCount(MutexNode* Mutex)
{
    // Two locks by the same thread give 2, and the mutex is free for others only when this is back
    // at 0.
    if (Mutex == nullptr)
    {
        return 0;
    }
    // glibc keeps a recursive mutex's depth in the mutex.
    return __atomic_load_n(&Mutex->m_Lock.__data.__count, __ATOMIC_RELAXED);
}

extern "C" uint32_t OSS_MutexDestroy(MutexNode* Mutex)
{
    uint32_t result = OSS_SUCCESS;
    for (;;)
    {
        WaitUntilFree(Mutex);
        const int destroyed = pthread_mutex_destroy(&Mutex->m_Lock);
        if (destroyed == 0)
        {
            break;
        }
        const uint32_t owner = OSS_MutexGetOwner(Mutex);
        // Tries again only if another thread is the owner. If the caller owns the mutex,
        // WaitUntilFree would succeed each time and the loop would never end, so that case is
        // reported as busy below.
        if (destroyed == EBUSY && owner != 0 && owner != static_cast<uint32_t>(gettid()))
        {
            // Another thread took it after the try-lock: wait for it again.
            continue;
        }
        if (destroyed == EBUSY)
        {
            ELADebugEx(ELA_FATAL, __FILE__, __LINE__, "OSS_MutexDestroy",
                       "OSS_MutexDestroy: MUTEX \"%s\" (0x%p) still locked by thread %d.", Mutex->m_pName,
                       static_cast<void*>(Mutex), static_cast<int>(owner));
            result = OSS_MUTEX_BUSY;
        }
        else if (destroyed == EINVAL)
        {
            ELADebugEx(ELA_FATAL, __FILE__, __LINE__, "OSS_MutexDestroy", "pthread_mutex_destroy returned EINVAL.");
            result = OSS_MUTEX_INVALID;
        }
        else
        {
            ELADebugEx(ELA_FATAL, __FILE__, __LINE__, "OSS_MutexDestroy",
                       "pthread_mutex_destroy returned an unknown error.");
            result = OSS_FAILURE;
        }
        break;
    }
    // Taken only now, after the waiting: held earlier, it would block a mutex holder that needs
    // the internal lock before it can let go. The record leaves the list and loses its kind on
    // every result, OSS_MUTEX_BUSY included.
    OSSInternal_Lock();
    OSSListUnlink(_pMutexList, Mutex);
    Mutex->m_Kind = OSS_KIND_NONE;
    OSSInternal_Unlock();
    Mutex->m_pName = nullptr;
    return result;
}

extern "C" void _dumpMutexList(void)
{
}

extern "C" uint32_t OSS_LinuxMutexNoDiagsCreate(MutexNode* Mutex, const char* Name)
{
    if (Mutex == nullptr)
    {
        return OSS_MISSING_ARGUMENT;
    }
    if (!OSSInternal_InitPThreadMutex(&Mutex->m_Lock))
    {
        Mutex->m_Kind = OSS_KIND_NONE;
        return OSS_FAILURE;
    }
    Mutex->m_Kind = OSS_KIND_MUTEX_NODIAGS;
    // Never pushed to the list, so the links are just set to null and the internal lock is not
    // needed.
    Mutex->m_pNext = nullptr;
    Mutex->m_pPrevious = nullptr;
    Mutex->m_pName = OSSInternal_CreateName(Name);
    return OSS_SUCCESS;
}

namespace
{

// 0 for a record of the kind without diagnostics, else its code.
uint32_t CheckNoDiags(const MutexNode* Mutex)
{
    if (Mutex == nullptr)
    {
        return OSS_MISSING_ARGUMENT;
    }
    // A destroyed record has kind 0 and an ordinary mutex has OSS_KIND_MUTEX, so both give
    // OSS_MUTEX_INVALID and the pthread mutex is not touched.
    return Mutex->m_Kind == OSS_KIND_MUTEX_NODIAGS ? OSS_SUCCESS : OSS_MUTEX_INVALID;
}

}

extern "C" uint32_t OSS_MutexNoDiagsLock(MutexNode* Mutex)
{
    const uint32_t checked = CheckNoDiags(Mutex);
    // Crash-log mode is not looked at here, so this can block even while the mode is on.
    return checked != OSS_SUCCESS ? checked : MapLockResult(BlockingLock(Mutex));
}

extern "C" uint32_t OSS_MutexNoDiagsUnlock(MutexNode* Mutex)
{
    const uint32_t checked = CheckNoDiags(Mutex);
    return checked != OSS_SUCCESS ? checked : MapUnlockResult(pthread_mutex_unlock(&Mutex->m_Lock));
}

extern "C" uint32_t OSS_MutexNoDiagsDestroy(MutexNode* Mutex)
{
    const uint32_t checked = CheckNoDiags(Mutex);
    if (checked != OSS_SUCCESS)
    {
        return checked;
    }
    // There is no waiting for a holder: a mutex that is still locked makes this fail with
    // OSS_FAILURE. The kind is cleared even then, so later calls on the record return
    // OSS_MUTEX_INVALID.
    const uint32_t result = pthread_mutex_destroy(&Mutex->m_Lock) == 0 ? OSS_SUCCESS : OSS_FAILURE;
    Mutex->m_Kind = OSS_KIND_NONE;
    Mutex->m_pName = nullptr;
    return result;
}
