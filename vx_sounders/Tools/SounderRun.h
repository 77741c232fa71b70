#ifndef SOUNDER_RUN_H
#define SOUNDER_RUN_H

// The run of the README's run command (scripts/run.sh builds, then hands
// over to sounder_run): the sounder's task programs in the order the unit
// starts them, in a temporary root, on a simulated front end (the TR front
// end, or a Lumeko unit's FPGA inside ping_task_spi_sim), with a display's
// live view (sounder_view) of what they send. The sounder and the display
// each get a network namespace of their own, joined by a veth pair
// (10.0.0.1 and 10.0.0.2), as on a boat's network; this machine's own
// interfaces and routes are never touched. Lines typed on its input change
// the simulation; Ctrl-C, SIGTERM, "quit" or the end of its seconds stops
// every process of the run and removes both namespaces and the temporary
// root. What a killed run left, the next run removes.

#include "LogLimit.h"
#include "OutputQueue.h"
#include "RunLock.h"
#include "SimulatorRefusals.h"
#include "SounderUnit.h"
#include "TypedLine.h"

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

struct RunOptions_T
{
    std::string m_Product = "VX100";
    std::string m_Depth = "15";   // metres, as given
    std::string m_Seconds = "0";  // of the live view; 0: until stopped
    bool m_Verbose = false;       // the programs' own lines on the run's output too
    // The programs' paths, one for each of RunProgramNames.
    std::vector<std::string> m_Programs;
    // Where runs keep their lock files.
    std::string m_LockDir = "/run/lock";
};

// Why the options cannot run (the run's line, without "run.sh: "); empty
// when they can.
std::string CheckRunOptions(const RunOptions_T& Options);

// The programs a run of Product starts, by name: its task programs in the
// order the unit starts them, the simulator and the view. Empty for a
// product that does not run here.
std::vector<std::string> RunProgramNames(const std::string& Product);

class CSounderRun
{
public:
    // Options must have passed CheckRunOptions.
    explicit CSounderRun(const RunOptions_T& Options);
    ~CSounderRun();
    CSounderRun(const CSounderRun&) = delete;
    CSounderRun& operator=(const CSounderRun&) = delete;

    // The run, from taking its lock to removing what it made; its exit
    // status: 0 when stopped by Ctrl-C, "quit" or the end of its seconds,
    // 143 by SIGTERM, 129 by SIGHUP, 1 when it failed or was refused.
    int Run();

private:
    typedef std::chrono::steady_clock Clock_T;
    // What Start and Serve return while the run goes on.
    static const int GOING_ON = -1;

    struct Log_T
    {
        std::string m_Program;
        std::string m_Path;
        // Its pipe and file, once a program of its was started.
        std::unique_ptr<CProgramLog> m_Log;
    };
    // A program of the run while the unit runs: the simulator, or a task
    // gone into the background (this process's child, which the task's
    // first process left to it; where that cannot be, the process its PID
    // file names).
    struct Watched_T
    {
        std::string m_Program;
        pid_t m_Pid;
        bool m_Child;
        bool m_Ended;
        // It ended as it does in every run (EndByDesign).
        bool m_ByDesign;
    };

    // ---- the run's own lines
    void Say(const std::string& Line);
    // Says Line on the run's standard error; 1, the status of a failure.
    int Fail(const std::string& Line);
    // The last lines of Program's log on standard error (without --verbose,
    // where its lines were not shown).
    void ShowLog(const std::string& Program);

    // ---- steps
    // GOING_ON, or the status to end with.
    int Start();
    int Serve();
    // Stops and removes everything the run made; Status, or 1 when some of
    // it is left.
    int CleanUp(int Status);

    bool TakeLock(RunRecord_T* Left);
    // Removes what runs that ended without cleaning up left, this run's
    // name's included (an earlier run with the same process id, which
    // recorded OwnLeft).
    void RemoveLeftovers(const RunRecord_T& OwnLeft);
    // Stops the processes in the namespaces of the run Run that ended, and
    // removes them and the root it recorded in Left; true when all went.
    // Where this run cannot see that run's processes (it ran in a PID
    // namespace whose processes this one's /proc does not show), it says so
    // and touches nothing.
    bool RemoveLeftBy(const std::string& Run, const RunRecord_T& Left);
    // The run's temporary root in TMPDIR (or /tmp): *Parent.
    bool MakeRoot(std::string* Parent);
    bool MakeNamespaces();
    int StartFrontEnd();
    int StartLumekoFpga();
    int StartTrFrontEnd();
    // The transducer's library file, entry 0, which the system settings
    // choose by default.
    std::string LibraryEntry() const;
    int StartTasks();
    int StartView();
    // One typed line; false for "quit".
    bool TakeLine(const std::string& Line);
    // What the run says of the typed line Typed, done: its answer, and
    // what the view shows of it or why it does not.
    std::string Done(const TypedLine_T& Typed) const;
    bool AppendControl(const std::string& Line);

    // ---- the programs of the unit while it runs
    // The pids of the PID files in the unit's PID directory.
    std::vector<pid_t> PidFiles() const;
    // Says once of each program of the run that has ended that it has, and
    // reaps the processes its programs left to it that ended.
    void WatchPrograms();
    // True when Pid is a child of the run's that it watches.
    bool Watches(pid_t Pid) const;
    // True once the program Program of the run has ended.
    bool Ended(const std::string& Program) const;
    // The program that simulates the front end: tr_frontend_sim, or
    // ping_task_spi_sim with the Lumeko FPGA inside it.
    std::string FrontEndProgram() const;

    // ---- programs
    // The path of Program's log.
    std::string LogOf(const std::string& Program);
    // Program's log, its pipe and file opened; nullptr (errno set) when
    // they cannot be.
    CProgramLog* OpenLog(const std::string& Program);
    // Starts Argv in the namespace Namespace with the unit's environment
    // (Namespace empty: here, with this process's), its output into
    // Program's log (OwnOutput: the run's own output), ParentDeathSignal
    // sent to it when the run ends (0: none). 0 or the errno value of the
    // start.
    int StartProgram(const std::string& Program, const std::string& Namespace, const std::vector<std::string>& Argv,
                     bool OwnOutput, int ParentDeathSignal, pid_t* Child);
    // Starts Argv as StartProgram does, its output into its log, and waits
    // for it: true when it ended with status 0 (false too when a stop came
    // first).
    bool RunsToSuccess(const std::string& Program, const std::string& Namespace,
                       const std::vector<std::string>& Argv);
    // Waits for Child to end (true, its wait status in *Status) while the
    // logs are followed; false when a stop came first.
    bool AwaitChild(pid_t Child, int* Status);
    // An ip command of the run's own; true when it succeeded.
    bool Ip(const std::vector<std::string>& Arguments);
    // What the programs wrote, into their logs (a bounded piece of each):
    // the simulator's refusals answered, and with --verbose every line
    // shown. All of it (Drain: their processes have ended).
    void FollowLogs(bool Drain = false);

    // ---- stopping
    // True, with the status to end with, once a stop was asked for (said
    // once).
    bool Stopping(int* Status);
    // Up to Ms for a signal.
    void Pause(int Ms);

    RunOptions_T m_Options;
    const Product_T* m_Product;
    std::map<std::string, std::string> m_Paths;  // program name -> path
    std::string m_IpPath;
    int32_t m_DepthCm = 0;
    uint32_t m_Seconds = 0;
    bool m_Lumeko = false;
    std::vector<std::string> m_Tasks;

    std::string m_Run;  // "vxrun-<pid>"
    CRunLock m_Lock;
    std::string m_Root;
    std::vector<std::string> m_Namespaces;
    std::string m_Control;
    std::vector<std::string> m_UnitEnvironment;
    std::vector<Log_T> m_Logs;
    std::string m_SimulatorLog;
    CSimulatorRefusals m_Refusals;
    pid_t m_Simulator = -1;
    pid_t m_View = -1;
    std::vector<Watched_T> m_Watched;
    int m_StopStatus = GOING_ON;
    // The run's output (its own lines on standard output and error, the
    // view's, and the other programs' with --verbose): one queue, so that
    // lines that waited while nothing read it come out in the order they
    // happened; the run never waits on it.
    std::unique_ptr<COutputQueue> m_Output;
};

#endif
