#ifndef ZENTROPD_AVAHI_TEST_SUPPORT_H
#define ZENTROPD_AVAHI_TEST_SUPPORT_H

// Helpers of the Zentropd tests: a mount namespace in which the runtime
// directories of the bus and the Avahi daemon are private and the test's own
// directory stands in for /etc/avahi/services, and the Avahi daemon control
// script. Call from a child made by RunInNetworkNamespace.

#include "FullDisk.h"
#include "TestSupport.h"

#include <limits.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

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
    std::string report = vxtest::OwnMountNamespace();
    if (!report.empty())
    {
        return report;
    }
    // The test's own files (this program, the control script) stay
    // visible where a tmpfs would hide them, as with a checkout under /tmp.
    char self[PATH_MAX] = {0};
    const ssize_t selfLength = readlink("/proc/self/exe", self, sizeof(self) - 1);
    const std::vector<std::string> ownFiles = {selfLength > 0 ? std::string(self, selfLength) : std::string(),
                                               ZENTROPD_AVAHI_CONTROL};
    for (const std::string& dir : TmpfsDirs)
    {
        if (!(report = vxtest::MountTmpfsKeeping(dir, "mode=0755", ownFiles)).empty())
        {
            return report;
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
