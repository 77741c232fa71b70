/*
 * Turns heartbeat events into pipe commands for the ping tasks and a single report for each change
 * of state. HandleEvent stores the state first, which clears m_Reported if the state is new, and
 * then runs the matching action. Both actions end in Perform, which sends the command each time
 * but reports only while m_Reported is 0.
 */
#include "Ruved4HeartbeatStateMachine.h"

#include "EventCodes.h"
#include "PipeCommands.h"
#include "PipeSender.h"

// What one event does: the pipe command for the ping task(s) and the report
// made once per state.
struct CRuved4HeartbeatStateMachine::Action_T
{
    const char* m_PipeCommand;
    KoraEventCode_T m_ReportCode;
    const char* m_Function;
    const char* m_ReportText;
};

namespace
{

const CRuved4HeartbeatStateMachine::Action_T LOST_ACTION = {
    "DisablePinging", LOSS_OF_NETWORK_TRAFFIC,
    "CRuved4HeartbeatStateMachine::ActionRuved4HeartbeatStateLost", "Ruved4 Heartbeat lost"};
const CRuved4HeartbeatStateMachine::Action_T FOUND_ACTION = {
    "EnablePinging", NETWORK_TRAFFIC_FOUND,
    "CRuved4HeartbeatStateMachine::ActionRuved4HeartbeatStateFound", "Ruved4 Heartbeat received"};

}

// Starts as lost but unreported, so a first HEARTBEAT_LOST changes no state and is still reported.
// A null Factory is accepted: the product type stays unknown and Perform does nothing.
CRuved4HeartbeatStateMachine::CRuved4HeartbeatStateMachine(IOSSFactory* Factory)
    : m_State(HEARTBEAT_LOST),
      m_Reported(0),
      m_SpareFlag1(0),
      m_SpareFlag2(0),
      m_Factory(Factory),
      m_ProductType(Factory != nullptr ? SounderInfo::GetSounderType(Factory) : PRODUCT_TYPE_UNKNOWN)
{
}

CRuved4HeartbeatStateMachine::~CRuved4HeartbeatStateMachine()
{
    m_Factory = nullptr;
}

void CRuved4HeartbeatStateMachine::HandleEvent(int Event)
{
    SetState(Event);
    if (Event == HEARTBEAT_LOST)
    {
        ActionRuved4HeartbeatStateLost();
    }
    else if (Event == HEARTBEAT_FOUND)
    {
        ActionRuved4HeartbeatStateFound();
    }
}

void CRuved4HeartbeatStateMachine::ActionRuved4HeartbeatStateLost()
{
    Perform(LOST_ACTION);
}

void CRuved4HeartbeatStateMachine::ActionRuved4HeartbeatStateFound()
{
    Perform(FOUND_ACTION);
}

void CRuved4HeartbeatStateMachine::SetState(int State)
{
    // A repeated event keeps m_Reported: lost, lost, found sends three commands but makes two
    // reports.
    if (State != m_State)
    {
        m_State = State;
        m_Reported = 0;
        m_SpareFlag1 = 0;
        m_SpareFlag2 = 0;
    }
}

void CRuved4HeartbeatStateMachine::Perform(const Action_T& Action)
{
    if (m_Factory == nullptr)
    {
        return;
    }
    // A ping task that cannot be told (no pipe, pipe full) is skipped: the
    // command goes out again on the next event.
    PipeSender::Send(m_Factory, IPC_PING_TASK, Action.m_PipeCommand);
    // This model has a second ping task with its own pipe, and both must get the same command.
    if (m_ProductType == PRODUCT_TYPE_VX570)
    {
        PipeSender::Send(m_Factory, IPC_SPT_PING_TASK, Action.m_PipeCommand);
    }
    if (m_Reported == 0)
    {
        m_Factory->SendEvent(EVENT_LEVEL_INFORMATION, Action.m_ReportCode, Action.m_Function, Action.m_ReportText);
        m_Reported = 1;
    }
}
