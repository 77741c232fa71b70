#ifndef VX_SIMULATOR_PROCESS_H
#define VX_SIMULATOR_PROCESS_H

#include <sys/types.h>

#include <string>
#include <vector>

namespace vxtest
{

// A simulator program built for the target (tr_frontend_sim), or another
// program driven through its input and output (sounder_run in the run's
// benchmark), running with pipes on its standard input and output; killed
// on destruction.
class SimulatorProcess
{
public:
    enum Errors_T
    {
        ERRORS_OWN,       // its standard error is the test's
        ERRORS_IN_OUTPUT  // its standard error goes into the output the test reads
    };

    // Starts Program (through WrapForTarget) with Arguments; Pid() is -1
    // when it could not be started.
    SimulatorProcess(const std::string& Program, const std::vector<std::string>& Arguments,
                     Errors_T Errors = ERRORS_OWN);
    ~SimulatorProcess();
    SimulatorProcess(const SimulatorProcess&) = delete;
    SimulatorProcess& operator=(const SimulatorProcess&) = delete;

    // Standard output up to and including the line "ready"; empty when it
    // did not come.
    std::string WaitForReady();
    // Reads its output until Text is in it (true), or the output ended or
    // Text did not come within the tests' idle time (false): the other
    // lines meanwhile are no progress toward it.
    bool ReadOutputUntil(const std::string& Text);
    // Reads what it writes for Ms, so that it never waits for room in the
    // pipe; false once the output has ended.
    bool ReadOutputFor(int Ms);
    // Its output read so far.
    const std::string& Output() const { return m_Text; }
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
    std::string m_Text;
};

}

#endif
