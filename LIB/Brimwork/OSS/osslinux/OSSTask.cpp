/*
 * Runs OSS tasks as joinable pthreads described by caller-supplied TaskNode records.
 * OSS_LinuxTaskCreate fills a record and starts ThreadMain, which enters the task (thread key,
 * callbacks, nice value, task list), calls its entry function and then undoes the entry. Progress
 * is kept in two atomically accessed fields: m_State, moved by creation, ThreadMain, shutdown and
 * join, and m_RunState, written by the task's own thread. The list feeds the lookups and the
 * information file and is guarded by the internal lock, which is taken nested here. A record must
 * outlive its thread: shut the task down, then join it.
 */
#include "OSSTask.h"

#include "BrimworkFile.h"
#include "ELADebug.h"
#include "OSSList.h"
#include "OSSTaskCallbacks.h"
#include "PlatformPaths.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

// Head of the list of entered tasks, linked by m_pNext. A task adds itself from its own thread, so
// one that was created but has not run yet is missing here.
TaskNode* _pTaskList = nullptr;

namespace
{

// Nice value of each OSS priority (SCHED_OTHER).
const int c_NiceOfPriority[OSS_PRIORITY_HIGHEST + 1] = {19, 16, 12, 8, 4, 0, -4, -20};

const char c_TaskInfoFile[] = "/osstaskinfo"; // under /tmp
// The columns follow the row format in WriteTaskInfoFile; change both together.
const char c_TaskInfoHeader[] =
    " OSSTaskId   pthread Id   Debugger Id    LWP Id  Priority  Name\n"
    "---------- ------------  ------------  --------  --------  ------------------------------------------\n";
const mode_t c_TaskInfoMode = 0644;
const char c_CreatedTwice[] = "OSS Task created twice!";

// The thread that ran OSS_Init's main task.
pthread_t s_MainThread;
// pthread_t has no portable value for none, so this flag tells whether s_MainThread has been set.
// Both are used under the internal lock.
bool s_HaveMainThread = false;

// Acquire, paired with the release in StoreState and in the exchanges: whoever sees a state also
// sees what was written before it.
uint32_t LoadState(const TaskNode* Task)
{
    return __atomic_load_n(&Task->m_State, __ATOMIC_ACQUIRE);
}

void StoreState(TaskNode* Task, uint32_t State)
{
    __atomic_store_n(&Task->m_State, State, __ATOMIC_RELEASE);
}

// Relies on the numeric order of the state constants: the range from CREATED to SHUTDOWN, both
// included, can still be shut down or joined.
bool Joinable(uint32_t State)
{
    return State >= OSS_TASK_STATE_CREATED && State <= OSS_TASK_STATE_SHUTDOWN;
}

// OSS_LinuxTaskCreate sets m_Magic and MarkFailed clears it, so a failed record is turned away.
bool ValidRecord(const TaskNode* Task)
{
    return Task != nullptr && Task->m_Magic == OSS_TASK_MAGIC;
}

// Checks the range before indexing the table; a priority with the value 5 gives nice 0, and 7
// gives -20. On failure *Nice keeps its old value, which OSSInternal_TaskEntryFunction relies on
// for its log line.
bool NiceOf(OSS_TaskPriority_t Priority, int* Nice)
{
    if (Priority < OSS_PRIORITY_LOWEST || Priority > OSS_PRIORITY_HIGHEST)
    {
        return false;
    }
    *Nice = c_NiceOfPriority[Priority];
    return true;
}

// Keeps null pointers out of the %s of the log calls.
const char* TaskName(const TaskNode* Task)
{
    return Task != nullptr && Task->m_pName != nullptr ? Task->m_pName : "(null)";
}

// The kernel's thread id, which setpriority and getpriority take; a pthread_t would not do there.
int CurrentLwp()
{
    return static_cast<int>(gettid());
}

bool Debugging()
{
    return OSSEnv_GetDebug() == 1;
}

// The pthread calls return their error code instead of setting errno. A code outside the table
// gets the generic text, and the number is printed beside it.
const char* PthreadErrorName(int Code)
{
    static const struct
    {
        int Code;
        const char* Name;
    } c_Names[] = {
        {EPERM, "EPERM"},   {ESRCH, "ESRCH"},     {EAGAIN, "EAGAIN"}, {ENOMEM, "ENOMEM"},
        {EINVAL, "EINVAL"}, {EDEADLK, "EDEADLK"}, {ENOSYS, "ENOSYS"}, {ENOTSUP, "ENOTSUP"},
    };
    for (const auto& name : c_Names)
    {
        if (name.Code == Code)
        {
            return name.Name;
        }
    }
    return "UNKNOWN ERROR";
}

// True for a POSIX call that succeeded; a failure is printed and logged.
bool CheckPthreadStatus(int Code, const char* TaskName, const char* Description)
{
    if (Code == 0)
    {
        return true;
    }
    std::printf("OSS Linux Task Creation Failure:- Task Name:%s function:%s pthread failure code:%s(%d)\n", TaskName,
                Description, PthreadErrorName(Code), Code);
    std::fflush(stdout);
    ELADebugEx(ELA_DEBUG, __FILE__, __LINE__, "_CheckPthreadStatus",
               "OSS Linux Task Creation Failure:- Task Name:%s function:%s pthread failure code:%s(%d)", TaskName,
               Description, PthreadErrorName(Code), Code);
    return false;
}

// Internal lock held. 0, or 255 when the priority has no nice value or
// setpriority refuses it (raising above nice 0 needs privileges).
uint32_t ApplyPriority(TaskNode* Task)
{
    int nice = 0;
    if (!NiceOf(Task->m_Priority, &nice))
    {
        return OSS_FAILURE;
    }
    // On Linux a nice value belongs to one thread, so PRIO_PROCESS with a thread id changes that
    // thread alone. Id 0 would mean the calling thread, so a record whose thread has not entered
    // yet is skipped; its entry step applies the stored priority later.
    if (Task->m_LwpId != 0 && setpriority(PRIO_PROCESS, Task->m_LwpId, nice) != 0)
    {
        return OSS_FAILURE;
    }
    return OSS_SUCCESS;
}

// Internal lock held. Best effort, rewritten in place: a link, a FIFO, any
// other non-regular file or a file with other hard links at the path is
// refused (logged) and never written through.
void WriteTaskInfoFile()
{
    std::string text = c_TaskInfoHeader;
    for (const TaskNode* task = _pTaskList; task != nullptr; task = task->m_pNext)
    {
        char row[256];
        // The buffer size bounds the row, so an overlong name is cut.
        std::snprintf(row, sizeof(row), "%p %12lu  %12d  %8u  %8d  %s\n", static_cast<const void*>(task),
                      static_cast<unsigned long>(task->m_ThreadId), static_cast<int>(task->m_DebuggerId),
                      task->m_LwpId, static_cast<int>(task->m_Priority), task->m_pName != nullptr ? task->m_pName : "");
        text += row;
    }
    const std::string path = CPlatformPaths::Path(CPlatformPaths::ROOT_TMP, c_TaskInfoFile);
    // Replaced whole, so a reader never meets it cut; a file of the running
    // system only, never kept over a restart.
    FileIO::ReplaceOptions_T options;
    options.m_Mode = c_TaskInfoMode;
    options.m_Durable = false;
    options.m_RefuseSecondNames = true;
    // The result is not used: tasks start and end as usual when the file cannot be written.
    BrimworkFile::Replace({__FILE__, __LINE__, "WriteTaskInfoFile"}, "Task information file", path, text.data(),
                          text.size(), options);
}

}

// Builds the same path as WriteTaskInfoFile; the two have to stay in step.
void OSSInternal_RemoveTaskInfoTemporaries()
{
    FileIO::RemoveTemporaries(CPlatformPaths::Path(CPlatformPaths::ROOT_TMP, c_TaskInfoFile),
                              FileIO::TEMPORARIES_OF_THE_FILE);
}

namespace
{

void* ThreadStart(void* Task)
{
    return ThreadMain(static_cast<TaskNode*>(Task));
}

// Step one of thread creation: the task's own priority (explicit
// SCHED_OTHER, priority 0; the nice value is applied by the thread).
bool CreateWithTaskAttributes(TaskNode* Task, pthread_attr_t* Attributes, const char* Name)
{
    int nice = 0;
    if (!CheckPthreadStatus(pthread_attr_setdetachstate(Attributes, PTHREAD_CREATE_JOINABLE), Name,
                            "pthread_attr_setdetachstate"))
    {
        return false;
    }
    // A priority outside the table fails only this step. CreateThread then goes on to
    // CreateWithOtherPolicy, which does not look at the priority.
    if (!NiceOf(Task->m_Priority, &nice))
    {
        ELADebugEx(ELA_DEBUG, __FILE__, __LINE__, "_PrepareRootTaskAttributes",
                   "Failed to convert OSS priority %d to linux equivalent for Task:%s",
                   static_cast<int>(Task->m_Priority), Name);
        return false;
    }
    struct sched_param parameters = {};
    parameters.sched_priority = 0;
    // The chain stops at the first call that fails, so pthread_create is reached only with all
    // attributes set. Without PTHREAD_EXPLICIT_SCHED the new thread would take its creator's
    // scheduling and ignore the policy set here.
    return CheckPthreadStatus(pthread_attr_setschedpolicy(Attributes, SCHED_OTHER), Name,
                              "pthread_attr_setschedpolicy") &&
           CheckPthreadStatus(pthread_attr_setschedparam(Attributes, &parameters), Name,
                              "pthread_attr_setschedparam") &&
           CheckPthreadStatus(pthread_attr_setinheritsched(Attributes, PTHREAD_EXPLICIT_SCHED), Name,
                              "pthread_attr_setinheritsched") &&
           CheckPthreadStatus(pthread_attr_setscope(Attributes, PTHREAD_SCOPE_SYSTEM), Name,
                              "pthread_attr_setscope") &&
           CheckPthreadStatus(pthread_create(&Task->m_ThreadId, Attributes, ThreadStart, Task), Name,
                              "pthread_create - setting default scheduling policy");
}

// The fallback: SCHED_OTHER, priority 0 on the same attributes.
bool CreateWithOtherPolicy(TaskNode* Task, pthread_attr_t* Attributes, const char* Name)
{
    struct sched_param parameters = {};
    parameters.sched_priority = 0;
    return CheckPthreadStatus(pthread_attr_setschedpolicy(Attributes, SCHED_OTHER), Name,
                              "pthread_attr_setschedpolicy") &&
           CheckPthreadStatus(pthread_attr_setschedparam(Attributes, &parameters), Name,
                              "pthread_attr_setschedparam") &&
           CheckPthreadStatus(pthread_create(&Task->m_ThreadId, Attributes, ThreadStart, Task), Name,
                              "pthread_create - setting OTHER scheduling policy");
}

bool CreateThread(TaskNode* Task, const char* Name)
{
    pthread_attr_t attributes;
    if (!CheckPthreadStatus(pthread_attr_init(&attributes), Name, "pthread_attr_init"))
    {
        return false;
    }
    // The second way is tried only when the first made no thread, so at most one thread results.
    // Both attempts share the attributes, which are no longer needed once pthread_create has
    // returned.
    const bool created =
        CreateWithTaskAttributes(Task, &attributes, Name) || CreateWithOtherPolicy(Task, &attributes, Name);
    pthread_attr_destroy(&attributes);
    return created;
}

// A record whose creation failed: never runs, never joins.
void MarkFailed(TaskNode* Task)
{
    // Without the magic, ValidRecord refuses the record, so a later shutdown or join returns
    // OSS_TASK_INVALID instead of using a thread that does not exist.
    Task->m_Magic = 0;
    Task->m_pName = nullptr;
    StoreState(Task, OSS_TASK_STATE_FAILED);
}

// Translates the return value of pthread_join; EDEADLK is what a task gets for joining itself.
uint32_t MapJoinResult(int Result)
{
    switch (Result)
    {
    case 0:
        return OSS_SUCCESS;
    case ESRCH:
        return OSS_TASK_INVALID;
    case EDEADLK:
        return OSS_TASK_JOIN_DEADLOCK;
    case EINVAL:
        return OSS_TASK_NOT_JOINABLE;
    default:
        return OSS_FAILURE;
    }
}

}

extern "C" uint32_t OSS_LinuxTaskCreate(void (*Entry)(void*), void* Argument, uint32_t /*StackSize: default used*/,
                                        OSS_TaskPriority_t Priority, TaskNode* Task, const char* Name)
{
    if (Task == nullptr)
    {
        return OSS_TASK_INVALID;
    }
    // Held across thread creation: the new thread's entry step waits until
    // the record is complete.
    OSSInternal_Lock();
    // Zeroing a listed record would break the list.
    if (OSSListRefuseDuplicate(_pTaskList, Task, c_CreatedTwice, __FILE__, __LINE__))
    {
        OSSInternal_Unlock();
        return OSS_FAILURE;
    }
    // The creating task becomes the parent; null when the calling thread has no task record.
    TaskNode* parent = OSS_GetCurrentTask();
    std::memset(Task, 0, sizeof(*Task));
    Task->m_Kind = OSS_KIND_TASK;
    Task->m_pName = OSSInternal_CreateName(Name);
    Task->m_pEntry = Entry;
    Task->m_pArgument = Argument;
    Task->m_pParent = parent;
    Task->m_Magic = OSS_TASK_MAGIC;
    Task->m_Priority = Priority;
    // Has to be set before the thread exists, because ThreadMain moves to RUNNING only from this
    // value.
    StoreState(Task, OSS_TASK_STATE_CREATED);

    // Made before the thread, since the task may sleep on it as soon as its entry function runs.
    const uint32_t eventResult = OSS_LinuxEventCreate(&Task->m_SleepEvent, Name);
    if (eventResult != OSS_SUCCESS)
    {
        MarkFailed(Task);
        OSSInternal_Unlock();
        return eventResult;
    }
    if (!CreateThread(Task, Task->m_pName))
    {
        MarkFailed(Task);
        OSS_EventDestroy(&Task->m_SleepEvent);
        OSSInternal_Unlock();
        return OSS_FAILURE;
    }
    OSSInternal_Unlock();
    return OSS_SUCCESS;
}

// Body of a created thread. The exit step follows even when the entry function was skipped, so
// m_RunState still ends as OSS_TASK_EXITED and OSS_TaskJoin finds an orderly end.
void* ThreadMain(TaskNode* Task)
{
    // With cancellation disabled, a pthread_cancel cannot end the thread before the exit step has
    // taken it off the list.
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
    OSSInternal_TaskEntryFunction(Task);
    // One step from created to running: a shutdown that lands first wins,
    // and the entry function is never called.
    uint32_t created = OSS_TASK_STATE_CREATED;
    if (__atomic_compare_exchange_n(&Task->m_State, &created, OSS_TASK_STATE_RUNNING, false, __ATOMIC_ACQ_REL,
                                    __ATOMIC_ACQUIRE) &&
        Task->m_pEntry != nullptr)
    {
        Task->m_pEntry(Task->m_pArgument);
    }
    OSSInternal_TaskExitFunction(Task);
    return nullptr;
}

// Runs on the task's own thread. The key is set before the callbacks, so OSS_GetCurrentTask
// already returns this task inside them.
void OSSInternal_TaskEntryFunction(TaskNode* Task)
{
    OSSInternal_Init();
    pthread_setspecific(pthreadKeyOSSTaskInfo, Task);
    oss_TaskMakeEntryCallbacks(Task);
    OSSInternal_Lock();
    // The id must be stored before ApplyPriority, which leaves the thread alone while m_LwpId is
    // 0.
    Task->m_LwpId = static_cast<uint32_t>(CurrentLwp());
    Task->m_DebuggerId = static_cast<uint32_t>(pthread_self());
    const uint32_t applied = ApplyPriority(Task);
    if (Debugging())
    {
        // The thread's present nice value stays in the log line when the priority has no entry in
        // the table.
        int nice = getpriority(PRIO_PROCESS, Task->m_LwpId);
        NiceOf(Task->m_Priority, &nice);
        ELADebugEx(ELA_DEBUG, __FILE__, __LINE__, "OSSInternal_TaskEntryFunction",
                   "Starting Thread %s (ID=%lu, LWP %d) with priority %d", TaskName(Task),
                   static_cast<unsigned long>(pthread_self()), static_cast<int>(Task->m_LwpId), nice);
        // A refused priority does not stop the task: it runs on at the nice value it has, and the
        // refusal is logged only in debug mode.
        if (applied != OSS_SUCCESS)
        {
            ELADebugEx(ELA_DEBUG, __FILE__, __LINE__, "OSSInternal_TaskEntryFunction",
                       "Failed to set priority of LWP %d to %d, Priority is %d", static_cast<int>(Task->m_LwpId),
                       nice, getpriority(PRIO_PROCESS, Task->m_LwpId));
        }
    }
    // Takes the internal lock a second time, so that lock has to be recursive. A record that was
    // refused as already listed is not marked as entered.
    if (OSSInternal_AddTaskToList(Task))
    {
        __atomic_store_n(&Task->m_RunState, static_cast<uint32_t>(OSS_TASK_ENTERED), __ATOMIC_RELEASE);
    }
    OSSInternal_Unlock();
}

void OSSInternal_TaskExitFunction(TaskNode* Task)
{
    // A thread without a record has nothing to unlist; only its key is cleared.
    if (Task == nullptr)
    {
        if (Debugging())
        {
            ELADebugEx(ELA_DEBUG, __FILE__, __LINE__, "OSSInternal_TaskExitFunction",
                       "Stopping Unknown 3rd Party Thread (ID=%lu, LWP %ld)",
                       static_cast<unsigned long>(pthread_self()), static_cast<long>(CurrentLwp()));
        }
        pthread_setspecific(pthreadKeyOSSTaskInfo, nullptr);
        return;
    }
    // The exit callbacks run while the task is still listed and still the current task of this
    // thread.
    oss_TaskMakeExitCallbacks(Task);
    OSSInternal_RemoveTaskFromList(Task);
    if (Debugging())
    {
        ELADebugEx(ELA_DEBUG, __FILE__, __LINE__, "OSSInternal_TaskExitFunction",
                   "Stopping Thread %s (ID=%lu, LWP %d) with priority %d", TaskName(Task),
                   static_cast<unsigned long>(pthread_self()), static_cast<int>(Task->m_LwpId),
                   getpriority(PRIO_PROCESS, Task->m_LwpId));
    }
    // Stored after the unlisting, so whoever reads OSS_TASK_EXITED finds that work done.
    __atomic_store_n(&Task->m_RunState, static_cast<uint32_t>(OSS_TASK_EXITED), __ATOMIC_RELEASE);
    pthread_setspecific(pthreadKeyOSSTaskInfo, nullptr);
}

// True only when the record was newly linked. The file is written under the same lock as the push,
// so its rows match the list at that moment.
bool OSSInternal_AddTaskToList(TaskNode* Task)
{
    if (Task == nullptr)
    {
        return false;
    }
    OSSInternal_Lock();
    if (OSSListRefuseDuplicate(_pTaskList, Task, c_CreatedTwice, __FILE__, __LINE__))
    {
        OSSInternal_Unlock();
        return false;
    }
    OSSListPush(_pTaskList, Task);
    WriteTaskInfoFile();
    OSSInternal_Unlock();
    return true;
}

void OSSInternal_RemoveTaskFromList(TaskNode* Task)
{
    OSSInternal_Lock();
    // The file is rewritten only when a record really left the list.
    if (OSSListUnlink(_pTaskList, Task))
    {
        WriteTaskInfoFile();
    }
    OSSInternal_Unlock();
}

// Runs Entry on the calling thread and returns when it does. The record lives in this stack frame,
// so the exit step has to unlink it before the return, or the list would keep a dangling pointer.
void OSSInternal_StartMainTask(void (*Entry)(void*), void* Argument)
{
    TaskNode main;
    // m_Magic and m_State stay 0, so OSS_TaskShutdown and OSS_TaskJoin answer OSS_TASK_INVALID for
    // this record and OSS_IsTaskRunning is false.
    std::memset(&main, 0, sizeof(main));
    main.m_Kind = OSS_KIND_TASK;
    main.m_ThreadId = pthread_self();
    main.m_Priority = OSS_PRIORITY_MAIN;
    main.m_pName = "MainThread";
    OSSInternal_Lock();
    s_MainThread = pthread_self();
    s_HaveMainThread = true;
    OSSInternal_Unlock();
    OSSInternal_TaskEntryFunction(&main);
    Entry(Argument);
    OSSInternal_TaskExitFunction(&main);
}

// Asks the task to stop and does not wait for it. The task notices through OSS_IsTaskRunning or
// through a sleep that ends early. Shutting down twice is accepted and signals again.
extern "C" uint32_t OSS_TaskShutdown(TaskNode* Task)
{
    if (!ValidRecord(Task))
    {
        return OSS_TASK_INVALID;
    }
    uint32_t state = LoadState(Task);
    // A failed exchange puts the current state into the local variable, so the range is checked
    // again on the newer value, for example when CREATED became RUNNING in between.
    do
    {
        if (!Joinable(state))
        {
            return OSS_TASK_INVALID;
        }
    } while (!__atomic_compare_exchange_n(&Task->m_State, &state, OSS_TASK_STATE_SHUTDOWN, false, __ATOMIC_ACQ_REL,
                                          __ATOMIC_ACQUIRE));
    // Signalled after the state change, so a sleeper woken by it already sees that the task is no
    // longer running.
    return OSS_EventSignal(&Task->m_SleepEvent);
}

extern "C" bool OSS_IsTaskRunning(TaskNode* Task)
{
    // m_State stays RUNNING after the entry function has returned, so m_RunState is needed to tell
    // that the thread has ended.
    return ValidRecord(Task) && LoadState(Task) == OSS_TASK_STATE_RUNNING &&
           __atomic_load_n(&Task->m_RunState, __ATOMIC_ACQUIRE) != OSS_TASK_EXITED;
}

// Waits without a time limit and does not signal the sleep event, so a sleeping task is woken
// early only by OSS_TaskShutdown.
extern "C" uint32_t OSS_TaskJoin(TaskNode* Task)
{
    uint32_t result = OSS_TASK_INVALID;
    const uint32_t state = Task != nullptr ? LoadState(Task) : OSS_TASK_STATE_NONE;
    if (ValidRecord(Task) && Task->m_ThreadId != 0 && Joinable(state))
    {
        if (Debugging())
        {
            TaskNode* caller = OSS_GetCurrentTask();
            if (caller != nullptr)
            {
                ELADebugEx(ELA_DEBUG, __FILE__, __LINE__, "OSS_TaskJoin",
                           "Thread LWP:%d doing OSS_TaskJoin: 0x%p %12lu  %12d  %8u  %s",
                           static_cast<int>(caller->m_LwpId), static_cast<void*>(Task),
                           static_cast<unsigned long>(Task->m_ThreadId), static_cast<int>(Task->m_DebuggerId),
                           Task->m_LwpId, TaskName(Task));
            }
            else
            {
                ELADebugEx(ELA_DEBUG, __FILE__, __LINE__, "OSS_TaskJoin",
                           "Unknown thread doing OSS_TaskJoin: 0x%p %12lu  %12d  %8u  %s", static_cast<void*>(Task),
                           static_cast<unsigned long>(Task->m_ThreadId), static_cast<int>(Task->m_DebuggerId),
                           Task->m_LwpId, TaskName(Task));
            }
        }
        // The task is out of RUNNING from here on, so OSS_IsTaskRunning is false for it. The old
        // state is kept in case the join fails.
        const uint32_t before = __atomic_exchange_n(&Task->m_State, static_cast<uint32_t>(OSS_TASK_STATE_JOINING),
                                                    __ATOMIC_ACQ_REL);
        OSSInternal_SetWaitingOn(Task);
        const int joined = pthread_join(Task->m_ThreadId, nullptr);
        OSSInternal_SetWaitingOn(nullptr);
        result = MapJoinResult(joined);
        if (joined != 0)
        {
            // The thread may still run (a task joining itself): its record
            // and sleep event stay as they were.
            StoreState(Task, before);
        }
        else
        {
            // Only after the join, because until then the task itself could be waiting on this
            // event.
            result = OSS_EventDestroy(&Task->m_SleepEvent);
        }
    }
    // A joined thread that went through ThreadMain has stored OSS_TASK_EXITED. The message is for
    // a null task, a thread that has not finished or a record that never ran.
    if (Task == nullptr || __atomic_load_n(&Task->m_RunState, __ATOMIC_ACQUIRE) != OSS_TASK_EXITED)
    {
        std::printf("Task: %s hasn't been shut down properly\n", TaskName(Task));
        std::fflush(stdout);
    }
    // The failure path has put the old state back, so JOINING here means that pthread_join
    // succeeded.
    if (Task != nullptr && LoadState(Task) == OSS_TASK_STATE_JOINING)
    {
        Task->m_pName = nullptr;
        StoreState(Task, OSS_TASK_STATE_JOINED);
        // The ids are cleared only when the sleep event was destroyed without error as well.
        if (result == OSS_SUCCESS)
        {
            Task->m_ThreadId = 0;
            Task->m_DebuggerId = 0;
            Task->m_LwpId = 0;
        }
    }
    return result;
}

// The sleep is a timed wait on the task's event, so running out of time is the success case: 50 ms
// without a signal give OSS_EVENT_TIMEOUT and OSS_SUCCESS.
extern "C" uint32_t OSS_TaskSleepMillisecs(TaskNode* Task, uint32_t Ms)
{
    if (!OSS_IsTaskRunning(Task))
    {
        return OSS_TASK_NOT_RUNNING;
    }
    const uint32_t waited = OSS_EventTimedWait(&Task->m_SleepEvent, Ms);
    // Tested again because a shutdown may have ended the wait; that result takes precedence over
    // what the wait returned.
    if (!OSS_IsTaskRunning(Task))
    {
        return OSS_TASK_NOT_RUNNING;
    }
    return waited == OSS_EVENT_TIMEOUT ? OSS_SUCCESS : OSS_FAILURE;
}

extern "C" uint32_t OSS_TaskSetPriority(TaskNode* Task, OSS_TaskPriority_t Priority)
{
    if (Task == nullptr)
    {
        return OSS_TASK_INVALID;
    }
    OSSInternal_Lock();
    // Stored before it is applied, and kept when applying fails. For a thread that has not entered
    // yet, storing is all that happens here.
    Task->m_Priority = Priority;
    const uint32_t result = ApplyPriority(Task);
    OSSInternal_Unlock();
    return result;
}

extern "C" uint32_t OSS_TaskGetPriority(TaskNode* Task, OSS_TaskPriority_t* Priority)
{
    if (Task == nullptr)
    {
        return OSS_TASK_INVALID;
    }
    if (Priority == nullptr)
    {
        return OSS_TASK_MISSING_OUTPUT;
    }
    *Priority = Task->m_Priority;
    return OSS_SUCCESS;
}

extern "C" uint32_t OSS_TaskSetCurrentTaskPriority(OSS_TaskPriority_t Priority)
{
    // A thread without a task record passes null and gets OSS_TASK_INVALID.
    return OSS_TaskSetPriority(OSS_GetCurrentTask(), Priority);
}

extern "C" OSS_TaskPriority_t OSS_TaskGetCurrentTaskPriority(void)
{
    const TaskNode* task = OSS_GetCurrentTask();
    return task != nullptr ? task->m_Priority : OSS_PRIORITY_MAIN;
}

extern "C" TaskNode* OSS_GetCurrentTask(void)
{
    // The key has to exist before it is read, and this may be the thread's first call into OSS.
    OSSInternal_Init();
    return static_cast<TaskNode*>(pthread_getspecific(pthreadKeyOSSTaskInfo));
}

extern "C" uint32_t OSS_GetThreadID(TaskNode* Task)
{
    // Null asks for the calling thread's id; a record whose thread has not entered yet gives 0.
    return Task != nullptr ? Task->m_LwpId : static_cast<uint32_t>(CurrentLwp());
}

extern "C" bool OSS_CompareThreadID(TaskNode* Task)
{
    return Task != nullptr && pthread_equal(pthread_self(), Task->m_ThreadId) != 0;
}

// False for all threads until OSSInternal_StartMainTask has recorded the main thread.
extern "C" bool OSS_IsMMIThread(void)
{
    OSSInternal_Lock();
    const bool main = s_HaveMainThread && pthread_equal(pthread_self(), s_MainThread) != 0;
    OSSInternal_Unlock();
    return main;
}

// Nothing is measured: the outputs that are given are set to 0, and null ones are skipped.
extern "C" void OSS_GetTaskStackStatistics(uint32_t* Size, uint32_t* Used, uint32_t* Free)
{
    for (uint32_t* value : {Size, Used, Free})
    {
        if (value != nullptr)
        {
            *value = 0;
        }
    }
}

// Finds only listed tasks. The lock covers the walk, not the use of the result: a caller that
// reads the record must hold the internal lock around both, as _ossConvertLWP2pthread_t does.
TaskNode* _ossGetTaskFromLWP(uint32_t Lwp)
{
    OSSInternal_Lock();
    TaskNode* task = _pTaskList;
    while (task != nullptr && task->m_LwpId != Lwp)
    {
        task = task->m_pNext;
    }
    OSSInternal_Unlock();
    return task;
}

// Uses pthread_equal because pthread_t values are not portably comparable with ==. The rule for
// using the result is that of _ossGetTaskFromLWP.
TaskNode* _ossGetTaskFromPThreadId(pthread_t Thread)
{
    OSSInternal_Lock();
    TaskNode* task = _pTaskList;
    while (task != nullptr && pthread_equal(task->m_ThreadId, Thread) == 0)
    {
        task = task->m_pNext;
    }
    OSSInternal_Unlock();
    return task;
}

bool _ossConvertLWP2pthread_t(uint32_t Lwp, pthread_t* Thread)
{
    // Held over lookup and read, so the task cannot unlink itself and end in between. An unknown
    // id gives 0 and false.
    OSSInternal_Lock();
    const TaskNode* task = _ossGetTaskFromLWP(Lwp);
    *Thread = task != nullptr ? task->m_ThreadId : 0;
    OSSInternal_Unlock();
    return task != nullptr;
}

bool _ossConvertpthread_t2LWP(pthread_t Thread, uint32_t* Lwp)
{
    // The same nesting in the other direction: the id is copied out before the task can leave the
    // list.
    OSSInternal_Lock();
    const TaskNode* task = _ossGetTaskFromPThreadId(Thread);
    *Lwp = task != nullptr ? task->m_LwpId : 0;
    OSSInternal_Unlock();
    return task != nullptr;
}
