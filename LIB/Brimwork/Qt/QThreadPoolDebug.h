#ifndef BRIMWORK_QTHREADPOOLDEBUG_H
#define BRIMWORK_QTHREADPOOLDEBUG_H

// CQThreadPoolDebug: makes the worker threads of a Qt thread pool OSS tasks
// (named, prioritised, listed in the task-information file, announced to
// the task callbacks). Its parent is the pool; the pool's threads are made
// never to expire, so each stays registered for the pool's life.

#include "OSSMutex.h"
#include "OSSTask.h"

#include <QObject>
#include <QRunnable>

#include <map>

class QThread;
class QThreadPool;

class CQThreadPoolDebug : public QObject
{
    Q_OBJECT

public:
    // Hands one registrar to the pool per thread it may run.
    CQThreadPoolDebug(QThreadPool* Pool, OSS_TaskPriority_t Priority);
    // Pool threads still alive leave the task list (no exit callbacks run);
    // each one's record is freed when its thread ends, since the thread's
    // current-task key still names it until then.
    ~CQThreadPoolDebug() override;

    // Runs once on a pool thread: waits 100 ms, so that the pool hands the
    // other registrars to other threads, then registers the thread.
    class CDebugRegistrar : public QRunnable
    {
    public:
        explicit CDebugRegistrar(CQThreadPoolDebug* Owner);
        void run() override;

    private:
        CQThreadPoolDebug* m_pOwner;
    };

public slots:
    // On a pool thread: lists it as an OSS task once.
    void RegisterThread();
    // On a finishing pool thread (direct connection to its finished()).
    void DeregisterThread();

private:
    QThreadPool* m_pPool;
    std::map<QThread*, TaskNode*> m_Threads;  // one record per registered pool thread
    MutexNode m_Mutex;                        // guards m_Threads
    OSS_TaskPriority_t m_Priority;            // of every pool thread
};

#endif
