// CQThreadPoolDebug on Qt's global pool and on pools of the test's own: the
// pool threads as OSS tasks in the task-information file, their end, and
// the records of threads that outlive the object.

#include "OSSTestSupport.h"
#include "QThreadPoolDebug.h"
#include "TestSupport.h"

#include <QThreadPool>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace
{

using osstest::WaitUntil;

class QThreadPoolDebugTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_EQ(0u, m_Oss.StartCode()); }

    // Rows of the task-information file whose name is Name.
    size_t RowsNamed(const std::string& Name, int Priority)
    {
        size_t count = 0;
        char tail[160];
        std::snprintf(tail, sizeof(tail), "  %8d  %s", Priority, Name.c_str());
        for (const std::string& line : vxtest::Lines(m_Oss.Tree().ReadFile("tmp/osstaskinfo")))
        {
            count += line.size() >= std::strlen(tail) &&
                             line.compare(line.size() - std::strlen(tail), std::string::npos, tail) == 0
                         ? 1
                         : 0;
        }
        return count;
    }
    size_t Rows() { return vxtest::Lines(m_Oss.Tree().ReadFile("tmp/osstaskinfo")).size() - 2; }

    static std::string PoolName(const QThreadPool* Pool)
    {
        std::ostringstream name;
        name << "QThreadPool " << static_cast<const void*>(Pool);
        return name.str();
    }

    osstest::StartedOSS m_Oss;
};

TEST_F(QThreadPoolDebugTest, TheGlobalPoolsThreadsAreListed)
{
    QThreadPool* pool = QThreadPool::globalInstance();
    pool->setMaxThreadCount(4);
    CQThreadPoolDebug* debug = new CQThreadPoolDebug(pool, 2);
    EXPECT_EQ(pool, debug->parent());
    EXPECT_EQ(-1, pool->expiryTimeout()) << "its threads never expire";
    ASSERT_TRUE(WaitUntil([this] { return Rows() == 5; })) << m_Oss.Tree().ReadFile("tmp/osstaskinfo");
    for (int n = 1; n <= 4; ++n)
    {
        EXPECT_EQ(1u, RowsNamed("Global QThreadPool Thread " + std::to_string(n), 2)) << n;
    }
    delete debug;
    EXPECT_EQ(1u, Rows()) << "only the timer task is left";
}

// Names of the records whose threads left through the exit step.
std::mutex s_ExitLock;
std::vector<std::string> s_Exited;
void NoteExit(TaskNode* Task)
{
    std::lock_guard<std::mutex> hold(s_ExitLock);
    s_Exited.push_back(Task->m_pName != nullptr ? Task->m_pName : "");
}

TEST_F(QThreadPoolDebugTest, AnEndingPoolThreadLeavesThroughTheExitStep)
{
    QThreadPool* pool = new QThreadPool;
    pool->setMaxThreadCount(2);
    new CQThreadPoolDebug(pool, 5);
    const std::string name = PoolName(pool);
    ASSERT_TRUE(WaitUntil([this] { return Rows() == 3; }));
    EXPECT_EQ(1u, RowsNamed(name + " Thread 1", 5));
    EXPECT_EQ(1u, RowsNamed(name + " Thread 2", 5));
    OSS_TaskRegisterExitCallback(NoteExit);
    delete pool; // ends its threads, then deletes its child
    OSS_TaskUnRegisterExitCallback(NoteExit);
    std::vector<std::string> exited = s_Exited;
    std::sort(exited.begin(), exited.end());
    EXPECT_EQ((std::vector<std::string>{name + " Thread 1", name + " Thread 2"}), exited);
    EXPECT_EQ(1u, Rows());
}

// The object destroyed while its pool's threads live on: their records
// leave the list but stay valid for the threads (the current-task key
// names them) until each thread ends; the sanitizer reports a record read
// after it was freed, and one never freed.
TEST_F(QThreadPoolDebugTest, RecordsOutliveTheObjectUntilTheirThreadsEnd)
{
    QThreadPool* pool = new QThreadPool;
    pool->setMaxThreadCount(2);
    CQThreadPoolDebug* debug = new CQThreadPoolDebug(pool, 1);
    const std::string name = PoolName(pool);
    ASSERT_TRUE(WaitUntil([this] { return Rows() == 3; }));
    OSS_TaskRegisterExitCallback(NoteExit);
    delete debug;
    EXPECT_EQ(1u, Rows()) << "the pool threads left the list";

    // Two jobs held until both run, so each pool thread runs one.
    std::atomic<int> running{0};
    std::mutex lock;
    std::vector<std::string> seen;
    for (int i = 0; i < 2; ++i)
    {
        pool->start(QRunnable::create([&] {
            ++running;
            WaitUntil([&running] { return running == 2; });
            const TaskNode* self = OSS_GetCurrentTask();
            std::lock_guard<std::mutex> hold(lock);
            seen.push_back(self != nullptr && self->m_pName != nullptr ? self->m_pName : "none");
        }));
    }
    EXPECT_TRUE(pool->waitForDone(20000));
    // The jobs use this frame: none may outlive it (each job's own wait is
    // bounded, so this returns).
    pool->waitForDone();
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ((std::vector<std::string>{name + " Thread 1", name + " Thread 2"}), seen);
    delete pool;
    OSS_TaskUnRegisterExitCallback(NoteExit);
    EXPECT_TRUE(s_Exited.empty()) << "no exit step for records taken out by the destructor";
    EXPECT_EQ(1u, Rows());
}

}
