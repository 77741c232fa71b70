#ifndef OSS_MUTEX_H
#define OSS_MUTEX_H

// Recursive OSS mutexes in caller-owned records. The diagnosed kind is
// listed for the crash handler, names itself in a blocked task's record,
// and in crash-log mode locks and unlocks nothing. The kind without
// diagnostics is the same lock without the list and the bypass.

#include "OSSCore.h"

#include <pthread.h>
#include <stdint.h>

struct MutexNode
{
    uint32_t m_Kind;            // OSS_KIND_MUTEX or OSS_KIND_MUTEX_NODIAGS; 0 destroyed or failed
    pthread_mutex_t m_Lock;     // recursive; owner and count are read from it
    const char* m_pName;        // into the creation name, after its last '/'
    MutexNode* m_pNext;         // diagnosed-mutex list, newest first; null without diagnostics
    MutexNode* m_pPrevious;
};

extern "C" {

// Diagnosed mutexes, newest first, under the internal lock.
extern MutexNode* _pMutexList;

uint32_t OSS_LinuxMutexCreate(MutexNode* Mutex, const char* Name);
uint32_t OSS_MutexLock(MutexNode* Mutex);
uint32_t OSS_MutexTryLock(MutexNode* Mutex);
// Waits at most Ms (times the slow-motion ratio), measured on
// CLOCK_MONOTONIC so a step of the wall clock does not change the wait.
uint32_t OSS_MutexTimedLock(MutexNode* Mutex, uint32_t Ms);
uint32_t OSS_MutexUnlock(MutexNode* Mutex);
// Kernel thread id of the owner; 0 when unlocked or for a null record.
uint32_t OSS_MutexGetOwner(MutexNode* Mutex);
// Recursion count of the owner; 0 when unlocked or for a null record.
uint32_t OSS_MutexGetCount(MutexNode* Mutex);
uint32_t OSS_MutexDestroy(MutexNode* Mutex);
void _dumpMutexList(void);

uint32_t OSS_LinuxMutexNoDiagsCreate(MutexNode* Mutex, const char* Name);
uint32_t OSS_MutexNoDiagsLock(MutexNode* Mutex);
uint32_t OSS_MutexNoDiagsUnlock(MutexNode* Mutex);
uint32_t OSS_MutexNoDiagsDestroy(MutexNode* Mutex);

}

#endif
