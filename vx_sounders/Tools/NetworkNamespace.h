#ifndef NETWORK_NAMESPACE_H
#define NETWORK_NAMESPACE_H

// The named network namespaces of ip netns (/run/netns/<name>) and the
// processes in them. Every process of a run lives in its two namespaces
// whatever it forks or whichever session it makes, so they are found there
// by the run that stops them, or by the next one once the run was killed.

#include <sys/types.h>

#include <string>
#include <vector>

namespace NetworkNamespace
{

// The names of the named network namespaces.
std::vector<std::string> Names();

// The processes whose network namespace is the named one (as ip netns pids
// finds them); none when there is no such namespace.
std::vector<pid_t> Processes(const std::string& Name);

// Stops every process in the named namespace: SIGTERM, again to any still
// there every half second (one that a supervising task started in the
// meantime too), SIGKILL to those left after three seconds. True once none
// is left.
bool StopProcesses(const std::string& Name);

}

#endif
