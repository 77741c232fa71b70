// The tr_frontend_sim program as the README's run command starts it: the
// link code talks to it through its published symbolic links.

#include "EventCodes.h"
#include "FPGAIFTRUart.h"
#include "RecordingFactory.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{

const int START_TIMEOUT_MS = 60000;
const unsigned int DECIMATION = 20;
const size_t SAMPLES = 512;

// The program running with pipes on its standard input and output.
class SimulatorProcess
{
public:
    explicit SimulatorProcess(const std::vector<std::string>& Arguments)
    {
        std::vector<std::string> argv = {TR_FRONTEND_SIM_PATH};
        argv.insert(argv.end(), Arguments.begin(), Arguments.end());
        argv = vxtest::WrapForTarget(argv);
        int input[2];
        int output[2];
        if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0)
        {
            return;
        }
        m_Pid = ::fork();
        if (m_Pid == 0)
        {
            ::dup2(input[0], STDIN_FILENO);
            ::dup2(output[1], STDOUT_FILENO);
            std::vector<char*> args;
            for (std::string& word : argv)
            {
                args.push_back(&word[0]);
            }
            args.push_back(nullptr);
            ::execvp(args[0], args.data());
            ::_exit(127);
        }
        ::close(input[0]);
        ::close(output[1]);
        m_Input = input[1];
        m_Output = output[0];
    }

    ~SimulatorProcess()
    {
        if (m_Pid > 0)
        {
            ::kill(m_Pid, SIGKILL);
            Wait();
        }
        for (int fd : {m_Input, m_Output})
        {
            if (fd >= 0)
            {
                ::close(fd);
            }
        }
    }

    // Standard output up to and including the line "ready"; empty when it
    // did not come.
    std::string WaitForReady()
    {
        std::string text;
        while (text.find("ready\n") == std::string::npos)
        {
            struct pollfd member = {m_Output, POLLIN, 0};
            char buffer[256];
            ssize_t count = 0;
            if (::poll(&member, 1, START_TIMEOUT_MS) <= 0 || (count = ::read(m_Output, buffer, sizeof(buffer))) <= 0)
            {
                return std::string();
            }
            text.append(buffer, static_cast<size_t>(count));
        }
        return text;
    }

    bool Command(const std::string& Line)
    {
        std::string text = Line + "\n";
        return ::write(m_Input, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    }

    // Exit status, or -1 when it did not exit normally.
    int Stop(int Signal)
    {
        ::kill(m_Pid, Signal);
        return Wait();
    }

    pid_t Pid() const { return m_Pid; }

private:
    int Wait()
    {
        int status = 0;
        pid_t pid = m_Pid;
        m_Pid = -1;
        if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        {
            return -1;
        }
        return WEXITSTATUS(status);
    }

    pid_t m_Pid = -1;
    int m_Input = -1;
    int m_Output = -1;
};

// One ping through the link; the index of the loudest sample after the
// ring-down, or -1 when the ping failed.
long PingPeak(CFPGAIFTRUart& Link)
{
    if (Link.PingNow() != SUCCESS)
    {
        return -1;
    }
    std::vector<uint8_t> bytes(SAMPLES * sizeof(float), 0);
    Buffer_Bytes_T samples(bytes.data(), bytes.size());
    if (Link.GetPing(0, &samples, nullptr) != SUCCESS)
    {
        return -1;
    }
    std::vector<float> values(SAMPLES);
    std::memcpy(values.data(), bytes.data(), bytes.size());
    size_t peak = 40;
    for (size_t i = 40; i < SAMPLES; ++i)
    {
        peak = values[i] > values[peak] ? i : peak;
    }
    return static_cast<long>(peak);
}

// Pings until the peak is at Expected (a change of depth takes effect
// between two pings); the last peak seen.
long PingUntilPeak(CFPGAIFTRUart& Link, long Expected)
{
    long peak = -1;
    for (int attempt = 0; attempt < 100 && peak != Expected; ++attempt)
    {
        peak = PingPeak(Link);
        if (peak != Expected)
        {
            ::usleep(20000);
        }
    }
    return peak;
}

TEST(TrFrontendSimProgram, ServesTheLinkFollowsDepthCommandsAndLogsTransactions)
{
    vxtest::TempTree tree;
    const std::string control = tree.Path("control");
    const std::string log = tree.Path("transactions.log");
    SimulatorProcess simulator(
        {"--links", tree.Root(), "--depth-cm", "200", "--seed", "5", "--control", control, "--log", log});
    ASSERT_GT(simulator.Pid(), 0);
    std::string banner = simulator.WaitForReady();
    ASSERT_FALSE(banner.empty());

    const std::string channel0 = tree.Path("fpga_channel_0");
    for (const std::string& link : {channel0, tree.Path("fpga_channel_1")})
    {
        char target[256] = {};
        ASSERT_GT(::readlink(link.c_str(), target, sizeof(target) - 1), 0) << link;
        EXPECT_EQ(0, std::strncmp(target, "/dev/pts/", 9)) << target;
        EXPECT_NE(std::string::npos, banner.find(std::string(target) + " as " + link)) << banner;
    }

    vxtest::RecordingFactory factory;
    CFPGAIFTRUart link(channel0, &factory);
    ASSERT_EQ(SUCCESS, link.GetErrorCode());
    SWVersion_T version{0xFF, 0xFF};
    ASSERT_EQ(SUCCESS, link.GetVersion(&version));
    EXPECT_EQ(2, version.m_Major);
    EXPECT_EQ(7, version.m_Minor);

    ASSERT_EQ(SUCCESS, link.SetPulse(0, 10, 200000.0, 160000.0));
    ASSERT_EQ(SUCCESS, link.SetSampling(0, SAMPLES, 0, DECIMATION));
    EXPECT_EQ(267, PingPeak(link));

    ASSERT_TRUE(simulator.Command("depth 300"));
    EXPECT_EQ(400, PingUntilPeak(link, 400));

    tree.WriteFile("control", "second-echo off\ndepth 100\n");
    EXPECT_EQ(133, PingUntilPeak(link, 133));

    EXPECT_EQ(0, simulator.Stop(SIGTERM));
    struct stat status;
    EXPECT_NE(0, ::lstat(channel0.c_str(), &status));

    const std::string text = tree.ReadFile("transactions.log");
    EXPECT_NE(std::string::npos, text.find("ch0 frame F5 00 01 00 00 00 03 F9\nch0 reply version 1024 of 1024\n"));
    EXPECT_NE(std::string::npos, text.find("ch0 frame F5 00 01 00 00 00 01 F7\nch0 reply ping 531 of 531\n"));
    EXPECT_EQ(std::string::npos, text.find("ch1 "));
}

TEST(TrFrontendSimProgram, QuitsOnQuitAndRefusesBadArguments)
{
    vxtest::TempTree tree;
    {
        SimulatorProcess simulator({"--links", tree.Root()});
        ASSERT_FALSE(simulator.WaitForReady().empty());
        ASSERT_TRUE(simulator.Command("depth deep"));
        ASSERT_TRUE(simulator.Command("quit"));
        EXPECT_EQ(0, simulator.Stop(0));
    }
    EXPECT_FALSE(tree.Exists("fpga_channel_0"));
    for (const std::vector<std::string>& arguments :
         std::vector<std::vector<std::string>>{{}, {"--links"}, {"--links", tree.Root(), "--noise", "300"},
                                               {"--links", tree.Root(), "--seed", "-1"}})
    {
        std::vector<std::string> argv = {TR_FRONTEND_SIM_PATH};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        EXPECT_EQ(2, vxtest::RunProgram(vxtest::WrapForTarget(argv))) << arguments.size();
    }
}

}
