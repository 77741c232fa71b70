/*
 * Feeds numeric events to CRuved4HeartbeatStateMachine and checks what comes out: the bytes
 * written to the ping task pipes, the events reported through the factory and the state that is
 * left. The fixture points the pipe variables at paths in a temporary tree and holds a reader on
 * each ping pipe, so a test can read back what the machine wrote. Each test sets the product
 * before it builds its machine, because the product decides whether one or two ping tasks are
 * told.
 */
#include "Ruved4HeartbeatStateMachine.h"

#include "EventCodes.h"
#include "FifoReader.h"
#include "RecordingFactory.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace
{

// The terminator is part of the expected bytes. Commands written one after another are compared as
// one string, so a missing '\0' would fail the comparison.
const std::string DISABLE = std::string("DisablePinging") + '\0';
const std::string ENABLE = std::string("EnablePinging") + '\0';

// The real factory that also notes which pipes were opened, in order.
class PipeOrderFactory : public vxtest::RecordingFactory
{
public:
    IOSSFile* CreatePipe(const char* Path, int Flags) override
    {
        // Noted before the real call, so an open that fails is listed too. A null path becomes an
        // empty string because std::string cannot be built from null.
        m_Opened.push_back(Path != nullptr ? Path : "");
        return vxtest::RecordingFactory::CreatePipe(Path, Flags);
    }
    std::vector<std::string> m_Opened;
};

class HeartbeatStateMachineTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_Env.UseTree(m_Tree);
        m_Env.SetAllModelVariables();
        // The fixture puts no reader on this path, so the LED task is absent in these tests.
        m_Env.Set("IPC_LED_TASK", m_Tree.Path("no-led-task.fifo"));
        m_Ping.reset(new vxtest::FifoReader(m_Tree.Path("ping.fifo")));
        m_SecondaryPing.reset(new vxtest::FifoReader(m_Tree.Path("sptping.fifo")));
        m_Env.Set("IPC_PING_TASK", m_Ping->Path());
        m_Env.Set("IPC_SPT_PING_TASK", m_SecondaryPing->Path());
    }

    std::vector<int> ReportedCodes() const
    {
        std::vector<int> codes;
        for (const vxtest::RecordedEvent& event : m_Factory.Events())
        {
            codes.push_back(event.Code);
        }
        return codes;
    }

    // Declared first and so destroyed last, after the readers whose pipes lie inside the tree.
    vxtest::TempTree m_Tree;
    vxtest::EnvGuard m_Env;
    PipeOrderFactory m_Factory;
    std::unique_ptr<vxtest::FifoReader> m_Ping;
    std::unique_ptr<vxtest::FifoReader> m_SecondaryPing;
};

// Joins the parts with nothing between them; the repetition comes from the caller's vector, as in
// ten copies of DISABLE.
std::string Repeat(const std::vector<std::string>& Parts)
{
    std::string all;
    for (const std::string& part : Parts)
    {
        all += part;
    }
    return all;
}

TEST_F(HeartbeatStateMachineTest, EventSequencesWriteEveryCommandAndReportOncePerState)
{
    // Event 0 is a loss, 1 is a find, and 2 is neither. With {0, 2, 0} the loss is reported twice,
    // because event 2 changes the state and so clears the reported flag, yet it writes no command.
    // With {0, 0, 1} both losses write DISABLE but only the first is reported.
    const struct
    {
        const char* m_Name;
        const char* m_Product;
        std::vector<int> m_Events;
        std::string m_Primary;
        std::string m_Secondary;
        std::vector<int> m_Reports;
        int m_FinalState;
    } rows[] = {
        {"ten lost", "PRODUCT_ID_VX100", std::vector<int>(10, 0),
         Repeat(std::vector<std::string>(10, DISABLE)), "", {LOSS_OF_NETWORK_TRAFFIC}, 0},
        {"lost found lost", "PRODUCT_ID_VX100", {0, 1, 0}, DISABLE + ENABLE + DISABLE, "",
         {LOSS_OF_NETWORK_TRAFFIC, NETWORK_TRAFFIC_FOUND, LOSS_OF_NETWORK_TRAFFIC}, 0},
        {"found first", "PRODUCT_ID_VX200", {1, 1, 1}, ENABLE + ENABLE + ENABLE, "", {NETWORK_TRAFFIC_FOUND}, 1},
        {"other event clears the flags only", "PRODUCT_ID_VX470", {0, 2, 0}, DISABLE + DISABLE, "",
         {LOSS_OF_NETWORK_TRAFFIC, LOSS_OF_NETWORK_TRAFFIC}, 0},
        {"other event only", "PRODUCT_ID_VX100", {2}, "", "", {}, 2},
        {"VX570 both ping tasks", "PRODUCT_ID_VX570", {0, 0, 1}, DISABLE + DISABLE + ENABLE,
         DISABLE + DISABLE + ENABLE, {LOSS_OF_NETWORK_TRAFFIC, NETWORK_TRAFFIC_FOUND}, 1},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.m_Name);
        m_Env.SetProduct(row.m_Product);
        // The factory is shared by the rows, so codes left from the row before would be counted
        // again.
        m_Factory.ClearEvents();
        CRuved4HeartbeatStateMachine machine(&m_Factory);
        EXPECT_EQ(0, machine.GetState());
        for (int event : row.m_Events)
        {
            machine.HandleEvent(event);
        }
        EXPECT_EQ(row.m_Primary, m_Ping->ReadAvailable());
        EXPECT_EQ(row.m_Secondary, m_SecondaryPing->ReadAvailable());
        EXPECT_EQ(row.m_Reports, ReportedCodes());
        EXPECT_EQ(row.m_FinalState, machine.GetState());
    }
}

TEST_F(HeartbeatStateMachineTest, ReportsCarryTheirFunctionAndText)
{
    m_Env.SetProduct("PRODUCT_ID_VX100");
    CRuved4HeartbeatStateMachine machine(&m_Factory);
    machine.HandleEvent(0);
    machine.HandleEvent(1);
    const std::vector<vxtest::RecordedEvent> events = m_Factory.Events();
    ASSERT_EQ(2u, events.size());
    EXPECT_EQ(6, events[0].Level);
    EXPECT_EQ("CRuved4HeartbeatStateMachine::ActionRuved4HeartbeatStateLost", events[0].Function);
    EXPECT_EQ("Ruved4 Heartbeat lost", events[0].Text);
    EXPECT_EQ(6, events[1].Level);
    EXPECT_EQ("CRuved4HeartbeatStateMachine::ActionRuved4HeartbeatStateFound", events[1].Function);
    EXPECT_EQ("Ruved4 Heartbeat received", events[1].Text);
}

TEST_F(HeartbeatStateMachineTest, OnTheVX570ThePrimaryPingTaskIsToldFirst)
{
    m_Env.SetProduct("PRODUCT_ID_VX570");
    CRuved4HeartbeatStateMachine machine(&m_Factory);
    machine.HandleEvent(1);
    // The report that follows opens the LED task's pipe.
    ASSERT_LE(2u, m_Factory.m_Opened.size());
    // Keeps the first two opens only. The size check above matters, since resize would pad a
    // shorter list with empty strings.
    m_Factory.m_Opened.resize(2);
    EXPECT_EQ((std::vector<std::string>{m_Ping->Path(), m_SecondaryPing->Path()}), m_Factory.m_Opened);
}

TEST_F(HeartbeatStateMachineTest, LossIsReportedOnceEvenWhenNoPingTaskCanBeTold)
{
    m_Env.SetProduct("PRODUCT_ID_VX100");
    // Replaces the path from SetUp with one that has no reader, so the command cannot be
    // delivered.
    m_Env.Set("IPC_PING_TASK", m_Tree.Path("no-ping-task.fifo"));
    CRuved4HeartbeatStateMachine machine(&m_Factory);
    machine.HandleEvent(0);
    machine.HandleEvent(0);
    EXPECT_EQ(std::vector<int>{LOSS_OF_NETWORK_TRAFFIC}, ReportedCodes());
    // The flag is set although nobody was told, which keeps the second loss silent.
    EXPECT_EQ(1, machine.GetReported());
}

TEST_F(HeartbeatStateMachineTest, SetStateClearsTheFlagsOnlyOnAChange)
{
    m_Env.SetProduct("PRODUCT_ID_VX100");
    CRuved4HeartbeatStateMachine machine(&m_Factory);
    machine.SetReported(1);
    machine.SetSpareFlag1(1);
    machine.SetSpareFlag2(1);
    // A new machine is already in state 0, so this is no change and the flags stay.
    machine.SetState(0);
    EXPECT_EQ(1, machine.GetReported());
    EXPECT_EQ(1, machine.GetSpareFlag1());
    EXPECT_EQ(1, machine.GetSpareFlag2());
    machine.SetState(1);
    EXPECT_EQ(1, machine.GetState());
    EXPECT_EQ(0, machine.GetReported());
    EXPECT_EQ(0, machine.GetSpareFlag1());
    EXPECT_EQ(0, machine.GetSpareFlag2());
    // The actions on their own do not change the state.
    machine.ActionRuved4HeartbeatStateLost();
    EXPECT_EQ(1, machine.GetState());
    EXPECT_EQ(DISABLE, m_Ping->ReadAvailable());
    // The change to state 1 cleared the reported flag, so this loss is reported.
    EXPECT_EQ(std::vector<int>{LOSS_OF_NETWORK_TRAFFIC}, ReportedCodes());
}

}
