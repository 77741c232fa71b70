// ping_task run as a real program: the product decides which task runs or
// why none does; a VX100 without hardware serves its pipe and plays back
// (nothing while no recording is named); a VX100 and a Lumeko unit with
// hardware record and then play back without it, and the recordings they
// leave when killed are stored whole at their next start; a VX100 with hardware,
// run by ping_task and by the test-only ping_task_spi_sim, pings the
// simulated TR front end (tr_frontend_sim on pseudo-terminals) and a Lumeko
// unit the simulated Lumeko FPGA, follows the bottom the simulator
// is told, and sends its results, ping data and master bottom record to a
// listener of the test on 127.0.0.1, read with the test's own reader of
// the message layouts.

#include "../../Database/tests/TransducerBlockBuilder.h"
#include "../Recorder/tests/RecordingChunkView.h"
#include "BrokenRecordings.h"
#include "DatabasePingParametersMessage.h"
#include "DatabaseServiceInfoMessage.h"
#include "DatabaseSystemSettingsMessage.h"
#include "FullDisk.h"
#include "HeatBeside.h"
#include "PingTaskProgramFixture.h"
#include "PingTaskMessageReader.h"
#include "ProgressDeadline.h"
#include "SimulatorProcess.h"
#include "SteppedWallClock.h"
#include "TaskProgram.h"
#include "TestSupport.h"
#include "UnitDataLink.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <functional>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace
{

using pingtasktest::MASTER_BOTTOM_ID;
using pingtasktest::MASTER_BOTTOM_SIZE;
using pingtasktest::MasterBottomDepth;
using pingtasktest::Message_T;
using pingtasktest::NO_DEPTH;
using pingtasktest::PING_DATA_ID;
using pingtasktest::PING_RESULTS_ID;
using pingtasktest::RECORDING_STATUS_ID;
using pingtasktest::RECORDING_STATUS_SIZE;
using pingtasktest::ResultsIndex;
using pingtasktest::ResultsRequestedDepth;
using pingtasktest::METRES_PER_DECIMATION_STEP;

using pingtasktest::PingTaskProgramTest;

TEST_F(PingTaskProgramTest, ProductsWithoutATaskHereEndWithTheirReason)
{
    struct Row_T
    {
        const char* m_Model;  // null: no product matches
        std::vector<std::string> m_Arguments;
        std::vector<std::string> m_Lines;
    };
    const std::string noTask = "in PingTask main() because NO PING TASK ASSIGNED CHECK PRODUCTION ID";
    const Row_T rows[] = {
        {nullptr, {}, {noTask}},
        {"PRODUCT_ID_VX570", {"3"}, {"because VX570 PingTask was passed invalid transducer element: 3", noTask}},
        // The low 8 bits of 259 are 3.
        {"PRODUCT_ID_VX570", {"259"}, {"because VX570 PingTask was passed invalid transducer element: 3", noTask}},
    };
    for (const Row_T& row : rows)
    {
        SCOPED_TRACE(row.m_Model != nullptr ? row.m_Model : "no product");
        m_Env.SetProductOrUnknown(row.m_Model);
        vxtest::TaskProgram program(m_Tree.PidDir());
        std::vector<std::string> argv = {PING_TASK_PATH};
        argv.insert(argv.end(), row.m_Arguments.begin(), row.m_Arguments.end());
        program.Launch(argv);
        const std::string output = program.ReadOutputToEnd();
        EXPECT_EQ(1, program.LauncherExitCode()) << output;
        for (const std::string& line : row.m_Lines)
        {
            EXPECT_NE(std::string::npos, output.find(line)) << line << "\n" << output;
        }
        EXPECT_EQ(std::string::npos, output.find("Launching")) << output;
        EXPECT_TRUE(program.PidFiles().empty());
    }
}

TEST_F(PingTaskProgramTest, AFailedConstructionIsReportedAndNothingIsForked)
{
    m_Env.Set("IPC_PING_TASK", m_Tree.Path("missing.fifo"));
    m_Program->Launch({PING_TASK_PATH});
    const std::string output = m_Program->ReadOutputToEnd();
    EXPECT_EQ(1, m_Program->LauncherExitCode()) << output;
    EXPECT_NE(std::string::npos, output.find("in PingTask main() because Launching VX100/SKD/QUARRO PINGTASK")) << output;
    EXPECT_NE(std::string::npos, output.find("3::PingTask:" + std::string(std::strerror(ENOENT)) + " (2) @ ")) << output;
    EXPECT_NE(std::string::npos, output.find("in main() because Failed to create Ping Task")) << output;
    EXPECT_EQ(std::string::npos, output.find("Ping Task starting")) << output;
    EXPECT_TRUE(m_Program->PidFiles().empty());
    EXPECT_TRUE(m_Program->Processes().empty());
}

TEST_F(PingTaskProgramTest, WithoutHardwareOrARecordingItServesItsPipeAndFindsNoBottom)
{
    const pid_t task = LaunchTask();
    ASSERT_GT(task, 0);
    EXPECT_NE(std::string::npos, m_EthTx->ReadUntil(std::string("StartPeriodicMessages") + '\0').find("StartPeriodicMessages"));

    Send("EnablePinging");
    Send("Are You Alive?");
    const std::string ack = std::string("PingTask:ACK_PingTask") + '\0';
    EXPECT_EQ(ack, m_ErrorHandler->ReadUntil(ack));

    // Passes without a ping clear the master bottom and send it never; the
    // recording status goes out at once.
    // The recorder of a unit without hardware plays back; the store is the
    // test's directory.
    std::string seen;
    Message_T status;
    EXPECT_TRUE(m_Reader->ReceiveUntil(
        [&status](const Message_T& m) {
            status = m;
            return m.m_Id == RECORDING_STATUS_ID;
        },
        &seen))
        << seen;
    ASSERT_EQ(RECORDING_STATUS_SIZE, status.m_Bytes.size());
    // Before its first pass it has only its mode to say; after it, that
    // the playback played nothing (a loaded machine may start the pass
    // first).
    const std::string statusText(status.m_Bytes.c_str() + 21);
    EXPECT_TRUE(statusText == "Playback" || statusText == "Playback: nothing to play") << statusText;
    EXPECT_GT(vxtest::GetU32(status.m_Bytes, 17), 0u);
    // It pings from the recording its channels name; none is named, so
    // every ping says so and no bottom is found in the samples it holds.
    EXPECT_TRUE(m_Program->ReadOutputUntil("is not set, nothing played")) << m_Program->Output();
    std::string masterBottom;
    vxtest::ProgressDeadline written;
    EXPECT_TRUE(written.Await([&]() {
        m_Reader->ReceiveFor(100);
        masterBottom = m_Tree.ReadRecordFile("nonpersisted/MasterBottomRecord.bin");
        return masterBottom.size() == MASTER_BOTTOM_SIZE;
    })) << written.Describe();
    ASSERT_EQ(MASTER_BOTTOM_SIZE, masterBottom.size());
    EXPECT_EQ(NO_DEPTH, vxtest::GetI32(masterBottom, 17));

    EXPECT_EQ("13.31" + std::string(1, '\0'), m_Tree.ReadFile("nonpersisted/VodedarUva-version.txt"));
    EXPECT_FALSE(m_Tree.Exists("nonpersisted/fpga-version.txt"));
    EXPECT_EQ("0\n" + std::string(1, '\0'), m_Tree.ReadFile("nonpersisted/PingRate.txt"));

    ShutDown(task);
    const std::string output = m_Program->ReadOutputToEnd();
    EXPECT_NE(std::string::npos, output.find("_RECORDED_DATA_PLAYBACK_FILE_")) << output;
    EXPECT_NE(std::string::npos, output.find("is not set, nothing played")) << output;
    EXPECT_NE(std::string::npos, output.find("in PingTask::Start because Ping Task starting")) << output;
    EXPECT_NE(std::string::npos, output.find("in PingTask::Start because Ping Task ending")) << output;
    EXPECT_EQ(std::string::npos, output.find("Command decode Unknown")) << output;
}

// The VX100 run, by ping_task and by the test-only ping_task_spi_sim: the
// latter's factory puts a simulated front end only behind the paths its
// control file names (none here), so its TR UART link, like ping_task's,
// drives tr_frontend_sim's pseudo-terminals.
class PingTaskVX100RunTest : public PingTaskProgramTest, public ::testing::WithParamInterface<const char*>
{
};

INSTANTIATE_TEST_SUITE_P(Programs, PingTaskVX100RunTest, ::testing::Values(PING_TASK_PATH, PING_TASK_SPI_SIM_PATH),
                         [](const ::testing::TestParamInfo<const char*>& Info) {
                             return std::string(Info.param) == PING_TASK_PATH ? "ping_task" : "ping_task_spi_sim";
                         });

TEST_P(PingTaskVX100RunTest, PingsTheSimulatedFrontEndAndFollowsItsBottom)
{
    const int32_t FIRST_DEPTH_CM = 1500;
    const int32_t SECOND_DEPTH_CM = 3600;
    ASSERT_NO_FATAL_FAILURE(StartSimulator(FIRST_DEPTH_CM));
    m_Env.Unset("VX_TEST_SPI_CONTROL");
    const pid_t task = LaunchTask(GetParam());
    ASSERT_GT(task, 0);
    Send("EnablePinging");

    // Within 2 samples at the decimation the task programmed last.
    m_Reader->FollowTheBottom(
        FIRST_DEPTH_CM, SECOND_DEPTH_CM, [this]() { return ProgrammedSampleCm(false); },
        [this](int32_t DepthCm) { MoveBottom(DepthCm); });
    EXPECT_EQ("2.07" + std::string(1, '\0'), m_Tree.ReadFile("nonpersisted/fpga-version.txt"));

    // Every ten seconds the rate of the pings made is published: pings per
    // ten seconds, a line and a NUL.
    std::string seen;
    std::string rate;
    EXPECT_TRUE(m_Reader->ReceiveUntil(
        [&](const Message_T&) {
            rate = m_Tree.ReadFile("nonpersisted/PingRate.txt");
            return rate.size() > 2 && rate != "0\n" + std::string(1, '\0');
        },
        &seen))
        << rate << "; " << seen;
    EXPECT_EQ(rate.size() - 2, rate.find('\n')) << rate;
    EXPECT_EQ('\0', rate.back());

    // "DeleteAllRecordings" empties the store of this product's recordings;
    // "Discharge" is taken and changes nothing.
    m_Tree.WriteFile("store/VX100_FifoData_9_9.rec", "an earlier recording");
    Send("DeleteAllRecordings");
    Send("Discharge");
    EXPECT_TRUE(m_Reader->ReceiveUntil(
        [this](const Message_T&) { return !m_Tree.Exists("store/VX100_FifoData_9_9.rec"); }, &seen))
        << seen;
    EXPECT_FALSE(m_Tree.Exists("store/VX100_FifoData_9_9.rec"));

    // Without a display no ping is made and the master bottom holds none:
    // once the pass under way is over (the first pass without a ping has
    // cleared the record), the front end hears no more pings. What the
    // last pings sent is taken in, and the wait goes on until the
    // simulator has logged its answer to every ping it was told to fire.
    // The record is looked at before what arrived is taken in: a ping's
    // results sent just before the record was cleared are then taken in
    // here, not counted as sent after it.
    Send("DisablePinging");
    // The way to both is the progress: the record seen cleared, and the
    // fewest pings left unanswered so far. Pings that go on being fired
    // and answered (pinging that did not stop) are none.
    vxtest::ProgressDeadline stopped;
    bool cleared = false;
    size_t fewestUnanswered = SIZE_MAX;
    EXPECT_TRUE(stopped.Await([&]() {
        const std::string record = m_Tree.ReadRecordFile("nonpersisted/MasterBottomRecord.bin");
        const bool clearedNow =
            record.size() == MASTER_BOTTOM_SIZE && vxtest::GetI32(record, 17) == NO_DEPTH && record[16] == 0;
        const size_t answered = SimulatedPings();
        const size_t fired = PingCommands();
        cleared = cleared || clearedNow;
        fewestUnanswered = std::min(fewestUnanswered, fired > answered ? fired - answered : 0);
        stopped.ProgressIfNew(std::string("record ") + (cleared ? "cleared" : "not cleared yet") + ", at fewest " +
                              std::to_string(fewestUnanswered) + " pings unanswered");
        m_Reader->ReceiveFor(100);
        return clearedNow && answered == fired;
    })) << SimulatedPings() << " pings answered of " << PingCommands() << "; " << stopped.Describe();
    const size_t pings = SimulatedPings();
    EXPECT_GT(pings, 0u);
    for (const Message_T& message : m_Reader->ReceiveFor(2500))
    {
        EXPECT_NE(PING_RESULTS_ID, message.m_Id);
        EXPECT_NE(PING_DATA_ID, message.m_Id);
    }
    EXPECT_EQ(pings, SimulatedPings());
    const std::string masterBottom = m_Tree.ReadFile("nonpersisted/MasterBottomRecord.bin");
    ASSERT_EQ(MASTER_BOTTOM_SIZE, masterBottom.size());
    EXPECT_EQ(NO_DEPTH, vxtest::GetI32(masterBottom, 17));
    EXPECT_EQ(0, masterBottom[16]);

    const std::string output = AnswerThenShutDown(task);
    EXPECT_NE(std::string::npos, output.find("in PingTask::RunTask because Sense Resistor value detected 10.4")) << output;
    EXPECT_NE(std::string::npos, output.find("Creating 2 UART Interfaces for FPGA")) << output;
}

// A VX100 whose ping task is killed: the unit's transmit task goes on
// sending the master bottom record once a second, and the bottom the ping
// task last found goes out as no bottom once the record has not been
// rewritten for the bound, with a report made that long after its last
// rewrite. A ping held back past the bound before the kill (a loaded
// machine) has its own report before that one, which may be printed after
// the kill.
TEST_F(PingTaskProgramTest, TheBottomOfAKilledPingTaskIsSentAsNoBottom)
{
    if (const char* why = pingtasktest::UnitDataLink::Unavailable())
    {
        GTEST_SKIP() << why;
    }
    const int32_t DEPTH_CM = 1621;
    ASSERT_NO_FATAL_FAILURE(StartSimulator(DEPTH_CM));
    m_Env.Unset("VX_TEST_SPI_CONTROL");
    pingtasktest::UnitDataLink unit(m_Tree, m_Env);
    pid_t task = -1;
    ASSERT_NO_FATAL_FAILURE(StartPingingBeside(unit, &task));
    std::string seen;
    const size_t reportedWhilePinging = unit.EthTxLines(pingtasktest::STALE_BOTTOM_SENT);
    ASSERT_EQ(0, ::kill(task, SIGKILL));
    int status = 0;
    ASSERT_TRUE(m_Program->WaitForExit(task, &status));
    pingtasktest::ExpectTheEndedTasksBottomSentAsNone(unit, m_Tree, reportedWhilePinging);
}

// A VX100 pinging the TR front end: its ambient thermistor reads 120 degC
// (246 counts), then 89 degC (420, between the clear and set levels), then
// 30 degC (2048). Killed and started again while too hot, whatever became
// of the heat state file kept, or started while no monitor runs, or with a
// monitor started again meanwhile, the ping task pings only once the unit
// has cooled, and pings again once it has, with the monitor that ran all
// along as with one started again.
TEST_F(PingTaskProgramTest, APingTaskOrMonitorRestartedWhileTooHotPingsOnlyOnceCool)
{
    ASSERT_NO_FATAL_FAILURE(StartSimulator(1500));
    pingtasktest::HeatBeside heat(m_Tree, m_Env, ENVIRONMENT_MONITOR_TASK_PATH);
    pingtasktest::PingTaskOfScene_T task;
    task.m_Start = [this]() {
        m_Program->Launch({PING_TASK_PATH});
        EXPECT_EQ(0, m_Program->LauncherExitCode()) << m_Program->ReadOutputToEnd();
        const pid_t pid = m_Program->TaskPid("PingTask");
        Send("EnablePinging");
        return pid;
    };
    task.m_Kill = [this](pid_t Pid) {
        EXPECT_EQ(0, ::kill(Pid, SIGKILL));
        EXPECT_TRUE(m_Program->WaitForExit(Pid, nullptr));
        ::unlink((m_Tree.PidDir() + "/" + std::to_string(Pid) + ".txt").c_str());
    };
    task.m_Pings = [this]() { return PingCommands(); };
    task.m_Pipe = m_OwnPipe;
    task.m_RateFile = m_Tree.Path("nonpersisted/PingRate.txt");
    task.m_Output = [this]() {
        m_Program->ReadAvailableOutput();
        return m_Program->Output();
    };
    task.m_AwaitSaid = [this](const std::string& Text, size_t Times) {
        vxtest::ProgressDeadline deadline;
        return m_Program->AwaitOutput(
            [&](const std::string& Output) { return vxtest::CountOf(Output, Text) >= Times; },
            deadline);
    };
    const pingtasktest::HeatCounts_T ambient = {pingtasktest::HeatBeside::AMBIENT, 2048, 420, 246,
                                                "because Ambient Temp Too Hot reading :",
                                                "because Ambient Temp Ok Now reading :", 30, 9000};
    pingtasktest::RestartsWhileTooHot(heat, ambient, task);
}

// The display sets the ping rate (0.1 pings a second).
void SetPingRate(uint16_t Rate)
{
    ASSERT_EQ(SUCCESS, pingtasktest::ChangeSystemSettings([Rate](CDatabaseSystemSettingsMessage& Settings) {
        Settings.Set(SystemSettingsLayout::PING_RATE, Rate);
    }));
}

// The unit's transmit task held stopped between its passes, as a loaded
// machine holds it: each pass lets it run until it has sent one master
// bottom, then stops it again. Let go when it ends.
class HeldEthTx
{
public:
    explicit HeldEthTx(pingtasktest::UnitDataLink& Unit) : m_Unit(Unit) { Stop(); }
    ~HeldEthTx() { ::kill(m_Unit.EthTxPid(), SIGCONT); }

    // One pass: the master bottom it sent (depth in cm, state byte) and
    // when it was let go and when the bottom came. False when none came.
    struct Pass_T
    {
        int32_t m_Depth_cm;
        uint8_t m_State;
        std::chrono::steady_clock::time_point m_LetGo;
        std::chrono::steady_clock::time_point m_Came;
    };
    bool Pass(Pass_T* Pass, std::string* Seen)
    {
        m_Unit.Drain();
        Pass->m_LetGo = std::chrono::steady_clock::now();
        if (::kill(m_Unit.EthTxPid(), SIGCONT) != 0)
        {
            return false;
        }
        const bool came = m_Unit.AwaitEthTxBottom(&Pass->m_Depth_cm, &Pass->m_State, Seen);
        Pass->m_Came = std::chrono::steady_clock::now();
        Stop();
        return came;
    }

private:
    void Stop()
    {
        ASSERT_EQ(0, ::kill(m_Unit.EthTxPid(), SIGSTOP));
        vxtest::ProgressDeadline deadline;
        ASSERT_TRUE(deadline.Await([this]() { return vxtest::IsStopped(m_Unit.EthTxPid()); }))
            << "waited for eth_tx_task to stop (SIGSTOP): " << deadline.Describe();
    }

    pingtasktest::UnitDataLink& m_Unit;
};

// A VX100 pinging at 80 a second beside the unit's transmit task, whose
// passes a loaded machine holds 3 s apart: each pass finds a new master
// bottom record, which shows only that the ping task writes at least that
// often. Every pass while it pings sends the bottom; once it is killed,
// no pass more than 5 s after the last one that could have seen its last
// record sends it (three of the transmit task's own passes would be 9 s).
TEST_F(PingTaskProgramTest, TheBottomOfAKilledPingTaskGoesWithinItsBoundWhenTheTransmitTaskPassesSlower)
{
    if (const char* why = pingtasktest::UnitDataLink::Unavailable())
    {
        GTEST_SKIP() << why;
    }
    const int32_t DEPTH_CM = 1621;
    const uint16_t FAST_RATE = 800;  // 80 a second
    const auto PASS_GAP = std::chrono::milliseconds(3000);
    const auto BOUND = std::chrono::milliseconds(5000);
    // The reader's clock counts whole milliseconds.
    const auto CLOCK_GRAIN = std::chrono::milliseconds(10);
    // eth_tx keeps the last three paces it learnt, those of the slower rate
    // before too: three passes that each find a new record leave none.
    const int PASSES_WHILE_PINGING = 3;
    const int PASSES_AFTER_KILL = 3;
    ASSERT_NO_FATAL_FAILURE(StartSimulator(DEPTH_CM));
    m_Env.Unset("VX_TEST_SPI_CONTROL");
    pingtasktest::UnitDataLink unit(m_Tree, m_Env);
    pid_t task = -1;
    ASSERT_NO_FATAL_FAILURE(StartPingingBeside(unit, &task));
    SetPingRate(FAST_RATE);
    std::string seen;
    const size_t pings = SimulatedPings();
    vxtest::ProgressDeadline faster;
    ASSERT_TRUE(faster.Await([&]() { return SimulatedPings() > pings + 20; }))
        << "waited for 20 pings of the simulator at the faster rate: " << faster.Describe();

    HeldEthTx held(unit);
    HeldEthTx::Pass_T pass = {};
    for (int i = 0; i < PASSES_WHILE_PINGING; ++i)
    {
        SCOPED_TRACE("pass " + std::to_string(i) + " while pinging");
        std::this_thread::sleep_for(PASS_GAP);
        ASSERT_TRUE(held.Pass(&pass, &seen)) << seen;
        EXPECT_EQ(2, pass.m_State);
        EXPECT_NE(NO_DEPTH, pass.m_Depth_cm) << seen;
    }
    // A machine loaded enough to hold the ping task's writes back shows
    // eth_tx a slower pace, which it then allows three times over: at most
    // two gaps and a pass a write, as eth_tx looks once a pass. Which pace
    // it saw, only eth_tx knows: its line for the dead record names the
    // bound it went by.
    const auto longestBound = 3 * (2 * PASS_GAP + std::chrono::milliseconds(1000));
    const int passesAfterKill = PASSES_AFTER_KILL + static_cast<int>(longestBound / PASS_GAP) - 1;
    const size_t reportedWhilePinging = unit.EthTxLines(pingtasktest::STALE_BOTTOM_SENT);

    ASSERT_EQ(0, ::kill(task, SIGKILL));
    int status = 0;
    ASSERT_TRUE(m_Program->WaitForExit(task, &status));
    // The first pass after the kill may find its last record new.
    std::this_thread::sleep_for(PASS_GAP);
    ASSERT_TRUE(held.Pass(&pass, &seen)) << seen;
    const auto lastLook = pass.m_Came;
    // The bound eth_tx's line for the dead record names; zero before it.
    const auto boundSaid = [&unit, reportedWhilePinging]() {
        const std::vector<std::string> lines = unit.EthTxLinesWith(pingtasktest::STALE_BOTTOM_SENT);
        if (lines.size() <= reportedWhilePinging)
        {
            return std::chrono::milliseconds(0);
        }
        return pingtasktest::BoundSaid(lines.back(), pingtasktest::STALE_BOTTOM_SENT);
    };
    // Each pass after: how long after the last look it was let go, and
    // whether it still sent the dead task's bottom; the passes go on until
    // two came past the bound named.
    std::vector<std::pair<std::chrono::steady_clock::duration, bool>> after;
    const auto pastBound = [&after, &CLOCK_GRAIN](std::chrono::milliseconds Bound) {
        return Bound.count() == 0 ? 0 : std::count_if(after.begin(), after.end(), [&](const auto& Later) {
            return Later.first > Bound + CLOCK_GRAIN;
        });
    };
    for (int i = 0; i < passesAfterKill && (i < PASSES_AFTER_KILL || pastBound(boundSaid()) < 2); ++i)
    {
        std::this_thread::sleep_for(PASS_GAP);
        ASSERT_TRUE(held.Pass(&pass, &seen)) << seen;
        after.emplace_back(pass.m_LetGo - lastLook, pass.m_State != 0 || pass.m_Depth_cm != NO_DEPTH);
    }
    const std::chrono::milliseconds bound = boundSaid();
    ASSERT_GT(bound.count(), 0) << "eth_tx never said the dead task's record was not rewritten";
    EXPECT_GE(bound, BOUND);
    EXPECT_LE(bound, longestBound) << "a bound longer than any pace the unit can have shown eth_tx";
    EXPECT_GT(pastBound(bound), 0);
    std::string late;
    for (const auto& later : after)
    {
        if (later.first > bound + CLOCK_GRAIN && later.second)
        {
            late += " " + std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(later.first).count()) +
                    " ms on";
        }
    }
    EXPECT_EQ("", late) << "the dead task's bottom sent past the bound of " << bound.count() << " ms";
    EXPECT_EQ(reportedWhilePinging + 1, unit.EthTxLines(pingtasktest::STALE_BOTTOM_SENT));
}

// A VX100 with the unit's transmit task and environment monitor beside it,
// its ping rate lowered to 0.1 a second just after a ping and later raised
// to 80 a second just after one: the pacing takes the ping task to each new
// rate over several pings, seconds apart, and through both changes every
// master bottom the display receives holds the bottom, eth_tx sends none
// as no bottom and the environment monitor takes none of the cache's
// readings as none. Once the ping task is killed, each says so, 5 s on at
// that rate. A ping task a loaded machine held back past the bound while it
// pinged is said stale, and its bottom sent as none, with gaps the test
// sees in its rewrites; that report may be printed after the kill.
TEST_F(PingTaskProgramTest, AChangeOfPingRateNeverSendsTheLiveBottomAsNone)
{
    if (const char* why = pingtasktest::UnitDataLink::Unavailable())
    {
        GTEST_SKIP() << why;
    }
    const int32_t DEPTH_CM = 1621;
    const uint16_t SLOWEST_RATE = 1;  // a ping every 10 s
    const uint16_t FAST_RATE = 800;   // 80 a second
    // Pings after the fall (the first may come at the old rate): the
    // pacing's waits grow towards the 10 s over some 40 s, a third of each
    // error at a time.
    const size_t SLOW_PINGS = 7;
    // Pings after the rise: the last of them many a second.
    const size_t FAST_PINGS = 100;
    const std::string BOTTOM_STALE = pingtasktest::STALE_BOTTOM_SENT;
    const std::string CACHE_STALE = "because Environment cache not rewritten for more than";

    ASSERT_NO_FATAL_FAILURE(StartSimulator(DEPTH_CM));
    m_Env.Unset("VX_TEST_SPI_CONTROL");
    pingtasktest::UnitDataLink unit(m_Tree, m_Env);
    ASSERT_NO_FATAL_FAILURE(unit.StartEthTx());
    const std::string monitorPipe = m_Tree.Path("envmon.fifo");
    ASSERT_EQ(0, ::mkfifo(monitorPipe.c_str(), 0600));
    m_Env.Set("IPC_ENVIRONMENT_MONITOR_TASK", monitorPipe);
    vxtest::TaskProgram monitorProgram(m_Tree.PidDir());
    monitorProgram.Launch({ENVIRONMENT_MONITOR_TASK_PATH});
    ASSERT_EQ(0, monitorProgram.LauncherExitCode()) << monitorProgram.ReadOutputToEnd();
    const pid_t monitor = monitorProgram.TaskPid("EnvironmentMonitorTask");
    ASSERT_GT(monitor, 0);
    pid_t task = -1;
    ASSERT_NO_FATAL_FAILURE(LaunchInSounder(unit, &task));
    Send("EnablePinging");

    std::string seen;
    ASSERT_TRUE(unit.AwaitBottom([](int32_t Depth, uint8_t State) { return State == 2 && Depth != NO_DEPTH; }, &seen))
        << seen;
    // The monitor may have said its cache stale, and eth_tx the record,
    // before the ping task's first write, on a loaded machine.
    const size_t monitorStaleAtStart = pingtasktest::OutputLines(monitorProgram, CACHE_STALE);
    const size_t bottomStaleAtStart = unit.EthTxLines(BOTTOM_STALE);
    const std::string bottomPath = m_Tree.Path("nonpersisted/MasterBottomRecord.bin");
    const std::string cachePath = m_Tree.Path("nonpersisted/Environment_Cache.txt");
    ASSERT_GE(pingtasktest::LastWrittenSecond(cachePath), 0) << cachePath;
    vxtest::WriterGaps bottomRewrites;
    vxtest::WriterGaps cacheRewrites;
    bottomRewrites.Look(bottomPath);
    cacheRewrites.Look(cachePath);

    // Receives until Pings more pings have been made since the call,
    // counting the master bottoms that held none and calling AtPing at
    // each ping.
    size_t bottoms = 0;
    std::string none;  // when in its phase each bottom that held none came
    const auto phase = [&](const char* Name, size_t Pings, const std::function<void()>& AtPing) {
        SCOPED_TRACE(Name);
        const size_t start = SimulatedPings();
        size_t last = start;
        const auto began = std::chrono::steady_clock::now();
        EXPECT_TRUE(unit.ReceiveBottoms(
            [&](int32_t Depth, uint8_t State) {
                ++bottoms;
                if (State != 2 || Depth == NO_DEPTH)
                {
                    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - began);
                    none += std::string(Name) + " at " + std::to_string(ms.count()) + " ms; ";
                }
                return SimulatedPings() >= start + Pings;
            },
            [&]() {
                monitorProgram.ReadAvailableOutput();
                bottomRewrites.Look(bottomPath);
                cacheRewrites.Look(cachePath);
                const size_t pings = SimulatedPings();
                if (pings != last && AtPing)
                {
                    AtPing();
                }
                last = pings;
                return std::to_string(pings) + " pings";
            },
            &seen))
            << seen;
    };
    // Each change just after a ping, as a display's may come.
    bool lowered = false;
    ASSERT_NO_FATAL_FAILURE(phase("lowered to 0.1 a second", SLOW_PINGS, [&]() {
        if (!lowered)
        {
            lowered = true;
            SetPingRate(SLOWEST_RATE);
        }
    }));
    bool raised = false;
    ASSERT_NO_FATAL_FAILURE(phase("raised to 80 a second", FAST_PINGS, [&]() {
        if (!raised)
        {
            raised = true;
            SetPingRate(FAST_RATE);
        }
    }));
    size_t bottomGaps = 0;
    EXPECT_EQ("", pingtasktest::ReportsWithoutAGap(unit.EthTxLinesWith(BOTTOM_STALE), bottomStaleAtStart, BOTTOM_STALE,
                                                   bottomRewrites, &bottomGaps));
    EXPECT_TRUE(none.empty() || bottomGaps > 0) << none << "of " << bottoms << " bottoms";
    const std::vector<std::string> cacheReports = pingtasktest::OutputLinesWith(monitorProgram, CACHE_STALE);
    size_t cacheGaps = 0;
    EXPECT_EQ("", pingtasktest::ReportsWithoutAGap(cacheReports, monitorStaleAtStart, CACHE_STALE, cacheRewrites,
                                                   &cacheGaps));
    const size_t monitorStaleWhilePinging = cacheReports.size();

    // A dead writer's values still go.
    ASSERT_EQ(0, ::kill(task, SIGKILL));
    int status = 0;
    ASSERT_TRUE(m_Program->WaitForExit(task, &status));
    EXPECT_TRUE(unit.AwaitBottom([](int32_t Depth, uint8_t State) { return State == 0 && Depth == NO_DEPTH; }, &seen))
        << seen;
    const time_t bottomLastWritten = pingtasktest::LastWrittenSecond(bottomPath);
    const time_t cacheLastWritten = pingtasktest::LastWrittenSecond(cachePath);
    EXPECT_TRUE(pingtasktest::LastReportIsOfTheStoppedWriter(unit.EthTxLinesWith(BOTTOM_STALE), bottomLastWritten))
        << "last rewritten at " << bottomLastWritten << " s";
    vxtest::ProgressDeadline monitorSaid;
    EXPECT_TRUE(monitorProgram.AwaitOutput(
        [&](const std::string&) {
            return pingtasktest::LastReportIsOfTheStoppedWriter(
                pingtasktest::OutputLinesWith(monitorProgram, CACHE_STALE), cacheLastWritten);
        },
        monitorSaid))
        << "last rewritten at " << cacheLastWritten << " s; " << monitorProgram.Output();
    EXPECT_GT(pingtasktest::OutputLines(monitorProgram, CACHE_STALE), monitorStaleWhilePinging);
    monitorProgram.SendCommand(monitorPipe, "Shutdown");
    EXPECT_TRUE(monitorProgram.WaitForExit(monitor, &status));
}

// A VX100 with the unit's transmit task beside it, pinging at 0.6 a second:
// set to 0.1 a second, and raised to 80 a second while the first slow ping
// is awaited, just before it lands, seconds after the last ping. The bottom
// is never sent as none while the task pings, nor said stale, but where the
// test sees a gap in its rewrites past the bound (a loaded machine); once
// the task is killed, it goes, said.
TEST_F(PingTaskProgramTest, ARateRaisedJustBeforeASlowPingLandsNeverSendsTheBottomAsNone)
{
    if (const char* why = pingtasktest::UnitDataLink::Unavailable())
    {
        GTEST_SKIP() << why;
    }
    const int32_t DEPTH_CM = 1500;
    const uint16_t PACED_RATE = 6;    // 0.6 a second
    const uint16_t SLOWEST_RATE = 1;  // a ping every 10 s
    const uint16_t FAST_RATE = 800;   // 80 a second
    const size_t PACED_PINGS = 5;
    const size_t FAST_PINGS = 40;
    // The slow ping's wait is at least a third of the way to 10 s.
    const auto JUST_BEFORE = std::chrono::milliseconds(3000);
    const std::string BOTTOM_STALE = pingtasktest::STALE_BOTTOM_SENT;

    ASSERT_NO_FATAL_FAILURE(StartSimulator(DEPTH_CM));
    m_Env.Unset("VX_TEST_SPI_CONTROL");
    pingtasktest::UnitDataLink unit(m_Tree, m_Env);
    pid_t task = -1;
    ASSERT_NO_FATAL_FAILURE(StartPingingBeside(unit, &task));
    std::string seen;
    SetPingRate(PACED_RATE);
    const std::string bottomPath = m_Tree.Path("nonpersisted/MasterBottomRecord.bin");
    vxtest::WriterGaps bottomRewrites;
    bottomRewrites.Look(bottomPath);

    // Receives until Pings more pings have been answered since the call (or
    // until Done), noting each master bottom that held none, and calling
    // AtPing at each ping and Meanwhile at each look between them.
    std::string none;
    size_t bottoms = 0;
    // When each count of pings answered was first seen (by count).
    std::map<size_t, std::chrono::steady_clock::time_point> seenAt;
    const auto phase = [&](const char* Name, size_t Pings, const std::function<void()>& AtPing,
                           const std::function<void(std::chrono::steady_clock::duration)>& Meanwhile,
                           const std::function<bool()>& Done) {
        SCOPED_TRACE(Name);
        const size_t start = SimulatedPings();
        size_t last = start;
        auto lastAt = std::chrono::steady_clock::now();
        EXPECT_TRUE(unit.ReceiveBottoms(
            [&](int32_t Depth, uint8_t State) {
                ++bottoms;
                if (State != 2 || Depth == NO_DEPTH)
                {
                    none += std::string(Name) + "; ";
                }
                return Done ? Done() : SimulatedPings() >= start + Pings;
            },
            [&]() {
                bottomRewrites.Look(bottomPath);
                const size_t pings = SimulatedPings();
                const auto now = std::chrono::steady_clock::now();
                if (pings != last)
                {
                    lastAt = now;
                    seenAt.emplace(pings, now);
                    if (AtPing)
                    {
                        AtPing();
                    }
                }
                else if (Meanwhile)
                {
                    Meanwhile(now - lastAt);
                }
                last = pings;
                return std::to_string(pings) + " pings";
            },
            &seen))
            << seen;
    };
    // The pace of the paced rate learnt first.
    ASSERT_NO_FATAL_FAILURE(phase("paced", PACED_PINGS, nullptr, nullptr, nullptr));
    none.clear();
    const size_t reportedBefore = unit.EthTxLines(BOTTOM_STALE);
    bool lowered = false;
    bool raised = false;
    // The pings just after the change are paced still (their waits were set
    // before it); the first slow one comes seconds later.
    size_t pingsAtRaise = 0;
    ASSERT_NO_FATAL_FAILURE(phase(
        "lowered", 0,
        [&]() {
            if (!lowered)
            {
                lowered = true;
                SetPingRate(SLOWEST_RATE);
            }
        },
        [&](std::chrono::steady_clock::duration SinceLastPing) {
            if (lowered && !raised && SinceLastPing >= JUST_BEFORE)
            {
                raised = true;
                pingsAtRaise = SimulatedPings();
                SetPingRate(FAST_RATE);
            }
        },
        [&]() { return raised && SimulatedPings() > pingsAtRaise; }));
    EXPECT_TRUE(raised);
    ASSERT_NO_FATAL_FAILURE(phase("raised", FAST_PINGS, nullptr, nullptr, nullptr));
    // The ping after the slow one is paced at the raised rate: sooner.
    const size_t slow = pingsAtRaise + 1;
    ASSERT_TRUE(seenAt.count(pingsAtRaise) != 0 && seenAt.count(slow) != 0 && seenAt.count(slow + 1) != 0);
    const auto ms = [](std::chrono::steady_clock::duration D) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(D).count();
    };
    EXPECT_LT(ms(seenAt[slow + 1] - seenAt[slow]), ms(seenAt[slow] - seenAt[pingsAtRaise]));
    const std::vector<std::string> reports = unit.EthTxLinesWith(BOTTOM_STALE);
    size_t gaps = 0;
    EXPECT_EQ("", pingtasktest::ReportsWithoutAGap(reports, reportedBefore, BOTTOM_STALE, bottomRewrites, &gaps));
    m_Program->ReadAvailableOutput();
    EXPECT_TRUE(none.empty() || gaps > 0) << none << "of " << bottoms << " bottoms; " << m_Program->Output();

    ASSERT_EQ(0, ::kill(task, SIGKILL));
    int status = 0;
    ASSERT_TRUE(m_Program->WaitForExit(task, &status));
    EXPECT_TRUE(unit.AwaitBottom([](int32_t Depth, uint8_t State) { return State == 0 && Depth == NO_DEPTH; }, &seen))
        << seen;
    const std::vector<std::string> after = unit.EthTxLinesWith(BOTTOM_STALE);
    EXPECT_GT(after.size(), reports.size());
    const time_t lastWritten = pingtasktest::LastWrittenSecond(bottomPath);
    EXPECT_TRUE(pingtasktest::LastReportIsOfTheStoppedWriter(after, lastWritten))
        << "last rewritten at " << lastWritten << " s";
}

// A display sets ping index 0 to the deepest manual range, 3048 m, and the
// bottom moves from 15 m to 300 m: a sample then spans some 3 m, more than
// the transmit's pulse and ring-down. The search never takes the pulse for
// the bottom: once the bottom at 300 m is found, every master bottom that
// goes out holds it, within two samples and 1 %, and none says none.
TEST_F(PingTaskProgramTest, AtTheDeepestManualRangeTheBottomIsFoundAndNeverThePulse)
{
    const int32_t DEPTH_CM = 1500;
    const int32_t DEEP_CM = 30000;
    const int32_t DEEPEST_RANGE_CM = 304800;
    const int PINGS_AT_THE_RANGE = 60;
    ASSERT_NO_FATAL_FAILURE(StartSimulator(DEPTH_CM));
    const pid_t task = LaunchTask();
    ASSERT_GT(task, 0);
    Send("EnablePinging");
    std::string seen;
    ASSERT_TRUE(m_Reader->ReceiveUntil(
        [](const Message_T& m) { return m.m_Id == MASTER_BOTTOM_ID && MasterBottomDepth(m) != NO_DEPTH; }, &seen))
        << seen;

    ASSERT_NO_FATAL_FAILURE(SetManualRange(DEEPEST_RANGE_CM));
    MoveBottom(DEEP_CM);

    int pings = 0;
    bool found = false;
    std::string wrong;  // the bottoms sent other than the scene's once it was found
    const auto near = [this](int32_t Depth) {
        const double sample_cm = ProgrammedSampleCm(false);
        return Depth != NO_DEPTH && std::abs(Depth - DEEP_CM) <= 2 * sample_cm + DEEP_CM * 0.01;
    };
    EXPECT_TRUE(m_Reader->ReceiveUntil(
        [&](const Message_T& m) {
            if (m.m_Id == PING_RESULTS_ID && ResultsIndex(m) == 0 && ResultsRequestedDepth(m) == DEEPEST_RANGE_CM)
            {
                ++pings;
            }
            if (pings > 0 && m.m_Id == MASTER_BOTTOM_ID)
            {
                const bool here = MasterBottomState(m) != 0 && near(MasterBottomDepth(m));
                if (found && !here)
                {
                    wrong += " " + (MasterBottomState(m) != 0 ? std::to_string(MasterBottomDepth(m)) : "none");
                }
                found = found || here;
            }
            return pings >= PINGS_AT_THE_RANGE;
        },
        &seen))
        << seen;
    EXPECT_TRUE(found) << "the bottom at " << DEEP_CM << " cm never sent";
    EXPECT_EQ("", wrong) << "bottoms sent (cm) once the bottom at " << DEEP_CM << " cm was found";
    AnswerThenShutDown(task);
}

TEST_F(PingTaskProgramTest, ALumekoUnitPingsTheSimulatedLumekoFpgaAndFollowsItsBottom)
{
    const int32_t FIRST_DEPTH_CM = 1200;
    const int32_t SECOND_DEPTH_CM = 3100;
    ASSERT_NO_FATAL_FAILURE(UseProduct("PRODUCT_ID_LUMEKO5pro"));
    ASSERT_NO_FATAL_FAILURE(UseSpiFrontEnd("lumeko", FIRST_DEPTH_CM));
    const pid_t task = LaunchTask(PING_TASK_SPI_SIM_PATH);
    ASSERT_GT(task, 0);
    Send("EnablePinging");

    // Within 2 samples at the coarser of the two channels' sub-sample rates
    // as programmed last.
    m_Reader->FollowTheBottom(
        FIRST_DEPTH_CM, SECOND_DEPTH_CM, [this]() { return ProgrammedSampleCm(true); },
        [this](int32_t DepthCm) { MoveBottom(DepthCm); });
    EXPECT_EQ("2.00" + std::string(1, '\0'), m_Tree.ReadFile("nonpersisted/fpga-version.txt"));

    const std::string output = AnswerThenShutDown(task);
    EXPECT_EQ(std::string::npos, output.find("refused for SPI")) << output;
    // Each channel's ping data came in a transfer begun and ended.
    EXPECT_GT(LoggedLines("request 80047205 0"), 2u);
    EXPECT_EQ(LoggedLines("request 80047205 0"), LoggedLines("request 80047206 0"));
}

// A VX100 on the TR front end and a Lumeko unit on its FPGA, each started
// on the simulated scene as a display would see it: the depths it shows
// from its first bottom, and through jumps of the bottom with the scene's
// second echo on.
class PingTaskFamilyBottomTest : public PingTaskProgramTest, public ::testing::WithParamInterface<const char*>
{
protected:
    bool IsLumeko() const { return std::string(GetParam()) == "PRODUCT_ID_LUMEKO5pro"; }

    // The unit pinging with the scene's bottom at DepthCm; its task's pid.
    pid_t Start(int32_t DepthCm, bool SecondEcho)
    {
        if (IsLumeko())
        {
            UseProduct(GetParam());
            UseSpiFrontEnd("lumeko", DepthCm, SecondEcho ? "second-echo on\n" : "");
        }
        else
        {
            StartSimulator(DepthCm, SecondEcho);
            m_Env.Unset("VX_TEST_SPI_CONTROL");
        }
        const pid_t task = LaunchTask(IsLumeko() ? PING_TASK_SPI_SIM_PATH : PING_TASK_PATH);
        Send("EnablePinging");
        return task;
    }

    double SampleCm() { return ProgrammedSampleCm(IsLumeko()); }
};

INSTANTIATE_TEST_SUITE_P(Families, PingTaskFamilyBottomTest,
                         ::testing::Values("PRODUCT_ID_VX100", "PRODUCT_ID_LUMEKO5pro"),
                         [](const ::testing::TestParamInfo<const char*>& Info) {
                             return std::string(Info.param) == "PRODUCT_ID_VX100" ? "VX100" : "Lumeko5pro";
                         });

// Started on a bottom at 15 m: every bottom shown from the first is the one
// the pings at the sampling of the range measured, within two samples and
// 1 %, or none.
TEST_P(PingTaskFamilyBottomTest, FromTheFirstBottomOnlyWhatItsSamplingMeasuredIsShown)
{
    const int32_t DEPTH_CM = 1500;
    const int SETTLED_BOTTOMS = 20;
    const pid_t task = Start(DEPTH_CM, false);
    ASSERT_GT(task, 0);
    EXPECT_EQ("", m_Reader->JudgeEveryBottom(DEPTH_CM, [this]() { return SampleCm(); }, SETTLED_BOTTOMS));
    AnswerThenShutDown(task);
}

// With the scene's second echo on, the bottom jumps shallower and deeper
// once the search has narrowed around it: no bottom shown is the second
// echo of the new bottom, and the new bottom is found.
TEST_P(PingTaskFamilyBottomTest, ABottomThatJumpsIsFoundAndNeverItsSecondEcho)
{
    // Pings at the first bottom: the search window narrows by one percent
    // a ping, to half its width after some 50.
    const int SETTLE_PINGS = 70;
    const int BOTTOMS_AFTER = 10;
    const struct
    {
        int32_t m_From_cm;
        int32_t m_To_cm;
    } jumps[] = {{1000, 400}, {400, 1000}};
    const pid_t task = Start(jumps[0].m_From_cm, true);
    ASSERT_GT(task, 0);
    for (const auto& jump : jumps)
    {
        SCOPED_TRACE(std::to_string(jump.m_From_cm) + " cm to " + std::to_string(jump.m_To_cm) + " cm");
        EXPECT_EQ("", m_Reader->JudgeJump(
                          jump.m_From_cm, jump.m_To_cm, [this]() { return SampleCm(); },
                          [this](int32_t DepthCm) { MoveBottom(DepthCm); }, SETTLE_PINGS, BOTTOMS_AFTER));
        // The next jump starts from this one's bottom.
        if (HasFailure())
        {
            break;
        }
    }
    AnswerThenShutDown(task);
}

TEST_F(PingTaskProgramTest, AJnDisplayPingsTheTRFrontEndOnSpiAndFollowsItsBottom)
{
    const int32_t FIRST_DEPTH_CM = 1500;
    const int32_t SECOND_DEPTH_CM = 3600;
    ASSERT_NO_FATAL_FAILURE(UseProduct("PRODUCT_ID_Jn98"));
    // The front end's ADC: a 10.4 kOhm sense resistor and an 11 kOhm
    // thermistor on the 10 kOhm divider (values in 4096ths of the reference).
    ASSERT_NO_FATAL_FAILURE(UseSpiFrontEnd("tr-spi", FIRST_DEPTH_CM, "adc 4096 4506 4260\n"));
    const pid_t task = LaunchTask(PING_TASK_SPI_SIM_PATH);
    ASSERT_GT(task, 0);
    Send("EnablePinging");

    // Within 2 samples at channel 0's decimation as programmed last
    // (register 33, the decimation in its upper 16 bits).
    m_Reader->FollowTheBottom(
        FIRST_DEPTH_CM, SECOND_DEPTH_CM,
        [this]() { return (LastLoggedValue("register 33 ") >> 16) * METRES_PER_DECIMATION_STEP * 100.0; },
        [this](int32_t DepthCm) { MoveBottom(DepthCm); });
    EXPECT_EQ("2.07" + std::string(1, '\0'), m_Tree.ReadFile("nonpersisted/fpga-version.txt"));

    const std::string output = AnswerThenShutDown(task);
    EXPECT_EQ(std::string::npos, output.find("Error on UART")) << output;
    // Each ping: its command, then the data interrupt that came.
    EXPECT_GT(LoggedLines("write 01"), 2u);
    EXPECT_EQ(LoggedLines("write 01"), LoggedLines("request 80047203 0"));
}

using pingtasktest::RecordingStatusText;

// The seconds of a recording's status ("Recording 12kB 3s"); -1 for any
// other text.
long RecordingSeconds(const std::string& Text)
{
    const std::string mode = "Recording ";
    const size_t last = Text.rfind(' ');
    if (Text.compare(0, mode.size(), mode) != 0 || last == std::string::npos || Text.back() != 's')
    {
        return -1;
    }
    return std::strtol(Text.substr(last + 1, Text.size() - last - 2).c_str(), nullptr, 10);
}

// A unit whose clock is set an hour ahead while it records: the seconds of
// the recording in its status are counted on the monotonic clock and take
// none of the step.
TEST_F(PingTaskProgramTest, TheRecordingsSecondsTakeNoStepOfTheWallClock)
{
    vxtest::SteppedWallClock clock(m_Tree, m_Env);
    ASSERT_NO_FATAL_FAILURE(StartSimulator(1300));
    const pid_t task = LaunchTask();
    ASSERT_GT(task, 0);
    Send("EnablePinging");
    RequestRecorderMode(1);
    std::string seen;
    std::string text;
    long seconds = -1;
    const auto recordingStatus = [&](const Message_T& m) {
        text = RecordingStatusText(m);
        seconds = RecordingSeconds(text);
        return seconds >= 0;
    };
    ASSERT_TRUE(m_Reader->ReceiveUntil(recordingStatus, &seen)) << seen;

    clock.Step(vxtest::SteppedWallClock::HOUR_S);
    // Pings recorded after the step (more than a ping's bytes grown), then
    // a status certain to be computed after it.
    const size_t atStep = m_Tree.ReadFile("recording.tmp").size();
    ASSERT_TRUE(m_Reader->ReceiveUntil(
        [&](const Message_T& m) { return recordingStatus(m) && m_Tree.ReadFile("recording.tmp").size() > atStep + 4096; },
        &seen))
        << seen;
    ASSERT_TRUE(m_Reader->ReceiveUntil(recordingStatus, &seen)) << seen;
    EXPECT_LT(seconds, vxtest::SteppedWallClock::HOUR_S) << text;
    RequestRecorderMode(0);
    AnswerThenShutDown(task);
}

// Under a file size limit the recording reaches, the ping task lives: the
// chunk that no longer fits fails with EFBIG and says so, once, that the
// recording is given up; while recording is still asked for, pings go on
// without a new recording meeting the limit again (nor a line at each), and
// no status asks for the size of a file that is gone; the recording is cut
// back to its whole pings, stored whole and listed, and the task goes on
// answering.
TEST_F(PingTaskProgramTest, UnderAFileSizeLimitARecordingEndsWholeAndTheTaskLives)
{
    if (!vxtest::ProgramsRunUnderAFileSizeLimit())
    {
        GTEST_SKIP() << "the sanitizer's runtime cannot run under a file size limit";
    }
    const unsigned long LIMIT = 64 * 1024;
    ASSERT_NO_FATAL_FAILURE(StartSimulator(1300));
    vxtest::TaskProgram::LaunchOptions_T limited;
    limited.m_FileSizeLimit = LIMIT;
    m_Program->Launch({PING_TASK_PATH}, limited);
    EXPECT_EQ(0, m_Program->LauncherExitCode()) << m_Program->Output();
    const pid_t task = m_Program->TaskPid();
    ASSERT_GT(task, 0) << m_Program->Output();
    Send("EnablePinging");
    RequestRecorderMode(1);
    ASSERT_TRUE(m_Program->ReadOutputUntil(" bytes of whole pings are kept in " + m_Tree.Path("recording.tmp")))
        << m_Program->Output();
    // Pings while recording is still asked for: each would have started a
    // recording that met the limit again.
    const int PINGS_ASKING = 150;
    m_Reader->ForgetCounts();
    std::string seen;
    ASSERT_TRUE(m_Reader->ReceiveUntil(
        [&](const Message_T&) {
            m_Program->ReadAvailableOutput();
            return m_Reader->Received(pingtasktest::PING_DATA_ID) >= PINGS_ASKING;
        },
        &seen))
        << seen;
    const std::string& output = m_Program->Output();
    EXPECT_EQ(1u, vxtest::CountOf(output, std::string(std::strerror(EFBIG)) + " (27) @ ")) << output;
    EXPECT_EQ(1u, vxtest::CountOf(output, "in CDataRecorder::WriteChunk() because Failed to write a chunk to recording, "
                                          "recording given up until recording is asked for again"))
        << output;
    EXPECT_EQ(1u, vxtest::CountOf(output, " bytes of whole pings are kept in ")) << output;
    EXPECT_EQ(0u, vxtest::CountOf(output, "GetFileSize")) << output;

    RequestRecorderMode(0);
    std::vector<std::string> listed;
    ASSERT_TRUE(m_Reader->ReceiveUntil(
        [&](const Message_T&) {
            m_Program->ReadAvailableOutput();
            listed.clear();
            const std::string index = m_Tree.Exists("store/index.txt") ? m_Tree.ReadFile("store/index.txt") : "";
            for (const std::string& line : vxtest::Lines(index))
            {
                listed.push_back(line.substr(line.rfind(' ') + 1));
            }
            return !listed.empty() && !m_Tree.Exists("recording.tmp");
        },
        &seen))
        << seen;
    for (const std::string& name : listed)
    {
        SCOPED_TRACE(name);
        const std::string bytes = m_Tree.ReadFile("store/" + name);
        const std::vector<size_t> ends = rectest::WholePingEnds(rectest::Bytes_T(bytes.begin(), bytes.end()));
        ASSERT_FALSE(ends.empty());
        EXPECT_EQ(bytes.size(), ends.back());
        EXPECT_LE(bytes.size(), LIMIT);
    }
    AnswerThenShutDown(task);
}

// A unit that records on its simulated front end and then plays its
// recording back without hardware.
struct RecordingUnit_T
{
    const char* m_Name;
    const char* m_Product;
    const char* m_Prefix;  // of its stored recordings
    // The simulated front end behind the channel variables: "lumeko" an SPI
    // front end of the test-only program; null the TR front end on
    // pseudo-terminals (tr_frontend_sim) with ping_task.
    const char* m_SpiModel;
};

const RecordingUnit_T RECORDING_UNITS[] = {
    {"VX100", "PRODUCT_ID_VX100", "VX100_", nullptr},
    {"Lumeko5pro", "PRODUCT_ID_LUMEKO5pro", "Lumeko_", "lumeko"},
};

void PrintTo(const RecordingUnit_T& Unit, std::ostream* Out)
{
    *Out << Unit.m_Name;
}

class RecordThenPlayTest : public PingTaskProgramTest, public ::testing::WithParamInterface<RecordingUnit_T>
{
protected:
    // The unit's simulated front end with the bottom at DepthCm.
    void UseFrontEnd(int32_t DepthCm)
    {
        const RecordingUnit_T& unit = GetParam();
        ASSERT_NO_FATAL_FAILURE(UseProduct(unit.m_Product));
        if (unit.m_SpiModel == nullptr)
        {
            ASSERT_NO_FATAL_FAILURE(StartSimulator(DepthCm));
        }
        else
        {
            ASSERT_NO_FATAL_FAILURE(UseSpiFrontEnd(unit.m_SpiModel, DepthCm));
        }
    }

    // The unit's program: ping_task, or for an SPI front end the test-only
    // program on the test factory, whose sockets the Lumeko family's choice
    // of network also passes under user-mode emulation.
    const char* Program() const
    {
        return GetParam().m_SpiModel == nullptr ? PING_TASK_PATH : PING_TASK_SPI_SIM_PATH;
    }

    // Centimetres a sample spans as the unit's front end was programmed last.
    double SampleCm() { return ProgrammedSampleCm(GetParam().m_SpiModel != nullptr); }

    pid_t PlayWithoutHardware(const std::string& Name)
    {
        return PingTaskProgramTest::PlayWithoutHardware("store/" + Name, Program());
    }
};

// Record then play: a unit with hardware records the simulated bottom
// (requested recorder mode 1), returns to Normal (the recording is stored
// and listed), then runs without hardware from that recording: the master
// bottom shows the recorded depth and keeps it as the file loops.
TEST_P(RecordThenPlayTest, RecordsThenPlaysTheRecordingWithoutHardware)
{
    // The automatic range of the recording is 20 m, and its pings tell it
    // as they play.
    const int32_t DEPTH_CM = 1300;
    const int32_t PLAYBACK_RANGE_CM = 2000;
    int32_t range_cm = 0;
    const auto bottomNear = [&range_cm, DEPTH_CM](const Message_T& m) {
        if (m.m_Id == PING_RESULTS_ID && ResultsIndex(m) == 0)
        {
            range_cm = ResultsRequestedDepth(m);
        }
        return m.m_Id == MASTER_BOTTOM_ID && MasterBottomDepth(m) != NO_DEPTH &&
               std::abs(MasterBottomDepth(m) - DEPTH_CM) <= DEPTH_CM * 0.03;
    };
    ASSERT_NO_FATAL_FAILURE(UseFrontEnd(DEPTH_CM));
    pid_t task = LaunchTask(Program());
    ASSERT_GT(task, 0);
    Send("EnablePinging");
    std::string seen;
    ASSERT_TRUE(m_Reader->ReceiveUntil(bottomNear, &seen)) << seen;
    EXPECT_EQ(PLAYBACK_RANGE_CM, range_cm);

    const std::string stored = m_Reader->RecordAndStore(m_Tree, std::string(GetParam().m_Prefix) + "FifoData_",
                                                        &PingTaskProgramTest::RequestRecorderMode);
    ASSERT_FALSE(stored.empty());
    const size_t recordedBytes = m_Tree.ReadFile("store/" + stored).size();
    ShutDown(task);
    m_Simulator.reset();

    ASSERT_TRUE(m_Tree.Exists("nonpersisted/MasterBottomRecord.bin"));
    task = PlayWithoutHardware(stored);
    ASSERT_GT(task, 0);
    ASSERT_TRUE(m_Reader->ReceiveUntil(bottomNear, &seen)) << seen;
    EXPECT_EQ(PLAYBACK_RANGE_CM, range_cm);
    // Then, once the bottom following has settled on it, the recorded
    // bottom for more pings in a row than the recording holds (each ping
    // is well above 1 kB), so across the file's restart.
    const int pingsToLoop = static_cast<int>(recordedBytes / 1000) + 5;
    int inARow = 0;
    int32_t last = NO_DEPTH;
    EXPECT_TRUE(m_Reader->ReceiveUntil(
        [&](const Message_T& m) {
            if (m.m_Id == MASTER_BOTTOM_ID)
            {
                inARow = bottomNear(m) ? inARow + 1 : 0;
                last = MasterBottomDepth(m);
            }
            return inARow >= pingsToLoop;
        },
        &seen))
        << inARow << " of " << pingsToLoop << ", last " << last << "; " << seen;
    EXPECT_GT(m_Reader->Received(PING_RESULTS_ID), 0);
    ASSERT_NO_FATAL_FAILURE(pingtasktest::ExpectNothingSentWhileNothingPlays(m_Tree, *m_Reader, "store/" + stored, 10,
                                                                             pingsToLoop, bottomNear));
    ShutDown(task);
    const std::string output = m_Program->ReadOutputToEnd();
    EXPECT_EQ(std::string::npos, output.find("is not set, nothing played")) << output;
    EXPECT_NE(std::string::npos, output.find("The recording ends before a whole ping, nothing played")) << output;
    EXPECT_NE(std::string::npos, output.find("to read Chunk (2147483626), closing playback file")) << output;
}

// A unit records at two ranges other than the 20 m of a playback's
// automatic range: at its automatic range over a 10 m bottom (15 m) and at
// the manual 100 m range over 35 m. Each recording, played back without
// hardware with the display at its automatic range, shows the depth its
// pings measured and tells the range they told: every ping's range is the
// one told while recording, and every bottom shown is the scene's within
// two of the recorded samples and 1 %, from the first.
TEST_P(RecordThenPlayTest, EachRecordingPlaysAtTheRangeItWasRecordedAt)
{
    using pingtasktest::PLAYED_BOTTOMS;
    using pingtasktest::Recorded_T;
    const auto& cases = pingtasktest::RECORDINGS_AT_TWO_RANGES;
    std::vector<Recorded_T> recorded;
    ASSERT_NO_FATAL_FAILURE(UseFrontEnd(cases[0].m_Depth_cm));
    const pid_t recorder = LaunchTask(Program());
    ASSERT_GT(recorder, 0);
    Send("EnablePinging");
    std::string seen;
    for (const auto& c : cases)
    {
        SCOPED_TRACE("recorded over " + std::to_string(c.m_Depth_cm) + " cm");
        if (c.m_ManualRange_cm != 0)
        {
            ASSERT_NO_FATAL_FAILURE(SetManualRange(c.m_ManualRange_cm));
            MoveBottom(c.m_Depth_cm);
        }
        const int32_t range_cm =
            m_Reader->AwaitSettled(c.m_Depth_cm, [this]() { return SampleCm(); }, pingtasktest::SETTLED_PINGS, &seen,
                                   c.m_ManualRange_cm);
        ASSERT_NE(0, range_cm) << seen;
        ASSERT_NE(2000, range_cm);
        const double sample_cm = SampleCm();
        const std::string stored = m_Reader->RecordAndStore(m_Tree, std::string(GetParam().m_Prefix) + "FifoData_",
                                                            &PingTaskProgramTest::RequestRecorderMode);
        ASSERT_FALSE(stored.empty());
        recorded.push_back({stored, c.m_Depth_cm, range_cm, sample_cm});
    }
    ShutDown(recorder);
    m_Simulator.reset();
    ASSERT_NE(recorded[0].m_Range_cm, recorded[1].m_Range_cm);

    ASSERT_NO_FATAL_FAILURE(SetAutomaticRange());
    for (const Recorded_T& r : recorded)
    {
        SCOPED_TRACE(r.m_Name + ", recorded over " + std::to_string(r.m_Depth_cm) + " cm at range " +
                     std::to_string(r.m_Range_cm));
        const pid_t task = PlayWithoutHardware(r.m_Name);
        ASSERT_GT(task, 0);
        EXPECT_EQ("", m_Reader->JudgePlayback(r.m_Depth_cm, r.m_Range_cm, r.m_Sample_cm, PLAYED_BOTTOMS));
        ShutDown(task);
    }
}

// A VX100 recording of two pings, the first carrying more samples on its
// first channel than a channel holds (1500), played alone by a task just
// started: that channel of the ping is passed over, never played as a
// ping of zeros, which went into the processing's histories and blanked
// the valid ping after it too, and kept the bottom from being found. No
// picture sent is all zero, and the recorded bottom is shown as the file
// loops.
TEST_F(PingTaskProgramTest, ARecordedPingOfTooManySamplesLeavesThePingsAfterItWhole)
{
    const int32_t DEPTH_CM = 1300;
    const size_t DROPPED_SAMPLES = 1500;
    ASSERT_NO_FATAL_FAILURE(StartSimulator(DEPTH_CM));
    m_Env.Unset("VX_TEST_SPI_CONTROL");
    const pid_t recorder = LaunchTask();
    ASSERT_GT(recorder, 0);
    Send("EnablePinging");
    std::string seen;
    const auto sampleCm = [this]() { return ProgrammedSampleCm(false); };
    const int32_t range_cm = m_Reader->AwaitSettled(DEPTH_CM, sampleCm, pingtasktest::SETTLED_PINGS, &seen);
    ASSERT_NE(0, range_cm) << seen;
    const double sample_cm = sampleCm();
    const std::string stored = m_Reader->RecordAndStore(m_Tree, "VX100_FifoData_", &PingTaskProgramTest::RequestRecorderMode);
    ASSERT_FALSE(stored.empty());
    ShutDown(recorder);
    m_Simulator.reset();

    // The recording's first two pings, the first one's first samples chunk
    // (type 10) made 1500 bytes long.
    const std::string valid = m_Tree.ReadFile("store/" + stored);
    const std::vector<size_t> ends = rectest::WholePingEnds(rectest::Bytes_T(valid.begin(), valid.end()));
    ASSERT_GT(ends.size(), 2u);
    const size_t pings = 2;
    const rectest::Bytes_T bytes(valid.begin(), valid.begin() + static_cast<std::ptrdiff_t>(ends[pings - 1]));
    std::string damaged;
    bool grown = false;
    for (const rectest::ChunkView_T& chunk : rectest::SplitChunks(bytes))
    {
        std::string data(chunk.m_Data.begin(), chunk.m_Data.end());
        if (chunk.m_Type == 10 && !grown)
        {
            data.resize(DROPPED_SAMPLES, data.empty() ? '\x10' : data.back());
            grown = true;
        }
        const uint32_t size = static_cast<uint32_t>(data.size() + 6);
        for (unsigned shift = 0; shift < 32; shift += 8)
        {
            damaged += static_cast<char>((size >> shift) & 0xFFu);
        }
        damaged += static_cast<char>(chunk.m_Type & 0xFFu);
        damaged += static_cast<char>(chunk.m_Type >> 8);
        damaged += data;
    }
    ASSERT_TRUE(grown);
    m_Tree.WriteFile("store/damaged.rec", damaged);

    const pid_t task = PlayWithoutHardware("store/damaged.rec", PING_TASK_PATH);
    ASSERT_GT(task, 0);
    const auto allZero = [](const Message_T& m) {
        if (m.m_Id != PING_DATA_ID ||
            m.m_Bytes.find_first_not_of('\0', pingtasktest::PING_DATA_HEADER) != std::string::npos)
        {
            return std::string();
        }
        return std::string("a picture all zero");
    };
    // Ten times round the file.
    EXPECT_EQ("", m_Reader->JudgePlayback(DEPTH_CM, range_cm, sample_cm, static_cast<int>(10 * pings), allZero));
    const std::string output = AnswerThenShutDown(task);
    EXPECT_NE(std::string::npos, output.find("Samples of a recorded ping (1500 bytes) beyond the channel's 1024, the "
                                             "channel passed over"))
        << output;
}

// A unit killed while it records leaves its recording in the temporary
// file, the last ping cut short. The next start stores it up to the end of
// its last whole ping and lists it, under run identifier 0 (that run drew
// none yet); what a second kill leaves is stored beside it under the next
// number, not lost to the name the first one holds.
TEST_P(RecordThenPlayTest, RecordingsLeftByKillsAreStoredWholeUnderNamesOfTheirOwn)
{
    const std::string prefix = std::string(GetParam().m_Prefix) + "FifoData_0_";
    const size_t MINIMUM_BYTES = 20000;
    const auto listed = [this](const std::string& Name) {
        const std::string index = m_Tree.Exists("store/index.txt") ? m_Tree.ReadFile("store/index.txt") : "";
        return index.find(" " + Name + "\n") != std::string::npos;
    };
    std::vector<rectest::Bytes_T> stored;
    std::string seen;
    for (int run = 0; run < 3; ++run)
    {
        SCOPED_TRACE("run " + std::to_string(run));
        // The last run asks for no recording: it only stores what it finds.
        if (run == 2)
        {
            RequestRecorderMode(0);
        }
        // A run's end takes every process it started, the front end's
        // simulator among them: each run starts its own.
        m_Program.reset();
        m_Simulator.reset();
        m_Program.reset(new vxtest::TaskProgram(m_Tree.PidDir()));
        ASSERT_NO_FATAL_FAILURE(UseFrontEnd(1300));
        const pid_t task = LaunchTask(Program());
        ASSERT_GT(task, 0);
        Send("EnablePinging");
        if (run == 0)
        {
            RequestRecorderMode(1);
        }
        // The recording the run before left is stored first.
        for (size_t i = 0; i < stored.size(); ++i)
        {
            const std::string name = prefix + std::to_string(i) + ".rec";
            ASSERT_TRUE(m_Reader->ReceiveUntil([&](const Message_T&) { return listed(name); }, &seen))
                << name << "; " << seen;
        }
        if (run == 2)
        {
            ShutDown(task);
            break;
        }
        ASSERT_TRUE(m_Reader->ReceiveUntil(
            [&](const Message_T&) {
                return m_Tree.Exists("recording.tmp") && m_Tree.ReadFile("recording.tmp").size() > MINIMUM_BYTES;
            },
            &seen))
            << seen;
        ASSERT_EQ(0, ::kill(task, SIGKILL));
        int status = 0;
        ASSERT_TRUE(m_Program->WaitForExit(task, &status));
        for (const std::string& pidFile : m_Program->PidFiles())
        {
            ASSERT_EQ(0, ::unlink((m_Tree.PidDir() + "/" + pidFile).c_str()));
        }
        // Whatever the kill met, the file now ends in a chunk header cut short.
        std::string leftover = m_Tree.ReadFile("recording.tmp") + std::string("\x20\0\0\0\x05", 5);
        m_Tree.WriteFile("recording.tmp", leftover);
        const rectest::Bytes_T bytes(leftover.begin(), leftover.end());
        const std::vector<size_t> ends = rectest::WholePingEnds(bytes);
        ASSERT_FALSE(ends.empty());
        stored.push_back(rectest::Bytes_T(bytes.begin(), bytes.begin() + ends.back()));
    }
    const std::string index = m_Tree.ReadFile("store/index.txt");
    EXPECT_EQ(2u, vxtest::Lines(index).size()) << index;
    for (size_t i = 0; i < stored.size(); ++i)
    {
        const std::string name = prefix + std::to_string(i) + ".rec";
        const std::string bytes = m_Tree.ReadFile("store/" + name);
        EXPECT_EQ(stored[i], rectest::Bytes_T(bytes.begin(), bytes.end())) << name;
    }
}

INSTANTIATE_TEST_SUITE_P(Units, RecordThenPlayTest, ::testing::ValuesIn(RECORDING_UNITS),
                         [](const ::testing::TestParamInfo<RecordingUnit_T>& Info) { return Info.param.m_Name; });

// Runs of a whole unit on a small file system that fills, a tmpfs in a
// mount namespace the test makes (in RunInNetworkNamespace's child, which
// has a loopback of its own: the display listens there).
class PingTaskFullDiskTest : public PingTaskProgramTest
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(PingTaskProgramTest::SetUp());
        if (!IsSkipped() && !vxtest::CanUseNetworkNamespace())
        {
            GTEST_SKIP() << "a tmpfs in a mount namespace of the test's own cannot be made here (needs root and unshare)";
        }
    }

    // In the child: the display's listener on the child's loopback, and the
    // data group pointed at it.
    bool ListenInTheChild()
    {
        m_Reader.reset();
        m_Display.reset(new vxtest::DisplayPeer("127.0.0.1"));
        m_Reader.reset(new pingtasktest::MessageReader(*m_Display));
        PointDataGroupAtDisplay();
        return !::testing::Test::HasFatalFailure();
    }

    // In the child: a small file system of its own at Disk (the tree's
    // "disk"), with the persisted tree and both backups on it and the
    // database task's variables pointed there; "" when made, else why not.
    std::string MountDatabaseDisk(const std::string& Disk)
    {
        const std::string mounted = vxtest::MountTmpfsOfOwn(Disk, "size=128k,mode=0755");
        if (!mounted.empty())
        {
            return mounted;
        }
        for (const char* root : {"persisted", "backup1", "backup2"})
        {
            m_Tree.MakeDir(std::string("disk/") + root + "/PingParameters");
            m_Tree.MakeDir(std::string("disk/") + root + "/SystemData");
        }
        m_Env.Set("PERSISTED_DATABASE_ROOT", Disk + "/persisted");
        m_Env.Set("DATABASE_DIR_PING_PARAMETERS", Disk + "/persisted/PingParameters");
        m_Env.Set("DATABASE_DIR_SYSTEM_DATA", Disk + "/persisted/SystemData");
        m_Env.Set("BACKUP1_ROOT", Disk + "/backup1");
        m_Env.Set("BACKUP2_ROOT", Disk + "/backup2");
        m_Env.Set("BACKUP_DATABASE_1_TAG_FILE", Disk + "/backup1/TagFile.txt");
        m_Env.Set("BACKUP_DATABASE_2_TAG_FILE", Disk + "/backup2/TagFile.txt");
        m_Env.Set("RESET_DATABASE_PATH", m_Tree.MakeDir("reset"));
        m_Env.Set("RESET_DATABASE_FILENAME", "ResetDatabase");
        return std::string();
    }

    // In the child: the display's listener and the simulated TR front end
    // with the bottom at DepthCm; false when either failed.
    bool ListenAndSimulateInTheChild(int DepthCm)
    {
        if (!ListenInTheChild())
        {
            return false;
        }
        StartSimulator(DepthCm);
        return !::testing::Test::HasFatalFailure();
    }

    // Ends what the child started, in the child.
    int EndInTheChild(int Result)
    {
        m_Program.reset();
        m_Database.reset();
        m_Simulator.reset();
        return Result;
    }

    // In the child: ping_task launched and told to ping; "" once it runs,
    // else why not.
    std::string LaunchPingingInTheChild()
    {
        m_Program->Launch({PING_TASK_PATH});
        if (m_Program->LauncherExitCode() != 0 || m_Program->TaskPid("PingTask") <= 0)
        {
            return "ping task start: " + m_Program->Output();
        }
        Send("EnablePinging");
        return ::testing::Test::HasFatalFailure() ? "the pipe" : std::string();
    }

    // In the child: 0 once the ping task still answers, else Code with
    // Report saying so; either way what the child started is ended.
    int EndAnsweringInTheChild(std::string& Report, int Code)
    {
        m_Program->SendCommand(m_OwnPipe, "Are You Alive?");
        const std::string ack = std::string("PingTask:ACK_PingTask") + '\0';
        if (m_ErrorHandler->ReadUntil(ack) != ack)
        {
            Report = "the ping task does not answer: " + m_Program->Output();
            return EndInTheChild(Code);
        }
        return EndInTheChild(0);
    }

    std::unique_ptr<vxtest::TaskProgram> m_Database;
};

// A whole unit started on a full disk: the persisted tree and both backups
// on one small file system, full. The start-up restore leaves the persisted
// tree as it is; the ping task, on the simulated TR front end, then makes
// its service information record, whose write fails and leaves no empty
// record (an empty record stops every backup); once room returns (after a
// backup has failed on the full disk) the backups resume without a
// restart, within two backup periods, counted in failed backups. No record
// file is ever left at 0 bytes.
TEST_F(PingTaskFullDiskTest, AUnitStartedOnAFullDiskBacksUpAgainOnceRoomReturns)
{
    const std::string disk = m_Tree.MakeDir("disk");
    std::function<int(std::string&)> check = [&](std::string& Report) -> int {
        Report = MountDatabaseDisk(disk);
        if (!Report.empty())
        {
            return 1;
        }
        const std::string databasePipe = m_Tree.Path("database.fifo");
        if (::mkfifo(databasePipe.c_str(), 0600) != 0)
        {
            Report = "mkfifo";
            return 2;
        }
        m_Env.Set("IPC_DATABASE_TASK", databasePipe);
        // The system settings (the fitted transducer) are on the disk; the
        // service information record is not: the ping task makes it.
        StartSimulator(1500);
        if (::testing::Test::HasFatalFailure())
        {
            Report = "simulator";
            return EndInTheChild(3);
        }
        const std::string settings = m_Tree.ReadFile("disk/persisted/SystemData/SystemSettings.bin");
        // Two pages: restoring it needs room the full disk does not have.
        m_Tree.WriteFile("disk/backup1/SystemData/SystemSettings.bin", std::string(8192, 'b'));
        m_Tree.WriteFile("disk/backup1/TagFile.txt", "5");
        if (!vxtest::FillToTheLastBlock(disk + "/filler"))
        {
            Report = "filler";
            return EndInTheChild(2);
        }

        m_Database.reset(new vxtest::TaskProgram(m_Tree.PidDir()));
        m_Database->Launch({DATABASE_TASK_PATH});
        if (m_Database->LauncherExitCode() != 0 || m_Database->TaskPid("DatabaseTask") <= 0 ||
            !m_Database->ReadOutputUntil("Database Task starting"))
        {
            Report = "database task start: " + m_Database->Output();
            return EndInTheChild(4);
        }
        if (m_Tree.ReadFile("disk/persisted/SystemData/SystemSettings.bin") != settings)
        {
            Report = "the restore on a full disk changed the persisted tree";
            return EndInTheChild(5);
        }
        m_Program->Launch({PING_TASK_PATH});
        const auto serviceInfoFailed = [this]() {
            m_Program->ReadAvailableOutput();
            for (const std::string& line : vxtest::Lines(m_Program->Output()))
            {
                if (line.find("CDatabaseServiceInfoMessage") != std::string::npos &&
                    line.find("because Failed to write contents") != std::string::npos)
                {
                    return true;
                }
            }
            return false;
        };
        vxtest::ProgressDeadline written;
        if (m_Program->LauncherExitCode() != 0 || m_Program->TaskPid("PingTask") <= 0 ||
            !written.Await(serviceInfoFailed, 10))
        {
            Report = "the ping task's record write did not fail on the full disk: " + m_Program->Output();
            return EndInTheChild(6);
        }
        std::vector<std::string> empty = vxtest::EmptyFiles(disk);
        if (!empty.empty())
        {
            Report = "a failed write left an empty record: " + empty[0];
            return EndInTheChild(7);
        }
        // Room returns once a backup has failed on the full disk.
        if (!m_Database->ReadOutputUntil("Back Up database Failed"))
        {
            Report = "no backup was tried on the full disk: " + m_Database->Output();
            return EndInTheChild(8);
        }
        if (::unlink((disk + "/filler").c_str()) != 0)
        {
            Report = "filler";
            return EndInTheChild(2);
        }
        // A backup made is tagged higher (one that begins removes its old
        // tag: its copies are still being written).
        const size_t failedBefore = vxtest::FailuresSaid(m_Database->Output(), "Back Up database Failed");
        const uint32_t tagBefore = vxtest::NewestBackupTag(disk);
        size_t failedSince = 0;
        bool backedUp = false;
        vxtest::ProgressDeadline deadline;
        deadline.Await(
            [&]() {
                m_Database->ReadAvailableOutput();
                m_Program->ReadAvailableOutput();
                failedSince = vxtest::FailuresSaid(m_Database->Output(), "Back Up database Failed") - failedBefore;
                deadline.ProgressIfNew(std::to_string(failedSince) + " failed backups since room returned");
                backedUp = vxtest::NewestBackupTag(disk) > tagBefore;
                return backedUp || failedSince > 2;
            },
            100);
        if (!backedUp || failedSince > 2)
        {
            Report = std::to_string(failedSince) + " backups failed after room returned, none succeeded (" +
                     deadline.Describe() + "):\n" + m_Database->Output();
            return EndInTheChild(9);
        }
        empty = vxtest::EmptyFiles(disk);
        if (!empty.empty())
        {
            Report = "an empty record file: " + empty[0];
            return EndInTheChild(10);
        }
        // The ping task ran on throughout and still answers.
        return EndAnsweringInTheChild(Report, 11);
    };
    std::string report;
    EXPECT_EQ(0, vxtest::RunInNetworkNamespace({}, check, &report)) << report;
}

// A ping task started on a full flash where its system settings and ping
// parameters are missing and cannot be made (a flash that filled before
// they were made, or whose records a "FactoryDefaults" removed): it pings
// from the defaults it holds, says so once while the flash stays full, and
// the display receives the bottom; once room returns and the stored
// settings are there (a depth offset of 2 m), the bottoms carry them.
TEST_F(PingTaskFullDiskTest, APingTaskOnAFullFlashPingsFromItsDefaultsAndTakesTheStoredSettingsOnceRoomReturns)
{
    const int32_t DEPTH_CM = 1500;
    const int32_t STORED_OFFSET_CM = 200;
    const int32_t TOLERANCE_CM = 60;
    const std::string SETTINGS = "disk/persisted/SystemData/SystemSettings.bin";
    const size_t DEPTH_OFFSET_AT = 60;  // s32, cm
    const std::string HELD = "it cannot be made on the flash, the one in memory used";
    const std::string disk = m_Tree.MakeDir("disk");
    std::function<int(std::string&)> check = [&](std::string& Report) -> int {
        Report = MountDatabaseDisk(disk);
        if (!Report.empty())
        {
            return 1;
        }
        if (!ListenAndSimulateInTheChild(DEPTH_CM))
        {
            Report = "listener or simulator";
            return EndInTheChild(3);
        }
        pingtasktest::PointDataGroupAt(m_Tree, m_Display->LocalPort(), "disk/persisted/SystemData/ServiceInfo.bin");
        std::string stored = m_Tree.ReadFile(SETTINGS);
        if (stored.size() < DEPTH_OFFSET_AT + 4)
        {
            Report = "no system settings made";
            return EndInTheChild(2);
        }
        for (size_t i = 0; i < 4; ++i)
        {
            stored[DEPTH_OFFSET_AT + i] = static_cast<char>((static_cast<uint32_t>(STORED_OFFSET_CM) >> (8 * i)) & 0xFF);
        }
        const auto bottomNear = [this](int32_t DepthCm, int32_t ToleranceCm) {
            std::string seen;
            const bool found = m_Reader->ReceiveUntil(
                [&](const Message_T& m) {
                    const int32_t depth = m.m_Id == MASTER_BOTTOM_ID ? MasterBottomDepth(m) : NO_DEPTH;
                    return depth != NO_DEPTH && depth >= DepthCm - ToleranceCm && depth <= DepthCm + ToleranceCm;
                },
                &seen);
            m_Program->ReadAvailableOutput();
            return found ? std::string()
                         : "no bottom near " + std::to_string(DepthCm) + " cm: " + seen + "\n" + m_Program->Output();
        };
        // Never made: the flash filled first.
        ::unlink(m_Tree.Path(SETTINGS).c_str());
        for (int index = 0; index < 4; ++index)
        {
            ::unlink(m_Tree.Path("disk/persisted/PingParameters/PingParameters" + std::to_string(index) + ".bin")
                         .c_str());
        }
        if (!vxtest::FillToTheLastBlock(disk + "/filler"))
        {
            Report = "filler";
            return EndInTheChild(2);
        }
        Report = LaunchPingingInTheChild();
        if (!Report.empty())
        {
            return EndInTheChild(6);
        }
        // It pings on, from what it holds, and says so once.
        vxtest::ProgressDeadline said;
        if (!said.Await([&]() {
                m_Reader->ReceiveFor(100);
                m_Program->ReadAvailableOutput();
                return m_Program->Output().find(HELD) != std::string::npos;
            }))
        {
            Report = "no line of the settings held in memory: " + m_Program->Output();
            return EndInTheChild(9);
        }
        Report = bottomNear(DEPTH_CM, TOLERANCE_CM);
        if (!Report.empty())
        {
            return EndInTheChild(10);
        }
        // Many pings on, the flash still full.
        const int PINGS_ON = 20;
        int pings = 0;
        std::string seen;
        if (!m_Reader->ReceiveUntil([&](const Message_T& m) { return m.m_Id == MASTER_BOTTOM_ID && ++pings >= PINGS_ON; },
                                    &seen))
        {
            Report = "the pings stopped: " + seen;
            return EndInTheChild(10);
        }
        m_Program->ReadAvailableOutput();
        const size_t lines = pingtasktest::OutputLines(*m_Program, HELD);
        if (lines != 1)
        {
            Report = std::to_string(lines) + " lines of the settings held in memory: " + m_Program->Output();
            return EndInTheChild(11);
        }
        // Room returns, and the stored settings with it.
        if (::unlink((disk + "/filler").c_str()) != 0)
        {
            Report = "filler";
            return EndInTheChild(2);
        }
        m_Tree.ReplaceFile(SETTINGS, stored);
        Report = bottomNear(DEPTH_CM + STORED_OFFSET_CM, TOLERANCE_CM);
        if (!Report.empty())
        {
            return EndInTheChild(12);
        }
        return EndAnsweringInTheChild(Report, 13);
    };
    std::string report;
    EXPECT_EQ(0, vxtest::RunInNetworkNamespace({}, check, &report)) << report;
}

// What task programs said, line by line, grouped by failure: the task, the
// event text and code, the function and the reason, whose numbers count
// only within a path (a reading, a count or a time does not make another
// failure; another record file does).
std::map<std::string, size_t> LinesPerFailure(const std::vector<const vxtest::TaskProgram*>& Programs)
{
    std::map<std::string, size_t> counts;
    for (const vxtest::TaskProgram* program : Programs)
    {
        for (const std::string& line : vxtest::Lines(program->Output()))
        {
            // "<level>::<task>:<text> (<code>) @ <time> in <function> because <reason> (Release Build)"
            const size_t at = line.find(" @ ");
            const size_t in = line.find(" in ", at == std::string::npos ? 0 : at);
            if (line.find("::") == std::string::npos || at == std::string::npos || in == std::string::npos)
            {
                continue;
            }
            std::string key = line.substr(0, at) + " |";
            std::istringstream words(line.substr(in));
            for (std::string word; words >> word;)
            {
                if (word.find('/') == std::string::npos)
                {
                    word.erase(std::remove_if(word.begin(), word.end(), [](char C) { return C >= '0' && C <= '9'; }),
                               word.end());
                }
                key += " " + word;
            }
            ++counts[key];
        }
    }
    return counts;
}

// A whole unit started on a full disk: the database, ping, transmit,
// receive, environment monitor, LED and error handler tasks, the persisted
// tree and both backups on one small file system, full, with the ping
// parameters and other records missing there (a unit whose disk filled
// before they were made). Every pass of every task fails the same ways;
// once the unit is up, over a number of the transmit task's passes (what
// the display receives of it once a second) and pings, each failure is
// said a few times at most (when it begins, and with its count when it
// ends or changes), never at every pass.
TEST_F(PingTaskFullDiskTest, AUnitStartedOnAFullDiskSaysEachFailureAFewTimesNotAtEveryPass)
{
    if (vxtest::EmulationRefusesMulticastInterface())
    {
        GTEST_SKIP() << vxtest::NO_MULTICAST_INTERFACE;
    }
    // Passes for the unit to come up (each missing record said at its
    // first use), then the passes counted.
    const unsigned int UP_PASSES = 5;
    const unsigned int PASSES = 15;
    // A failure said at every pass is said PASSES times or more. One met
    // now and then is said when it begins and when it ends each time it is
    // met: on a loaded machine a task put aside while it holds a record
    // (or a pipe it fills) can be met by another task twice or so in the
    // passes counted, which is a few lines, not one a pass.
    const size_t FEW = PASSES / 3;
    const uint32_t SYSTEM_STATUS_ID = 0x00270103;
    const uint32_t DISPLAY_SERIAL = 4321;
    const std::string disk = m_Tree.MakeDir("disk");
    std::function<int(std::string&)> check = [&](std::string& Report) -> int {
        Report = MountDatabaseDisk(disk);
        if (!Report.empty())
        {
            return 1;
        }
        // The tasks' own pipes, each read by its task; the second ping
        // task's by the test.
        m_ErrorHandler.reset();
        m_Led.reset();
        m_EthTx.reset();
        std::map<std::string, std::string> pipes;
        for (const char* variable : {"IPC_DATABASE_TASK", "IPC_ETH_TX_TASK", "IPC_ETH_RX_TASK",
                                     "IPC_ENVIRONMENT_MONITOR_TASK", "IPC_LED_TASK", "IPC_ERROR_HANDLER_TASK"})
        {
            pipes[variable] = m_Tree.Path(std::string(variable) + ".fifo");
            if (::mkfifo(pipes[variable].c_str(), 0600) != 0)
            {
                Report = "mkfifo";
                return 2;
            }
            m_Env.Set(variable, pipes[variable]);
        }
        vxtest::FifoReader secondPingTask(m_Tree.Path("spt.fifo"));
        m_Env.Set("IPC_SPT_PING_TASK", secondPingTask.Path());
        m_Env.Set("LED_DEVICE_PATH", m_Tree.Path("led-device"));
        m_Env.Set("PRODUCTION_TEST_RECORD", m_Tree.Path("config.txt"));
        m_Env.Set("WATER_SPEED_SENSE_FILE", m_Tree.WriteFile("speed-sense", "0\n"));
        m_Env.Set("SCREEN_BRIGHTNESS_FILE", m_Tree.Path("brightness"));
        m_Env.Set("AMBIENT_TEMP_CAL_FIGURE_FILE", m_Tree.Path("AmbientTempCal.txt"));
        // The system settings (the fitted transducer), the service
        // information (the data group at the display) and the ping
        // parameters of the indexes pinged are on the disk; the other ping
        // parameters and the rest are not.
        if (!ListenAndSimulateInTheChild(1500))
        {
            Report = "display or simulator";
            return EndInTheChild(3);
        }
        pingtasktest::PointDataGroupAt(m_Tree, m_Display->LocalPort(), "disk/persisted/SystemData/ServiceInfo.bin");
        for (int index = 0; index < 2; ++index)
        {
            vxtest::RecordingFactory factory;
            CDatabasePingParametersMessage parameters(&factory, index);
        }
        if (::testing::Test::HasFatalFailure() || !vxtest::FillToTheLastBlock(disk + "/filler"))
        {
            Report = "filler";
            return EndInTheChild(2);
        }

        std::map<std::string, std::unique_ptr<vxtest::TaskProgram>> programs;
        std::string notStarted;
        const auto started_ = [&](vxtest::TaskProgram& Program, const std::string& Task) {
            const int code = Program.LauncherExitCode();
            const pid_t pid = Program.TaskPid(Task);
            if (code != 0 || pid <= 0)
            {
                notStarted = Task + " (exit " + std::to_string(code) + ", pid " + std::to_string(pid) + ")";
            }
            return notStarted.empty();
        };
        const auto start = [&](const std::string& Task, const char* Path) {
            std::unique_ptr<vxtest::TaskProgram>& program = programs[Task];
            program.reset(new vxtest::TaskProgram(m_Tree.PidDir()));
            program->Launch({Path});
            return started_(*program, Task);
        };
        // In the order the unit starts them.
        m_Database.reset(new vxtest::TaskProgram(m_Tree.PidDir()));
        m_Database->Launch({DATABASE_TASK_PATH});
        if (m_Database->LauncherExitCode() != 0 || m_Database->TaskPid("DatabaseTask") <= 0)
        {
            Report = "database task start: " + m_Database->Output();
            return EndInTheChild(4);
        }
        bool started = start("LEDTask", LED_TASK_PATH) &&
                       start("EnvironmentMonitorTask", ENVIRONMENT_MONITOR_TASK_PATH) &&
                       start("EthRxTask", ETH_RX_TASK_PATH) && start("EthTxTask", ETH_TX_TASK_PATH);
        if (started)
        {
            m_Program->Launch({PING_TASK_PATH});
            started = started_(*m_Program, "PingTask") && start("ErrorHandlerTask", ERROR_HANDLER_TASK_PATH);
        }
        if (!started)
        {
            Report = notStarted + " did not start:\nPingTask:\n" + m_Program->Output();
            for (const auto& program : programs)
            {
                Report += "\n" + program.first + ":\n" + program.second->Output();
            }
            return EndInTheChild(5);
        }
        Send("EnablePinging");

        std::vector<const vxtest::TaskProgram*> all = {m_Database.get(), m_Program.get()};
        for (const auto& program : programs)
        {
            all.push_back(program.second.get());
        }
        const auto takeIn = [&]() {
            m_Database->ReadAvailableOutput();
            m_Program->ReadAvailableOutput();
            for (const auto& program : programs)
            {
                program.second->ReadAvailableOutput();
            }
            secondPingTask.ReadAvailable();
        };
        // The transmit task's passes, counted by the system status it sends
        // at each, and the ping task's pings: what each failure said once
        // the unit was up, and what it said over the passes after.
        unsigned int passes = 0;
        unsigned int pings = 0;
        std::map<std::string, size_t> once;
        vxtest::ProgressDeadline deadline;
        deadline.Await([&]() {
            takeIn();
            vxtest::Datagram_T datagram;
            while (m_Display->Receive(&datagram, 0))
            {
                const pingtasktest::Bytes_T bytes(datagram.begin(), datagram.end());
                const uint32_t id = bytes.size() >= 4 ? vxtest::GetU32(bytes, 0) : 0;
                passes += id == SYSTEM_STATUS_ID ? 1 : 0;
                pings += id == PING_DATA_ID ? 1 : 0;
                // The display's heartbeat at each pass: without it the
                // receive task stops the pinging once its time-out passes,
                // which a slow start of the unit may reach before the
                // pings counted.
                if (id == SYSTEM_STATUS_ID)
                {
                    m_Display->Send(vxtest::HeartbeatMessage(DISPLAY_SERIAL), "127.0.0.1",
                                    CDatabaseServiceInfoMessage::DEFAULT_CONTROL_PORT);
                }
            }
            // Passes beyond those waited for, without the pings, are no
            // progress.
            deadline.ProgressIfNew(std::to_string(std::min(passes, UP_PASSES + PASSES)) +
                                   " passes of the transmit task, " + std::to_string(std::min(pings, PASSES)) +
                                   " pings");
            if (passes >= UP_PASSES && once.empty())
            {
                once = LinesPerFailure(all);
            }
            return passes >= UP_PASSES + PASSES && pings >= PASSES;
        });
        takeIn();
        if (passes < UP_PASSES + PASSES || pings < PASSES)
        {
            Report = std::to_string(passes) + " passes of the transmit task and " + std::to_string(pings) +
                     " pings (" + deadline.Describe() + ")";
            for (const vxtest::TaskProgram* program : all)
            {
                Report += "\n" + program->Output();
            }
            return EndInTheChild(6);
        }
        std::string said;
        for (const auto& failure : LinesPerFailure(all))
        {
            const size_t before = once.count(failure.first) != 0 ? once[failure.first] : 0;
            if (failure.second - before > FEW)
            {
                said += "\n" + std::to_string(failure.second - before) + " times more: " + failure.first;
            }
        }
        if (!said.empty())
        {
            Report = "over " + std::to_string(PASSES) + " passes, said more than " + std::to_string(FEW) +
                     " times:" + said;
            return EndInTheChild(7);
        }
        return EndInTheChild(0);
    };
    std::string report;
    EXPECT_EQ(0, vxtest::RunInNetworkNamespace({"10.0.0.1/8"}, check, &report)) << report;
}

// The recorder's store is a small file system that fills while a recording
// is saved into it: the failed copy leaves no torn file in the store and is
// not listed, index.txt is not left empty, and the recording is kept
// beside the temporary file, where the line says; the next recording,
// which cannot be stored either, does not overwrite it. Once room returns,
// both are stored and listed.
TEST_F(PingTaskFullDiskTest, ARecordingThatDoesNotFitTheStoreIsKeptNeverListedTornAndStoredOnceRoomReturns)
{
    const std::string store = m_Tree.Path("store");
    const std::string earlier = "VX100_FifoData_9_9.rec";
    std::function<int(std::string&)> check = [&](std::string& Report) -> int {
        Report = vxtest::MountTmpfsOfOwn(store, "size=128k,mode=0755");
        if (!Report.empty())
        {
            return 1;
        }
        m_Tree.WriteFile("store/" + earlier, "an earlier recording");
        m_Tree.WriteFile("store/index.txt", earlier + "\n");
        // Room for part of a recording only.
        struct stat filler;
        if (!vxtest::FillToTheLastBlock(store + "/filler") || ::stat((store + "/filler").c_str(), &filler) != 0 ||
            ::truncate((store + "/filler").c_str(), filler.st_size - 8192) != 0)
        {
            Report = "filler";
            return 2;
        }
        if (!ListenAndSimulateInTheChild(1300))
        {
            Report = "display or simulator";
            return EndInTheChild(3);
        }
        Report = LaunchPingingInTheChild();
        if (!Report.empty())
        {
            return EndInTheChild(4);
        }
        const std::string failed = "Failed to move the recording into the store";
        const std::string keptAs = failed + ", it is kept as ";
        std::vector<std::string> kept;
        std::vector<std::string> keptContent;
        for (int recording = 1; recording <= 2; ++recording)
        {
            std::string seen;
            RequestRecorderMode(1);
            if (!m_Reader->ReceiveUntil(
                    [&](const Message_T&) {
                        return m_Tree.Exists("recording.tmp") && m_Tree.ReadFile("recording.tmp").size() > 20000;
                    },
                    &seen))
            {
                Report = "recording " + std::to_string(recording) + " did not grow: " + seen;
                return EndInTheChild(5);
            }
            RequestRecorderMode(0);
            vxtest::ProgressDeadline saved;
            if (!saved.Await(
                    [&]() {
                        m_Program->ReadAvailableOutput();
                        m_Reader->ReceiveFor(100);
                        return vxtest::CountOf(m_Program->Output(), failed) >= static_cast<size_t>(recording);
                    },
                    10))
            {
                Report = "save " + std::to_string(recording) + " did not fail: " + m_Program->Output();
                return EndInTheChild(6);
            }
            const std::map<std::string, char> inStore = {{earlier, 'f'}, {"filler", 'f'}, {"index.txt", 'f'}};
            if (vxtest::EntryKinds(store) != inStore)
            {
                Report = "the store holds more than before the save:";
                for (const auto& entry : vxtest::EntryKinds(store))
                {
                    Report += " " + entry.first;
                }
                return EndInTheChild(7);
            }
            const std::string index = m_Tree.ReadFile("store/index.txt");
            if (index.empty() || index.find(earlier) == std::string::npos || index.find("FifoData_") != index.rfind("FifoData_"))
            {
                Report = "index.txt after a failed save: \"" + index + "\"";
                return EndInTheChild(8);
            }
            const std::string output = m_Program->Output();
            size_t at = std::string::npos;
            for (int seenLines = 0; seenLines < recording; ++seenLines)
            {
                at = output.find(keptAs, at == std::string::npos ? 0 : at + 1);
                if (at == std::string::npos)
                {
                    Report = "the failed save does not say where the recording is kept: " + output;
                    return EndInTheChild(9);
                }
            }
            const size_t from = at + keptAs.size();
            // The line goes on after the name (" (Release Build)").
            const size_t end = output.find(".rec", from);
            kept.push_back(output.substr(from, end == std::string::npos ? 0 : end + 4 - from));
            struct stat file;
            if (::lstat(kept.back().c_str(), &file) != 0 || !S_ISREG(file.st_mode) || file.st_size <= 20000 ||
                kept.back().compare(0, store.size(), store) == 0)
            {
                Report = "no recording of its size where the line says: \"" + kept.back() + "\"";
                return EndInTheChild(10);
            }
            // Beside the temporary file, at the tree's top.
            const std::string name = kept.back().substr(kept.back().rfind('/') + 1);
            if (m_Tree.Path(name) != kept.back())
            {
                Report = "kept elsewhere than beside the temporary file: " + kept.back();
                return EndInTheChild(10);
            }
            keptContent.push_back(m_Tree.ReadFile(name));
        }
        if (kept[0] == kept[1] || m_Tree.ReadFile(kept[0].substr(kept[0].rfind('/') + 1)) != keptContent[0])
        {
            Report = "the second recording overwrote the first: " + kept[0] + ", " + kept[1];
            return EndInTheChild(11);
        }
        // Room returns: both are stored under their names and listed, and
        // nothing stays beside the temporary file.
        if (::unlink((store + "/filler").c_str()) != 0)
        {
            Report = "filler";
            return EndInTheChild(2);
        }
        std::vector<std::string> names;
        for (const std::string& path : kept)
        {
            names.push_back(path.substr(path.rfind('/') + 1));
        }
        vxtest::ProgressDeadline stored;
        const bool listed = stored.Await([&]() {
            m_Reader->ReceiveFor(100);
            const std::string index = m_Tree.ReadFile("store/index.txt");
            return std::all_of(names.begin(), names.end(), [&index](const std::string& Name) {
                return index.find(" " + Name + "\n") != std::string::npos;
            });
        });
        if (!listed)
        {
            Report = "the kept recordings are not listed once room returned: " + m_Tree.ReadFile("store/index.txt");
            return EndInTheChild(12);
        }
        for (size_t i = 0; i < names.size(); ++i)
        {
            if (m_Tree.ReadFile("store/" + names[i]) != keptContent[i] || m_Tree.Exists(names[i]))
            {
                Report = "not stored whole, or left beside the temporary file: " + names[i];
                return EndInTheChild(13);
            }
        }
        return EndInTheChild(0);
    };
    std::string report;
    EXPECT_EQ(0, vxtest::RunInNetworkNamespace({}, check, &report)) << report;
}

}
