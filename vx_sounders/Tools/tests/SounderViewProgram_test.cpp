// sounder_view run as a real program in a display's network namespace of
// the test's own, with the test as the sounder in the other namespace of
// the pair: the heartbeat reaches the sounder, and what the sounder sends
// to its group shows in the status lines. An output that nobody reads (a
// pager left at its first page) stops neither the heartbeat nor the view's
// end.

#include "ChildProcess.h"
#include "DisplayPeer.h"
#include "FifoReader.h"
#include "NetworkNamespacePair.h"
#include "ProgressDeadline.h"
#include "TaskProgram.h"
#include "TestSupport.h"
#include "ViewImages.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

namespace
{

using namespace viewtest;
using vxtest::NetworkNamespacePair;

const uint32_t DISPLAY_SERIAL = 77;

uint32_t U32(const Datagram_T& Bytes, size_t Offset)
{
    return vxtest::GetU32(std::string(Bytes.begin(), Bytes.end()), Offset);
}

class SounderViewProgramTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!vxtest::CanUseNetworkNamespace())
        {
            GTEST_SKIP() << "network namespaces cannot be created here (needs root and unshare(CLONE_NEWNET)): "
                            "the view and its sounder talk over a veth pair";
        }
        m_Net.reset(new NetworkNamespacePair());
        m_Program.reset(new vxtest::TaskProgram(m_Tree.PidDir()));
    }

    void TearDown() override
    {
        m_Program.reset();
        m_Net.reset();
    }

    void Launch(const std::vector<std::string>& Arguments)
    {
        std::vector<std::string> argv = {SOUNDER_VIEW_PATH, "--sounder", NetworkNamespacePair::SOUNDER_ADDRESS,
                                         "--display-serial", std::to_string(DISPLAY_SERIAL)};
        argv.insert(argv.end(), Arguments.begin(), Arguments.end());
        m_Net->InDisplay([&]() { m_Program->Launch(argv); });
        ASSERT_TRUE(m_Program->ReadOutputUntil("sounder_view: listening on 224.0.0.1:3201 and port 5800, "
                                               "heartbeat to 10.0.0.1:3200 once a second"))
            << m_Program->Output();
    }

    // Sends Datagram to Address:Port from the sounder's address until Text
    // has been printed (true) or the view is plainly broken.
    bool SendUntilShown(const std::vector<Datagram_T>& Datagrams, const std::string& Address, unsigned int Port,
                        const std::string& Text)
    {
        vxtest::DisplayPeer sounder(*m_Net, NetworkNamespacePair::SOUNDER_ADDRESS, true);
        const vxtest::ProgressDeadline deadline;
        while (!deadline.Passed())
        {
            for (const Datagram_T& datagram : Datagrams)
            {
                sounder.Send(datagram, Address, Port);
            }
            if (m_Program->ReadOutputUntil(Text, 1))
            {
                return true;
            }
        }
        return false;
    }

    vxtest::TempTree m_Tree;
    std::unique_ptr<NetworkNamespacePair> m_Net;
    std::unique_ptr<vxtest::TaskProgram> m_Program;
};

TEST_F(SounderViewProgramTest, HeartbeatReachesTheSounderAndWhatItSendsIsShown)
{
    if (vxtest::EmulationRefusesMulticastInterface())
    {
        GTEST_SKIP() << vxtest::NO_MULTICAST_INTERFACE;
    }
    vxtest::DisplayPeer control(*m_Net, NetworkNamespacePair::SOUNDER_ADDRESS, 3200, true);
    ASSERT_NO_FATAL_FAILURE(Launch({}));

    Datagram_T heartbeat;
    std::string from;
    ASSERT_TRUE(control.Receive(&heartbeat, vxtest::ProgressDeadline::IdleMs(), &from));
    EXPECT_EQ(NetworkNamespacePair::DISPLAY_ADDRESS, from);
    ASSERT_EQ(37u, heartbeat.size());
    EXPECT_EQ(0x00270100u, U32(heartbeat, 0));
    EXPECT_EQ(37u, U32(heartbeat, 4));
    EXPECT_EQ(116u, U32(heartbeat, 8));
    EXPECT_EQ(DISPLAY_SERIAL, U32(heartbeat, 12));
    EXPECT_EQ(0, heartbeat[16]);                   // no production-test override
    EXPECT_GT(U32(heartbeat, 17), 1600000000u);    // the display's clock
    EXPECT_EQ(0xFFFFFFFFu, U32(heartbeat, 21));    // second time word not set
    EXPECT_EQ(NO_DEPTH, U32(heartbeat, 33));
    // And again a second later.
    ASSERT_TRUE(control.Receive(&heartbeat, vxtest::ProgressDeadline::IdleMs()));
    EXPECT_EQ(0x00270100u, U32(heartbeat, 0));

    const std::vector<Datagram_T> sounderMessages = {MasterBottom(2, 1234), PingResults(9, 100, 2000),
                                                     Headed(0x00270101, 1469)};
    EXPECT_TRUE(SendUntilShown(sounderMessages, NetworkNamespacePair::GROUP_ADDRESS, 3201,
                               "depth 12.34 m  range 1.00-20.00 m  ping rate "))
        << m_Program->Output();
    EXPECT_NE(std::string::npos, m_Program->Output().find("] receiving from sounder 1000 at 10.0.0.1\n"))
        << m_Program->Output();

    // Announcements at port 5800 count; a moved bottom moves the depth.
    EXPECT_TRUE(SendUntilShown({Identified(1, 54)}, NetworkNamespacePair::GROUP_ADDRESS, 5800, "messages 1/s"))
        << m_Program->Output();
    EXPECT_TRUE(SendUntilShown({MasterBottom(2, 2500)}, NetworkNamespacePair::GROUP_ADDRESS, 3201, "depth 25.00 m"))
        << m_Program->Output();
    EXPECT_TRUE(SendUntilShown({MasterBottom(2, 2500, UNIT_SERIAL, 115)}, NetworkNamespacePair::GROUP_ADDRESS, 3201,
                               "refused 1"))
        << m_Program->Output();
}

TEST_F(SounderViewProgramTest, EndsAfterItsSecondsOrOnSigint)
{
    ASSERT_NO_FATAL_FAILURE(Launch({"--seconds", "2"}));
    EXPECT_EQ(0, m_Program->LauncherExitCode());
    const std::string output = m_Program->ReadOutputToEnd();
    EXPECT_NE(std::string::npos, output.find("[   1 s] depth --  range --")) << output;
    EXPECT_NE(std::string::npos, output.find("[   2 s] depth --")) << output;
    EXPECT_EQ(std::string::npos, output.find("[   3 s]")) << output;
    EXPECT_NE(std::string::npos, output.find("sounder_view: stopped\n")) << output;

    vxtest::TaskProgram second(m_Tree.PidDir());
    m_Net->InDisplay([&]() { second.Launch({SOUNDER_VIEW_PATH, "--sounder", "10.0.0.1"}); });
    ASSERT_TRUE(second.ReadOutputUntil("[   1 s]"));
    const std::vector<pid_t> running = second.Processes();
    ASSERT_EQ(1u, running.size());
    ASSERT_EQ(0, ::kill(running[0], SIGINT));
    EXPECT_EQ(0, second.LauncherExitCode());
    EXPECT_NE(std::string::npos, second.ReadOutputToEnd().find("sounder_view: stopped\n"));
}

// The view's output into a FIFO that is full and that nobody reads, as a
// pager left at its first page leaves it: its lines cannot be written, yet
// the heartbeat goes on every second (the sounder stops pinging 10 s after
// the last), and SIGTERM ends the view all the same.
TEST_F(SounderViewProgramTest, AnOutputNobodyReadsStopsNeitherTheHeartbeatNorTheView)
{
    if (vxtest::EmulationRefusesMulticastInterface())
    {
        GTEST_SKIP() << vxtest::NO_MULTICAST_INTERFACE;
    }
    vxtest::DisplayPeer control(*m_Net, NetworkNamespacePair::SOUNDER_ADDRESS, 3200, true);
    vxtest::FifoReader output(m_Tree.Path("view-output"));
    const int fd = ::open(output.Path().c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_LE(0, fd);
    // The view's writes wait for a reader, as into any pipe.
    ASSERT_EQ(0, ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK));
    ChildOptions_T options;
    options.m_Argv = vxtest::WrapForTarget({SOUNDER_VIEW_PATH, "--sounder", NetworkNamespacePair::SOUNDER_ADDRESS,
                                            "--display-serial", std::to_string(DISPLAY_SERIAL)});
    options.m_Output = fd;
    options.m_Error = fd;
    pid_t view = -1;
    m_Net->InDisplay([&]() { ASSERT_EQ(0, StartChild(options, &view)); });
    ::close(fd);
    ASSERT_LT(0, view);
    const std::string first = output.ReadUntil("[   1 s] depth --");
    ASSERT_NE(std::string::npos, first.find("[   1 s] depth --")) << first;

    ASSERT_LT(0u, output.Fill());
    // A status line is due with each heartbeat: a few more each find the
    // output full.
    const int HEARTBEATS = 5;
    for (int i = 0; i < HEARTBEATS; ++i)
    {
        Datagram_T heartbeat;
        ASSERT_TRUE(control.Receive(&heartbeat, vxtest::ProgressDeadline::IdleMs())) << "heartbeat " << i;
        EXPECT_EQ(0x00270100u, U32(heartbeat, 0));
    }
    ASSERT_EQ(0, ::kill(view, SIGTERM));
    int status = 0;
    ASSERT_TRUE(WaitForChild(view, &status));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// Needs no network: the arguments are refused before any socket is made.
TEST(SounderViewArgumentsTest, RefusedWithTheUsage)
{
    const std::vector<std::vector<std::string>> refused = {
        {},
        {"--control-port", "3200"},
        {"--sounder", "10.0.0.300"},
        {"--sounder", "10.0.0.1", "--control-port", "70000"},
        {"--sounder", "10.0.0.1", "--data-port", "0"},
        {"--sounder", "10.0.0.1", "--seconds", "-1"},
        {"--sounder", "10.0.0.1", "--group"},
        {"--sounder", "10.0.0.1", "--colour", "red"},
    };
    for (const std::vector<std::string>& arguments : refused)
    {
        std::vector<std::string> argv = {SOUNDER_VIEW_PATH};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        const vxtest::ProgramResult result = vxtest::RunProgramCaptured(vxtest::WrapForTarget(argv));
        ASSERT_TRUE(result.Started);
        EXPECT_EQ(2, result.ExitStatus) << argv.size();
        EXPECT_NE(std::string::npos, result.Err.find("usage: sounder_view --sounder ADDRESS")) << result.Err;
        EXPECT_EQ("", result.Out);
    }
}

}
