#ifndef ZENTROPD_AVAHI_TEST_SUPPORT_H
#define ZENTROPD_AVAHI_TEST_SUPPORT_H

// Helpers of the Zentropd tests: a mount namespace in which the runtime
// directories of the bus and the Avahi daemon are private and the test's own
// directory stands in for /etc/avahi/services, and the Avahi daemon control
// script. Call from a child made by RunInNetworkNamespace.

#include "TestSupport.h"

#include <fcntl.h>
#include <limits.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

namespace zentropdtest
{

// Private mount namespace with tmpfs over each of TmpfsDirs (made where
// missing) and ServicesDir (made where missing, after the tmpfs mounts, so it
// may lie in one of them) bound over "/etc/avahi/services". Empty on success,
// else the failed step.
inline std::string PrivateMounts(const std::vector<std::string>& TmpfsDirs, const std::string& ServicesDir)
{
    if (unshare(CLONE_NEWNS) != 0)
    {
        return "unshare(CLONE_NEWNS)";
    }
    if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    {
        return "make / private";
    }
    // The test's own files (this program, the control script) stay
    // visible where a tmpfs would hide them, as with a checkout under /tmp:
    // the first directory below the tmpfs that holds them is bound back
    // from the directory as it was.
    char self[PATH_MAX] = {0};
    const ssize_t selfLength = readlink("/proc/self/exe", self, sizeof(self) - 1);
    const std::vector<std::string> ownFiles = {selfLength > 0 ? std::string(self, selfLength) : std::string(),
                                               ZENTROPD_AVAHI_CONTROL};
    for (const std::string& dir : TmpfsDirs)
    {
        mkdir(dir.c_str(), 0755);
        std::vector<std::string> keep;
        for (const std::string& file : ownFiles)
        {
            if (file.compare(0, dir.size() + 1, dir + "/") == 0)
            {
                const std::string top = file.substr(dir.size() + 1, file.find('/', dir.size() + 1) - dir.size() - 1);
                if (std::find(keep.begin(), keep.end(), top) == keep.end())
                {
                    keep.push_back(top);
                }
            }
        }
        const int before = keep.empty() ? -1 : open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (!keep.empty() && before < 0)
        {
            return "open " + dir;
        }
        if (mount("tmpfs", dir.c_str(), "tmpfs", 0, "mode=0755") != 0)
        {
            return "tmpfs on " + dir;
        }
        for (const std::string& top : keep)
        {
            const std::string target = dir + "/" + top;
            const std::string source = "/proc/self/fd/" + std::to_string(before) + "/" + top;
            mkdir(target.c_str(), 0755);
            if (mount(source.c_str(), target.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0)
            {
                close(before);
                return "bind back " + target;
            }
        }
        if (before >= 0)
        {
            close(before);
        }
    }
    mkdir("/etc/avahi/services", 0755);
    mkdir(ServicesDir.c_str(), 0755);
    if (!ServicesDir.empty() && mount(ServicesDir.c_str(), "/etc/avahi/services", nullptr, MS_BIND, nullptr) != 0)
    {
        return "bind " + ServicesDir;
    }
    return std::string();
}

inline bool AvahiControl(const std::vector<std::string>& Arguments)
{
    std::vector<std::string> argv = {ZENTROPD_AVAHI_CONTROL};
    argv.insert(argv.end(), Arguments.begin(), Arguments.end());
    return vxtest::RunProgram(argv) == 0;
}

// Stops the Avahi daemon and the bus of the namespace when it goes, so no
// daemon outlives the test however it ends.
class AvahiFinisher
{
public:
    AvahiFinisher() = default;
    ~AvahiFinisher() { AvahiControl({"finish"}); }
    AvahiFinisher(const AvahiFinisher&) = delete;
    AvahiFinisher& operator=(const AvahiFinisher&) = delete;
};

}

#endif
