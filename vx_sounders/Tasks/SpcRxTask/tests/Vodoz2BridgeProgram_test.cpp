// The Vodoz2 bridge run as real programs, as the start-up scripts run them:
// on other products both programs decline; on a VX370 with hardware the two
// bridge tasks and the two Ethernet tasks run in the sounder's network
// namespace of a veth pair, their other pipes are FIFOs held by readers, and
// a Vodoz2 display written from the message layouts talks to them from the
// display's namespace.

#include "DisplayPeer.h"
#include "FifoReader.h"
#include "NetworkNamespacePair.h"
#include "ProgressDeadline.h"
#include "TaskProgram.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

namespace
{

using vxtest::Datagram_T;
using vxtest::NetworkNamespacePair;

const unsigned int CONTROL_PORT = 3200;
const unsigned int DATA_PORT = 3201;
const unsigned int ANNOUNCEMENT_PORT = 5800;

std::string Nul(const std::string& Command)
{
    return Command + '\0';
}

Datagram_T Words(std::initializer_list<uint32_t> W, size_t Size)
{
    Datagram_T d(Size, 0);
    size_t o = 0;
    for (uint32_t w : W)
    {
        for (size_t i = 0; i < 4 && o + i < Size; ++i)
        {
            d[o + i] = static_cast<uint8_t>(w >> (8 * i));
        }
        o += 4;
    }
    return d;
}

class Vodoz2BridgeProgramTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_Env.UseTree(m_Tree);
        m_Env.SetAllModelVariables();
        m_Env.SetProduct("PRODUCT_ID_VX370");
        m_Env.SetSerialNumberOverride("1000");
        m_Env.Set("HARDWARE_PRESENT", "1");
        m_Env.Set("PRIMARY_PING_TASK_FILE_EXTENSTION", "");
        for (const char* variable : {"IPC_SPC_RX_TASK", "IPC_SPC_TX_TASK", "IPC_ETH_RX_TASK", "IPC_ETH_TX_TASK"})
        {
            const std::string path = m_Tree.Path(std::string(variable) + ".fifo");
            if (::mkfifo(path.c_str(), 0600) != 0)
            {
                throw std::runtime_error("mkfifo " + path + ": " + std::strerror(errno));
            }
            m_Env.Set(variable, path);
            m_OwnPipes[variable] = path;
        }
        for (const char* variable : {"IPC_PING_TASK", "IPC_DATABASE_TASK", "IPC_ENVIRONMENT_MONITOR_TASK",
                                     "IPC_ERROR_HANDLER_TASK", "IPC_SPT_PING_TASK", "IPC_LED_TASK"})
        {
            m_Pipes[variable].reset(new vxtest::FifoReader(m_Tree.Path(std::string(variable) + ".fifo")));
            m_Env.Set(variable, m_Pipes[variable]->Path());
        }
    }

    void TearDown() override
    {
        m_Programs.clear();  // ends the tasks before their namespaces go
    }

    vxtest::TaskProgram& Program(const std::string& Name)
    {
        std::unique_ptr<vxtest::TaskProgram>& p = m_Programs[Name];
        if (!p)
        {
            p.reset(new vxtest::TaskProgram(m_Tree.PidDir()));
        }
        return *p;
    }

    // Starts Path in the sounder's namespace and waits for its task's PID file.
    void Start(const std::string& Name, const char* Path)
    {
        vxtest::TaskProgram& program = Program(Name);
        m_Net->InSounder([&]() { program.Launch({Path}); });
        ASSERT_EQ(0, program.LauncherExitCode()) << program.ReadOutputToEnd();
        ASSERT_GT(program.TaskPid(Name), 0) << Name;
    }

    // Whether Expected has reached the pipe of Variable since the start,
    // Times times (what came before it stays seen for later calls). Other
    // tasks write to the same pipe between (eth_rx_task's DisablePinging
    // at each of its passes once the heartbeat is lost).
    bool Reached(const char* Variable, const std::string& Expected, size_t Times = 1)
    {
        std::string& seen = m_Seen[Variable];
        const auto count = [&]() {
            size_t found = 0;
            for (size_t at = seen.find(Expected); at != std::string::npos; at = seen.find(Expected, at + 1))
            {
                ++found;
            }
            return found;
        };
        vxtest::ProgressDeadline deadline;
        while (count() < Times && !deadline.Passed())
        {
            seen += m_Pipes.at(Variable)->ReadUntil(Expected, deadline);
        }
        return count() >= Times;
    }

    // The next datagram on Peer for which Match holds, before the wait's
    // deadline (the others that come meanwhile are no progress toward it).
    static bool ReceiveMatching(const vxtest::DisplayPeer& Peer, const std::function<bool(const Datagram_T&)>& Match,
                                Datagram_T* Found)
    {
        vxtest::ProgressDeadline deadline;
        while (!deadline.Passed())
        {
            Datagram_T d;
            if (!Peer.Receive(&d, deadline.RemainingMs(500)))
            {
                continue;
            }
            if (Match(d))
            {
                *Found = d;
                return true;
            }
        }
        return false;
    }

    vxtest::TempTree m_Tree;
    vxtest::EnvGuard m_Env;
    std::map<std::string, std::string> m_OwnPipes;
    std::map<std::string, std::unique_ptr<vxtest::FifoReader>> m_Pipes;
    std::map<std::string, std::string> m_Seen;
    std::unique_ptr<NetworkNamespacePair> m_Net;
    std::map<std::string, std::unique_ptr<vxtest::TaskProgram>> m_Programs;
};

TEST_F(Vodoz2BridgeProgramTest, OtherProductsDecline)
{
    m_Env.SetProduct("PRODUCT_ID_VX100");
    const struct
    {
        const char* m_Path;
        const char* m_Line;
    } programs[] = {
        {SPC_RX_TASK_PATH, "in SpcRxTask main() because Non-VX370 Hardware so SpcRxTask NOT Running"},
        {SPC_TX_TASK_PATH, "in SpcTxTask main() because Non-VX370 Hardware so SpcTxTask NOT Running"},
    };
    for (const auto& p : programs)
    {
        SCOPED_TRACE(p.m_Path);
        vxtest::TaskProgram program(m_Tree.PidDir());
        program.Launch({p.m_Path});
        EXPECT_EQ(0, program.LauncherExitCode());
        const std::string output = program.ReadOutputToEnd();
        EXPECT_NE(std::string::npos, output.find(p.m_Line)) << output;
        EXPECT_TRUE(program.PidFiles().empty());
        EXPECT_TRUE(program.Processes().empty());
    }
}

TEST_F(Vodoz2BridgeProgramTest, Vodoz2DisplayServedEndToEnd)
{
    if (!vxtest::CanUseNetworkNamespace())
    {
        GTEST_SKIP() << "network namespaces cannot be created here (needs root and unshare(CLONE_NEWNET)): "
                        "the tasks bind fixed ports";
    }
    if (vxtest::EmulationRefusesMulticastInterface())
    {
        GTEST_SKIP() << vxtest::NO_MULTICAST_INTERFACE;
    }
    m_Net.reset(new NetworkNamespacePair());
    // 3005 held without address sharing: spc_tx_task reports its failed bind.
    int held = -1;
    m_Net->InSounder([&]() {
        held = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(3005);
        ASSERT_EQ(0, ::bind(held, reinterpret_cast<sockaddr*>(&a), sizeof(a)));
    });
    ASSERT_NO_FATAL_FAILURE(Start("SpcTxTask", SPC_TX_TASK_PATH));
    EXPECT_TRUE(Program("SpcTxTask").ReadOutputUntil(
        "in SpcTxTask::ReceiveDataFromPort because failed to bind 127.0.0.1:3005"));
    ::close(held);
    ASSERT_NO_FATAL_FAILURE(Start("EthRxTask", ETH_RX_TASK_PATH));
    ASSERT_NO_FATAL_FAILURE(Start("EthTxTask", ETH_TX_TASK_PATH));
    ASSERT_NO_FATAL_FAILURE(Start("SpcRxTask", SPC_RX_TASK_PATH));
    vxtest::DisplayPeer display(*m_Net, NetworkNamespacePair::DISPLAY_ADDRESS);
    vxtest::DisplayPeer displayData(*m_Net, "0.0.0.0", DATA_PORT, false);

    // Before any display: mode 0, once a second.
    const std::string mode0 = Nul("StartConverterMessages_0");
    EXPECT_TRUE(Reached("IPC_PING_TASK", mode0, 2));

    // The Vodoz2 display's unit information: mode 1, the flag file, and a
    // heartbeat for eth_rx_task. spc_rx_task makes the file after it has
    // sent the mode, and eth_rx_task's EnablePinging may come before that.
    display.Send(Words({1, 0}, 9), NetworkNamespacePair::SOUNDER_ADDRESS, ANNOUNCEMENT_PORT);
    const std::string mode1 = Nul("StartConverterMessages_1");
    EXPECT_TRUE(Reached("IPC_PING_TASK", mode1));
    EXPECT_TRUE(Reached("IPC_PING_TASK", Nul("EnablePinging")));
    vxtest::ProgressDeadline marked;
    EXPECT_TRUE(marked.Await([this]() {
        return ::access(m_Tree.Path("nonpersisted/Vodoz2InterfaceActive.bin").c_str(), F_OK) == 0;
    })) << marked.Describe();

    // The sounder's announcements reach the display converted, and loop
    // back to spc_rx_task, which does not take them for a display's.
    Program("EthTxTask").SendCommand(m_OwnPipes.at("IPC_ETH_TX_TASK"), "StartPeriodicMessages");
    EXPECT_TRUE(Program("SpcRxTask").ReadOutputUntil("are not a display's: dropped"));
    Datagram_T configuration;
    EXPECT_TRUE(ReceiveMatching(
        displayData, [](const Datagram_T& D) { return D.size() == 340 && vxtest::GetU32(std::string(D.begin(), D.end()), 0) == 0x180100; },
        &configuration));

    // Global change 21 (value 3) reaches eth_rx_task as settings and comes
    // back to the display in the global configuration.
    Datagram_T change = Words({0x180000}, 9);
    change[4] = 21;
    change[5] = 3;
    display.Send(change, NetworkNamespacePair::SOUNDER_ADDRESS, CONTROL_PORT);
    EXPECT_TRUE(ReceiveMatching(
        displayData, [](const Datagram_T& D) { return D.size() == 340 && D[56] == 3; }, &configuration));

    // Ruved4 ping data put where the ping task sends it leaves as Vodoz2
    // ping data pieces.
    {
        vxtest::DisplayPeer pingTask(*m_Net, "127.0.0.1", true);
        Datagram_T ping = Words({0x270101, 137, 116, 1000}, 137);
        ping[24] = 100;  // samples of the whole ping
        ping[34] = 0;    // ping index
        ping[35] = 1;    // messages in the ping
        pingTask.Send(ping, "127.0.0.1", 3004);
        Datagram_T piece;
        EXPECT_TRUE(ReceiveMatching(
            displayData, [](const Datagram_T& D) { return D.size() == 496 && vxtest::GetU32(std::string(D.begin(), D.end()), 0) == 0x180101; },
            &piece));
    }

    // Outside the display network, or to the loopback-only input port on
    // the network address: refused or unheard.
    vxtest::DisplayPeer foreign(*m_Net, NetworkNamespacePair::FOREIGN_DISPLAY_ADDRESS);
    foreign.Send(Words({1, 0}, 9), NetworkNamespacePair::SOUNDER_ADDRESS, ANNOUNCEMENT_PORT);
    EXPECT_TRUE(Program("SpcRxTask").ReadOutputUntil("from 192.168.7.2 refused: sender outside the display network"));
    display.Send(Words({0x270101, 0}, 40), NetworkNamespacePair::SOUNDER_ADDRESS, 3004);

    // The display falls silent: pinging stops after the heartbeat time-out
    // although the bridge's own announcements go on.
    EXPECT_TRUE(Reached("IPC_PING_TASK", Nul("DisablePinging")));
}

}
