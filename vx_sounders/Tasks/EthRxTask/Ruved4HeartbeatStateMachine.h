#ifndef RUVED4_HEARTBEAT_STATE_MACHINE_H
#define RUVED4_HEARTBEAT_STATE_MACHINE_H

#include "IOSSFactory.h"
#include "SounderInfo.h"

#include <cstdint>

// Whether a display is listening: stops the ping task(s) while the display
// heartbeat is missing and lets them ping again when it returns. The pipe
// command goes out on every event; the loss and the return are reported
// once per change of state (the report also drives the no-heartbeat LED
// pattern and status bit).
class CRuved4HeartbeatStateMachine
{
public:
    // Events, and the states they lead to.
    static const int HEARTBEAT_LOST = 0;
    static const int HEARTBEAT_FOUND = 1;

    explicit CRuved4HeartbeatStateMachine(IOSSFactory* Factory);
    virtual ~CRuved4HeartbeatStateMachine();
    CRuved4HeartbeatStateMachine(const CRuved4HeartbeatStateMachine&) = delete;
    CRuved4HeartbeatStateMachine& operator=(const CRuved4HeartbeatStateMachine&) = delete;

    // An event that differs from the state becomes the state (flags
    // cleared); lost and found then perform their action. Other values only
    // change the state.
    void HandleEvent(int Event);

    // "DisablePinging" to the ping pipe(s); "Ruved4 Heartbeat lost" once.
    void ActionRuved4HeartbeatStateLost();
    // "EnablePinging" to the ping pipe(s); "Ruved4 Heartbeat received" once.
    void ActionRuved4HeartbeatStateFound();

    // A state other than the current one replaces it and clears the flags.
    void SetState(int State);
    int GetState() const { return m_State; }
    uint8_t GetReported() const { return m_Reported; }
    void SetReported(uint8_t Value) { m_Reported = Value; }
    uint8_t GetSpareFlag1() const { return m_SpareFlag1; }
    void SetSpareFlag1(uint8_t Value) { m_SpareFlag1 = Value; }
    uint8_t GetSpareFlag2() const { return m_SpareFlag2; }
    void SetSpareFlag2(uint8_t Value) { m_SpareFlag2 = Value; }

    struct Action_T;

private:
    void Perform(const Action_T& Action);

    int m_State;
    uint8_t m_Reported;    // the current state's report has been made
    uint8_t m_SpareFlag1;  // cleared on every change of state; no other use
    uint8_t m_SpareFlag2;  // cleared on every change of state; no other use
    IOSSFactory* m_Factory;  // not owned
    VXSounderType_T m_ProductType;
};

#endif
