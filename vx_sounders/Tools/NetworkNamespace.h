#ifndef NETWORK_NAMESPACE_H
#define NETWORK_NAMESPACE_H

// The named network namespaces of ip netns (/run/netns/<name>) and the
// processes in them. Every process of a run lives in its two namespaces
// whatever it forks or whichever session it makes, so they are found there
// by the run that stops them, or by the next one once the run was killed.
// They are found in /proc, which lists only the processes of its own PID
// namespace and those below it, by their numbers there: a run knows which
// PID namespace's processes it can see and stop.

#include <sys/types.h>

#include <string>
#include <vector>

namespace NetworkNamespace
{

// The names of the named network namespaces.
std::vector<std::string> Names();

// The processes whose network namespace is the named one (as ip netns pids
// finds them), by their process ids in this process's PID namespace; none
// when there is no such namespace. Those that have no process id here (a
// /proc of an outer PID namespace lists processes of other namespaces too)
// are counted in *Unreachable.
std::vector<pid_t> Processes(const std::string& Name, size_t* Unreachable = nullptr);

// Stops every process in the named namespace: SIGTERM, again to any still
// there every half second (one that a supervising task started in the
// meantime too), SIGKILL to those left after three seconds. True once none
// is left (none that it cannot reach either).
bool StopProcesses(const std::string& Name);

// This process's PID namespace as /proc/self/ns/pid names it
// ("pid:[4026531836]"); empty when it cannot be read.
std::string OwnPidNamespace();

// True when every live process of the PID namespace PidNamespace (as
// OwnPidNamespace names one) is found in /proc and can be stopped from
// here: it is this process's own, or this process's is the machine's first
// (which sees every process), or it is one below this process's own with a
// process alive. False for any other (the machine's seen from a container,
// another container's, one that ended below another's), and for one not
// recorded (empty) but from the machine's first.
bool CanStopProcessesOf(const std::string& PidNamespace);

}

#endif
