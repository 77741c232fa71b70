#ifndef BRIMWORK_PLATFORM_PATHS_H
#define BRIMWORK_PLATFORM_PATHS_H

// The fixed platform paths of the display-side code. Each is used as the
// platform defines it; tests point one or more of them into a temporary tree
// with SetForTests. There is deliberately no environment override, so a
// production program always reads the unit's own files.

#include <initializer_list>
#include <string>

class CPlatformPaths
{
public:
    enum Root_T
    {
        ROOT_TESSALINE, // "/tessaline": the unit's data and configuration partitions
        ROOT_SYS,       // "/sys"
        ROOT_PROC,      // "/proc"
        ROOT_MTD0,      // "/dev/mtd0": the boot flash
        ROOT_VERSION,   // "/VERSION": the software version file
        ROOT_VERSION_LOWERCASE, // "/version": its name on older units
        ROOT_TMP,       // "/tmp"
        ROOT_AVAHI,     // "/etc/avahi"
        ROOT_COUNT
    };

    // The root's current path: the platform's own, or the test's. The
    // pointer stays valid for the life of the process and the call takes no
    // lock, so it may be used where allocation is not allowed.
    static const char* Root(Root_T Root);

    // Root(Root) followed by Below ("/Data/DebugLevel.conf").
    static std::string Path(Root_T Root, const char* Below = "");

    // Tests only: makes Root name Path from now on (an empty Path restores
    // the platform's own). Call before the code under test starts threads
    // that read the root.
    static void SetForTests(Root_T Root, const std::string& Path);
    // Tests only: every root except those in Keep to its name in Tree
    // (Tree + "/tessaline", "/sys", "/proc", "/mtd0", "/VERSION", "/version",
    // "/tmp", "/avahi"), as a program that a test starts sees a fake unit.
    static void SetTreeForTests(const std::string& Tree, std::initializer_list<Root_T> Keep = {});
    // Tests only: every root back to the platform's own.
    static void ResetForTests();
};

#endif
