// OSS timers served by the real timer task. Rounds of the timer task are
// counted by a timer that fires on every round, so the tests assert counts
// and order, never how long anything took.

#include "OSSTestSupport.h"
#include "OSSTimer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace
{

using osstest::WaitUntil;

// The zeroed m_Magic marks a record as not created, the same value a destroyed record has, and
// Named's destructor relies on it.
OssTimer Zeroed()
{
    OssTimer timer;
    std::memset(&timer, 0, sizeof(timer));
    return timer;
}

// Calls in the order the timer task made them, by name.
using CallLog = osstest::EventLog;

class OSSTimerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(0u, m_Oss.StartCode());
        ASSERT_EQ(0u, OSS_LinuxTimerCreate(&m_Tick, "tick"));
        // With a first delay and an interval of 0 the timer is due again as soon as it is
        // rescheduled, so one call stands for one round.
        ASSERT_EQ(0u, OSS_TimerStartRepeatWithIntialTime(&m_Tick, 0, 0, CountRound, &m_Rounds));
    }
    // Destroyed here, before the members go, because the timer task holds the addresses of m_Tick
    // and m_Rounds.
    void TearDown() override { OSS_TimerDestroy(&m_Tick); }

    static void CountRound(void* Rounds) { ++*static_cast<std::atomic<int>*>(Rounds); }

    // Returns once the timer task has served Count more whole rounds.
    bool WaitRounds(int Count)
    {
        // The round in progress may be half served: one more.
        const int until = m_Rounds + Count + 1;
        // With 7 rounds counted and Count 3 the wait ends at 11: the first tick may close a round
        // already under way, the next three are whole.
        return WaitUntil([this, until] { return m_Rounds >= until; });
    }

    osstest::StartedOSS m_Oss;
    OssTimer m_Tick = Zeroed();
    // Atomic because the timer task increments it while the test thread reads it.
    std::atomic<int> m_Rounds{0};
};

// A named timer whose callback logs its name and then does Action. The
// timer task calls it by address: a timer the test left running (an
// assertion ended the test early) is destroyed with it.
struct Named
{
    Named(const std::string& TheName, CallLog* TheLog) : Name(TheName), Log(TheLog) {}
    // The body runs before any member is destroyed, so Name, Log and Action still exist while the
    // timer is being taken away. A record that was never created, or that a callback already
    // destroyed, has m_Magic 0 and is skipped.
    ~Named()
    {
        if (Timer.m_Magic == OSS_TIMER_MAGIC)
        {
            OSS_TimerDestroy(&Timer);
        }
    }
    // Not copyable: the timer task keeps the addresses of this object and its Timer, and a copied
    // record would carry a valid m_Magic without having been created itself.
    Named(const Named&) = delete;
    Named& operator=(const Named&) = delete;
    std::string Name;
    CallLog* Log;
    OssTimer Timer = Zeroed();
    // May be empty, in which case the callback only logs.
    std::function<void(Named&)> Action;
};

// The name is logged before the action runs, so a test that has seen the name can't assume that
// the action is finished. An action may free another Named, but not its own, whose Action is still
// executing.
void CallNamed(void* Parameter)
{
    Named* named = static_cast<Named*>(Parameter);
    named->Log->Add(named->Name);
    if (named->Action)
    {
        named->Action(*named);
    }
}

// Takes one record through its states in order: not created, stopped, running, stopped, running,
// destroyed and created again. Each step depends on the state that the step before it left.
TEST_F(OSSTimerTest, RecordChecksAndCodes)
{
    OssTimer timer = Zeroed();
    EXPECT_EQ(OSS_TIMER_INVALID, OSS_TimerStart(&timer, 10, CountRound, &m_Rounds, 0)) << "not created";
    EXPECT_EQ(OSS_TIMER_INVALID, OSS_TimerDestroy(&timer));
    ASSERT_EQ(0u, OSS_LinuxTimerCreate(&timer, "/src/Zentropd/Daemon.cpp:77"));
    EXPECT_EQ(OSS_KIND_TIMER, timer.m_Kind);
    // Only the part after the last slash of the given name is kept.
    EXPECT_STREQ("Daemon.cpp:77", timer.m_pName);
    EXPECT_EQ(OSS_TIMER_MAGIC, timer.m_Magic);
    EXPECT_EQ(OSS_TIMER_INVALID, OSS_LinuxTimerCreate(&timer, "again")) << "created twice";

    // Set to the opposite of the expected answer, so a call that returns 0 without writing the
    // flag is noticed.
    bool running = true;
    EXPECT_EQ(0u, OSS_TimerGetInfo(&timer, &running));
    EXPECT_FALSE(running);
    EXPECT_EQ(OSS_TIMER_NOT_RUNNING, OSS_TimerStop(&timer));
    // Long enough that the timer stays running, and is not served, while the codes are checked.
    const uint32_t hour = 3600000;
    ASSERT_EQ(0u, OSS_TimerStart(&timer, hour, CountRound, &m_Rounds, 0));
    EXPECT_EQ(OSS_TIMER_ALREADY_RUNNING, OSS_TimerStart(&timer, hour, CountRound, &m_Rounds, 1));
    EXPECT_EQ(OSS_TIMER_ALREADY_RUNNING, OSS_TimerStartRepeatWithIntialTime(&timer, 0, 10, CountRound, &m_Rounds));
    EXPECT_EQ(0u, OSS_TimerGetInfo(&timer, &running));
    EXPECT_TRUE(running);
    EXPECT_EQ(OSS_MISSING_ARGUMENT, OSS_TimerGetInfo(&timer, nullptr));
    EXPECT_EQ(0u, OSS_TimerStop(&timer));
    EXPECT_EQ(OSS_TIMER_NOT_RUNNING, OSS_TimerStop(&timer));

    ASSERT_EQ(0u, OSS_TimerStart(&timer, hour, CountRound, &m_Rounds, 0));
    EXPECT_EQ(0u, OSS_TimerDestroy(&timer)) << "a running timer is stopped by destroy";
    EXPECT_EQ(OSS_KIND_NONE, timer.m_Kind);
    EXPECT_EQ(0u, timer.m_Magic);
    EXPECT_EQ(nullptr, timer.m_pName);
    // Unlike start and destroy, the query accepts a destroyed record: it returns 0 and reports it
    // as not running.
    EXPECT_EQ(0u, OSS_TimerGetInfo(&timer, &running));
    EXPECT_FALSE(running);
    EXPECT_EQ(OSS_TIMER_INVALID, OSS_TimerDestroy(&timer));
    EXPECT_EQ(0u, OSS_LinuxTimerCreate(&timer, "reborn")) << "a destroyed record may be created again";
    EXPECT_EQ(OSS_TIMER_INVALID, OSS_LinuxTimerCreate(nullptr, "x"));
    EXPECT_EQ(OSS_TIMER_INVALID, OSS_TimerStart(nullptr, 1, CountRound, nullptr, 0));
}

TEST_F(OSSTimerTest, AOneShotTimerFiresOnceAndIsThenStopped)
{
    CallLog log;
    Named once{"once", &log};
    ASSERT_EQ(0u, OSS_LinuxTimerCreate(&once.Timer, "once"));
    ASSERT_EQ(0u, OSS_TimerStart(&once.Timer, 30, CallNamed, &once, 0));
    ASSERT_TRUE(WaitUntil([&log] { return log.Count("once") == 1; }));
    bool running = true;
    // Read as soon as the name is logged, perhaps while the callback is still in progress, so a
    // one-shot timer has to count as stopped before its callback is called.
    EXPECT_EQ(0u, OSS_TimerGetInfo(&once.Timer, &running));
    EXPECT_FALSE(running);
    EXPECT_EQ(OSS_TIMER_NOT_RUNNING, OSS_TimerStop(&once.Timer));
    ASSERT_TRUE(WaitRounds(5));
    EXPECT_EQ(1u, log.Count("once"));
    EXPECT_EQ(0u, OSS_TimerDestroy(&once.Timer));
}

TEST_F(OSSTimerTest, ARepeatingTimerFiresUntilStopped)
{
    struct Row
    {
        uint32_t FirstMs;
        uint32_t RepeatMs;
        bool WithInitialTime;
    };
    // The first row is due at once and then every 50 ms, the second after 40 ms and then on every
    // round. The third uses the plain start with its repeat flag set, where the one delay of 20 ms
    // also serves as the interval.
    const std::vector<Row> rows = {{0, 50, true}, {40, 0, true}, {20, 20, false}};
    for (const Row& row : rows)
    {
        CallLog log;
        Named repeating{"r", &log};
        ASSERT_EQ(0u, OSS_LinuxTimerCreate(&repeating.Timer, "repeating"));
        const uint32_t started =
            row.WithInitialTime
                ? OSS_TimerStartRepeatWithIntialTime(&repeating.Timer, row.FirstMs, row.RepeatMs, CallNamed, &repeating)
                : OSS_TimerStart(&repeating.Timer, row.FirstMs, CallNamed, &repeating, 1);
        ASSERT_EQ(0u, started);
        ASSERT_TRUE(WaitUntil([&log] { return log.Count("r") >= 3; })) << row.FirstMs << "/" << row.RepeatMs;
        bool running = false;
        EXPECT_EQ(0u, OSS_TimerGetInfo(&repeating.Timer, &running));
        EXPECT_TRUE(running);
        // m_Time holds the first delay until the timer is first served, then the interval: in the
        // second row it goes from 40 to 0.
        EXPECT_EQ(row.RepeatMs, repeating.Timer.m_Time) << "rescheduled at the interval";
        EXPECT_EQ(0u, OSS_TimerStop(&repeating.Timer));
        // Counted only after the stop has returned; a call logged later than this would make the
        // two counts differ.
        const size_t calls = log.Count("r");
        ASSERT_TRUE(WaitRounds(3));
        EXPECT_EQ(calls, log.Count("r")) << "no call after the stop returned";
        EXPECT_EQ(0u, OSS_TimerDestroy(&repeating.Timer));
    }
}

// What a callback does to its own timer or to another one, and the calls
// that follow over the next rounds.
struct ChangeRow
{
    const char* What;
    // Action of timer a's callback, given a and b.
    std::function<void(Named& A, Named& B, std::vector<uint32_t>& Codes)> Action;
    bool ARepeats;
    bool BRepeats;
    // Leaves out the leading "start", which the test checks separately.
    std::vector<std::string> Calls;   // the whole sequence once things settle
    std::vector<uint32_t> Codes;      // what the callback's calls returned
};

// For each row a starter callback starts a and then b, a's action changes one of the two timers,
// and the log and the returned codes are compared once further rounds have passed. Every row has
// to end with all three timers stopped or destroyed, since the closing loop expects none of them
// to be running.
TEST_F(OSSTimerTest, CallbacksMayStartStopAndDestroyAnyTimer)
{
    const std::vector<ChangeRow> rows = {
        {"a stops its own repeating timer",
         [](Named& A, Named&, std::vector<uint32_t>& Codes) { Codes.push_back(OSS_TimerStop(&A.Timer)); }, true, false,
         {"a", "b"}, {0}},
        {"a restarts its own one-shot timer twice",
         [](Named& A, Named&, std::vector<uint32_t>& Codes) {
             // Each run adds one code, so the first two runs restart the timer and the third does
             // nothing. That makes three calls of a in all, with b's turn coming before the
             // restarted ones.
             if (Codes.size() < 2)
             {
                 Codes.push_back(OSS_TimerStart(&A.Timer, 0, CallNamed, &A, 0));
             }
         },
         false, false, {"a", "b", "a", "a"}, {0, 0}},
        {"a destroys its own repeating timer",
         [](Named& A, Named&, std::vector<uint32_t>& Codes) { Codes.push_back(OSS_TimerDestroy(&A.Timer)); }, true,
         false, {"a", "b"}, {0}},
        {"a destroys b before b's turn in the same round",
         [](Named&, Named& B, std::vector<uint32_t>& Codes) {
             // b repeats, so its absence from the expected calls shows that destroying it cancels
             // the turn it was already due for.
             if (B.Timer.m_Magic == OSS_TIMER_MAGIC)
             {
                 Codes.push_back(OSS_TimerDestroy(&B.Timer));
             }
         },
         false, true, {"a"}, {0}},
        {"a stops b and starts it again, b runs in the same round",
         [](Named&, Named& B, std::vector<uint32_t>& Codes) {
             // b is a one-shot timer and is expected exactly once: the stop must not lose the new
             // start, and the old start must not add a second call.
             Codes.push_back(OSS_TimerStop(&B.Timer));
             Codes.push_back(OSS_TimerStart(&B.Timer, 0, CallNamed, &B, 0));
         },
         false, false, {"a", "b"}, {0, 0}},
    };
    for (const ChangeRow& row : rows)
    {
        CallLog log;
        std::vector<uint32_t> codes;
        // Declared before a because a's action refers to b: a is destroyed first, so its callback
        // can't reach a b that is gone. The log and the codes come earlier still for the same
        // reason.
        Named b{"b", &log};
        Named a{"a", &log};
        a.Action = [&row, &b, &codes](Named& A) { row.Action(A, b, codes); };
        ASSERT_EQ(0u, OSS_LinuxTimerCreate(&a.Timer, "a"));
        ASSERT_EQ(0u, OSS_LinuxTimerCreate(&b.Timer, "b"));
        // Both are started from one callback, so both are due in one round, a first.
        Named starter{"start", &log};
        starter.Action = [&a, &b, &row](Named&) {
            OSS_TimerStart(&a.Timer, 0, CallNamed, &a, row.ARepeats ? 1 : 0);
            OSS_TimerStart(&b.Timer, 0, CallNamed, &b, row.BRepeats ? 1 : 0);
        };
        ASSERT_EQ(0u, OSS_LinuxTimerCreate(&starter.Timer, "starter"));
        ASSERT_EQ(0u, OSS_TimerStart(&starter.Timer, 0, CallNamed, &starter, 0));
        ASSERT_TRUE(WaitUntil([&log] { return log.Count("a") >= 1; })) << row.What;
        // Gives the restarted timers time to run, and any call that should not happen time to show
        // up in the log.
        ASSERT_TRUE(WaitRounds(4));
        const std::vector<std::string> calls = log.All();
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ("start", calls.front()) << row.What;
        EXPECT_EQ(row.Calls, std::vector<std::string>(calls.begin() + 1, calls.end())) << row.What;
        EXPECT_EQ(row.Codes, codes) << row.What;
        for (OssTimer* timer : {&a.Timer, &b.Timer, &starter.Timer})
        {
            bool running = true;
            EXPECT_EQ(0u, OSS_TimerGetInfo(timer, &running));
            EXPECT_FALSE(running) << row.What << ": " << (timer->m_pName ? timer->m_pName : "destroyed");
            // The result is not checked: a row's action may already have destroyed the record,
            // which gives OSS_TIMER_INVALID.
            OSS_TimerDestroy(timer);
        }
    }
}

// A callback that destroys and frees another timer: the walk of the list
// must not touch the freed record again.
TEST_F(OSSTimerTest, ACallbackMayFreeATimerItDestroyed)
{
    CallLog log;
    std::unique_ptr<Named> victim(new Named{"victim", &log});
    Named killer{"killer", &log};
    // The killer repeats, so its first call frees the victim and the later ones find the pointer
    // empty.
    killer.Action = [&victim](Named&) {
        if (victim)
        {
            OSS_TimerDestroy(&victim->Timer);
            // The destroy before this has cleared m_Magic, so the destructor does not destroy the
            // timer a second time.
            victim.reset();
        }
    };
    ASSERT_EQ(0u, OSS_LinuxTimerCreate(&killer.Timer, "killer"));
    ASSERT_EQ(0u, OSS_LinuxTimerCreate(&victim->Timer, "victim"));
    Named starter{"start", &log};
    // The killer is started first and so has its turn before the victim, which is due in the same
    // round but must never be called.
    starter.Action = [&killer, &victim](Named&) {
        OSS_TimerStart(&killer.Timer, 0, CallNamed, &killer, 1);
        OSS_TimerStart(&victim->Timer, 0, CallNamed, victim.get(), 1);
    };
    ASSERT_EQ(0u, OSS_LinuxTimerCreate(&starter.Timer, "starter"));
    ASSERT_EQ(0u, OSS_TimerStart(&starter.Timer, 0, CallNamed, &starter, 0));
    // Three calls take the timer task through the list again after the victim's memory is gone.
    ASSERT_TRUE(WaitUntil([&log] { return log.Count("killer") >= 3; }));
    EXPECT_EQ(0u, log.Count("victim"));
    EXPECT_EQ(0u, OSS_TimerDestroy(&killer.Timer));
    OSS_TimerDestroy(&starter.Timer);
}

// The count wraps after 2^32 ms (49.7 days): a timer started just before
// the wrap is due by the unsigned difference, not never.
TEST_F(OSSTimerTest, ElapsedTimeIsRightAcrossTheWrapOfTheCount)
{
    CallLog log;
    Named late{"late", &log};
    ASSERT_EQ(0u, OSS_LinuxTimerCreate(&late.Timer, "late"));
    const uint32_t delay = 1000000;
    Named starter{"start", &log};
    // The start is moved inside a callback, on the timer task itself, so that task can't serve the
    // timer between its start and the change.
    starter.Action = [&late, &log, delay](Named&) {
        OSS_TimerStart(&late.Timer, delay, CallNamed, &late, 0);
        // Started (delay - 40) ms ago: before the count's wrap, as the
        // count is still small.
        late.Timer.m_Start = OSS_GetMillisecs() - (delay - 40);
        log.Add("start moved");
    };
    ASSERT_EQ(0u, OSS_LinuxTimerCreate(&starter.Timer, "starter"));
    ASSERT_EQ(0u, OSS_TimerStart(&starter.Timer, 0, CallNamed, &starter, 0));
    // The callback's name is logged before its action runs: the start is
    // read once the action has moved it, never while it may still be 0.
    ASSERT_TRUE(WaitUntil([&log] { return log.Count("start moved") == 1; }));
    EXPECT_EQ(1u, log.Count("start"));
    // True only while the count is below 999960 ms; with a larger count the subtraction would not
    // wrap and the test would not cover the case.
    ASSERT_GT(late.Timer.m_Start, OSS_GetMillisecs()) << "the start lies before the wrap";
    ASSERT_TRUE(WaitUntil([&log] { return log.Count("late") == 1; }));
    ASSERT_TRUE(WaitRounds(3));
    EXPECT_EQ(1u, log.Count("late"));
    OSS_TimerDestroy(&late.Timer);
    OSS_TimerDestroy(&starter.Timer);
}

TEST_F(OSSTimerTest, DumpListsTheRunningTimers)
{
    OssTimer timer = Zeroed();
    int parameter = 0;
    ASSERT_EQ(0u, OSS_LinuxTimerCreate(&timer, "dumped"));
    // The first delay and the interval differ so that the dump can't show one in place of the
    // other unnoticed.
    ASSERT_EQ(0u, OSS_TimerStartRepeatWithIntialTime(&timer, 3600000, 7200000, CountRound, &parameter));
    const uint32_t start = timer.m_Start;
    vxtest::StdoutCapture capture;
    OSS_DumpTimerInfo();
    const std::vector<std::string> lines = vxtest::Lines(capture.Stop());
    // Two framing lines and eight lines for each of two timers, the tick timer and this one: 18 in
    // all.
    ASSERT_EQ(2u + 2 * 8, lines.size());
    EXPECT_EQ("Starting Timer Dump -----------------------------------------------------", lines[0]);
    EXPECT_EQ("End Timer Dump ----------------------------------------------------------", lines.back());
    char address[128];
    std::snprintf(address, sizeof(address), "Timer Address %p ------------------------------------------------",
                  static_cast<void*>(&timer));
    char func[64], param[64];
    std::snprintf(func, sizeof(func), "Timer Func %p", reinterpret_cast<void*>(&OSSTimerTest::CountRound));
    std::snprintf(param, sizeof(param), "Timer Param  %p", static_cast<void*>(&parameter));
    // The tick timer of the fixture comes first (started first).
    const std::vector<std::string> expected = {address,
                                               func,
                                               "Timer Next (nil)",
                                               "Timer Time  3600000",
                                               "Timer Start  " + std::to_string(start),
                                               "Timer Repeat Time  7200000",
                                               "Timer Repeat   1",
                                               param};
    EXPECT_EQ(expected, std::vector<std::string>(lines.begin() + 9, lines.end() - 1));
    EXPECT_EQ(0u, OSS_TimerDestroy(&timer));
}

TEST_F(OSSTimerTest, TimersFireOnlyWhileTheTimerTaskRuns)
{
    EXPECT_EQ(0u, OSS_Stop());
    EXPECT_EQ(static_cast<uint32_t>(OSS_TASK_STATE_JOINED), _TimerTask.m_State);
    CallLog log;
    Named once{"once", &log};
    ASSERT_EQ(0u, OSS_LinuxTimerCreate(&once.Timer, "once"));
    // Starting is accepted without a timer task; the timer stays in the list until the task is
    // started again.
    ASSERT_EQ(0u, OSS_TimerStart(&once.Timer, 0, CallNamed, &once, 0));
    // A plain sleep, because WaitRounds can't work here: no rounds are counted while the task is
    // stopped.
    usleep(100000);
    EXPECT_EQ(0u, log.Count("once")) << "nothing serves the list";
    EXPECT_EQ(0u, OSS_Start());
    EXPECT_EQ(0u, OSS_Start()) << "a second start keeps the running timer task";
    ASSERT_TRUE(WaitUntil([&log] { return log.Count("once") == 1; }));
    EXPECT_EQ(0u, OSS_TimerDestroy(&once.Timer));
}

}
