// Crash-log names and rotation in a real directory, and Init's answer to a
// directory it cannot use.

#include "CrashLogConfiguration.h"
#include "OSSTestSupport.h"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace
{

// Every entry but "." and "..", hidden ones included; a directory that cannot be opened gives an
// empty list.
std::vector<std::string> Listing(const std::string& Directory)
{
    std::vector<std::string> names;
    DIR* dir = opendir(Directory.c_str());
    if (dir == nullptr)
    {
        return names;
    }
    while (const struct dirent* entry = readdir(dir))
    {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
        {
            names.push_back(name);
        }
    }
    closedir(dir);
    // readdir returns entries in no set order, so they are sorted for comparison with a literal
    // list.
    std::sort(names.begin(), names.end());
    return names;
}

// The number is padded to at least four digits and never cut: 7 gives PFX_0007.log, 10000 gives
// PFX_10000.log.
std::string Numbered(const char* Prefix, int Number, const char* Extension)
{
    char name[64];
    std::snprintf(name, sizeof(name), "%s_%04d.%s", Prefix, Number, Extension);
    return name;
}

// Each test starts with an empty "logs" directory. m_Rel names it inside the temporary tree, for
// making files, and m_Dir is the path handed to the code under test; the two must change together.
class CrashLogNames : public ::testing::Test, public osstest::LogCapture
{
protected:
    CrashLogNames() : m_Rel("logs"), m_Dir(Tree().MakeDir(m_Rel)) {}

    // A fresh, empty log directory from now on.
    void FreshDirectory(const std::string& Relative)
    {
        m_Rel = Relative;
        m_Dir = Tree().MakeDir(Relative);
    }

    // First and Last are both included. The files hold one byte because an empty log would be
    // removed rather than counted.
    void Files(const char* Prefix, int First, int Last, const char* Extension = "log")
    {
        for (int i = First; i <= Last; ++i)
        {
            Tree().WriteFile(m_Rel + "/" + Numbered(Prefix, i, Extension), "x");
        }
    }
    // Returns the name without its directory. An empty name is passed back as it is, since substr
    // would throw on a start past its end.
    std::string Next(const char* Prefix, const char* Extension, unsigned MaxFiles)
    {
        std::string name;
        EXPECT_TRUE(CCrashLogConfiguration::GetNextFilename(m_Dir.c_str(), Prefix, Extension, MaxFiles, name));
        return name.empty() ? name : name.substr(m_Dir.size() + 1);
    }

    // Must stay declared before m_Dir, whose initializer reads it.
    std::string m_Rel;
    std::string m_Dir;
};

// Asking for a name does the rotation but creates no file, so a full directory is left with one
// log fewer than the limit, the room for the coming report.
TEST_F(CrashLogNames, NextNameAndRotation)
{
    struct Row
    {
        const char* Case;
        int First, Last;         // files PFX_First..Last.log made; First > Last: none
        std::vector<std::string> Extra;
        unsigned MaxFiles;
        std::string Expected;
        size_t Remaining;        // entries left in the directory
        std::vector<std::string> Empty;  // empty files made as well
    };
    // With logs 0 to 54 and a limit of 50, numbers 0 to 5 go, 49 stay and the next is 54 + 1 = 55.
    // With a limit of 1 nothing may stay, so there is no number to follow and the name is 0000. By
    // text PFX_9999 would sort after PFX_10001; by value 10001 is the highest, hence 10002.
    const std::vector<Row> rows = {
        {"empty", 1, 0, {}, 50, "PFX_0000.log", 0, {}},
        {"at the limit the oldest goes", 0, 49, {}, 50, "PFX_0050.log", 49, {}},
        {"55 files lose six", 0, 54, {}, 50, "PFX_0055.log", 49, {}},
        {"two digits are no log", 1, 0, {"PFX_12.log"}, 50, "PFX_0000.log", 1, {}},
        {"other prefix, other extension, other digits", 3, 3,
         {"PFXA_0007.log", "PFX_0009.bmp", "PFX_0008.log.gz", "PFX_00a1.log", "XPFX_0009.log"}, 50, "PFX_0004.log", 6,
         {}},
        {"past 9999 by value", 9998, 9999, {"PFX_10000.log", "PFX_10001.log"}, 50, "PFX_10002.log", 4, {}},
        {"a leading zero past four digits is no log", 5, 5, {"PFX_01234.log"}, 50, "PFX_0006.log", 2, {}},
        {"limit of one: all go, numbering starts again", 0, 2, {}, 1, "PFX_0000.log", 0, {}},
        {"limit of one, a single log", 5, 5, {}, 1, "PFX_0000.log", 0, {}},
        {"limit of two keeps the newest and numbers after it", 3, 5, {}, 2, "PFX_0006.log", 1, {}},
        // An empty file holds no report: it is removed and never counted, so
        // it never pushes out a log that holds one.
        {"an empty newest log at the limit pushes out none", 0, 48, {}, 50, "PFX_0049.log", 49, {"PFX_0049.log"}},
        {"empty logs are not numbered after", 0, 2, {}, 50, "PFX_0003.log", 3, {"PFX_0005.log"}},
    };
    int index = 0;
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.Case);
        // Each row gets a directory of its own, so files left by one row cannot change the count
        // of the next.
        FreshDirectory("logs" + std::to_string(index++));
        Files("PFX", row.First, row.Last);
        for (const std::string& extra : row.Extra)
        {
            Tree().WriteFile(m_Rel + "/" + extra, "x");
        }
        for (const std::string& empty : row.Empty)
        {
            Tree().WriteFile(m_Rel + "/" + empty, "");
        }
        EXPECT_EQ(row.Expected, Next("PFX", "log", row.MaxFiles));
        EXPECT_EQ(row.Remaining, Listing(m_Dir).size());
        // Only rows with fewer logs than the limit: logs 0 to 48 under a limit of 50 must keep
        // PFX_0000.log, even with an empty file beside them.
        if (row.First <= row.Last && row.MaxFiles > static_cast<unsigned>(row.Last - row.First + 1))
        {
            EXPECT_TRUE(Tree().Exists(m_Rel + "/" + Numbered("PFX", row.First, "log"))) << "the oldest log stays";
        }
    }
}

TEST_F(CrashLogNames, RotationDeletesTheSmallestNumbersAndOnlyOfItsOwnExtension)
{
    Files("PFX", 0, 54);
    Files("PFX", 0, 2, "bmp");
    EXPECT_EQ("PFX_0055.log", Next("PFX", "log", 50));
    const std::vector<std::string> left = Listing(m_Dir);
    // 49 logs under the limit of 50, plus the three bmp files, which neither count towards it nor
    // get deleted.
    EXPECT_EQ(49u + 3u, left.size());
    for (int i = 0; i <= 5; ++i)
    {
        EXPECT_EQ(left.end(), std::find(left.begin(), left.end(), Numbered("PFX", i, "log"))) << i;
    }
    EXPECT_NE(left.end(), std::find(left.begin(), left.end(), "PFX_0006.log"));
    // Numbering is per extension too: the highest bmp is 2, so 3 follows although the logs reach
    // 54.
    EXPECT_EQ("PFX_0003.bmp", Next("PFX", "bmp", 5));
}

TEST_F(CrashLogNames, APointInThePrefixIsLiteral)
{
    // Were the point a wildcard, this file would match the prefix A.B and the next number would be
    // 8 instead of 3.
    Tree().WriteFile("logs/AxB_0007.log", "x");
    Tree().WriteFile("logs/A.B_0002.log", "x");
    EXPECT_EQ("A.B_0003.log", Next("A.B", "log", 50));
    // The same for the point before the extension: a match here would give 0005.
    Tree().WriteFile("logs/PFX_0004xlog", "x");
    EXPECT_EQ("PFX_0000.log", Next("PFX", "log", 50));
}

// The odd entries carry well-formed names with numbers above the real logs, so counting even one
// would give a name past 0040. With logs 0 and 1 and a limit of 2, log 0 goes and 2 is next.
TEST_F(CrashLogNames, LinksPipesAndDirectoriesAreNeitherCountedNorDeleted)
{
    const std::string target = Tree().WriteFile("precious", "keep");
    ASSERT_EQ(0, symlink(target.c_str(), (m_Dir + "/PFX_0040.log").c_str()));
    ASSERT_EQ(0, symlink("/nonexistent", (m_Dir + "/PFX_0041.log").c_str()));
    ASSERT_EQ(0, mkfifo((m_Dir + "/PFX_0042.log").c_str(), 0644));
    Tree().MakeDir("logs/PFX_0043.log");
    Files("PFX", 0, 1);
    EXPECT_EQ("PFX_0002.log", Next("PFX", "log", 2));
    const std::vector<std::string> expected = {"PFX_0001.log", "PFX_0040.log", "PFX_0041.log", "PFX_0042.log",
                                               "PFX_0043.log"};
    EXPECT_EQ(expected, Listing(m_Dir));
    struct stat status;
    // The file behind the link must survive as well as the link itself.
    EXPECT_EQ(0, stat(target.c_str(), &status));
}

TEST_F(CrashLogNames, NoFilesAllowedOrNoListingGivesNoName)
{
    // A value set beforehand shows that a failed call leaves the caller's name untouched.
    std::string name = "kept";
    EXPECT_FALSE(CCrashLogConfiguration::GetNextFilename(m_Dir.c_str(), "PFX", "log", 0, name));
    EXPECT_FALSE(
        CCrashLogConfiguration::GetNextFilename(Tree().Path("missing").c_str(), "PFX", "log", 50, name));
    EXPECT_EQ("kept", name);
    EXPECT_TRUE(Contains("Cannot list crash log directory"));
}

// Init with a directory it cannot list: logged, not thrown; the handler is
// installed for every caught signal.
TEST_F(CrashLogNames, UnlistableDirectoryStillInstallsTheHandler)
{
    CCrashLogConfiguration configuration;
    EXPECT_NO_THROW(configuration.Init(Tree().Path("missing").c_str(), "PFX", "prog", "1.0", "7", 50, 0, nullptr));
    EXPECT_TRUE(Contains("Cannot list crash log directory"));
    // A null new action makes sigaction only report the current one. SA_ONSTACK matters for a
    // stack overflow, where the handler needs another stack to run on; SA_NODEFER leaves the
    // signal unblocked while its handler runs. Other flags are masked out of the comparison.
    for (const int signal : {SIGSEGV, SIGFPE, SIGILL, SIGBUS, SIGSYS, SIGABRT})
    {
        struct sigaction action;
        ASSERT_EQ(0, sigaction(signal, nullptr, &action));
        EXPECT_EQ(SA_SIGINFO | SA_NODEFER | SA_ONSTACK,
                  action.sa_flags & (SA_SIGINFO | SA_NODEFER | SA_ONSTACK)) << signal;
    }
    configuration.DeInit();
}

}
