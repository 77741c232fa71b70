/*
 * Runs the flash daemon as a child process and talks to it in lines of text over a socket pair.
 * Mount forks the daemon, hands it one end of the pair and waits for its word that it is ready;
 * Unmount detaches the file system, closes the other end and reaps the child. The commands in
 * between go through Ask, which needs a mounted flash. The set of daemon pids is shared by the
 * Flash objects of the process and has its own mutex.
 */
#include "Flash.h"

#include "KeptDescriptors.h"
#include "ProgramPreload.h"
#include "ProgressDeadline.h"
#include "TestSupport.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <sstream>
#include <utility>
#include <vector>

namespace vxtest
{

namespace
{

// What the shim (SlowSyncShim.cpp) reads: the file of the flash whose
// fsync syncs it whole.
const char* const FLASH_SYNC_VARIABLE = "VX_TEST_FLASH_SYNC";
const char* const FLASH_SYNC_NAME = "/.vx-flash-sync";

// Indexed by CutPolicy_T, so the order must be that of the enum: CUT_LOSE_BYTES is 2 and gives
// "lose-bytes".
const char* const POLICY_NAMES[] = {"seeded", "keep", "lose-bytes", "lose-all"};

// The flashes this process serves.
std::mutex s_DaemonsMutex;
// Mount adds a pid right after the fork and Unmount takes it out once the child is reaped, so that
// a pid the kernel gives out again later is not taken for a flash.
std::set<pid_t> s_Daemons;

}

std::string Flash::Unavailable()
{
#ifndef VX_FLASH_PROGRAM
    return "the tests' flash (vx_flash) is not built here: libfuse3 was not found when the tree was configured";
#else
    if (::access("/dev/fuse", R_OK | W_OK) != 0)
    {
        return std::string("the tests' flash needs /dev/fuse: ") + std::strerror(errno);
    }
    if (::geteuid() != 0)
    {
        return "the tests' flash is mounted by root only";
    }
    return std::string();
#endif
}

std::string Flash::UnitUnavailable(const std::string& Namespaces)
{
    if (!CanUseNetworkNamespace())
    {
        return "network and mount namespaces cannot be made here (needs root and unshare): " + Namespaces;
    }
    const std::string flash = Unavailable();
    if (!flash.empty())
    {
        return flash;
    }
    return EmulationRefusesMulticastInterface() ? NO_MULTICAST_INTERFACE : std::string();
}

bool Flash::IsFlashProcess(pid_t Pid)
{
    std::lock_guard<std::mutex> guard(s_DaemonsMutex);
    return s_Daemons.count(Pid) != 0;
}

Flash::~Flash()
{
    // What Unmount reports is dropped here; a test that wants to know calls Unmount itself first.
    Unmount();
}

std::string Flash::Mount(const std::string& Backing, const std::string& MountPoint)
{
    const std::string unavailable = Unavailable();
    if (!unavailable.empty())
    {
        return unavailable;
    }
#ifdef VX_FLASH_PROGRAM
    int ends[2];
    // Close-on-exec keeps both ends out of other programs the test starts; the daemon's child
    // clears the flag on its own end only.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
    {
        return std::string("socketpair: ") + std::strerror(errno);
    }
    // The daemon's command line is made before the fork (see ExecArguments).
    const std::vector<std::string> words = {VX_FLASH_PROGRAM, Backing, MountPoint, std::to_string(ends[1])};
    std::vector<char*> argv = ExecArguments(words);
    const pid_t daemon = ::fork();
    if (daemon < 0)
    {
        ::close(ends[0]);
        ::close(ends[1]);
        return std::string("fork: ") + std::strerror(errno);
    }
    if (daemon == 0)
    {
        // Its own process group: a test's kill of a group of programs
        // leaves the flash under them serving.
        ::setpgid(0, 0);
        // A test process that ends without unmounting takes the flash with
        // it.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // Its end of the pair is the one descriptor it keeps across exec.
        ::fcntl(ends[1], F_SETFD, 0);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(ends[1]);
    {
        std::lock_guard<std::mutex> guard(s_DaemonsMutex);
        s_Daemons.insert(daemon);
    }
    // All three are set before the first Ask: Ask reads from m_Control, and Unmount needs the
    // others to clean up after a mount that failed.
    m_Daemon = daemon;
    m_Control = ends[0];
    m_MountPoint = MountPoint;
    // An empty command sends nothing and only waits for the line the daemon sends of its own
    // accord once it has started.
    const std::string ready = Ask("", "");
    if (ready != "ready")
    {
        Unmount();
        return "the flash did not mount at " + MountPoint + ": " + (ready.empty() ? "no answer" : ready);
    }
    return std::string();
#else
    (void)Backing;
    (void)MountPoint;
    return unavailable;
#endif
}

std::string Flash::Unmount()
{
    // No descriptor of the flash outlives it.
    KeptDescriptors::CloseAll();
    // Makes a second call harmless, such as the destructor's after a test's own Unmount: m_Daemon
    // is -1 by then.
    if (m_Daemon <= 0)
    {
        return std::string();
    }
    std::string report;
    // MNT_DETACH takes the mount point away at once even if files on it are still open. The file
    // system itself lives until the last of them is closed, which is why the wait below has a
    // deadline and a kill.
    if (::umount2(m_MountPoint.c_str(), MNT_DETACH) != 0)
    {
        report = "umount " + m_MountPoint + ": " + std::strerror(errno);
    }
    ::close(m_Control);
    m_Control = -1;
    // The daemon ends once the kernel lets the file system go.
    ProgressDeadline deadline;
    int status = 0;
    // With WNOHANG, 0 means that the child still runs; its pid (now reaped) or an error ends the
    // loop.
    while (::waitpid(m_Daemon, &status, WNOHANG) == 0)
    {
        if (deadline.Passed())
        {
            ::kill(m_Daemon, SIGKILL);
            ::waitpid(m_Daemon, &status, 0);
            report += " the flash did not end: killed";
            break;
        }
        ::usleep(10000);
    }
    {
        std::lock_guard<std::mutex> guard(s_DaemonsMutex);
        s_Daemons.erase(m_Daemon);
    }
    m_Daemon = -1;
    return report;
}

void Flash::SyncsReachFlash(EnvGuard& Env) const
{
    // The shim and the variable belong together: the preload catches sync(), and the variable
    // names the file whose fsync it is turned into.
    PreloadSlowSyncShim(Env);
    Env.Set(FLASH_SYNC_VARIABLE, m_MountPoint + FLASH_SYNC_NAME);
}

void Flash::HoldsTheDatabase(EnvGuard& Env) const
{
    // Only the variables are set; the directories they name are not made here.
    const std::vector<std::pair<const char*, std::string>> roots = {
        {"PERSISTED_DATABASE_ROOT", m_MountPoint + "/persisted"},
        {"DATABASE_DIR_SYSTEM_DATA", m_MountPoint + "/persisted/SystemData"},
        {"DATABASE_DIR_PING_PARAMETERS", m_MountPoint + "/persisted/PingParameters"},
        {"BACKUP1_ROOT", m_MountPoint + "/backup1"},
        {"BACKUP2_ROOT", m_MountPoint + "/backup2"},
        {"BACKUP_DATABASE_1_TAG_FILE", m_MountPoint + "/backup1/TagFile.txt"},
        {"BACKUP_DATABASE_2_TAG_FILE", m_MountPoint + "/backup2/TagFile.txt"},
    };
    for (const auto& root : roots)
    {
        Env.Set(root.first, root.second);
    }
}

// Failures come back as text that begins with "error". Callers that compare with "ok" pass that
// text on, and callers that read a number from it find none and return -1.
std::string Flash::Ask(const std::string& Command, const std::string& Terminator)
{
    if (m_Control < 0)
    {
        return "error the flash is not mounted";
    }
    if (!Command.empty())
    {
        const std::string line = Command + "\n";
        // MSG_NOSIGNAL turns a write to a daemon that has ended into an error answer; without it
        // SIGPIPE would end the test process.
        if (::send(m_Control, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size()))
        {
            return std::string("error the flash's control: ") + std::strerror(errno);
        }
    }
    // One line, or lines up to Terminator's.
    std::string answer;
    std::string line;
    ProgressDeadline deadline;
    while (!deadline.Passed())
    {
        struct pollfd wait = {m_Control, POLLIN, 0};
        // The short poll lets the loop look at the deadline again every tenth of a second while
        // nothing comes.
        if (::poll(&wait, 1, 100) <= 0)
        {
            continue;
        }
        char c = 0;
        // The test process closed its copy of the daemon's end after the fork, so the daemon's
        // death shows here as end of file. Reading one byte at a time leaves anything after the
        // answer's last newline in the socket.
        if (::read(m_Control, &c, 1) != 1)
        {
            return "error the flash ended";
        }
        if (c != '\n')
        {
            line += c;
            continue;
        }
        // Without a Terminator the first line is the answer. With "end", the lines "a", "b", "end"
        // give "a" and "b", each with its newline, and the terminator is left out.
        if (Terminator.empty() || line == Terminator)
        {
            return Terminator.empty() ? line : answer;
        }
        answer += line + "\n";
        line.clear();
        // Each line of a long answer counts as progress, so the deadline is for a daemon that
        // stalls, not for the length of its log.
        deadline.Progress("a line of the flash");
    }
    return "error the flash did not answer " + Command;
}

std::string Flash::Sync()
{
    const std::string answer = Ask("sync");
    return answer == "ok" ? std::string() : answer;
}

long long Flash::DurableOperations()
{
    std::istringstream answer(Ask("count"));
    long long count = -1;
    // A failed extraction stores 0 in count, so the state of the stream decides, not the value
    // count began with.
    return answer >> count ? count : -1;
}

long long Flash::HeldOperations()
{
    std::istringstream answer(Ask("count"));
    long long count = -1;
    long long held = -1;
    // The answer to "count" holds two numbers: "12 3" means 12 durable operations and 3 held.
    // DurableOperations reads the first of them only.
    return answer >> count >> held ? held : -1;
}

std::string Flash::FreezeAfter(long long Count)
{
    const std::string answer = Ask("freeze " + std::to_string(Count));
    return answer == "ok" ? std::string() : answer;
}

std::string Flash::FreezeAtMatch(long long Occurrence, const std::string& Pattern)
{
    const std::string answer = Ask("freeze-at " + std::to_string(Occurrence) + " " + Pattern);
    return answer == "ok" ? std::string() : answer;
}

std::string Flash::Thaw()
{
    const std::string answer = Ask("thaw");
    return answer == "ok" ? std::string() : answer;
}

std::vector<std::string> Flash::Operations()
{
    // The log has a line for each operation, so it is read up to the line "end" instead of as a
    // single line.
    std::istringstream answer(Ask("log", "end"));
    std::vector<std::string> operations;
    std::string line;
    while (std::getline(answer, line))
    {
        operations.push_back(line);
    }
    return operations;
}

std::string Flash::SetCosts(int FailingWriteMs, int SyncMs)
{
    const std::string answer = Ask("cost " + std::to_string(FailingWriteMs) + " " + std::to_string(SyncMs));
    return answer == "ok" ? std::string() : answer;
}

long long Flash::ChargedMs(pid_t Process)
{
    std::istringstream answer(Ask("charged " + std::to_string(static_cast<long long>(Process))));
    long long charged = -1;
    return answer >> charged ? charged : -1;
}

std::string Flash::Cut(CutPolicy_T Policy, unsigned Seed)
{
    // The cut ends every process of the unit. This one, which stands for
    // them where a test writes and reads the records itself, lets go of
    // the records' descriptors it kept as they would have: one of a file
    // replaced meanwhile still holds that file's room, which the durable
    // state the cut leaves may need.
    KeptDescriptors::CloseAll();
    // CUT_SEEDED with seed 7 is sent as "cut seeded 7"; the seed goes along whatever the policy.
    const std::string answer = Ask(std::string("cut ") + POLICY_NAMES[Policy] + " " + std::to_string(Seed));
    return answer == "ok" ? std::string() : answer;
}

}
