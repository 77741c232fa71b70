/*
 * Checks how a task's PID file is written, removed and waited for. Most tests use a real temporary
 * directory that PID_LOCATION points to, and compare the file's whole contents, the returned code
 * and the reported events. The file is named after the process, so tests within one process meet
 * the same path and plant their obstacles there: old contents, links, FIFOs, directories and
 * locks. The waiting tests at the end replace the file system with a fake factory that counts the
 * checks, so the schedule is tested without waiting for it.
 */
#include "TaskPidFile.h"

#include "EventCodes.h"
#include "FakeEnvFactory.h"
#include "RecordingFactory.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>

namespace
{

// The test process itself is the task, so the name follows from its own PID.
std::string OwnPidFileName()
{
    return std::to_string(::getpid()) + ".txt";
}

class TaskPidFileTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_Env.UseTree(m_Tree);
        m_Factory.SetTaskName("PingTask");
    }

    // The whole file, line by line. Comparing all of it also catches leftover bytes after the last
    // line.
    std::string Expected(const std::string& PipeLine) const
    {
        return "PingTask\n" + PipeLine + "\n" + std::to_string(::getpid()) + "\n13.31\n";
    }

    vxtest::TempTree m_Tree;
    vxtest::EnvGuard m_Env;
    vxtest::RecordingFactory m_Factory;
};

TEST_F(TaskPidFileTest, WritesTheFourLinesUnderThePid)
{
    CTaskPidFile pidFile(&m_Factory, "IPC_PING_TASK");
    // Before the file is written there is no PID to give, and -1 says so.
    EXPECT_EQ(-1, pidFile.GetPid());
    ASSERT_EQ(0, pidFile.WritePidFile());
    EXPECT_EQ(::getpid(), pidFile.GetPid());
    EXPECT_EQ(Expected("IPC_PING_TASK"), m_Tree.ReadFile("pid/" + OwnPidFileName()));
    struct stat info;
    ASSERT_EQ(0, ::stat(m_Tree.Path("pid/" + OwnPidFileName()).c_str(), &info));
    // The mask drops the file type bits, which leaves the permissions: owner read and write, group
    // read, nothing for others.
    EXPECT_EQ(0640u, info.st_mode & 0777u);
    EXPECT_TRUE(m_Factory.Events().empty());
}

TEST_F(TaskPidFileTest, ReplacesALongerOldFileAndMakesMissingDirectories)
{
    struct Row_T
    {
        const char* m_Directory;
        bool m_OldFile;
    };
    // The middle row needs three directory levels made. The others start with a file in place, the
    // last one in a directory that differs from the usual one.
    const Row_T rows[] = {{"pid", true}, {"new/pid/dir", false}, {"new2/pid", true}};
    for (const Row_T& row : rows)
    {
        m_Env.Set("PID_LOCATION", m_Tree.Path(row.m_Directory));
        if (row.m_OldFile)
        {
            m_Tree.MakeDir(row.m_Directory);
            // Over 2000 bytes, far longer than the new contents, so a file that was overwritten
            // but not cut to length would show its old tail.
            m_Tree.WriteFile(std::string(row.m_Directory) + "/" + OwnPidFileName(),
                             std::string(2000, 'x') + "\nleft over\n");
        }
        CTaskPidFile pidFile(&m_Factory, "IPC_PING_TASK");
        EXPECT_EQ(0, pidFile.WritePidFile()) << row.m_Directory;
        EXPECT_EQ(Expected("IPC_PING_TASK"), m_Tree.ReadFile(std::string(row.m_Directory) + "/" + OwnPidFileName()))
            << row.m_Directory;
    }
}

TEST_F(TaskPidFileTest, PipeVariableIsKeptToItsField)
{
    struct Row_T
    {
        const char* m_Variable;
        std::string m_Field;
        std::string m_Line;
    };
    // The rows keep a pointer into this string, so it has to outlive them.
    const std::string longName(300, 'V');
    // A missing name gives an empty second line, not a missing one, so the PID stays on line
    // three. Of 300 characters 255 fit the field, and the written line gives up one more for its
    // line end, leaving 254.
    const Row_T rows[] = {
        {nullptr, "", ""},
        {"IPC_DATABASE_TASK", "IPC_DATABASE_TASK", "IPC_DATABASE_TASK"},
        {longName.c_str(), std::string(255, 'V'), std::string(254, 'V')}, // the line keeps its line end
    };
    for (const Row_T& row : rows)
    {
        CTaskPidFile pidFile(&m_Factory, row.m_Variable);
        EXPECT_EQ(row.m_Field, pidFile.GetPipeVariable());
        ASSERT_EQ(0, pidFile.WritePidFile());
        EXPECT_EQ(Expected(row.m_Line), m_Tree.ReadFile("pid/" + OwnPidFileName()));
    }
}

TEST_F(TaskPidFileTest, TaskNameIsTakenAtConstruction)
{
    CTaskPidFile pidFile(&m_Factory, "IPC_PING_TASK");
    // Changed between construction and writing, the moment at which a late lookup would pick up
    // the wrong name.
    m_Factory.SetTaskName("Other");
    ASSERT_EQ(0, pidFile.WritePidFile());
    EXPECT_EQ(Expected("IPC_PING_TASK"), m_Tree.ReadFile("pid/" + OwnPidFileName()));
}

TEST_F(TaskPidFileTest, WithoutPidLocationThePidIsStillRecorded)
{
    m_Env.Unset("PID_LOCATION");
    CTaskPidFile pidFile(&m_Factory, "IPC_PING_TASK");
    EXPECT_EQ(NO_ROOT_DIR_ENVVAR_PRESENT, pidFile.WritePidFile());
    // The PID is set even though writing failed, so a caller can use GetPid whatever WritePidFile
    // returned here.
    EXPECT_EQ(::getpid(), pidFile.GetPid());
    EXPECT_EQ(NO_ROOT_DIR_ENVVAR_PRESENT, pidFile.RemovePidFile());
    EXPECT_FALSE(pidFile.WaitForPidFile(::getpid()));
}

TEST_F(TaskPidFileTest, FailuresToOpenOrWriteAreReportedAndReturned)
{
    struct Row_T
    {
        const char* m_Name;
        int m_Code;
        const char* m_Reason;
    };
    // A file size limit of 0 makes every write fail; limits belong to the
    // process, so that row runs in a child, which answers with its checks.
    const Row_T rows[] = {
        {"directory is a file", ENOTDIR, "failed to open PID file "},
        {"file size limit 0", EFBIG, "failed to write PID file "},
    };
    for (const Row_T& row : rows)
    {
        m_Factory.ClearEvents();
        std::string location = m_Tree.PidDir();
        if (row.m_Code == ENOTDIR)
        {
            // A plain file where the directory should be makes opening anything beneath it fail
            // with ENOTDIR.
            location = m_Tree.WriteFile("not-a-directory", "");
        }
        m_Env.Set("PID_LOCATION", location);
        // Gives 0 or a number that names the failed check. An EXPECT inside a child process would
        // not count in the parent, so the outcome has to travel as a number.
        const std::function<int()> check = [&]() {
            if (row.m_Code == EFBIG)
            {
                const struct rlimit none = {0, 0};
                // By default SIGXFSZ ends the process that writes past the limit. With the signal
                // ignored, the write returns EFBIG, which is the case wanted here.
                if (::signal(SIGXFSZ, SIG_IGN) == SIG_ERR || ::setrlimit(RLIMIT_FSIZE, &none) != 0)
                {
                    return 10;
                }
            }
            CTaskPidFile pidFile(&m_Factory, "IPC_PING_TASK");
            if (pidFile.WritePidFile() != row.m_Code)
            {
                return 11;
            }
            const std::vector<vxtest::RecordedEvent> events = m_Factory.Events();
            if (events.size() != 1 || events[0].Level != 3 || events[0].Code != row.m_Code ||
                events[0].Function != "CTaskPidFile::WritePidFile" ||
                events[0].Text != row.m_Reason + location + "/" + OwnPidFileName())
            {
                return 12;
            }
            // A PID file that could not be written whole is not left behind.
            if (row.m_Code == EFBIG && ::access((location + "/" + OwnPidFileName()).c_str(), F_OK) == 0)
            {
                return 13;
            }
            return 0;
        };
        // The limit would stay in force for the tests that follow, so that row alone goes to a
        // child.
        EXPECT_EQ(0, row.m_Code == EFBIG ? vxtest::RunInChild(check) : check()) << row.m_Name;
    }
}

// Whatever another process left at the path of our PID file, a link above
// all, is neither followed nor written nor truncated, and is reported.
TEST_F(TaskPidFileTest, ALinkOrNonRegularFileAtThePathIsRefusedUntouched)
{
    const std::string path = m_Tree.Path("pid/" + OwnPidFileName());
    const std::string victim = m_Tree.WriteFile("victim.txt", "kept contents\n");
    const std::string absent = m_Tree.Path("absent.txt");
    // Set by one row alone, and tells the end of the loop whether there is a FIFO to look into.
    int reader = -1;
    struct Row_T
    {
        const char* m_Name;
        std::function<bool()> m_Plant;
        int m_Code;
        const char* m_Text;
    };
    const char* const NOT_REGULAR = "PID file is a link or not a regular file, refused ";
    // The code tells what was found. A link gives ELOOP whether or not its target exists. A FIFO
    // without a reader already fails a non-blocking open for writing with ENXIO, while one with a
    // reader can be opened, so it has to be recognised by its type and gives EINVAL.
    const Row_T rows[] = {
        {"link to a file", [&] { return ::symlink(victim.c_str(), path.c_str()) == 0; }, ELOOP, NOT_REGULAR},
        {"link to no file", [&] { return ::symlink(absent.c_str(), path.c_str()) == 0; }, ELOOP, NOT_REGULAR},
        {"link to /dev/full", [&] { return ::symlink("/dev/full", path.c_str()) == 0; }, ELOOP, NOT_REGULAR},
        {"directory", [&] { return ::mkdir(path.c_str(), 0750) == 0; }, EISDIR, NOT_REGULAR},
        {"FIFO without a reader", [&] { return ::mkfifo(path.c_str(), 0640) == 0; }, ENXIO, NOT_REGULAR},
        {"FIFO with a reader",
         [&] {
             // Non-blocking, as opening a FIFO for reading would otherwise wait for a writer.
             reader = ::mkfifo(path.c_str(), 0640) == 0 ? ::open(path.c_str(), O_RDONLY | O_NONBLOCK) : -1;
             return reader >= 0;
         },
         EINVAL, NOT_REGULAR},
        // A regular file, but another's too: writing would change it.
        {"hard link to a file", [&] { return ::link(victim.c_str(), path.c_str()) == 0; }, EMLINK,
         "PID file has other hard links, refused "},
    };
    for (const Row_T& row : rows)
    {
        // Clears what the row before planted. unlink takes links, files and FIFOs and rmdir takes
        // the directory; whichever does not apply fails without harm.
        SCOPED_TRACE(row.m_Name);
        ::unlink(path.c_str());
        ::rmdir(path.c_str());
        ASSERT_TRUE(row.m_Plant());
        struct stat planted;
        // lstat looks at the link itself, where stat would describe its target.
        ASSERT_EQ(0, ::lstat(path.c_str(), &planted));
        m_Factory.ClearEvents();

        CTaskPidFile pidFile(&m_Factory, "IPC_PING_TASK");
        EXPECT_EQ(row.m_Code, pidFile.WritePidFile());

        const std::vector<vxtest::RecordedEvent> events = m_Factory.Events();
        ASSERT_EQ(1u, events.size());
        EXPECT_EQ(3, events[0].Level);
        EXPECT_EQ(row.m_Code, events[0].Code);
        EXPECT_EQ("CTaskPidFile::WritePidFile", events[0].Function);
        EXPECT_EQ(row.m_Text + path, events[0].Text);
        struct stat after;
        ASSERT_EQ(0, ::lstat(path.c_str(), &after));
        // The same inode and mode mean that the planted entry was neither replaced nor changed.
        EXPECT_EQ(planted.st_ino, after.st_ino);
        EXPECT_EQ(planted.st_mode, after.st_mode);
        EXPECT_EQ("kept contents\n", m_Tree.ReadFile("victim.txt"));
        // Creating a file through the dangling link would have made this one appear.
        EXPECT_FALSE(m_Tree.Exists("absent.txt"));
        if (reader >= 0)
        {
            char byte = 0;
            // 0 is end of file: no byte was written and no writer is left. A writer still open
            // would give -1 on this non-blocking descriptor.
            EXPECT_EQ(0, ::read(reader, &byte, 1));
            ::close(reader);
            // Otherwise the next row would read from a closed descriptor.
            reader = -1;
        }
    }
}

// A PID file that another process holds under its lock keeps its contents:
// ours are not truncated in before the lock is ours.
TEST_F(TaskPidFileTest, ALockedPidFileIsNotTruncated)
{
    const std::string path = m_Tree.WriteFile("pid/" + OwnPidFileName(), "held by another\n");
    vxtest::LockHolder holder(path, vxtest::LockHolder::WRITE_LOCK);
    // Without the lock the refusal below could not be put to the test.
    ASSERT_TRUE(holder.Held());
    CTaskPidFile pidFile(&m_Factory, "IPC_PING_TASK");
    EXPECT_EQ(FILE_ACCESS_DENIED, pidFile.WritePidFile());
    EXPECT_EQ("held by another\n", m_Tree.ReadFile("pid/" + OwnPidFileName()));
    holder.Release();
    // The same object succeeds once the lock is gone, so a refused attempt leaves nothing behind
    // that blocks a second one.
    EXPECT_EQ(0, pidFile.WritePidFile());
    EXPECT_EQ(Expected("IPC_PING_TASK"), m_Tree.ReadFile("pid/" + OwnPidFileName()));
}

TEST_F(TaskPidFileTest, RemoveTakesAwayOnlyTheWrittenFile)
{
    CTaskPidFile fresh(&m_Factory, "IPC_PING_TASK");
    // An object that has not written a file has none to remove, and says so with an error.
    EXPECT_EQ(OSS_FILE_FAILURE, fresh.RemovePidFile());

    m_Tree.WriteFile("pid/1.txt", "another task\n");
    CTaskPidFile pidFile(&m_Factory, "IPC_PING_TASK");
    ASSERT_EQ(0, pidFile.WritePidFile());
    ASSERT_TRUE(m_Tree.Exists("pid/" + OwnPidFileName()));
    EXPECT_EQ(0, pidFile.RemovePidFile());
    EXPECT_FALSE(m_Tree.Exists("pid/" + OwnPidFileName()));
    // Another task's file and the shared directory stay.
    EXPECT_TRUE(m_Tree.Exists("pid/1.txt"));
    EXPECT_TRUE(m_Tree.Exists("pid"));
    // Already gone: nothing to do.
    EXPECT_EQ(0, pidFile.RemovePidFile());
}

TEST_F(TaskPidFileTest, WaitSeesARealPidFile)
{
    CTaskPidFile writer(&m_Factory, "IPC_PING_TASK");
    ASSERT_EQ(0, writer.WritePidFile());
    // A separate object without a pipe variable: waiting needs just the PID that is passed in, not
    // a file of its own.
    CTaskPidFile waiter(&m_Factory, nullptr);
    // One millisecond and three attempts keep the failing wait below short.
    waiter.SetWaitSchedule(1, 3);
    EXPECT_TRUE(waiter.WaitForPidFile(::getpid()));
    EXPECT_FALSE(waiter.WaitForPidFile(::getpid() + 1));
}

TEST(TaskPidFileWaitTest, ChecksOncePerIntervalUpToTheAttemptCount)
{
    struct Row_T
    {
        unsigned int m_AppearsAtCheck; // 0: never
        bool m_Found;
        size_t m_Checks;
    };
    // Eleven attempts are the limit: a file that appears at check 11 is still found, one that
    // would appear at check 12 is missed after 11 checks. A found file ends the wait at once, so
    // the number of checks equals the check at which it appeared.
    const Row_T rows[] = {{1, true, 1}, {3, true, 3}, {11, true, 11}, {12, false, 11}, {0, false, 11}};
    for (const Row_T& row : rows)
    {
        vxtest::FakeEnvFactory factory;
        factory.m_Env["PID_LOCATION"] = "/run/pids";
        // The factory lists a check before it asks this function, so the size already includes the
        // current one: for a file due at check 1 the size is 1 and the first answer is yes.
        factory.m_CheckForFile = [&](const char*, const char*) {
            return row.m_AppearsAtCheck != 0 && factory.m_CheckedFiles.size() >= row.m_AppearsAtCheck;
        };
        CTaskPidFile waiter(&factory, nullptr);
        // An interval of 0 keeps the default number of attempts but takes the real time out of the
        // test.
        waiter.SetWaitSchedule(0, CTaskPidFile::DEFAULT_WAIT_ATTEMPTS);
        EXPECT_EQ(row.m_Found, waiter.WaitForPidFile(1234)) << row.m_AppearsAtCheck;
        ASSERT_EQ(row.m_Checks, factory.m_CheckedFiles.size()) << row.m_AppearsAtCheck;
        for (const std::string& checked : factory.m_CheckedFiles)
        {
            EXPECT_EQ("/run/pids|1234.txt", checked);
        }
    }
    // Pinned because the rows above replace the interval and would not notice a changed default.
    EXPECT_EQ(1000u, CTaskPidFile::DEFAULT_WAIT_INTERVAL_MS);
    EXPECT_EQ(11u, CTaskPidFile::DEFAULT_WAIT_ATTEMPTS);
}

TEST(TaskPidFileWaitTest, NoPidLocationMeansNoFile)
{
    vxtest::FakeEnvFactory factory;
    // Says yes to any file, so the false below can come only from the missing PID_LOCATION.
    factory.m_CheckForFile = [](const char*, const char*) { return true; };
    CTaskPidFile waiter(&factory, nullptr);
    EXPECT_FALSE(waiter.WaitForPidFile(1234));
    EXPECT_TRUE(factory.m_CheckedFiles.empty());
}

}
