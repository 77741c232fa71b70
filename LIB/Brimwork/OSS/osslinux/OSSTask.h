#ifndef OSS_TASK_H
#define OSS_TASK_H

// OSS tasks: POSIX threads described by caller-owned TaskNode records.

#include "OSSCore.h"
#include "OSSEvent.h"

#include <pthread.h>
#include <stdint.h>

// OSS priority 0 (lowest) to 7 (highest), applied as a nice value.
typedef int32_t OSS_TaskPriority_t;

// m_Magic of a valid record.
const uint32_t OSS_TASK_MAGIC = 0x12102007;

struct TaskNode
{
    uint32_t m_Kind;                 // OSS_KIND_TASK
    pthread_t m_ThreadId;            // 0 after a successful join
    uint32_t m_DebuggerId;           // copy of m_ThreadId made by the thread; 0 after a join
    uint32_t m_LwpId;                // gettid of the thread; 0 after a join
    OSS_TaskPriority_t m_Priority;
    uint32_t m_State;                // OSSTaskState_T
    uint32_t m_RunState;             // OSSTaskRunState_T
    const char* m_pName;             // into the creation name; null after a join
    void (*m_pEntry)(void*);
    void* m_pArgument;
    TaskNode* m_pNext;               // task list, newest first
    TaskNode* m_pPrevious;
    EventNode m_SleepEvent;          // auto-reset; shutdown signals it
    void* m_pWaitingOn;              // OSS object the thread blocks on, or null
    TaskNode* m_pParent;             // creating thread's task, or null
    uint32_t m_Magic;                // OSS_TASK_MAGIC while valid
};

#endif
