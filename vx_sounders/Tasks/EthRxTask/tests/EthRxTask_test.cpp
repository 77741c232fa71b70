// The receive task's reactions, driven in this process with datagrams built
// from the message layouts, its pipes as FIFOs and its records in a
// temporary tree. Sockets are made but never bound here.

#include "EthRxTask.h"

#include "DisplayPeer.h"
#include "DisplaySenderFilter.h"
#include "EventCodes.h"
#include "EthRxTaskSetup.h"
#include "FifoReader.h"
#include "RecordLockWait.h"
#include "RecordingFactory.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/stat.h>

#include <cerrno>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

namespace
{

using namespace ethrxtest;

// Works on its own copy, so the caller's datagram keeps its length. A Size above the present
// length would pad with zero bytes.
vxtest::Datagram_T Truncated(vxtest::Datagram_T Datagram, size_t Size)
{
    Datagram.resize(Size);
    return Datagram;
}

// The heartbeat timer's clock, moved by the tests.
time_t g_Now = 1000000;
// A plain function without captures, handed to the task as its clock. That is why the time is a
// global and not a member of the fixture.
time_t TestClock()
{
    return g_Now;
}

class EthRxTaskTest : public ::testing::Test
{
protected:
    // The global outlives a test, so each one has to start from the same time.
    void SetUp() override { g_Now = 1000000; }

    // Not part of SetUp, so that a test can change the environment before the task is built.
    // Events from construction are dropped, which lets the tests count just what their own
    // messages cause.
    void MakeTask()
    {
        m_Task.reset(new EthRxTask(&m_Factory, TestClock));
        ASSERT_EQ(0, m_Task->GetErrorCode());
        m_Factory.ClearEvents();
    }

    // Takes the datagram by value, so whatever decoding does to the bytes, the caller's copy can
    // still be compared with the stored record afterwards.
    KoraEventCode_T Receive(vxtest::Datagram_T Datagram)
    {
        Buffer_Bytes_T buffer(Datagram.data(), Datagram.size());
        return m_Task->ProcessReceivedBuffer(&buffer);
    }

    std::string Read(const char* Variable) { return m_Setup.Pipe(Variable).ReadAvailable(); }
    // Nothing is left out here. With TestClock, silence passes only when a test moves g_Now, so an
    // unexpected DisablePinging is a real finding.
    std::map<std::string, std::string> ReadAll() { return m_Setup.ReadAll(); }

    EthRxTaskSetup m_Setup;
    vxtest::TempTree& m_Tree = m_Setup.m_Tree;
    vxtest::EnvGuard& m_Env = m_Setup.m_Env;
    // Declared before m_Task, which holds a pointer to it, so that it is destroyed later.
    vxtest::RecordingFactory m_Factory;
    std::unique_ptr<EthRxTask> m_Task;
};

// Checks the command table at close range: the pipe, the command, and the one event with its
// level, code and text.
TEST_F(EthRxTaskTest, DisplayCommandsGoToTheOwningTasks)
{
    ASSERT_NO_FATAL_FAILURE(MakeTask());
    const struct
    {
        uint32_t m_Code;
        const char* m_Pipe;
        const char* m_Command;
        int m_ReportCode;
        const char* m_Text;
    } rows[] = {
        {1, "IPC_DATABASE_TASK", "FactoryDefaults", 0, "User requested Factory Defaults from Unit with serial number 4242"},
        {2, "IPC_ENVIRONMENT_MONITOR_TASK", "ZeroTripCounter", 0,
         "User requested Zero Trip Counter from Unit with serial number 4242"},
        {3, "IPC_ERROR_HANDLER_TASK", "Shutdown", -135, "User requested Restart from Unit with serial number 4242"},
        {4, "IPC_DATABASE_TASK", "PingDefaults", 0,
         "User requested Reset Ping Defaults from Unit with serial number 4242"},
        {5, "IPC_PING_TASK", "Discharge", 0, "User requested Discharge from Unit with serial number 4242"},
        {6, "IPC_PING_TASK", "DeleteAllRecordings", 0,
         "User requested Delete All Recordings from Unit with serial number 4242"},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.m_Code);
        m_Factory.ClearEvents();
        EXPECT_EQ(0, Receive(vxtest::CommandMessage(DISPLAY_SERIAL, row.m_Code)));
        // Compares the content of all pipes at once, so a command that also reached a second task
        // would fail here.
        EXPECT_EQ((std::map<std::string, std::string>{{row.m_Pipe, Nul(row.m_Command)}}), ReadAll());
        const std::vector<vxtest::RecordedEvent> events = m_Factory.Events();
        ASSERT_EQ(1u, events.size());
        EXPECT_EQ(6, events[0].Level);
        // Only the restart request carries a code of its own, -135. The other requests are
        // reported with 0.
        EXPECT_EQ(row.m_ReportCode, events[0].Code);
        EXPECT_EQ("EthRxTask::ExecuteCommand", events[0].Function);
        EXPECT_EQ(row.m_Text, events[0].Text);
    }
}

TEST_F(EthRxTaskTest, CommandZeroDoesNothingAndAnUnknownCodeIsAProblem)
{
    ASSERT_NO_FATAL_FAILURE(MakeTask());
    EXPECT_EQ(0, Receive(vxtest::CommandMessage(DISPLAY_SERIAL, 0)));
    EXPECT_TRUE(ReadAll().empty());
    EXPECT_TRUE(m_Factory.Events().empty());

    // Unlike code 0, an unknown code gives an error back, and the report names the id of the
    // command message.
    EXPECT_EQ(1, Receive(vxtest::CommandMessage(DISPLAY_SERIAL, 7)));
    EXPECT_TRUE(ReadAll().empty());
    EXPECT_TRUE(m_Factory.HasEvent(1, "problem with rx msg: 2556172"));
    // The record keeps no code it does not know.
    EXPECT_EQ(0u, vxtest::GetU32(m_Tree.ReadFile("nonpersisted/Command.bin"), 20));
}

TEST_F(EthRxTaskTest, ChangedRecordsAreAnnouncedToTheTransmitTask)
{
    ASSERT_NO_FATAL_FAILURE(MakeTask());
    const vxtest::Datagram_T parameters = vxtest::PingParametersMessage(UNIT_SERIAL, 5);
    EXPECT_EQ(0, Receive(parameters));
    // Reading empties the pipes, so the settings check further down sees its own notice and not
    // this one.
    EXPECT_EQ((std::map<std::string, std::string>{{"IPC_ETH_TX_TASK", Nul("UpdatePingParameters5")}}), ReadAll());
    EXPECT_EQ(std::string(parameters.begin(), parameters.end()), m_Tree.ReadFile("persisted/ping/PingParameters5.bin"));

    const vxtest::Datagram_T settings = vxtest::SystemSettingsMessage(UNIT_SERIAL);
    EXPECT_EQ(0, Receive(settings));
    EXPECT_EQ((std::map<std::string, std::string>{{"IPC_ETH_TX_TASK", Nul("UpdateSystemSettings")}}), ReadAll());
    EXPECT_EQ(std::string(settings.begin(), settings.end()), m_Tree.ReadFile("persisted/system/SystemSettings.bin"));
}

TEST_F(EthRxTaskTest, RefusedMessagesChangeNothingAndAreReportedWithTheirId)
{
    ASSERT_NO_FATAL_FAILURE(MakeTask());
    const std::string before = m_Tree.ReadFile("persisted/system/SystemSettings.bin");
    // Each row fails for a different reason: a serial number of 1001 where the unit has 1000, a
    // message cut to 100 bytes, a ping index that does not exist, and two bytes that cannot hold
    // an id. The last is therefore reported with id 0.
    const struct
    {
        const char* m_Name;
        vxtest::Datagram_T m_Datagram;
        int m_Code;
        const char* m_Text;
    } rows[] = {
        {"foreign serial", vxtest::SystemSettingsMessage(UNIT_SERIAL + 1), 7, "problem with rx msg: 2556166"},
        {"short", Truncated(vxtest::SystemSettingsMessage(UNIT_SERIAL), 100), 7, "problem with rx msg: 2556166"},
        {"unknown ping index", vxtest::PingParametersMessage(UNIT_SERIAL, 40), FAILED_TO_FIND_PING,
         "problem with rx msg: 2556162"},
        {"too short for an id", vxtest::Datagram_T{0x06, 0x01}, 7, "problem with rx msg: 0"},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.m_Name);
        m_Factory.ClearEvents();
        EXPECT_EQ(row.m_Code, Receive(row.m_Datagram));
        // The code returned and the code reported must be the same.
        EXPECT_TRUE(m_Factory.HasEvent(row.m_Code, row.m_Text));
        EXPECT_TRUE(ReadAll().empty());
        EXPECT_EQ(before, m_Tree.ReadFile("persisted/system/SystemSettings.bin"));
    }
}

// Another task that holds a record for a moment (one read or write) does
// not cost a display its change or command: the decode's write is tried
// again and goes through once the lock is gone. A lock held on past the
// wait still gives the decode's -140 back, reported, with nothing stored.
TEST_F(EthRxTaskTest, AChangeOrCommandThatMeetsAMomentaryLockIsNotLost)
{
    ASSERT_NO_FATAL_FAILURE(MakeTask());
    const struct
    {
        const char* m_Name;
        vxtest::Datagram_T m_Datagram;
        const char* m_File;
        const char* m_Pipe;
        const char* m_Command;
        const char* m_Problem;
    } rows[] = {
        {"settings", vxtest::SystemSettingsMessage(UNIT_SERIAL), "persisted/system/SystemSettings.bin",
         "IPC_ETH_TX_TASK", "UpdateSystemSettings", "problem with rx msg: 2556166"},
        {"command", vxtest::CommandMessage(DISPLAY_SERIAL, 2), "nonpersisted/Command.bin",
         "IPC_ENVIRONMENT_MONITOR_TASK", "ZeroTripCounter", "problem with rx msg: 2556172"},
    };
    // Gives four runs, each message with a lock held on and then with a momentary one. The held
    // lock comes first, while the record still differs from the message.
    for (const auto& row : rows)
    for (bool momentary : {false, true})
    {
        SCOPED_TRACE(std::string(row.m_Name) + (momentary ? ", lock held for a moment" : ", lock held on"));
        // Read anew in every run, because a momentary run before it may have stored something.
        const std::string before = m_Tree.ReadFile(row.m_File);
        m_Factory.ClearEvents();
        // A task reading the record: writers are kept out until it is done.
        vxtest::LockHolder holder(m_Tree.Path(row.m_File), vxtest::LockHolder::READ_LOCK);
        ASSERT_TRUE(holder.Held());
        unsigned int pauses = 0;
        // Stands in for the real wait between two tries, so no time is spent. The first pause
        // releases the lock in the momentary case, and the next try then finds the record free.
        CRecordLockWait::SetPauseForTests([&holder, &pauses, momentary](unsigned int) {
            if (++pauses == 1 && momentary)
            {
                holder.Release();
            }
        });
        vxtest::StdoutCapture quiet;  // the "locked by" line
        const KoraEventCode_T result = Receive(row.m_Datagram);
        // Ended before the checks, so that their failure messages reach the real output.
        quiet.Stop();
        // The hook refers to holder and pauses, which end with this run, so it must be cleared
        // before they go.
        CRecordLockWait::SetPauseForTests(nullptr);
        holder.Release();
        // At least one pause proves that the decode really met the lock. Without this, a momentary
        // run could pass with no conflict at all.
        EXPECT_GE(pauses, 1u);
        if (momentary)
        {
            EXPECT_EQ(0, result);
            EXPECT_EQ(std::string(row.m_Datagram.begin(), row.m_Datagram.end()), m_Tree.ReadFile(row.m_File));
            EXPECT_EQ((std::map<std::string, std::string>{{row.m_Pipe, Nul(row.m_Command)}}), ReadAll());
        }
        else
        {
            EXPECT_EQ(FILE_ACCESS_DENIED, result);
            EXPECT_TRUE(m_Factory.HasEvent(FILE_ACCESS_DENIED, row.m_Problem));
            EXPECT_EQ(before, m_Tree.ReadFile(row.m_File));
            // No notice may go out for a change that was not stored, or the other task would act
            // on a record that is still the old one.
            EXPECT_TRUE(ReadAll().empty());
        }
    }
}

TEST_F(EthRxTaskTest, UndeliveredSettingsNoticeIsReported)
{
    ASSERT_NO_FATAL_FAILURE(MakeTask());
    // Changed after the task was built and still effective, so the pipe is looked up at the time
    // of sending.
    m_Env.Set("IPC_ETH_TX_TASK", m_Tree.Path("no-tx-task.fifo"));
    EXPECT_EQ(ENOENT, Receive(vxtest::SystemSettingsMessage(UNIT_SERIAL)));
    EXPECT_TRUE(m_Factory.HasEvent(ENOENT, "tx command pipe failed"));
    // The failed notice is reported twice: where the send fails, and again as a problem with the
    // message that caused it.
    EXPECT_TRUE(m_Factory.HasEvent(ENOENT, "problem with rx msg: 2556166"));
    // A lost ping-parameters notice is not reported.
    m_Factory.ClearEvents();
    EXPECT_EQ(0, Receive(vxtest::PingParametersMessage(UNIT_SERIAL, 3)));
    EXPECT_TRUE(m_Factory.Events().empty());
}

TEST_F(EthRxTaskTest, SilenceStopsPingingOnEveryPassUntilAHeartbeatComes)
{
    ASSERT_NO_FATAL_FAILURE(MakeTask());
    // Silence is counted from the construction of the task. Nine seconds are one short of the
    // limit, so the first pass sends nothing.
    g_Now += 9;
    m_Task->CheckHeartbeatTimeout();
    EXPECT_TRUE(ReadAll().empty());
    // The passes fall at 10, 11 and 12 seconds of silence, and each sends the command again.
    for (int pass = 0; pass < 3; ++pass)
    {
        g_Now += 1;
        m_Task->CheckHeartbeatTimeout();
    }
    EXPECT_EQ(Nul("DisablePinging") + Nul("DisablePinging") + Nul("DisablePinging"), Read("IPC_PING_TASK"));
    // Three commands but one report. The size is asserted because the next line reads the first
    // element.
    ASSERT_EQ(1u, m_Factory.Events().size());
    EXPECT_EQ("Ruved4 Heartbeat lost", m_Factory.Events()[0].Text);

    m_Factory.ClearEvents();
    EXPECT_EQ(0, Receive(vxtest::HeartbeatMessage(DISPLAY_SERIAL)));
    EXPECT_EQ(Nul("EnablePinging"), Read("IPC_PING_TASK"));
    EXPECT_TRUE(m_Factory.HasEvent(NETWORK_TRAFFIC_FOUND, "Ruved4 Heartbeat received"));
    // The heartbeat restarted the timer.
    g_Now += 9;
    // Nine seconds after the heartbeat there is quiet again, and the tenth brings the command
    // back. Had the heartbeat not restarted the timer, this pass would already send it.
    m_Task->CheckHeartbeatTimeout();
    EXPECT_TRUE(ReadAll().empty());
    g_Now += 1;
    m_Task->CheckHeartbeatTimeout();
    EXPECT_EQ(Nul("DisablePinging"), Read("IPC_PING_TASK"));
}

TEST_F(EthRxTaskTest, PortClashAsksTheDatabaseTaskOnceToSyncAndStop)
{
    ASSERT_NO_FATAL_FAILURE(MakeTask());
    // A sounder with a larger serial number on our ports: we move.
    const vxtest::Datagram_T clash = vxtest::ServiceInfoAnnouncement(UNIT_SERIAL + 1, "10.0.0.9", 3200, 3201);
    EXPECT_EQ(0, Receive(clash));
    EXPECT_EQ((std::map<std::string, std::string>{{"IPC_DATABASE_TASK", Nul("SyncAndShutdown")}}), ReadAll());
    EXPECT_TRUE(m_Factory.HasEvent(0, "Changed ports to avoid conflict, sending sync and reset message"));
    const std::string serviceInfo = m_Tree.ReadFile("persisted/system/ServiceInfo.bin");
    EXPECT_EQ(3202u, vxtest::GetU32(serviceInfo, 32));
    EXPECT_EQ(3203u, vxtest::GetU32(serviceInfo, 24));

    m_Factory.ClearEvents();
    // Claims the ports 3202 and 3203 that the unit has just taken, with a still larger serial
    // number. The request has been made already, so neither a command nor its report may follow.
    EXPECT_EQ(0, Receive(vxtest::ServiceInfoAnnouncement(UNIT_SERIAL + 2, "10.0.0.8", 3202, 3203)));
    EXPECT_TRUE(ReadAll().empty());
    EXPECT_FALSE(m_Factory.HasEvent(0, "Changed ports to avoid conflict, sending sync and reset message"));
}

TEST_F(EthRxTaskTest, PortsChangedNoticeIsAttemptedOnceEvenWhenItFails)
{
    // Points to a FIFO that does not exist, so the request to the database task fails with ENOENT.
    m_Env.Set("IPC_DATABASE_TASK", m_Tree.Path("no-database-task.fifo"));
    ASSERT_NO_FATAL_FAILURE(MakeTask());
    EXPECT_EQ(ENOENT, Receive(vxtest::ServiceInfoAnnouncement(UNIT_SERIAL + 1, "10.0.0.9", 3200, 3201)));
    // The announcement is reported with id 0, unlike the display's messages, which carry their own
    // ids in the report.
    EXPECT_TRUE(m_Factory.HasEvent(ENOENT, "problem with rx msg: 0"));
    m_Factory.ClearEvents();
    // The failed request counts as made: the next announcement does not try again and gives 0
    // back.
    EXPECT_EQ(0, Receive(vxtest::ServiceInfoAnnouncement(UNIT_SERIAL + 2, "10.0.0.8", 3200, 3201)));
    EXPECT_TRUE(m_Factory.Events().empty());
}

// Three causes with three codes: no factory, a pipe path with nothing behind it, and no variable
// for the pipe. A caller has to ask GetErrorCode, since the constructor itself returns normally.
TEST_F(EthRxTaskTest, ConstructionStopsAtTheFirstFailure)
{
    EthRxTask noFactory(nullptr);
    EXPECT_EQ(NO_FACTORY_PRESENT, noFactory.GetErrorCode());

    m_Env.Set("IPC_ETH_RX_TASK", m_Tree.Path("missing.fifo"));
    EthRxTask noPipe(&m_Factory);
    EXPECT_EQ(ENOENT, noPipe.GetErrorCode());
    EXPECT_FALSE(m_Tree.Exists("nonpersisted/Command.bin"));  // no codec was built

    m_Env.Unset("IPC_ETH_RX_TASK");
    EthRxTask noVariable(&m_Factory);
    EXPECT_EQ(NO_ENVIRONMENT_VARIABLE_FOUND, noVariable.GetErrorCode());
}

TEST_F(EthRxTaskTest, FishfindersAndSkeldaTakeAnyPrivateInterface)
{
    const struct
    {
        const char* m_Product;
        bool m_Reported;
    } rows[] = {
        {"PRODUCT_ID_LUMEKO4tr", true}, {"PRODUCT_ID_Skelda", true}, {"PRODUCT_ID_Skelda7", true},
        {"PRODUCT_ID_VX100", false},    {"PRODUCT_ID_VX570", false}, {"PRODUCT_ID_Jn68", false},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.m_Product);
        m_Env.SetProduct(row.m_Product);
        m_Factory.ClearEvents();
        // Built directly and not with MakeTask, which would clear the very event this test looks
        // for.
        EthRxTask task(&m_Factory);
        EXPECT_EQ(0, task.GetErrorCode());
        EXPECT_EQ(row.m_Reported, m_Factory.HasEvent(0, "Running Skelda so auto Network selection"));
    }
}

// Returns the address in network byte order, the form in which the filter gets its addresses and
// masks here. A function that returns a value cannot use ASSERT, hence EXPECT.
uint32_t Address(const char* Dotted)
{
    in_addr value;
    EXPECT_EQ(1, ::inet_pton(AF_INET, Dotted, &value)) << Dotted;
    return value.s_addr;
}

TEST(DisplaySenderFilterTest, AcceptsTheUnitItselfAndItsOwnSubnetOnly)
{
    CDisplaySenderFilter filter;
    const struct
    {
        const char* m_Sender;
        bool m_LoopbackOnly;
        bool m_WithSubnet;
    } rows[] = {
        {"127.0.0.1", true, true},       {"127.255.0.9", true, true},   {"10.0.0.2", false, true},
        {"10.255.255.255", false, true}, {"10.200.1.1", false, true},   {"192.168.7.2", false, false},
        {"11.0.0.1", false, false},      {"9.255.255.255", false, false}, {"0.0.0.0", false, false},
        {"224.0.0.1", false, false},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.m_Sender);
        // Zero address and mask must mean that there is no subnet. Taken as a plain mask
        // comparison they would match every sender, as anything masked with 0 is 0.
        filter.SetLocalSubnet(0, 0);
        EXPECT_EQ(row.m_LoopbackOnly, filter.Accepts(Address(row.m_Sender)));
        filter.SetLocalSubnet(Address("10.0.0.1"), Address("255.0.0.0"));
        EXPECT_EQ(row.m_WithSubnet, filter.Accepts(Address(row.m_Sender)));
    }
    // A /24 is narrower.
    filter.SetLocalSubnet(Address("192.168.7.9"), Address("255.255.255.0"));
    EXPECT_TRUE(filter.Accepts(Address("192.168.7.2")));
    EXPECT_FALSE(filter.Accepts(Address("192.168.8.2")));
    EXPECT_FALSE(filter.Accepts(Address("10.0.0.2")));
}

TEST(DisplaySenderFilterTest, SubnetComesFromTheInterfaceHoldingTheAddress)
{
    CDisplaySenderFilter filter;
    EXPECT_TRUE(filter.UseInterfaceOf(Address("127.0.0.1")));
    EXPECT_TRUE(filter.Accepts(Address("127.0.0.2")));
    // No interface holds it: loopback only.
    EXPECT_FALSE(filter.UseInterfaceOf(Address("203.0.113.77")));
    EXPECT_FALSE(filter.Accepts(Address("203.0.113.78")));
    EXPECT_TRUE(filter.Accepts(Address("127.0.0.1")));
}

}
