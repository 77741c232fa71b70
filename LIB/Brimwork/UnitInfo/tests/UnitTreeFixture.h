#ifndef UNIT_TREE_FIXTURE_H
#define UNIT_TREE_FIXTURE_H

// A fake unit for the unit information tests: the platform device, sysfs
// network entries, the version files and the configuration partition as
// plain files in a temporary tree that the platform roots point at; the
// stand-in "VersionInfo" first on PATH; the kernel release a test value;
// the debug log collected (osstest::LogCapture).

#include "ModelInfo.h"
#include "OSSTestSupport.h"
#include "PlatformPaths.h"
#include "TestSupport.h"

#include <QCoreApplication>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace unittest
{

// The kernel release the seam gives; empty: uname(2) fails.
inline std::string& KernelRelease()
{
    static std::string release = "2.6.35-R5.30";
    return release;
}

inline bool FakeKernelRelease(std::string& Release)
{
    if (KernelRelease().empty())
    {
        return false;
    }
    Release = KernelRelease();
    return true;
}

class UnitTree : public osstest::LogCapture
{
public:
    UnitTree()
    {
        const vxtest::TempTree& tree = Tree();
        CPlatformPaths::SetForTests(CPlatformPaths::ROOT_SYS, tree.MakeDir("sys"));
        CPlatformPaths::SetForTests(CPlatformPaths::ROOT_PROC, tree.MakeDir("proc"));
        CPlatformPaths::SetForTests(CPlatformPaths::ROOT_VERSION, tree.Path("VERSION"));
        CPlatformPaths::SetForTests(CPlatformPaths::ROOT_VERSION_LOWERCASE, tree.Path("version"));
        CPlatformPaths::SetForTests(CPlatformPaths::ROOT_MTD0, tree.Path("mtd0"));
        const char* path = std::getenv("PATH");
        m_Env.Set("PATH", std::string(FAKE_VERSIONINFO_DIR) + ":" + (path != nullptr ? path : "/usr/bin:/bin"));
        for (const char* name : {"MFD_MODEL_TYPE", "HARDWARE_CONFIG_NMEA1", "HARDWARE_CONFIG_NMEA2",
                                 "HARDWARE_DISABLE_INTERNAL_GPS", "RUNNING_UNDER_MEMORYSCAPE", "FAKE_VERSIONINFO_XLOADER",
                                 "FAKE_VERSIONINFO_UBOOT", "FAKE_VERSIONINFO_KERNEL", "FAKE_VERSIONINFO_VERSION",
                                 "FAKE_VERSIONINFO_LOG"})
        {
            m_Env.Unset(name);
        }
        KernelRelease() = "2.6.35-R5.30";
        CModelInfo::SetKernelReleaseSourceForTests(FakeKernelRelease);
    }
    ~UnitTree() { CModelInfo::SetKernelReleaseSourceForTests(nullptr); }

    // The platform device (Name "quarro" or "skelda") with these attributes.
    void Device(const std::map<std::string, std::string>& Attributes, const std::string& Name = "quarro")
    {
        const std::string dir = "sys/devices/platform/" + Name;
        Tree().MakeDir(dir);
        for (const auto& attribute : Attributes)
        {
            Tree().WriteFile(dir + "/" + attribute.first, attribute.second);
        }
    }
    // Network interfaces as sysfs lists them.
    void Interfaces(const std::vector<std::string>& Names)
    {
        for (const std::string& name : Names)
        {
            Tree().MakeDir("sys/class/net/" + name);
        }
    }
    void File(const std::string& Relative, const std::string& Content)
    {
        const std::string::size_type slash = Relative.rfind('/');
        if (slash != std::string::npos)
        {
            Tree().MakeDir(Relative.substr(0, slash));
        }
        Tree().WriteFile(Relative, Content);
    }
    void Set(const std::string& Name, const std::string& Value) { m_Env.Set(Name, Value); }

    // The program's arguments as QCoreApplication gives them (one
    // application per test process).
    void Arguments(const std::vector<std::string>& Arguments)
    {
        m_Words = Arguments;
        m_Words.insert(m_Words.begin(), "unit_test");
        for (std::string& word : m_Words)
        {
            m_Argv.push_back(&word[0]);
        }
        m_Argc = static_cast<int>(m_Argv.size());
        m_Application.reset(new QCoreApplication(m_Argc, m_Argv.data()));
    }

private:
    vxtest::EnvGuard m_Env;
    std::vector<std::string> m_Words;
    std::vector<char*> m_Argv;
    int m_Argc = 0;
    std::unique_ptr<QCoreApplication> m_Application;
};

}

#endif
