/*
 * Gives each thread of a QThreadPool a TaskNode, so that pool threads are known to the OSS layer
 * under a readable name. The constructor queues one registrar per possible thread, and each
 * registers the thread it runs on. The map from thread to record is guarded by m_Mutex, and a
 * record is freed when its thread finishes, also if this object is gone by then.
 */
#include "QThreadPoolDebug.h"

#include <QThread>
#include <QThreadPool>

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

namespace
{

const uint32_t c_RegistrarDelayMs = 100;
const int c_NeverExpire = -1;

// A record made for a pool thread, with its heap copy of the name.
TaskNode* NewRecord(const std::string& Name, OSS_TaskPriority_t Priority)
{
    // Zeroed as raw memory, so every field not set below starts as 0.
    TaskNode* task = new TaskNode;
    std::memset(task, 0, sizeof(*task));
    task->m_Kind = OSS_KIND_TASK;
    task->m_ThreadId = pthread_self();
    task->m_Priority = Priority;
    task->m_pName = strdup(Name.c_str());
    return task;
}

void FreeRecord(TaskNode* Task)
{
    std::free(const_cast<char*>(Task->m_pName));
    delete Task;
}

}

CQThreadPoolDebug::CDebugRegistrar::CDebugRegistrar(CQThreadPoolDebug* Owner) : m_pOwner(Owner)
{
    setAutoDelete(true);
}

void CQThreadPoolDebug::CDebugRegistrar::run()
{
    if (m_pOwner != nullptr)
    {
        // Keeps this thread busy so that the other queued registrars go to other threads, not one
        // after another to the same one.
        OSS_SleepMillisecs(c_RegistrarDelayMs);
        m_pOwner->RegisterThread();
    }
}

CQThreadPoolDebug::CQThreadPoolDebug(QThreadPool* Pool, OSS_TaskPriority_t Priority)
    : QObject(Pool), m_pPool(Pool), m_Priority(Priority)
{
    OSS_LinuxMutexCreate(&m_Mutex, "CQThreadPoolDebug::m_Mutex");
    // Idle threads would otherwise expire and take their registration with them.
    m_pPool->setExpiryTimeout(c_NeverExpire);
    for (int i = 0; i < m_pPool->maxThreadCount(); ++i)
    {
        m_pPool->start(new CDebugRegistrar(this));
    }
}

CQThreadPoolDebug::~CQThreadPoolDebug()
{
    OSS_MutexLock(&m_Mutex);
    for (const auto& entry : m_Threads)
    {
        QThread* thread = entry.first;
        TaskNode* task = entry.second;
        // Only the listing ends here; the thread may still use its record, so freeing waits until
        // it finishes.
        OSSInternal_RemoveTaskFromList(task);
        disconnect(thread, SIGNAL(finished()), this, SLOT(DeregisterThread()));
        // Runs on the finishing thread itself, after which nothing of it
        // reads the record.
        QObject::connect(
            thread, &QThread::finished, thread,
            [task]() {
                // Cleared before the record is freed, so the thread's key is not left pointing at
                // released memory.
                if (OSS_GetCurrentTask() == task)
                {
                    pthread_setspecific(pthreadKeyOSSTaskInfo, nullptr);
                }
                FreeRecord(task);
            },
            Qt::DirectConnection);
    }
    m_Threads.clear();
    OSS_MutexUnlock(&m_Mutex);
    OSS_MutexDestroy(&m_Mutex);
}

void CQThreadPoolDebug::RegisterThread()
{
    OSS_MutexLock(&m_Mutex);
    QThread* thread = QThread::currentThread();
    // A thread that ran more than one registrar keeps its first record.
    if (m_Threads.find(thread) == m_Threads.end())
    {
        std::ostringstream name;
        if (m_pPool == QThreadPool::globalInstance())
        {
            name << "Global QThreadPool";
        }
        else
        {
            name << "QThreadPool " << static_cast<const void*>(m_pPool);
        }
        name << " Thread " << m_Threads.size() + 1;
        TaskNode* task = NewRecord(name.str(), m_Priority);
        m_Threads[thread] = task;
        OSSInternal_TaskEntryFunction(task);
        // The direct connection runs the slot on the finishing thread, where currentThread()
        // yields the key to look up.
        connect(thread, SIGNAL(finished()), this, SLOT(DeregisterThread()), Qt::DirectConnection);
    }
    OSS_MutexUnlock(&m_Mutex);
}

void CQThreadPoolDebug::DeregisterThread()
{
    OSS_MutexLock(&m_Mutex);
    const auto found = m_Threads.find(QThread::currentThread());
    if (found != m_Threads.end())
    {
        OSSInternal_TaskExitFunction(found->second);
        FreeRecord(found->second);
        m_Threads.erase(found);
    }
    OSS_MutexUnlock(&m_Mutex);
}
