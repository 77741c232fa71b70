// The upgrade task object run in this test's process: its life timer on a
// clock the test drives, its pipe commands, its construction. The task
// binds the fixed DEZEZ port, so each run is made in a forked child with a
// network namespace of its own (lo with 10.0.0.5/8).

#include "DEZEZTask.h"
#include "DezezTestSetup.h"
#include "DezezToolMessages.h"
#include "EventCodes.h"
#include "FifoReader.h"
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

std::atomic<long long> g_Now(1000000);

time_t TestClock()
{
    return static_cast<time_t>(g_Now.load());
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

    static void WritePipe(const std::string& Path, const std::string& Command)
    {
        const int fd = ::open(Path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0)
        {
            const std::string message = Command + '\0';
            (void)!::write(fd, message.data(), message.size());
            ::close(fd);
        }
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
    if (vxtest::RunningUnderEmulation())
    {
        GTEST_SKIP() << "the test's clock moves a second per millisecond of real time, faster than the emulated task "
                        "takes each packet on a loaded machine";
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
            vxtest::RecordingFactory factory;
            DEZEZTask task(&factory, TestClock, &m_Setup.m_Settings);
            if (task.GetErrorCode() != SUCCESS)
            {
                return CHILD_CONSTRUCTION;
            }
            const int sender = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
            if (sender < 0)
            {
                return CHILD_SOCKET;
            }
            sockaddr_in to;
            std::memset(&to, 0, sizeof(to));
            to.sin_family = AF_INET;
            to.sin_port = htons(DEZEZTask::PORT);
            to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            const long long start = g_Now.load();
            // The clock runs to 310 s (1000 s after a command), one second
            // per millisecond; a task still running then is told to shut
            // down, which fails the check below.
            const long long cap = c.m_CommandAt200 ? 1000 : 310;
            std::atomic<bool> done(false);
            std::thread driver([&]() {
                for (long long t = 0; t < cap && !done; ++t)
                {
                    const vxtest::DezezBytes_T packet =
                        c.m_Type2EverySecond ? vxtest::DezezPacket(2, static_cast<uint8_t>(t), 0)
                        : (c.m_CommandAt200 && t == 200) ? vxtest::DezezCommand(1, vxtest::DEZEZ_IDENTIFY)
                                                         : vxtest::DezezBytes_T();
                    if (!packet.empty())
                    {
                        ::sendto(sender, packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                                 sizeof(to));
                        // Handled before the clock moves on.
                        std::this_thread::sleep_for(std::chrono::milliseconds(5));
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    g_Now.fetch_add(1);
                }
                for (int waited = 0; waited < 5000 && !done; ++waited)
                {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
                if (!done)
                {
                    WritePipe(m_OwnPipe, "Shutdown");
                }
            });
            const KoraEventCode_T ended = task.Start(1);
            const long long endedAt = g_Now.load() - start;
            done = true;
            driver.join();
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
        if (m_ErrorHandler->ReadUntil(std::string("DEZEZTask:ACK_DEZEZTask") + '\0', 10) !=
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
