// The tests' flash: what a cut keeps and loses, for each policy and over
// many seeds, is what an ext4 flash mounted data=ordered can keep and lose,
// and never a state it cannot leave.

#include "Flash.h"
#include "FullDisk.h"
#include "ProgressDeadline.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>
#include <string>

namespace
{

class FlashTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const std::string unavailable = vxtest::Flash::Unavailable();
        if (!unavailable.empty())
        {
            GTEST_SKIP() << unavailable;
        }
        ASSERT_EQ("", m_Flash.Mount(m_Tree.MakeDir("backing"), m_Tree.MakeDir("flash")));
    }

    std::string At(const std::string& Name) const { return m_Tree.Path("flash/" + Name); }

    // Writes Content over Name's bytes in place (no truncate, no sync).
    void WriteInPlace(const std::string& Name, const std::string& Content)
    {
        const int fd = ::open(At(Name).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(static_cast<ssize_t>(Content.size()), ::pwrite(fd, Content.data(), Content.size(), 0));
        ::close(fd);
    }

    // fsync of Name (a file or a directory), fdatasync when DataOnly.
    void Fsync(const std::string& Name, bool DataOnly = false)
    {
        const int fd = ::open(At(Name).c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(0, DataOnly ? ::fdatasync(fd) : ::fsync(fd));
        ::close(fd);
    }

    // Writes Content at Offset of Name (no sync).
    void WriteAt(const std::string& Name, off_t Offset, const std::string& Content)
    {
        const int fd = ::open(At(Name).c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(static_cast<ssize_t>(Content.size()), ::pwrite(fd, Content.data(), Content.size(), Offset));
        ::close(fd);
    }

    // Name's content, "(none)" when it is not there.
    std::string Content(const std::string& Name) const
    {
        return m_Tree.Exists("flash/" + Name) ? m_Tree.ReadFile("flash/" + Name) : "(none)";
    }

    time_t Mtime(const std::string& Name) const
    {
        struct stat info;
        return ::stat(At(Name).c_str(), &info) == 0 ? info.st_mtime : -1;
    }

    vxtest::TempTree m_Tree;
    vxtest::Flash m_Flash;
};

// A file's unsynced bytes go at a cut that keeps no more than the
// journal's last commit; its fsynced bytes stay whatever the cut.
TEST_F(FlashTest, AFilesBytesStayOnceItIsFsyncedAndGoWithTheCutOtherwise)
{
    m_Tree.WriteFile("flash/synced", "old synced");
    m_Tree.WriteFile("flash/unsynced", "old unsynced");
    ASSERT_EQ("", m_Flash.Sync());
    struct Case_T
    {
        vxtest::Flash::CutPolicy_T m_Policy;
        const char* m_Unsynced;  // what "unsynced" holds after the cut
    };
    const Case_T cases[] = {
        {vxtest::Flash::CUT_KEEP, "new unsynced"},
        {vxtest::Flash::CUT_LOSE_BYTES, "old unsynced"},
        {vxtest::Flash::CUT_LOSE_ALL, "old unsynced"},
    };
    for (const Case_T& row : cases)
    {
        SCOPED_TRACE(row.m_Policy);
        WriteInPlace("synced", "new synced");
        ASSERT_NO_FATAL_FAILURE(Fsync("synced"));
        WriteInPlace("unsynced", "new unsynced");
        const std::vector<std::string> done = m_Flash.Operations();
        ASSERT_GE(done.size(), 3u);
        EXPECT_EQ((std::vector<std::string>{"write /synced 0+10", "fsync /synced", "write /unsynced 0+12"}),
                  std::vector<std::string>(done.end() - 3, done.end()));
        EXPECT_EQ(static_cast<long long>(done.size()), m_Flash.DurableOperations());
        ASSERT_EQ("", m_Flash.Cut(row.m_Policy, 1));
        EXPECT_EQ("new synced", Content("synced"));
        EXPECT_EQ(row.m_Unsynced, Content("unsynced"));
        // The next round starts from the old bytes again.
        WriteInPlace("synced", "old synced");
        WriteInPlace("unsynced", "old unsynced");
        ASSERT_EQ("", m_Flash.Sync());
    }
}

// A file made whole, fsynced and renamed over a record without an fsync of
// the directory: a cut keeps the old record or the new one, the temporary
// beside it exactly while the old one stands; both happen among the seeds;
// after the directory's fsync only the new one stands.
TEST_F(FlashTest, ARenameWithoutTheDirectorysFsyncIsKeptWholeOrNotAtAll)
{
    m_Tree.WriteFile("flash/record", "old record");
    ASSERT_EQ("", m_Flash.Sync());
    std::set<std::string> seen;
    for (unsigned seed = 0; seed < 24; ++seed)
    {
        SCOPED_TRACE(seed);
        m_Tree.WriteFile("flash/.record.tmp", "new record");
        ASSERT_NO_FATAL_FAILURE(Fsync(".record.tmp"));
        ASSERT_EQ(0, ::rename(At(".record.tmp").c_str(), At("record").c_str()));
        ASSERT_EQ("", m_Flash.Cut(vxtest::Flash::CUT_SEEDED, seed));
        const std::string record = Content("record");
        const std::string temporary = Content(".record.tmp");
        if (record == "new record")
        {
            EXPECT_EQ("(none)", temporary);
        }
        else
        {
            EXPECT_EQ("old record", record);
            EXPECT_EQ("new record", temporary);
            ::unlink(At(".record.tmp").c_str());
        }
        seen.insert(record);
        m_Tree.WriteFile("flash/record", "old record");
        ASSERT_EQ("", m_Flash.Sync());
    }
    EXPECT_EQ((std::set<std::string>{"new record", "old record"}), seen);

    m_Tree.WriteFile("flash/.record.tmp", "new record");
    ASSERT_NO_FATAL_FAILURE(Fsync(".record.tmp"));
    ASSERT_EQ(0, ::rename(At(".record.tmp").c_str(), At("record").c_str()));
    ASSERT_NO_FATAL_FAILURE(Fsync(""));
    ASSERT_EQ("", m_Flash.Cut(vxtest::Flash::CUT_LOSE_ALL, 0));
    EXPECT_EQ("new record", Content("record"));
    EXPECT_EQ("(none)", Content(".record.tmp"));
}

// Names are journalled in order: a cut keeps a prefix of them, never a
// later one without an earlier one.
TEST_F(FlashTest, NamesComeBackAsAPrefixOfTheOrderTheyWereMadeIn)
{
    for (unsigned seed = 0; seed < 16; ++seed)
    {
        SCOPED_TRACE(seed);
        for (const char* name : {"a", "b", "c", "d"})
        {
            ASSERT_EQ(0, ::mkdir(At(name).c_str(), 0755));
        }
        ASSERT_EQ("", m_Flash.Cut(vxtest::Flash::CUT_SEEDED, seed));
        bool gone = false;
        for (const char* name : {"a", "b", "c", "d"})
        {
            const bool there = m_Tree.Exists("flash/" + std::string(name));
            EXPECT_FALSE(there && gone) << name << " kept after an earlier name was lost";
            gone = gone || !there;
            ::rmdir(At(name).c_str());
        }
        ASSERT_EQ("", m_Flash.Sync());
    }
}

// ext4 data=ordered: a record rewritten in place, then any other file's
// fsync: the journal carries the record's new mtime, and its bytes may not
// have reached the disk; appended bytes and the size that shows them are
// kept or lost together (delayed allocation), so a file made, written and
// renamed without its fsync may be found empty at its new name.
TEST_F(FlashTest, AnInPlaceWritesMtimeCanStayWithoutItsBytes)
{
    m_Tree.WriteFile("flash/record", "AAAA");
    const struct timespec epoch[2] = {{0, 0}, {0, 0}};
    ASSERT_EQ(0, ::utimensat(AT_FDCWD, At("record").c_str(), epoch, 0));
    m_Tree.WriteFile("flash/other", "");
    ASSERT_EQ("", m_Flash.Sync());

    WriteInPlace("record", "BBBBBB");
    WriteInPlace("other", "x");
    ASSERT_NO_FATAL_FAILURE(Fsync("other"));
    ASSERT_EQ("", m_Flash.Cut(vxtest::Flash::CUT_LOSE_BYTES, 0));
    EXPECT_EQ("AAAA", Content("record")) << "the old bytes, the appended ones lost with their size";
    EXPECT_NE(0, Mtime("record")) << "the new mtime";

    // A file made, written and put in place by a rename, never fsynced:
    // another file's fsync commits the names, not its bytes.
    m_Tree.WriteFile("flash/fresh.tmp", "whole");
    ASSERT_EQ(0, ::rename(At("fresh.tmp").c_str(), At("fresh").c_str()));
    WriteInPlace("other", "y");
    ASSERT_NO_FATAL_FAILURE(Fsync("other"));
    ASSERT_EQ("", m_Flash.Cut(vxtest::Flash::CUT_LOSE_ALL, 0));
    EXPECT_EQ("", Content("fresh")) << "the name committed, the bytes lost";
    ASSERT_EQ("", m_Flash.Sync());

    // Among the seeds, the bytes are kept or lost, the mtime always new.
    std::set<std::string> seen;
    for (unsigned seed = 0; seed < 16; ++seed)
    {
        ASSERT_EQ(0, ::truncate(At("record").c_str(), 4));
        WriteInPlace("record", "AAAA");
        ASSERT_EQ(0, ::utimensat(AT_FDCWD, At("record").c_str(), epoch, 0));
        ASSERT_EQ("", m_Flash.Sync());
        WriteInPlace("record", "CCCC");
        WriteInPlace("other", "z");
        ASSERT_NO_FATAL_FAILURE(Fsync("other"));
        ASSERT_EQ("", m_Flash.Cut(vxtest::Flash::CUT_SEEDED, seed));
        EXPECT_NE(0, Mtime("record"));
        seen.insert(Content("record"));
    }
    EXPECT_EQ((std::set<std::string>{"AAAA", "CCCC"}), seen);
}

// ext4 commits the journal at an fsync only for a change of the synced
// file's own (its name, size, times, mode; a directory's entries), at an
// fdatasync only for a new file or a new size: otherwise the sync writes
// the file's bytes and another file's rename stays as uncommitted as it
// was. A cut that keeps nothing beyond the last commit shows which.
TEST_F(FlashTest, AnFsyncCommitsOtherFilesRenamesOnlyWhenItMustCommitAChangeOfItsOwn)
{
    struct Case_T
    {
        const char* m_What;
        const char* m_Write;  // put at the start of "other" before its sync, "" for none
        const char* m_Synced; // "other", "record" or "" (the directory)
        bool m_DataOnly;
        bool m_RenameKept;
    };
    const Case_T cases[] = {
        {"fsync of a file with no change", "", "other", false, false},
        {"fdatasync of a file with no change", "", "other", true, false},
        {"fdatasync after an in-place write", "1", "other", true, false},
        {"fsync after an in-place write (its mtime)", "1", "other", false, true},
        {"fdatasync after an append (its size)", "1234", "other", true, true},
        {"fsync of the renamed file", "", "record", false, true},
        {"fdatasync of the renamed file", "", "record", true, false},
        {"fsync of the directory", "", "", false, true},
    };
    for (const Case_T& row : cases)
    {
        SCOPED_TRACE(row.m_What);
        m_Tree.WriteFile("flash/record", "old record");
        m_Tree.WriteFile("flash/other", "abc");
        m_Tree.WriteFile("flash/.record.tmp", "new record");
        ASSERT_EQ("", m_Flash.Sync());
        ASSERT_EQ(0, ::rename(At(".record.tmp").c_str(), At("record").c_str()));
        if (*row.m_Write != '\0')
        {
            ASSERT_NO_FATAL_FAILURE(WriteAt("other", 0, row.m_Write));
        }
        ASSERT_NO_FATAL_FAILURE(Fsync(row.m_Synced, row.m_DataOnly));
        ASSERT_EQ("", m_Flash.Cut(vxtest::Flash::CUT_LOSE_ALL, 0));
        EXPECT_EQ(row.m_RenameKept ? "new record" : "old record", Content("record"));
        EXPECT_EQ(row.m_RenameKept ? "(none)" : "new record", Content(".record.tmp"));
        if (std::string(row.m_Synced) == "other")
        {
            const std::string written = row.m_Write;
            EXPECT_EQ(written.size() >= 3 ? written : written + std::string("abc").substr(written.size()), Content("other"))
                << "the synced file's bytes stay";
        }
        ::unlink(At(".record.tmp").c_str());
    }
}

// Write-back goes a page (4 KiB) at a time and writes what the page holds
// then: a page may lose its unsynced writes from some point on, never keep
// a later one without an earlier one; another page decides on its own.
TEST_F(FlashTest, APageKeepsItsUnsyncedWritesUpToSomePointAndNoLaterOneWithoutTheEarlier)
{
    const std::string old(8192, 'o');
    m_Tree.WriteFile("flash/record", old);
    ASSERT_EQ("", m_Flash.Sync());
    std::set<std::string> firstPage;
    std::set<std::pair<bool, bool>> pages;  // (first page changed, second page changed)
    for (unsigned seed = 0; seed < 48; ++seed)
    {
        SCOPED_TRACE(seed);
        ASSERT_NO_FATAL_FAILURE(WriteAt("record", 0, "AAAAAAAA"));
        ASSERT_NO_FATAL_FAILURE(WriteAt("record", 4, "BBBBBBBB"));
        ASSERT_NO_FATAL_FAILURE(WriteAt("record", 4096, "CCCC"));
        ASSERT_EQ("", m_Flash.Cut(vxtest::Flash::CUT_SEEDED, seed));
        const std::string content = Content("record");
        ASSERT_EQ(old.size(), content.size());
        const std::string first = content.substr(0, 12);
        EXPECT_TRUE(first == "oooooooooooo" || first == "AAAAAAAAoooo" || first == "AAAABBBBBBBB") << first;
        EXPECT_TRUE(content.substr(4096, 4) == "CCCC" || content.substr(4096, 4) == "oooo");
        EXPECT_EQ(old.substr(12, 4096 - 12), content.substr(12, 4096 - 12));
        firstPage.insert(first);
        pages.insert(std::make_pair(first != "oooooooooooo", content.substr(4096, 4) == "CCCC"));
        m_Tree.WriteFile("flash/record", old);
        ASSERT_EQ("", m_Flash.Sync());
    }
    EXPECT_EQ((std::set<std::string>{"oooooooooooo", "AAAAAAAAoooo", "AAAABBBBBBBB"}), firstPage);
    EXPECT_EQ(4u, pages.size()) << "each page decides on its own";
}

// A cut after the Nth durable operation: the (N+1)th is held, its caller
// (killed) waits for the cut, and the state is that of the first N.
TEST_F(FlashTest, ACutAfterTheNthOperationHoldsTheNextAndKeepsTheFirstN)
{
    ASSERT_EQ("", m_Flash.FreezeAfter(2));
    const pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    if (writer == 0)
    {
        for (const char* name : {"a", "b", "c"})
        {
            if (::mkdir(At(name).c_str(), 0755) != 0)
            {
                ::_exit(1);
            }
        }
        ::_exit(0);
    }
    vxtest::ProgressDeadline deadline;
    while (m_Flash.HeldOperations() < 1 && !deadline.Passed())
    {
        ::usleep(2000);
    }
    ASSERT_EQ(1, m_Flash.HeldOperations());
    EXPECT_EQ((std::vector<std::string>{"mkdir /a", "mkdir /b"}), m_Flash.Operations());
    ASSERT_EQ(0, ::kill(writer, SIGKILL));
    ASSERT_EQ("", m_Flash.Cut(vxtest::Flash::CUT_KEEP, 0));
    int status = 0;
    ASSERT_EQ(writer, ::waitpid(writer, &status, 0));
    EXPECT_TRUE(m_Tree.Exists("flash/a"));
    EXPECT_TRUE(m_Tree.Exists("flash/b"));
    EXPECT_FALSE(m_Tree.Exists("flash/c"));
    EXPECT_EQ(0, m_Flash.DurableOperations());
}

// A cut at the Nth operation whose line matches a pattern, whatever came
// between: the operations up to that one kept, the next held; a pattern
// that is none is refused.
TEST_F(FlashTest, AFreezeAtTheNthMatchHoldsTheOperationAfterIt)
{
    EXPECT_NE("", m_Flash.FreezeAtMatch(1, "mkdir ("));
    ASSERT_EQ("", m_Flash.FreezeAtMatch(2, "mkdir /d[0-9]"));
    const pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    if (writer == 0)
    {
        for (const char* name : {"x", "d1", "y", "d2", "z"})
        {
            if (::mkdir(At(name).c_str(), 0755) != 0)
            {
                ::_exit(1);
            }
        }
        ::_exit(0);
    }
    vxtest::ProgressDeadline deadline;
    while (m_Flash.HeldOperations() < 1 && !deadline.Passed())
    {
        ::usleep(2000);
    }
    ASSERT_EQ(1, m_Flash.HeldOperations());
    EXPECT_EQ((std::vector<std::string>{"mkdir /x", "mkdir /d1", "mkdir /y", "mkdir /d2"}), m_Flash.Operations());
    ASSERT_EQ(0, ::kill(writer, SIGKILL));
    ASSERT_EQ("", m_Flash.Cut(vxtest::Flash::CUT_KEEP, 0));
    int status = 0;
    ASSERT_EQ(writer, ::waitpid(writer, &status, 0));
    EXPECT_TRUE(m_Tree.Exists("flash/d2"));
    EXPECT_FALSE(m_Tree.Exists("flash/z"));
}

// A program's sync() reaches the flash through the preloaded shim: what it
// wrote before stays at a cut that keeps nothing beyond the last commit.
TEST_F(FlashTest, AProgramsSyncMakesEverythingDurable)
{
    vxtest::EnvGuard env;
    m_Flash.SyncsReachFlash(env);
    const std::string script = "printf written > '" + At("file") + "' && sync";
    const pid_t program = ::fork();
    ASSERT_GE(program, 0);
    if (program == 0)
    {
        ::execl("/bin/sh", "sh", "-c", script.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    ASSERT_EQ(program, ::waitpid(program, &status, 0));
    ASSERT_EQ(0, status);
    EXPECT_EQ("sync", m_Flash.Operations().back());
    ASSERT_EQ("", m_Flash.Cut(vxtest::Flash::CUT_LOSE_ALL, 0));
    EXPECT_EQ("written", Content("file"));
}

// A slow flash that is full: a write that finds no room keeps its caller
// the failing write's cost, a sync the sync's cost, and a write that fits
// nothing.
TEST(SlowFlashTest, AWriteThatFindsNoRoomAndASyncKeepTheirCallerTheirCost)
{
    if (!vxtest::Flash::Unavailable().empty() || !vxtest::CanUseNetworkNamespace())
    {
        GTEST_SKIP() << "a flash over a tmpfs of the test's own cannot be made here (needs FUSE, root and unshare)";
    }
    // The tmpfs is mounted in this process's own mount namespace (each case
    // runs in a process of its own).
    ASSERT_EQ("", vxtest::OwnMountNamespace());
    vxtest::TempTree tree;
    const std::string backing = tree.MakeDir("backing");
    ASSERT_EQ("", vxtest::MountTmpfs(backing, "size=64k,mode=0755"));
    {
        vxtest::Flash flash;
        ASSERT_EQ("", flash.Mount(backing, tree.MakeDir("flash")));
        const std::string fits = tree.Path("flash/fits");
        tree.WriteFile("flash/fits", "room");
        ASSERT_TRUE(vxtest::FillToTheLastBlock(tree.Path("flash/filler")));
        const int failingWriteMs = 40;
        const int syncMs = 25;
        ASSERT_EQ("", flash.SetCosts(failingWriteMs, syncMs));
        const char block[4096] = {};
        const struct
        {
            const char* m_Name;
            std::function<void()> m_Do;
            long long m_ChargedMs;
        } rows[] = {
            {"a write within the file's block", [&]() { tree.WriteFile("flash/fits", "more"); }, 0},
            {"a write that finds no room",
             [&]() {
                 const int fd = ::open(tree.Path("flash/new").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
                 ASSERT_GE(fd, 0);
                 EXPECT_EQ(-1, ::write(fd, block, sizeof(block)));
                 EXPECT_EQ(ENOSPC, errno);
                 ::close(fd);
             },
             failingWriteMs},
            {"an fsync",
             [&]() {
                 const int fd = ::open(fits.c_str(), O_RDONLY | O_CLOEXEC);
                 ASSERT_GE(fd, 0);
                 EXPECT_EQ(0, ::fsync(fd));
                 ::close(fd);
             },
             syncMs},
        };
        for (const auto& row : rows)
        {
            SCOPED_TRACE(row.m_Name);
            const long long before = flash.ChargedMs(::getpid());
            ASSERT_GE(before, 0);
            row.m_Do();
            EXPECT_EQ(row.m_ChargedMs, flash.ChargedMs(::getpid()) - before);
        }
    }
    ::umount2(backing.c_str(), MNT_DETACH);
}

// A power cut leaves no file open: a file removed while a process still
// held it (killed at the cut, the kernel's release of its descriptor not
// yet come) gives its room back, as at the next mount of a disk.
TEST(FlashRoomTest, AFileRemovedWhileHeldOpenGivesBackItsRoomAtTheCut)
{
    if (!vxtest::Flash::Unavailable().empty() || !vxtest::CanUseNetworkNamespace())
    {
        GTEST_SKIP() << "a flash over a tmpfs of the test's own cannot be made here (needs FUSE, root and unshare)";
    }
    ASSERT_EQ("", vxtest::OwnMountNamespace());
    vxtest::TempTree tree;
    const std::string backing = tree.MakeDir("backing");
    ASSERT_EQ("", vxtest::MountTmpfs(backing, "size=64k,mode=0755"));
    {
        vxtest::Flash flash;
        ASSERT_EQ("", flash.Mount(backing, tree.MakeDir("flash")));
        const std::string held = tree.WriteFile("flash/held", std::string(32 * 1024, 'h'));
        const int fd = ::open(held.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(0, ::unlink(held.c_str()));
        ASSERT_EQ("", flash.Sync());
        ASSERT_EQ("", flash.Cut(vxtest::Flash::CUT_KEEP, 0));
        // Half again as much as the flash had left beside the held file.
        const std::string more(40 * 1024, 'm');
        const int out = ::open(tree.Path("flash/more").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(out, 0);
        EXPECT_EQ(static_cast<ssize_t>(more.size()), ::write(out, more.data(), more.size()))
            << std::strerror(errno) << ": the held file's room was not given back";
        ::close(out);
        ::close(fd);
    }
    ::umount2(backing.c_str(), MNT_DETACH);
}

}
