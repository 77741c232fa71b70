// A record's lock held past a moment is said by its holder once it lets
// go (CLockHoldReport over the lock registry): real files under fcntl
// locks, another process kept out meanwhile, and the holds timed by the
// registry's clock made the test's own, so that a hold is as long as a
// case says on a machine of any pace.

#include "LockHoldReport.h"

#include "EventCodes.h"
#include "FileLockRegistry.h"
#include "OSSLinuxFile.h"
#include "RecordLockWait.h"
#include "RecordingFactory.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <time.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

// Named apart: the folder's tests are compiled together.
namespace lock_hold_report_cases
{

const int READ_FLAGS = O_RDONLY | O_NONBLOCK;
const int WRITE_FLAGS = O_WRONLY | O_CREAT | O_NONBLOCK;
const unsigned int MOMENT_MS = CRecordLockWait::MOMENT_MS;
// How long a spell of the factory's lasts without a failure (its rule here).
const int64_t QUIET_MS = 10000;

// The registry's and the spells' clock in these tests.
int64_t g_NowUs = 0;
int64_t FakeNowUs()
{
    return g_NowUs;
}

enum Step_T
{
    WRITER,    // a writer object (m_Slot) of the file: a write lock
    READER,    // a reader object (m_Slot): a read lock
    LET_GO,    // object m_Slot ends
    WAIT_MS,   // m_Value ms pass
    KEPT_OUT   // another process's writer of the file is refused (-140)
};

struct HoldStep_T
{
    Step_T m_Step;
    unsigned int m_Value;
};

// A line of a hold said: its length and kind, and the end of the spell's
// count (empty for its first line).
struct Said_T
{
    unsigned int m_Ms;
    bool m_Written;
    const char* m_Count;
};

struct Case_T
{
    const char* m_Name;
    std::vector<HoldStep_T> m_Steps;
    std::vector<Said_T> m_Said;
};

const std::vector<HoldStep_T> LONG_WRITE = {{WRITER, 0}, {WAIT_MS, 2 * MOMENT_MS}, {LET_GO, 0}};
const std::vector<HoldStep_T> SHORT_READ = {{READER, 0}, {LET_GO, 0}};

std::vector<HoldStep_T> Then(std::vector<HoldStep_T> First, const std::vector<HoldStep_T>& Next)
{
    First.insert(First.end(), Next.begin(), Next.end());
    return First;
}

const Case_T CASES[] = {
    {"a hold past a moment is said with the file and how long it lasted",
     {{WRITER, 0}, {WAIT_MS, 2 * MOMENT_MS}, {KEPT_OUT, 0}, {LET_GO, 0}},
     {{2 * MOMENT_MS, true, ""}}},
    {"a hold of a moment says nothing",
     {{WRITER, 0}, {WAIT_MS, MOMENT_MS}, {KEPT_OUT, 0}, {LET_GO, 0}},
     {}},
    {"a read lock held past a moment is said as one",
     {{READER, 0}, {WAIT_MS, 3 * MOMENT_MS}, {KEPT_OUT, 0}, {LET_GO, 0}},
     {{3 * MOMENT_MS, false, ""}}},
    // Each object's part is short; the process keeps the others out for
    // all of it, its write lock turned into a read lock for the reader left.
    {"a hold lasts from the process's first holder's lock to its last one's unlock",
     {{WRITER, 0},
      {WAIT_MS, MOMENT_MS / 2},
      {READER, 1},
      {WAIT_MS, MOMENT_MS / 2},
      {LET_GO, 0},
      {WAIT_MS, MOMENT_MS / 2},
      {KEPT_OUT, 0},
      {LET_GO, 1}},
     {{3 * (MOMENT_MS / 2), true, ""}}},
    {"a second hold past a moment in the spell is not said again",
     Then(Then(LONG_WRITE, SHORT_READ), Then({{WAIT_MS, 1000}}, LONG_WRITE)),
     {{2 * MOMENT_MS, true, ""}}},
    {"the spell ends with its count once the file's holds have stayed short a while",
     Then(Then(LONG_WRITE, LONG_WRITE), Then(Then(SHORT_READ, {{WAIT_MS, QUIET_MS}}), SHORT_READ)),
     {{2 * MOMENT_MS, true, ""}, {2 * MOMENT_MS, true, ": failed 2 times, then went well"}}},
};

class LockHoldReportTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        g_NowUs = 1000000;
        FileLockRegistry::SetHoldClockForTests(&FakeNowUs);
        m_Factory.GetEventSpell()->SetRule(CFailureSpell::Rule_T{QUIET_MS, 60000, 100},
                                           [] { return g_NowUs / 1000; });
        const std::string made = m_Tree.WriteFile("persisted/system/SystemSettings.bin", std::string(64, 'x'));
        char canonical[PATH_MAX];
        ASSERT_NE(nullptr, ::realpath(made.c_str(), canonical));
        m_Path = canonical;
    }
    void TearDown() override { FileLockRegistry::SetHoldClockForTests(nullptr); }

    // The hold lines the factory said.
    std::vector<vxtest::RecordedEvent> HoldLines() const { return m_Factory.HoldReports(); }

    // 1 when another process's writer of the file is refused for a lock.
    int KeptOut() const
    {
        const std::string path = m_Path;
        return vxtest::RunInChild([&path] {
            COSSLinuxFile file(path.c_str(), WRITE_FLAGS, 0640);
            return file.GetErrorCode() == OSS_FILE_LOCKED ? 1 : 0;
        });
    }

    vxtest::TempTree m_Tree;
    vxtest::RecordingFactory m_Factory;
    std::string m_Path;
};

TEST_F(LockHoldReportTest, AHoldPastAMomentIsSaidOnceASpellWithItsFileAndLength)
{
    for (const Case_T& test : CASES)
    {
        SCOPED_TRACE(test.m_Name);
        m_Factory.ClearEvents();
        std::unique_ptr<COSSLinuxFile> objects[2];
        for (const HoldStep_T& step : test.m_Steps)
        {
            switch (step.m_Step)
            {
            case WRITER:
            case READER:
                objects[step.m_Value].reset(
                    new COSSLinuxFile(m_Path.c_str(), step.m_Step == WRITER ? WRITE_FLAGS : READ_FLAGS, 0640));
                ASSERT_EQ(0, objects[step.m_Value]->GetErrorCode());
                break;
            case LET_GO:
                objects[step.m_Value].reset();
                break;
            case WAIT_MS:
                g_NowUs += static_cast<int64_t>(step.m_Value) * 1000;
                break;
            case KEPT_OUT:
                EXPECT_EQ(1, KeptOut());
                break;
            }
        }
        const std::vector<vxtest::RecordedEvent> lines = HoldLines();
        ASSERT_EQ(test.m_Said.size(), lines.size());
        for (size_t i = 0; i < lines.size(); ++i)
        {
            const Said_T& said = test.m_Said[i];
            EXPECT_EQ(EVENT_LEVEL_WARNING, lines[i].Level);
            EXPECT_EQ(SUCCESS, lines[i].Code);
            EXPECT_EQ(CLockHoldReport::Reason(m_Path.c_str(), said.m_Ms, said.m_Written) + said.m_Count,
                      lines[i].Text);
        }
    }
}

// On the monotonic clock: a hold made long on purpose (twice a moment) is
// past a moment on a machine of any pace, and says at least that. The
// tests' captures keep it apart from what the code under test says, which
// they count: any test's process may hold a lock that long on a starved
// machine.
TEST_F(LockHoldReportTest, AHoldOnTheMonotonicClockIsSaidWithItsLength)
{
    FileLockRegistry::SetHoldClockForTests(nullptr);
    vxtest::StdoutCapture printed;
    {
        COSSLinuxFile writer(m_Path.c_str(), WRITE_FLAGS, 0640);
        ASSERT_EQ(0, writer.GetErrorCode());
        struct timespec pause = {0, static_cast<long>(2 * MOMENT_MS) * 1000000L};
        while (::nanosleep(&pause, &pause) != 0)
        {
        }
        EXPECT_EQ(1, KeptOut());
    }
    const std::string said = printed.Stop();
    EXPECT_EQ(std::string::npos, said.find("Held the")) << said;
    EXPECT_TRUE(m_Factory.Events().empty());
    const std::vector<vxtest::RecordedEvent> lines = HoldLines();
    ASSERT_EQ(1u, lines.size());
    EXPECT_NE(std::string::npos, printed.HoldReports().find(lines[0].Text)) << printed.HoldReports();
    const std::string prefix = "Held the write lock of " + m_Path + " for ";
    ASSERT_EQ(0u, lines[0].Text.find(prefix)) << lines[0].Text;
    EXPECT_GE(std::strtol(lines[0].Text.c_str() + prefix.size(), nullptr, 10), static_cast<long>(2 * MOMENT_MS));
}

}  // namespace lock_hold_report_cases
