#ifndef OSS_TASK_CALLBACKS_H
#define OSS_TASK_CALLBACKS_H

// Functions run with the task record when a task's thread enters and when
// it leaves (the crash-log set-up registers every task this way). The most
// recently registered runs first.

#include "OSSTask.h"

#include <list>
#include <mutex>

class COSSTaskCallbacks
{
public:
    virtual ~COSSTaskCallbacks() = default;

    static COSSTaskCallbacks& Instance();

    void RegisterTaskEntry(OSSTaskCallback_t Callback);
    void RegisterTaskExit(OSSTaskCallback_t Callback);
    void UnRegisterTaskEntry(OSSTaskCallback_t Callback);
    void UnRegisterTaskExit(OSSTaskCallback_t Callback);
    void MakeTaskEntryCallbacks(TaskNode* Task);
    void MakeTaskExitCallbacks(TaskNode* Task);

protected:
    typedef std::list<OSSTaskCallback_t> CallbackList_t;

    void AddToCallbackList(CallbackList_t& List, OSSTaskCallback_t Callback);
    void RemoveFromCallbackList(CallbackList_t& List, OSSTaskCallback_t Callback);
    // Runs a copy of List, so a callback may register or unregister.
    void MakeCallbacks(const CallbackList_t& List, TaskNode* Task);

private:
    COSSTaskCallbacks() = default;

    std::mutex m_Lock; // guards both lists
    CallbackList_t m_Entry;
    CallbackList_t m_Exit;
};

#endif
