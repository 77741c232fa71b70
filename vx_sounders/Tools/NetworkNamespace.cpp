#include "NetworkNamespace.h"

#include "DecimalText.h"
#include "DirectoryEntries.h"

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>

namespace NetworkNamespace
{

namespace
{

const char* const NAMED_DIR = "/run/netns";
// The machine's first PID namespace: its inode number is fixed
// (PROC_PID_INIT_INO).
const char* const INITIAL_PID_NAMESPACE = "pid:[4026531836]";

typedef std::chrono::steady_clock Clock_T;
const std::chrono::milliseconds TERM_AGAIN(500);
const std::chrono::seconds TERM_FOR(3);
const std::chrono::seconds KILL_FOR(2);
const int LOOK_MS = 50;

// The process id that Name of a /proc entry is; false for other entries.
bool ProcessId(const std::string& Name, pid_t* Pid)
{
    int64_t value = 0;
    if (Name.empty() || !DecimalText::IsDigit(Name[0]) ||
        !DecimalText::ParseWhole(Name.data(), Name.size(), 1, DecimalText::INT32_HIGH, value))
    {
        return false;
    }
    *Pid = static_cast<pid_t>(value);
    return true;
}

bool SameFile(const struct stat& One, const struct stat& Other)
{
    return One.st_dev == Other.st_dev && One.st_ino == Other.st_ino;
}

// The text of the link at Path ("pid:[4026531836]"); empty when there is none.
std::string LinkText(const std::string& Path)
{
    char text[64];
    const ssize_t length = ::readlink(Path.c_str(), text, sizeof(text));
    return length > 0 && static_cast<size_t>(length) < sizeof(text) ? std::string(text, static_cast<size_t>(length))
                                                                      : std::string();
}

std::string PidNamespaceOf(const std::string& Entry)
{
    return LinkText("/proc/" + Entry + "/ns/pid");
}

// The numbers of the "NSpid:" line of the /proc entry Entry: the process's
// id in each PID namespace from /proc's own down to the process's.
std::vector<std::string> NamespacePids(const std::string& Entry)
{
    std::ifstream status("/proc/" + Entry + "/status");
    std::string line;
    while (std::getline(status, line))
    {
        if (line.compare(0, 6, "NSpid:") == 0)
        {
            std::istringstream words(line.substr(6));
            std::vector<std::string> pids;
            for (std::string pid; words >> pid;)
            {
                pids.push_back(pid);
            }
            return pids;
        }
    }
    return std::vector<std::string>();
}

// The process id in its own PID namespace of the process whose /proc entry
// is Entry; 0 when there is none.
pid_t InnermostPid(const std::string& Entry)
{
    const std::vector<std::string> pids = NamespacePids(Entry);
    pid_t pid = 0;
    return !pids.empty() && ProcessId(pids.back(), &pid) ? pid : 0;
}

// True when /proc lists the processes of this process's PID namespace by
// their numbers there: it has one number in it.
bool ProcIsOwn()
{
    return NamespacePids("self").size() == 1;
}

void SendToAll(const std::vector<pid_t>& Pids, int Signal)
{
    for (pid_t pid : Pids)
    {
        ::kill(pid, Signal);
    }
}

// Sends Signal to the namespace's processes now and then every Again,
// until none is left (true) or For has passed.
bool SignalUntilGone(const std::string& Name, int Signal, Clock_T::duration Again, Clock_T::duration For)
{
    const Clock_T::time_point end = Clock_T::now() + For;
    Clock_T::time_point next = Clock_T::now();
    for (;;)
    {
        const std::vector<pid_t> pids = Processes(Name);
        if (pids.empty())
        {
            return true;
        }
        const Clock_T::time_point now = Clock_T::now();
        if (now >= end)
        {
            return false;
        }
        if (now >= next)
        {
            SendToAll(pids, Signal);
            next = now + Again;
        }
        ::poll(nullptr, 0, LOOK_MS);
    }
}

}

std::vector<std::string> Names()
{
    return DirectoryEntries(NAMED_DIR);
}

std::vector<pid_t> Processes(const std::string& Name, size_t* Unreachable)
{
    std::vector<pid_t> pids;
    size_t unreachable = 0;
    struct stat named;
    struct stat own;
    // A name given to this process's own namespace (the machine's) never
    // makes its processes a run's.
    if (::stat((std::string(NAMED_DIR) + "/" + Name).c_str(), &named) == 0 &&
        !(::stat("/proc/self/ns/net", &own) == 0 && SameFile(named, own)))
    {
        const std::string ownPidNamespace = OwnPidNamespace();
        const bool procIsOwn = ProcIsOwn();
        for (const std::string& entry : DirectoryEntries("/proc"))
        {
            struct stat space;
            pid_t pid = 0;
            if (!ProcessId(entry, &pid) || ::stat(("/proc/" + entry + "/ns/net").c_str(), &space) != 0 ||
                !SameFile(space, named))
            {
                continue;
            }
            // Listed by a /proc of an outer namespace: a process of this
            // one has its number here last in its list.
            pid = procIsOwn ? pid : (PidNamespaceOf(entry) == ownPidNamespace ? InnermostPid(entry) : 0);
            if (pid > 0)
            {
                pids.push_back(pid);
            }
            else
            {
                ++unreachable;
            }
        }
    }
    if (Unreachable != nullptr)
    {
        *Unreachable = unreachable;
    }
    return pids;
}

bool StopProcesses(const std::string& Name)
{
    const bool gone = SignalUntilGone(Name, SIGTERM, TERM_AGAIN, TERM_FOR) ||
                      SignalUntilGone(Name, SIGKILL, std::chrono::milliseconds(LOOK_MS), KILL_FOR);
    size_t unreachable = 0;
    Processes(Name, &unreachable);
    return gone && unreachable == 0;
}

std::string OwnPidNamespace()
{
    return LinkText("/proc/self/ns/pid");
}

bool CanStopProcessesOf(const std::string& PidNamespace)
{
    const std::string own = OwnPidNamespace();
    if (own.empty())
    {
        return false;
    }
    if (PidNamespace == own)
    {
        return true;
    }
    // A /proc of another namespace: only this one's processes have their
    // numbers here.
    if (!ProcIsOwn())
    {
        return false;
    }
    if (own == INITIAL_PID_NAMESPACE)
    {
        return true;
    }
    for (const std::string& entry : DirectoryEntries("/proc"))
    {
        pid_t pid = 0;
        if (!PidNamespace.empty() && ProcessId(entry, &pid) && PidNamespaceOf(entry) == PidNamespace)
        {
            return true;
        }
    }
    return false;
}

}
