#ifndef SIMULATOR_REFUSALS_H
#define SIMULATOR_REFUSALS_H

// The simulator's refusals of the lines the run passed to it, each matched
// to the line it answers. The simulator applies the lines of its control
// file once each, in the order they were added, and names a line it
// refuses in its output ("tr_frontend_sim: <file>: command not understood:
// \"fault banana\""): a refusal answers the earliest line still waiting
// that it names, and the lines passed before that one were taken.

#include <deque>
#include <string>

class CSimulatorRefusals
{
public:
    // Lines waiting for an answer at the most: a simulator that stopped
    // answering does not make the run keep every line typed since.
    static const size_t MAX_WAITING = 1000;

    // Line was passed to the simulator.
    void Passed(const std::string& Line);

    // The run's answer to a line of the simulator's output that refuses a
    // line waiting ("the simulator refused it: command not understood:
    // \"fault banana\""); empty for any other line.
    std::string Answer(const std::string& OutputLine);

private:
    std::deque<std::string> m_Waiting;
};

#endif
