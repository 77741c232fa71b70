/*
 * Keeps one current path for each platform root in an atomic pointer that readers load without a
 * lock. The setters swap the pointer, either to a constant of the platform table or to a string
 * stored for good in a list that only grows. A string is stored before its pointer is published
 * with release order, which pairs with the acquire load in Root.
 */
#include "PlatformPaths.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <mutex>

namespace
{

const char* const c_PlatformRoots[CPlatformPaths::ROOT_COUNT] = {
    "/tessaline", "/sys", "/proc", "/dev/mtd0", "/VERSION", "/version", "/tmp", "/etc/avahi",
};

// Each root's name inside a test's fake unit tree.
const char* const c_TreeNames[CPlatformPaths::ROOT_COUNT] = {
    "/tessaline", "/sys", "/proc", "/mtd0", "/VERSION", "/version", "/tmp", "/avahi",
};

// The entries follow the order of Root_T, as do both tables above; a new root needs an entry in
// all three.
std::atomic<const char*> s_Roots[CPlatformPaths::ROOT_COUNT] = {
    {c_PlatformRoots[0]}, {c_PlatformRoots[1]}, {c_PlatformRoots[2]}, {c_PlatformRoots[3]},
    {c_PlatformRoots[4]}, {c_PlatformRoots[5]}, {c_PlatformRoots[6]}, {c_PlatformRoots[7]},
};

// Every path a test has set, kept for the life of the process: a reader may
// still hold the pointer of an earlier setting.
std::mutex s_TestPathsLock;
// A deque, because push_back leaves existing elements where they are; a growing vector would move
// the strings and could invalidate published pointers.
std::deque<std::string>& TestPaths()
{
    static std::deque<std::string> paths;
    return paths;
}

bool Valid(CPlatformPaths::Root_T Root)
{
    return Root >= 0 && Root < CPlatformPaths::ROOT_COUNT;
}

}

const char* CPlatformPaths::Root(Root_T Root)
{
    // A value outside the enum gives an empty string, so callers never get a null pointer.
    return Valid(Root) ? s_Roots[Root].load(std::memory_order_acquire) : "";
}

std::string CPlatformPaths::Path(Root_T Root, const char* Below)
{
    std::string path = CPlatformPaths::Root(Root);
    if (Below != nullptr)
    {
        path += Below;
    }
    return path;
}

void CPlatformPaths::SetForTests(Root_T Root, const std::string& Path)
{
    if (!Valid(Root))
    {
        return;
    }
    if (Path.empty())
    {
        s_Roots[Root].store(c_PlatformRoots[Root], std::memory_order_release);
        return;
    }
    std::lock_guard<std::mutex> hold(s_TestPathsLock);
    TestPaths().push_back(Path);
    s_Roots[Root].store(TestPaths().back().c_str(), std::memory_order_release);
}

void CPlatformPaths::SetTreeForTests(const std::string& Tree, std::initializer_list<Root_T> Keep)
{
    for (int root = 0; root < ROOT_COUNT; ++root)
    {
        // With Tree "/t", ROOT_MTD0 becomes "/t/mtd0", while a root in Keep retains its current
        // setting, even one from an earlier test call.
        if (std::find(Keep.begin(), Keep.end(), root) == Keep.end())
        {
            SetForTests(static_cast<Root_T>(root), Tree + c_TreeNames[root]);
        }
    }
}

void CPlatformPaths::ResetForTests()
{
    for (int root = 0; root < ROOT_COUNT; ++root)
    {
        s_Roots[root].store(c_PlatformRoots[root], std::memory_order_release);
    }
}
