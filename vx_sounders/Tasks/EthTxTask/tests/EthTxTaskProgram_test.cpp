// eth_tx_task run as a real program in a sounder network namespace of the
// test's own, with a display in the display's namespace listening on the
// data port and port 5800 for what the task sends to the group 224.0.0.1;
// with the unit's environment monitor (the real program) beside it, whose
// readings go out as none once it is killed.

#include "DisplayPeer.h"
#include "EthTxTaskSetup.h"
#include "FifoReader.h"
#include "NetworkNamespacePair.h"
#include "ProgressDeadline.h"
#include "TaskProgram.h"
#include "TestSupport.h"
#include "WriterGaps.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace
{

using vxtest::NetworkNamespacePair;
using namespace ethtxtest;

std::string Nul(const std::string& Text)
{
    return Text + '\0';
}

class EthTxTaskProgramTest : public ::testing::Test
{
protected:
    void SetUp() override { m_Program.reset(new vxtest::TaskProgram(m_Setup.m_Tree.PidDir())); }
    void TearDown() override { m_Program.reset(); }

    EthTxTaskSetup m_Setup;
    std::unique_ptr<vxtest::TaskProgram> m_Program;
};

class EthTxTaskNetworkTest : public EthTxTaskProgramTest
{
protected:
    void SetUp() override
    {
        if (!vxtest::CanUseNetworkNamespace())
        {
            GTEST_SKIP() << "network namespaces cannot be created here (needs root and unshare(CLONE_NEWNET)): "
                            "the task sends to the group from a 10.x address";
        }
        if (vxtest::EmulationRefusesMulticastInterface())
        {
            GTEST_SKIP() << vxtest::NO_MULTICAST_INTERFACE;
        }
        ASSERT_NO_FATAL_FAILURE(EthTxTaskProgramTest::SetUp());
        m_Net.reset(new NetworkNamespacePair());
        m_Data.reset(new vxtest::DisplayPeer(*m_Net, "0.0.0.0", 3201, false));
        m_Announcements.reset(new vxtest::DisplayPeer(*m_Net, "0.0.0.0", 5800, false));
    }

    void TearDown() override
    {
        EthTxTaskProgramTest::TearDown();
        m_Data.reset();
        m_Announcements.reset();
        m_Net.reset();
    }

    void Start()
    {
        m_Net->InSounder([this]() { m_Program->Launch({ETH_TX_TASK_PATH}); });
        ASSERT_EQ(0, m_Program->LauncherExitCode()) << m_Program->ReadOutputToEnd();
        m_Task = m_Program->TaskPid();
        ASSERT_GT(m_Task, 0);
    }

    // The next Count messages at Peer, described.
    static std::vector<std::string> Next(vxtest::DisplayPeer& Peer, size_t Count)
    {
        std::vector<std::string> messages;
        vxtest::Datagram_T datagram;
        while (messages.size() < Count && Peer.Receive(&datagram, vxtest::ProgressDeadline::IdleMs()))
        {
            messages.push_back(Describe(datagram));
        }
        return messages;
    }

    // One whole cycle at the data port: what comes after an ErrorStatus up
    // to and including the next one.
    std::vector<std::string> NextDataCycle()
    {
        std::vector<std::string> cycle;
        bool begun = false;
        vxtest::Datagram_T datagram;
        while (m_Data->Receive(&datagram, vxtest::ProgressDeadline::IdleMs()))
        {
            const std::string message = Describe(datagram);
            if (begun)
            {
                cycle.push_back(message);
            }
            if (message == Message(ID_ERROR_STATUS))
            {
                if (begun)
                {
                    break;
                }
                begun = true;
            }
        }
        return cycle;
    }

    void Shutdown()
    {
        m_Program->SendCommand(m_Setup.m_OwnPipe, "Shutdown");
        int status = 0;
        ASSERT_TRUE(m_Program->WaitForExit(m_Task, &status));
        EXPECT_TRUE(m_Program->PidFiles().empty());
    }

    std::unique_ptr<NetworkNamespacePair> m_Net;
    std::unique_ptr<vxtest::DisplayPeer> m_Data;
    std::unique_ptr<vxtest::DisplayPeer> m_Announcements;
    pid_t m_Task = -1;
};

TEST_F(EthTxTaskNetworkTest, WaitsThenSendsEachCycleInOrderAndALockedRecordCostsOnlyItsMessage)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_TRUE(m_Program->ReadOutputUntil("because Waiting to TransmitAllRuved4PeriodicMessage"));
    vxtest::Datagram_T datagram;
    EXPECT_FALSE(m_Data->Receive(&datagram, 0));
    EXPECT_FALSE(m_Announcements->Receive(&datagram, 0));

    // Forced sends go before the start too.
    m_Program->SendCommand(m_Setup.m_OwnPipe, "UpdateSystemSettings");
    EXPECT_EQ(std::vector<std::string>{Message(ID_SYSTEM_SETTINGS)}, Next(*m_Data, 1));
    m_Program->SendCommand(m_Setup.m_OwnPipe, "UpdatePingParameters31");
    EXPECT_EQ(std::vector<std::string>{PingParameters(31)}, Next(*m_Data, 1));

    m_Program->SendCommand(m_Setup.m_OwnPipe, "StartPeriodicMessages");
    EXPECT_EQ(DataCycle(), NextDataCycle());
    const std::vector<std::string> announcements = Next(*m_Announcements, 4);
    ASSERT_EQ(4u, announcements.size());
    const std::string first = announcements[0] == Message(ID_UNIT_INFO) ? announcements[0] : announcements[1];
    EXPECT_EQ(Message(ID_UNIT_INFO), first);

    {
        vxtest::LockHolder writer(m_Setup.SystemSettingsPath(), vxtest::LockHolder::WRITE_LOCK);
        ASSERT_TRUE(writer.Held());
        EXPECT_EQ(Without(DataCycle(), Message(ID_SYSTEM_SETTINGS)), NextDataCycle());
    }
    EXPECT_TRUE(m_Program->ReadOutputUntil("because TransmitAllRuved4PeriodicMessage failed, ignoring error"));
    EXPECT_NE(std::string::npos, m_Program->Output().find("4::EthTxTask:File Access Denied (-140) @ "))
        << m_Program->Output();

    m_Program->SendCommand(m_Setup.m_OwnPipe, "Are You Alive?");
    EXPECT_NE(std::string::npos,
              m_Setup.m_ErrorHandler->ReadUntil(Nul("EthTxTask:ACK_EthTxTask")).find("EthTxTask:ACK_EthTxTask"));
    ASSERT_NO_FATAL_FAILURE(Shutdown());
    const std::string output = m_Program->ReadOutputToEnd();
    EXPECT_NE(std::string::npos, output.find("because Address 224.0.0.1:3201 chosen for outgoing data messages"))
        << output;
    EXPECT_NE(std::string::npos, output.find("in EthTxTask::Start because EthTx Task Starting")) << output;
    EXPECT_NE(std::string::npos, output.find("in EthTxTask::Start because EthTx Task ending")) << output;
}

TEST_F(EthTxTaskNetworkTest, InsideADisplayTheCycleStartsWithServiceInfo)
{
    m_Setup.m_Env.Set("INTERNAL_MFD_SOUNDER", "1");
    ASSERT_NO_FATAL_FAILURE(Start());
    m_Program->SendCommand(m_Setup.m_OwnPipe, "StartPeriodicMessages");
    EXPECT_EQ((std::vector<std::string>{Message(ID_SERVICE_INFO), Message(ID_SERVICE_INFO)}), Next(*m_Announcements, 2));
    ASSERT_NO_FATAL_FAILURE(Shutdown());
}

TEST_F(EthTxTaskNetworkTest, BridgedModelSendsToTheBridgeButTheErrorStatusToTheGroup)
{
    m_Setup.m_Env.SetProduct("PRODUCT_ID_VX370");
    m_Setup.m_Env.Set("HARDWARE_PRESENT", "1");
    vxtest::DisplayPeer bridgeAnnouncements(*m_Net, "127.0.0.1", 3003, true);
    vxtest::DisplayPeer bridgeData(*m_Net, "127.0.0.1", 3004, true);
    ASSERT_NO_FATAL_FAILURE(Start());
    m_Program->SendCommand(m_Setup.m_OwnPipe, "StartPeriodicMessages");

    EXPECT_EQ((std::vector<std::string>{Message(ID_ERROR_STATUS), Message(ID_ERROR_STATUS)}), Next(*m_Data, 2));
    EXPECT_EQ((std::vector<std::string>{Message(ID_UNIT_INFO), Message(ID_SERVICE_INFO)}), Next(bridgeAnnouncements, 2));
    const std::vector<std::string> bridged = Next(bridgeData, DataCycle().size() - 1);
    EXPECT_EQ(Without(DataCycle(), Message(ID_ERROR_STATUS)), bridged);
    vxtest::Datagram_T datagram;
    EXPECT_FALSE(m_Announcements->Receive(&datagram, 0));
    ASSERT_NO_FATAL_FAILURE(Shutdown());
}

// The environment monitor rewrites the environment readings and the
// system load (with the rate of the ping task, whose file the test keeps
// rewriting) once a second; killed, it leaves its last ones in the files.
// The transmit task goes on sending both records, their readings as none
// once the bound has passed, with one report each; the counters stay. A
// record reported besides is one the machine held the monitor back on past
// the bound before the kill, as the test sees its files change.
TEST_F(EthTxTaskNetworkTest, TheReadingsOfAKilledEnvironmentMonitorAreSentAsNone)
{
    const uint32_t ID_SYSTEM_STATUS = 0x270103;
    const uint32_t ID_ENVIRONMENT = 0x270104;
    vxtest::TempTree& tree = m_Setup.m_Tree;
    vxtest::EnvGuard& env = m_Setup.m_Env;
    env.Set("BATTERY_VOLTS_ADC_FILE", tree.WriteFile("battery_counts", "2000\n"));
    env.Set("PING_RATE_FILE", tree.WriteFile("nonpersisted/PingRate.txt", "298\n"));
    env.Set("PRODUCTION_TEST_RECORD", tree.Path("config.txt"));
    const std::string monitorPipe = tree.Path("envmon.fifo");
    ASSERT_EQ(0, ::mkfifo(monitorPipe.c_str(), 0600));
    env.Set("IPC_ENVIRONMENT_MONITOR_TASK", monitorPipe);
    vxtest::FifoReader pingTask(tree.Path("pingtask.fifo"));
    env.Set("IPC_PING_TASK", pingTask.Path());
    // Each record's writes, as the test's looks at its file find them.
    struct Record_T
    {
        std::string m_Path;
        const char* m_Report;  // followed by the bound
        const char* m_Replacement;
        vxtest::WriterGaps m_Writes;
    } records[] = {
        {tree.SystemData() + "/EnvironmentData.bin", "because EnvironmentData not rewritten for more than ",
         " ms, its readings sent as none", {}},
        {tree.NonPersisted() + "/SystemStatus.bin", "because SystemStatusData not rewritten for more than ",
         " ms, its load and ping rate sent as none", {}},
    };
    for (Record_T& record : records)
    {
        record.m_Writes.Look(record.m_Path);
    }
    ASSERT_NO_FATAL_FAILURE(Start());
    const std::vector<std::string> ownPidFiles = m_Program->PidFiles();
    vxtest::TaskProgram monitorProgram(tree.PidDir());
    monitorProgram.Launch({ENVIRONMENT_MONITOR_TASK_PATH});
    ASSERT_EQ(0, monitorProgram.LauncherExitCode()) << monitorProgram.ReadOutputToEnd();
    const pid_t monitor = monitorProgram.TaskPid("EnvironmentMonitorTask");
    ASSERT_GT(monitor, 0);
    m_Program->SendCommand(m_Setup.m_OwnPipe, "StartPeriodicMessages");

    // The fields of the moment, little-endian, as the displays read them.
    const auto u16 = [](const vxtest::Datagram_T& D, size_t At) {
        return static_cast<unsigned>(D.at(At) | D.at(At + 1) << 8);
    };
    const auto readings = [&](const vxtest::Datagram_T& D, uint32_t Id) {
        std::string text;
        const std::vector<size_t> fields = Id == ID_ENVIRONMENT ? std::vector<size_t>{18, 28, 30, 32, 34, 40, 46, 54, 56}
                                                                : std::vector<size_t>{24, 26, 28, 36};
        for (size_t at : fields)
        {
            text += (text.empty() ? "" : " ") + std::to_string(u16(D, at));
        }
        return text;
    };
    const std::string NO_ENVIRONMENT = "65535 32768 32768 32768 32768 65535 65535 32768 32768";
    const std::string NO_SYSTEM = "65535 65535 65535 0";
    // The ping task's rate file, rewritten whole as a live ping task
    // rewrites it (here more often than its ten seconds).
    std::chrono::steady_clock::time_point rateWritten;
    const auto keepPingTaskWriting = [&]() {
        if (std::chrono::steady_clock::now() - rateWritten < std::chrono::milliseconds(100))
        {
            return;
        }
        rateWritten = std::chrono::steady_clock::now();
        tree.ReplaceFile("nonpersisted/PingRate.txt", "298\n");
    };
    // Receives until both records' readings have satisfied Wanted; a record
    // whose readings come to satisfy it is progress (readings that change
    // otherwise, as the load does every second, are not).
    const auto awaitReadings = [&](const std::function<bool(uint32_t, const std::string&)>& Wanted,
                                   std::string* Seen) {
        vxtest::ProgressDeadline deadline;
        vxtest::Datagram_T datagram;
        bool environment = false;
        bool system = false;
        std::string latest[2];  // environment, system
        while (!(environment && system) && !deadline.Passed())
        {
            m_Program->ReadAvailableOutput();
            monitorProgram.ReadAvailableOutput();
            keepPingTaskWriting();
            for (Record_T& record : records)
            {
                record.m_Writes.Look(record.m_Path);
            }
            if (!m_Data->Receive(&datagram, deadline.RemainingMs(100)) || datagram.size() < 58)
            {
                continue;
            }
            const uint32_t id = static_cast<uint32_t>(u16(datagram, 0) | u16(datagram, 2) << 16);
            if (id != ID_ENVIRONMENT && id != ID_SYSTEM_STATUS)
            {
                continue;
            }
            const std::string text = readings(datagram, id);
            latest[id == ID_ENVIRONMENT ? 0 : 1] = text;
            const bool wanted = Wanted(id, text);
            environment = id == ID_ENVIRONMENT ? wanted : environment;
            system = id == ID_SYSTEM_STATUS ? wanted : system;
            deadline.ProgressIfNew(std::string("environment ") + (environment ? "as wanted" : "not yet") + ", system " +
                                   (system ? "as wanted" : "not yet"));
            *Seen = "environment " + latest[0] + "; system " + latest[1] + "; " + deadline.Describe();
        }
        return environment && system;
    };

    std::string seen;
    EXPECT_TRUE(awaitReadings(
        [&](uint32_t Id, const std::string& Text) {
            return Id == ID_ENVIRONMENT ? Text != NO_ENVIRONMENT && Text.find(" 65535 65535 ") == std::string::npos
                                        : Text.size() > 4 && Text.compare(Text.size() - 4, 4, " 298") == 0 &&
                                              Text.compare(0, 12, "65535 65535 ") != 0;
        },
        &seen))
        << seen;
    ASSERT_EQ(0, ::kill(monitor, SIGKILL));
    int status = 0;
    ASSERT_TRUE(monitorProgram.WaitForExit(monitor, &status));
    for (Record_T& record : records)
    {
        record.m_Writes.Look(record.m_Path);
        record.m_Writes.Stopped();
    }
    // What a killed task leaves besides its records.
    for (const std::string& name : m_Program->PidFiles())
    {
        if (std::find(ownPidFiles.begin(), ownPidFiles.end(), name) == ownPidFiles.end())
        {
            std::remove((tree.PidDir() + "/" + name).c_str());
        }
    }
    EXPECT_TRUE(awaitReadings(
        [&](uint32_t Id, const std::string& Text) { return Text == (Id == ID_ENVIRONMENT ? NO_ENVIRONMENT : NO_SYSTEM); },
        &seen))
        << seen;

    ASSERT_NO_FATAL_FAILURE(Shutdown());
    const std::string output = m_Program->ReadOutputToEnd();
    // Each said at least for the kill, and only across a stretch the
    // monitor left without a write longer than the bound it names (5 s, or
    // three of the writer's last intervals where a loaded machine held its
    // writes back): once for the kill, once for each such stretch before.
    for (const Record_T& record : records)
    {
        const std::vector<int64_t> bounds = vxtest::BoundsSaid(output, record.m_Report, record.m_Replacement);
        EXPECT_LE(1u, bounds.size()) << record.m_Report << "\n" << output;
        EXPECT_EQ("", record.m_Writes.Unexplained(bounds)) << record.m_Report << "\n" << output;
    }
}

// Needs no network: the task is refused before it makes a socket.
TEST_F(EthTxTaskProgramTest, ConstructionFailureIsReportedWithoutForking)
{
    m_Setup.m_Env.Set("IPC_ETH_TX_TASK", m_Setup.m_Tree.Path("missing.fifo"));
    m_Program->Launch({ETH_TX_TASK_PATH});
    EXPECT_EQ(1, m_Program->LauncherExitCode());
    EXPECT_TRUE(m_Program->PidFiles().empty());
    const std::string output = m_Program->ReadOutputToEnd();
    EXPECT_NE(std::string::npos, output.find("in main() because Failed to create EthTxTask Task")) << output;
    EXPECT_EQ(std::string::npos, output.find("EthTx Task Starting")) << output;
}

}
