#include "NetworkNamespace.h"

#include "DecimalText.h"

#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <string>

namespace NetworkNamespace
{

namespace
{

const char* const NAMED_DIR = "/run/netns";

typedef std::chrono::steady_clock Clock_T;
const std::chrono::milliseconds TERM_AGAIN(500);
const std::chrono::seconds TERM_FOR(3);
const std::chrono::seconds KILL_FOR(2);
const int LOOK_MS = 50;

// The names in Dir (without "." and "..").
std::vector<std::string> Entries(const char* Dir)
{
    std::vector<std::string> names;
    DIR* directory = ::opendir(Dir);
    if (directory == nullptr)
    {
        return names;
    }
    while (const struct dirent* entry = ::readdir(directory))
    {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
        {
            names.push_back(name);
        }
    }
    ::closedir(directory);
    return names;
}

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
    return Entries(NAMED_DIR);
}

std::vector<pid_t> Processes(const std::string& Name)
{
    std::vector<pid_t> pids;
    struct stat named;
    struct stat own;
    // A name given to this process's own namespace (the machine's) never
    // makes its processes a run's.
    if (::stat((std::string(NAMED_DIR) + "/" + Name).c_str(), &named) != 0 ||
        (::stat("/proc/self/ns/net", &own) == 0 && SameFile(named, own)))
    {
        return pids;
    }
    for (const std::string& entry : Entries("/proc"))
    {
        struct stat space;
        pid_t pid = 0;
        if (ProcessId(entry, &pid) && ::stat(("/proc/" + entry + "/ns/net").c_str(), &space) == 0 &&
            SameFile(space, named))
        {
            pids.push_back(pid);
        }
    }
    return pids;
}

bool StopProcesses(const std::string& Name)
{
    return SignalUntilGone(Name, SIGTERM, TERM_AGAIN, TERM_FOR) ||
           SignalUntilGone(Name, SIGKILL, std::chrono::milliseconds(LOOK_MS), KILL_FOR);
}

}
