#ifndef VX_TEST_PRIVATE_RUN_H
#define VX_TEST_PRIVATE_RUN_H

// A /run of the calling process's own, for what runs the run command
// (sounder_run): a mount namespace of its own with a tmpfs over /run, so
// that the runs' lock files (/run/lock) and named network namespaces
// (/run/netns) that it makes, sees or removes are its own, and no other
// run on the machine meets them. ip netns makes /run/netns a shared mount
// of its own there and binds its namespaces in it, as on the machine's
// own /run; they go when the last process of the mount namespace ends.

#include "FullDisk.h"

#include <limits.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace vxtest
{

// Call while the process has one thread (a mount namespace cannot be made
// otherwise). This program and the files Keep stay visible where they lie
// below /run. "" when made, else why not.
inline std::string PrivateRun(std::vector<std::string> Keep = std::vector<std::string>())
{
    char self[PATH_MAX] = {0};
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (length > 0)
    {
        Keep.push_back(std::string(self, static_cast<size_t>(length)));
    }
    const std::string report = OwnMountNamespace();
    return report.empty() ? MountTmpfsKeeping("/run", "mode=0755", Keep) : report;
}

}

#endif
