// The tr_frontend_sim program as the README's run command starts it: the
// link code talks to it through its published symbolic links.

#include "EventCodes.h"
#include "FullDisk.h"
#include "ProgressDeadline.h"
#include "FPGAIFTRUart.h"
#include "RecordingFactory.h"
#include "SimulatedTransducer.h"
#include "SimulatorProcess.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{

const unsigned int DECIMATION = 20;
const size_t SAMPLES = 512;

// One ping through the link; the index of the loudest sample after the
// ring-down (the echo peaks three samples past its bottom), or -1 when the
// ping failed.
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
    vxtest::SimulatorProcess simulator(
        TR_FRONTEND_SIM_PATH, {"--links", tree.Root(), "--depth-cm", "200", "--seed", "5", "--control", control, "--log", log});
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
    EXPECT_EQ(267 + 3, PingPeak(link));

    ASSERT_TRUE(simulator.Command("depth 300"));
    EXPECT_EQ(400 + 3, PingUntilPeak(link, 400 + 3));

    tree.WriteFile("control", "second-echo off\ndepth 100\n");
    EXPECT_EQ(133 + 3, PingUntilPeak(link, 133 + 3));

    EXPECT_EQ(0, simulator.Stop(SIGTERM));
    struct stat status;
    EXPECT_NE(0, ::lstat(channel0.c_str(), &status));

    const std::string text = tree.ReadFile("transactions.log");
    EXPECT_NE(std::string::npos, text.find("ch0 frame F5 00 01 00 00 00 03 F9\nch0 reply version 1024 of 1024\n"));
    // Each ping notes the scene, the sampling it was made from (20 steps
    // of 0.3746618 mm), how far its samples reach and the scene's levels
    // before its reply.
    const std::string ping = "ch0 frame F5 00 01 00 00 00 01 F7\nping 1 channel 0 depth 200 sample-nm "
                             "7493236 ring-down 0 layer -1 reach-cm ";
    const size_t noted = text.find(ping);
    ASSERT_NE(std::string::npos, noted) << text.substr(0, 2000);
    const size_t reach = noted + ping.size();
    const std::string levels = " bottom-level 230 layer-level 100\nch0 reply ping 531 of 531\n";
    const size_t reply = text.find(levels, reach);
    ASSERT_NE(std::string::npos, reply) << text.substr(noted, 300);
    const std::string reachCm = text.substr(reach, reply - reach);
    EXPECT_TRUE(!reachCm.empty() && reachCm.find_first_not_of("0123456789") == std::string::npos) << reachCm;
    EXPECT_EQ(std::string::npos, text.find("ch1 "));
}

// Its transaction log is moved aside at --log-limit while a link pings it:
// the log and the one moved aside stay within the limit, however long it
// serves, and a follower of the log (as a test follows it) reads every
// ping's reply once.
TEST(TrFrontendSimProgram, ItsTransactionLogStaysWithinItsLimitAndIsFollowedWhole)
{
    const int PINGS = 100;
    const off_t LIMIT = 2048;
    vxtest::TempTree tree;
    const std::string log = tree.Path("transactions.log");
    vxtest::SimulatorProcess simulator(TR_FRONTEND_SIM_PATH, {"--links", tree.Root(), "--depth-cm", "200", "--log",
                                                              log, "--log-limit", std::to_string(LIMIT)});
    ASSERT_FALSE(simulator.WaitForReady().empty());
    vxtest::RecordingFactory factory;
    CFPGAIFTRUart link(tree.Path("fpga_channel_0"), &factory);
    ASSERT_EQ(SUCCESS, link.GetErrorCode());
    ASSERT_EQ(SUCCESS, link.SetPulse(0, 10, 200000.0, 160000.0));
    ASSERT_EQ(SUCCESS, link.SetSampling(0, SAMPLES, 0, DECIMATION));

    const auto sizeOf = [](const std::string& Path) {
        struct stat status;
        return ::stat(Path.c_str(), &status) == 0 ? status.st_size : off_t(0);
    };
    vxtest::LogTail tail(log);
    int replies = 0;
    const auto follow = [&]() {
        for (const std::string& line : tail.NewLines())
        {
            replies += line.compare(0, 14, "ch0 reply ping") == 0 ? 1 : 0;
        }
        EXPECT_LE(sizeOf(log), LIMIT);
        EXPECT_LE(sizeOf(log + ".1"), LIMIT);
    };
    for (int ping = 0; ping < PINGS; ++ping)
    {
        ASSERT_GE(PingPeak(link), 0) << ping;
        follow();
    }
    // It logs a reply once it has sent it.
    vxtest::ProgressDeadline deadline;
    EXPECT_TRUE(deadline.Await([&]() {
        follow();
        return replies >= PINGS;
    }));
    EXPECT_EQ(PINGS, replies);
    EXPECT_GT(sizeOf(log + ".1"), LIMIT / 2);
    EXPECT_EQ(0, simulator.Stop(SIGTERM));
}

// Each line of the control file is applied once, however the file's times
// move: after a look that found only its times moved (what a stat shows in
// the middle of an append: the new modification time, the old size), a
// line appended is the only one applied, and a line it refused before is
// not refused again. Its refusals are written on its standard error.
TEST(TrFrontendSimProgram, EachLineOfItsControlFileIsAppliedOnce)
{
    vxtest::TempTree tree;
    const std::string control = tree.WriteFile("control", "apple\n");
    vxtest::SimulatorProcess simulator(TR_FRONTEND_SIM_PATH, {"--links", tree.Root(), "--control", control},
                                       vxtest::SimulatorProcess::ERRORS_IN_OUTPUT);
    ASSERT_FALSE(simulator.WaitForReady().empty());
    const auto refusal = [](const std::string& From, const std::string& Line) {
        return "tr_frontend_sim: " + From + "command not understood: \"" + Line + "\"\n";
    };
    ASSERT_TRUE(simulator.ReadOutputUntil(refusal(control + ": ", "apple"))) << simulator.Output();

    struct stat status;
    ASSERT_EQ(0, ::stat(control.c_str(), &status));
    struct timespec times[2] = {status.st_atim, status.st_mtim};
    times[1].tv_sec += 1;
    ASSERT_EQ(0, ::utimensat(AT_FDCWD, control.c_str(), times, 0));
    // Two refused commands on its input, the second sent once the first
    // was refused: the loop that refused the second had looked at the file
    // after its times moved.
    for (const std::string look : {"look one", "look two"})
    {
        ASSERT_TRUE(simulator.Command(look));
        ASSERT_TRUE(simulator.ReadOutputUntil(refusal("", look))) << simulator.Output();
    }
    const int fd = ::open(control.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(5, ::write(fd, "pear\n", 5));
    ::close(fd);
    ASSERT_TRUE(simulator.ReadOutputUntil(refusal(control + ": ", "pear"))) << simulator.Output();
    EXPECT_EQ(1u, vxtest::CountOf(simulator.Output(), "\"apple\"")) << simulator.Output();
    EXPECT_EQ(0, simulator.Stop(SIGTERM));
}

TEST(TrFrontendSimProgram, QuitsOnQuitAndRefusesBadArguments)
{
    vxtest::TempTree tree;
    {
        vxtest::SimulatorProcess simulator(TR_FRONTEND_SIM_PATH, {"--links", tree.Root()});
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

// Without --links, --library-entry writes the transducer's library file and
// the program ends, publishing no link; an entry it cannot write fails it.
TEST(TrFrontendSimProgram, WritesOnlyTheLibraryEntryWithoutLinks)
{
    vxtest::TempTree tree;
    EXPECT_EQ(0, vxtest::RunProgram(vxtest::WrapForTarget(
                     {TR_FRONTEND_SIM_PATH, "--library-entry", tree.Path("TransducerId0.bin")})));
    EXPECT_EQ(SimulatedTransducerBlock().size(), tree.ReadFile("TransducerId0.bin").size());
    EXPECT_FALSE(tree.Exists("fpga_channel_0"));
    EXPECT_EQ(1, vxtest::RunProgram(vxtest::WrapForTarget(
                     {TR_FRONTEND_SIM_PATH, "--library-entry", tree.Path("missing/TransducerId0.bin")})));
}

}
