/*
 * Launches a program under test, finds the processes it leaves running, and talks to them through
 * its input and output pipes and through FIFOs. Launch puts a mark into the program's environment.
 * Processes lists this process's children when it is a subreaper, and the processes carrying that
 * mark otherwise. The launched program's wait status is kept in m_LauncherStatus, and
 * m_LauncherReaped stops a second wait for it. ReadOutputFor gathers output in m_Output, and the
 * other reading methods rest on it. The destructor kills the processes of the run that it still
 * finds.
 */
#include "TaskProgram.h"

#include "Flash.h"
#include "TestSupport.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

// POSIX leaves it to the program to declare this.
extern char** environ;

namespace vxtest
{

namespace
{

// Environment entry that marks the processes of one run.
const char* const RUN_VARIABLE = "VX_TEST_TASK_RUN=";
// util-linux's, which sets a resource limit and runs the rest of its line.
const char* const PRLIMIT_PATH = "/usr/bin/prlimit";

// State letter and parent of Pid from /proc; false when it is gone.
bool ReadStat(pid_t Pid, char* State, long* Parent)
{
    std::vector<std::string> fields;
    if (!ProcessStatFields(Pid, &fields) || fields.size() < 2)
    {
        return false;
    }
    *State = fields[0][0];
    *Parent = std::strtol(fields[1].c_str(), nullptr, 10);
    return true;
}

// True while another process holds a lock on Path that keeps readers out: a
// PID file is written whole only once its writer has let go.
bool IsWriteLocked(const std::string& Path)
{
    const int fd = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
    {
        // A file that cannot be opened counts as locked, so the caller looks again later.
        return true;
    }
    struct flock lock;
    std::memset(&lock, 0, sizeof(lock));
    lock.l_type = F_RDLCK;
    lock.l_whence = SEEK_SET;
    // F_GETLK takes no lock. It sets l_type to F_UNLCK when a read lock could be had, so another
    // process's read lock does not count here, and a failed query counts as locked.
    const bool locked = ::fcntl(fd, F_GETLK, &lock) != 0 || lock.l_type != F_UNLCK;
    ::close(fd);
    return locked;
}

bool HasEnvironmentEntry(pid_t Pid, const std::string& Entry)
{
    std::ifstream environment("/proc/" + std::to_string(Pid) + "/environ", std::ios::binary);
    std::string variable;
    // The kernel separates the entries with NUL. They are those given at exec, which a forked
    // child shares, so a forked task carries the mark too. When the file cannot be read the answer
    // is false.
    while (std::getline(environment, variable, '\0'))
    {
        if (variable == Entry)
        {
            return true;
        }
    }
    return false;
}

}

// A zombie counts as ended: it only waits for its parent to collect its status.
bool TaskProgram::IsRunning(pid_t Pid)
{
    char state = '?';
    long parent = 0;
    return ReadStat(Pid, &state, &parent) && state != 'Z';
}

// Where the mark is used, runs are told apart by their PID directory alone, so each run needs a
// directory of its own.
std::string TaskProgram::RunMark() const
{
    return std::string(RUN_VARIABLE) + m_PidDir;
}

TaskProgram::TaskProgram(const std::string& PidDir) : m_PidDir(PidDir)
{
    // Orphans of the task program come to this process, so the test can
    // wait for the forked task and have its exit status. User-mode
    // emulation refuses it; the task is then found by its environment.
    m_Reaper = ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) == 0;
}

TaskProgram::~TaskProgram()
{
    // Killing a process can make orphans of its children, which come to this process only then.
    // The list is therefore taken again, for three rounds at most.
    for (int round = 0; round < 3; ++round)
    {
        const std::vector<pid_t> processes = Processes();
        if (processes.empty())
        {
            break;
        }
        for (pid_t pid : processes)
        {
            ::kill(pid, SIGKILL);
            // Only a reaper finds its own children in this list. The wait also clears the zombie,
            // which would otherwise turn up again in the next round.
            if (m_Reaper)
            {
                int status = 0;
                ::waitpid(pid, &status, 0);
            }
        }
    }
    // The launched program is this process's child, reaper or not: one
    // left unreaped would be a later test's child (found by its waits).
    // Unreaped, its PID is still its own, so it is ended only while it
    // still stands.
    if (m_Launched > 0 && !m_LauncherReaped)
    {
        int status = 0;
        // 0 means that it still runs. If it had ended, this call reaps it; if the loop above has
        // already done so, the call fails and nothing is left to do.
        pid_t done = ::waitpid(m_Launched, &status, WNOHANG);
        if (done == 0)
        {
            ::kill(m_Launched, SIGKILL);
            while ((done = ::waitpid(m_Launched, &status, 0)) < 0 && errno == EINTR)
            {
            }
        }
    }
    if (m_OutputFd >= 0)
    {
        ::close(m_OutputFd);
    }
    CloseInput();
    for (const auto& entry : m_CommandFds)
    {
        ::close(entry.second);
    }
}

void TaskProgram::Launch(const std::vector<std::string>& Argv)
{
    Launch(Argv, LaunchOptions_T());
}

void TaskProgram::Launch(const std::vector<std::string>& Argv, const LaunchOptions_T& Options)
{
    int output[2];
    // The dup2 actions below leave only descriptors 0 and 1 open across the exec. Were the program
    // to inherit the write end of its own input, it would never see the end of that input after
    // CloseInput.
    if (::pipe2(output, O_CLOEXEC) != 0)
    {
        throw std::runtime_error(std::string("pipe2: ") + std::strerror(errno));
    }
    int input[2] = {-1, -1};
    if (Options.m_Input && ::pipe2(input, O_CLOEXEC) != 0)
    {
        ::close(output[0]);
        ::close(output[1]);
        throw std::runtime_error(std::string("pipe2: ") + std::strerror(errno));
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard error is not redirected and stays the test's.
    posix_spawn_file_actions_adddup2(&actions, output[1], 1);
    if (Options.m_Input)
    {
        posix_spawn_file_actions_adddup2(&actions, input[0], 0);
    }
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (Options.m_OwnProcessGroup)
    {
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        // Group 0 makes the program the leader of a new group whose id is its PID, which Interrupt
        // relies on.
        posix_spawnattr_setpgroup(&attributes, 0);
    }
    std::vector<std::string> args = WrapForTarget(Argv);
    if (Options.m_FileSizeLimit != 0)
    {
        // The limit is the host's: prlimit goes before any wrapper.
        const std::vector<std::string> limit = {PRLIMIT_PATH, "--fsize=" + std::to_string(Options.m_FileSizeLimit), "--"};
        // With a limit of 1024 and no wrapper, "prog a" becomes "/usr/bin/prlimit --fsize=1024 --
        // prog a".
        args.insert(args.begin(), limit.begin(), limit.end());
    }
    std::vector<char*> argv = ExecArguments(args);
    // The run's mark, by which its processes are found without a reaper.
    std::vector<std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry)
    {
        // A mark inherited from an outer run is dropped, so that the new processes are not taken
        // for that run's as well.
        if (std::strncmp(*entry, RUN_VARIABLE, std::strlen(RUN_VARIABLE)) != 0)
        {
            variables.push_back(*entry);
        }
    }
    variables.push_back(RunMark());
    std::vector<char*> envp = ExecArguments(variables);
    m_LauncherReaped = false;
    // posix_spawn does not search PATH, and it returns the error number instead of setting errno.
    // The result is looked at only after the clean-up below, which is needed on failure too: while
    // the test holds a copy of the output's write end, it can never read the end of the output.
    const int spawned = ::posix_spawn(&m_Launched, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    ::close(output[1]);
    m_OutputFd = output[0];
    if (Options.m_Input)
    {
        ::close(input[0]);
        m_InputFd = input[1];
    }
    m_OwnProcessGroup = Options.m_OwnProcessGroup;
    if (spawned != 0)
    {
        // The PID is unspecified after a failed spawn. With -1 the destructor and LauncherExitCode
        // leave it alone.
        m_Launched = -1;
        throw std::runtime_error("posix_spawn " + args[0] + ": " + std::strerror(spawned));
    }
}

void TaskProgram::WriteInput(const std::string& Text)
{
    if (m_InputFd < 0)
    {
        throw std::runtime_error("write to the program's input: no input pipe");
    }
    // A program that has ended fails the write with EPIPE, not the test
    // with SIGPIPE.
    struct sigaction ignore;
    struct sigaction saved;
    std::memset(&ignore, 0, sizeof(ignore));
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &saved);
    const ssize_t written = ::write(m_InputFd, Text.data(), Text.size());
    // Kept here because restoring the signal action may change errno.
    const int error = errno;
    ::sigaction(SIGPIPE, &saved, nullptr);
    // A short write counts as a failure too.
    if (written != static_cast<ssize_t>(Text.size()))
    {
        throw std::runtime_error(std::string("write to the program's input: ") + std::strerror(error));
    }
}

// Once the write end is closed, the program reads the end of its input. The -1 makes a second
// call, such as the destructor's, do nothing.
void TaskProgram::CloseInput()
{
    if (m_InputFd >= 0)
    {
        ::close(m_InputFd);
        m_InputFd = -1;
    }
}

void TaskProgram::Interrupt()
{
    // A negative PID addresses a whole group. An m_Launched of -1 would turn into process 1 and 0
    // into the test's own group, so both are ruled out before the kill.
    if (!m_OwnProcessGroup || m_Launched <= 0 || ::kill(-m_Launched, SIGINT) != 0)
    {
        throw std::runtime_error("no process group of the program to interrupt");
    }
}

// Waits for the launched program within the deadline. The status is kept, so later calls give the
// same answer without another wait. -1 stands for no program, no end in time, or an end by a
// signal.
int TaskProgram::LauncherExitCode()
{
    if (!m_LauncherReaped && (m_Launched < 0 || !WaitForExit(m_Launched, &m_LauncherStatus)))
    {
        return -1;
    }
    m_LauncherReaped = true;
    return WIFEXITED(m_LauncherStatus) ? WEXITSTATUS(m_LauncherStatus) : -1;
}

// Looks without waiting. ExitCode is written only when the answer is true.
bool TaskProgram::LauncherEnded(int* ExitCode)
{
    if (!m_LauncherReaped && m_Launched > 0)
    {
        int status = 0;
        const pid_t done = ::waitpid(m_Launched, &status, WNOHANG);
        // ECHILD with the process gone means that its status was collected elsewhere. It is then
        // recorded as 0, a normal exit.
        if (done == m_Launched || (done < 0 && errno == ECHILD && !IsRunning(m_Launched)))
        {
            m_LauncherReaped = true;
            m_LauncherStatus = done == m_Launched ? status : 0;
        }
    }
    if (m_LauncherReaped)
    {
        *ExitCode = WIFEXITED(m_LauncherStatus) ? WEXITSTATUS(m_LauncherStatus) : -1;
    }
    return m_LauncherReaped;
}

pid_t TaskProgram::TaskPid()
{
    return WaitForPidFile(std::string());
}

pid_t TaskProgram::TaskPid(const std::string& TaskName)
{
    return WaitForPidFile(TaskName);
}

// Looks through the PID directory every 5 ms until a complete file turns up, or returns -1 at the
// deadline. An empty TaskName accepts a file only while it is the single one there; with none or
// several the wait goes on.
pid_t TaskProgram::WaitForPidFile(const std::string& TaskName)
{
    const ProgressDeadline deadline;
    while (!deadline.Passed())
    {
        const std::vector<std::string> files = PidFiles();
        for (const std::string& name : files)
        {
            if (TaskName.empty() && files.size() != 1)
            {
                break;
            }
            const std::string path = m_PidDir + "/" + name;
            std::ifstream file(path);
            std::string taskName;
            std::string pipeVariable;
            long pid = -1;
            std::string version;
            // The file holds the task name, the pipe variable, the PID and the version, in that
            // order. Asking for the version as well passes over a file that so far ends after its
            // PID. The lock is looked at last, after the contents have been read.
            if (std::getline(file, taskName) && std::getline(file, pipeVariable) && (file >> pid) && pid > 0 &&
                (file >> version) && (TaskName.empty() || taskName == TaskName) && !IsWriteLocked(path))
            {
                return static_cast<pid_t>(pid);
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return -1;
}

// Waits until exactly one process of the run besides the launched one is running. With none, or
// with two or more, it looks again, and it returns -1 at the deadline.
pid_t TaskProgram::ForkedTask()
{
    const ProgressDeadline deadline;
    while (!deadline.Passed())
    {
        std::vector<pid_t> running;
        for (pid_t pid : Processes())
        {
            if (pid != m_Launched && IsRunning(pid))
            {
                running.push_back(pid);
            }
        }
        if (running.size() == 1)
        {
            return running[0];
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return -1;
}

// Looks with WNOHANG, so that the deadline holds even if Pid never ends. For a process that is not
// a child, the status given is 0, which reads as a normal exit with code 0.
bool TaskProgram::WaitForExit(pid_t Pid, int* Status)
{
    const ProgressDeadline deadline;
    while (!deadline.Passed())
    {
        const pid_t done = ::waitpid(Pid, Status, WNOHANG);
        if (done == Pid)
        {
            return true;
        }
        if (done < 0 && errno == ECHILD)
        {
            // Not our child (no subreaper): its exit status cannot be had.
            if (!IsRunning(Pid))
            {
                if (Status != nullptr)
                {
                    *Status = 0;
                }
                return true;
            }
        }
        else if (done < 0 && errno != EINTR)
        {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

void TaskProgram::SendCommand(const std::string& FifoPath, const std::string& Command)
{
    // The descriptor stays open between commands: with no other end open, closing it would discard
    // what the task has not read yet.
    auto found = m_CommandFds.find(FifoPath);
    if (found == m_CommandFds.end())
    {
        // Read-write, so the open never waits and what is written stays in
        // the FIFO until the task reads it.
        const int fd = ::open(FifoPath.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
        {
            throw std::runtime_error("open " + FifoPath + ": " + std::strerror(errno));
        }
        found = m_CommandFds.emplace(FifoPath, fd).first;
    }
    // The NUL goes with the message and ends it: "stop" is sent as five bytes.
    const std::string message = Command + '\0';
    // The descriptor does not block, so a full FIFO makes the write fail and this throws instead
    // of hanging the test.
    if (::write(found->second, message.data(), message.size()) != static_cast<ssize_t>(message.size()))
    {
        throw std::runtime_error("write " + FifoPath + ": " + std::strerror(errno));
    }
}

void TaskProgram::SendCommandWithoutHolding(const std::string& FifoPath, const std::string& Command)
{
    // Opened write-only without blocking, the FIFO gives ENXIO when nobody has it open for
    // reading, so a command to an absent task throws. The descriptor is closed again after the
    // write, so it does not keep the task from seeing the end of its input.
    const int fd = ::open(FifoPath.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
    {
        throw std::runtime_error("open " + FifoPath + ": " + std::strerror(errno));
    }
    const std::string message = Command + '\0';
    const ssize_t written = ::write(fd, message.data(), message.size());
    const int error = errno;
    ::close(fd);
    if (written != static_cast<ssize_t>(message.size()))
    {
        throw std::runtime_error("write " + FifoPath + ": " + std::strerror(error));
    }
}

// Gives up the end that SendCommand holds; the next SendCommand opens the FIFO anew. A path that
// is not held is ignored.
void TaskProgram::ReleaseCommandPipe(const std::string& FifoPath)
{
    const auto found = m_CommandFds.find(FifoPath);
    if (found != m_CommandFds.end())
    {
        ::close(found->second);
        m_CommandFds.erase(found);
    }
}

// Makes one read of at most 4096 bytes. Only a read of zero bytes is the end; a timeout, a failed
// poll or read, and a missing pipe all give READ_NOTHING.
TaskProgram::Read_T TaskProgram::ReadOutputFor(int TimeoutMs)
{
    struct pollfd member = {m_OutputFd, POLLIN, 0};
    if (m_OutputFd < 0 || ::poll(&member, 1, TimeoutMs) <= 0)
    {
        return READ_NOTHING;
    }
    char block[4096];
    const ssize_t count = ::read(m_OutputFd, block, sizeof(block));
    if (count == 0)
    {
        return READ_END;
    }
    if (count < 0)
    {
        return READ_NOTHING;
    }
    m_Output.append(block, static_cast<size_t>(count));
    return READ_MORE;
}

bool TaskProgram::ReadOutputUntil(const std::string& Text)
{
    ProgressDeadline deadline;
    return ReadOutputUntil(Text, deadline);
}

bool TaskProgram::ReadOutputUntil(const std::string& Text, ProgressDeadline& Deadline)
{
    return AwaitOutput([&Text](const std::string& Output) { return Output.find(Text) != std::string::npos; },
                       Deadline);
}

// Done is given the whole output since the launch and is asked before the first read, so a
// condition already met returns true at once, even past the deadline.
bool TaskProgram::AwaitOutput(const std::function<bool(const std::string&)>& Done, ProgressDeadline& Deadline)
{
    while (!Done(m_Output))
    {
        if (m_OutputFd < 0 || Deadline.Passed())
        {
            return false;
        }
        if (ReadOutputFor(Deadline.RemainingMs(100)) == READ_END)
        {
            return Done(m_Output);
        }
    }
    return true;
}

bool TaskProgram::ReadOutputUntil(const std::string& Text, int TimeoutSeconds)
{
    ProgressDeadline deadline = ProgressDeadline::Fixed(std::chrono::seconds(TimeoutSeconds));
    return ReadOutputUntil(Text, deadline);
}

// A timeout of 0 takes what is in the pipe now and stops at the first look that finds nothing, or
// at the end.
void TaskProgram::ReadAvailableOutput()
{
    while (ReadOutputFor(0) == READ_MORE)
    {
    }
}

// The wait is also bounded by the deadline, so the returned text can stop before the program's
// output does.
std::string TaskProgram::ReadOutputToEnd()
{
    ReadOutputUntil(std::string(1, '\0'));  // no NUL is printed: reads to the end
    return m_Output;
}

std::vector<std::string> TaskProgram::PidFiles() const
{
    std::vector<std::string> names;
    DIR* dir = ::opendir(m_PidDir.c_str());
    if (dir == nullptr)
    {
        // A directory that cannot be opened reads as empty, so a wait for a PID file goes on until
        // the directory is there.
        return names;
    }
    while (struct dirent* entry = ::readdir(dir))
    {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
        {
            names.push_back(entry->d_name);
        }
    }
    ::closedir(dir);
    return names;
}

// Leaves out the zombies that Processes lists for a reaper.
std::vector<pid_t> TaskProgram::Running() const
{
    std::vector<pid_t> running;
    for (pid_t pid : Processes())
    {
        if (IsRunning(pid))
        {
            running.push_back(pid);
        }
    }
    return running;
}

std::vector<pid_t> TaskProgram::Processes() const
{
    // This process's children where it is their reaper, else the processes
    // whose environment carries this run's mark.
    const pid_t self = ::getpid();
    const std::string marker = RunMark();
    std::vector<pid_t> found;
    // A look at every process of a loaded machine takes long, and a test
    // ends every program it started.
    if (m_Reaper && ChildProcesses(self, &found))
    {
        // The flash's processes can be children of the test too but are not part of the run; left
        // in the list, they would be killed by the destructor.
        found.erase(std::remove_if(found.begin(), found.end(), [](pid_t Pid) { return Flash::IsFlashProcess(Pid); }),
                    found.end());
        return found;
    }
    // A failed ChildProcesses may have left entries behind.
    found.clear();
    for (pid_t pid : AllProcesses())
    {
        char state = '?';
        long parent = 0;
        if (pid == self || Flash::IsFlashProcess(pid) || !ReadStat(pid, &state, &parent))
        {
            continue;
        }
        const bool ours = m_Reaper ? parent == self : HasEnvironmentEntry(pid, marker);
        // A reaper keeps zombies in the list so that the destructor can collect them. Without a
        // reaper they are left out.
        if (ours && (state != 'Z' || m_Reaper))
        {
            found.push_back(pid);
        }
    }
    return found;
}

// Settled at compile time: false when the compiler defines the thread sanitizer's macro, as GCC
// does under -fsanitize=thread, and true otherwise.
bool ProgramsRunUnderAFileSizeLimit()
{
#if defined(__SANITIZE_THREAD__)
    return false;
#else
    return true;
#endif
}

}
