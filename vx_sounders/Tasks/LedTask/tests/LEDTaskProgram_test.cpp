// led_task run as a real program over FIFOs: it plays the default pattern,
// takes a pattern command, answers the liveness poll and ends on "Shutdown";
// started again while a condition stands, or having missed its command, it
// shows the condition as the error-status word holds it;
// under a file size limit too small for its PID file it says so, leaves no
// PID file cut short and serves its pipe all the same. A wait for what its
// LED shows ends at the first write that no play it may show holds (another
// writer on the device among them).

#include "DatabaseErrorStatusMessage.h"
#include "EventCodes.h"
#include "FifoReader.h"
#include "ProgressDeadline.h"
#include "PtyDevice.h"
#include "RecordingFactory.h"
#include "TaskProgram.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace
{

// One play of a pattern: Flashes flashes of Colour.
struct Play_T
{
    char m_Colour;
    int m_Flashes;
};

const Play_T GREEN_PLAY = {'g', 1};  // the default pattern
const Play_T RED_PLAY = {'r', 3};    // the unit too hot (pattern 7)
const Play_T AMBER_PLAY = {'a', 1};  // the transducer unplugged (pattern 2)
// The task back at its start once no condition stands: the default's
// colour written once more before its plays.
const Play_T RESTART = {'g', 0};

std::string PlayName(const Play_T& Play)
{
    return std::to_string(Play.m_Flashes) + " x '" + std::string(1, Play.m_Colour) + "'";
}

// One life of the LED task as its device takes it: every write a colour
// letter or "o" (off) with its NUL; the start's lone write of the default
// green, then plays, each its flashes (the colour, then "o") and one more
// "o". A wait for a play ends as soon as a write comes that no play the
// task may be playing holds (a foreign writer on the device, a pattern
// that should not show): such writes are never progress toward the play.
class LedPlays
{
public:
    static const char START_COLOUR = 'g';
    static const char OFF = 'o';

    // Takes in Bytes, judged against Playing (the plays the task may show
    // meanwhile), until a play of Awaited ends; true once one has. The
    // bytes after that end stay for the next wait.
    bool Take(const std::string& Bytes, const Play_T& Awaited, const std::vector<Play_T>& Playing)
    {
        m_Pending += Bytes;
        size_t used = 0;
        bool ended = false;
        while (!ended && m_Wrong.empty() && m_Pending.size() - used >= 2)
        {
            ended = Write(m_Pending[used], m_Pending[used + 1], Awaited, Playing);
            used += 2;
        }
        m_Pending.erase(0, used);
        return ended;
    }

    // Reads Device until a play of Awaited ends (true), or a wrong write
    // comes or nothing moves toward that play for the wait's idle time
    // (false; Story says which).
    bool Await(vxtest::ReadEnd& Device, const Play_T& Awaited, const std::vector<Play_T>& Playing)
    {
        if (Take(std::string(), Awaited, Playing))
        {
            return true;
        }
        vxtest::ProgressDeadline deadline;
        bool ended = false;
        size_t taken = 0;
        // (Looks at what came since its last look: it may be asked again.)
        const auto judge = [&](const std::string& Received) {
            if (!ended && m_Wrong.empty())
            {
                ended = Take(Received.substr(taken), Awaited, Playing);
                taken = Received.size();
                if (m_Colour == Awaited.m_Colour && m_Flashes <= Awaited.m_Flashes)
                {
                    deadline.ProgressIfNew("flash " + std::to_string(m_Flashes) + " of a play of " +
                                           PlayName(Awaited));
                }
            }
            return ended || !m_Wrong.empty();
        };
        // What the wait's last look found, after its deadline, is judged too.
        if (!judge(Device.ReadUntil(judge, deadline)))
        {
            m_Wrong = "no play of " + PlayName(Awaited) + " ended: " + deadline.Describe();
        }
        return ended;
    }

    // Whether a write fitted no play, what was wrong ("" when nothing was)
    // and the writes so far.
    bool Refused() const { return m_Refused; }
    std::string Story() const { return m_Wrong + "; the writes: " + m_Writes; }

private:
    // One write; true when it ends a play of Awaited.
    bool Write(char Letter, char End, const Play_T& Awaited, const std::vector<Play_T>& Playing)
    {
        m_Writes += Letter;
        if (End != '\0')
        {
            return Refuse(Letter, "without its NUL");
        }
        if (!m_Started)
        {
            m_Started = true;
            return Letter == START_COLOUR ? false : Refuse(Letter, "as the start's write");
        }
        if (m_Colour == 0)
        {
            // A play begins.
            if (Letter == OFF || !Holds(Playing, Letter, 1))
            {
                return Refuse(Letter, "to begin a play");
            }
            m_Colour = Letter;
            m_Flashes = 1;
            m_Off = false;
            m_Restart = Letter == START_COLOUR && Holds(Playing, START_COLOUR, 0, true);
            return false;
        }
        if (!m_Off)
        {
            if (Letter == OFF)
            {
                m_Off = true;
                return false;
            }
            if (m_Restart && Letter == m_Colour)
            {
                // The write before was the lone one of the task's start.
                m_Restart = false;
                return false;
            }
            return Refuse(Letter, "where a flash's \"o\" belongs");
        }
        if (Letter == m_Colour && Holds(Playing, Letter, m_Flashes + 1))
        {
            ++m_Flashes;
            m_Off = false;
            return false;
        }
        const Play_T played = {m_Colour, m_Flashes};
        m_Colour = 0;
        if (Letter != OFF || !Holds(Playing, played.m_Colour, played.m_Flashes, true))
        {
            return Refuse(Letter, "after " + PlayName(played));
        }
        return played.m_Colour == Awaited.m_Colour && played.m_Flashes == Awaited.m_Flashes;
    }

    // Whether a play of Playing has Colour and Flashes flashes (Whole), or
    // at least that many.
    static bool Holds(const std::vector<Play_T>& Playing, char Colour, int Flashes, bool Whole = false)
    {
        for (const Play_T& play : Playing)
        {
            if (play.m_Colour == Colour && (Whole ? play.m_Flashes == Flashes : play.m_Flashes >= Flashes))
            {
                return true;
            }
        }
        return false;
    }

    bool Refuse(char Letter, const std::string& Where)
    {
        m_Refused = true;
        m_Wrong = "write " + std::to_string(m_Writes.size()) + " '" + std::string(1, Letter) + "' " + Where +
                  " fits no play the task may show";
        return false;
    }

    std::string m_Pending;  // what came after the last play awaited, or a write's first byte
    std::string m_Writes;   // the writes' letters, in order
    std::string m_Wrong;
    bool m_Refused = false;
    bool m_Started = false;
    char m_Colour = 0;       // of the play under way, 0 between plays
    int m_Flashes = 0;       // its flashes so far
    bool m_Off = false;      // its last flash's "o" written
    bool m_Restart = false;  // its first write may have been the start's (RESTART playing)
};

// The judge of the waits below takes a life of the task as it writes it,
// and refuses one write of another writer's wherever it falls, within the
// play it falls in.
TEST(LedPlaysTest, TakesALifeWholeAndRefusesAForeignWriteAnywhereInIt)
{
    const auto writes = [](const std::string& Letters) {
        std::string bytes;
        for (const char letter : Letters)
        {
            bytes += std::string(1, letter) + '\0';
        }
        return bytes;
    };
    // The start's green, two green plays, two red ones (the awaited).
    const std::string life = "g" "goo" "goo" "rororoo" "rororoo";
    const auto judge = [&](const std::string& Letters) {
        LedPlays plays;
        const std::string bytes = writes(Letters);
        const bool first = plays.Take(bytes, RED_PLAY, {GREEN_PLAY, RED_PLAY});
        const bool second = first && plays.Take(std::string(), RED_PLAY, {GREEN_PLAY, RED_PLAY});
        return std::make_pair(second, plays.Refused());
    };
    EXPECT_EQ(std::make_pair(true, false), judge(life));
    for (size_t at = 0; at < life.size(); ++at)
    {
        std::string foreign = life;
        foreign.insert(at, "g");
        EXPECT_EQ(std::make_pair(false, true), judge(foreign)) << "\"g\" written before write " << at + 1;
    }

    // The task back at its start between plays (no condition stands).
    const std::string back = writes("g" "rororoo" "g" "goo");
    LedPlays restarted;
    EXPECT_TRUE(restarted.Take(back, GREEN_PLAY, {RED_PLAY, RESTART, GREEN_PLAY})) << restarted.Story();
    LedPlays playing;
    EXPECT_FALSE(playing.Take(back, GREEN_PLAY, {RED_PLAY, GREEN_PLAY}));
    EXPECT_TRUE(playing.Refused()) << playing.Story();
}

class LEDTaskProgramTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_Env.UseTree(m_Tree);
        m_OwnPipe = m_Tree.Path("led.fifo");
        if (::mkfifo(m_OwnPipe.c_str(), 0600) != 0)
        {
            throw std::runtime_error("mkfifo " + m_OwnPipe + ": " + std::strerror(errno));
        }
        m_Env.Set("IPC_LED_TASK", m_OwnPipe);
        m_ErrorHandler.reset(new vxtest::FifoReader(m_Tree.Path("errorhandler.fifo")));
        m_Env.Set("IPC_ERROR_HANDLER_TASK", m_ErrorHandler->Path());
        m_Device.reset(new vxtest::PtyDevice());
        m_Env.Set("LED_DEVICE_PATH", m_Device->Path());
        m_Program.reset(new vxtest::TaskProgram(m_Tree.PidDir()));
    }

    void TearDown() override { m_Program.reset(); }

    vxtest::TempTree m_Tree;
    vxtest::EnvGuard m_Env;
    std::string m_OwnPipe;
    std::unique_ptr<vxtest::FifoReader> m_ErrorHandler;
    std::unique_ptr<vxtest::PtyDevice> m_Device;
    std::unique_ptr<vxtest::TaskProgram> m_Program;
};

TEST_F(LEDTaskProgramTest, PlaysPatternsAnswersAndEndsOnShutdown)
{
    m_Program->Launch({LED_TASK_PATH});
    const pid_t task = m_Program->TaskPid();
    ASSERT_GT(task, 0) << m_Program->ReadOutputToEnd();
    EXPECT_EQ(0, m_Program->LauncherExitCode());
    ASSERT_TRUE(m_Program->ReadOutputUntil("because LED Task starting"));

    LedPlays led;
    EXPECT_TRUE(led.Await(*m_Device, GREEN_PLAY, {GREEN_PLAY})) << led.Story();

    m_Program->SendCommand(m_OwnPipe, "LedSetPattern:7");
    EXPECT_TRUE(led.Await(*m_Device, RED_PLAY, {GREEN_PLAY, RED_PLAY})) << led.Story();

    m_Program->SendCommand(m_OwnPipe, "Are You Alive?");
    const std::string ack = std::string("LEDTask:ACK_LEDTask\0", 20);
    EXPECT_NE(std::string::npos, m_ErrorHandler->ReadUntil(ack).find(ack));

    m_Program->SendCommand(m_OwnPipe, "Bogus");
    EXPECT_TRUE(m_Program->ReadOutputUntil("in LEDTask::Start because Command decode Unknown"));

    m_Program->SendCommand(m_OwnPipe, "Shutdown");
    int status = 0;
    ASSERT_TRUE(m_Program->WaitForExit(task, &status));
    const std::string output = m_Program->ReadOutputToEnd();
    EXPECT_NE(std::string::npos, output.find("(-135) @ ")) << output;
    EXPECT_NE(std::string::npos, output.find("in LEDTask::Start because LED Task ending")) << output;
    EXPECT_TRUE(m_Program->PidFiles().empty());
}

// The unit too hot (ambient: red three times), raised as any task's event
// reporter raises it: the command to the LED task and the bit in the
// error-status word. The LED task killed and started again shows it from
// its first play, once its first step's green is written, never green
// again while it stands; a condition that comes to stand without its
// command (one lost) shows too; each cleared, green comes back.
TEST_F(LEDTaskProgramTest, StartedAgainWhileAConditionStandsItShowsItNotGreen)
{
    vxtest::RecordingFactory unit;
    unit.SetTaskName("EnvironmentMonitorTask");
    CDatabaseErrorStatusMessage errorStatus(&unit);
    unit.SetDBErrorStatusMessageInterface(&errorStatus);
    m_Program->Launch({LED_TASK_PATH});
    pid_t task = m_Program->TaskPid();
    ASSERT_GT(task, 0) << m_Program->ReadOutputToEnd();
    unit.SendEvent(6, AMBIENT_TOO_HOT, "CEnvMonDataCollector::CheckAmbientTemp", "Ambient Temp Too Hot reading :9500");
    LedPlays firstLife;
    EXPECT_TRUE(firstLife.Await(*m_Device, RED_PLAY, {GREEN_PLAY, RED_PLAY})) << firstLife.Story();

    ASSERT_EQ(0, ::kill(task, SIGKILL));
    ASSERT_TRUE(m_Program->WaitForExit(task, nullptr));
    ::unlink((m_Tree.PidDir() + "/" + std::to_string(task) + ".txt").c_str());
    m_Device->ReadAvailable();
    m_Program->Launch({LED_TASK_PATH});
    task = m_Program->TaskPid();
    ASSERT_GT(task, 0) << m_Program->ReadOutputToEnd();
    // The first write is the green every start writes; none after it (a
    // task showing green while the unit is too hot has failed, however
    // long it goes on).
    LedPlays led;
    ASSERT_TRUE(led.Await(*m_Device, RED_PLAY, {RED_PLAY})) << "the condition standing shown, never green: "
                                                            << led.Story();
    EXPECT_TRUE(led.Await(*m_Device, RED_PLAY, {RED_PLAY})) << "the condition standing shown, never green: "
                                                            << led.Story();

    // The transducer unplugged, its command lost: the word alone tells it.
    ASSERT_EQ(0, errorStatus.UpdateErrorStatus(ErrorStatusBitOfPattern(2), 0));
    EXPECT_TRUE(led.Await(*m_Device, AMBER_PLAY, {RED_PLAY, AMBER_PLAY})) << led.Story();
    ASSERT_EQ(0, errorStatus.UpdateErrorStatus(0, ErrorStatusBitOfPattern(2)));
    unit.SendEvent(6, AMBIENT_COOLED_DOWN, "CEnvMonDataCollector::CheckAmbientTemp", "Ambient Temp Ok Now reading :7000");
    EXPECT_TRUE(led.Await(*m_Device, GREEN_PLAY, {RED_PLAY, AMBER_PLAY, RESTART, GREEN_PLAY})) << led.Story();

    m_Program->SendCommand(m_OwnPipe, "Shutdown");
    ASSERT_TRUE(m_Program->WaitForExit(task, nullptr));
}

TEST_F(LEDTaskProgramTest, UnderAFileSizeLimitThePidFileFailsWholeAndTheTaskLives)
{
    if (!vxtest::ProgramsRunUnderAFileSizeLimit())
    {
        GTEST_SKIP() << "the sanitizer's runtime cannot run under a file size limit";
    }
    // The error-status record's 20 bytes fit; the PID file's four lines do not.
    vxtest::TaskProgram::LaunchOptions_T limited;
    limited.m_FileSizeLimit = 24;
    m_Program->Launch({LED_TASK_PATH}, limited);
    ASSERT_TRUE(m_Program->ReadOutputUntil("in CTaskPidFile::WritePidFile because failed to write PID file "))
        << m_Program->Output();
    EXPECT_NE(std::string::npos, m_Program->Output().find("LEDTask:" + std::string(std::strerror(EFBIG)) + " (27) @ "))
        << m_Program->Output();
    const pid_t task = m_Program->ForkedTask();
    ASSERT_GT(task, 0) << m_Program->Output();
    EXPECT_EQ(1, m_Program->LauncherExitCode());
    EXPECT_TRUE(m_Program->PidFiles().empty());

    m_Program->SendCommand(m_OwnPipe, "Are You Alive?");
    const std::string ack = std::string("LEDTask:ACK_LEDTask\0", 20);
    EXPECT_NE(std::string::npos, m_ErrorHandler->ReadUntil(ack).find(ack));
    m_Program->SendCommand(m_OwnPipe, "Shutdown");
    int status = 0;
    ASSERT_TRUE(m_Program->WaitForExit(task, &status));
    EXPECT_TRUE(m_Program->ReadOutputUntil("in LEDTask::Start because LED Task ending")) << m_Program->Output();
}

TEST_F(LEDTaskProgramTest, WithoutItsPipeMainReturnsMinusOne)
{
    m_Env.Set("IPC_LED_TASK", m_Tree.Path("missing.fifo"));
    m_Program->Launch({LED_TASK_PATH});
    const std::string output = m_Program->ReadOutputToEnd();
    EXPECT_EQ(255, m_Program->LauncherExitCode()) << output;
    EXPECT_NE(std::string::npos, output.find("in main() because Failed to create LEDTask Task")) << output;
    EXPECT_TRUE(m_Program->PidFiles().empty());
}

}
