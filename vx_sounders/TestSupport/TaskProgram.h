#ifndef VX_TASK_PROGRAM_H
#define VX_TASK_PROGRAM_H

#include "ProgressDeadline.h"

#include <sys/types.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace vxtest
{

// Whether this tree's programs can be started under a file size limit
// (LaunchOptions_T::m_FileSizeLimit): not under ThreadSanitizer, whose
// runtime dies of SIGBUS there before the program's first line.
bool ProgramsRunUnderAFileSizeLimit();

// A task program started as the start-up scripts start it: the program
// (through WrapForTarget) with its standard output into a pipe that the
// test reads, its forked task found by the PID file it writes in PidDir
// (the run's PID_LOCATION), or by a mark the run puts in its environment.
// Every process of the run that is still alive is killed on destruction,
// whatever went wrong.
class TaskProgram
{
public:
    explicit TaskProgram(const std::string& PidDir);
    ~TaskProgram();
    TaskProgram(const TaskProgram&) = delete;
    TaskProgram& operator=(const TaskProgram&) = delete;

    struct LaunchOptions_T
    {
        // Standard input from WriteInput; otherwise the test's own.
        bool m_Input = false;
        // A process group of its own, as a shell's foreground job has, so
        // that Interrupt reaches the program and everything it starts.
        bool m_OwnProcessGroup = false;
        // Run under "prlimit --fsize=" this many bytes (0: no limit): no
        // file of the program or of what it starts may grow beyond it.
        unsigned long m_FileSizeLimit = 0;
    };

    // Starts Argv (program path first) in the calling thread's network
    // namespace. Throws when it cannot be started.
    void Launch(const std::vector<std::string>& Argv);
    void Launch(const std::vector<std::string>& Argv, const LaunchOptions_T& Options);

    // Writes Text to the program's standard input (m_Input); throws on
    // failure. CloseInput gives it the end of its input.
    void WriteInput(const std::string& Text);
    void CloseInput();

    // SIGINT to the program's process group (m_OwnProcessGroup), as Ctrl-C
    // in its terminal gives it. Throws when there is no such group.
    void Interrupt();

    // The process id of the program last started (-1: none), whose tree a
    // wait on its work looks at (ProcessTreeWork).
    pid_t LauncherPid() const { return m_Launched; }

    // Exit status of the started program once it has ended; -1 otherwise.
    int LauncherExitCode();
    // Whether the started program has ended, without waiting: true, with
    // its exit status (-1 when it did not exit normally) in *ExitCode, once
    // it has. For a test that goes on while a task's first process waits
    // for its PID file.
    bool LauncherEnded(int* ExitCode);

    // The waits for the run's processes below (PID file, forked task,
    // exit) end when nothing has happened for ProgressDeadline::IDLE_SECONDS
    // (scaled): reached only when the run is broken.

    // The pid written in the forked task's PID file (the only file of
    // PidDir), once the file is complete and its writer has let go of it;
    // -1 when none appeared in time.
    pid_t TaskPid();
    // The same where several tasks share PidDir: the pid of the PID file
    // whose first line is TaskName.
    pid_t TaskPid(const std::string& TaskName);

    // For a task that writes no PID file: the one process of the run still
    // alive once the started program has ended; -1 when there is not
    // exactly one in time.
    pid_t ForkedTask();

    // Waits for Pid to end. True when it ended, with its wait status where
    // this process is its reaper (HaveExitStatus), else 0; Status may be
    // null where the status does not matter.
    bool WaitForExit(pid_t Pid, int* Status);
    bool HaveExitStatus() const { return m_Reaper; }

    // Writes Command and its NUL in one write to the FIFO at FifoPath (kept
    // open for the next commands). Throws on failure. The descriptor kept is
    // read-write: the FIFO never lacks a reader while it is held, and what
    // is written stays in it.
    void SendCommand(const std::string& FifoPath, const std::string& Command);
    // The same as a task sends to a reader, keeping nothing open: the FIFO
    // is opened write-only without blocking, written and closed. Throws when
    // nobody reads it (ENXIO) or it is full (EAGAIN). For tests of a task
    // whose pipe must be able to lose its reader.
    void SendCommandWithoutHolding(const std::string& FifoPath, const std::string& Command);
    // Closes the descriptor SendCommand keeps on FifoPath (none: nothing).
    void ReleaseCommandPipe(const std::string& FifoPath);

    // Reads the program's output until Text has appeared (true), or the
    // output ended or Deadline passed (false). The other lines that come
    // meanwhile are no progress toward Text (a task that prints a line a
    // ping while the line waited for never comes has failed): without a
    // deadline, the wait is for one sign of life, the default idle time.
    bool ReadOutputUntil(const std::string& Text);
    bool ReadOutputUntil(const std::string& Text, ProgressDeadline& Deadline);
    // The same for at most TimeoutSeconds, however much comes: one look of
    // a wait of the test's own.
    bool ReadOutputUntil(const std::string& Text, int TimeoutSeconds);
    // The same until Done holds for the output so far; Done, which is given
    // the output at every piece that comes, says what of it is progress
    // toward what it waits for (Deadline.Progress).
    bool AwaitOutput(const std::function<bool(const std::string& Output)>& Done, ProgressDeadline& Deadline);
    // Takes in what the program has printed so far, without waiting: a
    // test busy elsewhere calls it now and then, so that a task printing
    // a line per ping never fills the pipe and blocks.
    void ReadAvailableOutput();
    // Everything the program and its task printed, once both have ended.
    std::string ReadOutputToEnd();
    const std::string& Output() const { return m_Output; }

    // Names of the files in PidDir.
    std::vector<std::string> PidFiles() const;
    // The processes of the run still alive (a zombie counts as ended).
    std::vector<pid_t> Processes() const;
    // Those of them that are still running: what a run left behind once it
    // should have stopped everything.
    std::vector<pid_t> Running() const;

    // Whether the process Pid has not ended (a zombie has), whoever's child
    // it is: a forked task is the test's child only once its first process
    // has ended.
    static bool IsRunning(pid_t Pid);

private:
    enum Read_T
    {
        READ_NOTHING,  // nothing came within the time
        READ_MORE,     // output came and was taken in
        READ_END       // the output has ended
    };
    // Takes in what the program prints within TimeoutMs.
    Read_T ReadOutputFor(int TimeoutMs);

    // "VX_TEST_TASK_RUN=" and PidDir, added to the program's environment.
    std::string RunMark() const;
    // Waits for a PID file that TaskName (empty: any, when it is PidDir's
    // only file) has written whole.
    pid_t WaitForPidFile(const std::string& TaskName);

    std::string m_PidDir;
    bool m_Reaper = false;
    pid_t m_Launched = -1;
    bool m_LauncherReaped = false;
    int m_LauncherStatus = 0;  // its wait status, once reaped
    int m_OutputFd = -1;
    int m_InputFd = -1;
    bool m_OwnProcessGroup = false;
    std::string m_Output;
    std::map<std::string, int> m_CommandFds;
};

}

#endif
