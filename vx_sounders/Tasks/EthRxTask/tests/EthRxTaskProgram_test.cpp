// eth_rx_task run as a real program, as the start-up scripts run it: its
// pipe and those of the tasks it talks to as FIFOs, its records and PID file
// in a temporary tree, and (where the test can make them) a sounder and a
// display network namespace joined by a veth pair, from which a display
// written from the message layouts sends to the task's fixed ports.

#include "DisplayPeer.h"
#include "EthRxTaskSetup.h"
#include "FifoReader.h"
#include "NetworkNamespacePair.h"
#include "TaskProgram.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{

using vxtest::NetworkNamespacePair;

using namespace ethrxtest;

// The ports a model without a bridge is expected to bind. The bridged model's test sends to 3002
// and 3000 instead.
const unsigned int CONTROL_PORT = 3200;
const unsigned int ANNOUNCEMENT_PORT = 5800;

// Runs the real program against the FIFOs and records of m_Setup. This base leaves m_Net and
// m_Display empty, and only EthRxTaskNetworkTest fills them, so a test on the base fixture must
// not call StartInSounderNamespace or Sync, which dereference them.
class EthRxTaskProgramTest : public ::testing::Test
{
protected:
    void SetUp() override { m_Program.reset(new vxtest::TaskProgram(m_Tree.PidDir())); }

    void TearDown() override
    {
        m_Program.reset();  // ends the task before its namespaces go
    }

    // What has reached the pipe of Variable until Expected is among it.
    std::string WaitFor(const std::string& Variable, const std::string& Expected)
    {
        return m_Setup.Pipe(Variable).ReadUntil(Expected);
    }

    // Reading a FIFO consumes it, so each call shows only what came since the last read.
    // DisablePinging is left out because the program runs on the real clock here.
    std::map<std::string, std::string> Stray() { return m_Setup.ReadAll(true); }

    // Starts the program in the sounder's namespace and waits until its
    // loop runs (its sockets are bound before the loop answers).
    void StartInSounderNamespace()
    {
        // A child process inherits the network namespace it is launched from, so the task binds
        // its fixed ports there and not on the host.
        m_Net->InSounder([this]() { m_Program->Launch({ETH_RX_TASK_PATH}); });
        // A fatal assertion leaves only this helper, so tests wrap the call in
        // ASSERT_NO_FATAL_FAILURE to stop as well.
        ASSERT_EQ(0, m_Program->LauncherExitCode()) << m_Program->ReadOutputToEnd();
        // The launched process exits with 0 while the task lives on in another one, so the task's
        // pid has to be looked up separately.
        m_Task = m_Program->TaskPid();
        ASSERT_GT(m_Task, 0);
        m_Program->SendCommand(m_OwnPipe, "Are You Alive?");
        ASSERT_EQ(Nul("EthRxTask:ACK_EthRxTask"), WaitFor("IPC_ERROR_HANDLER_TASK", Nul("EthRxTask:ACK_EthRxTask")));
    }

    // A datagram whose effect shows that every datagram the display sent
    // to Port before it has been handled.
    void Sync(unsigned int Port)
    {
        // Index 6 is kept for this purpose, while the tests send index 5 as their own message. The
        // check is for equality, so an UpdatePingParameters5 from a message that should have been
        // refused makes it fail too. It proves nothing about the other port, which has a socket of
        // its own.
        m_Display->Send(vxtest::PingParametersMessage(UNIT_SERIAL, 6), NetworkNamespacePair::SOUNDER_ADDRESS, Port);
        ASSERT_EQ(Nul("UpdatePingParameters6"), WaitFor("IPC_ETH_TX_TASK", Nul("UpdatePingParameters6")));
    }

    void Shutdown()
    {
        m_Program->SendCommand(m_OwnPipe, "Shutdown");
        int status = 0;
        ASSERT_TRUE(m_Program->WaitForExit(m_Task, &status));
        // The exit code is judged only where it could be collected. Otherwise the check is just
        // that the task has ended.
        if (m_Program->HaveExitStatus())
        {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        }
    }

    // Must stay ahead of the three references below: they bind to its members, and members are
    // initialised in the order they are declared.
    EthRxTaskSetup m_Setup;
    vxtest::TempTree& m_Tree = m_Setup.m_Tree;
    vxtest::EnvGuard& m_Env = m_Setup.m_Env;
    const std::string& m_OwnPipe = m_Setup.m_OwnPipe;
    // Declared before m_Program and m_Display, so it is destroyed after them.
    std::unique_ptr<vxtest::NetworkNamespacePair> m_Net;
    std::unique_ptr<vxtest::TaskProgram> m_Program;
    std::unique_ptr<vxtest::DisplayPeer> m_Display;
    // Stays -1 until StartInSounderNamespace has found the running task.
    pid_t m_Task = -1;
};

// The task binds the fixed ports, so it runs in a network namespace of the
// test's own.
class EthRxTaskNetworkTest : public EthRxTaskProgramTest
{
protected:
    // Both skips return before anything is created. TearDown runs even then, and resetting an
    // empty m_Program does no harm.
    void SetUp() override
    {
        if (!vxtest::CanUseNetworkNamespace())
        {
            GTEST_SKIP() << "network namespaces cannot be created here (needs root and unshare(CLONE_NEWNET)): "
                            "the task binds fixed ports";
        }
        if (vxtest::EmulationRefusesMulticastInterface())
        {
            GTEST_SKIP() << vxtest::NO_MULTICAST_INTERFACE;
        }
        ASSERT_NO_FATAL_FAILURE(EthRxTaskProgramTest::SetUp());
        m_Net.reset(new vxtest::NetworkNamespacePair());
        // The display is built on the namespace pair, so the pair has to exist first.
        m_Display.reset(new vxtest::DisplayPeer(*m_Net, NetworkNamespacePair::DISPLAY_ADDRESS));
    }
};

// Sends each kind of message a display can change or command something with, and checks the pipe
// it ends in, the stored record and the report. The second half covers input that must lead to no
// command at all.
TEST_F(EthRxTaskNetworkTest, DisplayMessagesReachTheOwningTasks)
{
    ASSERT_NO_FATAL_FAILURE(StartInSounderNamespace());
    ASSERT_TRUE(m_Program->ReadOutputUntil("Port 3200 chosen for incoming control messages"));

    const vxtest::Datagram_T parameters = vxtest::PingParametersMessage(UNIT_SERIAL, 5);
    m_Display->Send(parameters, NetworkNamespacePair::SOUNDER_ADDRESS, CONTROL_PORT);
    EXPECT_EQ(Nul("UpdatePingParameters5"), WaitFor("IPC_ETH_TX_TASK", Nul("UpdatePingParameters5")));
    // The record is the datagram itself, byte for byte.
    EXPECT_EQ(std::string(parameters.begin(), parameters.end()), m_Tree.ReadFile("persisted/ping/PingParameters5.bin"));

    m_Display->Send(vxtest::SystemSettingsMessage(UNIT_SERIAL), NetworkNamespacePair::SOUNDER_ADDRESS, CONTROL_PORT);
    EXPECT_EQ(Nul("UpdateSystemSettings"), WaitFor("IPC_ETH_TX_TASK", Nul("UpdateSystemSettings")));

    // Maps each command code to the pipe and command expected from it and to the wording of the
    // report. Code 3 differs in the two: the report says Restart, but what the error handler task
    // gets is Shutdown.
    const struct
    {
        uint32_t m_Code;
        const char* m_Pipe;
        const char* m_Command;
        const char* m_Request;
    } commands[] = {
        {1, "IPC_DATABASE_TASK", "FactoryDefaults", "Factory Defaults"},
        {2, "IPC_ENVIRONMENT_MONITOR_TASK", "ZeroTripCounter", "Zero Trip Counter"},
        {3, "IPC_ERROR_HANDLER_TASK", "Shutdown", "Restart"},
        {4, "IPC_DATABASE_TASK", "PingDefaults", "Reset Ping Defaults"},
        {5, "IPC_PING_TASK", "Discharge", "Discharge"},
        {6, "IPC_PING_TASK", "DeleteAllRecordings", "Delete All Recordings"},
    };
    for (const auto& command : commands)
    {
        SCOPED_TRACE(command.m_Code);
        m_Display->Send(vxtest::CommandMessage(DISPLAY_SERIAL, command.m_Code), NetworkNamespacePair::SOUNDER_ADDRESS,
                        CONTROL_PORT);
        // A search and not an equality check, because the ping task's pipe may already hold
        // DisablePinging if the run has passed the silence limit.
        EXPECT_NE(std::string::npos, WaitFor(command.m_Pipe, Nul(command.m_Command)).find(Nul(command.m_Command)));
        EXPECT_TRUE(m_Program->ReadOutputUntil(std::string("in EthRxTask::ExecuteCommand because User requested ") +
                                               command.m_Request + " from Unit with serial number 4242"));
    }
    // Each wait above has consumed its own command, so whatever is left was sent to a wrong task
    // or sent twice.
    EXPECT_EQ((std::map<std::string, std::string>{}), Stray());

    // An empty datagram is handed to the codec on the control port only.
    m_Display->Send(vxtest::Datagram_T(), NetworkNamespacePair::SOUNDER_ADDRESS, ANNOUNCEMENT_PORT);
    // Each port gets its own Sync right after its empty datagram, as order holds only within one
    // port.
    ASSERT_NO_FATAL_FAILURE(Sync(ANNOUNCEMENT_PORT));
    m_Display->Send(vxtest::Datagram_T(), NetworkNamespacePair::SOUNDER_ADDRESS, CONTROL_PORT);
    ASSERT_NO_FATAL_FAILURE(Sync(CONTROL_PORT));

    // Code 0 does nothing; code 7 is a problem with the message.
    m_Display->Send(vxtest::CommandMessage(DISPLAY_SERIAL, 0), NetworkNamespacePair::SOUNDER_ADDRESS, CONTROL_PORT);
    m_Display->Send(vxtest::CommandMessage(DISPLAY_SERIAL, 7), NetworkNamespacePair::SOUNDER_ADDRESS, CONTROL_PORT);
    ASSERT_NO_FATAL_FAILURE(Sync(CONTROL_PORT));
    // Stray is read after the Sync, when both codes have been handled, so an empty result means
    // that neither sent a command.
    EXPECT_EQ((std::map<std::string, std::string>{}), Stray());
    ASSERT_TRUE(m_Program->ReadOutputUntil("because problem with rx msg: 2556172"));
    // Code 7 comes back as error 1. The text is taken from strerror so that the check follows the
    // C library's own wording.
    EXPECT_NE(std::string::npos, m_Program->Output().find("3::EthRxTask:" + std::string(std::strerror(1)) + " (1) @ "));
    ASSERT_NO_FATAL_FAILURE(Shutdown());
    // Id 0 is reported for a datagram too short to hold an id. Two empty datagrams were sent and
    // one report is expected, the control port's. The count is taken after the task has ended,
    // when no more output can come.
    EXPECT_EQ(1u, vxtest::CountOf(m_Program->ReadOutputToEnd(), "because problem with rx msg: 0 ("));
}

// Sends the same messages from a foreign address and from the display network, to show that the
// sender's address alone decides. Both ports are tried, as each could let a datagram in.
TEST_F(EthRxTaskNetworkTest, DatagramsFromOutsideTheDisplayNetworkAreRefused)
{
    ASSERT_NO_FATAL_FAILURE(StartInSounderNamespace());
    // Taken once the task runs, because starting up may create the records itself. Sync rewrites
    // only the index 6 parameters, so these three files must stay the same to the end.
    const std::string parametersBefore = m_Tree.ReadFile("persisted/ping/PingParameters5.bin");
    const std::string settingsBefore = m_Tree.ReadFile("persisted/system/SystemSettings.bin");
    const std::string commandBefore = m_Tree.ReadFile("nonpersisted/Command.bin");

    vxtest::DisplayPeer foreign(*m_Net, NetworkNamespacePair::FOREIGN_DISPLAY_ADDRESS);
    for (unsigned int port : {CONTROL_PORT, ANNOUNCEMENT_PORT})
    {
        SCOPED_TRACE(port);
        foreign.Send(vxtest::PingParametersMessage(UNIT_SERIAL, 5), NetworkNamespacePair::SOUNDER_ADDRESS, port);
        foreign.Send(vxtest::SystemSettingsMessage(UNIT_SERIAL), NetworkNamespacePair::SOUNDER_ADDRESS, port);
        foreign.Send(vxtest::CommandMessage(DISPLAY_SERIAL, 1), NetworkNamespacePair::SOUNDER_ADDRESS, port);
        foreign.Send(vxtest::HeartbeatMessage(DISPLAY_SERIAL), NetworkNamespacePair::SOUNDER_ADDRESS, port);
        // This message comes from the accepted display and follows the four foreign ones on the
        // same port, so when its notice arrives they have been dealt with.
        ASSERT_NO_FATAL_FAILURE(Sync(port));
        // A foreign heartbeat that got through would show here as EnablePinging, which Stray does
        // not leave out.
        EXPECT_EQ((std::map<std::string, std::string>{}), Stray());
    }
    EXPECT_EQ(parametersBefore, m_Tree.ReadFile("persisted/ping/PingParameters5.bin"));
    EXPECT_EQ(settingsBefore, m_Tree.ReadFile("persisted/system/SystemSettings.bin"));
    EXPECT_EQ(commandBefore, m_Tree.ReadFile("nonpersisted/Command.bin"));
    // 2556172 is the id of the command message, so the refusal names both the message and its
    // sender.
    EXPECT_TRUE(m_Program->ReadOutputUntil(
        "because datagram 2556172 from 192.168.7.2 refused: sender outside the display network"));
    EXPECT_EQ(std::string::npos, m_Program->Output().find("Ruved4 Heartbeat received"));

    // A heartbeat from the display network is acted on at port 5800, sent
    // to the unit, to the all-hosts group and as a subnet broadcast.
    for (const char* destination : {NetworkNamespacePair::SOUNDER_ADDRESS, NetworkNamespacePair::GROUP_ADDRESS,
                                     NetworkNamespacePair::BROADCAST_ADDRESS})
    {
        SCOPED_TRACE(destination);
        m_Display->Send(vxtest::HeartbeatMessage(DISPLAY_SERIAL), destination, ANNOUNCEMENT_PORT);
        // Counted, because DisablePinging may stand before it in the pipe. One heartbeat must give
        // one command, also when it comes by group or broadcast.
        EXPECT_EQ(1u, vxtest::CountOf(WaitFor("IPC_PING_TASK", Nul("EnablePinging")), Nul("EnablePinging")));
    }
    EXPECT_TRUE(m_Program->ReadOutputUntil("because Ruved4 Heartbeat received"));
    ASSERT_NO_FATAL_FAILURE(Shutdown());
}

TEST_F(EthRxTaskNetworkTest, SilenceStopsPingingOnEveryPassAndAHeartbeatResumesIt)
{
    ASSERT_NO_FATAL_FAILURE(StartInSounderNamespace());
    // Real time: 10 s of silence, then one pass a second at least.
    const std::string disable = Nul("DisablePinging");
    // Two commands in a row show that silence is acted on at every pass and not just once. More
    // may have arrived by the time of the read, hence at least two.
    EXPECT_LE(2u, vxtest::CountOf(WaitFor("IPC_PING_TASK", disable + disable), disable));
    m_Display->Send(vxtest::HeartbeatMessage(DISPLAY_SERIAL), NetworkNamespacePair::SOUNDER_ADDRESS, CONTROL_PORT);
    // The pipe may still hold DisablePinging commands written before the heartbeat was handled, so
    // the answer is searched for.
    const std::string afterHeartbeat = WaitFor("IPC_PING_TASK", Nul("EnablePinging"));
    EXPECT_NE(std::string::npos, afterHeartbeat.find(Nul("EnablePinging")));
    ASSERT_TRUE(m_Program->ReadOutputUntil("because Ruved4 Heartbeat received"));
    // Several commands went out, but the loss is reported once per change of state. Waiting for
    // the later "received" line first makes sure that a second "lost" line would already be in the
    // output.
    EXPECT_EQ(1u, vxtest::CountOf(m_Program->Output(), "because Ruved4 Heartbeat lost"));
    EXPECT_NE(std::string::npos, m_Program->Output().find("6::EthRxTask:LOSS_OF_NETWORK_TRAFFIC (-126) @ "));
    EXPECT_NE(std::string::npos, m_Program->Output().find("6::EthRxTask:NETWORK_TRAFFIC_FOUND (-134) @ "));
    ASSERT_NO_FATAL_FAILURE(Shutdown());
}

// The unit has serial number 1000 and the other sounder 2000. On a clash the unit with the smaller
// number gives way, stores new ports and asks the database task to sync and shut down.
TEST_F(EthRxTaskNetworkTest, PortClashMovesThePortsAndAsksForOneSync)
{
    ASSERT_NO_FATAL_FAILURE(StartInSounderNamespace());
    // Another sounder with a larger serial number announces our ports to
    // the group, as sounders announce themselves.
    m_Display->Send(vxtest::ServiceInfoAnnouncement(UNIT_SERIAL + 1000, NetworkNamespacePair::DISPLAY_ADDRESS, 3200, 3201),
                    NetworkNamespacePair::GROUP_ADDRESS, ANNOUNCEMENT_PORT);
    EXPECT_EQ(Nul("SyncAndShutdown"), WaitFor("IPC_DATABASE_TASK", Nul("SyncAndShutdown")));
    const std::string serviceInfo = m_Tree.ReadFile("persisted/system/ServiceInfo.bin");
    // Both ports move up by two, from 3200 and 3201 to 3202 and 3203, which clears the pair the
    // other sounder announced.
    EXPECT_EQ(3202u, vxtest::GetU32(serviceInfo, 32));
    EXPECT_EQ(3203u, vxtest::GetU32(serviceInfo, 24));
    EXPECT_TRUE(m_Program->ReadOutputUntil("because Changed ports to avoid conflict, sending sync and reset message"));

    // Announces the very ports the unit has just moved to. The request to sync and shut down is
    // made once in a run, so this must send nothing more.
    m_Display->Send(vxtest::ServiceInfoAnnouncement(UNIT_SERIAL + 2000, NetworkNamespacePair::DISPLAY_ADDRESS, 3202, 3203),
                    NetworkNamespacePair::GROUP_ADDRESS, ANNOUNCEMENT_PORT);
    ASSERT_NO_FATAL_FAILURE(Sync(ANNOUNCEMENT_PORT));
    EXPECT_EQ((std::map<std::string, std::string>{}), Stray());
    // This run keeps the ports it bound.
    ASSERT_NO_FATAL_FAILURE(Sync(CONTROL_PORT));
    ASSERT_NO_FATAL_FAILURE(Shutdown());
}

TEST_F(EthRxTaskNetworkTest, AnswersLivenessRefusesOverlongCommandsAndEndsOnShutdown)
{
    ASSERT_NO_FATAL_FAILURE(StartInSounderNamespace());
    const std::vector<std::string> pidFiles = m_Program->PidFiles();
    ASSERT_EQ(1u, pidFiles.size());
    EXPECT_EQ("EthRxTask\nIPC_ETH_RX_TASK\n" + std::to_string(m_Task) + "\n13.31\n",
              m_Tree.ReadFile("pid/" + pidFiles[0]));

    // Cut at 512 bytes it would read "Shutdown": it must not be decoded.
    m_Program->SendCommand(m_OwnPipe, "Shutdown" + std::string(600, 'x'));
    // The long command has 608 characters. An answer here shows that the task did not take it for
    // Shutdown and that no remainder of it spoils the command that follows.
    m_Program->SendCommand(m_OwnPipe, "Are You Alive?");
    EXPECT_EQ(Nul("EthRxTask:ACK_EthRxTask"), WaitFor("IPC_ERROR_HANDLER_TASK", Nul("EthRxTask:ACK_EthRxTask")));
    EXPECT_TRUE(m_Program->ReadOutputUntil("3::EthRxTask:PIPE_MESSAGE_TOO_LONG (-108) @ "));

    // This is a command the task sends to the transmit task. As input it is unknown, so it is
    // reported and the loop goes on.
    m_Program->SendCommand(m_OwnPipe, "UpdatePingParameters3");
    EXPECT_TRUE(m_Program->ReadOutputUntil("in EthRxTask::Start because Command decode Unknown"));

    ASSERT_NO_FATAL_FAILURE(Shutdown());
    // The task removes its PID file when it ends in order.
    EXPECT_TRUE(m_Program->PidFiles().empty());
    const std::string output = m_Program->ReadOutputToEnd();
    EXPECT_NE(std::string::npos, output.find("in EthRxTask::Start because EthRx Task Starting")) << output;
    EXPECT_NE(std::string::npos, output.find("(-135) @ ")) << output;
    EXPECT_NE(std::string::npos, output.find("in EthRxTask::Start because EthRx Task Ending")) << output;
}

TEST_F(EthRxTaskNetworkTest, BridgedModelListensOnTheUnitsLoopbackOnly)
{
    // The model has to be set before the launch, since the child takes its environment from this
    // process at that moment.
    m_Env.SetProduct("PRODUCT_ID_VX370");
    m_Env.Set("HARDWARE_PRESENT", "1");
    ASSERT_NO_FATAL_FAILURE(StartInSounderNamespace());

    // From the display network, port 3002 is closed.
    m_Display->Send(vxtest::SystemSettingsMessage(UNIT_SERIAL), NetworkNamespacePair::SOUNDER_ADDRESS, 3002);
    // The bridge forwards on the unit's own loopback.
    vxtest::DisplayPeer bridge(*m_Net, "127.0.0.1", true);
    bridge.Send(vxtest::PingParametersMessage(UNIT_SERIAL, 6), "127.0.0.1", 3002);
    // Had the settings message from the display network been accepted, UpdateSystemSettings would
    // stand in this same pipe ahead of the notice, and the equality check would fail.
    EXPECT_EQ(Nul("UpdatePingParameters6"), WaitFor("IPC_ETH_TX_TASK", Nul("UpdatePingParameters6")));
    bridge.Send(vxtest::HeartbeatMessage(DISPLAY_SERIAL), "127.0.0.1", 3000);
    EXPECT_NE(std::string::npos, WaitFor("IPC_PING_TASK", Nul("EnablePinging")).find(Nul("EnablePinging")));
    EXPECT_EQ((std::map<std::string, std::string>{}), Stray());
    ASSERT_NO_FATAL_FAILURE(Shutdown());
    // The line that announces the chosen control port belongs to models without a bridge, so it
    // must be missing from the whole output.
    EXPECT_EQ(std::string::npos, m_Program->ReadOutputToEnd().find("chosen for incoming control messages"));
}

// Needs no network: the task is refused before it binds anything.
TEST_F(EthRxTaskProgramTest, ConstructionFailureIsReportedWithoutForking)
{
    // The variable is set but nothing was created at that path, so opening the pipe gives ENOENT,
    // the 2 in the report below.
    m_Env.Set("IPC_ETH_RX_TASK", m_Tree.Path("missing.fifo"));
    m_Program->Launch({ETH_RX_TASK_PATH});
    EXPECT_EQ(1, m_Program->LauncherExitCode());
    EXPECT_TRUE(m_Program->PidFiles().empty());
    const std::string output = m_Program->ReadOutputToEnd();
    EXPECT_NE(std::string::npos, output.find("3::EthRxTask:" + std::string(std::strerror(ENOENT)) + " (2) @ "))
        << output;
    EXPECT_NE(std::string::npos, output.find("in main() because Failed to create EthRx Task")) << output;
    // The starting line comes from EthRxTask::Start, which must not be reached after a failed
    // construction.
    EXPECT_EQ(std::string::npos, output.find("EthRx Task Starting")) << output;
}

}
