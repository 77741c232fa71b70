#ifndef TOLD_HEAT_H
#define TOLD_HEAT_H

#include "HeatState.h"
#include "IOSSFactory.h"

#include <chrono>
#include <string>

// The unit's heat as a ping task knows it. The environment monitor tells
// each of its machines' state at every reading (CHeatState), so a ping task
// started at any moment learns it within a reading. Until a machine's first
// word the task does not ping while a monitor runs (its pipe has a reader):
// no ping goes on a guess of the file kept, and a wait longer than
// TOLD_WAIT_MS is said once (a monitor held up is supervision's to restart).
// With no monitor running it goes by the state the monitor kept, and says
// so when that stops it.
class CToldHeat
{
public:
    enum Machine_T
    {
        AMBIENT = 0,
        AMPLIFIERS = 1,
        MACHINE_COUNT = 2
    };

    // Many of the monitor's one-second readings: only a monitor that is
    // held up leaves it unsaid so long.
    static constexpr int TOLD_WAIT_MS = 5000;

    CToldHeat(IOSSFactory* Factory, const std::string& Function);

    // Once the task's pipe takes what the monitor sends: the machines whose
    // state this task is told (none for a task the monitor does not tell).
    void Start(bool Ambient, bool Amplifiers);
    void Told(Machine_T Machine, bool Hot);
    // Whether Machine stops pinging now: told too hot, or not told yet
    // while a monitor runs.
    bool Stops(Machine_T Machine);

private:
    bool Awaiting() const;
    bool MonitorRuns() const;
    // The machines still awaited go by the kept state; Why is said.
    void TakeKept(const char* Why);

    IOSSFactory* m_Factory;  // not owned
    std::string m_Function;
    bool m_Awaited[MACHINE_COUNT];  // no word yet, and none taken from the file
    bool m_Heard[MACHINE_COUNT];    // a word came since the start
    bool m_Hot[MACHINE_COUNT];
    std::chrono::steady_clock::time_point m_Since;  // of the start
    bool m_WaitSaid;
};

#endif
