/*
 * Implements recursive read/write locks on one pthread mutex and one condition. The mutex is held
 * only while a call inspects or changes the record, not while a thread owns the read or write
 * lock; ownership lives in the reader table and in m_Writer with m_WriteCount. Lock calls loop on
 * the condition until their test passes, and an unlock that ends a thread's last read or write
 * hold broadcasts so that the waiters test again. Creation links the record into _pRdWrLockList
 * under the internal lock, and OSS_RdWrDestroy takes it out.
 */
#include "OSSRdWrLock.h"

#include "OSSList.h"

#include <cstdlib>
#include <cstring>

RdWrLockNode* _pRdWrLockList = nullptr;

namespace
{

// The caller's entry in the reader table, or null.
RdWrReader_t* FindReader(RdWrLockNode* Lock, pthread_t Thread)
{
    for (uint32_t i = 0; i < Lock->m_Capacity; ++i)
    {
        if (Lock->m_pReaders[i].m_Thread != 0 && pthread_equal(Lock->m_pReaders[i].m_Thread, Thread))
        {
            return &Lock->m_pReaders[i];
        }
    }
    return nullptr;
}

// Null means the table is full, which is the caller's cue to grow it.
RdWrReader_t* FreeEntry(RdWrLockNode* Lock)
{
    for (uint32_t i = 0; i < Lock->m_Capacity; ++i)
    {
        if (Lock->m_pReaders[i].m_Thread == 0)
        {
            return &Lock->m_pReaders[i];
        }
    }
    return nullptr;
}

// Doubles the reader table; false (table unchanged) when memory is short.
bool GrowReaders(RdWrLockNode* Lock)
{
    // Capacity 10 becomes 20, then 40. calloc leaves the added half with m_Thread 0, which is what
    // marks an entry as free.
    const uint32_t capacity = Lock->m_Capacity * 2;
    RdWrReader_t* readers = static_cast<RdWrReader_t*>(std::calloc(capacity, sizeof(RdWrReader_t)));
    if (readers == nullptr)
    {
        return false;
    }
    std::memcpy(readers, Lock->m_pReaders, Lock->m_Capacity * sizeof(RdWrReader_t));
    // Pointers into the old table end here, so an entry has to be looked up again after growing.
    std::free(Lock->m_pReaders);
    Lock->m_pReaders = readers;
    Lock->m_Capacity = capacity;
    return true;
}

// The caller's own write lock does not count, which makes the lock recursive and lets the writer
// read. m_Writer is compared only while m_WriteCount is above 0.
bool WriterIsOther(const RdWrLockNode* Lock, pthread_t Self)
{
    return Lock->m_WriteCount > 0 && !pthread_equal(Lock->m_Writer, Self);
}

// Lock held. Waits on the condition, named in the caller's task record;
// false when the wait fails.
bool Wait(RdWrLockNode* Lock)
{
    OSSInternal_SetWaitingOn(Lock);
    // Gives up m_Lock while blocked and holds it again on return, so the state may have changed
    // and callers repeat their test.
    const int waited = pthread_cond_wait(&Lock->m_Cond, &Lock->m_Lock);
    OSSInternal_SetWaitingOn(nullptr);
    return waited == 0;
}

uint32_t Unlock(RdWrLockNode* Lock, uint32_t Result)
{
    return OSSInternal_UnlockKeeping(&Lock->m_Lock, Result);
}

}

extern "C" uint32_t OSS_LinuxRdWrCreate(RdWrLockNode* Lock, const char* Name)
{
    if (Lock == nullptr)
    {
        return OSS_MISSING_ARGUMENT;
    }
    // Zeroing first leaves m_Kind 0 on the failure paths below; the kind is set once the mutex,
    // condition and table exist.
    std::memset(Lock, 0, sizeof(*Lock));
    if (!OSSInternal_InitPThreadMutex(&Lock->m_Lock))
    {
        return OSS_FAILURE;
    }
    if (!OSSInternal_InitPThreadCond(&Lock->m_Cond))
    {
        pthread_mutex_destroy(&Lock->m_Lock);
        return OSS_FAILURE;
    }
    Lock->m_pReaders = static_cast<RdWrReader_t*>(std::calloc(OSS_RDWR_INITIAL_READERS, sizeof(RdWrReader_t)));
    if (Lock->m_pReaders == nullptr)
    {
        pthread_cond_destroy(&Lock->m_Cond);
        pthread_mutex_destroy(&Lock->m_Lock);
        return OSS_FAILURE;
    }
    Lock->m_Capacity = OSS_RDWR_INITIAL_READERS;
    Lock->m_pName = OSSInternal_CreateName(Name);
    Lock->m_Kind = OSS_KIND_RDWRLOCK;
    OSSInternal_Lock();
    OSSListPush(_pRdWrLockList, Lock);
    OSSInternal_Unlock();
    return OSS_SUCCESS;
}

extern "C" uint32_t OSS_RdWrReadLock(RdWrLockNode* Lock)
{
    if (Lock == nullptr)
    {
        return OSS_RDWR_MISSING;
    }
    if (pthread_mutex_lock(&Lock->m_Lock) != 0)
    {
        return OSS_FAILURE;
    }
    const pthread_t self = pthread_self();
    // Only a write lock held by another thread makes a reader wait; a writer that is itself still
    // waiting does not.
    while (WriterIsOther(Lock, self))
    {
        if (!Wait(Lock))
        {
            return Unlock(Lock, OSS_FAILURE);
        }
    }
    // A repeated read lock only deepens the thread's count, so m_ReaderCount counts threads, not
    // locks: two threads reading three times each give 2.
    RdWrReader_t* entry = FindReader(Lock, self);
    if (entry == nullptr)
    {
        entry = FreeEntry(Lock);
        if (entry == nullptr && GrowReaders(Lock))
        {
            entry = FreeEntry(Lock);
        }
        if (entry == nullptr)
        {
            return Unlock(Lock, OSS_FAILURE);
        }
        entry->m_Thread = self;
        entry->m_Count = 0;
        ++Lock->m_ReaderCount;
    }
    ++entry->m_Count;
    return Unlock(Lock, OSS_SUCCESS);
}

extern "C" uint32_t OSS_RdWrReadUnlock(RdWrLockNode* Lock)
{
    if (Lock == nullptr)
    {
        return OSS_RDWR_MISSING;
    }
    if (pthread_mutex_lock(&Lock->m_Lock) != 0)
    {
        return OSS_FAILURE;
    }
    RdWrReader_t* entry = FindReader(Lock, pthread_self());
    if (entry == nullptr)
    {
        return Unlock(Lock, OSS_RDWR_NOT_READ_LOCKED);
    }
    bool stillReading = --entry->m_Count > 0;
    if (!stillReading)
    {
        entry->m_Thread = 0;
        entry->m_Count = 0;
        --Lock->m_ReaderCount;
    }
    uint32_t result = OSS_SUCCESS;
    // A thread that still reads keeps its entry, so m_ReaderCount is at least 1 and nothing is
    // broadcast. Once the entry is freed, a waiting writer may be able to go on.
    if (!(stillReading && (Lock->m_ReaderCount > 0 || Lock->m_WriteCount > 0)) &&
        pthread_cond_broadcast(&Lock->m_Cond) != 0)
    {
        result = OSS_FAILURE;
    }
    return Unlock(Lock, result);
}

extern "C" uint32_t OSS_RdWrWriteLock(RdWrLockNode* Lock)
{
    if (Lock == nullptr)
    {
        return OSS_RDWR_MISSING;
    }
    if (pthread_mutex_lock(&Lock->m_Lock) != 0)
    {
        return OSS_FAILURE;
    }
    const pthread_t self = pthread_self();
    for (;;)
    {
        // A single reader is no obstacle when it is the caller. With A and B reading, A's write
        // lock waits until B's last read unlock brings the count down to 1.
        const bool otherReader =
            Lock->m_ReaderCount >= 2 || (Lock->m_ReaderCount == 1 && FindReader(Lock, self) == nullptr);
        if (!WriterIsOther(Lock, self) && !otherReader)
        {
            break;
        }
        if (!Wait(Lock))
        {
            return Unlock(Lock, OSS_FAILURE);
        }
    }
    ++Lock->m_WriteCount;
    Lock->m_Writer = self;
    return Unlock(Lock, OSS_SUCCESS);
}

extern "C" uint32_t OSS_RdWrWriteUnlock(RdWrLockNode* Lock)
{
    if (Lock == nullptr)
    {
        return OSS_RDWR_MISSING;
    }
    if (pthread_mutex_lock(&Lock->m_Lock) != 0)
    {
        return OSS_FAILURE;
    }
    // Only the writer may give the write lock back.
    if (Lock->m_WriteCount == 0 || !pthread_equal(Lock->m_Writer, pthread_self()))
    {
        return Unlock(Lock, OSS_RDWR_NOT_WRITE_LOCKED);
    }
    uint32_t result = OSS_SUCCESS;
    // Inner unlocks only lower the depth. Threads woken by the broadcast still need m_Lock, so
    // they run after m_Writer is cleared.
    if (--Lock->m_WriteCount == 0)
    {
        if (pthread_cond_broadcast(&Lock->m_Cond) != 0)
        {
            result = OSS_FAILURE;
        }
        Lock->m_Writer = 0;
    }
    return Unlock(Lock, result);
}

extern "C" uint32_t OSS_RdWrDestroy(RdWrLockNode* Lock)
{
    // Keeps the first problem met: a lock still held outranks a failing pthread destroy call.
    uint32_t result = OSS_SUCCESS;
    if (pthread_mutex_lock(&Lock->m_Lock) == 0)
    {
        if (Lock->m_WriteCount > 0)
        {
            result = OSS_RDWR_DESTROYED_WRITE_LOCKED;
        }
        else if (Lock->m_ReaderCount > 0)
        {
            result = OSS_RDWR_DESTROYED_READ_LOCKED;
        }
        pthread_mutex_unlock(&Lock->m_Lock);
    }
    if (pthread_cond_destroy(&Lock->m_Cond) != 0 && result == OSS_SUCCESS)
    {
        result = OSS_FAILURE;
    }
    if (pthread_mutex_destroy(&Lock->m_Lock) != 0 && result == OSS_SUCCESS)
    {
        result = OSS_FAILURE;
    }
    OSSInternal_Lock();
    OSSListUnlink(_pRdWrLockList, Lock);
    OSSInternal_Unlock();
    Lock->m_pName = nullptr;
    Lock->m_Kind = OSS_KIND_NONE;
    std::free(Lock->m_pReaders);
    Lock->m_pReaders = nullptr;
    Lock->m_Capacity = 0;
    return result;
}
