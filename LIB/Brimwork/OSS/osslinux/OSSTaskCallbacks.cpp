#include "OSSTaskCallbacks.h"

#include <algorithm>

COSSTaskCallbacks& COSSTaskCallbacks::Instance()
{
    static COSSTaskCallbacks instance;
    return instance;
}

void COSSTaskCallbacks::RegisterTaskEntry(OSSTaskCallback_t Callback)
{
    AddToCallbackList(m_Entry, Callback);
}

void COSSTaskCallbacks::RegisterTaskExit(OSSTaskCallback_t Callback)
{
    AddToCallbackList(m_Exit, Callback);
}

void COSSTaskCallbacks::UnRegisterTaskEntry(OSSTaskCallback_t Callback)
{
    RemoveFromCallbackList(m_Entry, Callback);
}

void COSSTaskCallbacks::UnRegisterTaskExit(OSSTaskCallback_t Callback)
{
    RemoveFromCallbackList(m_Exit, Callback);
}

void COSSTaskCallbacks::MakeTaskEntryCallbacks(TaskNode* Task)
{
    MakeCallbacks(m_Entry, Task);
}

void COSSTaskCallbacks::MakeTaskExitCallbacks(TaskNode* Task)
{
    MakeCallbacks(m_Exit, Task);
}

void COSSTaskCallbacks::AddToCallbackList(CallbackList_t& List, OSSTaskCallback_t Callback)
{
    std::lock_guard<std::mutex> hold(m_Lock);
    List.push_front(Callback);
}

void COSSTaskCallbacks::RemoveFromCallbackList(CallbackList_t& List, OSSTaskCallback_t Callback)
{
    std::lock_guard<std::mutex> hold(m_Lock);
    const CallbackList_t::iterator found = std::find(List.begin(), List.end(), Callback);
    if (found != List.end())
    {
        List.erase(found);
    }
}

void COSSTaskCallbacks::MakeCallbacks(const CallbackList_t& List, TaskNode* Task)
{
    CallbackList_t callbacks;
    {
        std::lock_guard<std::mutex> hold(m_Lock);
        callbacks = List;
    }
    for (OSSTaskCallback_t callback : callbacks)
    {
        callback(Task);
    }
}

extern "C" void OSS_TaskRegisterEntryCallback(OSSTaskCallback_t Callback)
{
    COSSTaskCallbacks::Instance().RegisterTaskEntry(Callback);
}

extern "C" void OSS_TaskUnRegisterEntryCallback(OSSTaskCallback_t Callback)
{
    COSSTaskCallbacks::Instance().UnRegisterTaskEntry(Callback);
}

extern "C" void OSS_TaskRegisterExitCallback(OSSTaskCallback_t Callback)
{
    COSSTaskCallbacks::Instance().RegisterTaskExit(Callback);
}

extern "C" void OSS_TaskUnRegisterExitCallback(OSSTaskCallback_t Callback)
{
    COSSTaskCallbacks::Instance().UnRegisterTaskExit(Callback);
}

extern "C" void oss_TaskMakeEntryCallbacks(TaskNode* Task)
{
    COSSTaskCallbacks::Instance().MakeTaskEntryCallbacks(Task);
}

extern "C" void oss_TaskMakeExitCallbacks(TaskNode* Task)
{
    COSSTaskCallbacks::Instance().MakeTaskExitCallbacks(Task);
}
