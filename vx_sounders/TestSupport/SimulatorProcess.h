#ifndef VX_SIMULATOR_PROCESS_H
#define VX_SIMULATOR_PROCESS_H

#include <sys/types.h>

#include <string>
#include <vector>

namespace vxtest
{

// A simulator program built for the target (tr_frontend_sim) running with
// pipes on its standard input and output; killed on destruction.
class SimulatorProcess
{
public:
    static constexpr int START_TIMEOUT_MS = 60000;

    // Starts Program (through WrapForTarget) with Arguments; Pid() is -1
    // when it could not be started.
    SimulatorProcess(const std::string& Program, const std::vector<std::string>& Arguments);
    ~SimulatorProcess();
    SimulatorProcess(const SimulatorProcess&) = delete;
    SimulatorProcess& operator=(const SimulatorProcess&) = delete;

    // Standard output up to and including the line "ready"; empty when it
    // did not come.
    std::string WaitForReady();
    // Writes Line and a newline to its standard input.
    bool Command(const std::string& Line);
    // Sends Signal (0: none) and waits: the exit status, or -1 when it did
    // not exit normally.
    int Stop(int Signal);
    pid_t Pid() const { return m_Pid; }

private:
    int Wait();

    pid_t m_Pid = -1;
    int m_Input = -1;
    int m_Output = -1;
};

}

#endif
