#ifndef VX_TEST_SUPPORT_H
#define VX_TEST_SUPPORT_H

// Fixtures shared by the sounder tests: a temporary directory tree, an
// environment guard, a lock held by another process, and stdout capture.

#include "LogFollower.h"
#include "ModelVariables.h"

#include <sys/types.h>

#include <functional>
#include <map>
#include <memory>
#include <ctime>
#include <string>
#include <vector>

namespace vxtest
{

// One NUL byte: what ends a pipe command or a text record.
const std::string NUL(1, '\0');

// A fresh directory under TMPDIR (or /tmp) with the record directories and
// a PID directory below it; removed with everything in it on destruction.
class TempTree
{
public:
    TempTree();
    ~TempTree();
    TempTree(const TempTree&) = delete;
    TempTree& operator=(const TempTree&) = delete;

    const std::string& Root() const { return m_Root; }
    // Root + "/" + relative.
    std::string Path(const std::string& Relative) const;

    std::string NonPersisted() const { return Path("nonpersisted"); }
    std::string Persisted() const { return Path("persisted"); }
    std::string SystemData() const { return Path("persisted/system"); }
    std::string PingParameters() const { return Path("persisted/ping"); }
    std::string PidDir() const { return Path("pid"); }

    // Creates Relative (and its parents) as a directory; returns its path.
    std::string MakeDir(const std::string& Relative) const;
    // Writes Content to Relative, creating or truncating it; returns its path.
    std::string WriteFile(const std::string& Relative, const std::string& Content) const;
    // Puts Content at Relative whole at once (a new file renamed over it),
    // as a task rewrites a file others read: a reader never finds half of
    // it, and each call is a new version of the file. Modified (not 0)
    // dates the file before it is put in place. Returns its path.
    std::string ReplaceFile(const std::string& Relative, const std::string& Content, time_t Modified = 0) const;
    std::string ReadFile(const std::string& Relative) const;
    // ReadFile under a shared fcntl lock, waiting while a writer holds its
    // lock: a record a running task rewrites is read whole, never half
    // written. Empty when the file cannot be opened.
    std::string ReadRecordFile(const std::string& Relative) const;
    bool Exists(const std::string& Relative) const;

private:
    std::string m_Root;
};

// Sets and unsets environment variables and restores every one it touched.
class EnvGuard
{
public:
    EnvGuard() = default;
    ~EnvGuard();
    EnvGuard(const EnvGuard&) = delete;
    EnvGuard& operator=(const EnvGuard&) = delete;

    void Set(const std::string& Name, const std::string& Value);
    void Unset(const std::string& Name);

    // The record directories, PID_LOCATION and SERIAL_NUMBER_FILE (missing
    // until a test writes it) pointed into Tree.
    void UseTree(const TempTree& Tree);

    // Every model variable set to its part number from ModelPartNumbers().
    void SetAllModelVariables();
    // PRODUCT_ID of a unit of that model (ProductIdOf); the model variables
    // are left as they are. Throws for a name that is no model variable.
    void SetProduct(const std::string& ModelVariable);
    // PRODUCT_ID that matches no model (UNKNOWN_PRODUCT_ID).
    void SetUnknownProduct();
    // SetProduct, or SetUnknownProduct where ModelVariable is null (table
    // rows without a model).
    void SetProductOrUnknown(const char* ModelVariable);
    // The unit's serial number as the system reports it (decimal text; "0":
    // unknown).
    void SetSerialNumberOverride(const std::string& Serial);
    // On destruction the whole environment is put back as it is now, also
    // rid of variables that code under test set with putenv, which the
    // guard cannot know by name.
    void SnapshotWholeEnvironment();

private:
    void Remember(const std::string& Name);
    bool m_RestoreWhole = false;
    std::vector<std::pair<std::string, std::string>> m_WholeEnvironment;
    // Name -> value before the first change, or no entry in m_WasSet.
    std::map<std::string, std::string> m_Saved;
    std::map<std::string, bool> m_WasSet;
};

// A child process that holds an fcntl lock over a whole file until Release
// or destruction. Locks belong to processes, so the holder must be another.
class LockHolder
{
public:
    enum LockType_T { READ_LOCK, WRITE_LOCK };

    // Returns once the child holds the lock (or failed to take it: Held()).
    LockHolder(const std::string& Path, LockType_T Type);
    ~LockHolder();
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;

    bool Held() const { return m_Held; }
    pid_t Pid() const { return m_Pid; }
    void Release();
    // After Release: how long the child held the lock (microseconds, by its
    // own clock, from its lock to its unlock); -1 where it held none.
    int64_t HeldUs() const { return m_HeldUs; }

private:
    pid_t m_Pid = -1;
    int m_ReleaseFd = -1;
    int m_ReadyFd = -1;
    bool m_Held = false;
    int64_t m_HeldUs = -1;
};

// A LockHolder of Path that holds its lock, taken again while a running
// task's reader or writer of the file holds a conflicting one a moment (as
// RetryWhileLocked looks again) and the wait of a real-time test lasts; one
// that does not hold it (Held() false) once that wait is over.
std::unique_ptr<LockHolder> HoldOnceFree(const std::string& Path, LockHolder::LockType_T Type);

// Runs Operation (a record's readDB or writeDB, whose result it returns)
// again while it is refused for a lock (-140) and the wait of a real-time
// test lasts; its last result. A running task holds a record's lock while it
// reads or writes the record, and a conflicting lock refuses at once: the
// tests that read or write a record beside a running task look again, as a
// display sends its settings again.
int RetryWhileLocked(const std::function<int()>& Operation);

// A forked child that runs Body in step with the parent: the child calls
// Steps::Ready where the parent must act and then waits in Steps::AwaitGo
// until the parent calls Go. Body's result is the child's exit status.
class SteppedChild
{
public:
    class Steps
    {
    public:
        void Ready();
        void AwaitGo();

    private:
        friend class SteppedChild;
        int m_ReadyFd = -1;
        int m_GoFd = -1;
    };

    explicit SteppedChild(const std::function<int(Steps&)>& Body);
    ~SteppedChild();
    SteppedChild(const SteppedChild&) = delete;
    SteppedChild& operator=(const SteppedChild&) = delete;

    // True once the child said Ready; false when it ended first.
    bool AwaitReady();
    void Go();
    // The child's exit status (after Go when it still waits), or -1 when it
    // did not exit normally.
    int Wait();

private:
    pid_t m_Pid = -1;
    int m_ReadyFd = -1;
    int m_GoFd = -1;
};

// The exit status of a forked child that runs Body (-1 when it did not exit
// normally): for checks that must be made by another process, since locks
// belong to processes.
int RunInChild(const std::function<int()>& Body);

// Redirects file descriptor 1 into a temporary file until Stop (or
// destruction); Stop returns everything written meanwhile.
class StdoutCapture
{
public:
    StdoutCapture();
    ~StdoutCapture();
    StdoutCapture(const StdoutCapture&) = delete;
    StdoutCapture& operator=(const StdoutCapture&) = delete;

    // What was printed, the process's lock-hold warnings (LockHoldReport.h)
    // left out: a starved machine may make any process hold a record's lock
    // past a moment, and what the code under test prints must not count
    // them.
    std::string Stop();
    // The lock-hold warnings printed, once stopped.
    const std::string& HoldReports() const { return m_HoldReports; }

private:
    int m_SavedFd = -1;
    int m_CaptureFd = -1;
    std::string m_Text;
    std::string m_HoldReports;
};

// This process's descriptors that are open on Path (as /proc/self/fd names
// it), in ascending order: shows whether an object closed its device.
std::vector<int> DescriptorsOn(const std::string& Path);

// Whether process Pid is stopped (by SIGSTOP), as /proc shows it.
bool IsStopped(pid_t Pid);

// The pid of every process in /proc.
std::vector<pid_t> AllProcesses();

// Adds the children of Pid to Children, from each of its threads' list (a
// child is listed under the thread that made it, or under the process where
// it was handed over to it as their reaper); false where the kernel keeps
// no such lists (a process that is gone has no children).
bool ChildProcesses(pid_t Pid, std::vector<pid_t>* Children);

// Whether process Pid holds an fcntl lock on the file at Path, as
// /proc/locks shows it.
bool HoldsALockOn(pid_t Pid, const std::string& Path);

// Stops Pid (SIGSTOP) at a moment it holds no lock on the file at Path: a
// process stopped in the midst of its read or write of that file is let go
// (SIGCONT) and stopped again. False when it could not be stopped (gone).
bool StopOutsideItsLockOn(pid_t Pid, const std::string& Path);

// The lines of a text, without their line ends.
std::vector<std::string> Lines(const std::string& Text);

// How often Part occurs in Text (each occurrence after the one before it).
size_t CountOf(const std::string& Text, const std::string& Part);

// Follows a log that a running program appends to (CLogFollower): each
// NewLines() gives the whole lines added since the last, also across the
// log's move aside at its limit.
typedef CLogFollower LogTail;

// Every entry below the directory Dir, by its path relative to Dir: 'f' a
// regular file, 'd' a directory, 'l' a symbolic link (not followed), 'p' a
// FIFO, 's' a socket, '?' anything else. Throws when Dir cannot be read.
std::map<std::string, char> EntryKinds(const std::string& Dir);

// Runs Argv (argv[0] searched in PATH) and waits; returns the exit status,
// or -1 when it could not be started or did not exit normally.
int RunProgram(const std::vector<std::string>& Argv);

// What RunProgramCaptured saw of a program's run.
struct ProgramResult
{
    bool Started = false;
    int ExitStatus = -1; // -1 when it did not exit normally
    int Signal = 0;      // the signal that ended it, or 0
    std::string Out;     // everything it wrote to standard output
    std::string Err;     // and to standard error
};

// Runs Argv (argv[0] searched in PATH) with its standard output and error
// captured, and waits for it.
ProgramResult RunProgramCaptured(const std::vector<std::string>& Argv);

// True when this process may create network namespaces (root, unshare
// allowed; under user-mode emulation too, whose unshare, fork and exec are
// the kernel's); network-namespace tests skip with a message otherwise.
bool CanUseNetworkNamespace();

// True when running under user-mode emulation, where some kernel features
// (some socket options and ioctls) are not available to the tests.
bool RunningUnderEmulation();

// The fields of /proc/<Pid>/stat after the process's name, the state (field
// 3) first; false when the process is gone.
bool ProcessStatFields(pid_t Pid, std::vector<std::string>* Fields);

// True when the kernel never sees IP_MULTICAST_IF (user-mode emulation does
// not pass it through: setting it fails with ENOPROTOOPT). A task that picks
// its sending address with it (any task sending from a 10.x address) cannot
// start there, nor a test's display peer that does the same.
bool EmulationRefusesMulticastInterface();
// The skip message of a test that needs the option.
extern const char* const NO_MULTICAST_INTERFACE;

// Why a unit's link tasks (which bind fixed ports, in a network namespace
// of the test's, and send from a 10.x address) cannot run here; empty when
// they can.
std::string LinkTasksCannotRunHere();

// True under user-mode emulation on a host that has a 10.x address: a task
// that sends to its displays picks that address with IP_MULTICAST_IF, which
// the emulator does not pass through, so such a task cannot start there.
bool EmulationRefusesTenNetMulticast();

// Argv for starting a program built for the target (a task program, another
// test program). Under user-mode emulation without binfmt_misc the kernel
// cannot exec a target binary, so the words of VX_TEST_EXEC_WRAPPER (e.g.
// "qemu-arm-static -L /usr/arm-linux-gnueabihf") are put before Argv; when
// it is unset or blank, Argv is returned unchanged. Host programs (ip, sh)
// are started without it.
std::vector<std::string> WrapForTarget(std::vector<std::string> Argv);

// Words as exec and posix_spawn take them: a pointer to each, then a null
// one. The pointers are Words' own, so Words outlives them. Made before a
// fork, never in its child: the child of a process with other threads may
// take no lock (no allocation) before it runs the program.
std::vector<char*> ExecArguments(const std::vector<std::string>& Words);

// Runs the ip tool (iproute2) with Arguments in the calling thread's network
// namespace; its exit status, or -1 as RunProgram.
int RunIpCommand(const std::vector<std::string>& Arguments);


// What a test plants at a path where a regular file is expected: a link to
// Target, a FIFO (without a reader) or a directory. Plant returns 0 or -1
// with errno, as the system calls do.
struct NonRegularKind_T
{
    const char* m_Name;
    int (*m_Plant)(const std::string& Target, const std::string& Path);
};
const std::vector<NonRegularKind_T>& NonRegularKinds();

// Plants at Path what Kind names: one of NonRegularKinds() by its name, or
// "hard link" (a second name of the regular file Target). 0, or -1 with
// errno (EINVAL for an unknown Kind).
int PlantEntry(const std::string& Kind, const std::string& Target, const std::string& Path);

// RunInNetworkNamespace's results when the child could not make its network
// namespace or set up lo, or could not send its report back; Check's own
// results stay below them.
const int NAMESPACE_SETUP_FAILED = 125;
const int NAMESPACE_REPORT_FAILED = 126;

// Runs Check in a forked child that has a network namespace of its own, with
// lo up and LoAddresses ("10.0.0.5/8") added to lo in order. Returns Check's
// result (the child's exit status, 0..124), one of the codes above, or -1
// when the child could not be started or did not exit normally. Check runs
// in the child only: what it finds must come back through its result.
int RunInNetworkNamespace(const std::vector<std::string>& LoAddresses, const std::function<int()>& Check);

// The same, and the bytes Check puts into its Report argument come back in
// *Report (empty unless the child reported).
int RunInNetworkNamespace(const std::vector<std::string>& LoAddresses,
                          const std::function<int(std::string& Report)>& Check, std::string* Report);

}

#endif
