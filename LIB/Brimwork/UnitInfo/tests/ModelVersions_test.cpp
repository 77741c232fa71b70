// Versions of the unit: the version files, "VersionInfo" (a stand-in on
// PATH), the kernel release, and the file and program utilities.

#include "ModelInfo.h"
#include "UnitTreeFixture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace
{

// Each test gets its own tree and environment through m_Unit. Files and FAKE_VERSIONINFO variables
// meant for the constructor have to be set before a CModelInfo is created, while later calls on
// the model see what is set at that time.
class ModelVersionsTest : public ::testing::Test
{
protected:
    unittest::UnitTree m_Unit;
};

TEST_F(ModelVersionsTest, VersionsFromFilesAndVersionInfo)
{
    // Upper-case VERSION and lower-case version exist together here and in the Chart directory,
    // and the upper-case one must win. Only the first line is taken.
    m_Unit.File("VERSION", "OS 4.2.1\nsecond line\n");
    m_Unit.File("version", "lower-case file\n");
    m_Unit.File("tessaline/Chart/VERSION", "Chart 9\n");
    m_Unit.File("tessaline/Chart/version", "older chart\n");
    // Has no newline at the end; the text must still be read in full.
    m_Unit.File("tessaline/Chart/version.jeppesen", "J 2024");
    m_Unit.File("tessaline/UserData/version.media", "\nsecond\n");
    m_Unit.Set("FAKE_VERSIONINFO_XLOADER", "X-Loader 1.5");
    m_Unit.Set("FAKE_VERSIONINFO_UBOOT", "U-Boot 2010.06");
    m_Unit.Set("FAKE_VERSIONINFO_KERNEL", "R5.30");
    CModelInfo model;
    // The number is major times 100 plus minor, so v13.31 becomes 1331; the build number stays
    // text to keep its leading zeros.
    EXPECT_EQ(1331u, model.m_SoftwareVersion);
    EXPECT_EQ("00095", model.m_BuildNumber);
    EXPECT_EQ("v13.31-00095", model.m_SoftwareVersionText);
    EXPECT_EQ("OS 4.2.1", model.m_OsVersion);
    EXPECT_EQ("Chart 9", model.m_NavionicsChartVersion);
    EXPECT_EQ("J 2024", model.m_JeppesenChartVersion);
    EXPECT_EQ("", model.m_Kq5ChartVersion);
    EXPECT_EQ("", model.m_MediaVersion) << "an empty first line, without its newline";
    EXPECT_EQ("X-Loader 1.5", model.m_PrimaryBootVersion) << "standard error is not read";
    EXPECT_EQ("U-Boot 2010.06", model.m_SecondaryBootVersion);
    EXPECT_EQ("R5.30 (2.6.35)", model.m_KernelVersion);
}

TEST_F(ModelVersionsTest, FallbackVersionFiles)
{
    // Without an upper-case VERSION beside them, the lower-case files are used.
    m_Unit.File("version", "lower-case file\n");
    m_Unit.File("tessaline/Chart/version", "older chart\n");
    m_Unit.File("tessaline/Chart/version.kq5", "kq5 7\r\n");
    CModelInfo model;
    EXPECT_EQ("lower-case file", model.m_OsVersion);
    EXPECT_EQ("older chart", model.m_NavionicsChartVersion);
    // Reading a file strips less than TrimNewLine does, which also takes off carriage returns.
    EXPECT_EQ("kq5 7\r", model.m_Kq5ChartVersion) << "only the newline goes";
    EXPECT_EQ("", model.m_PrimaryBootVersion) << "VersionInfo answered nothing";
}

TEST_F(ModelVersionsTest, KernelVersionFromVersionInfoAndRelease)
{
    struct Case_T
    {
        const char* m_Product;  // VersionInfo --kernel; null: no answer
        const char* m_Release;  // empty: uname fails
        const char* m_Expected;
    };
    // A release ending in a dash and the product version is cut there: 2.6.35-R5.30 gives R5.30
    // (2.6.35), and -R5.30 leaves nothing between the brackets. A match at the very start, or
    // none, gives the product alone. With no answer from VersionInfo the release is used whole,
    // and with neither the caller's text stays unchanged.
    const Case_T cases[] = {
        {"R5.30", "2.6.35-R5.30", "R5.30 (2.6.35)"},
        {"R5.30", "R5.30-2.6.35", "R5.30"},
        {"R5.30", "3.0.0", "R5.30"},
        {"R5.30", "", "R5.30"},
        {"R5.30", "-R5.30", "R5.30 ()"},
        {nullptr, "2.6.35-R5.30", "2.6.35-R5.30"},
        {nullptr, "", "kept"},
    };
    for (const Case_T& c : cases)
    {
        CModelInfo model;
        if (c.m_Product != nullptr)
        {
            m_Unit.Set("FAKE_VERSIONINFO_KERNEL", c.m_Product);
        }
        else
        {
            m_Unit.Set("FAKE_VERSIONINFO_KERNEL", "");
            ::unsetenv("FAKE_VERSIONINFO_KERNEL");
        }
        // Assigned after construction, so it affects the direct ReadKernelVersion call below and
        // not the values the constructor has already read.
        unittest::KernelRelease() = c.m_Release;
        std::string text = "kept";
        // Started after the model is built, so that messages from the constructor's own reads are
        // not counted.
        vxtest::StdoutCapture capture;
        model.ReadKernelVersion(text);
        const std::string printed = capture.Stop();
        EXPECT_EQ(c.m_Expected, text) << c.m_Release;
        // The error must appear exactly in the rows without an answer from VersionInfo; a failing
        // uname alone prints nothing of the kind.
        EXPECT_EQ(c.m_Product == nullptr, printed.find("CModelInfo::ExecuteShellCommand() fgets error") != std::string::npos)
            << printed;
    }
}

// Under the memory debugger no program runs: the boot versions stay empty
// and so does the kernel version (the empty answer stands at the start of
// the release).
TEST_F(ModelVersionsTest, NothingRunsUnderMemoryscape)
{
    const std::string log = m_Unit.Tree().Path("versioninfo.log");
    m_Unit.Set("FAKE_VERSIONINFO_LOG", log);
    m_Unit.Set("FAKE_VERSIONINFO_XLOADER", "X-Loader 1.5");
    m_Unit.Set("FAKE_VERSIONINFO_KERNEL", "R5.30");
    {
        CModelInfo model;
        EXPECT_EQ("X-Loader 1.5", model.m_PrimaryBootVersion);
    }
    ASSERT_TRUE(m_Unit.Tree().Exists("versioninfo.log")) << "the stand-in logs its calls";
    ::unlink(log.c_str());
    m_Unit.Set("RUNNING_UNDER_MEMORYSCAPE", "1");
    CModelInfo model;
    EXPECT_EQ("", model.m_PrimaryBootVersion);
    EXPECT_EQ("", model.m_SecondaryBootVersion);
    EXPECT_EQ("", model.m_KernelVersion);
    EXPECT_FALSE(m_Unit.Tree().Exists("versioninfo.log"));
}

TEST_F(ModelVersionsTest, VersionNumberFromAProgram)
{
    struct Case_T
    {
        const char* m_Answer;  // null: prints nothing
        bool m_Result;
        unsigned m_Version;
    };
    // V2.5 gives 2 * 100 + 5 = 205. Only two digits of the minor part count, so V2.123 gives 200 +
    // 12 = 212. A leading V or v is required, a doubled one is accepted, and a missing minor part
    // or the four-digit major 1234 is refused.
    const Case_T cases[] = {
        {"V2.5", true, 205},   {"v13.31-00095", true, 1331}, {"2.5", false, 0},     {"V2", false, 0},
        {"V1234.5", false, 0}, {"vv2.5", true, 205},         {"V2.123", true, 212}, {nullptr, false, 0},
    };
    CModelInfo model;
    for (const Case_T& c : cases)
    {
        if (c.m_Answer != nullptr)
        {
            m_Unit.Set("FAKE_VERSIONINFO_VERSION", c.m_Answer);
        }
        else
        {
            ::unsetenv("FAKE_VERSIONINFO_VERSION");
        }
        // 7 is none of the expected versions, so finding it afterwards shows that a failed call
        // left the output alone.
        unsigned version = 7;
        vxtest::StdoutCapture capture;
        EXPECT_EQ(c.m_Result, model.GetVersionNumberFromApp(FAKE_VERSIONINFO, version)) << c.m_Answer;
        const std::string printed = capture.Stop();
        EXPECT_EQ(c.m_Result ? c.m_Version : 7u, version) << c.m_Answer;
        // Text that cannot be parsed fails silently; the fgets message belongs only to a program
        // that prints nothing.
        EXPECT_EQ(c.m_Answer == nullptr, printed == "CModelInfo::GetVersionNumberFromApp() fgets error\n") << printed;
    }
    unsigned version = 7;
    EXPECT_FALSE(model.GetVersionNumberFromApp(m_Unit.Tree().Path("missing").c_str(), version));
    // The path is one argument, never shell text: a program whose name
    // holds shell syntax runs as itself.
    m_Unit.Set("FAKE_VERSIONINFO_VERSION", "V3.07");
    const std::string odd = m_Unit.Tree().Path("v$(touch injected);touch injected");
    ASSERT_EQ(0, ::symlink(FAKE_VERSIONINFO, odd.c_str()));
    EXPECT_TRUE(model.GetVersionNumberFromApp(odd.c_str(), version));
    EXPECT_EQ(307u, version);
    EXPECT_NE(0, ::access("injected", F_OK));
    // A name without a directory is the file here, not a program on PATH.
    char* here = ::getcwd(nullptr, 0);
    // getcwd with a null buffer allocates the path itself, so it has to be freed once the
    // directory has been restored.
    ASSERT_NE(nullptr, here);
    ASSERT_EQ(0, ::chdir(m_Unit.Tree().Root().c_str()));
    version = 7;
    // Results are kept in variables and checked only after the old directory is back.
    const bool relative = model.GetVersionNumberFromApp("v$(touch injected);touch injected", version);
    const bool onPath = model.GetVersionNumberFromApp("VersionInfo", version);
    ASSERT_EQ(0, ::chdir(here));
    std::free(here);
    EXPECT_TRUE(relative);
    EXPECT_FALSE(onPath) << "VersionInfo is on PATH but not here";
    // The version was reset to 7, so 307 comes from the relative call, and the failed VersionInfo
    // call after it did not change it.
    EXPECT_EQ(307u, version);
    EXPECT_FALSE(m_Unit.Tree().Exists("injected"));
}

TEST_F(ModelVersionsTest, FileUtilities)
{
    CModelInfo model;
    struct Case_T
    {
        const char* m_Content;  // null: no file
        bool m_Result;
        const char* m_Text;
    };
    // An empty file counts as read: the result is true, the text becomes empty and the fgets error
    // is printed. A missing file returns false, prints no such error and keeps the old text.
    const Case_T cases[] = {
        {"first\nsecond\n", true, "first"}, {"no newline", true, "no newline"}, {"\n", true, ""},
        {"", true, ""},                     {nullptr, false, "kept"},
    };
    for (const Case_T& c : cases)
    {
        const std::string path = m_Unit.Tree().Path("info");
        ::unlink(path.c_str());
        if (c.m_Content != nullptr)
        {
            m_Unit.File("info", c.m_Content);
        }
        std::string text = "kept";
        vxtest::StdoutCapture capture;
        EXPECT_EQ(c.m_Result, model.ReadInfoFromFile(path.c_str(), text));
        const std::string printed = capture.Stop();
        EXPECT_EQ(c.m_Text, text);
        EXPECT_EQ(c.m_Content != nullptr && c.m_Content[0] == '\0',
                  printed == "CModelInfo::ReadInfoFromFile() fgets error\n");
    }
    std::string long_line(3000, 'x');
    m_Unit.File("long", long_line + "\n");
    std::string text;
    EXPECT_TRUE(model.ReadInfoFromFile(m_Unit.Tree().Path("long").c_str(), text));
    // A line of 3000 characters is cut to 1023, the most that one fgets call with a size of 1024
    // can deliver.
    EXPECT_EQ(1023u, text.size());

    char path[] = "/usr/bin/VersionInfo";
    EXPECT_STREQ("VersionInfo", CModelInfo::GetLeafName(path));
    char leaf[] = "leaf";
    EXPECT_STREQ("leaf", CModelInfo::GetLeafName(leaf));
    // With a trailing slash nothing follows the last separator, so the leaf name is empty.
    char dir[] = "/dir/";
    EXPECT_STREQ("", CModelInfo::GetLeafName(dir));

    // Carriage returns and newlines are removed from the end in whatever order and number they
    // come.
    std::string trimmed = "line\r\n\n\r";
    CModelInfo::TrimNewLine(trimmed);
    EXPECT_EQ("line", trimmed);

    m_Unit.File("dated", "x");
    const std::string dated = m_Unit.Tree().Path("dated");
    // 1700000000 seconds after the epoch is 14 November 2023, 22:13:20 in UTC. Both the access and
    // the modification time are set.
    struct timeval times[2] = {{1700000000, 0}, {1700000000, 0}};
    ASSERT_EQ(0, ::utimes(dated.c_str(), times));
    // The expected text is in UTC, so the zone is fixed and tzset makes the C library take it up;
    // otherwise the hour would depend on the machine.
    m_Unit.Set("TZ", "UTC");
    tzset();
    std::string modified = "kept";
    EXPECT_TRUE(model.GetModifiedTimeFromFile(dated.c_str(), modified));
    EXPECT_EQ("Tue 14 Nov 2023 22:13:20", modified);
    modified = "kept";
    EXPECT_FALSE(model.GetModifiedTimeFromFile(m_Unit.Tree().Path("missing").c_str(), modified));
    EXPECT_EQ("kept", modified);
}

TEST_F(ModelVersionsTest, TouchscreenVersionFromSysfs)
{
    {
        // This model is built while the sysfs file does not exist, which must give an empty
        // version. A second one is needed below, because the value is read during construction.
        CModelInfo model;
        EXPECT_EQ("", model.m_TouchscreenVersion);
    }
    m_Unit.File("sys/devices/platform/omap_uart.2/tty/ttyO2/serio0/firmware_version", "TS 3.1\n");
    CModelInfo model;
    EXPECT_EQ("TS 3.1", model.m_TouchscreenVersion);
}

}
