// ping_task run as a real program on the products of the Tsl packet SPI
// link: a VX370 without sonar hardware forces its transducer, serves its
// pipe and reports; the VX570 pair without hardware meets through its two
// pipes, the primary enabling the secondary, which takes over the
// transducer; a unit whose FPGA cannot be opened, or a VX570 element
// without its file extension, is not started. With hardware, the test-only
// ping_task_spi_sim runs them on the simulated Tsl FPGA: the primary
// identifies the two-chip transducer on its chip bus, and a transducer the
// test heats through the control file stops the pinging until it cools. A
// VX370 reports the bottom of the FPGA's scene and follows it as the test
// moves it, records it and plays the recording back without hardware; the
// VX570 pair passes an automatic-frequency ping index to the element that
// reaches the bottom, one task pinging it at a time. A VX570 primary whose
// ping transfers all come short publishes no bottom until they complete
// again; the master bottom task drops the bottom of a primary that was
// stopped or killed. Every family pings on through a reply that does not
// come, comes short or wrongly summed, and ends at a write that fails. What the tasks send is read with the test's own
// reader of the message layouts. "Shutdown" ends each task.

#include "BrokenRecordings.h"
#include "DatabaseLocalBottomRecord.h"
#include "DecimalText.h"
#include "DisplayPeer.h"
#include "MasterBottomTask.h"
#include "PingTaskTslProgramFixture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace
{

using vxtest::NUL;

using pingtasktest::AUTO_RANGE;
using pingtasktest::Message_T;
using pingtasktest::NO_DEPTH;
using pingtasktest::PING_RESULTS_ID;
using pingtasktest::PING_TRANSFER;
using pingtasktest::PingTaskTslProgramTest;
using pingtasktest::RESULTS_ELEMENT;
using pingtasktest::TSL_FAMILIES;
using pingtasktest::TslFamily_T;

TEST_F(PingTaskTslProgramTest, AVX370WithoutHardwareForcesItsTransducerAndServesItsPipe)
{
    ASSERT_NO_FATAL_FAILURE(UseProduct("PRODUCT_ID_VX370"));
    vxtest::TaskProgram program(m_Tree.PidDir());
    const pid_t task = Launch(program, {}, "PingTask");
    ASSERT_GT(task, 0);
    const std::string periodic = "StartPeriodicMessages" + NUL;
    EXPECT_NE(std::string::npos, m_EthTx->ReadUntil(periodic).find(periodic));
    ExpectAlive(program, m_OwnPipe, "PingTask");

    // The first pass reports: the rate file and the recording status.
    std::string seen;
    EXPECT_TRUE(AwaitRecordingStatuses(1, &seen)) << seen;
    EXPECT_EQ("0\n" + NUL, NonPersisted("PingRate.txt"));
    EXPECT_EQ("255.255" + NUL, NonPersisted("fpga-version.txt"));

    ASSERT_NO_FATAL_FAILURE(ShutDown(program, m_OwnPipe, task, "PingTask::Start"));
    EXPECT_FALSE(PidFileOf(program, task));
    const std::string output = program.Output();
    EXPECT_NE(std::string::npos, output.find("in PingTask main() because Launching VX370 / 450 PINGTASK")) << output;
    EXPECT_NE(std::string::npos, output.find("Forcing Selection of Transducer to XDCR")) << output;
    EXPECT_NE(std::string::npos,
              output.find("in PingTask::RunTask because Going into ping loop : Running on incorrect hardware "
                          "simulation only"))
        << output;
    EXPECT_EQ(std::string::npos, output.find("Command decode Unknown")) << output;
}

TEST_F(PingTaskTslProgramTest, TheVX570PairMeetsThroughItsPipes)
{
    ASSERT_NO_FATAL_FAILURE(UseProduct("PRODUCT_ID_VX570"));
    const std::string secondaryPipe = m_Tree.Path("spt.fifo");
    ASSERT_EQ(0, ::mkfifo(secondaryPipe.c_str(), 0600));
    m_Env.Set("IPC_SPT_PING_TASK", secondaryPipe);

    vxtest::TaskProgram secondaryProgram(m_Tree.PidDir());
    const pid_t secondary = Launch(secondaryProgram, {"0"}, "PingTask0");
    ASSERT_GT(secondary, 0);
    // Waiting for the primary, the secondary still answers.
    ExpectAlive(secondaryProgram, secondaryPipe, "PingTask0");

    vxtest::TaskProgram primaryProgram(m_Tree.PidDir());
    const pid_t primary = Launch(primaryProgram, {"1"}, "PingTask1");
    ASSERT_GT(primary, 0);
    EXPECT_TRUE(secondaryProgram.ReadOutputUntil("CHANNEL 1: Received transducer info: XDCR"))
        << secondaryProgram.Output();
    ExpectAlive(primaryProgram, m_OwnPipe, "PingTask1");
    ExpectAlive(secondaryProgram, secondaryPipe, "PingTask0");

    EXPECT_TRUE(primaryProgram.ReadOutputUntil("in PingTask1::RunTask because Going into ping loop"));
    EXPECT_TRUE(secondaryProgram.ReadOutputUntil("in PingTask0::RunTask because Going into ping loop"));
    // Each task's first pass reports: its rate file, then its recording
    // status; the primary's first pass waits for commands first.
    std::string seen;
    EXPECT_TRUE(AwaitRecordingStatuses(2, &seen)) << seen;
    EXPECT_EQ("0\n" + NUL, m_Tree.ReadFile("nonpersisted/PingRate.txt" + std::string(pingtasktest::PRIMARY_EXTENSION)));

    ASSERT_NO_FATAL_FAILURE(ShutDown(secondaryProgram, secondaryPipe, secondary, "PingTask0::Start"));
    ASSERT_NO_FATAL_FAILURE(ShutDown(primaryProgram, m_OwnPipe, primary, "PingTask1::Start"));
    EXPECT_TRUE(primaryProgram.PidFiles().empty());
    EXPECT_NE(std::string::npos,
              primaryProgram.Output().find("in PingTask main() because Launching VX570 PINGTASK for transducer element 1"));
    EXPECT_NE(std::string::npos,
              secondaryProgram.Output().find("in PingTask main() because Launching VX570 PINGTASK for transducer element 0"));
}

// With hardware the VX370 identifies its transducer from the chips; a
// transducer above 60 degC keeps it from pinging however long it stays hot,
// with one "too hot" event, until it is below 50 degC again. Its ping step
// counts each ping it starts, so the reported rate shows whether it pings.
TEST_F(PingTaskTslProgramTest, AVX370IdentifiesItsTransducerAndAHotOneStopsItsPings)
{
    ASSERT_NO_FATAL_FAILURE(UseProduct("PRODUCT_ID_VX370"));
    ASSERT_NO_FATAL_FAILURE(UseSimulatedFpgas({"FPGA_CHANNEL_0_COMMS"}));
    vxtest::TaskProgram program(m_Tree.PidDir());
    const pid_t task = Launch(program, {}, "PingTask", PING_TASK_SPI_SIM_PATH);
    ASSERT_GT(task, 0);
    ASSERT_TRUE(program.ReadOutputUntil("in PingTask::RunTask because Going into ping loop : running on correct hardware"))
        << program.Output();
    EXPECT_EQ("XDCR-TWOCHIP", IdentifiedTransducer());
    // The link reads the major version only.
    EXPECT_EQ("2.00" + NUL, NonPersisted("fpga-version.txt"));
    ExpectAlive(program, m_OwnPipe, "PingTask");

    const std::string hot = "in PingTask::IsTransducerTempOk because Transducer1 is too Hot";
    SetFirstTemperature(61);
    ASSERT_TRUE(program.ReadOutputUntil(hot)) << program.Output();
    EXPECT_NE(std::string::npos, m_Led->ReadUntil("LedSetPattern:5" + NUL).find("LedSetPattern:5" + NUL));
    // Everything else a ping needs is there now, but the transducer is hot.
    program.SendCommand(m_OwnPipe, "EnablePinging");
    ExpectAlive(program, m_OwnPipe, "PingTask");
    EXPECT_EQ("0\n" + NUL, NextReportedRate("nonpersisted/PingRate.txt"));

    SetFirstTemperature(49);
    EXPECT_TRUE(program.ReadOutputUntil("in PingTask::IsTransducerTempOk because Transducer1 is cool again"))
        << program.Output();
    EXPECT_NE(std::string::npos, m_Led->ReadUntil("LedClrPattern:5" + NUL).find("LedClrPattern:5" + NUL));
    const std::string rate = NextReportedRate("nonpersisted/PingRate.txt");
    EXPECT_NE("0\n" + NUL, rate);
    EXPECT_EQ(rate.size() - 2, rate.find('\n')) << rate;

    ASSERT_NO_FATAL_FAILURE(ShutDown(program, m_OwnPipe, task, "PingTask::Start"));
    EXPECT_FALSE(PidFileOf(program, task));
    const std::string output = program.Output();
    EXPECT_EQ(1u, EventLines(output, hot, TRANSDUCER_TOO_HOT)) << output;
    EXPECT_EQ(1u, EventLines(output, "because Transducer1 is cool again", TRANSDUCER_COOLED_DOWN)) << output;
    EXPECT_EQ(0u, EventLines(output, "Transducer2", TRANSDUCER_TOO_HOT)) << output;
    EXPECT_NE(std::string::npos, output.find("because Number Of Xids attached is 2")) << output;
    EXPECT_EQ(std::string::npos, output.find("TransducerId failed")) << output;
    EXPECT_EQ(std::string::npos, output.find("ping_task_spi_sim:")) << output;
    EXPECT_EQ(std::string::npos, output.find("Command decode Unknown")) << output;
}

// A VX370 pinging its FPGA: power amplifier 1 reads 130 degC (1688
// counts), then 96 degC (1400, between the clear and set levels), then 30
// degC (835). Killed and started again while too hot, whatever became of
// the heat state file kept, or started while no monitor runs, or with a
// monitor started again meanwhile, the ping task pings only once the
// amplifier has cooled, and pings again once it has, with the monitor that
// ran all along as with one started again.
TEST_F(PingTaskTslProgramTest, APingTaskOrMonitorRestartedWhileAnAmplifierIsTooHotPingsOnlyOnceCool)
{
    ASSERT_NO_FATAL_FAILURE(UseProduct("PRODUCT_ID_VX370"));
    ASSERT_NO_FATAL_FAILURE(UseSimulatedFpgas({"FPGA_CHANNEL_0_COMMS"}));
    pingtasktest::HeatBeside heat(m_Tree, m_Env, ENVIRONMENT_MONITOR_TASK_PATH);
    heat.SetCounts(pingtasktest::HeatBeside::AMBIENT, 835);
    heat.SetCounts(pingtasktest::HeatBeside::PA2, 835);
    vxtest::TaskProgram program(m_Tree.PidDir());
    std::vector<std::string> logs;
    pingtasktest::PingTaskOfScene_T task;
    task.m_Start = [&]() {
        logs.push_back(LogFpgaTo("run" + std::to_string(logs.size()) + ".log"));
        const pid_t pid = Launch(program, {}, "PingTask", PING_TASK_SPI_SIM_PATH);
        program.SendCommand(m_OwnPipe, "EnablePinging");
        return pid;
    };
    task.m_Kill = [&](pid_t Pid) {
        EXPECT_EQ(0, ::kill(Pid, SIGKILL));
        EXPECT_TRUE(program.WaitForExit(Pid, nullptr));
        ::unlink((m_Tree.PidDir() + "/" + std::to_string(Pid) + ".txt").c_str());
    };
    task.m_Pings = [&]() {
        size_t pings = 0;
        for (const std::string& log : logs)
        {
            pings += LoggedLines(log, PING_TRANSFER);
        }
        return pings;
    };
    task.m_Pipe = m_OwnPipe;
    task.m_RateFile = m_Tree.Path("nonpersisted/PingRate.txt");
    task.m_Output = [&program]() {
        program.ReadAvailableOutput();
        return program.Output();
    };
    task.m_AwaitSaid = [&program](const std::string& Text, size_t Times) {
        vxtest::ProgressDeadline deadline;
        return program.AwaitOutput(
            [&](const std::string& Output) { return vxtest::CountOf(Output, Text) >= Times; },
            deadline);
    };
    const pingtasktest::HeatCounts_T amplifier = {pingtasktest::HeatBeside::PA1, 835, 1400, 1688,
                                                  "because PA is too Hot", "because PA is cool again", 32, 12000};
    pingtasktest::RestartsWhileTooHot(heat, amplifier, task);
}

// With hardware each VX570 task runs its own link (the primary channel 0's
// device, the secondary channel 1's): the primary identifies the transducer
// and enables the secondary, which takes it over; the primary reads the
// chips' temperatures into the environment cache and the secondary reads
// the cache, so a hot transducer stops each with one event of its own.
TEST_F(PingTaskTslProgramTest, TheVX570PairWithHardwareSharesTheIdentifiedTransducerAndItsTemperatures)
{
    ASSERT_NO_FATAL_FAILURE(UseProduct("PRODUCT_ID_VX570"));
    ASSERT_NO_FATAL_FAILURE(UseSimulatedFpgas({"FPGA_CHANNEL_0_COMMS", "FPGA_CHANNEL_1_COMMS"}));
    const std::string secondaryPipe = m_Tree.Path("spt.fifo");
    ASSERT_EQ(0, ::mkfifo(secondaryPipe.c_str(), 0600));
    m_Env.Set("IPC_SPT_PING_TASK", secondaryPipe);

    vxtest::TaskProgram secondaryProgram(m_Tree.PidDir());
    const pid_t secondary = Launch(secondaryProgram, {"0"}, "PingTask0", PING_TASK_SPI_SIM_PATH);
    ASSERT_GT(secondary, 0);
    ExpectAlive(secondaryProgram, secondaryPipe, "PingTask0");
    vxtest::TaskProgram primaryProgram(m_Tree.PidDir());
    const pid_t primary = Launch(primaryProgram, {"1"}, "PingTask1", PING_TASK_SPI_SIM_PATH);
    ASSERT_GT(primary, 0);

    ASSERT_TRUE(primaryProgram.ReadOutputUntil("in PingTask1::RunTask because Going into ping loop : running on "
                                               "correct hardware"))
        << primaryProgram.Output();
    const std::string name = IdentifiedTransducer();
    EXPECT_EQ("XDCR-TWOCHIP", name);
    EXPECT_TRUE(secondaryProgram.ReadOutputUntil("in PingTask0::RunTask because CHANNEL 1: Received transducer info: " +
                                                 name + " (Release Build)"))
        << secondaryProgram.Output();
    EXPECT_TRUE(secondaryProgram.ReadOutputUntil("in PingTask0::RunTask because Going into ping loop : running on "
                                                 "correct hardware"))
        << secondaryProgram.Output();
    ExpectAlive(primaryProgram, m_OwnPipe, "PingTask1");
    ExpectAlive(secondaryProgram, secondaryPipe, "PingTask0");
    EXPECT_EQ("2.00" + NUL, NonPersisted("fpga-version-1.txt"));
    EXPECT_EQ("2.00" + NUL, NonPersisted("fpga-version-0.txt"));

    SetFirstTemperature(61);
    EXPECT_TRUE(primaryProgram.ReadOutputUntil("in PingTask1::IsTransducerTempOk because Transducer1 is too Hot"))
        << primaryProgram.Output();
    EXPECT_TRUE(secondaryProgram.ReadOutputUntil("in PingTask0::IsTransducerTempOk because Transducer1 is too Hot"))
        << secondaryProgram.Output();
    SetFirstTemperature(49);
    EXPECT_TRUE(primaryProgram.ReadOutputUntil("in PingTask1::IsTransducerTempOk because Transducer1 is cool again"))
        << primaryProgram.Output();
    EXPECT_TRUE(secondaryProgram.ReadOutputUntil("in PingTask0::IsTransducerTempOk because Transducer1 is cool again"))
        << secondaryProgram.Output();

    ASSERT_NO_FATAL_FAILURE(ShutDown(secondaryProgram, secondaryPipe, secondary, "PingTask0::Start"));
    ASSERT_NO_FATAL_FAILURE(ShutDown(primaryProgram, m_OwnPipe, primary, "PingTask1::Start"));
    EXPECT_TRUE(primaryProgram.PidFiles().empty());
    for (vxtest::TaskProgram* program : {&primaryProgram, &secondaryProgram})
    {
        const std::string output = program->Output();
        EXPECT_EQ(1u, EventLines(output, "because Transducer1 is too Hot", TRANSDUCER_TOO_HOT)) << output;
        EXPECT_EQ(1u, EventLines(output, "because Transducer1 is cool again", TRANSDUCER_COOLED_DOWN)) << output;
        EXPECT_EQ(std::string::npos, output.find("ping_task_spi_sim:")) << output;
        EXPECT_EQ(std::string::npos, output.find("Command decode Unknown")) << output;
    }
    EXPECT_NE(std::string::npos, primaryProgram.Output().find("because Number Of Xids attached is 2"));
    EXPECT_EQ(std::string::npos, primaryProgram.Output().find("TransducerId failed"));
}

// A VX370 with hardware on the simulated FPGA: its master bottom reports
// the scene's bottom within 2 samples (at the sampling programmed last) and
// 1 %, and follows it when the test moves it to where the automatic range
// must step up.
TEST_F(PingTaskTslProgramTest, AVX370ReportsTheSceneDepthAndFollowsIt)
{
    if (!vxtest::CanUseNetworkNamespace())
    {
        GTEST_SKIP() << "network namespaces cannot be created here (needs root and unshare(CLONE_NEWNET)): a VX370 "
                        "with hardware sends to the bridge's fixed port on the unit's loopback";
    }
    const int32_t FIRST_DEPTH_CM = 1500;
    // Inside the 20 m range of the first depth, past its upper threshold.
    const int32_t SECOND_DEPTH_CM = 1900;
    vxtest::TaskProgram program(m_Tree.PidDir());
    pid_t task = -1;
    const std::string log = StartPingingVX370(program, &task, FIRST_DEPTH_CM);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_GT(task, 0);

    pingtasktest::MessageReader bridge(*m_Bridge);
    bridge.FollowTheBottom(
        FIRST_DEPTH_CM, SECOND_DEPTH_CM, [&]() { return SampleCm(log); },
        [this](int32_t DepthCm) { MoveBottom(DepthCm); });

    ASSERT_NO_FATAL_FAILURE(ShutDown(program, m_OwnPipe, task, "PingTask::Start"));
    // Each ping's data came in a transfer begun and ended.
    EXPECT_GT(LoggedLines(log, PING_TRANSFER), 2u);
    EXPECT_EQ(LoggedLines(log, PING_TRANSFER), LoggedLines(log, "request 80047206 0"));
    const std::string output = program.Output();
    EXPECT_EQ(std::string::npos, output.find("ping_task_spi_sim:")) << output;
    EXPECT_EQ(std::string::npos, output.find("Failed to start the receive thread")) << output;
}

// Each family of the Tsl front end started on the simulated scene as a
// display sees it: the depths it shows from its first bottom, and through
// jumps of the bottom with the scene's second echo on. A VX370 with
// hardware sends to the Vodoz2 bridge's port; a VX570 primary shows the
// bottom it publishes as its local bottom.
class PingTaskTslFamilyBottomTest : public PingTaskTslProgramTest, public ::testing::WithParamInterface<TslFamily_T>
{
protected:
    // Why the family cannot run here; null when it can.
    const char* Unavailable() const
    {
        return ToBridge() && !vxtest::CanUseNetworkNamespace()
                   ? "network namespaces cannot be created here (needs root and unshare(CLONE_NEWNET)): a VX370 "
                     "with hardware sends to the bridge's fixed port on the unit's loopback"
                   : nullptr;
    }

    // The family pinging with the scene's bottom at DepthCm (MoreLines: the
    // scene's other lines), heard by m_Reader.
    void Start(int32_t DepthCm, const std::string& MoreLines = std::string(), const char* MaxDepthCm = nullptr)
    {
        const TslFamily_T& family = GetParam();
        ASSERT_NO_FATAL_FAILURE(UseProduct(family.m_Product));
        ASSERT_NO_FATAL_FAILURE(UseSimulatedFpgas({"FPGA_CHANNEL_0_COMMS"}, DepthCm, MoreLines));
        WritePingParameters(0, 1, family.m_Element, 0, 0, 0, AUTO_RANGE);
        if (family.m_LocalBottom)
        {
            // The primary's search goes no deeper than 100 m, where pings
            // are still quick.
            m_Env.Set("MAX_ALLOWED_DEPTH_IN_CM", "10000");
        }
        if (MaxDepthCm != nullptr)
        {
            m_Env.Set("MAX_ALLOWED_DEPTH_IN_CM", MaxDepthCm);
        }
        m_Log = LogFpgaTo(m_LogName);
        m_Program.reset(new vxtest::TaskProgram(m_Tree.PidDir()));
        if (m_Reader != nullptr)
        {
            // What a start before this one sent is not this start's.
            m_Reader->DropQueued();
        }
        m_Reader = StartFamily(family, ToBridge(), *m_Program, m_Task);
        ASSERT_GT(m_Task, 0);
    }

    void Stop() { ShutDown(*m_Program, m_OwnPipe, m_Task, std::string(GetParam().m_Task) + "::Start"); }

    // Centimetres a sample spans as the family's FPGA was programmed last.
    double FamilySampleCm() { return SampleCm(m_Log); }

    void MoveFamilyBottom(int32_t DepthCm) { MoveBottom(DepthCm); }

    // The FPGA log of the next start, in the tree's "fpga" folder.
    void LogStartTo(const std::string& Name) { m_LogName = Name; }
    // The deepest reach of the pings the last start's FPGA made, cm, as its
    // log notes them ("... reach-cm <cm>").
    long DeepestReachCm() const
    {
        long deepest = 0;
        for (const std::string& line : vxtest::Lines(m_Tree.ReadFile(m_Log)))
        {
            const std::string::size_type at = line.rfind(" reach-cm ");
            if (line.compare(0, 5, "ping ") == 0 && at != std::string::npos)
            {
                deepest = std::max(deepest, std::atol(line.c_str() + at + 10));
            }
        }
        return deepest;
    }

    std::unique_ptr<pingtasktest::MessageReader> m_Reader;

private:
    bool ToBridge() const { return std::string(GetParam().m_Product) == "PRODUCT_ID_VX370"; }

    std::string m_LogName = "family.log";
    std::string m_Log;
    std::unique_ptr<vxtest::TaskProgram> m_Program;
    pid_t m_Task = -1;
};

INSTANTIATE_TEST_SUITE_P(Families, PingTaskTslFamilyBottomTest, ::testing::ValuesIn(TSL_FAMILIES),
                         [](const ::testing::TestParamInfo<TslFamily_T>& Info) {
                             return std::string(Info.param.m_Product).substr(std::string("PRODUCT_ID_").size());
                         });

// Started on a bottom at 15 m: its start-up search pings at other ranges
// before it settles at one, and every bottom it shows, from the first, is
// the one the pings at that range's sampling measured: within two samples
// and 1 % of 15 m, or none. Nothing a range left behind is shown, nor
// averaged into a bottom at the next.
TEST_P(PingTaskTslFamilyBottomTest, FromTheFirstBottomOnlyWhatItsSamplingMeasuredIsShown)
{
    if (const char* why = Unavailable())
    {
        GTEST_SKIP() << why;
    }
    const int32_t DEPTH_CM = 1500;
    const int SETTLED_BOTTOMS = 20;
    ASSERT_NO_FATAL_FAILURE(Start(DEPTH_CM));
    EXPECT_EQ("", m_Reader->JudgeEveryBottom(DEPTH_CM, [this]() { return FamilySampleCm(); }, SETTLED_BOTTOMS));
    ASSERT_NO_FATAL_FAILURE(Stop());
}

// A unit limited to 500 m starts its search with pings at 500 m and moves
// to a short range from them. Every ping is read as a display reads it: its
// samples spread over the range its results tell, the strongest return in
// them (past the transmit) lies at the scene's bottom wherever the range
// reaches it, within two samples of the coarsest sampling the front end
// was programmed with over the last pings and 1 %; and every bottom sent
// is the scene's, or none. The first ping at a new sampling once showed
// the rows the processing kept of the pings before, sampled at the old
// spacing: the 15 m echo of the 500 m pings at 7.5 m of the 20 m range.
TEST_P(PingTaskTslFamilyBottomTest, AfterTheSearchAt500mEveryPictureAndBottomIsWhereItsSamplingPutsTheBottom)
{
    if (const char* why = Unavailable())
    {
        GTEST_SKIP() << why;
    }
    const int32_t DEPTH_CM = 1500;
    // Pictures that hold the bottom, judged before the run ends.
    const int PICTURES_JUDGED = 20;
    // A return: a displayed sample of at least half scale.
    const unsigned RETURN_LEVEL = 128;
    ASSERT_NO_FATAL_FAILURE(Start(DEPTH_CM, std::string(), "50000"));
    int32_t told_cm = INT32_MIN;
    std::string picture;
    int judged = 0;
    double since_cm = 0.0;
    double before_cm = 0.0;
    std::string wrong;
    std::string seen;
    const bool done = m_Reader->ReceiveUntil(
        [&](const Message_T& m) {
            const double sample_cm = FamilySampleCm();
            since_cm = std::max(since_cm, sample_cm);
            if (m.m_Id == PING_RESULTS_ID)
            {
                told_cm = pingtasktest::ResultsIndex(m) == 0 ? pingtasktest::ResultsRequestedDepth(m) : INT32_MIN;
                picture.clear();
                return false;
            }
            if (m.m_Id == pingtasktest::PING_DATA_ID)
            {
                picture += m.m_Bytes.substr(pingtasktest::PING_DATA_HEADER);
                return false;
            }
            if (m.m_Id != pingtasktest::MASTER_BOTTOM_ID)
            {
                return false;
            }
            const double coarsest_cm = std::max(since_cm, before_cm);
            before_cm = since_cm;
            since_cm = sample_cm;
            const double tolerance_cm = 2 * coarsest_cm + DEPTH_CM * 0.01;
            const int32_t depth = pingtasktest::MasterBottomState(m) != 0 ? pingtasktest::MasterBottomDepth(m) : NO_DEPTH;
            if (depth != NO_DEPTH && std::abs(depth - DEPTH_CM) > tolerance_cm && wrong.size() < 400)
            {
                wrong += " bottom " + std::to_string(depth) + " cm;";
            }
            if (told_cm <= DEPTH_CM || picture.empty())
            {
                return false;
            }
            // Past the transmit: the first twentieth of the range.
            size_t strongest = 0;
            unsigned level = 0;
            for (size_t i = picture.size() / 20; i < picture.size(); ++i)
            {
                if (static_cast<uint8_t>(picture[i]) > level)
                {
                    level = static_cast<uint8_t>(picture[i]);
                    strongest = i;
                }
            }
            if (level < RETURN_LEVEL)
            {
                return false;
            }
            ++judged;
            const double at_cm = static_cast<double>(strongest) * told_cm / picture.size();
            if (std::abs(at_cm - DEPTH_CM) > tolerance_cm && wrong.size() < 400)
            {
                wrong += " the strongest return at " + std::to_string(at_cm) + " cm of a " + std::to_string(told_cm) +
                         " cm picture of " + std::to_string(picture.size()) + " samples;";
            }
            return judged >= PICTURES_JUDGED;
        },
        &seen);
    EXPECT_TRUE(done) << "fewer than " << PICTURES_JUDGED << " pictures holding the bottom: " << seen;
    EXPECT_EQ("", wrong);
    ASSERT_NO_FATAL_FAILURE(Stop());
}

// A VX370 at automatic range over a soft bottom at about 15 m (mud: its
// echo fades over tens of metres behind it, the stand-in's "bottom-tail"),
// on a unit limited to 500 m so that its start-up search pings at 500 m
// before it settles at a short range, started from power-on STARTS times
// in the same tree, each start's bottom and tail drawn from the seed
// (VX_SOFT_BOTTOM_SEED replays another). Every bottom shown is the scene's,
// within 2 samples and 1 %, or none; the bottom is shown within
// SHOW_WITHIN_PINGS pings of the first ping at a range that holds it, and
// kept once shown. At 500 m the soft bottom's echo reaches past 30 m: the
// rows of those pings read at the 20 m sampling are one echo from 7.5 m
// over most of the ping, over the candidate the 500 m pings measured.
// Shown as the first 20 m ping's, that echo took the candidate's place and
// the bottom was lost while it earned its hits again; given the
// candidate's hits as well, 7.5 m was answered at once, and the search
// window closed around it lost the 15 m bottom for many seconds.
class PingTaskSoftBottomStartTest : public PingTaskTslFamilyBottomTest
{
};

INSTANTIATE_TEST_SUITE_P(Families, PingTaskSoftBottomStartTest, ::testing::Values(TSL_FAMILIES[0]),
                         [](const ::testing::TestParamInfo<TslFamily_T>& Info) {
                             return std::string(Info.param.m_Product).substr(std::string("PRODUCT_ID_").size());
                         });

TEST_P(PingTaskSoftBottomStartTest, EveryStartThroughTheSearchAt500mShowsOnlyTheSoftBottomAndShowsItSoon)
{
    if (const char* why = Unavailable())
    {
        GTEST_SKIP() << why;
    }
    const int STARTS = 3;
    const int SETTLED_BOTTOMS = 10;
    // The pings after the first at a range that holds the bottom within
    // which it is shown: a new candidate's hits (three a ping, answered
    // from about the eleventh at the default settings) and the task's
    // pipeline; the candidate the search measured keeps its hits and is
    // shown at once.
    const int SHOW_WITHIN_PINGS = 15;
    // Once shown, the bottom of a scene that does not change is kept: a
    // few bottom messages without it at most (pings whose echo the search
    // window missed), never a run as long as its hits take to earn again.
    const int NONE_IN_A_ROW_MOST = 4;
    // The drawn bottom, cm, and its echo's tail: long enough that at
    // 500 m it reaches from the bottom past twice its depth.
    const uint32_t SHALLOWEST_CM = 1400;
    const uint32_t DEEPEST_CM = 1600;
    const uint32_t SHORTEST_TAIL_CM = 3000;
    const uint32_t LONGEST_TAIL_CM = CTRScene::BOTTOM_TAIL_MOST_CM;
    const long SEARCH_REACH_CM = 50000;
    int32_t seed = 1;
    const char* asked = std::getenv("VX_SOFT_BOTTOM_SEED");
    ASSERT_TRUE(asked == nullptr || DecimalText::ParseInt32(asked, seed, 1, INT32_MAX)) << asked;
    // The generator's raw output: the same draws on every machine.
    std::mt19937 draw(static_cast<uint32_t>(seed));
    for (int start = 0; start < STARTS && !HasFailure(); ++start)
    {
        const int32_t depth = static_cast<int32_t>(SHALLOWEST_CM + draw() % (DEEPEST_CM - SHALLOWEST_CM + 1));
        const uint32_t tail = SHORTEST_TAIL_CM + draw() % (LONGEST_TAIL_CM - SHORTEST_TAIL_CM + 1);
        SCOPED_TRACE("seed " + std::to_string(seed) + " (replay: VX_SOFT_BOTTOM_SEED=" + std::to_string(seed) +
                     "), start " + std::to_string(start) + ": bottom " + std::to_string(depth) + " cm, tail " +
                     std::to_string(tail) + " cm");
        LogStartTo("soft-" + std::to_string(start) + ".log");
        ASSERT_NO_FATAL_FAILURE(Start(depth, "bottom-tail " + std::to_string(tail) + "\n", "50000"));
        EXPECT_EQ("", m_Reader->JudgeEveryBottom(depth, [this]() { return FamilySampleCm(); }, SETTLED_BOTTOMS,
                                                 SHOW_WITHIN_PINGS, NONE_IN_A_ROW_MOST));
        ASSERT_NO_FATAL_FAILURE(Stop());
        // Each start went through the search's pings at 500 m.
        EXPECT_GE(DeepestReachCm(), SEARCH_REACH_CM);
    }
}

// With the scene's second echo on, the bottom jumps shallower and deeper
// once the search has narrowed around it: no bottom shown is the second
// echo of the new bottom, and the new bottom is found. Both lie past the
// near end of the search at the range it settles at (some 6 m at 20 m:
// twice the pulse).
TEST_P(PingTaskTslFamilyBottomTest, ABottomThatJumpsIsFoundAndNeverItsSecondEcho)
{
    if (const char* why = Unavailable())
    {
        GTEST_SKIP() << why;
    }
    // Pings at the first bottom: the search window narrows by one percent
    // a ping, to half its width after some 50.
    const int SETTLE_PINGS = 70;
    const int BOTTOMS_AFTER = 10;
    const struct
    {
        int32_t m_From_cm;
        int32_t m_To_cm;
    } jumps[] = {{1500, 900}, {900, 1500}};
    ASSERT_NO_FATAL_FAILURE(Start(jumps[0].m_From_cm, "second-echo on\n"));
    for (const auto& jump : jumps)
    {
        SCOPED_TRACE(std::to_string(jump.m_From_cm) + " cm to " + std::to_string(jump.m_To_cm) + " cm");
        EXPECT_EQ("", m_Reader->JudgeJump(
                          jump.m_From_cm, jump.m_To_cm, [this]() { return FamilySampleCm(); },
                          [this](int32_t DepthCm) { MoveFamilyBottom(DepthCm); }, SETTLE_PINGS, BOTTOMS_AFTER));
        // The next jump starts from this one's bottom.
        if (HasFailure())
        {
            break;
        }
    }
    ASSERT_NO_FATAL_FAILURE(Stop());
}

// A VX470 (one ping task) whose loop an SPI write error ends, run with the
// unit's transmit task: the master bottom record it sends once a second
// shows the bottom while the ping task pings, and no bottom once the bound
// has passed after the loop ended, with a report made that long after the
// record's last rewrite. A ping held back past the bound while the loop
// still ran (a loaded machine) has its own report before that one, which
// may be printed after the loop ended.
TEST_F(PingTaskTslProgramTest, TheBottomOfAVX470WhoseLoopEndedIsSentAsNoBottom)
{
    if (const char* why = pingtasktest::UnitDataLink::Unavailable())
    {
        GTEST_SKIP() << why;
    }
    ASSERT_NO_FATAL_FAILURE(UseProduct("PRODUCT_ID_VX470"));
    ASSERT_NO_FATAL_FAILURE(UseSimulatedFpgas({"FPGA_CHANNEL_0_COMMS"}, 1621));
    WritePingParameters(0, 1, 0, 0, 0, 0, AUTO_RANGE);
    LogFpgaTo("transactions.log");
    pingtasktest::UnitDataLink unit(m_Tree, m_Env);
    ASSERT_NO_FATAL_FAILURE(unit.StartEthTx());
    vxtest::TaskProgram program(m_Tree.PidDir());
    pid_t task = -1;
    unit.InSounder([&]() { task = Launch(program, {}, "PingTask", PING_TASK_SPI_SIM_PATH); });
    ASSERT_GT(task, 0);
    program.SendCommand(m_OwnPipe, "EnablePinging");
    const auto takeOutput = [&program]() { program.ReadAvailableOutput(); };

    std::string seen;
    EXPECT_TRUE(unit.AwaitBottom([](int32_t Depth, uint8_t State) { return State == 2 && Depth != NO_DEPTH; }, &seen,
                                 takeOutput))
        << seen;
    // The bottom held on passes of the transmit task seconds apart, so that
    // the range the search settled at has measured it: what the search's
    // deep range measured is not shown once the range changes, until a ping
    // at the new one has measured it.
    const int HELD_PASSES = 3;
    int held = 0;
    EXPECT_TRUE(unit.AwaitBottom(
        [&held](int32_t Depth, uint8_t State) {
            held = State == 2 && Depth != NO_DEPTH ? held + 1 : 0;
            return held >= HELD_PASSES;
        },
        &seen, takeOutput))
        << seen;
    const size_t reportedWhilePinging = unit.EthTxLines(pingtasktest::STALE_BOTTOM_SENT);
    m_Tree.WriteFile("fpga/control", "fault write-error\n");
    int status = 0;
    ASSERT_TRUE(program.WaitForExit(task, &status));
    const std::string output = program.ReadOutputToEnd();
    EXPECT_NE(std::string::npos, output.find("in PingTask::Start because Ping Task ending")) << output;
    pingtasktest::ExpectTheEndedTasksBottomSentAsNone(unit, m_Tree, reportedWhilePinging);
}

// The VX570 pair shares ping index 0 with automatic frequency and range.
// Element B (the primary's) has the higher band and reaches about 55 m, so
// while the bottom is shallow the primary pings the index; the test walks
// the bottom down the range steps, and once the range passes element B's
// reach the primary hands the index to the secondary (element A) with the
// range it asked for: the results say element 0, the secondary's results
// file updates and the primary's stays, the primary's local bottom reads
// none and its FPGA fires no more pings. Back in the shallows the index
// returns to the primary the same way.
TEST_F(PingTaskTslProgramTest, TheVX570PairPassesAnAutomaticFrequencyIndexToTheElementThatReachesTheBottom)
{
    const int32_t SHALLOW_CM = 700;  // inside the primary's first search depth, 10 m
    // The first range step past element B's reach and its 10 m hysteresis.
    const int32_t HANDED_OVER_RANGE_CM = 8000;
    ASSERT_NO_FATAL_FAILURE(UseProduct("PRODUCT_ID_VX570"));
    ASSERT_NO_FATAL_FAILURE(UseSimulatedFpgas({"FPGA_CHANNEL_0_COMMS", "FPGA_CHANNEL_1_COMMS"}, SHALLOW_CM));
    WritePingParameters(0, 1, PingTaskVX570::PRIMARY_ELEMENT, 1, 0, 0, AUTO_RANGE);
    // A search goes no deeper than 100 m, where pings are still quick.
    m_Env.Set("MAX_ALLOWED_DEPTH_IN_CM", "10000");
    const std::string secondaryPipe = m_Tree.Path("spt.fifo");
    ASSERT_EQ(0, ::mkfifo(secondaryPipe.c_str(), 0600));
    m_Env.Set("IPC_SPT_PING_TASK", secondaryPipe);
    const std::string secondaryLog = LogFpgaTo("secondary.log");
    vxtest::TaskProgram secondaryProgram(m_Tree.PidDir());
    const pid_t secondary = Launch(secondaryProgram, {"0"}, "PingTask0", PING_TASK_SPI_SIM_PATH);
    ASSERT_GT(secondary, 0);
    const std::string primaryLog = LogFpgaTo("primary.log");
    vxtest::TaskProgram primaryProgram(m_Tree.PidDir());
    const pid_t primary = Launch(primaryProgram, {"1"}, "PingTask1", PING_TASK_SPI_SIM_PATH);
    ASSERT_GT(primary, 0);
    primaryProgram.SendCommand(m_OwnPipe, "EnablePinging");
    secondaryProgram.SendCommand(secondaryPipe, "EnablePinging");
    pingtasktest::MessageReader display(*m_Display);
    const std::pair<int32_t, int> NO_BOTTOM(NO_DEPTH, 0);
    const char* const P = pingtasktest::PRIMARY_EXTENSION;
    const char* const S = pingtasktest::SECONDARY_EXTENSION;
    std::string seen;

    // Shallow: both elements reach, and element B, the higher band, pings.
    EXPECT_TRUE(display.ReceiveUntil(
        [&](const Message_T& m) {
            return IsResultsOfIndex0(m) && pingtasktest::ResultsElement(m) == 1 &&
                   Near(LocalBottom(P).first, SHALLOW_CM, SampleCm(primaryLog));
        },
        &seen))
        << LocalBottom(P).first << "; " << seen;

    // Down the range steps, the bottom at 90 % of each range the primary
    // reaches, until the secondary pings the index.
    int32_t bottom_cm = SHALLOW_CM;
    std::pair<int32_t, int> primaryBottom = NO_BOTTOM;
    Message_T handedOver;
    EXPECT_TRUE(display.ReceiveUntil(
        [&](const Message_T& m) {
            if (!IsResultsOfIndex0(m))
            {
                return false;
            }
            if (pingtasktest::ResultsElement(m) == 0)
            {
                handedOver = m;
                return true;
            }
            const std::pair<int32_t, int> primaryNow = LocalBottom(P);
            if (primaryNow.second != 0)
            {
                primaryBottom = primaryNow;
            }
            const int32_t range_cm = pingtasktest::ResultsRequestedDepth(m);
            if (range_cm / 10 * 9 > bottom_cm)
            {
                bottom_cm = range_cm / 10 * 9;
                MoveBottom(bottom_cm);
            }
            return false;
        },
        &seen))
        << "bottom " << bottom_cm << "; " << seen;
    ASSERT_EQ(PING_RESULTS_ID, handedOver.m_Id);
    EXPECT_EQ(HANDED_OVER_RANGE_CM, pingtasktest::ResultsRequestedDepth(handedOver));
    // The primary followed the bottom until it let the index go; then it
    // writes its bottom as none (after the token went, so the secondary's
    // results may come first).
    EXPECT_TRUE(Near(primaryBottom.first, bottom_cm, SampleCm(primaryLog))) << primaryBottom.first;
    EXPECT_TRUE(AwaitLocalBottom(P, NO_BOTTOM)) << LocalBottom(P).first;
    // The ping the primary fired before it let the index go may begin its
    // transfer later: at most that one follows.
    const size_t primaryPingsAtMost = LoggedLines(primaryLog, PING_TRANSFER) + 1;
    const std::string primaryResults = Results(P);
    const std::string secondaryResults = Results(S);
    ASSERT_EQ(pingtasktest::PING_RESULTS_SIZE, primaryResults.size());
    ASSERT_EQ(pingtasktest::PING_RESULTS_SIZE, secondaryResults.size());
    EXPECT_EQ(1, primaryResults[RESULTS_ELEMENT]);
    EXPECT_EQ(0, secondaryResults[RESULTS_ELEMENT]);

    // The secondary finds and follows the bottom; only it pings the index.
    int secondaryPings = 0;
    EXPECT_TRUE(display.ReceiveUntil(
        [&](const Message_T& m) {
            if (IsResultsOfIndex0(m))
            {
                EXPECT_EQ(0, pingtasktest::ResultsElement(m));
                ++secondaryPings;
            }
            return secondaryPings > 20 && Near(LocalBottom(S).first, bottom_cm, SampleCm(secondaryLog));
        },
        &seen))
        << LocalBottom(S).first << "; " << seen;
    EXPECT_GE(primaryPingsAtMost, LoggedLines(primaryLog, PING_TRANSFER));
    EXPECT_EQ(primaryResults, Results(P));
    EXPECT_NE(secondaryResults, Results(S));
    EXPECT_EQ(NO_BOTTOM, LocalBottom(P));

    // Back in the shallows the secondary hands the index back.
    MoveBottom(SHALLOW_CM);
    EXPECT_TRUE(display.ReceiveUntil(
        [&](const Message_T& m) { return IsResultsOfIndex0(m) && pingtasktest::ResultsElement(m) == 1; },
        &seen))
        << seen;
    EXPECT_TRUE(AwaitLocalBottom(S, NO_BOTTOM)) << LocalBottom(S).first;
    const size_t secondaryPingsAtMost = LoggedLines(secondaryLog, PING_TRANSFER) + 1;
    EXPECT_TRUE(display.ReceiveUntil(
        [&](const Message_T& m) {
            if (IsResultsOfIndex0(m))
            {
                EXPECT_EQ(1, pingtasktest::ResultsElement(m));
            }
            return Near(LocalBottom(P).first, SHALLOW_CM, SampleCm(primaryLog));
        },
        &seen))
        << LocalBottom(P).first << "; " << seen;
    EXPECT_GE(secondaryPingsAtMost, LoggedLines(secondaryLog, PING_TRANSFER));
    EXPECT_GT(LoggedLines(primaryLog, PING_TRANSFER), primaryPingsAtMost);

    ASSERT_NO_FATAL_FAILURE(ShutDown(secondaryProgram, secondaryPipe, secondary, "PingTask0::Start"));
    ASSERT_NO_FATAL_FAILURE(ShutDown(primaryProgram, m_OwnPipe, primary, "PingTask1::Start"));
    for (vxtest::TaskProgram* program : {&primaryProgram, &secondaryProgram})
    {
        const std::string output = program->Output();
        EXPECT_EQ(std::string::npos, output.find("Failed to pass token")) << output;
        EXPECT_EQ(std::string::npos, output.find("Frequency token is not")) << output;
        EXPECT_EQ(std::string::npos, output.find("ping_task_spi_sim:")) << output;
        EXPECT_EQ(std::string::npos, output.find("Command decode Unknown")) << output;
    }
}

// The VX570 pair of the hand-over scene with the bottom past the
// primary's reach, so that the secondary holds ping index 0's token. The
// secondary killed and left dead: the primary takes the token back and
// pings the index. Started again, the secondary holds no token until the
// primary gives it the index again. The primary killed and started again
// while the secondary holds it, its own last bottom kept as a shallow one
// (its element's reach, so that it would ping the index itself): the new
// primary learns which tokens the secondary holds before it pings any
// automatic index, and pings none while only the secondary pings it (one
// ping-number sequence, never two).
TEST_F(PingTaskTslProgramTest, AVX570TokenIsNeverLostNorHeldTwiceWhenEitherTaskIsKilledAndStartedAgain)
{
    const int32_t SHALLOW_CM = 700;
    const size_t PINGS_WATCHED = 20;
    ASSERT_NO_FATAL_FAILURE(UseProduct("PRODUCT_ID_VX570"));
    ASSERT_NO_FATAL_FAILURE(UseSimulatedFpgas({"FPGA_CHANNEL_0_COMMS", "FPGA_CHANNEL_1_COMMS"}, SHALLOW_CM));
    WritePingParameters(0, 1, PingTaskVX570::PRIMARY_ELEMENT, 1, 0, 0, AUTO_RANGE);
    m_Env.Set("MAX_ALLOWED_DEPTH_IN_CM", "10000");
    // A task started again finds its front end in the whole control file.
    const std::string control = m_Tree.ReadFile("fpga/control");
    const auto startAgain = [&](vxtest::TaskProgram& Program, const char* Element, const char* Task,
                                int32_t Bottom_cm) {
        m_Tree.WriteFile("fpga/control", control + "depth " + std::to_string(Bottom_cm) + "\n");
        return Launch(Program, {Element}, Task, PING_TASK_SPI_SIM_PATH);
    };
    const std::string secondaryPipe = m_Tree.Path("spt.fifo");
    ASSERT_EQ(0, ::mkfifo(secondaryPipe.c_str(), 0600));
    m_Env.Set("IPC_SPT_PING_TASK", secondaryPipe);
    // Each program ends with the test (the end of one would end them all).
    vxtest::TaskProgram secondaryProgram(m_Tree.PidDir());
    vxtest::TaskProgram secondaryAgain(m_Tree.PidDir());
    vxtest::TaskProgram primaryProgram(m_Tree.PidDir());
    vxtest::TaskProgram primaryAgain(m_Tree.PidDir());
    LogFpgaTo("secondary.log");
    const pid_t secondary = Launch(secondaryProgram, {"0"}, "PingTask0", PING_TASK_SPI_SIM_PATH);
    ASSERT_GT(secondary, 0);
    const std::string primaryLog = LogFpgaTo("primary.log");
    const pid_t primary = Launch(primaryProgram, {"1"}, "PingTask1", PING_TASK_SPI_SIM_PATH);
    ASSERT_GT(primary, 0);
    primaryProgram.SendCommand(m_OwnPipe, "EnablePinging");
    secondaryProgram.SendCommand(secondaryPipe, "EnablePinging");
    pingtasktest::MessageReader display(*m_Display);
    std::string seen;

    int32_t bottom_cm = SHALLOW_CM;
    ASSERT_TRUE(WalkDown(display, bottom_cm,
                         [](const Message_T& m) { return IsResultsOfIndex0(m) && pingtasktest::ResultsElement(m) == 0; },
                         &seen))
        << "bottom " << bottom_cm << "; " << seen;

    // The secondary killed and left dead, its FIFO held by a reader that
    // never answers (as another process may hold it): the error status says
    // an index may not be pinged until the primary takes the token back,
    // and the index is pinged again, by the primary.
    int holder = ::open(secondaryPipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(0, ::kill(secondary, SIGKILL));
    ASSERT_TRUE(secondaryProgram.WaitForExit(secondary, nullptr));
    const size_t primaryPings = LoggedLines(primaryLog, PING_TRANSFER);
    const auto unpinged = [&]() {
        const std::string word = m_Tree.Exists("nonpersisted/ErrorStatus.bin")
                                     ? m_Tree.ReadRecordFile("nonpersisted/ErrorStatus.bin")
                                     : std::string();
        return word.size() == 20 && (vxtest::GetU32(word, 16) & PingTaskVX570::ERROR_STATUS_INDEX_NOT_PINGED) != 0;
    };
    // Nothing is pinged meanwhile, so nothing comes to the display.
    bool said = false;
    for (const vxtest::ProgressDeadline deadline; !said && !deadline.Passed();)
    {
        said = unpinged();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(said) << "the error status never said an index may not be pinged";
    // The primary's asks go on into the FIFO the dead secondary leaves,
    // read here and never answered: it takes the token back at the ask
    // after its silent asks and says so before its next ask. An ask beyond
    // those without the token taken back (looked for once that ask is
    // read: the task says it first), and it has kept the token of a dead
    // task, however fast or slow the machine. (Some of its silent asks may
    // have gone to the secondary before it died: fewer are read here.)
    // Each ask read moves the wait on.
    const std::string TAKEN_BACK = "its frequency tokens are taken back";
    primaryProgram.ReadAvailableOutput();
    const size_t takenBefore = vxtest::CountOf(primaryProgram.Output(), TAKEN_BACK);
    const auto takenBack = [&]() {
        primaryProgram.ReadAvailableOutput();
        return vxtest::CountOf(primaryProgram.Output(), TAKEN_BACK) > takenBefore;
    };
    std::string asked;
    size_t asks = 0;
    vxtest::ProgressDeadline silence;
    silence.Await([&]() {
        char block[4096];
        for (ssize_t count; (count = ::read(holder, block, sizeof(block))) > 0;)
        {
            asked.append(block, static_cast<size_t>(count));
        }
        if (vxtest::CountOf(asked, PingTaskVX570::TOKENS_ASK) != asks)
        {
            asks = vxtest::CountOf(asked, PingTaskVX570::TOKENS_ASK);
            silence.Progress("ask " + std::to_string(asks));
        }
        return takenBack() || asks > PingTaskVX570::SILENT_ASKS + 1;
    });
    ASSERT_TRUE(takenBack()) << "the primary asked " << asks
                             << " times after the secondary died and kept its token; " << silence.Describe();
    // The index is pinged at the primary's next pass.
    EXPECT_TRUE(display.ReceiveUntil(
        [&](const Message_T& m) {
            return IsResultsOfIndex0(m) && LoggedLines(primaryLog, PING_TRANSFER) > primaryPings + PINGS_WATCHED;
        },
        &seen))
        << "the primary pinged " << LoggedLines(primaryLog, PING_TRANSFER) - primaryPings << " times; " << seen;
    EXPECT_FALSE(unpinged());
    ::close(holder);

    // Started again, and enabled by the primary: the index goes to it.
    const std::string secondaryAgainLog = LogFpgaTo("secondary-again.log");
    const pid_t secondary2 = startAgain(secondaryAgain, "0", "PingTask0", bottom_cm);
    ASSERT_GT(secondary2, 0) << secondaryAgain.Output();
    secondaryAgain.SendCommand(secondaryPipe, "EnablePinging");
    EXPECT_TRUE(display.ReceiveUntil(
        [&](const Message_T& m) {
            return IsResultsOfIndex0(m) && LoggedLines(secondaryAgainLog, PING_TRANSFER) > PINGS_WATCHED;
        },
        &seen))
        << seen;

    // The primary killed and started again: the secondary pings the index
    // on, the new primary never, though the bottom it starts from is one
    // its own element reaches. Its first pings would come before the
    // secondary's first answer: it is watched past that answer.
    ASSERT_EQ(0, ::kill(primary, SIGKILL));
    ASSERT_TRUE(primaryProgram.WaitForExit(primary, nullptr));
    {
        vxtest::RecordingFactory factory;
        CDatabaseLocalBottomRecord kept(&factory, pingtasktest::PRIMARY_EXTENSION);
        kept.SetBottomDepth(SHALLOW_CM);
        kept.SetBottomState(CDatabaseLocalBottomRecord::STATE_BOTTOM_PRESENT);
        ASSERT_EQ(SUCCESS, kept.writeDB());
    }
    const std::string primaryAgainLog = LogFpgaTo("primary-again.log");
    const pid_t primary2 = startAgain(primaryAgain, "1", "PingTask1", bottom_cm);
    ASSERT_GT(primary2, 0) << primaryAgain.Output();
    primaryAgain.SendCommand(m_OwnPipe, "EnablePinging");
    ASSERT_TRUE(primaryAgain.ReadOutputUntil("because Going into ping loop")) << primaryAgain.Output();
    const std::string ANSWERED = "because The other ping task answered which frequency tokens it holds (mask ";
    ASSERT_TRUE(primaryAgain.ReadOutputUntil(ANSWERED)) << primaryAgain.Output();
    EXPECT_NE(std::string::npos, primaryAgain.Output().find(ANSWERED + "1)"))
        << "the secondary no longer holds index 0:\n" << primaryAgain.Output();
    const size_t secondaryPings = LoggedLines(secondaryAgainLog, PING_TRANSFER);
    EXPECT_TRUE(display.ReceiveUntil(
        [&](const Message_T& m) {
            return IsResultsOfIndex0(m) && LoggedLines(secondaryAgainLog, PING_TRANSFER) > secondaryPings + PINGS_WATCHED;
        },
        &seen))
        << seen;
    EXPECT_EQ(0u, LoggedLines(primaryAgainLog, PING_TRANSFER));

    ASSERT_NO_FATAL_FAILURE(ShutDown(secondaryAgain, secondaryPipe, secondary2, "PingTask0::Start"));
    ASSERT_NO_FATAL_FAILURE(ShutDown(primaryAgain, m_OwnPipe, primary2, "PingTask1::Start"));
    EXPECT_EQ(std::string::npos, primaryAgain.Output().find("Frequency token is not")) << primaryAgain.Output();
}

// A VX570 primary whose secondary has ended keeps the automatic frequency
// index it cannot pass on: the token meets the secondary's FIFO without a
// reader (ENXIO), is kept and reported, and the primary pings the index on.
// The secondary's command is sent without the test keeping its FIFO open,
// so the FIFO loses its only reader with the task.
TEST_F(PingTaskTslProgramTest, AVX570PrimaryKeepsTheIndexItCannotPassToAnEndedSecondary)
{
    const int32_t SHALLOW_CM = 700;
    const std::string RETAINED = "Failed to pass token to other ping task, so retaining pci 0";
    ASSERT_NO_FATAL_FAILURE(UseProduct("PRODUCT_ID_VX570"));
    ASSERT_NO_FATAL_FAILURE(UseSimulatedFpgas({"FPGA_CHANNEL_0_COMMS", "FPGA_CHANNEL_1_COMMS"}, SHALLOW_CM));
    WritePingParameters(0, 1, PingTaskVX570::PRIMARY_ELEMENT, 1, 0, 0, AUTO_RANGE);
    m_Env.Set("MAX_ALLOWED_DEPTH_IN_CM", "10000");
    const std::string secondaryPipe = m_Tree.Path("spt.fifo");
    ASSERT_EQ(0, ::mkfifo(secondaryPipe.c_str(), 0600));
    m_Env.Set("IPC_SPT_PING_TASK", secondaryPipe);
    LogFpgaTo("secondary.log");
    vxtest::TaskProgram secondaryProgram(m_Tree.PidDir());
    const pid_t secondary = Launch(secondaryProgram, {"0"}, "PingTask0", PING_TASK_SPI_SIM_PATH);
    ASSERT_GT(secondary, 0);
    const std::string primaryLog = LogFpgaTo("primary.log");
    vxtest::TaskProgram primaryProgram(m_Tree.PidDir());
    const pid_t primary = Launch(primaryProgram, {"1"}, "PingTask1", PING_TASK_SPI_SIM_PATH);
    ASSERT_GT(primary, 0);
    primaryProgram.SendCommand(m_OwnPipe, "EnablePinging");
    secondaryProgram.SendCommandWithoutHolding(secondaryPipe, "EnablePinging");
    pingtasktest::MessageReader display(*m_Display);
    const char* const P = pingtasktest::PRIMARY_EXTENSION;
    std::string seen;
    ASSERT_TRUE(display.ReceiveUntil(
        [&](const Message_T& m) {
            return IsResultsOfIndex0(m) && pingtasktest::ResultsElement(m) == 1 &&
                   Near(LocalBottom(P).first, SHALLOW_CM, SampleCm(primaryLog));
        },
        &seen))
        << LocalBottom(P).first << "; " << seen;

    ASSERT_EQ(0, ::kill(secondary, SIGKILL));
    int status = 0;
    ASSERT_TRUE(secondaryProgram.WaitForExit(secondary, &status));

    // Down the range steps until the primary would hand the index over.
    int32_t bottom_cm = SHALLOW_CM;
    EXPECT_TRUE(WalkDown(display, bottom_cm,
                         [&](const Message_T&) {
                             primaryProgram.ReadAvailableOutput();
                             return primaryProgram.Output().find(RETAINED) != std::string::npos;
                         },
                         &seen))
        << "bottom " << bottom_cm << "; " << seen;
    const std::string output = primaryProgram.Output();
    const size_t retained = output.find(RETAINED);
    ASSERT_NE(std::string::npos, retained) << output;
    const size_t line = output.rfind('\n', retained);
    EXPECT_NE(std::string::npos,
              output.substr(line == std::string::npos ? 0 : line, retained - line)
                  .find(std::string(std::strerror(ENXIO)) + " (6) @ "))
        << output;

    // The index stays the primary's (the only task left): it goes on
    // pinging it, with the settings made for the other element.
    const size_t primaryPings = LoggedLines(primaryLog, PING_TRANSFER);
    int results = 0;
    EXPECT_TRUE(display.ReceiveUntil(
        [&](const Message_T& m) {
            results += IsResultsOfIndex0(m) ? 1 : 0;
            return results > 10;
        },
        &seen))
        << seen;
    EXPECT_GT(LoggedLines(primaryLog, PING_TRANSFER), primaryPings);
    ASSERT_NO_FATAL_FAILURE(ShutDown(primaryProgram, m_OwnPipe, primary, "PingTask1::Start"));
}

// A VX370 records the bottom of the simulated FPGA's scene (requested
// recorder mode 1) and stores the recording when back to Normal; run again
// without hardware, naming the recording for its element, it plays it and
// reports the recorded bottom for more pings in a row than the recording
// holds, so across the file's restart.
TEST_F(PingTaskTslProgramTest, AVX370RecordsOnItsFpgaAndPlaysTheRecordingBackWithoutIt)
{
    if (!vxtest::CanUseNetworkNamespace())
    {
        GTEST_SKIP() << "network namespaces cannot be created here (needs root and unshare(CLONE_NEWNET)): a VX370 "
                        "with hardware sends to the bridge's fixed port on the unit's loopback";
    }
    const int32_t DEPTH_CM = 1300;
    ASSERT_NO_FATAL_FAILURE(UseProduct("PRODUCT_ID_VX370"));
    ASSERT_NO_FATAL_FAILURE(UseSimulatedFpgas({"FPGA_CHANNEL_0_COMMS"}, DEPTH_CM));
    const std::string log = LogFpgaTo("transactions.log");
    std::unique_ptr<vxtest::TaskProgram> program(new vxtest::TaskProgram(m_Tree.PidDir()));
    pid_t task = -1;
    InBridgeNamespace([&]() { task = Launch(*program, {}, "PingTask", PING_TASK_SPI_SIM_PATH); });
    ASSERT_GT(task, 0);
    program->SendCommand(m_OwnPipe, "EnablePinging");
    pingtasktest::MessageReader bridge(*m_Bridge);
    const auto recordedBottom = [&](const Message_T& m) { return BottomNear(m, DEPTH_CM, SampleCm(log)); };
    std::string seen;
    ASSERT_TRUE(bridge.ReceiveUntil(recordedBottom, &seen)) << seen;

    const std::string stored =
        bridge.RecordAndStore(m_Tree, "VX370_FifoData_", &PingTaskTslProgramTest::RequestRecorderMode);
    ASSERT_FALSE(stored.empty());
    const size_t recordedBytes = m_Tree.ReadFile("store/" + stored).size();
    const double sampleCm = SampleCm(log);
    ASSERT_NO_FATAL_FAILURE(ShutDown(*program, m_OwnPipe, task, "PingTask::Start"));

    // No FPGA now: the ping index's element (A) plays the low-frequency
    // recording; its data go to the display's listener on the test's own
    // loopback (the run in the namespace gave the service information the
    // unit's own group).
    ASSERT_NO_FATAL_FAILURE(PointDataGroupAtDisplay());
    m_Env.Unset("HARDWARE_PRESENT");
    m_Env.Unset("VX_TEST_SPI_CONTROL");
    m_Env.Set("RECORDED_DATA_PLAYBACK_FILE_LF", m_Tree.Path("store/" + stored));
    m_Env.Unset("RECORDED_DATA_PLAYBACK_FILE_HF");
    // The bottom the recording run left is no proof of playback.
    ASSERT_EQ(0, ::unlink(m_Tree.Path("nonpersisted/MasterBottomRecord.bin").c_str()));
    program.reset(new vxtest::TaskProgram(m_Tree.PidDir()));
    task = Launch(*program, {}, "PingTask");
    ASSERT_GT(task, 0);
    program->SendCommand(m_OwnPipe, "EnablePinging");
    pingtasktest::MessageReader display(*m_Display);
    const int pingsToLoop = static_cast<int>(recordedBytes / 1000) + 5;
    int inARow = 0;
    int32_t last = NO_DEPTH;
    EXPECT_TRUE(display.ReceiveUntil(
        [&](const Message_T& m) {
            // The player prints a line each time it starts the file again.
            program->ReadAvailableOutput();
            if (m.m_Id == pingtasktest::MASTER_BOTTOM_ID)
            {
                inARow = BottomNear(m, DEPTH_CM, sampleCm) ? inARow + 1 : 0;
                last = pingtasktest::MasterBottomDepth(m);
            }
            return inARow >= pingsToLoop;
        },
        &seen))
        << inARow << " of " << pingsToLoop << ", last " << last << "; " << seen;
    EXPECT_GT(display.Received(PING_RESULTS_ID), 0);
    // Replaced by files that play nothing, and put back.
    ASSERT_NO_FATAL_FAILURE(pingtasktest::ExpectNothingSentWhileNothingPlays(
        m_Tree, display, "store/" + stored, 13, pingsToLoop, [&](const Message_T& m) {
            program->ReadAvailableOutput();
            return BottomNear(m, DEPTH_CM, sampleCm);
        }));
    ASSERT_NO_FATAL_FAILURE(ShutDown(*program, m_OwnPipe, task, "PingTask::Start"));
    const std::string output = program->Output();
    EXPECT_NE(std::string::npos, output.find("Running on incorrect hardware simulation only")) << output;
    // The recording's first ping parameters, as played.
    EXPECT_NE(std::string::npos, output.find("PCI [0] XdcrE [0] AutoFreq [0] AutoRange [0] RangeDepth [5000]"))
        << output;
    EXPECT_EQ(std::string::npos, output.find("is not set, nothing played")) << output;
    EXPECT_NE(std::string::npos, output.find("The recording ends before a whole ping, nothing played")) << output;
    EXPECT_NE(std::string::npos, output.find("to read Chunk (2147483626), closing playback file")) << output;
}

// A VX370 records at its automatic range over a 10 m bottom, a range its
// ping parameters' range depth (the display's manual setting) is not, and
// at the manual 100 m range over 35 m. Each recording, played back without
// hardware with the display at its automatic range, tells the range its
// pings told and shows their bottom within two of the recorded samples
// and 1 %, from the first.
TEST_F(PingTaskTslProgramTest, AVX370PlaysEachRecordingAtTheRangeItWasRecordedAt)
{
    if (!vxtest::CanUseNetworkNamespace())
    {
        GTEST_SKIP() << "network namespaces cannot be created here (needs root and unshare(CLONE_NEWNET)): a VX370 "
                        "with hardware sends to the bridge's fixed port on the unit's loopback";
    }
    using pingtasktest::PLAYED_BOTTOMS;
    using pingtasktest::Recorded_T;
    const auto& cases = pingtasktest::RECORDINGS_AT_TWO_RANGES;
    const int32_t PARAMETERS_RANGE_CM = 5000;
    std::unique_ptr<vxtest::TaskProgram> program(new vxtest::TaskProgram(m_Tree.PidDir()));
    pid_t task = -1;
    const std::string log = StartPingingVX370(*program, &task, cases[0].m_Depth_cm);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_GT(task, 0);
    // The display's manual range setting, which the automatic range is not.
    WritePingParameters(0, 1, 0, 0, 0, PARAMETERS_RANGE_CM, AUTO_RANGE);
    pingtasktest::MessageReader bridge(*m_Bridge);
    std::vector<Recorded_T> recorded;
    std::string seen;
    for (const auto& c : cases)
    {
        SCOPED_TRACE("recorded over " + std::to_string(c.m_Depth_cm) + " cm");
        if (c.m_ManualRange_cm != 0)
        {
            WritePingParameters(0, 1, 0, 0, 0, c.m_ManualRange_cm, 0);
            MoveBottom(c.m_Depth_cm);
        }
        const int32_t range_cm =
            bridge.AwaitSettled(c.m_Depth_cm, [&]() { return SampleCm(log); }, pingtasktest::SETTLED_PINGS, &seen,
                                c.m_ManualRange_cm);
        ASSERT_NE(0, range_cm) << seen;
        ASSERT_NE(PARAMETERS_RANGE_CM, range_cm);
        const double sample_cm = SampleCm(log);
        const std::string stored =
            bridge.RecordAndStore(m_Tree, "VX370_FifoData_", &PingTaskTslProgramTest::RequestRecorderMode);
        ASSERT_FALSE(stored.empty());
        recorded.push_back({stored, c.m_Depth_cm, range_cm, sample_cm});
    }
    ASSERT_NO_FATAL_FAILURE(ShutDown(*program, m_OwnPipe, task, "PingTask::Start"));
    ASSERT_NE(recorded[0].m_Range_cm, recorded[1].m_Range_cm);

    // No FPGA now; the display at its automatic range hears the data.
    ASSERT_NO_FATAL_FAILURE(PointDataGroupAtDisplay());
    m_Env.Unset("HARDWARE_PRESENT");
    m_Env.Unset("VX_TEST_SPI_CONTROL");
    m_Env.Unset("RECORDED_DATA_PLAYBACK_FILE_HF");
    WritePingParameters(0, 1, 0, 0, 0, PARAMETERS_RANGE_CM, AUTO_RANGE);
    pingtasktest::MessageReader display(*m_Display);
    for (const Recorded_T& r : recorded)
    {
        SCOPED_TRACE(r.m_Name + ", recorded over " + std::to_string(r.m_Depth_cm) + " cm at range " +
                     std::to_string(r.m_Range_cm));
        m_Env.Set("RECORDED_DATA_PLAYBACK_FILE_LF", m_Tree.Path("store/" + r.m_Name));
        ::unlink(m_Tree.Path("nonpersisted/MasterBottomRecord.bin").c_str());
        program.reset(new vxtest::TaskProgram(m_Tree.PidDir()));
        display.DropQueued();
        display.ForgetCounts();
        task = Launch(*program, {}, "PingTask");
        ASSERT_GT(task, 0);
        program->SendCommand(m_OwnPipe, "EnablePinging");
        EXPECT_EQ("", display.JudgePlayback(r.m_Depth_cm, r.m_Range_cm, r.m_Sample_cm, PLAYED_BOTTOMS));
        ASSERT_NO_FATAL_FAILURE(ShutDown(*program, m_OwnPipe, task, "PingTask::Start"));
    }
}

TEST_F(PingTaskTslProgramTest, ATaskThatCannotBeBuiltIsNotStarted)
{
    struct Row_T
    {
        const char* m_Name;
        const char* m_Model;
        std::vector<std::string> m_Arguments;
        std::function<void()> m_Prepare;
        std::string m_Reason;
    };
    const Row_T rows[] = {
        {"FPGA device not openable", "PRODUCT_ID_VX370", {},
         [this] {
             m_Env.Set("HARDWARE_PRESENT", "1");
             m_Env.Set("FPGA_CHANNEL_0_COMMS", m_Tree.Path("no-such-device"));
         },
         "in CFPGAIF::CFPGAIF because fetching error code from Tsl SPI"},
        {"no secondary extension", "PRODUCT_ID_VX570", {"0"},
         [this] { m_Env.Unset("SECONDARY_PING_TASK_FILE_EXTENSTION"); },
         "in PingTask0::Construct because SECONDARY_PING_TASK_FILE_EXTENSTION not set"},
    };
    for (const Row_T& row : rows)
    {
        SCOPED_TRACE(row.m_Name);
        ASSERT_NO_FATAL_FAILURE(UseProduct(row.m_Model));
        row.m_Prepare();
        vxtest::TaskProgram program(m_Tree.PidDir());
        std::vector<std::string> argv = {PING_TASK_PATH};
        argv.insert(argv.end(), row.m_Arguments.begin(), row.m_Arguments.end());
        program.Launch(argv);
        const std::string output = program.ReadOutputToEnd();
        EXPECT_EQ(1, program.LauncherExitCode()) << output;
        EXPECT_NE(std::string::npos, output.find(row.m_Reason)) << output;
        EXPECT_NE(std::string::npos, output.find("in main() because Failed to create Ping Task")) << output;
        EXPECT_EQ(std::string::npos, output.find("Ping Task starting")) << output;
        EXPECT_TRUE(program.PidFiles().empty());
    }
}

// Every ping transfer of the primary comes short ("short write to SPI",
// said once for the spell) while the scene's bottom moves from 7 m to 9 m: after a few
// such pings its local bottom reads none, and stays so as long as the
// fault lasts; once transfers complete again it finds the new bottom.
TEST_F(PingTaskTslProgramTest, AVX570WhosePingTransfersFailPublishesNoBottomUntilTheyCompleteAgain)
{
    const int32_t FIRST_CM = 700;
    const int32_t MOVED_CM = 900;
    const std::string SHORT_WRITE = "because short write to SPI";
    ASSERT_NO_FATAL_FAILURE(UseProduct("PRODUCT_ID_VX570"));
    ASSERT_NO_FATAL_FAILURE(UseSimulatedFpgas({"FPGA_CHANNEL_0_COMMS"}, FIRST_CM));
    WritePingParameters(0, 1, PingTaskVX570::PRIMARY_ELEMENT, 0, 0, 0, AUTO_RANGE);
    m_Env.Set("MAX_ALLOWED_DEPTH_IN_CM", "10000");
    const std::string log = LogFpgaTo("primary.log");
    vxtest::TaskProgram program(m_Tree.PidDir());
    const pid_t primary = Launch(program, {"1"}, "PingTask1", PING_TASK_SPI_SIM_PATH);
    ASSERT_GT(primary, 0);
    program.SendCommand(m_OwnPipe, "EnablePinging");
    pingtasktest::MessageReader display(*m_Display);
    const char* const P = pingtasktest::PRIMARY_EXTENSION;
    const std::pair<int32_t, int> NO_BOTTOM(NO_DEPTH, 0);
    std::string seen;
    EXPECT_TRUE(display.ReceiveUntil(
        [&](const Message_T&) {
            program.ReadAvailableOutput();
            return LocalBottom(P).second == 2 && Near(LocalBottom(P).first, FIRST_CM, SampleCm(log));
        },
        &seen))
        << LocalBottom(P).first << "; " << seen;

    m_Tree.WriteFile("fpga/control", "fault short-transfer\ndepth " + std::to_string(MOVED_CM) + "\n");
    // The transfer of a ping is processed in the pass of the next: once
    // the limit and two more have failed, the pass that processed the
    // limit-th has written its bottom.
    const size_t cleared = PingTaskTsl::PINGS_WITHOUT_DATA_LIMIT + 2;
    const size_t lastLook = cleared + 20;
    PingTransfers transfers(m_Tree.Path(log));
    size_t shortWrites = 0;
    std::pair<int32_t, int> during = NO_BOTTOM;
    EXPECT_TRUE(display.ReceiveUntil(
        [&](const Message_T&) {
            program.ReadAvailableOutput();
            shortWrites = transfers.Short();
            if (shortWrites >= cleared && LocalBottom(P) != NO_BOTTOM)
            {
                during = LocalBottom(P);
                return true;
            }
            return shortWrites >= lastLook;
        },
        &seen))
        << shortWrites << " short writes; " << seen;
    EXPECT_EQ(NO_BOTTOM, during) << "after " << shortWrites << " short writes";
    // Said once while the fault lasts.
    EXPECT_EQ(1u, EventCount(program.Output(), SHORT_WRITE)) << program.Output();

    m_Tree.WriteFile("fpga/control", "fault none\n");
    EXPECT_TRUE(display.ReceiveUntil(
        [&](const Message_T&) {
            program.ReadAvailableOutput();
            return LocalBottom(P).second == 2 && Near(LocalBottom(P).first, MOVED_CM, SampleCm(log));
        },
        &seen))
        << LocalBottom(P).first << "; " << seen;

    ASSERT_NO_FATAL_FAILURE(ShutDown(program, m_OwnPipe, primary, "PingTask1::Start"));
    const std::string output = program.Output();
    EXPECT_EQ(std::string::npos, output.find("ping_task_spi_sim:")) << output;
    EXPECT_EQ(std::string::npos, output.find("Command decode Unknown")) << output;
}

// A VX370 (whose data go to the Vodoz2 bridge's port, from which the
// legacy displays get theirs) and a VX470 (to the display) whose ping
// transfers all come short while the scene's bottom moves: no ping goes
// out with the samples of the ping before it as a new echo (the pings
// whose transfer failed send none: no more echoes than whole transfers),
// the short write is said once while it lasts, and the echoes come again
// once transfers complete.
TEST_F(PingTaskTslProgramTest, APingWhoseTransferFailedIsNeverSentAsANewEcho)
{
    const int32_t FIRST_CM = 1500;
    const int32_t MOVED_CM = 1900;
    const size_t FAILED_PINGS = 12;
    const std::string SHORT_WRITE = "in CFPGAIFTslSpi::SendData because short write to SPI";
    const char* const products[] = {"PRODUCT_ID_VX370", "PRODUCT_ID_VX470"};
    for (const char* product : products)
    {
        SCOPED_TRACE(product);
        const bool toBridge = std::string(product) == "PRODUCT_ID_VX370";
        if (toBridge && !vxtest::CanUseNetworkNamespace())
        {
            std::cout << "network namespaces cannot be created here: the VX370, which sends to the bridge's "
                         "fixed port, is left out\n";
            continue;
        }
        ASSERT_NO_FATAL_FAILURE(UseProduct(product));
        ASSERT_NO_FATAL_FAILURE(UseSimulatedFpgas({"FPGA_CHANNEL_0_COMMS"}, FIRST_CM));
        WritePingParameters(0, 1, 0, 0, 0, 0, AUTO_RANGE);
        const std::string log = LogFpgaTo(std::string(product) + ".log");
        vxtest::TaskProgram program(m_Tree.PidDir());
        pid_t task = -1;
        const auto launch = [&]() { task = Launch(program, {}, "PingTask", PING_TASK_SPI_SIM_PATH); };
        if (toBridge)
        {
            InBridgeNamespace(launch);
        }
        else
        {
            launch();
        }
        ASSERT_GT(task, 0);
        program.SendCommand(m_OwnPipe, "EnablePinging");
        pingtasktest::MessageReader reader(toBridge ? *m_Bridge : *m_Display);

        // The samples of each ping sent, in the order they came.
        std::vector<std::pair<uint8_t, std::string>> echoes;
        const auto collect = [&](const Message_T& m) {
            if (m.m_Id != pingtasktest::PING_DATA_ID || !m.m_Fault.empty())
            {
                return;
            }
            const uint8_t sequence = static_cast<uint8_t>(m.m_Bytes[33]);
            if (echoes.empty() || echoes.back().first != sequence)
            {
                echoes.emplace_back(sequence, std::string());
            }
            echoes.back().second += m.m_Bytes.substr(pingtasktest::PING_DATA_HEADER);
        };
        std::string seen;
        ASSERT_TRUE(reader.ReceiveUntil(
            [&](const Message_T& m) {
                program.ReadAvailableOutput();
                collect(m);
                return echoes.size() > 3;
            },
            &seen))
            << seen;

        // From the fault on, an echo is sent only for a ping whose transfer
        // was whole: at most the one or two in flight when it came.
        PingTransfers transfers(m_Tree.Path(log));
        transfers.Whole();
        m_Tree.WriteFile("fpga/control", "fault short-transfer\ndepth " + std::to_string(MOVED_CM) + "\n");
        const size_t before = echoes.size();
        EXPECT_TRUE(reader.ReceiveUntil(
            [&](const Message_T& m) {
                program.ReadAvailableOutput();
                collect(m);
                return transfers.Short() >= FAILED_PINGS;
            },
            &seen))
            << transfers.Short() << " short transfers; " << seen;
        EXPECT_LE(echoes.size() - before, transfers.Whole())
            << "echoes sent while " << transfers.Short() << " transfers came short and " << transfers.Whole()
            << " whole";
        EXPECT_EQ(1u, EventCount(program.Output(), SHORT_WRITE)) << program.Output();

        m_Tree.WriteFile("fpga/control", "fault none\n");
        const size_t during = echoes.size();
        EXPECT_TRUE(reader.ReceiveUntil(
            [&](const Message_T& m) {
                program.ReadAvailableOutput();
                collect(m);
                return echoes.size() > during + 2;
            },
            &seen))
            << seen;
        ASSERT_NO_FATAL_FAILURE(ShutDown(program, m_OwnPipe, task, "PingTask::Start"));
        EXPECT_EQ(std::string::npos, program.Output().find("ping_task_spi_sim:")) << program.Output();
    }
}

// The families of the Tsl front end (the VX370, the VX470 and a VX570
// primary) meet each SPI fault alike. A reply that does not come, comes
// with a wrong sum or comes short is reported by the link, and the task
// pings on (pings the front end's log counts): the FIFO status it could
// not read and the transducer temperatures it could not read are reported
// once while the faults last, not at every ping, and ignored, and the
// bottom the test moves meanwhile is followed; the task still answers. A
// write that fails ends the loop with -109 ("Ping Task ending") and takes
// the PID file. Each family runs the faults in the table's order, the
// write error last.
TEST_F(PingTaskTslProgramTest, EveryTslFamilyPingsThroughAReplyFaultAndEndsAtAWriteFault)
{
    const int32_t FIRST_CM = 700;
    // Pings each reply fault must be seen through.
    const size_t PINGS_THROUGH = 3;
    const std::string FIFO_UNREAD = "in CFPGAIFTslSpi::ValidateDataCollection because FIFO ERROR:: clearing fifo "
                                    "because fifoStatus could not be read";
    const std::string ENDING = "because Ping Task ending";
    struct Fault_T
    {
        const char* m_Fault;     // of the simulated FPGA's control lines
        const char* m_LinkLine;  // what the link reports of it (null: nothing)
        int32_t m_MovedCm;       // the bottom while it lasts
        bool m_Ends;
    };
    const Fault_T faults[] = {
        {"no-reply", nullptr, 800, false},
        {"bad-sum", "in CFPGAIFTslSpi::ReceiveData because chksum ERROR", 600, false},
        {"short-reply", "in CFPGAIFTslSpi::ReceiveData because short reply from SPI", 900, false},
        {"write-error", "in CFPGAIFTslSpi::SendData because failed to send data to SPI", FIRST_CM, true},
    };
    for (const TslFamily_T& family : TSL_FAMILIES)
    {
        SCOPED_TRACE(family.m_Product);
        ASSERT_NO_FATAL_FAILURE(UseProduct(family.m_Product));
        ASSERT_NO_FATAL_FAILURE(UseSimulatedFpgas({"FPGA_CHANNEL_0_COMMS"}, FIRST_CM));
        WritePingParameters(0, 1, family.m_Element, 0, 0, 0, AUTO_RANGE);
        m_Env.Set("MAX_ALLOWED_DEPTH_IN_CM", "10000");
        // No bottom is left from the family before.
        ::unlink(m_Tree.Path(family.m_BottomFile).c_str());
        const std::string log = LogFpgaTo(std::string(family.m_Product) + ".log");
        vxtest::TaskProgram program(m_Tree.PidDir());
        pid_t task = -1;
        // A VX370 with hardware sends to the bridge's fixed port.
        const auto launch = [&]() { task = Launch(program, family.m_Arguments, family.m_Task, PING_TASK_SPI_SIM_PATH); };
        if (std::string(family.m_Product) == "PRODUCT_ID_VX370" && vxtest::CanUseNetworkNamespace())
        {
            InBridgeNamespace(launch);
        }
        else
        {
            launch();
        }
        ASSERT_GT(task, 0);
        program.SendCommand(m_OwnPipe, "EnablePinging");
        const std::string function = std::string(family.m_Task) + "::";
        // The bottom the family publishes: depth (cm), and whether found.
        const auto bottom = [&]() {
            if (family.m_LocalBottom)
            {
                const std::pair<int32_t, int> local = LocalBottom(pingtasktest::PRIMARY_EXTENSION);
                return std::make_pair(local.first, local.second == 2);
            }
            const std::string record = m_Tree.ReadRecordFile(family.m_BottomFile);
            return record.size() >= pingtasktest::MASTER_BOTTOM_SIZE
                       ? std::make_pair(vxtest::GetI32(record, 17), record[16] == 2)
                       : std::make_pair(NO_DEPTH, false);
        };
        // Waits until Done holds, with what Toward tells of the way to it as
        // the progress (not the task's output, which a fault at every ping
        // fills); gives up at once when the task ended.
        std::string seen;
        const auto await = [&](const std::function<bool()>& Done, const std::function<std::string()>& Toward) {
            vxtest::ProgressDeadline deadline;
            return deadline.Await(
                [&]() {
                    program.ReadAvailableOutput();
                    deadline.ProgressIfNew(Toward());
                    seen = deadline.Describe();
                    return Done() || program.Output().find(ENDING) != std::string::npos;
                },
                20) &&
                   program.Output().find(ENDING) == std::string::npos;
        };
        const auto bottomNow = [&]() { return "bottom " + std::to_string(bottom().first); };
        const auto followed = [&](int32_t DepthCm) {
            const std::pair<int32_t, bool> now = bottom();
            return now.second && Near(now.first, DepthCm, SampleCm(log));
        };
        ASSERT_TRUE(await([&]() { return followed(FIRST_CM); }, bottomNow)) << bottom().first << "; " << seen << "\n"
                                                                            << program.Output();

        program.ReadAvailableOutput();
        const size_t beforeFaults = program.Output().size();
        const std::string temperatures =
            "in " + function + "ReadTransducerTemperatureValues because Failed to read data, ignoring error";
        for (const Fault_T& fault : faults)
        {
            SCOPED_TRACE(fault.m_Fault);
            program.ReadAvailableOutput();
            const size_t before = program.Output().size();
            const auto since = [&](const std::string& Text) { return EventCount(program.Output().substr(before), Text); };
            const size_t pingsBefore = LoggedLines(log, PING_TRANSFER);
            m_Tree.WriteFile("fpga/control",
                             "fault " + std::string(fault.m_Fault) + "\ndepth " + std::to_string(fault.m_MovedCm) + "\n");
            if (fault.m_Ends)
            {
                int status = 0;
                ASSERT_TRUE(program.WaitForExit(task, &status));
                const std::string output = program.ReadOutputToEnd().substr(before);
                EXPECT_EQ(1u, EventLines(output, "in " + function + "Start " + ENDING, FAILED_TO_SEND_ALL_DATA))
                    << output;
                EXPECT_FALSE(PidFileOf(program, task));
            }
            else
            {
                const auto pingsThrough = [&]() { return LoggedLines(log, PING_TRANSFER) - pingsBefore; };
                const auto saidSinceFaults = [&](const std::string& Text) {
                    return EventCount(program.Output().substr(beforeFaults), Text);
                };
                // The bottom follows the ping data, which the fault leaves
                // alone, and may move before the link reads a reply (a
                // register's) and says the fault: its line is awaited too.
                const auto linkSaid = [&]() { return fault.m_LinkLine == nullptr || since(fault.m_LinkLine) >= 1; };
                EXPECT_TRUE(await(
                    [&]() {
                        return pingsThrough() >= PINGS_THROUGH && saidSinceFaults(FIFO_UNREAD) >= 1 &&
                               saidSinceFaults(temperatures) >= 1 && followed(fault.m_MovedCm) && linkSaid();
                    },
                    [&]() {
                        return std::to_string(std::min<size_t>(pingsThrough(), PINGS_THROUGH)) + " pings through, " +
                               std::to_string(saidSinceFaults(FIFO_UNREAD) >= 1) +
                               std::to_string(saidSinceFaults(temperatures) >= 1) + std::to_string(linkSaid()) +
                               " said, " + bottomNow();
                    }))
                    << pingsThrough() << " pings through, bottom " << bottom().first << "; " << seen << "\n"
                    << program.Output().substr(before);
                if (program.Output().find(ENDING) != std::string::npos)
                {
                    ADD_FAILURE() << "the loop ended: " << program.Output().substr(before);
                    break;
                }
                ExpectAlive(program, m_OwnPipe, family.m_Task);
            }
            if (fault.m_LinkLine != nullptr)
            {
                EXPECT_LE(1u, since(fault.m_LinkLine)) << program.Output().substr(before);
            }
            if (!fault.m_Ends)
            {
                // Through the reply faults so far, at every ping: said once.
                const std::string said = program.Output().substr(beforeFaults);
                EXPECT_EQ(1u, EventCount(said, FIFO_UNREAD)) << said;
                EXPECT_EQ(1u, EventCount(said, temperatures)) << said;
            }
        }
        const std::string output = program.Output();
        EXPECT_EQ(std::string::npos, output.find("ping_task_spi_sim:")) << output;
        EXPECT_EQ(std::string::npos, output.find("Command decode Unknown")) << output;
    }
}

// The master bottom task (in a network namespace of the test's, from
// where it sends) shows the primary's bottom. The primary stopped
// (SIGSTOP) stops rewriting its local bottom, and the master's bottom goes
// to none with one report; let go on (SIGCONT), it comes back. An SPI
// write error ends the primary's loop, and a primary started again is
// killed (SIGKILL): each time the master's bottom goes to none again. The
// master's record is what it sends.
TEST_F(PingTaskTslProgramTest, TheMasterBottomDropsTheBottomOfAPrimaryThatStoppedOrDied)
{
    if (const char* why = MasterBottomUnavailable())
    {
        GTEST_SKIP() << why;
    }
    const int32_t BOTTOM_CM = 700;
    const std::string STALE = "in MasterBottomTask::SetMasterBottomRecord because PPT Local Bottom not rewritten for "
                              "more than " +
                              std::to_string(CRecordFreshness::LEAST_BOUND_MS) + " ms, taken as no bottom";
    const std::string log = "fpga/primary.log";
    const std::string masterPipe = m_Tree.Path("masterbottom.fifo");
    vxtest::TaskProgram primaryProgram(m_Tree.PidDir());
    vxtest::TaskProgram masterProgram(m_Tree.PidDir());
    pid_t primary = -1;
    pid_t master = -1;
    ASSERT_NO_FATAL_FAILURE(StartPrimaryAndMasterBottom(BOTTOM_CM, primaryProgram, masterProgram, &primary, &master));
    const auto masterDepth = [this]() {
        const std::string record = m_Tree.ReadRecordFile("nonpersisted/MasterBottomRecord.bin");
        return record.size() >= 21 ? vxtest::GetI32(record, 17) : NO_DEPTH;
    };
    std::string seen;
    // The way there is the progress while the master follows the primary:
    // the primary's local bottom seen found at the bottom, then the
    // master's depth the closest to it so far. What the primary prints (a
    // line a ping under a fault) and a local bottom that comes and goes
    // are not.
    const auto awaitMasterBottom = [&](vxtest::TaskProgram& Primary) {
        vxtest::ProgressDeadline deadline;
        bool localFound = false;
        int64_t closestCm = INT64_MAX;
        return deadline.Await(
            [&]() {
                Primary.ReadAvailableOutput();
                masterProgram.ReadAvailableOutput();
                const double sampleCm = SampleCm(log);
                const std::pair<int32_t, int> local = LocalBottom(pingtasktest::PRIMARY_EXTENSION);
                localFound = localFound || (local.second == 2 && Near(local.first, BOTTOM_CM, sampleCm));
                const int32_t depth = masterDepth();
                if (depth != NO_DEPTH)
                {
                    closestCm = std::min<int64_t>(closestCm, std::abs(static_cast<int64_t>(depth) - BOTTOM_CM));
                }
                deadline.ProgressIfNew(std::string("local bottom ") + (localFound ? "found" : "not yet found") +
                                       " at the bottom, master's " +
                                       (closestCm == INT64_MAX ? "none yet"
                                                               : std::to_string(closestCm) + " cm off at closest"));
                seen = deadline.Describe();
                return Near(depth, BOTTOM_CM, sampleCm);
            },
            20);
    };
    // Nothing moves while the master waits out its bound: the wait's idle
    // time is far longer.
    const auto awaitNoMasterBottom = [&]() {
        vxtest::ProgressDeadline deadline;
        return deadline.Await(
            [&]() {
                masterProgram.ReadAvailableOutput();
                return masterDepth() == NO_DEPTH;
            },
            20);
    };

    // The master's reports of a stale bottom so far. Each spell without a
    // rewrite gets one; what a primary slowed by a busy machine may have
    // caused before a spell is not counted.
    const auto staleReports = [&]() {
        masterProgram.ReadAvailableOutput();
        return EventCount(masterProgram.Output(), STALE);
    };

    EXPECT_TRUE(awaitMasterBottom(primaryProgram)) << masterDepth() << "; " << seen;
    const size_t beforeStop = staleReports();
    // Stopped outside its read of the master's record: a primary stopped
    // in that read holds every write of the master off (each a lost pass,
    // as a reader's lock costs any writer) until the error handler, which
    // this test does not run, finds it gone quiet and ends the unit.
    ASSERT_TRUE(vxtest::StopOutsideItsLockOn(primary, m_Tree.Path("nonpersisted/MasterBottomRecord.bin")));
    EXPECT_TRUE(awaitNoMasterBottom()) << masterDepth();
    ASSERT_EQ(0, ::kill(primary, SIGCONT));
    EXPECT_TRUE(awaitMasterBottom(primaryProgram)) << masterDepth() << "; " << seen;
    EXPECT_EQ(beforeStop + 1, staleReports()) << masterProgram.Output();

    const size_t beforeEnd = staleReports();
    m_Tree.WriteFile("fpga/control", "fault write-error\n");
    int status = 0;
    ASSERT_TRUE(primaryProgram.WaitForExit(primary, &status));
    const std::string primaryOutput = primaryProgram.ReadOutputToEnd();
    EXPECT_NE(std::string::npos, primaryOutput.find("because Ping Task ending")) << primaryOutput;
    EXPECT_TRUE(awaitNoMasterBottom()) << masterDepth();

    // The front end of a new program starts from the whole control file.
    ASSERT_NO_FATAL_FAILURE(UseSimulatedFpgas({"FPGA_CHANNEL_0_COMMS"}, BOTTOM_CM));
    WritePingParameters(0, 1, PingTaskVX570::PRIMARY_ELEMENT, 0, 0, 0, AUTO_RANGE);
    LogFpgaTo("primary.log");
    vxtest::TaskProgram againProgram(m_Tree.PidDir());
    const pid_t again = Launch(againProgram, {"1"}, "PingTask1", PING_TASK_SPI_SIM_PATH);
    ASSERT_GT(again, 0);
    againProgram.SendCommand(m_OwnPipe, "EnablePinging");
    EXPECT_TRUE(awaitMasterBottom(againProgram)) << masterDepth() << "; " << seen;
    EXPECT_EQ(beforeEnd + 1, staleReports()) << masterProgram.Output();
    const size_t beforeKill = staleReports();
    ASSERT_EQ(0, ::kill(again, SIGKILL));
    EXPECT_TRUE(againProgram.WaitForExit(again, &status));
    EXPECT_TRUE(awaitNoMasterBottom()) << masterDepth();

    masterProgram.SendCommand(masterPipe, "Shutdown");
    ASSERT_TRUE(masterProgram.WaitForExit(master, &status));
    const std::string output = masterProgram.ReadOutputToEnd();
    EXPECT_EQ(beforeKill + 1, EventCount(output, STALE)) << output;
    EXPECT_EQ(std::string::npos, output.find("Failed to write MasterBottomRecord")) << output;
}

// A VX570 whose master bottom task is killed: the primary goes on pinging
// and sends the master bottom record after every ping, and the bottom the
// master bottom task merged last goes out as no bottom once the bound has
// passed, with one report.
TEST_F(PingTaskTslProgramTest, AVX570PrimarySendsNoBottomOnceItsMasterBottomTaskIsGone)
{
    if (const char* why = MasterBottomUnavailable())
    {
        GTEST_SKIP() << why;
    }
    // Whatever bound it names (5 s, or more where a loaded machine held
    // the writes back).
    const std::string STALE = "in PingTask::TransmitMasterBottomRecord because MasterBottomRecord not rewritten for "
                              "more than ";
    // The master bottom task sends from the sounder's namespace; what the
    // display's listener here hears of the bottom is the primary's.
    vxtest::TaskProgram primaryProgram(m_Tree.PidDir());
    vxtest::TaskProgram masterProgram(m_Tree.PidDir());
    pid_t primary = -1;
    pid_t master = -1;
    ASSERT_NO_FATAL_FAILURE(StartPrimaryAndMasterBottom(700, primaryProgram, masterProgram, &primary, &master));
    const auto takeOutput = [&]() {
        primaryProgram.ReadAvailableOutput();
        masterProgram.ReadAvailableOutput();
    };

    std::string seen;
    EXPECT_TRUE(pingtasktest::AwaitMasterBottom(
        *m_Display, [](int32_t Depth, uint8_t) { return Depth != NO_DEPTH; }, &seen, takeOutput))
        << seen;
    ASSERT_EQ(0, ::kill(master, SIGKILL));
    int status = 0;
    ASSERT_TRUE(masterProgram.WaitForExit(master, &status));
    EXPECT_NE(NO_DEPTH, vxtest::GetI32(m_Tree.ReadRecordFile("nonpersisted/MasterBottomRecord.bin"), 17))
        << "left merged";
    EXPECT_TRUE(pingtasktest::AwaitMasterBottom(
        *m_Display, [](int32_t Depth, uint8_t State) { return State == 0 && Depth == NO_DEPTH; }, &seen,
        takeOutput))
        << seen;

    ASSERT_NO_FATAL_FAILURE(ShutDown(primaryProgram, m_OwnPipe, primary, "PingTask1::Start"));
    EXPECT_EQ(1u, EventCount(primaryProgram.Output(), STALE)) << primaryProgram.Output();
}

}
