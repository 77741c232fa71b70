// The upgrade task object run in this test's process: its life timer on a
// clock the test drives, its pipe commands, its construction. The task
// binds the fixed DEZEZ port, so each run is made in a forked child with a
// network namespace of its own (lo with 10.0.0.5/8).

#include "DEZEZTask.h"
#include "DezezTestSetup.h"
#include "DezezToolMessages.h"
#include "DisplayPeer.h"
#include "EventCodes.h"
#include "FifoReader.h"
#include "ProgressDeadline.h"
#include "RecordingFactory.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace
{

using namespace dezeztest;

void WritePipe(const std::string& Path, const std::string& Command)
{
    const int fd = ::open(Path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0)
    {
        const std::string message = Command + '\0';
        (void)!::write(fd, message.data(), message.size());
        ::close(fd);
    }
}

// The life test's clock is also its driver: every reading is one second
// later and first queues what the task finds at that second (a datagram
// on its port, or a line in its pipe), so each pass of the task's loop
// finds its poll ready, takes it and reads the clock again. No real time
// is involved; the test runs as fast as the task does, emulated or not.
// A run with a tool wakes the task with datagrams only: the task serves
// its pipe first, so lines queued there would hold a datagram back.
struct LifeScript_T
{
    long long m_Now = 1000000;
    long long m_Start = 1000000;
    long long m_Cap = 0;             // seconds: then "Shutdown" instead
    bool m_Type2EverySecond = false; // refused by the task: no longer life
    bool m_CommandAt200 = false;     // accepted: life from then on (and type 2 before and after)
    int m_Sender = -1;
    sockaddr_in m_To{};
    std::string m_Pipe;
};
LifeScript_T g_Life;

time_t LifeClock()
{
    const long long second = ++g_Life.m_Now - g_Life.m_Start;
    const auto send = [](const vxtest::DezezBytes_T& Packet) {
        ::sendto(g_Life.m_Sender, Packet.data(), Packet.size(), 0, reinterpret_cast<const sockaddr*>(&g_Life.m_To),
                 sizeof(g_Life.m_To));
    };
    if (second >= g_Life.m_Cap)
    {
        WritePipe(g_Life.m_Pipe, "Shutdown");
    }
    else if (g_Life.m_CommandAt200 && second == 200)
    {
        send(vxtest::DezezCommand(1, vxtest::DEZEZ_IDENTIFY));
    }
    else if (g_Life.m_Type2EverySecond || g_Life.m_CommandAt200)
    {
        send(vxtest::DezezPacket(2, static_cast<uint8_t>(second), 0));
    }
    else
    {
        WritePipe(g_Life.m_Pipe, "Are You Alive?");
    }
    return static_cast<time_t>(g_Life.m_Now);
}

// The clock of a task whose loop runs on a thread of its own: it stands
// still unless the test moves it.
std::atomic<long long> g_StillTime(1000000);
time_t StillClock()
{
    return static_cast<time_t>(g_StillTime.load());
}

// Events with exactly Text so far.
size_t CountEvents(const vxtest::RecordingFactory& Factory, const std::string& Text)
{
    size_t count = 0;
    for (const vxtest::RecordedEvent& event : Factory.Events())
    {
        count += event.Text == Text ? 1 : 0;
    }
    return count;
}

// Waits until more than Before events with Text are there (false when
// none came within the tests' wait for one sign of life).
bool WaitForEvent(const vxtest::RecordingFactory& Factory, const std::string& Text, size_t Before)
{
    vxtest::ProgressDeadline deadline;
    return deadline.Await([&]() { return CountEvents(Factory, Text) > Before; }, 5);
}

// Results of the checks made in the child, 0 when all held.
enum ChildResult_T
{
    CHILD_OK = 0,
    CHILD_CONSTRUCTION = 10,
    CHILD_SOCKET = 11,
    CHILD_RESULT = 12,
    CHILD_EVENTS = 13,
    CHILD_LIFE = 14,
    CHILD_ACK = 15
};

class DEZEZTaskTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_Setup.MakePipes();
        m_Setup.m_Env.Set("IPC_LED_TASK", m_Setup.m_Tree.Path("no-led.fifo"));
    }

    // Runs Check in a child with its own network namespace; its result.
    int InNamespace(const std::function<int()>& Check)
    {
        return vxtest::RunInNetworkNamespace({"10.0.0.5/8"}, Check);
    }

    DezezSetup m_Setup;
    const std::string& m_OwnPipe = m_Setup.m_OwnPipe;
    std::unique_ptr<vxtest::FifoReader>& m_ErrorHandler = m_Setup.m_ErrorHandler;
};

const char* const NO_NAMESPACE = "network namespaces cannot be created here (needs root and unshare(CLONE_NEWNET)): "
                                 "the task binds the fixed DEZEZ port";

TEST_F(DEZEZTaskTest, LifeEndsThreeHundredSecondsAfterTheLastAcceptedPacket)
{
    if (!vxtest::CanUseNetworkNamespace())
    {
        GTEST_SKIP() << NO_NAMESPACE;
    }
    const struct
    {
        const char* m_Name;
        bool m_Type2EverySecond;
        bool m_CommandAt200;
    } cases[] = {
        {"no tool", false, false},
        {"type 2 every second", true, false},
        {"an identify command at 200 s", false, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.m_Name);
        const int result = InNamespace([&]() -> int {
            const int sender = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
            if (sender < 0)
            {
                return CHILD_SOCKET;
            }
            g_Life.m_Sender = sender;
            g_Life.m_To.sin_family = AF_INET;
            g_Life.m_To.sin_port = htons(DEZEZTask::PORT);
            g_Life.m_To.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            g_Life.m_Pipe = m_OwnPipe;
            g_Life.m_Type2EverySecond = c.m_Type2EverySecond;
            g_Life.m_CommandAt200 = c.m_CommandAt200;
            // A task still running at 310 s (1000 s with the command) is
            // told to shut down, which fails the check below.
            g_Life.m_Cap = c.m_CommandAt200 ? 1000 : 310;
            g_Life.m_Start = g_Life.m_Now;
            vxtest::RecordingFactory factory;
            DEZEZTask task(&factory, LifeClock, &m_Setup.m_Settings);
            if (task.GetErrorCode() != SUCCESS)
            {
                return CHILD_CONSTRUCTION;
            }
            const KoraEventCode_T ended = task.Start(1);
            const long long endedAt = g_Life.m_Now - g_Life.m_Start;
            ::close(sender);
            if (ended != TASK_TIMED_OUT)
            {
                return CHILD_RESULT;
            }
            if (!factory.HasEvent(SUCCESS, "DEZEZTask Starting for a finite time of 300 seconds") ||
                !factory.HasEvent(TASK_TIMED_OUT, "DEZEZTask Task ending"))
            {
                return CHILD_EVENTS;
            }
            const bool extended = endedAt >= 500;
            return extended == c.m_CommandAt200 && endedAt >= 300 ? CHILD_OK : CHILD_LIFE;
        });
        EXPECT_EQ(CHILD_OK, result);
    }
}

TEST_F(DEZEZTaskTest, ToolSilentForThirtySecondsOnTheTasksClockIsNoLongerServed)
{
    if (!vxtest::CanUseNetworkNamespace())
    {
        GTEST_SKIP() << NO_NAMESPACE;
    }
    std::string report;
    const int result = vxtest::RunInNetworkNamespace(
        {"10.0.0.5/8", "10.0.0.6/8"},
        [&](std::string& Report) -> int {
            // Two tools on their own addresses; the answers go to a third
            // socket, as broadcasts reach every tool.
            vxtest::DisplayPeer toolA("10.0.0.5");
            vxtest::DisplayPeer toolB("10.0.0.6");
            vxtest::DisplayPeer answers("127.0.0.1");
            DezezSettings_T settings = m_Setup.m_Settings;
            settings.m_AnswerAddress = "127.0.0.1";
            settings.m_AnswerPort = answers.LocalPort();
            vxtest::RecordingFactory factory;
            DEZEZTask task(&factory, StillClock, &settings);
            if (task.GetErrorCode() != SUCCESS)
            {
                return CHILD_CONSTRUCTION;
            }
            KoraEventCode_T ended = SUCCESS;
            std::thread loop([&task, &ended]() { ended = task.Start(1); });

            const auto send = [](const vxtest::DisplayPeer& Tool, const vxtest::DezezBytes_T& Packet) {
                Tool.Send(Packet, "10.0.0.5", DEZEZTask::PORT);
            };
            const auto acknowledged = [&answers](uint8_t Sequence) {
                vxtest::DezezBytes_T answer;
                vxtest::ProgressDeadline deadline;
                return answers.Receive(&answer, deadline) && answer == Ack(Sequence);
            };
            // The loop is bound and has finished with every packet sent so
            // far once it answers a liveness poll sent after them.
            const std::string alive = std::string("DEZEZTask:ACK_DEZEZTask") + '\0';
            const auto settled = [&]() {
                WritePipe(m_OwnPipe, "Are You Alive?");
                return m_ErrorHandler->ReadUntil(alive).find(alive) != std::string::npos;
            };
            const auto refused = [&](const vxtest::DisplayPeer& Tool, const vxtest::DezezBytes_T& Packet,
                                     const std::string& From) {
                const std::string text = "packet refused: another upgrade tool is being served (from " + From + ")";
                const size_t before = CountEvents(factory, text);
                send(Tool, Packet);
                vxtest::DezezBytes_T answer;
                return WaitForEvent(factory, text, before) && !answers.Receive(&answer, 0);
            };

            const struct
            {
                const char* m_Name;
                std::function<bool()> m_Run;
            } steps[] = {
                {"the task listens", settled},
                {"tool A starts a transfer",
                 [&]() {
                     send(toolA, vxtest::DezezCommand(1, vxtest::DEZEZ_TRANSFER));
                     return acknowledged(1);
                 }},
                {"tool A sends data",
                 [&]() {
                     send(toolA, vxtest::DezezData(2, {'a'}));
                     return acknowledged(2) && settled();
                 }},
                {"tool B is refused while tool A has been silent for 29 s",
                 [&]() {
                     g_StillTime += 29;
                     return refused(toolB, vxtest::DezezCommand(3, vxtest::DEZEZ_TRANSFER), "10.0.0.6");
                 }},
                {"tool B is served once tool A has been silent for 30 s",
                 [&]() {
                     g_StillTime += 1;
                     send(toolB, vxtest::DezezCommand(4, vxtest::DEZEZ_TRANSFER));
                     return acknowledged(4);
                 }},
                {"tool B sends data",
                 [&]() {
                     send(toolB, vxtest::DezezData(5, {'b'}));
                     return acknowledged(5);
                 }},
                {"tool A is refused", [&]() { return refused(toolA, vxtest::DezezData(6, {'c'}), "10.0.0.5"); }},
            };
            bool allDone = true;
            for (const auto& step : steps)
            {
                if (!step.m_Run())
                {
                    Report = std::string("failed: ") + step.m_Name;
                    allDone = false;
                    break;
                }
            }
            WritePipe(m_OwnPipe, "Shutdown");
            loop.join();
            if (!allDone)
            {
                return CHILD_RESULT;
            }
            if (ended != SHUTDOWN_TASK_REQUEST ||
                !factory.HasEvent(DEZEZ_FAILURE, "upgrade tool 10.0.0.5 silent for 30 s: no longer served"))
            {
                return CHILD_EVENTS;
            }
            // Tool B's transfer started the file afresh.
            return m_Setup.DumpBeingWritten() == "b" ? CHILD_OK : CHILD_LIFE;
        },
        &report);
    EXPECT_EQ(CHILD_OK, result) << report;
}

TEST_F(DEZEZTaskTest, PipeCommandsAndASecondStart)
{
    if (!vxtest::CanUseNetworkNamespace())
    {
        GTEST_SKIP() << NO_NAMESPACE;
    }
    const int result = InNamespace([&]() -> int {
        vxtest::RecordingFactory factory;
        DEZEZTask task(&factory, nullptr, &m_Setup.m_Settings);
        if (task.GetErrorCode() != SUCCESS)
        {
            return CHILD_CONSTRUCTION;
        }
        WritePipe(m_OwnPipe, "Are You Alive?");
        WritePipe(m_OwnPipe, "Shutdown");
        if (task.Start(1) != SHUTDOWN_TASK_REQUEST)
        {
            return CHILD_RESULT;
        }
        if (m_ErrorHandler->ReadUntil(std::string("DEZEZTask:ACK_DEZEZTask") + '\0') !=
            std::string("DEZEZTask:ACK_DEZEZTask") + '\0')
        {
            return CHILD_ACK;
        }
        // Bound already: no second bind, and a text that is no command ends it.
        WritePipe(m_OwnPipe, "Bogus");
        if (!task.IsBound() || task.Start(1) != PIPE_COMMAND_UNKNOWN)
        {
            return CHILD_RESULT;
        }
        if (factory.HasEvent(EINVAL) || factory.HasEvent(EADDRINUSE) ||
            !factory.HasEvent(PIPE_COMMAND_UNKNOWN, "Command decode Unknown") ||
            !factory.HasEvent(PIPE_COMMAND_UNKNOWN, "DEZEZTask Task ending"))
        {
            return CHILD_EVENTS;
        }
        // Other known words do nothing.
        return task.HandlePipeCommand("EnablePinging") == SUCCESS && task.HandlePipeCommand("Shutdown") == -135
                   ? CHILD_OK
                   : CHILD_RESULT;
    });
    EXPECT_EQ(CHILD_OK, result);
}

TEST_F(DEZEZTaskTest, ConstructionStopsAtTheFirstFailure)
{
    vxtest::RecordingFactory factory;
    m_Setup.m_Env.Unset("IPC_DEZEZ_TASK");
    DEZEZTask task(&factory, nullptr, &m_Setup.m_Settings);
    EXPECT_EQ(NO_ENVIRONMENT_VARIABLE_FOUND, task.GetErrorCode());
    EXPECT_TRUE(factory.HasEvent(NO_ENVIRONMENT_VARIABLE_FOUND, "failed to construct DEZEZ instance"));
    EXPECT_EQ("DEZEZTask", factory.GetTaskName());
    // Nothing was made that needs the protocol object.
    EXPECT_FALSE(m_Setup.m_Tree.Exists("app/DobVersion.txt"));

    DEZEZTask none(nullptr);
    EXPECT_EQ(NO_FACTORY_PRESENT, none.GetErrorCode());
}

}
