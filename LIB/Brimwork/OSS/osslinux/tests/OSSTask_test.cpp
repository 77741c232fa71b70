// OSS tasks with real threads: creation, priorities, shutdown, sleep, join,
// callbacks, the main task and the task-information file.

#include "OSSTask.h"
#include "OSSTestSupport.h"
#include "eCrashAbort.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <thread>
#include <vector>

namespace
{

using osstest::WaitUntil;

// What a task saw of itself.
struct Seen
{
    // The starting values of these fields differ from what a test expects to find, so a field that
    // was never written shows up as a failure.
    std::atomic<int> Entered{0};
    std::atomic<int> Nice{1000};
    std::atomic<int> Lwp{0};
    std::atomic<uint32_t> SleepResult{0xFFFFFFFF};
    std::atomic<bool> WasRunning{false};
    std::atomic<bool> SameThread{false};
    std::atomic<bool> Mmi{true};
};

// Runs on the task's own thread, because the current task, the thread id and the nice value all
// belong to the caller.
void Record(Seen* What)
{
    TaskNode* self = OSS_GetCurrentTask();
    What->Lwp = static_cast<int>(gettid());
    What->Nice = getpriority(PRIO_PROCESS, gettid());
    What->WasRunning = OSS_IsTaskRunning(self);
    What->SameThread = OSS_CompareThreadID(self) && OSS_GetThreadID(self) == static_cast<uint32_t>(gettid());
    What->Mmi = OSS_IsMMIThread();
    // Raised last: a test that sees Entered above 0 can rely on the other fields being set.
    ++What->Entered;
}

// Records, then sleeps (60 s: only a shutdown ends it early) once.
void RecordAndSleep(void* Argument)
{
    Seen* seen = static_cast<Seen*>(Argument);
    Record(seen);
    // SleepResult keeps 0xFFFFFFFF until the sleep returns, so a read before that cannot pass for
    // a result code.
    seen->SleepResult = OSS_TaskSleepMillisecs(OSS_GetCurrentTask(), 60000);
}

// Sleeps in a loop until shut down, as OSS tasks do.
void SleepUntilShutdown(void*)
{
    TaskNode* self = OSS_GetCurrentTask();
    while (OSS_IsTaskRunning(self))
    {
        OSS_TaskSleepMillisecs(self, 1000);
    }
}

// True while the task is blocked on its own sleep event. Tests use it to know that the entry
// function has reached its sleep and that everything before it is done.
bool Sleeping(TaskNode* Task)
{
    return __atomic_load_n(&Task->m_pWaitingOn, __ATOMIC_ACQUIRE) == &Task->m_SleepEvent;
}

// Fixture that starts the OSS layer for each test and stops it afterwards. The timer task is
// already listed when a test begins, so a test's own tasks come ahead of _TimerTask in _pTaskList.
// Task records and their arguments mostly live on the test's stack, so a test has to join its
// tasks before it returns.
class OSSTaskTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_EQ(0u, m_Log.StartCode()); }

    // Shutdown and join; the join's code.
    static uint32_t End(TaskNode* Task)
    {
        OSS_TaskShutdown(Task);
        return OSS_TaskJoin(Task);
    }

    osstest::StartedOSS m_Log;
};

TEST_F(OSSTaskTest, RunsSleepsAndEndsOnShutdown)
{
    Seen seen;
    TaskNode task;
    ASSERT_EQ(0u, OSS_LinuxTaskCreate(RecordAndSleep, &seen, 0, 5, &task, "/src/Zentropd/Poller.cpp:12"));
    EXPECT_EQ(OSS_KIND_TASK, task.m_Kind);
    EXPECT_EQ(OSS_TASK_MAGIC, task.m_Magic);
    EXPECT_STREQ("Poller.cpp:12", task.m_pName);
    EXPECT_EQ(nullptr, task.m_pParent);
    // Once the task sleeps, Record has finished and the fields of seen can be compared.
    ASSERT_TRUE(WaitUntil([&task] { return Sleeping(&task); }));
    EXPECT_TRUE(seen.WasRunning);
    EXPECT_TRUE(seen.SameThread);
    EXPECT_FALSE(seen.Mmi);
    EXPECT_EQ(static_cast<uint32_t>(seen.Lwp), OSS_GetThreadID(&task));
    // The lookups must agree in every direction: LWP id to task, pthread id to task, and each id
    // to the other.
    EXPECT_EQ(&task, _ossGetTaskFromLWP(seen.Lwp));
    EXPECT_EQ(&task, _ossGetTaskFromPThreadId(task.m_ThreadId));
    pthread_t thread = 0;
    uint32_t lwp = 0;
    EXPECT_TRUE(_ossConvertLWP2pthread_t(seen.Lwp, &thread));
    EXPECT_TRUE(pthread_equal(thread, task.m_ThreadId));
    EXPECT_TRUE(_ossConvertpthread_t2LWP(task.m_ThreadId, &lwp));
    EXPECT_EQ(static_cast<uint32_t>(seen.Lwp), lwp);
    // Called from the test thread, which is not the task's thread.
    EXPECT_FALSE(OSS_CompareThreadID(&task));

    EXPECT_EQ(0u, OSS_TaskShutdown(&task));
    // Joining a task that was not shut down prints a message to stdout, so an empty capture shows
    // that the shutdown was recognised.
    vxtest::StdoutCapture capture;
    EXPECT_EQ(0u, OSS_TaskJoin(&task));
    EXPECT_EQ("", capture.Stop()) << "a task that left properly is not reported";
    EXPECT_EQ(OSS_TASK_NOT_RUNNING, seen.SleepResult.load()) << "the 60-s sleep ended with the shutdown";
    EXPECT_EQ(1, seen.Entered.load());
    // A successful join clears the name and both ids and destroys the sleep event, so whatever a
    // test needs from the record must be read before the join.
    EXPECT_EQ(static_cast<uint32_t>(OSS_TASK_STATE_JOINED), task.m_State);
    EXPECT_EQ(nullptr, task.m_pName);
    EXPECT_EQ(0u, task.m_LwpId);
    EXPECT_EQ(0u, task.m_DebuggerId);
    EXPECT_EQ(OSS_KIND_NONE, task.m_SleepEvent.m_Kind);
    EXPECT_FALSE(_ossConvertLWP2pthread_t(seen.Lwp, &thread));
    // The variable held a valid thread from the lookup above, so the zero was written by the
    // failed lookup.
    EXPECT_EQ(0u, static_cast<uint64_t>(thread));
    EXPECT_EQ(OSS_TASK_INVALID, OSS_TaskShutdown(&task)) << "a joined record is no longer shut down";
}

TEST_F(OSSTaskTest, AFullSleepReturnsZero)
{
    struct Result
    {
        // Zero is the expected result, so the pending mark has to be another value.
        std::atomic<uint32_t> Sleep{0xFFFFFFFF};
    } result;
    TaskNode task;
    ASSERT_EQ(0u, OSS_LinuxTaskCreate(
                      [](void* Argument) {
                          static_cast<Result*>(Argument)->Sleep = OSS_TaskSleepMillisecs(OSS_GetCurrentTask(), 5);
                      },
                      &result, 0, 4, &task, "short"));
    ASSERT_TRUE(WaitUntil([&result] { return result.Sleep != 0xFFFFFFFF; }));
    EXPECT_EQ(0u, result.Sleep.load());
    EXPECT_EQ(0u, End(&task));
}

TEST_F(OSSTaskTest, ShutdownBeforeTheThreadStartsSkipsTheEntryFunction)
{
    Seen seen;
    TaskNode task;
    // The new thread's first step waits for the internal lock.
    OSSInternal_Lock();
    ASSERT_EQ(0u, OSS_LinuxTaskCreate(RecordAndSleep, &seen, 0, 5, &task, "early"));
    EXPECT_EQ(0u, OSS_TaskShutdown(&task));
    // Only now can the new thread get past its first step. It finds the shutdown already made and
    // leaves without calling RecordAndSleep, so Entered stays 0.
    OSSInternal_Unlock();
    vxtest::StdoutCapture capture;
    EXPECT_EQ(0u, OSS_TaskJoin(&task));
    EXPECT_EQ("", capture.Stop());
    EXPECT_EQ(0, seen.Entered.load());
}

TEST_F(OSSTaskTest, PriorityOutOfRangeRunsAtTheInheritedNiceValue)
{
    Seen seen;
    TaskNode task;
    // A new Linux thread inherits its creator's nice value, which is what the task must keep when
    // its priority cannot be converted.
    const int creatorNice = getpriority(PRIO_PROCESS, gettid());
    ASSERT_EQ(0u, OSS_LinuxTaskCreate(RecordAndSleep, &seen, 0, 8, &task, "eight"));
    ASSERT_TRUE(WaitUntil([&seen] { return seen.Entered > 0; }));
    EXPECT_EQ(creatorNice, seen.Nice.load());
    OSS_TaskPriority_t priority = 0;
    // The record still reports the requested 8, although no nice value was applied for it;
    // creation itself succeeded too.
    EXPECT_EQ(0u, OSS_TaskGetPriority(&task, &priority));
    EXPECT_EQ(8, priority);
    EXPECT_TRUE(osstest::LogCapture::Contains(
        "(_PrepareRootTaskAttributes): Failed to convert OSS priority 8 to linux equivalent for Task:eight"));
    EXPECT_EQ(0u, End(&task));
}

TEST_F(OSSTaskTest, PrioritiesBecomeNiceValues)
{
    // Nice values below 0 need CAP_SYS_NICE.
    bool mayRaise = false;
    // Linux keeps the nice value per thread, so the attempt is made on a short-lived thread and
    // the test thread, whose value the tasks inherit, stays unchanged. The join makes mayRaise
    // readable.
    std::thread([&mayRaise] { mayRaise = setpriority(PRIO_PROCESS, gettid(), -1) == 0; }).join();
    // Indexed by OSS priority: 0 gives nice 19, 5 gives 0 and 7 gives -20, so a higher OSS
    // priority means a lower nice value.
    const int nice[] = {19, 16, 12, 8, 4, 0, -4, -20};
    for (OSS_TaskPriority_t priority = 0; priority <= 7; ++priority)
    {
        SCOPED_TRACE(priority);
        if (nice[priority] < 0 && !mayRaise)
        {
            std::printf("skipped: priority %d needs CAP_SYS_NICE for nice %d\n", priority, nice[priority]);
            continue;
        }
        Seen seen;
        TaskNode task;
        ASSERT_EQ(0u, OSS_LinuxTaskCreate(RecordAndSleep, &seen, 0, priority, &task, "prio"));
        ASSERT_TRUE(WaitUntil([&seen] { return seen.Entered > 0; }));
        EXPECT_EQ(nice[priority], seen.Nice.load());
        EXPECT_EQ(0u, OSS_TaskSetPriority(&task, 1));
        // Read from outside through the LWP id, which getpriority accepts for a single thread on
        // Linux; priority 1 stands for nice 16.
        EXPECT_EQ(16, getpriority(PRIO_PROCESS, task.m_LwpId));
        EXPECT_EQ(0u, End(&task));
    }
    if (!mayRaise)
    {
        // Marked as skipped only after the loop, so the priorities that need no privilege have
        // been checked by then.
        GTEST_SKIP() << "no CAP_SYS_NICE: the priorities with negative nice values were not checked";
    }
}

TEST_F(OSSTaskTest, NullAndInvalidRecords)
{
    TaskNode never;
    // An all-zero record lacks the magic number and the running state that creation sets, so the
    // calls see a task that never existed.
    std::memset(&never, 0, sizeof(never));
    OSS_TaskPriority_t priority = 0;
    EXPECT_EQ(OSS_TASK_INVALID, OSS_TaskGetPriority(nullptr, &priority));
    EXPECT_EQ(OSS_TASK_MISSING_OUTPUT, OSS_TaskGetPriority(&never, nullptr));
    EXPECT_EQ(OSS_TASK_INVALID, OSS_TaskSetPriority(nullptr, 3));
    EXPECT_EQ(OSS_TASK_INVALID, OSS_TaskShutdown(nullptr));
    EXPECT_EQ(OSS_TASK_INVALID, OSS_TaskShutdown(&never));
    EXPECT_EQ(OSS_TASK_INVALID, OSS_LinuxTaskCreate(SleepUntilShutdown, nullptr, 0, 3, nullptr, "null"));
    EXPECT_FALSE(OSS_IsTaskRunning(nullptr));
    EXPECT_EQ(OSS_TASK_NOT_RUNNING, OSS_TaskSleepMillisecs(&never, 10));
    // The test thread is no OSS task: it has no current record, its priority reads as
    // OSS_PRIORITY_MAIN, and setting that priority is refused.
    EXPECT_EQ(nullptr, OSS_GetCurrentTask());
    EXPECT_EQ(OSS_PRIORITY_MAIN, OSS_TaskGetCurrentTaskPriority());
    EXPECT_EQ(OSS_TASK_INVALID, OSS_TaskSetCurrentTaskPriority(3));
    // Without a record the function gives the caller's own thread id.
    EXPECT_EQ(static_cast<uint32_t>(gettid()), OSS_GetThreadID(nullptr));
    EXPECT_FALSE(OSS_IsMMIThread());
    // Filled with 7 first, so that the zeros below prove all three outputs were written.
    uint32_t statistics[3] = {7, 7, 7};
    OSS_GetTaskStackStatistics(&statistics[0], &statistics[1], &statistics[2]);
    EXPECT_EQ((std::vector<uint32_t>{0, 0, 0}), std::vector<uint32_t>(statistics, statistics + 3));

    vxtest::StdoutCapture capture;
    EXPECT_EQ(OSS_TASK_INVALID, OSS_TaskJoin(&never));
    // The text shows "(null)" because the zeroed record has no name.
    EXPECT_EQ("Task: (null) hasn't been shut down properly\n", capture.Stop());
}

TEST_F(OSSTaskTest, AFailedJoinLeavesTheRecordIntact)
{
    struct SelfJoin
    {
        std::atomic<uint32_t> Result{0xFFFFFFFF};
    } selfJoin;
    TaskNode task;
    ASSERT_EQ(0u, OSS_LinuxTaskCreate(
                      [](void* Argument) {
                          TaskNode* self = OSS_GetCurrentTask();
                          // A thread cannot join itself. The refusal must leave the task usable,
                          // so it then sleeps until the test shuts it down and joins it properly.
                          static_cast<SelfJoin*>(Argument)->Result = OSS_TaskJoin(self);
                          SleepUntilShutdown(nullptr);
                      },
                      &selfJoin, 0, 4, &task, "selfjoin"));
    // The task stores its join result before it first sleeps, so the result is there once this
    // wait ends.
    ASSERT_TRUE(WaitUntil([&task] { return Sleeping(&task); }));
    EXPECT_EQ(OSS_TASK_JOIN_DEADLOCK, selfJoin.Result.load());
    EXPECT_EQ(static_cast<uint32_t>(OSS_TASK_STATE_RUNNING), task.m_State);
    EXPECT_STREQ("selfjoin", task.m_pName);
    // A successful join would have destroyed the sleep event and cleared the name; here both are
    // still in place.
    EXPECT_EQ(OSS_KIND_EVENT, task.m_SleepEvent.m_Kind);
    EXPECT_EQ(0u, End(&task));
}

TEST_F(OSSTaskTest, ADuplicateCreateLeavesTheListAlone)
{
    TaskNode task;
    ASSERT_EQ(0u, OSS_LinuxTaskCreate(SleepUntilShutdown, nullptr, 0, 4, &task, "once"));
    ASSERT_TRUE(WaitUntil([&task] { return Sleeping(&task); }));
    // A fatal text already set: the fatal stop returns.
    eCrash_assert("earlier", "here.cpp", 1);
    vxtest::StdoutCapture capture;
    EXPECT_EQ(OSS_FAILURE, OSS_LinuxTaskCreate(SleepUntilShutdown, nullptr, 0, 4, &task, "twice"));
    // The second create takes the fatal path, which returns here only because a fatal text was set
    // earlier.
    EXPECT_NE(std::string::npos, capture.Stop().find("TslAbort: OSS Task created twice! (-1) at "));
    EXPECT_STREQ("once", task.m_pName);
    EXPECT_EQ(&task, _pTaskList);
    // The record is still linked once, directly ahead of the timer task; linking it a second time
    // would have broken this chain.
    EXPECT_EQ(&_TimerTask, task.m_pNext) << "the task started by OSS_Start";
    EXPECT_TRUE(OSS_IsTaskRunning(&task));
    EXPECT_EQ(0u, End(&task));
    EXPECT_EQ(&_TimerTask, _pTaskList);
}

// Callbacks receive nothing but the task, so they leave their traces in these globals, which the
// test reads after the task has been joined.
std::vector<TaskNode*> s_Entered;
std::vector<TaskNode*> s_Exited;
std::vector<int> s_Order;
// Notes the task and the mark 1; EntryB notes only the mark 2, so s_Order shows which of the two
// ran first.
void EntryA(TaskNode* Task)
{
    s_Entered.push_back(Task);
    s_Order.push_back(1);
}
void EntryB(TaskNode*)
{
    s_Order.push_back(2);
}
void Exit(TaskNode* Task)
{
    s_Exited.push_back(Task);
}

TEST_F(OSSTaskTest, EntryAndExitCallbacks)
{
    // EntryA is registered before EntryB, so one task start leaves {2, 1} in s_Order.
    OSS_TaskRegisterEntryCallback(EntryA);
    OSS_TaskRegisterEntryCallback(EntryB);
    OSS_TaskRegisterExitCallback(Exit);
    TaskNode task;
    ASSERT_EQ(0u, OSS_LinuxTaskCreate(SleepUntilShutdown, nullptr, 0, 4, &task, "called"));
    EXPECT_EQ(0u, End(&task));
    EXPECT_EQ(std::vector<TaskNode*>{&task}, s_Entered);
    EXPECT_EQ(std::vector<TaskNode*>{&task}, s_Exited);
    EXPECT_EQ((std::vector<int>{2, 1}), s_Order) << "the most recently registered runs first";

    OSS_TaskUnRegisterEntryCallback(EntryA);
    OSS_TaskUnRegisterEntryCallback(EntryB);
    OSS_TaskUnRegisterExitCallback(Exit);
    // The second removal finds Exit already gone and must do no harm.
    OSS_TaskUnRegisterExitCallback(Exit);
    ASSERT_EQ(0u, OSS_LinuxTaskCreate(SleepUntilShutdown, nullptr, 0, 4, &task, "not called"));
    EXPECT_EQ(0u, End(&task));
    // Both counts stay at 1 from the first task, so the second one called neither EntryA nor Exit.
    EXPECT_EQ(1u, s_Entered.size());
    EXPECT_EQ(1u, s_Exited.size());
}

TEST_F(OSSTaskTest, StressOfCreateShutdownAndJoin)
{
    // The fixed seed repeats the same sequence of delays on every run, though thread scheduling
    // still varies.
    std::mt19937 random(12345);
    std::uniform_int_distribution<int> delay(0, 400);
    const int rounds = 250;
    const int perRound = 4;
    for (int round = 0; round < rounds; ++round)
    {
        // The records belong to one round, so all four tasks must be joined before the array goes
        // out of scope.
        TaskNode tasks[perRound];
        for (TaskNode& task : tasks)
        {
            ASSERT_EQ(0u, OSS_LinuxTaskCreate(SleepUntilShutdown, nullptr, 0, 4, &task, "stress"));
        }
        for (TaskNode& task : tasks)
        {
            // A pause of 0 to 400 microseconds lets the shutdown reach a task at different points
            // of its start or its sleep. Over 250 rounds of 4 tasks that makes 1000 shutdowns.
            usleep(static_cast<useconds_t>(delay(random)));
            ASSERT_EQ(0u, OSS_TaskShutdown(&task));
        }
        for (TaskNode& task : tasks)
        {
            ASSERT_EQ(0u, OSS_TaskJoin(&task));
        }
    }
    // All stress tasks are unlinked again, leaving the timer task alone in the list.
    EXPECT_EQ(&_TimerTask, _pTaskList);
    EXPECT_EQ(nullptr, _TimerTask.m_pNext);
}

// ---- the main task and the task-information file ----

struct MainRun
{
    // Borrowed from the fixture's log, which outlives the run.
    const vxtest::TempTree* Tree;
    // Holds the lines read from the file, followed by the rows expected in it, so both halves can
    // be compared after the main task has ended.
    std::vector<std::string> FileWithTwo;
    std::vector<std::string> FileWithOne;
    TaskNode* First = nullptr;
    TaskNode* Second = nullptr;
    TaskNode* Main = nullptr;
    bool Mmi = false;
    OSS_TaskPriority_t MainPriority = 0;
    // The shutdown and join codes combined with OR; it stays 0 only if every call returned 0.
    uint32_t Ends = 0;
};

// Builds the line the information file should hold for a task. It must be called while the task is
// still listed, since a join clears the name and ids it prints.
std::string Row(const TaskNode* Task)
{
    char row[256];
    // Widths and gaps must match the file exactly: priority 7 in an 8-wide column after a
    // two-space gap gives nine spaces, the 7, and two more spaces, which the test searches for.
    std::snprintf(row, sizeof(row), "%p %12lu  %12d  %8u  %8d  %s", static_cast<const void*>(Task),
                  static_cast<unsigned long>(Task->m_ThreadId), static_cast<int>(Task->m_DebuggerId), Task->m_LwpId,
                  static_cast<int>(Task->m_Priority), Task->m_pName);
    return row;
}

// Runs as the main task and only collects results in MainRun; the test checks them once OSS_Init
// has returned.
void MainTask(void* Argument)
{
    MainRun* run = static_cast<MainRun*>(Argument);
    run->Main = OSS_GetCurrentTask();
    run->Mmi = OSS_IsMMIThread();
    run->MainPriority = OSS_TaskGetCurrentTaskPriority();
    // Static storage lets the lambdas below name the records without a capture, and keeps the
    // pointers in MainRun valid after this function returns.
    static TaskNode first, second;
    run->First = &first;
    run->Second = &second;
    OSS_LinuxTaskCreate(SleepUntilShutdown, nullptr, 0, 4, &first, "/src/First.cpp:10");
    // The first task must be running before the second is created, which fixes their order in the
    // list and in the file.
    WaitUntil([] { return Sleeping(&first); });
    OSS_LinuxTaskCreate(SleepUntilShutdown, nullptr, 0, 5, &second, "Second");
    WaitUntil([] { return Sleeping(&second); });
    const std::string path = run->Tree->Path("tmp/osstaskinfo");
    run->FileWithTwo = vxtest::Lines(run->Tree->ReadFile("tmp/osstaskinfo"));
    // Expected rows go in list order, newest first: second, first, main, timer.
    run->FileWithTwo.push_back(Row(&second));
    run->FileWithTwo.push_back(Row(&first));
    run->FileWithTwo.push_back(Row(run->Main));
    run->FileWithTwo.push_back(Row(&_TimerTask));
    run->Ends |= OSS_TaskShutdown(&first) | OSS_TaskJoin(&first);
    // Read again after the join, when the row of the first task must be gone and the others
    // unchanged.
    run->FileWithOne = vxtest::Lines(run->Tree->ReadFile("tmp/osstaskinfo"));
    run->FileWithOne.push_back(Row(&second));
    run->FileWithOne.push_back(Row(run->Main));
    run->FileWithOne.push_back(Row(&_TimerTask));
    run->Ends |= OSS_TaskShutdown(&second) | OSS_TaskJoin(&second);
}

TEST_F(OSSTaskTest, MainTaskAndTaskInformationFile)
{
    MainRun run;
    run.Tree = &m_Log.Tree();
    // MainTask has finished when this returns, so run can be read without further waiting.
    EXPECT_EQ(0u, OSS_Init(MainTask, &run));
    EXPECT_TRUE(run.Mmi);
    EXPECT_EQ(OSS_PRIORITY_MAIN, run.MainPriority);
    EXPECT_EQ(0u, run.Ends);
    EXPECT_EQ(nullptr, _pTaskList);

    const std::string header1 = " OSSTaskId   pthread Id   Debugger Id    LWP Id  Priority  Name";
    const std::string header2 =
        "---------- ------------  ------------  --------  --------  ------------------------------------------";
    // Lines of the file, then the rows expected, newest first; the timer
    // task started before the main task.
    ASSERT_EQ(10u, run.FileWithTwo.size());
    EXPECT_EQ(header1, run.FileWithTwo[0]);
    EXPECT_EQ(header2, run.FileWithTwo[1]);
    // Compares the expected rows at 6 to 9 with the rows read at 2 to 5.
    EXPECT_EQ((std::vector<std::string>(run.FileWithTwo.begin() + 6, run.FileWithTwo.end())),
              (std::vector<std::string>(run.FileWithTwo.begin() + 2, run.FileWithTwo.begin() + 6)));
    EXPECT_NE(std::string::npos, run.FileWithTwo[2].find("Second"));
    EXPECT_NE(std::string::npos, run.FileWithTwo[3].find("First.cpp:10"));
    EXPECT_NE(std::string::npos, run.FileWithTwo[4].find("MainThread"));
    EXPECT_NE(std::string::npos, run.FileWithTwo[5].find("  OSSTimer.cpp:"));
    EXPECT_NE(std::string::npos, run.FileWithTwo[5].find("         7  ")) << "priority 7";
    // One task fewer: two header lines, three rows read and three expected make 8.
    ASSERT_EQ(8u, run.FileWithOne.size());
    EXPECT_EQ((std::vector<std::string>(run.FileWithOne.begin() + 5, run.FileWithOne.end())),
              (std::vector<std::string>(run.FileWithOne.begin() + 2, run.FileWithOne.begin() + 5)));
    EXPECT_EQ(header1 + "\n" + header2 + "\n", m_Log.Tree().ReadFile("tmp/osstaskinfo"))
        << "every task has left, the timer task joined by OSS_Stop";
    struct stat info;
    ASSERT_EQ(0, stat(m_Log.Tree().Path("tmp/osstaskinfo").c_str(), &info));
    // The mask drops the file type and keeps the permission and special bits, so a stray setuid or
    // sticky bit would fail here too.
    EXPECT_EQ(0644u, info.st_mode & 07777);
}

// A link, a FIFO (no reader: an open for writing would wait), a directory
// or a second name of another file at the path is refused and logged, left
// as it is, and never written through; no task waits on it.
TEST_F(OSSTaskTest, AnEntryPlantedAtTheInformationFileIsRefused)
{
    // The link kinds lead to this file, so a write through the planted entry would change its
    // text.
    const std::string target = m_Log.Tree().WriteFile("tmp/target", "kept as it is\n");
    const std::string path = m_Log.Tree().Path("tmp/osstaskinfo");
    for (const std::string& kind : osstest::PlantedKinds())
    {
        SCOPED_TRACE(kind);
        // Clears the path for planting. In later rounds it is already gone, so a failure here does
        // not matter.
        unlink(path.c_str()); // written when the timer task started
        ASSERT_EQ(0, vxtest::PlantEntry(kind, target, path));
        struct stat before;
        // lstat describes the entry itself; stat would follow a symbolic link to its target.
        ASSERT_EQ(0, lstat(path.c_str(), &before));
        TaskNode task;
        // Starting and ending a task changes the task list, which makes the library try to write
        // the file.
        ASSERT_EQ(0u, OSS_LinuxTaskCreate(SleepUntilShutdown, nullptr, 0, 4, &task, "planted"));
        EXPECT_EQ(0u, End(&task)) << "the task list never waits on the entry";
        struct stat after;
        ASSERT_EQ(0, lstat(path.c_str(), &after));
        // The same inode and mode mean that the entry was neither replaced nor given other
        // permissions.
        EXPECT_EQ(before.st_ino, after.st_ino);
        EXPECT_EQ(before.st_mode, after.st_mode);
        EXPECT_EQ("kept as it is\n", m_Log.Tree().ReadFile("tmp/target"));
        // A second name of a file is itself a regular file, so it is refused for its link count
        // and logged with its own text.
        const std::string refusal = kind == "hard link" ? "Task information file has other hard links, refused "
                                                        : "Task information file is a link or not a regular file, refused ";
        EXPECT_TRUE(m_Log.Contains(refusal + path));
        // A directory needs rmdir, every other kind unlink; the path must be free for the next
        // kind.
        ASSERT_EQ(0, S_ISDIR(after.st_mode) ? rmdir(path.c_str()) : unlink(path.c_str()));
    }
}

}
