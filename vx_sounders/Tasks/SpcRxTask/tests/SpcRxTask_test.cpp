// The bridge receive task's announcements, flag file and sender rule,
// driven in this process: its pipes are FIFOs, its records in a temporary
// tree, eth_rx_task a UDP receiver on 127.0.0.1. Sockets are made but not
// bound here.

#include "SpcRxTask.h"

#include "EventCodes.h"
#include "FifoReader.h"
#include "RecordingFactory.h"
#include "SPC.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{

// The terminating NUL is part of what arrives in the pipe. It is appended separately because a
// std::string built from a literal stops before it.
const std::string MODE_0 = std::string("StartConverterMessages_0") + '\0';
const std::string MODE_1 = std::string("StartConverterMessages_1") + '\0';
const std::string MODE_2 = std::string("StartConverterMessages_2") + '\0';

// inet_addr gives network byte order, which is what AcceptsSender takes.
uint32_t Address(const char* Dotted)
{
    return ::inet_addr(Dotted);
}

class SpcRxTaskTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_Env.UseTree(m_Tree);
        m_Env.SetAllModelVariables();
        m_Env.SetProduct("PRODUCT_ID_VX370");
        m_Env.SetSerialNumberOverride("1000");
        // The task's own FIFO has to exist before the constructor opens the command pipe.
        const std::string own = m_Tree.Path("spcrx.fifo");
        if (::mkfifo(own.c_str(), 0600) != 0)
        {
            throw std::runtime_error("mkfifo " + own + ": " + std::strerror(errno));
        }
        m_Env.Set("IPC_SPC_RX_TASK", own);
        m_SpcTx.reset(new vxtest::FifoReader(m_Tree.Path("spctx.fifo")));
        m_Ping.reset(new vxtest::FifoReader(m_Tree.Path("ping.fifo")));
        m_Env.Set("IPC_SPC_TX_TASK", m_SpcTx->Path());
        m_Env.Set("IPC_PING_TASK", m_Ping->Path());
    }

    // Kept apart from SetUp so that a test can change the environment before the constructor runs.
    // A failed ASSERT only leaves this helper, hence the ASSERT_NO_FATAL_FAILURE around its calls.
    // Construction events are cleared so that later counts start from nothing.
    void MakeTask()
    {
        m_Task.reset(new SpcRxTask(&m_Factory));
        ASSERT_EQ(0, m_Task->GetErrorCode());
        m_Factory.ClearEvents();
    }

    // A display datagram handed to the bridge as the loop does.
    void Display(std::vector<uint8_t> Datagram)
    {
        std::unique_ptr<IOSSNetwork> forward(
            m_Factory.CreateSocket(AF_INET, SOCK_DGRAM, IPPROTO_UDP, NETWORK_INTERFACE_LOOPBACK));
        Buffer_Bytes_T buffer(Datagram.data(), Datagram.size());
        m_Task->HandleSourceReady(99);  // no such source: counts a served pass only
        m_Task->ForwardToBridge(&buffer, forward.get(), m_EthRxPort);
    }

    size_t Warnings(const std::string& Text) const
    {
        size_t n = 0;
        for (const auto& e : m_Factory.Events())
        {
            n += (e.Level == 4 && e.Text == Text) ? 1 : 0;
        }
        return n;
    }

    vxtest::TempTree m_Tree;
    vxtest::EnvGuard m_Env;
    vxtest::RecordingFactory m_Factory;
    std::unique_ptr<vxtest::FifoReader> m_SpcTx;
    std::unique_ptr<vxtest::FifoReader> m_Ping;
    std::unique_ptr<SpcRxTask> m_Task;
    unsigned int m_EthRxPort = 9;  // discard: nothing listens
};

TEST_F(SpcRxTaskTest, ModeIsAnnouncedEveryPassForTheFirstHundredServedPassesThenOnlyChanges)
{
    ASSERT_NO_FATAL_FAILURE(MakeTask());
    m_Task->DoPeriodicWork();  // a time-out
    m_Task->DoPeriodicWork();
    EXPECT_EQ(MODE_0 + MODE_0, m_SpcTx->ReadAvailable());
    EXPECT_EQ(MODE_0 + MODE_0, m_Ping->ReadAvailable());

    // Adds 99 served passes; the two time-outs above added none. The Display call below makes it
    // 100, the first pass on which only changes are announced.
    for (unsigned i = 0; i < SpcRxTask::UNCONDITIONAL_ANNOUNCEMENT_PASSES - 1; ++i)
    {
        m_Task->CommandWithin("Are You Alive?");
        m_Task->DoPeriodicWork();
    }
    // Empties the pipes of the 99 unconditional announcements, so the next reads show only what
    // follows.
    m_SpcTx->ReadAvailable();
    m_Ping->ReadAvailable();
    Display({1, 0, 0, 0, 3, 0, 0, 0});  // the 100th served pass: Vodoz2
    m_Task->DoPeriodicWork();
    EXPECT_EQ(MODE_1, m_SpcTx->ReadAvailable());
    EXPECT_EQ(MODE_1, m_Ping->ReadAvailable());
    // Served pass 101 with the mode still 1: equal to the last announced one, so nothing may be
    // sent, nor on the time-out after it.
    Display({1, 0, 0, 0, 3, 0, 0, 0});
    m_Task->DoPeriodicWork();
    m_Task->DoPeriodicWork();
    EXPECT_EQ("", m_SpcTx->ReadAvailable());

    Display({2, 0, 0, 0});
    m_Task->DoPeriodicWork();
    m_Task->DoPeriodicWork();
    EXPECT_EQ(MODE_2, m_SpcTx->ReadAvailable());
    EXPECT_EQ(MODE_2, m_Ping->ReadAvailable());
}

TEST_F(SpcRxTaskTest, MissingTransmitTaskPipeIsRetriedEveryPass)
{
    // Nothing creates this FIFO, so each send to the transmit task fails while the ping task stays
    // reachable.
    m_Env.Set("IPC_SPC_TX_TASK", m_Tree.Path("nobody.fifo"));
    ASSERT_NO_FATAL_FAILURE(MakeTask());
    // 105 passes plus the Display below make 106, past the unconditional phase. Repeats can then
    // come only from the failed send resetting the last announced mode.
    for (unsigned i = 0; i < SpcRxTask::UNCONDITIONAL_ANNOUNCEMENT_PASSES + 5; ++i)
    {
        m_Task->CommandWithin("Are You Alive?");
    }
    Display({2, 0, 0, 0});
    m_Task->DoPeriodicWork();
    m_Task->DoPeriodicWork();
    m_Task->DoPeriodicWork();
    // Tried at each of the three passes, said once.
    EXPECT_EQ(1u, Warnings("failed to send to IPC_SPC_TX_TASK, will try again."));
    EXPECT_EQ(MODE_2 + MODE_2 + MODE_2, m_Ping->ReadAvailable());
}

TEST_F(SpcRxTaskTest, FlagFileIsCreatedOnTheFirstVodoz2Announcement)
{
    ASSERT_NO_FATAL_FAILURE(MakeTask());
    const std::string flag = m_Tree.Path("nonpersisted/Vodoz2InterfaceActive.bin");
    // A mode 0 announcement must not create the file.
    m_Task->DoPeriodicWork();
    EXPECT_NE(0, ::access(flag.c_str(), F_OK));

    Display({1, 0, 0, 0, 0, 0, 0, 0});
    vxtest::StdoutCapture capture;
    m_Task->DoPeriodicWork();
    // Still within the first 100 passes, so this announces again; the file now exists and the
    // creation text must not be printed a second time.
    m_Task->DoPeriodicWork();
    EXPECT_EQ("Creating Vodoz2 Is Active File \n ", capture.Stop());
    struct stat st{};
    ASSERT_EQ(0, ::stat(flag.c_str(), &st));
    EXPECT_EQ(0640u, st.st_mode & 0777u);
    EXPECT_EQ(0, st.st_size);
}

// Something other than a regular file at the flag file's name is left as it
// is and refused with one line, however many announcements follow; nothing
// says it was created.
TEST_F(SpcRxTaskTest, WhatStandsAtTheFlagFileNameIsRefusedOnceAndNeverCalledCreated)
{
    // Four served passes stay below 100, so each one announces and tries the file again; a single
    // event therefore shows that repeats are held back.
    const int ANNOUNCEMENTS = 4;
    const struct
    {
        const char* m_Name;
        std::function<void(const std::string&)> m_Place;
        bool m_ReaderOpen;  // a FIFO that a writer's open would reach
        mode_t m_Type;
        int m_Code;
    } cases[] = {
        {"FIFO", [](const std::string& Path) { ASSERT_EQ(0, ::mkfifo(Path.c_str(), 0600)); }, false, S_IFIFO, EINVAL},
        {"FIFO with a reader", [](const std::string& Path) { ASSERT_EQ(0, ::mkfifo(Path.c_str(), 0600)); }, true,
         S_IFIFO, EINVAL},
        {"directory", [](const std::string& Path) { ASSERT_EQ(0, ::mkdir(Path.c_str(), 0700)); }, false, S_IFDIR,
         EINVAL},
        {"dangling link", [](const std::string& Path) { ASSERT_EQ(0, ::symlink("absent.bin", Path.c_str())); },
         false, S_IFLNK, ELOOP},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.m_Name);
        const std::string flag = m_Tree.Path("nonpersisted/Vodoz2InterfaceActive.bin");
        ASSERT_NO_FATAL_FAILURE(c.m_Place(flag));
        // O_NONBLOCK lets the read end open with no writer present. With a reader there, even a
        // non-blocking open for writing would succeed, so this case shows that the refusal does
        // not depend on such an open failing.
        const int reader = c.m_ReaderOpen ? ::open(flag.c_str(), O_RDONLY | O_NONBLOCK) : -1;
        ASSERT_NO_FATAL_FAILURE(MakeTask());
        vxtest::StdoutCapture capture;
        for (int i = 0; i < ANNOUNCEMENTS; ++i)
        {
            Display({1, 0, 0, 0, 0, 0, 0, 0});
            m_Task->DoPeriodicWork();
        }
        EXPECT_EQ(std::string::npos, capture.Stop().find("Creating Vodoz2 Is Active File"));
        const std::string refusal = "Vodoz2 active file is a link or not a regular file, refused " + flag;
        size_t refusals = 0;
        for (const auto& e : m_Factory.Events())
        {
            // Matches the refusal as well as the "could not be created" text, so a total of 1 also
            // proves that the two reports do not both speak.
            refusals += e.Text.find("Vodoz2 active file") != std::string::npos ? 1 : 0;
        }
        EXPECT_EQ(1u, refusals);
        EXPECT_TRUE(m_Factory.HasEvent(EVENT_LEVEL_ERROR, c.m_Code, "SpcRxTask::CreateVodoz2ActiveFile", refusal));
        struct stat st{};
        // lstat looks at the link itself; stat would follow the dangling link and fail.
        ASSERT_EQ(0, ::lstat(flag.c_str(), &st));
        EXPECT_EQ(c.m_Type, st.st_mode & S_IFMT);
        EXPECT_FALSE(m_Tree.Exists("nonpersisted/absent.bin"));
        if (reader >= 0)
        {
            ::close(reader);
        }
        // The name has to be free for the next case; remove takes the directory as well as the
        // FIFOs and the link.
        m_Task.reset();
        ASSERT_EQ(0, ::remove(flag.c_str()));
    }
}

TEST_F(SpcRxTaskTest, SendersFromLoopbackOnlyWithoutADisplayInterface)
{
    ASSERT_NO_FATAL_FAILURE(MakeTask());
    m_Task->ChooseAcceptedSenders();
    EXPECT_TRUE(m_Task->AcceptsSender(Address("127.0.0.1")));
    EXPECT_TRUE(m_Task->AcceptsSender(Address("127.3.2.1")));
    EXPECT_FALSE(m_Task->AcceptsSender(Address("192.168.1.20")));
    EXPECT_FALSE(m_Task->AcceptsSender(Address("10.0.0.7")));
}

TEST_F(SpcRxTaskTest, NullFactory)
{
    SpcRxTask task(nullptr);
    // The constructor returns at its null check with NO_FACTORY_PRESENT (-105), and the task must
    // still destruct with its pipe, sockets and bridge unset.
    EXPECT_EQ(-105, task.GetErrorCode());
}

}
