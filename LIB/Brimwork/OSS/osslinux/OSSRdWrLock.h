#ifndef OSS_RDWR_LOCK_H
#define OSS_RDWR_LOCK_H

// Recursive read/write locks: many readers or one writer; the writer may
// also read, and a thread that is the only reader may take the write lock.
// A per-thread table of read counts catches a read unlock by a thread that
// holds none. Every lock is listed for the crash handler.

#include "OSSCore.h"

#include <pthread.h>
#include <stdint.h>

// One reading thread.
struct RdWrReader_t
{
    pthread_t m_Thread;         // 0: free entry
    int32_t m_Count;            // its read-lock depth
};

// Entries of a new reader table; doubled whenever a new reader finds no free entry.
const uint32_t OSS_RDWR_INITIAL_READERS = 10;

struct RdWrLockNode
{
    uint32_t m_Kind;            // OSS_KIND_RDWRLOCK; 0 destroyed
    pthread_mutex_t m_Lock;     // recursive; guards everything below
    pthread_cond_t m_Cond;      // on CLOCK_MONOTONIC; readers and writers wait on it
    RdWrReader_t* m_pReaders;   // reader table, owned by the lock
    uint32_t m_Capacity;        // entries in the table
    int32_t m_ReaderCount;      // entries in use (distinct reading threads)
    int32_t m_WriteCount;       // write-lock depth (0: not write-locked)
    pthread_t m_Writer;         // 0 when none
    const char* m_pName;
    RdWrLockNode* m_pNext;      // _pRdWrLockList, newest first
    RdWrLockNode* m_pPrevious;
};

extern "C" {

extern RdWrLockNode* _pRdWrLockList;

uint32_t OSS_LinuxRdWrCreate(RdWrLockNode* Lock, const char* Name);
uint32_t OSS_RdWrReadLock(RdWrLockNode* Lock);
uint32_t OSS_RdWrReadUnlock(RdWrLockNode* Lock);
uint32_t OSS_RdWrWriteLock(RdWrLockNode* Lock);
// 2053 unless the caller holds the write lock.
uint32_t OSS_RdWrWriteUnlock(RdWrLockNode* Lock);
// Destroys the lock in any state; 2052 / 2050 report that it was still
// write- or read-locked.
uint32_t OSS_RdWrDestroy(RdWrLockNode* Lock);

}

#endif
