// dezez_task run as a real program in a sounder network namespace, with an
// upgrade tool in the display namespace (written from the packet and file
// layouts) that listens where the sounder answers, by broadcast to port
// 61613. The install script and the reboot program are stand-ins in the
// test's tree that record that they ran.

#include "DezezTestSetup.h"
#include "DezezToolMessages.h"
#include "DisplayPeer.h"
#include "FifoReader.h"
#include "Flash.h"
#include "FullDisk.h"
#include "NetworkNamespacePair.h"
#include "ProgramPreload.h"
#include "SteppedWallClock.h"
#include "TaskProgram.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace
{

using namespace dezeztest;
using vxtest::DezezBytes_T;
using vxtest::NetworkNamespacePair;

// Long enough to see that no answer comes to a refused packet.
const int SILENCE_MS = 300;

class DezezTaskProgramTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_Setup.MakePipes();
        m_Setup.m_Env.Set("DEZEZ_APPLICATION_DIR", m_Setup.m_Settings.m_ApplicationDir);
        m_Setup.m_Env.Set("DEZEZ_INSTALL_SCRIPT", m_Setup.m_Settings.m_InstallScript);
        m_Setup.m_Env.Set("DEZEZ_REBOOT_PROGRAM", m_Setup.m_Settings.m_RebootProgram);
        m_Program.reset(new vxtest::TaskProgram(m_Setup.m_Tree.PidDir()));
    }

    void TearDown() override
    {
        m_Program.reset();  // ends the task before its namespaces go
    }

    DezezSetup m_Setup;
    const std::string& m_OwnPipe = m_Setup.m_OwnPipe;
    std::unique_ptr<vxtest::FifoReader>& m_ErrorHandler = m_Setup.m_ErrorHandler;
    std::unique_ptr<vxtest::TaskProgram> m_Program;
};

TEST_F(DezezTaskProgramTest, ConstructionFailureEndsTheProgramWithoutATask)
{
    m_Setup.m_Env.Unset("IPC_DEZEZ_TASK");
    m_Program->Launch({DEZEZ_TASK_PATH});
    EXPECT_EQ(255, m_Program->LauncherExitCode());
    const std::string output = m_Program->ReadOutputToEnd();
    EXPECT_NE(std::string::npos, output.find("in main() because Failed to create DEZEZ Task"));
    EXPECT_TRUE(m_Program->Processes().empty());
}

// The task binds the fixed ports, so it runs in a network namespace of the
// test's own.
class DezezTaskNetworkTest : public DezezTaskProgramTest
{
protected:
    void SetUp() override
    {
        if (!vxtest::CanUseNetworkNamespace())
        {
            GTEST_SKIP() << "network namespaces cannot be created here (needs root and unshare(CLONE_NEWNET)): "
                            "the task binds the fixed DEZEZ ports";
        }
        if (vxtest::EmulationRefusesMulticastInterface())
        {
            GTEST_SKIP() << vxtest::NO_MULTICAST_INTERFACE;
        }
        ASSERT_NO_FATAL_FAILURE(DezezTaskProgramTest::SetUp());
        m_Net.reset(new NetworkNamespacePair());
        m_Tool.reset(new vxtest::DisplayPeer(*m_Net, "0.0.0.0", vxtest::DEZEZ_TOOL_PORT, false));
    }

    // Starts the program in the sounder's namespace; its parent ends at
    // once, and the task answers liveness polls.
    void Start()
    {
        m_Net->InSounder([this]() { m_Program->Launch({DEZEZ_TASK_PATH}); });
        ASSERT_EQ(0, m_Program->LauncherExitCode()) << m_Program->ReadOutputToEnd();
        m_Task = m_Program->ForkedTask();
        ASSERT_GT(m_Task, 0);
        ASSERT_TRUE(m_Program->ReadOutputUntil("in DEZEZTask main() because main ended"));
        m_Program->SendCommand(m_OwnPipe, "Are You Alive?");
        const std::string ack = std::string("DEZEZTask:ACK_DEZEZTask") + '\0';
        ASSERT_EQ(ack, m_ErrorHandler->ReadUntil(ack));
        EXPECT_TRUE(m_Program->PidFiles().empty());
    }

    void Send(const DezezBytes_T& Packet)
    {
        m_Tool->Send(Packet, NetworkNamespacePair::SOUNDER_ADDRESS, vxtest::DEZEZ_SOUNDER_PORT);
    }

    DezezBytes_T Answer()
    {
        DezezBytes_T answer;
        std::string from;
        EXPECT_TRUE(m_Tool->Receive(&answer, vxtest::ProgressDeadline::IdleMs(), &from)) << "no answer";
        EXPECT_EQ(NetworkNamespacePair::SOUNDER_ADDRESS, from);
        return answer;
    }

    void SendFrom(const vxtest::DisplayPeer& Host, const DezezBytes_T& Packet)
    {
        Host.Send(Packet, NetworkNamespacePair::SOUNDER_ADDRESS, vxtest::DEZEZ_SOUNDER_PORT);
    }

    // The answer to a data request of the identify state: the target
    // information with the request's sequence.
    void ExpectTargetInformation(uint8_t Sequence)
    {
        const DezezBytes_T info = Answer();
        ASSERT_EQ(72u, info.size());
        EXPECT_EQ((DezezBytes_T{3, Sequence, 68, 0}), DezezBytes_T(info.begin(), info.begin() + 4));
        const std::string record(info.begin() + 4, info.end());
        EXPECT_EQ(37, vxtest::GetU16(record, 0));
        EXPECT_EQ("5127", record.substr(4, 4));
        EXPECT_EQ(std::string("P40104") + std::string(10, '\0'), record.substr(9, 16));
        EXPECT_EQ(std::string("AM335x Sonar") + std::string(4, '\0'), record.substr(26, 16));
        EXPECT_EQ(UNIT_SERIAL, vxtest::GetU32(record, 48));
        EXPECT_EQ(1331, vxtest::GetI32(record, 56));
        EXPECT_EQ(300u, vxtest::GetU32(record, 64));
    }

    // The task has done with every packet sent so far (and sent every
    // answer to them) once it answers a liveness poll sent after them.
    void AwaitSettled()
    {
        m_Program->SendCommand(m_OwnPipe, "Are You Alive?");
        const std::string ack = std::string("DEZEZTask:ACK_DEZEZTask") + '\0';
        ASSERT_EQ(ack, m_ErrorHandler->ReadUntil(ack));
    }

    // How often Text is in the task's output so far.
    size_t OutputCount(const std::string& Text)
    {
        m_Program->ReadAvailableOutput();
        size_t count = 0;
        for (size_t at = m_Program->Output().find(Text); at != std::string::npos;
             at = m_Program->Output().find(Text, at + Text.size()))
        {
            ++count;
        }
        return count;
    }

    // After the download: the unpacking request, the one that starts the
    // script, and requests until the install is complete: a progress answer
    // from 11 ("b") on, every 11th request while the script runs, and one
    // with the result saved once it has succeeded. Checks the result file
    // and the unpacked files against Dob. Whether a request got a progress
    // answer is read from the line the task logs before it sends one, once
    // the task has done with the request: never from how soon an answer
    // came.
    void InstallUntilSuccessful(const vxtest::DobFile_T& Dob)
    {
        const size_t runsBefore = m_Setup.ScriptRuns();
        const size_t endsBefore = m_Setup.ScriptEnds();
        Send(vxtest::DezezDataRequest(50));
        EXPECT_EQ(Ack(50), Answer());
        for (const char* step : {"1", "3", "7", "a"})
        {
            EXPECT_EQ(Progress(50, step), Answer());
        }
        Send(vxtest::DezezDataRequest(51));  // starts the script
        EXPECT_EQ(Ack(51), Answer());

        // Requests go on until the install is complete, however slowly the
        // machine runs the script: the wait moves on with the script's start
        // and its end, not with the requests answered meanwhile, nor with
        // the script started again (a run for each request never
        // completes). The sequence numbers go round.
        const auto installStep = [&]() {
            return std::string(m_Setup.ScriptEnds() > endsBefore   ? "the script ended"
                               : m_Setup.ScriptRuns() > runsBefore ? "the script started"
                                                                   : "the script not started");
        };
        bool done = false;
        DezezBytes_T lastProgress;
        unsigned int progressAnswers = 0;
        vxtest::ProgressDeadline deadline;
        for (uint8_t sequence = 52; !done && !deadline.Passed(); sequence = sequence < 250 ? sequence + 1 : 52)
        {
            deadline.ProgressIfNew(installStep());
            Send(vxtest::DezezDataRequest(sequence));
            EXPECT_EQ(Ack(sequence), Answer());
            ASSERT_NO_FATAL_FAILURE(AwaitSettled());
            if (OutputCount("Sending Progress") > progressAnswers)
            {
                lastProgress = Answer();
                ++progressAnswers;
                done = OutputCount("Install complete Sending Progress") != 0;
            }
        }
        ASSERT_TRUE(done) << deadline.Describe() << "; script runs: " << m_Setup.ScriptRuns();
        EXPECT_EQ(1u, OutputCount("DEZEZ Download Successful"));
        char hex[16];
        std::snprintf(hex, sizeof(hex), "%x", 10 + progressAnswers);
        EXPECT_EQ(Progress(lastProgress[1], hex), lastProgress);
        EXPECT_EQ(1u, m_Setup.ScriptRuns());
        EXPECT_EQ(std::to_string(11 + progressAnswers) + "\n" + std::to_string(lastProgress[1]),
                  m_Setup.m_Tree.ReadFile("dob/result.txt"));
        EXPECT_EQ(Text(Dob.m_Exe), m_Setup.m_Tree.ReadFile("dob/app.exe"));
        EXPECT_EQ(Text(Dob.m_PayloadData), m_Setup.m_Tree.ReadFile("dob/payload.bin"));
    }

    void ExpectSilence()
    {
        DezezBytes_T answer;
        EXPECT_FALSE(m_Tool->Receive(&answer, SILENCE_MS)) << "unexpected answer of " << answer.size() << " bytes";
    }

    static vxtest::DobFile_T SmallDob()
    {
        vxtest::DobFile_T dob;
        dob.m_Exe = vxtest::PatternBytes(1500, 21);
        dob.m_PayloadData = vxtest::PatternBytes(900, 55);
        return dob;
    }

    // The .dob built by the test (Dob), sent in data packets (one
    // repeated), and the end of the transfer.
    vxtest::DobFile_T Download(const vxtest::DobFile_T& Dob = SmallDob())
    {
        Send(vxtest::DezezCommand(4, vxtest::DEZEZ_TRANSFER));
        EXPECT_EQ(Ack(4), Answer());
        const vxtest::DobFile_T dob = Dob;
        const std::vector<DezezBytes_T> packets = vxtest::DezezDataPackets(dob.Bytes(), 10);
        for (size_t i = 0; i < packets.size(); ++i)
        {
            Send(packets[i]);
            EXPECT_EQ(Ack(packets[i][1]), Answer());
            if (i == 1)
            {
                Send(packets[i]);  // its answer was "lost": the tool repeats it
                EXPECT_EQ(Ack(packets[i][1]), Answer());
            }
        }
        Send(vxtest::DezezData(9, {}));
        EXPECT_EQ(Ack(9), Answer());
        // The end is acknowledged first, then the dump file put in place.
        EXPECT_TRUE(m_Program->ReadOutputUntil("0 length DETECTED transfer OVER")) << m_Program->Output();
        return dob;
    }

    std::unique_ptr<NetworkNamespacePair> m_Net;
    std::unique_ptr<vxtest::DisplayPeer> m_Tool;
    pid_t m_Task = -1;
};

TEST_F(DezezTaskNetworkTest, ToolIdentifiesDownloadsAndFollowsTheInstall)
{
    m_Setup.WriteScript(0);
    ASSERT_NO_FATAL_FAILURE(Start());

    Send(vxtest::DezezCommand(1, vxtest::DEZEZ_IDENTIFY));
    EXPECT_EQ(Ack(1), Answer());
    Send(vxtest::DezezDataRequest(2));
    ASSERT_NO_FATAL_FAILURE(ExpectTargetInformation(2));
    Send(vxtest::DezezDataRequest(3));
    EXPECT_EQ((DezezBytes_T{3, 3, 0, 0}), Answer());

    const vxtest::DobFile_T dob = Download();
    EXPECT_EQ(Text(dob.Bytes()), m_Setup.m_Tree.ReadFile("dob/dump.dob"));
    struct stat info0;
    ASSERT_EQ(0, ::stat(m_Setup.m_Tree.Path("dob/dump.dob").c_str(), &info0));
    EXPECT_EQ(0600u, info0.st_mode & 07777);

    ASSERT_NO_FATAL_FAILURE(InstallUntilSuccessful(dob));
    EXPECT_EQ("3\n", m_Setup.m_Tree.ReadFile("app/DobVersion.txt"));

    // Packets that keep coming while the unit goes down reboot it only once.
    for (uint8_t sequence = 0; sequence < 3; ++sequence)
    {
        Send(vxtest::DezezDataRequest(sequence));
        EXPECT_EQ(Ack(sequence), Answer());
        Answer();  // progress
    }
    Send(vxtest::DezezCommand(200, vxtest::DEZEZ_IDENTIFY));
    EXPECT_EQ(Ack(200), Answer());
    EXPECT_EQ(1u, m_Setup.RebootRuns());

    m_Program->SendCommand(m_OwnPipe, "Shutdown");
    int status = 0;
    ASSERT_TRUE(m_Program->WaitForExit(m_Task, &status));
    EXPECT_EQ(1u, m_Setup.RebootRuns());
    EXPECT_NE(std::string::npos, m_Program->ReadOutputToEnd().find("in DEZEZTask::Start because DEZEZTask Task ending"));
}

// The unit's wall clock set forward an hour while a tool identifies it,
// back an hour and forward ten years between the download and the
// install: neither the task's five-minute life nor the upgrade is cut.
TEST_F(DezezTaskNetworkTest, AWallClockStepCutsNeitherTheLifeNorAnUpgrade)
{
    vxtest::SteppedWallClock clock(m_Setup.m_Tree, m_Setup.m_Env);
    m_Setup.WriteScript(0);
    ASSERT_NO_FATAL_FAILURE(Start());
    // Two liveness answers after a step: the loop has made its life check
    // after the first.
    const auto stepAndServe = [this, &clock](int64_t Step) {
        clock.Step(Step);
        const std::string ack = std::string("DEZEZTask:ACK_DEZEZTask") + '\0';
        for (int answer = 0; answer < 2; ++answer)
        {
            m_Program->SendCommand(m_OwnPipe, "Are You Alive?");
            ASSERT_EQ(ack, m_ErrorHandler->ReadUntil(ack)) << "step " << Step << ", answer " << answer;
        }
    };

    Send(vxtest::DezezCommand(1, vxtest::DEZEZ_IDENTIFY));
    EXPECT_EQ(Ack(1), Answer());
    ASSERT_NO_FATAL_FAILURE(stepAndServe(vxtest::SteppedWallClock::HOUR_S));
    Send(vxtest::DezezDataRequest(2));
    ASSERT_NO_FATAL_FAILURE(ExpectTargetInformation(2));
    const vxtest::DobFile_T dob = Download();
    ASSERT_NO_FATAL_FAILURE(stepAndServe(-vxtest::SteppedWallClock::HOUR_S));
    ASSERT_NO_FATAL_FAILURE(stepAndServe(vxtest::SteppedWallClock::TEN_YEARS_S));
    ASSERT_NO_FATAL_FAILURE(InstallUntilSuccessful(dob));

    m_Program->SendCommand(m_OwnPipe, "Shutdown");
    int status = 0;
    ASSERT_TRUE(m_Program->WaitForExit(m_Task, &status));
    const std::string output = m_Program->ReadOutputToEnd();
    EXPECT_NE(std::string::npos, output.find("(-135) @ ")) << output;
    EXPECT_EQ(std::string::npos, output.find("(-119) @ ")) << output;
}

TEST_F(DezezTaskNetworkTest, SecondHostIsRefusedAndAFailingScriptDoesNotReboot)
{
    m_Setup.WriteScript(1);
    ASSERT_NO_FATAL_FAILURE(Start());
    Send(vxtest::DezezCommand(1, vxtest::DEZEZ_IDENTIFY));
    EXPECT_EQ(Ack(1), Answer());
    Send(vxtest::DezezDataRequest(5));
    EXPECT_EQ(72u, Answer().size());
    Send(vxtest::DezezCommand(4, vxtest::DEZEZ_TRANSFER));
    EXPECT_EQ(Ack(4), Answer());

    // The transfer is this tool's: another host's packets get no answer.
    vxtest::DisplayPeer secondHost(*m_Net, NetworkNamespacePair::FOREIGN_DISPLAY_ADDRESS);
    SendFrom(secondHost, vxtest::DezezCommand(2, vxtest::DEZEZ_TRANSFER));
    SendFrom(secondHost, vxtest::DezezDataRequest(3));
    ExpectSilence();
    ASSERT_TRUE(m_Program->ReadOutputUntil("another upgrade tool is being served (from 192.168.7.2)"));

    // Malformed packets get no answer either.
    Send({0, 1});
    Send({3, 6, 200, 0, 1, 2});
    ExpectSilence();

    Download();
    Send(vxtest::DezezDataRequest(50));
    EXPECT_EQ(Ack(50), Answer());
    for (const char* step : {"1", "3", "7", "a"})
    {
        EXPECT_EQ(Progress(50, step), Answer());
    }
    bool failed = false;
    for (uint8_t sequence = 51; sequence < 250 && !failed; ++sequence)
    {
        Send(vxtest::DezezDataRequest(sequence));
        EXPECT_EQ(Ack(sequence), Answer());
        // Reported after the first packet once the script has ended.
        failed = m_Program->ReadOutputUntil("because DEZEZ Download Failed", 1);
    }
    ASSERT_TRUE(failed);
    EXPECT_NE(std::string::npos, m_Program->Output().find("failed: exit status 1"));
    EXPECT_EQ(1u, m_Setup.ScriptRuns());
    EXPECT_EQ(0u, m_Setup.RebootRuns());
    EXPECT_FALSE(m_Setup.m_Tree.Exists("dob/result.txt"));
}

TEST_F(DezezTaskNetworkTest, DiscoveryFromAnotherDisplayLeavesTheSounderToTheNextTool)
{
    m_Setup.WriteScript(0);
    ASSERT_NO_FATAL_FAILURE(Start());

    // The tool on another display looks for sounders and goes away.
    vxtest::DisplayPeer otherDisplay(*m_Net, NetworkNamespacePair::FOREIGN_DISPLAY_ADDRESS);
    SendFrom(otherDisplay, vxtest::DezezCommand(1, vxtest::DEZEZ_IDENTIFY));
    EXPECT_EQ(Ack(1), Answer());
    SendFrom(otherDisplay, vxtest::DezezDataRequest(2));
    ASSERT_NO_FATAL_FAILURE(ExpectTargetInformation(2));

    // This display's tool identifies the sounder (first of all with the
    // target information) and upgrades it.
    Send(vxtest::DezezCommand(3, vxtest::DEZEZ_IDENTIFY));
    EXPECT_EQ(Ack(3), Answer());
    Send(vxtest::DezezDataRequest(4));
    ASSERT_NO_FATAL_FAILURE(ExpectTargetInformation(4));
    Send(vxtest::DezezCommand(5, vxtest::DEZEZ_TRANSFER));
    EXPECT_EQ(Ack(5), Answer());

    // Meanwhile the other display's data is refused, with a line that says so.
    SendFrom(otherDisplay, vxtest::DezezData(6, {'D', 0}));
    SendFrom(otherDisplay, vxtest::DezezData(7, {}));
    ExpectSilence();
    ASSERT_TRUE(m_Program->ReadOutputUntil(
        "in CDOBII::ProcessPacket because packet refused: another upgrade tool is being served (from 192.168.7.2)"));

    const vxtest::DobFile_T dob = Download();
    EXPECT_EQ(Text(dob.Bytes()), m_Setup.m_Tree.ReadFile("dob/dump.dob"));
    ASSERT_NO_FATAL_FAILURE(InstallUntilSuccessful(dob));
    // The reboot has run once the next packet is answered.
    Send(vxtest::DezezCommand(200, vxtest::DEZEZ_IDENTIFY));
    EXPECT_EQ(Ack(200), Answer());
    EXPECT_EQ(1u, m_Setup.RebootRuns());
}

TEST_F(DezezTaskNetworkTest, DumpThatCannotBeOpenedFailsTheTransferAndTheToolHearsIt)
{
    m_Setup.WriteScript(0);
    m_Setup.m_Tree.MakeDir("dob/dump.dob");  // where the downloaded file would go
    ASSERT_NO_FATAL_FAILURE(Start());

    Send(vxtest::DezezCommand(1, vxtest::DEZEZ_IDENTIFY));
    EXPECT_EQ(Ack(1), Answer());
    Download();  // every packet acknowledged
    ASSERT_TRUE(m_Program->ReadOutputUntil("Upgrade file is a link or not a regular file, refused " +
                                           m_Setup.m_Tree.Path("dob/dump.dob")));

    // The install request hears that nothing is installed.
    Send(vxtest::DezezDataRequest(50));
    EXPECT_EQ(Ack(50), Answer());
    EXPECT_EQ(Progress(50, "1"), Answer());
    ASSERT_TRUE(m_Program->ReadOutputUntil("in CDOBIIDataPacket::ProcessData because DOB transfer failed"));
    ASSERT_TRUE(m_Program->ReadOutputUntil("in DEZEZTask::CheckForDownload because DEZEZ Download Failed"));
    Send(vxtest::DezezDataRequest(51));
    EXPECT_EQ(Ack(51), Answer());
    ExpectSilence();

    m_Program->SendCommand(m_OwnPipe, "Shutdown");
    int status = 0;
    ASSERT_TRUE(m_Program->WaitForExit(m_Task, &status));
    EXPECT_EQ(0u, m_Setup.ScriptRuns());
    EXPECT_EQ(0u, m_Setup.RebootRuns());
    EXPECT_FALSE(m_Setup.m_Tree.Exists("dob/app.exe"));
    EXPECT_FALSE(m_Setup.m_Tree.Exists("dob/payload.bin"));
}

// Upgrades that a tool starts again, after what cut the last attempt
// short: each ends in a whole upgrade that installs.
class DezezTaskAgainTest : public DezezTaskNetworkTest
{
protected:
    // A .dob of 37 data packets.
    static vxtest::DobFile_T LargeDob(uint8_t Seed)
    {
        vxtest::DobFile_T dob;
        dob.m_Exe = vxtest::PatternBytes(12000, Seed);
        dob.m_PayloadData = vxtest::PatternBytes(6000, static_cast<uint8_t>(Seed + 7));
        return dob;
    }

    // The tool's start: command 0 and the target information.
    void Identify(uint8_t Sequence)
    {
        Send(vxtest::DezezCommand(Sequence, vxtest::DEZEZ_IDENTIFY));
        EXPECT_EQ(Ack(Sequence), Answer());
        Send(vxtest::DezezDataRequest(static_cast<uint8_t>(Sequence + 1)));
        ASSERT_NO_FATAL_FAILURE(ExpectTargetInformation(static_cast<uint8_t>(Sequence + 1)));
    }

    // The start of a transfer of Dob: command 1 and its first Count packets.
    void SendPart(const vxtest::DobFile_T& Dob, size_t Count)
    {
        Send(vxtest::DezezCommand(3, vxtest::DEZEZ_TRANSFER));
        EXPECT_EQ(Ack(3), Answer());
        const std::vector<DezezBytes_T> packets = vxtest::DezezDataPackets(Dob.Bytes(), 10);
        ASSERT_GT(packets.size(), Count);
        for (size_t i = 0; i < Count; ++i)
        {
            Send(packets[i]);
            EXPECT_EQ(Ack(packets[i][1]), Answer());
        }
    }

    // The tool's next attempt: it identifies the sounder again (from
    // Sequence), sends the whole of Dob, which is stored, and installs it.
    void UpgradeAgain(uint8_t Sequence, const vxtest::DobFile_T& Dob)
    {
        ASSERT_NO_FATAL_FAILURE(Identify(Sequence));
        Download(Dob);
        ASSERT_NO_FATAL_FAILURE(AwaitSettled());  // an earlier attempt logged a transfer's end too
        ASSERT_TRUE(DumpHolds(Dob));
        ASSERT_NO_FATAL_FAILURE(InstallUntilSuccessful(Dob));
    }

    // The executable and the payload, as a reader of their names finds them.
    std::string Pair()
    {
        const auto read = [this](const char* Relative) {
            return m_Setup.m_Tree.Exists(Relative) ? m_Setup.m_Tree.ReadFile(Relative) : std::string("<missing>");
        };
        return read("dob/app.exe") + " | " + read("dob/payload.bin");
    }

    static std::string PairOf(const vxtest::DobFile_T& Dob)
    {
        return Text(Dob.m_Exe) + " | " + Text(Dob.m_PayloadData);
    }

    // Whether the dump file holds Dob's image, said by sizes (an image is
    // too long to print).
    ::testing::AssertionResult DumpHolds(const vxtest::DobFile_T& Dob)
    {
        const std::string now = m_Setup.m_Tree.ReadFile("dob/dump.dob");
        if (now == Text(Dob.Bytes()))
        {
            return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure() << "dob/dump.dob holds " << now.size() << " bytes, not the "
                                             << Dob.Bytes().size() << " of the image";
    }

    // In the task's next life after an upgrade cut short: the executable
    // and the payload are the last upgrade's pair (Old) or Dob's, never one
    // of each, nothing is left beside them and the install script has not
    // run; a whole upgrade of Dob then installs, and the task shuts down.
    void ExpectOnePairThenUpgrade(const std::string& Old, const vxtest::DobFile_T& Dob)
    {
        if (Pair() != PairOf(Dob))
        {
            EXPECT_TRUE(PairIs(Old));
        }
        EXPECT_EQ(std::vector<std::string>{}, m_Setup.Leftovers());
        EXPECT_EQ(0u, m_Setup.ScriptRuns());
        ASSERT_NO_FATAL_FAILURE(UpgradeAgain(1, Dob));
        EXPECT_EQ(std::vector<std::string>{}, m_Setup.Leftovers());
        m_Program->SendCommand(m_OwnPipe, "Shutdown");
        int status = 0;
        ASSERT_TRUE(m_Program->WaitForExit(m_Task, &status));
    }

    // Where the unpacking lies in Steps, the file steps of a whole upgrade
    // one a line: [*First, *End) from the step after the stored image's
    // rename (the one that ends with Dump) and its directory's sync
    // (DirectorySync), to the first step on the saved result.
    static void UnpackingSteps(const std::vector<std::string>& Steps, const std::string& Dump,
                               const std::string& DirectorySync, size_t* First, size_t* End)
    {
        size_t first = 0;
        while (first < Steps.size() &&
               !(Steps[first].compare(0, 7, "rename ") == 0 && Steps[first].size() >= Dump.size() &&
                 Steps[first].compare(Steps[first].size() - Dump.size(), Dump.size(), Dump) == 0))
        {
            ++first;
        }
        first += first + 1 < Steps.size() && Steps[first + 1] == DirectorySync ? 2 : 1;
        size_t end = first;
        while (end < Steps.size() && Steps[end].find("result.txt") == std::string::npos)
        {
            ++end;
        }
        *First = first;
        *End = end;
    }

    // The steps of [First, End) that a run takes: 4 spread from the first
    // to the last, or every one with VX_TEST_EVERY_STEP=1.
    static std::vector<size_t> SampledSteps(size_t First, size_t End)
    {
        const char* every = std::getenv("VX_TEST_EVERY_STEP");
        const size_t samples = every != nullptr && std::string(every) == "1" ? End - First : 4;
        std::vector<size_t> sampled;
        for (size_t i = 0; i < samples; ++i)
        {
            sampled.push_back(First + i * (End - 1 - First) / (samples > 1 ? samples - 1 : 1));
        }
        return sampled;
    }

    // Whether the pair read is Expected, said by sizes.
    ::testing::AssertionResult PairIs(const std::string& Expected)
    {
        const std::string now = Pair();
        if (now == Expected)
        {
            return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure() << "the executable and the payload read " << now.size()
                                             << " bytes (" << now.substr(0, now.find(" | ")).size() << " | "
                                             << now.size() - now.find(" | ") - 3 << "), not " << Expected.size();
    }
};

// The tool sends 10 of the image's 37 packets, then starts over (command 0,
// then the whole image): the image is stored whole, not after the first
// attempt's part, and installs.
TEST_F(DezezTaskAgainTest, ATransferStartedOverStoresTheWholeImageAndInstalls)
{
    m_Setup.WriteScript(0);
    ASSERT_NO_FATAL_FAILURE(Start());
    const vxtest::DobFile_T dob = LargeDob(3);
    ASSERT_NO_FATAL_FAILURE(Identify(1));
    ASSERT_NO_FATAL_FAILURE(SendPart(dob, 10));

    ASSERT_NO_FATAL_FAILURE(UpgradeAgain(100, dob));
}

// A packet without data after 10 of 37 ends the transfer early: the part
// is not stored over the whole image stored before; the tool starts again,
// its identify requests get the target information (not the install), and
// the image it then sends installs.
TEST_F(DezezTaskAgainTest, AnEarlyEndKeepsTheStoredImageAndTheToolStartsAgain)
{
    m_Setup.WriteScript(0);
    const vxtest::DobFile_T earlier = LargeDob(40);
    m_Setup.m_Tree.WriteFile("dob/dump.dob", Text(earlier.Bytes()));
    ASSERT_NO_FATAL_FAILURE(Start());
    const vxtest::DobFile_T dob = LargeDob(3);
    ASSERT_NO_FATAL_FAILURE(Identify(1));
    ASSERT_NO_FATAL_FAILURE(SendPart(dob, 10));
    Send(vxtest::DezezData(60, {}));
    EXPECT_EQ(Ack(60), Answer());
    ASSERT_NO_FATAL_FAILURE(AwaitSettled());
    ASSERT_TRUE(DumpHolds(earlier));
    // Named: the file is shorter than its sizes say.
    ASSERT_TRUE(m_Program->ReadOutputUntil("DOB transfer ended with no whole file (4960 bytes in 10 packets; it holds "
                                           "4812 bytes after its header, its executable and payload sizes say "));

    ASSERT_NO_FATAL_FAILURE(Identify(61));
    Send(vxtest::DezezDataRequest(63));
    EXPECT_EQ((DezezBytes_T{3, 63, 0, 0}), Answer());
    ASSERT_NO_FATAL_FAILURE(UpgradeAgain(64, dob));
}

// The upgrade's directory on a small file system of the test's own (a
// tmpfs in a mount namespace the test process makes while it has one
// thread; the task it starts shares it).
class DezezTaskFullDiskTest : public DezezTaskAgainTest
{
protected:
    void SetUp() override
    {
        if (!vxtest::CanUseNetworkNamespace())
        {
            GTEST_SKIP() << "a tmpfs in a mount namespace of the test's own cannot be made here (needs root and unshare)";
        }
        // A mount namespace is made only while the process has one thread
        // (a sanitizer's runtime may have started one of its own).
        const std::string mounted = vxtest::MountTmpfsOfOwn(m_Setup.m_Tree.Path("dob"), "size=512k,mode=0755");
        if (!mounted.empty())
        {
            GTEST_SKIP() << "no small file system of the test's own: " << mounted;
        }
        m_Mounted = true;
        ASSERT_NO_FATAL_FAILURE(DezezTaskAgainTest::SetUp());
    }

    void TearDown() override
    {
        DezezTaskAgainTest::TearDown();
        if (m_Mounted)
        {
            ::umount2(m_Setup.m_Tree.Path("dob").c_str(), MNT_DETACH);
        }
    }

    bool m_Mounted = false;
};

// The disk fills while the image is unpacked, with room for the new
// executable but not for the payload: the last upgrade's pair stays in
// place, nothing is left beside it, and once room returns the tool's next
// attempt installs.
TEST_F(DezezTaskFullDiskTest, AFullDiskWhileUnpackingKeepsTheOldPairAndTheNextAttemptInstalls)
{
    m_Setup.WriteScript(0);
    m_Setup.m_Tree.WriteFile("dob/app.exe", "the last upgrade's executable");
    m_Setup.m_Tree.WriteFile("dob/payload.bin", "the last upgrade's payload");
    const std::string old = Pair();
    ASSERT_NO_FATAL_FAILURE(Start());
    const vxtest::DobFile_T dob = LargeDob(3);
    ASSERT_NO_FATAL_FAILURE(Identify(1));
    Download(dob);

    // Full to the last block, then room made for the executable alone.
    const std::string filler = m_Setup.m_Tree.Path("dob/filler");
    ASSERT_TRUE(vxtest::FillToTheLastBlock(filler));
    struct stat info;
    ASSERT_EQ(0, ::stat(filler.c_str(), &info));
    const off_t room = static_cast<off_t>(dob.m_Exe.size() / 4096 + 1) * 4096;
    ASSERT_EQ(0, ::truncate(filler.c_str(), info.st_size - room));

    Send(vxtest::DezezDataRequest(50));
    EXPECT_EQ(Ack(50), Answer());
    for (const char* step : {"1", "3", "7"})
    {
        EXPECT_EQ(Progress(50, step), Answer());
    }
    ASSERT_TRUE(m_Program->ReadOutputUntil("because Payload Extraction Failure")) << m_Program->Output();
    ASSERT_NO_FATAL_FAILURE(AwaitSettled());
    EXPECT_TRUE(PairIs(old));
    EXPECT_EQ(std::vector<std::string>{"filler"}, [this]() {
        std::vector<std::string> names;
        for (const auto& entry : vxtest::EntryKinds(m_Setup.m_Tree.Path("dob")))
        {
            const std::string& name = entry.first;
            if (name != "app.exe" && name != "payload.bin" && name != "dump.dob" && name.compare(0, 12, "dob-unpacked") != 0)
            {
                names.push_back(name);
            }
        }
        return names;
    }());
    EXPECT_EQ(std::vector<std::string>{}, m_Setup.Leftovers());

    ASSERT_EQ(0, ::unlink(filler.c_str()));
    ASSERT_NO_FATAL_FAILURE(UpgradeAgain(60, dob));
    EXPECT_EQ(std::vector<std::string>{}, m_Setup.Leftovers());
}

// The upgrade's directory on a FAT file system (vfat, loop-mounted from an
// image in the test's tree, in a mount namespace of the test's own), which
// makes no symbolic links (EPERM), as an application folder on a memory
// card would be.
class DezezTaskNoLinksTest : public DezezTaskAgainTest
{
protected:
    void SetUp() override
    {
        if (!vxtest::CanUseNetworkNamespace())
        {
            GTEST_SKIP() << "a loop-mounted file system of the test's own cannot be made here (needs root and "
                            "unshare)";
        }
        const std::string fat = FatCannotBeMade();
        if (!fat.empty())
        {
            GTEST_SKIP() << "no FAT file system can be made here, where symbolic links are refused: " << fat;
        }
        const std::string image = m_Setup.m_Tree.Path("fat.img");
        const off_t IMAGE_BYTES = 8 * 1024 * 1024;
        FILE* made = std::fopen(image.c_str(), "wb");
        ASSERT_NE(nullptr, made);
        std::fclose(made);
        ASSERT_EQ(0, ::truncate(image.c_str(), IMAGE_BYTES));
        ASSERT_EQ(0, vxtest::RunProgramCaptured({"mkfs.vfat", image}).ExitStatus);
        // A mount namespace is made only while the process has one thread.
        const std::string own = vxtest::OwnMountNamespace();
        if (!own.empty())
        {
            GTEST_SKIP() << "no mount namespace of the test's own: " << own;
        }
        // "quiet": the modes the upgrade gives its files are taken as given
        // (FAT keeps none); the files are the task's user's.
        const vxtest::ProgramResult mount = vxtest::RunProgramCaptured(
            {"mount", "-t", "vfat", "-o",
             "loop,quiet,uid=" + std::to_string(::geteuid()) + ",gid=" + std::to_string(::getegid()), image,
             m_Setup.m_Tree.Path("dob")});
        if (mount.ExitStatus != 0)
        {
            GTEST_SKIP() << "the FAT image cannot be mounted here: " << mount.Err;
        }
        m_Mounted = true;
        ASSERT_NO_FATAL_FAILURE(DezezTaskAgainTest::SetUp());
    }

    void TearDown() override
    {
        DezezTaskAgainTest::TearDown();
        if (m_Mounted)
        {
            // The loop device goes with the mount (mount -o loop frees it).
            vxtest::RunProgramCaptured({"umount", m_Setup.m_Tree.Path("dob")});
        }
    }

    // Why a FAT file system cannot be made and mounted here; "" when it can.
    static std::string FatCannotBeMade()
    {
        if (vxtest::RunProgramCaptured({"mkfs.vfat", "--help"}).ExitStatus < 0)
        {
            return "mkfs.vfat (dosfstools) is not installed";
        }
        std::ifstream filesystems("/proc/filesystems");
        std::string line;
        while (std::getline(filesystems, line))
        {
            if (line.size() >= 4 && line.compare(line.size() - 4, 4, "vfat") == 0)
            {
                return std::string();
            }
        }
        return "the kernel has no vfat file system (/proc/filesystems)";
    }

    bool m_Mounted = false;
};

// Every upgrade stops at the unpacking, where the pair would be switched by
// a symbolic link, and says why at once, naming the folder and what it
// needs; the task said so at its start too. The last upgrade's pair stays
// as it was, and no folder or link of a new one is left.
TEST_F(DezezTaskNoLinksTest, AnUpgradeSaysWhyItCannotProceedAndKeepsTheLastPair)
{
    m_Setup.WriteScript(0);
    m_Setup.m_Tree.WriteFile("dob/app.exe", "the last upgrade's executable");
    m_Setup.m_Tree.WriteFile("dob/payload.bin", "the last upgrade's payload");
    const std::string old = Pair();
    const std::string why = "upgrades cannot be unpacked in " + m_Setup.m_Tree.Path("dob") +
                            ": its file system makes no symbolic links (Operation not permitted), by which the "
                            "executable and the payload are put in place together";
    ASSERT_NO_FATAL_FAILURE(Start());
    EXPECT_TRUE(m_Program->ReadOutputUntil(why)) << m_Program->Output();
    const size_t atStart = OutputCount(why);

    const vxtest::DobFile_T dob = LargeDob(3);
    ASSERT_NO_FATAL_FAILURE(Identify(1));
    Download(dob);
    Send(vxtest::DezezDataRequest(50));
    EXPECT_EQ(Ack(50), Answer());
    for (const char* step : {"1", "3"})
    {
        EXPECT_EQ(Progress(50, step), Answer());
    }
    ASSERT_TRUE(m_Program->ReadOutputUntil("in CDOBIIDataPacket::ProcessData because " + why))
        << m_Program->Output();
    EXPECT_EQ(atStart + 1, OutputCount(why));
    ASSERT_NO_FATAL_FAILURE(AwaitSettled());
    EXPECT_TRUE(PairIs(old));
    EXPECT_EQ(std::vector<std::string>{}, m_Setup.Leftovers());
    for (const auto& entry : vxtest::EntryKinds(m_Setup.m_Tree.Path("dob")))
    {
        EXPECT_NE(0, entry.first.compare(0, 12, "dob-unpacked")) << entry.first;
    }
    EXPECT_EQ(0u, m_Setup.ScriptRuns());
}

// The task killed in place of each step of the unpacking that changes the
// upgrade's directory (a kill, or a power cut after a durable step): after
// the next start the executable and the payload are the last upgrade's
// pair or the new one, never one of each, nothing is left beside them, and
// a whole upgrade then installs. A sample of the steps; every step with
// VX_TEST_EVERY_STEP=1.
TEST_F(DezezTaskAgainTest, AKillAtEachStepOfTheUnpackingLeavesOnePairAndTheNextUpgradeInstalls)
{
    const vxtest::DobFile_T dob = LargeDob(3);
    const std::string stepLog = m_Setup.m_Tree.Path("steps.log");
    vxtest::PreloadIntoPrograms(m_Setup.m_Env, DEZEZ_STEP_KILL_SHIM_PATH);
    unsigned round = 0;
    // A fresh directory holding the last upgrade's pair, as plain files,
    // and a task started on it with the steps counted.
    const auto begin = [&]() -> std::string {
        const std::string used = "dob-" + std::to_string(round++);
        EXPECT_EQ(0, ::rename(m_Setup.m_Tree.Path("dob").c_str(), m_Setup.m_Tree.Path(used).c_str()));
        m_Setup.m_Tree.MakeDir("dob");
        m_Setup.m_Tree.WriteFile("dob/app.exe", "the last upgrade's executable");
        m_Setup.m_Tree.WriteFile("dob/payload.bin", "the last upgrade's payload");
        ::unlink(m_Setup.m_Tree.Path("script.log").c_str());
        m_Setup.m_Env.Set("VX_TEST_STEP_DIR", m_Setup.m_Tree.Path("dob"));
        return Pair();
    };
    const auto newLife = [&]() {
        m_Program.reset(new vxtest::TaskProgram(m_Setup.m_Tree.PidDir()));
        ASSERT_NO_FATAL_FAILURE(Start());
    };

    // Counted once through a whole upgrade: the unpacking's steps lie
    // between the stored image's rename (and the sync of its directory)
    // and the saved result's first step.
    m_Setup.WriteScript(0);
    begin();
    m_Setup.m_Env.Set("VX_TEST_STEP_LOG", stepLog);
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_NO_FATAL_FAILURE(Identify(1));
    Download(dob);
    ASSERT_NO_FATAL_FAILURE(InstallUntilSuccessful(dob));
    m_Setup.m_Env.Unset("VX_TEST_STEP_LOG");
    const std::vector<std::string> steps = vxtest::Lines(m_Setup.m_Tree.ReadFile("steps.log"));
    size_t first = 0;
    size_t end = 0;
    UnpackingSteps(steps, m_Setup.m_Tree.Path("dob/dump.dob"), "fsync " + m_Setup.m_Tree.Path("dob"), &first, &end);
    ASSERT_LT(first + 4, end) << m_Setup.m_Tree.ReadFile("steps.log");

    for (const size_t kill : SampledSteps(first, end))
    {
        SCOPED_TRACE("killed in place of step " + std::to_string(kill + 1) + ": " + steps[kill]);
        m_Program.reset();
        const std::string old = begin();
        m_Setup.m_Env.Set("VX_TEST_KILL_AT_STEP", std::to_string(kill + 1));
        ASSERT_NO_FATAL_FAILURE(newLife());
        ASSERT_NO_FATAL_FAILURE(Identify(1));
        Download(dob);
        Send(vxtest::DezezDataRequest(50));
        int status = 0;
        ASSERT_TRUE(m_Program->WaitForExit(m_Task, &status));
        // Answers sent before the kill are not the next life's.
        DezezBytes_T stale;
        while (m_Tool->Receive(&stale, SILENCE_MS))
        {
        }

        m_Setup.m_Env.Unset("VX_TEST_KILL_AT_STEP");
        m_Setup.m_Env.Unset("VX_TEST_STEP_DIR");
        ASSERT_NO_FATAL_FAILURE(newLife());
        ASSERT_NO_FATAL_FAILURE(ExpectOnePairThenUpgrade(old, dob));
    }
}

// How the last upgrade left its pair: as plain files (an upgrade made
// before the unpacked folders), or in a folder that the link
// "dob-unpacked" names.
enum LastPair_T
{
    PLAIN_FILES,
    UNPACKED_FOLDER,
};

// The upgrade's directory on the tests' flash, mounted in a mount
// namespace of the test's own and laid anew over a backing folder of its
// own for each run.
class DezezTaskFlashTest : public DezezTaskAgainTest, public ::testing::WithParamInterface<LastPair_T>
{
protected:
    void SetUp() override
    {
        std::string unavailable = vxtest::Flash::Unavailable();
        // A mount namespace is made only while the process has one thread
        // (a sanitizer's runtime may have started one of its own).
        if (unavailable.empty())
        {
            const std::string own = vxtest::OwnMountNamespace();
            unavailable = own.empty() ? own : "no mount namespace of the test's own for the flash: " + own;
        }
        if (!unavailable.empty())
        {
            GTEST_SKIP() << unavailable;
        }
        ASSERT_NO_FATAL_FAILURE(DezezTaskAgainTest::SetUp());
        m_Flash.SyncsReachFlash(m_Setup.m_Env);
    }

    void TearDown() override
    {
        DezezTaskAgainTest::TearDown();
        m_Flash.Unmount();
    }

    // The upgrade's directory as the last upgrade left it (as the
    // parameter says), durable, on a fresh flash; the pair read.
    std::string Lay()
    {
        m_Program.reset();
        m_Flash.Unmount();
        const std::string backing = "flash-" + std::to_string(m_Round++);
        const std::string folder = GetParam() == UNPACKED_FOLDER ? "/dob-unpacked.Lg7Qz2" : "";
        m_Setup.m_Tree.MakeDir(backing + folder);
        m_Setup.m_Tree.WriteFile(backing + folder + "/app.exe", "the last upgrade's executable");
        m_Setup.m_Tree.WriteFile(backing + folder + "/payload.bin", "the last upgrade's payload");
        if (GetParam() == UNPACKED_FOLDER)
        {
            const std::string at = m_Setup.m_Tree.Path(backing);
            EXPECT_EQ(0, ::symlink(folder.substr(1).c_str(), (at + "/dob-unpacked").c_str()));
            EXPECT_EQ(0, ::symlink("dob-unpacked/app.exe", (at + "/app.exe").c_str()));
            EXPECT_EQ(0, ::symlink("dob-unpacked/payload.bin", (at + "/payload.bin").c_str()));
        }
        const std::string mounted = m_Flash.Mount(m_Setup.m_Tree.Path(backing), m_Setup.m_Tree.Path("dob"));
        EXPECT_EQ("", mounted);
        ::unlink(m_Setup.m_Tree.Path("script.log").c_str());
        return Pair();
    }

    void NewLife()
    {
        m_Program.reset(new vxtest::TaskProgram(m_Setup.m_Tree.PidDir()));
        ASSERT_NO_FATAL_FAILURE(Start());
    }

    // Until the unpacking is done (true) or an operation of it is held by
    // the flash (false).
    bool AwaitUnpackedOrHeld()
    {
        vxtest::ProgressDeadline deadline;
        // The program's work on the flash is its way toward the point, not
        // what it prints.
        deadline.Watch([this]() { return std::to_string(m_Flash.DurableOperations()) + " durable operations"; });
        while (true)
        {
            m_Program->ReadAvailableOutput();
            if (m_Program->Output().find("Payload Extracted Successfully") != std::string::npos)
            {
                return true;
            }
            if (m_Flash.HeldOperations() > 0)
            {
                return false;
            }
            if (deadline.Passed())
            {
                throw std::runtime_error("the unpacking neither ended nor was held:\n" + m_Program->Output());
            }
            ::usleep(3000);
        }
    }

    // The power cut: the task killed, the flash cut as Policy says, the
    // task reaped and the answers it sent before dropped.
    void PowerCut(vxtest::Flash::CutPolicy_T Policy, unsigned Seed)
    {
        for (pid_t pid : m_Program->Processes())
        {
            ::kill(pid, SIGKILL);
        }
        ASSERT_EQ("", m_Flash.Cut(Policy, Seed));
        int status = 0;
        ASSERT_TRUE(m_Program->WaitForExit(m_Task, &status));
        DezezBytes_T stale;
        while (m_Tool->Receive(&stale, SILENCE_MS))
        {
        }
    }

    vxtest::Flash m_Flash;
    unsigned m_Round = 0;
};

// A power cut after each durable operation of the unpacking, on a flash
// that loses what was not synced: after the next start the executable and
// the payload are the last upgrade's pair or the new one, each whole,
// never one of each; where the unpacking was reported done before the cut,
// the new one; nothing is left beside them, the install script has not
// run, and a whole upgrade then installs. A sample of the operations, the
// cuts taken in turn; every operation with every cut with
// VX_TEST_EVERY_STEP=1.
TEST_P(DezezTaskFlashTest, APowerCutAtEachStepOfTheUnpackingLeavesOnePairAndTheNextUpgradeInstalls)
{
    const vxtest::DobFile_T dob = LargeDob(3);
    m_Setup.WriteScript(0);

    // Counted once through a whole upgrade.
    Lay();
    ASSERT_NO_FATAL_FAILURE(NewLife());
    ASSERT_NO_FATAL_FAILURE(Identify(1));
    Download(dob);
    ASSERT_NO_FATAL_FAILURE(InstallUntilSuccessful(dob));
    const std::vector<std::string> operations = m_Flash.Operations();
    std::string described;
    for (size_t i = 0; i < operations.size(); ++i)
    {
        described += std::to_string(i + 1) + ". " + operations[i] + "\n";
    }
    size_t first = 0;
    size_t end = 0;
    // The flash names the paths within it.
    UnpackingSteps(operations, " /dump.dob", "fsync directory /", &first, &end);
    ASSERT_LT(first + 4, end) << described;
    m_Program->SendCommand(m_OwnPipe, "Shutdown");
    int status = 0;
    ASSERT_TRUE(m_Program->WaitForExit(m_Task, &status));

    // The cuts, in the order the sample takes them: the first and the last
    // point (the unpacking done) lose all past the last commit.
    const vxtest::Flash::CutPolicy_T cuts[] = {vxtest::Flash::CUT_LOSE_ALL, vxtest::Flash::CUT_KEEP,
                                               vxtest::Flash::CUT_LOSE_BYTES, vxtest::Flash::CUT_SEEDED};
    const char* const names[] = {"seeded", "kept whole", "in-place bytes lost", "nothing past the last commit"};
    const char* every = std::getenv("VX_TEST_EVERY_STEP");
    const bool all = every != nullptr && std::string(every) == "1";
    // Up to and with the unpacking's last operation, the cut falling
    // after it.
    const std::vector<size_t> points = SampledSteps(first, end + 1);
    for (size_t i = 0; i < points.size(); ++i)
    {
        for (size_t cut = 0; cut < sizeof(cuts) / sizeof(cuts[0]); ++cut)
        {
            if (!all && cut != i % 3)
            {
                continue;
            }
            const size_t point = points[i];
            SCOPED_TRACE("cut in place of operation " + std::to_string(point + 1) + " (" +
                         (point < operations.size() ? operations[point] : std::string("none")) + "), " +
                         names[cuts[cut]]);
            const std::string old = Lay();
            ASSERT_EQ("", m_Flash.FreezeAfter(static_cast<long long>(point)));
            ASSERT_NO_FATAL_FAILURE(NewLife());
            ASSERT_NO_FATAL_FAILURE(Identify(1));
            Download(dob);
            Send(vxtest::DezezDataRequest(50));
            const bool unpacked = AwaitUnpackedOrHeld();
            ASSERT_NO_FATAL_FAILURE(PowerCut(cuts[cut], static_cast<unsigned>(point)));

            ASSERT_NO_FATAL_FAILURE(NewLife());
            if (unpacked)
            {
                EXPECT_TRUE(PairIs(PairOf(dob))) << "the unpacking was reported done before the cut";
            }
            ASSERT_NO_FATAL_FAILURE(ExpectOnePairThenUpgrade(old, dob));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(LastPairs, DezezTaskFlashTest, ::testing::Values(PLAIN_FILES, UNPACKED_FOLDER),
                         [](const ::testing::TestParamInfo<LastPair_T>& Info) {
                             return std::string(Info.param == PLAIN_FILES ? "PlainFiles" : "UnpackedFolder");
                         });

}
