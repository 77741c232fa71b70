// The ping task's small text files (ping rate, versions), written by path
// from the environment.

#include "PingTaskSupport.h"

#include "FileFaults.h"
#include "RecordingFactory.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <string>
#include <vector>

namespace
{

using vxtest::NUL;

class PingTaskSupportTest : public ::testing::Test
{
protected:
    void SetUp() override { m_Tree.MakeDir("np"); }

    // Names in the tree's directory "np", hidden ones included.
    std::vector<std::string> Names()
    {
        std::vector<std::string> names;
        DIR* dir = ::opendir(m_Tree.Path("np").c_str());
        while (dir != nullptr)
        {
            const struct dirent* entry = ::readdir(dir);
            if (entry == nullptr)
            {
                break;
            }
            const std::string name = entry->d_name;
            if (name != "." && name != "..")
            {
                names.push_back(name);
            }
        }
        if (dir != nullptr)
        {
            ::closedir(dir);
        }
        return names;
    }

    vxtest::TempTree m_Tree;
    vxtest::RecordingFactory m_Factory;
};

// A link, a FIFO or a directory at the path is refused and left as it is:
// nothing is written through the link, nothing waits for a FIFO's reader.
TEST_F(PingTaskSupportTest, APathThatIsNotARegularFileIsRefusedAndLeftAsItIs)
{
    const std::string target = m_Tree.WriteFile("outside.txt", "not the ping task's");
    const std::string path = m_Tree.Path("np/PingRate.txt");
    const std::map<std::string, int> codes = {{"link", ELOOP}, {"fifo", EINVAL}, {"directory", EISDIR}};
    for (const vxtest::NonRegularKind_T& row : vxtest::NonRegularKinds())
    {
        SCOPED_TRACE(row.m_Name);
        ASSERT_EQ(0, row.m_Plant(target, path));
        m_Factory.ClearEvents();
        const int code = codes.at(row.m_Name);
        EXPECT_EQ(code, PingTaskSupport::WriteTextFromStart(&m_Factory, path.c_str(), "45\n"));
        EXPECT_TRUE(m_Factory.HasEvent(3, code, "PingTaskSupport::WriteTextFromStart",
                                       "Text file is a link or not a regular file, refused " + path));
        struct stat info;
        ASSERT_EQ(0, ::lstat(path.c_str(), &info));
        EXPECT_FALSE(S_ISREG(info.st_mode));
        EXPECT_EQ(std::vector<std::string>{"PingRate.txt"}, Names());
        ASSERT_EQ(0, ::remove(path.c_str()));
    }
    EXPECT_EQ("not the ping task's", m_Tree.ReadFile("outside.txt"));
}

// A write that fails part way (here: the file size limit) leaves the file as
// it was, or no file, never an empty or cut one; the next write succeeds.
TEST_F(PingTaskSupportTest, AFailedWriteLeavesTheOldTextOrNoFile)
{
    const std::string path = m_Tree.Path("np/fpga-version.txt");
    for (const bool existing : {false, true})
    {
        SCOPED_TRACE(existing ? "existing file" : "no file");
        ::unlink(path.c_str());
        if (existing)
        {
            m_Tree.WriteFile("np/fpga-version.txt", "1.05" + NUL);
        }
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0)
        {
            ::signal(SIGXFSZ, SIG_IGN);
            const struct rlimit limit = {2, 2};
            ::setrlimit(RLIMIT_FSIZE, &limit);
            const KoraEventCode_T result = PingTaskSupport::WriteTextFromStart(&m_Factory, path.c_str(), "12.34");
            ::_exit(result != SUCCESS ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(child, ::waitpid(child, &status, 0));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        if (existing)
        {
            EXPECT_EQ("1.05" + NUL, m_Tree.ReadFile("np/fpga-version.txt"));
            EXPECT_EQ(std::vector<std::string>{"fpga-version.txt"}, Names());
        }
        else
        {
            EXPECT_TRUE(Names().empty());
        }
        EXPECT_EQ(0, PingTaskSupport::WriteTextFromStart(&m_Factory, path.c_str(), "12.34"));
        EXPECT_EQ("12.34" + NUL, m_Tree.ReadFile("np/fpga-version.txt"));
        EXPECT_EQ(std::vector<std::string>{"fpga-version.txt"}, Names());
    }
}

// A second name of a file elsewhere at the path is replaced as a name: the
// other file keeps its bytes.
TEST_F(PingTaskSupportTest, AHardLinkAtThePathIsReplacedNotWrittenThrough)
{
    const std::string target = m_Tree.WriteFile("outside.txt", "not the ping task's");
    const std::string path = m_Tree.Path("np/PingRate.txt");
    ASSERT_EQ(0, vxtest::PlantEntry("hard link", target, path));
    EXPECT_EQ(0, PingTaskSupport::WriteTextFromStart(&m_Factory, path.c_str(), "45\n"));
    EXPECT_EQ("not the ping task's", m_Tree.ReadFile("outside.txt"));
    EXPECT_EQ("45\n" + NUL + "the ping task's", m_Tree.ReadFile("np/PingRate.txt"));
}

// A file of the non-persisted database (kept in memory) is replaced without
// an fsync; any other is fsynced, so that a failing fsync fails the write
// and keeps the old text.
TEST_F(PingTaskSupportTest, OnlyAFileOutsideTheInMemoryDatabaseIsFsynced)
{
    vxtest::EnvGuard env;
    env.Set("NONPERSISTED_DATABASE_ROOT", m_Tree.Path("np"));
    const struct
    {
        const char* m_File;
        bool m_Durable;
    } rows[] = {{"np/fpga-version.txt", false}, {"kept/fpga-version.txt", true}};
    m_Tree.MakeDir("kept");
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.m_File);
        m_Tree.WriteFile(row.m_File, "1.05" + NUL);
        FileFaults::Arm(FileFaults::FSYNC, 1, EIO);
        const KoraEventCode_T result =
            PingTaskSupport::WriteTextFromStart(&m_Factory, m_Tree.Path(row.m_File).c_str(), "2.07");
        const bool fsynced = FileFaults::Fired();
        FileFaults::Disarm();
        EXPECT_EQ(row.m_Durable, fsynced);
        EXPECT_EQ(row.m_Durable ? EIO : 0, result);
        EXPECT_EQ((row.m_Durable ? "1.05" : "2.07") + NUL, m_Tree.ReadFile(row.m_File));
    }
}

}
