// The watchdog FIFO with a real reader, the time-out file, clean-up, a full
// pipe and entries at the path that are not the writer's FIFO.

#include "FileFaults.h"
#include "OSSTestSupport.h"
#include "ProcessWatchdog.h"
#include "WatchdogWriter.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace
{

std::string Content(const std::string& Path)
{
    std::ifstream file(Path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

bool IsFifo(const std::string& Path)
{
    struct stat status;
    return lstat(Path.c_str(), &status) == 0 && S_ISFIFO(status.st_mode);
}

bool Exists(const std::string& Path)
{
    struct stat status;
    return lstat(Path.c_str(), &status) == 0;
}

size_t CountLines(const std::string& Text)
{
    size_t count = 0;
    for (const std::string& line : osstest::LogCapture::Lines())
    {
        count += line.find(Text) != std::string::npos ? 1 : 0;
    }
    return count;
}

class WatchdogWriterTest : public ::testing::Test, public osstest::LogCapture
{
protected:
    WatchdogWriterTest() : m_Path(Tree().Path("tmp/Test.Watchdog")) {}

    int m_Argc = 1;
    char m_Name[16] = "watchdog_test";
    char* m_Argv[2] = {m_Name, nullptr};
    QCoreApplication m_Application{m_Argc, m_Argv};
    std::string m_Path;
};

TEST_F(WatchdogWriterTest, AReaderGetsDotsWhileTheEventLoopRuns)
{
    CWatchdogWriter writer(m_Path);
    ASSERT_TRUE(IsFifo(m_Path));
    const int reader = open(m_Path.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    std::string received;
    // Runs the event loop until two ticks arrived (bounded by WaitUntil).
    EXPECT_TRUE(osstest::WaitUntil([&] {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        char bytes[16];
        const ssize_t got = read(reader, bytes, sizeof(bytes));
        if (got > 0)
        {
            received.append(bytes, static_cast<size_t>(got));
        }
        return received.size() >= 2;
    }));
    EXPECT_EQ(std::string(received.size(), '.'), received);
    close(reader);
    EXPECT_EQ(0u, CountLines("Write error"));
}

TEST_F(WatchdogWriterTest, WithoutAReaderNothingIsWrittenOrLogged)
{
    CWatchdogWriter writer(m_Path);
    for (int i = 0; i < 3; ++i)
    {
        writer.Toggle();
    }
    EXPECT_EQ(0u, CountLines("Write error"));
    EXPECT_TRUE(IsFifo(m_Path));
}

TEST_F(WatchdogWriterTest, TimeoutFileHoldsTheNumberAndDestructionRemovesBothFiles)
{
    {
        CWatchdogWriter writer(m_Path);
        writer.SetWatchdogTimeout(1234);
        writer.SetWatchdogTimeout(30);
        EXPECT_EQ("30", Content(m_Path + ".timeout"));
    }
    EXPECT_FALSE(Exists(m_Path));
    EXPECT_FALSE(Exists(m_Path + ".timeout"));
}

// Over a file size limit (as on a full disk) a new timeout cannot be
// written: the earlier one stays whole, never cut to a smaller number.
TEST_F(WatchdogWriterTest, ATimeoutThatCannotBeWrittenLeavesTheEarlierOne)
{
    const pid_t child = fork();
    ASSERT_NE(-1, child);
    if (child == 0)
    {
        // Never destroyed: its destructor would remove the files looked at.
        CWatchdogWriter* writer = new CWatchdogWriter(m_Path);
        writer->SetWatchdogTimeout(30);
        signal(SIGXFSZ, SIG_IGN);
        const struct rlimit limit = {2, 2};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
        {
            _exit(1);
        }
        writer->SetWatchdogTimeout(1234);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status));
    EXPECT_EQ("30", Content(m_Path + ".timeout"));
    const size_t slash = m_Path.rfind('/');
    DIR* dir = opendir(m_Path.substr(0, slash).c_str());
    ASSERT_NE(nullptr, dir);
    while (const struct dirent* entry = readdir(dir))
    {
        const std::string name = entry->d_name;
        EXPECT_TRUE(name == "." || name == ".." || name[0] != '.') << name << " left behind";
    }
    closedir(dir);
}

TEST_F(WatchdogWriterTest, AFullPipeLogsAWriteErrorPerTick)
{
    CWatchdogWriter writer(m_Path);
    const int reader = open(m_Path.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    const int filler = open(m_Path.c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(filler, 0);
    const std::vector<char> block(4096, 'x');
    while (write(filler, block.data(), block.size()) > 0)
    {
    }
    while (write(filler, block.data(), 1) > 0)
    {
    }
    ASSERT_EQ(EAGAIN, errno);
    for (int i = 0; i < 3; ++i)
    {
        writer.Toggle();
    }
    EXPECT_EQ(3u, CountLines("Write error"));
    close(filler);
    close(reader);
}

TEST_F(WatchdogWriterTest, EntriesThatAreNotTheFifoAreReplacedOrLeftAlone)
{
    const std::string target = Tree().WriteFile("target", "precious");
    ASSERT_EQ(0, symlink(target.c_str(), m_Path.c_str()));
    {
        CWatchdogWriter writer(m_Path);
        EXPECT_TRUE(IsFifo(m_Path));
        writer.Toggle();
    }
    EXPECT_EQ("precious", Content(target));

    // A link put at the FIFO's place later is not written through, and a
    // link at the time-out path is not followed.
    CWatchdogWriter writer(m_Path);
    ASSERT_EQ(0, unlink(m_Path.c_str()));
    ASSERT_EQ(0, symlink(target.c_str(), m_Path.c_str()));
    ASSERT_EQ(0, symlink(target.c_str(), (m_Path + ".timeout").c_str()));
    writer.Toggle();
    writer.SetWatchdogTimeout(30);
    EXPECT_EQ("precious", Content(target));
    const std::string refusal = "Watchdog FIFO is a link or not a FIFO, refused " + m_Path;
    EXPECT_EQ(1u, CountLines(refusal));
    // A regular file there is not written into either: refused, said once
    // again (what stands there changed).
    ASSERT_EQ(0, unlink(m_Path.c_str()));
    Tree().WriteFile("tmp/Test.Watchdog", "");
    writer.Toggle();
    writer.Toggle();
    EXPECT_EQ("", Content(m_Path));
    EXPECT_EQ(2u, CountLines(refusal));
    EXPECT_EQ(1u, CountLines("Watchdog time-out file is a link or not a regular file, refused " + m_Path + ".timeout"));
}

// A FIFO at the time-out path (no reader: an open for writing would wait
// for one) is refused with a line and left as it is.
TEST_F(WatchdogWriterTest, AFifoAtTheTimeoutPathIsNotWaitedOn)
{
    CWatchdogWriter writer(m_Path);
    ASSERT_EQ(0, mkfifo((m_Path + ".timeout").c_str(), 0644));
    writer.SetWatchdogTimeout(30);
    EXPECT_EQ(1u, CountLines("Watchdog time-out file is a link or not a regular file, refused " + m_Path + ".timeout"));
    EXPECT_TRUE(IsFifo(m_Path + ".timeout"));
}

// The time-out file goes through the file layer, whose seam this test
// process shares with the library: each step of the replacement failing
// leaves the earlier time-out and no temporary, and the failure is logged
// (a failed fsync of the directory comes once the new file is in place).
TEST_F(WatchdogWriterTest, EachFailingStepOfTheTimeoutFileLeavesTheEarlierOne)
{
    struct Row_T
    {
        const char* m_Case;
        FileFaults::Operation_T m_Operation;
        bool m_ShortWrite;
        const char* m_Left;
    };
    const Row_T rows[] = {
        {"open", FileFaults::OPEN, false, "30"},        {"write", FileFaults::WRITE, false, "30"},
        {"short write", FileFaults::WRITE, true, "30"}, {"fsync", FileFaults::FSYNC, false, "30"},
        {"rename", FileFaults::RENAME, false, "30"},    {"directory fsync", FileFaults::DIRSYNC, false, "1234"},
    };
    CWatchdogWriter writer(m_Path);
    for (const Row_T& row : rows)
    {
        SCOPED_TRACE(row.m_Case);
        writer.SetWatchdogTimeout(30);
        const size_t failed = CountLines("Failed to write " + m_Path + ".timeout");
        if (row.m_ShortWrite)
        {
            FileFaults::ArmShortWrite(1, ENOSPC);
        }
        else
        {
            FileFaults::Arm(row.m_Operation, 1, ENOSPC);
        }
        writer.SetWatchdogTimeout(1234);
        const bool fired = FileFaults::Fired();
        FileFaults::Disarm();
        EXPECT_TRUE(fired) << "the library's writer did not reach the seam";
        EXPECT_EQ(row.m_Left, Content(m_Path + ".timeout"));
        EXPECT_EQ(failed + 1, CountLines("Failed to write " + m_Path + ".timeout"));
        EXPECT_EQ((std::map<std::string, char>{{"Test.Watchdog", 'p'}, {"Test.Watchdog.timeout", 'f'}}),
                  vxtest::EntryKinds(Tree().Path("tmp")));
    }
}
}

// The program defines the process watchdog's constructor and so its path.
std::string g_ProcessWatchdogPath;
CProcessWatchdog::CProcessWatchdog() : CWatchdogWriter(g_ProcessWatchdogPath) {}

namespace
{

TEST_F(WatchdogWriterTest, ProcessWatchdogIsOneSingletonWriterUntilReleased)
{
    g_ProcessWatchdogPath = m_Path;
    {
        const boost::shared_ptr<CProcessWatchdog> watchdog = CSingleton<CProcessWatchdog>::instance();
        EXPECT_EQ(watchdog, CSingleton<CProcessWatchdog>::instance());
        EXPECT_TRUE(IsFifo(m_Path));
        EXPECT_STREQ("CProcessWatchdog", watchdog->metaObject()->className());
        EXPECT_EQ(static_cast<void*>(watchdog.get()), watchdog->qt_metacast("CProcessWatchdog"));
        EXPECT_NE(nullptr, watchdog->qt_metacast("CSingleton<CProcessWatchdog>"));
        EXPECT_NE(nullptr, watchdog->qt_metacast("CWatchdogWriter"));
    }
    EXPECT_FALSE(Exists(m_Path));
    EXPECT_TRUE(Contains("Destructing Singleton CProcessWatchdog"));
}

}
