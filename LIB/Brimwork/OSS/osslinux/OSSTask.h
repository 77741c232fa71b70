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

// OSS priorities and the nice value each becomes.
const OSS_TaskPriority_t OSS_PRIORITY_LOWEST = 0;
const OSS_TaskPriority_t OSS_PRIORITY_MAIN = 3;    // the program's main task
const OSS_TaskPriority_t OSS_PRIORITY_HIGHEST = 7;

// TaskNode::m_State.
enum OSSTaskState_T : uint32_t
{
    OSS_TASK_STATE_NONE = 0,      // the main task, or never created
    OSS_TASK_STATE_FAILED = 1,    // creation failed
    OSS_TASK_STATE_CREATED = 2,
    OSS_TASK_STATE_RUNNING = 3,   // set by the thread just before the entry function
    OSS_TASK_STATE_SHUTDOWN = 4,  // shutdown asked
    OSS_TASK_STATE_JOINING = 5,
    OSS_TASK_STATE_JOINED = 6,
};

// TaskNode::m_RunState.
enum OSSTaskRunState_T : uint32_t
{
    OSS_TASK_NOT_ENTERED = 0,
    OSS_TASK_ENTERED = 1,         // listed
    OSS_TASK_EXITED = 2,
};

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

typedef void (*OSSTaskCallback_t)(TaskNode*);

extern "C" {

// Live tasks, newest first, under the internal lock.
extern TaskNode* _pTaskList;

uint32_t OSS_LinuxTaskCreate(void (*Entry)(void*), void* Argument, uint32_t StackSize, OSS_TaskPriority_t Priority,
                             TaskNode* Task, const char* Name);
uint32_t OSS_TaskShutdown(TaskNode* Task);
bool OSS_IsTaskRunning(TaskNode* Task);
uint32_t OSS_TaskJoin(TaskNode* Task);
uint32_t OSS_TaskSleepMillisecs(TaskNode* Task, uint32_t Ms);
uint32_t OSS_TaskSetPriority(TaskNode* Task, OSS_TaskPriority_t Priority);
uint32_t OSS_TaskGetPriority(TaskNode* Task, OSS_TaskPriority_t* Priority);
uint32_t OSS_TaskSetCurrentTaskPriority(OSS_TaskPriority_t Priority);
OSS_TaskPriority_t OSS_TaskGetCurrentTaskPriority(void);
TaskNode* OSS_GetCurrentTask(void);
uint32_t OSS_GetThreadID(TaskNode* Task);
bool OSS_CompareThreadID(TaskNode* Task);
bool OSS_IsMMIThread(void);
void OSS_GetTaskStackStatistics(uint32_t* Size, uint32_t* Used, uint32_t* Free);
void OSS_TaskRegisterEntryCallback(OSSTaskCallback_t Callback);
void OSS_TaskUnRegisterEntryCallback(OSSTaskCallback_t Callback);
void OSS_TaskRegisterExitCallback(OSSTaskCallback_t Callback);
void OSS_TaskUnRegisterExitCallback(OSSTaskCallback_t Callback);
void oss_TaskMakeEntryCallbacks(TaskNode* Task);
void oss_TaskMakeExitCallbacks(TaskNode* Task);

}

void OSSInternal_StartMainTask(void (*Entry)(void*), void* Argument);
void OSSInternal_TaskEntryFunction(TaskNode* Task);
void OSSInternal_TaskExitFunction(TaskNode* Task);
// False (list unchanged) when the record is already listed and the fatal
// stop returned because a fatal text was already set.
bool OSSInternal_AddTaskToList(TaskNode* Task);
void OSSInternal_RemoveTaskFromList(TaskNode* Task);
// At the start: removes what a power cut or a kill left beside the task
// information file while replacing it (another program's replacement under
// way stays).
void OSSInternal_RemoveTaskInfoTemporaries();
void* ThreadMain(TaskNode* Task);
bool _ossConvertLWP2pthread_t(uint32_t Lwp, pthread_t* Thread);
bool _ossConvertpthread_t2LWP(pthread_t Thread, uint32_t* Lwp);
TaskNode* _ossGetTaskFromLWP(uint32_t Lwp);
TaskNode* _ossGetTaskFromPThreadId(pthread_t Thread);

#endif
