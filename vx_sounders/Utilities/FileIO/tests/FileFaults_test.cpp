// The seam: each kind of operation failed at its Nth call, the short write
// of a file system filling up, the count of system calls, and the power
// cut, each cut made in a child at every step of a writer and the
// directory then looked at from the parent.

#include "FileFaults.h"
#include "FileReplace.h"
#include "RetryIO.h"
#include "SeamTest.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace
{

using fileiotest::SeamTest;

TEST_F(SeamTest, AShortWriteIsFollowedByTheErrorAndTheLoopReportsBoth)
{
    const std::string path = m_Tree.Path("file");
    const int fd = FileFaults::Open(path.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_LE(0, fd);
    const std::string data(1000, 'd');

    FileFaults::ArmShortWrite(1, ENOSPC);
    int error = 0;
    const size_t written = RetryIO::Write(fd, data.data(), data.size(), 0, error);
    FileFaults::Close(fd);

    EXPECT_TRUE(FileFaults::Fired());
    EXPECT_EQ(500u, written);
    EXPECT_EQ(ENOSPC, error);
    EXPECT_EQ(std::string(500, 'd'), Read("file"));
}

// One call of each operation kind, on files of the test's tree.
struct OperationRow
{
    const char* m_Name;
    FileFaults::Operation_T m_Operation;
    std::function<int(vxtest::TempTree&, unsigned Call)> m_Call;  // 0 or the errno value
};

int OpenForWriting(vxtest::TempTree& Tree, unsigned Call)
{
    const int fd = FileFaults::Open(Tree.Path("o" + std::to_string(Call)).c_str(), O_WRONLY | O_CREAT, 0600);
    const int error = fd < 0 ? errno : 0;
    if (fd >= 0)
    {
        FileFaults::Close(fd);
    }
    return error;
}

// Call on a descriptor of a fresh file.
int OnFile(vxtest::TempTree& Tree, unsigned Call, const std::function<int(int)>& Action)
{
    const int fd = ::open(Tree.WriteFile("f" + std::to_string(Call), "abc").c_str(), O_RDWR | O_CLOEXEC);
    const int error = Action(fd);
    ::close(fd);
    return error;
}

const OperationRow OPERATION_ROWS[] = {
    {"open", FileFaults::OPEN, OpenForWriting},
    {"write", FileFaults::WRITE,
     [](vxtest::TempTree& Tree, unsigned Call) {
         return OnFile(Tree, Call, [](int Fd) { return FileFaults::Write(Fd, "x", 1, 0) == 1 ? 0 : errno; });
     }},
    {"fsync", FileFaults::FSYNC,
     [](vxtest::TempTree& Tree, unsigned Call) { return OnFile(Tree, Call, FileFaults::Fsync); }},
    {"rename", FileFaults::RENAME,
     [](vxtest::TempTree& Tree, unsigned Call) {
         const std::string from = Tree.WriteFile("r" + std::to_string(Call), "r");
         return FileFaults::Rename(from.c_str(), Tree.Path("renamed").c_str());
     }},
    {"fallocate", FileFaults::FALLOCATE,
     [](vxtest::TempTree& Tree, unsigned Call) {
         return OnFile(Tree, Call, [](int Fd) { return FileFaults::Fallocate(Fd, 0, 4096); });
     }},
    {"dirsync", FileFaults::DIRSYNC,
     [](vxtest::TempTree& Tree, unsigned) { return FileFaults::DirSync(Tree.Root().c_str()); }},
    {"link", FileFaults::LINK,
     [](vxtest::TempTree& Tree, unsigned Call) {
         const std::string from = Tree.WriteFile("l" + std::to_string(Call), "l");
         return FileFaults::Link(from.c_str(), Tree.Path("linked" + std::to_string(Call)).c_str());
     }},
};

TEST_F(SeamTest, EachOperationFailsAtItsNthCallOnly)
{
    for (const OperationRow& row : OPERATION_ROWS)
    {
        vxtest::TempTree tree;
        FileFaults::Arm(row.m_Operation, 2, EIO);
        EXPECT_EQ(0, row.m_Call(tree, 1)) << row.m_Name;
        EXPECT_FALSE(FileFaults::Fired()) << row.m_Name;
        EXPECT_EQ(EIO, row.m_Call(tree, 2)) << row.m_Name;
        EXPECT_TRUE(FileFaults::Fired()) << row.m_Name;
        EXPECT_EQ(0, row.m_Call(tree, 3)) << row.m_Name;
        FileFaults::Disarm();
    }
}

TEST_F(SeamTest, AReadOnlyOpenIsNoOpenForWriting)
{
    const std::string path = m_Tree.WriteFile("file", "x");
    FileFaults::Arm(FileFaults::OPEN, 1, EIO);
    const int fd = FileFaults::Open(path.c_str(), O_RDONLY, 0);
    EXPECT_LE(0, fd);
    EXPECT_FALSE(FileFaults::Fired());
    EXPECT_NE(0, ::fcntl(fd, F_GETFD) & FD_CLOEXEC);
    FileFaults::Close(fd);
}

TEST_F(SeamTest, EverySystemCallIsCounted)
{
    const uint64_t before = FileFaults::SystemCalls();
    const std::string path = m_Tree.Path("file");
    const int fd = FileFaults::Open(path.c_str(), O_WRONLY | O_CREAT, 0600);
    struct stat info;
    FileFaults::Stat(fd, info);
    FileFaults::Write(fd, "abc", 3, -1);
    FileFaults::Fsync(fd);
    FileFaults::Close(fd);
    EXPECT_EQ(5u, FileFaults::SystemCalls() - before);
}

// ---- the power cut ----

// A writer run in a child with the power cut at Step; the child's exit
// status: POWER_CUT_EXIT_CODE when cut, 0 when the writer (and one step
// more, so that a cut can come after all of it) got through.
int CutAt(unsigned Step, const std::function<void()>& Writer, const std::string& Spare)
{
    return vxtest::RunInChild([&] {
        FileFaults::ArmPowerCut(Step);
        Writer();
        // One step more: a cut after everything the writer did.
        FileFaults::Unlink(Spare.c_str());
        return 0;
    });
}

// What a directory holds after a cut: its record names (those not hidden)
// with their content.
std::map<std::string, std::string> Listed(const vxtest::TempTree& Tree, const std::string& Dir)
{
    std::map<std::string, std::string> listed;
    for (const auto& entry : vxtest::EntryKinds(Tree.Path(Dir)))
    {
        if (entry.first[0] != '.')
        {
            listed[entry.first] = entry.second == 'f' ? Tree.ReadFile(Dir + "/" + entry.first) : std::string(1, entry.second);
        }
    }
    return listed;
}

// Runs Writer with the cut at every step from the first until one more
// than it takes; Check looks at each outcome (Cut false for the run that
// got through) and says what is wrong. Returns the steps there were (the
// one after the writer's among them).
unsigned CutAtEveryStep(vxtest::TempTree& Tree, const std::function<void()>& Prepare,
                        const std::function<void()>& Writer,
                        const std::function<std::string(unsigned Step, bool Cut)>& Check)
{
    const unsigned MOST_STEPS = 200;
    const std::string spare = Tree.Path("spare");
    for (unsigned step = 1; step <= MOST_STEPS; ++step)
    {
        Prepare();
        const int status = CutAt(step, Writer, spare);
        EXPECT_TRUE(status == 0 || status == FileFaults::POWER_CUT_EXIT_CODE) << "step " << step << ": " << status;
        const std::string wrong = Check(step, status != 0);
        EXPECT_EQ("", wrong) << "cut at step " << step;
        if (status == 0)
        {
            return step - 1;
        }
    }
    ADD_FAILURE() << "the writer never got through";
    return MOST_STEPS;
}

class PowerCutTest : public SeamTest
{
protected:
    void SetUp() override { m_Dir = m_Tree.MakeDir("dir"); }

    void Lay(const std::map<std::string, std::string>& Files)
    {
        for (const auto& entry : vxtest::EntryKinds(m_Dir))
        {
            ::unlink((m_Dir + "/" + entry.first).c_str());
        }
        for (const auto& file : Files)
        {
            m_Tree.WriteFile("dir/" + file.first, file.second);
        }
    }

    std::string m_Dir;
};

TEST_F(PowerCutTest, ADurableReplaceIsOldOrNewAtEveryCutAndNewOnceItReturned)
{
    const std::string newer(10000, 'n');
    bool sawOld = false;
    bool sawNew = false;
    const unsigned steps = CutAtEveryStep(
        m_Tree, [&] { Lay({{"record", "older"}}); },
        [&] {
            if (FileIO::Replace(m_Dir + "/record", newer.data(), newer.size(), FileIO::ReplaceOptions_T()) != 0)
            {
                ::_exit(3);
            }
        },
        [&](unsigned, bool Cut) -> std::string {
            const auto listed = Listed(m_Tree, "dir");
            sawOld = sawOld || listed.at("record") == "older";
            sawNew = sawNew || listed.at("record") == newer;
            if (listed.size() != 1 || (listed.at("record") != "older" && listed.at("record") != newer))
            {
                return "record holds " + std::to_string(listed.at("record").size()) + " bytes, " +
                       std::to_string(listed.size()) + " names";
            }
            return !Cut && listed.at("record") != newer ? "the replace returned but is not durable" : "";
        });
    // Temporary made, written, fsynced, renamed, directory fsynced; and the
    // step after.
    EXPECT_EQ(6u, steps);
    EXPECT_TRUE(sawOld);
    EXPECT_TRUE(sawNew);
}

// The model itself: what the two fsyncs of a replace, or one sync of
// everything, keep from being lost.
TEST_F(PowerCutTest, WithoutItsFsyncsARenamedFileIsLostOrCutToNothing)
{
    struct Row
    {
        const char* m_Name;
        bool m_FileSync;
        bool m_DirectorySync;
        bool m_SyncOfEverything;  // sync(2) in place of both
        const char* m_AfterTheLastStep;
        const char* m_Temporary;  // what is left at the temporary's name
    } rows[] = {
        // The file's fsync made its create durable.
        {"no directory fsync: the rename is lost, the temporary stays", true, false, false, "older", "newer"},
        {"no file fsync: the new name holds nothing", false, true, false, "", "<missing>"},
        {"neither: the rename and the create are lost", false, false, false, "older", "<missing>"},
        {"both: the new file", true, true, false, "newer", "<missing>"},
        {"a sync of everything: the new file", false, false, true, "newer", "<missing>"},
    };
    for (const Row& row : rows)
    {
        Lay({{"record", "older"}});
        const std::string temporary = m_Dir + "/.record.tmp";
        const std::string record = m_Dir + "/record";
        const int status = CutAt(
            100,
            [&] {
                const int fd = FileFaults::Open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
                FileFaults::Write(fd, "newer", 5, -1);
                if (row.m_FileSync)
                {
                    FileFaults::Fsync(fd);
                }
                FileFaults::Close(fd);
                FileFaults::Rename(temporary.c_str(), record.c_str());
                if (row.m_DirectorySync)
                {
                    FileFaults::DirSync(m_Dir.c_str());
                }
                if (row.m_SyncOfEverything)
                {
                    FileFaults::SyncAll();
                }
                // The power goes now.
                FileFaults::ArmPowerCut(1);
                FileFaults::Unlink(m_Tree.Path("spare").c_str());
            },
            m_Tree.Path("spare"));
        EXPECT_EQ(FileFaults::POWER_CUT_EXIT_CODE, status) << row.m_Name;
        EXPECT_EQ(row.m_AfterTheLastStep, Read("dir/record")) << row.m_Name;
        EXPECT_EQ(row.m_Temporary, Read("dir/.record.tmp")) << row.m_Name;
        EXPECT_EQ(std::string(row.m_Temporary) == "<missing>" ? 1u : 2u, vxtest::EntryKinds(m_Dir).size()) << row.m_Name;
    }
}

// Changes of names and contents, each cut after it with and without an
// fsync of what it changed.
struct ChangeRow
{
    const char* m_Name;
    std::function<void(const std::string& Dir)> m_Change;
    std::map<std::string, std::string> m_Kept;    // what the directory holds when nothing was synced
    std::map<std::string, std::string> m_Synced;  // and after the syncs below
    std::function<void(const std::string& Dir)> m_Sync;
};

void SyncDirectory(const std::string& Dir)
{
    FileFaults::DirSync(Dir.c_str());
}

void SyncFile(const std::string& Path)
{
    const int fd = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC);
    FileFaults::Fsync(fd);
    ::close(fd);
}

TEST_F(PowerCutTest, WhatWasNotSyncedIsUndoneAndWhatWasIsKept)
{
    const ChangeRow rows[] = {
        {"an unlink", [](const std::string& Dir) { FileFaults::Unlink((Dir + "/a").c_str()); },
         {{"a", "aaa"}, {"b", "bbb"}}, {{"b", "bbb"}}, SyncDirectory},
        {"a link", [](const std::string& Dir) { FileFaults::Link((Dir + "/a").c_str(), (Dir + "/c").c_str()); },
         {{"a", "aaa"}, {"b", "bbb"}}, {{"a", "aaa"}, {"b", "bbb"}, {"c", "aaa"}}, SyncDirectory},
        {"a rename over a file",
         [](const std::string& Dir) { FileFaults::Rename((Dir + "/a").c_str(), (Dir + "/b").c_str()); },
         {{"a", "aaa"}, {"b", "bbb"}}, {{"b", "aaa"}}, SyncDirectory},
        {"a file made and written",
         [](const std::string& Dir) {
             const int fd = FileFaults::Open((Dir + "/c").c_str(), O_WRONLY | O_CREAT, 0600);
             FileFaults::Write(fd, "ccc", 3, -1);
             FileFaults::Close(fd);
         },
         {{"a", "aaa"}, {"b", "bbb"}}, {{"a", "aaa"}, {"b", "bbb"}, {"c", "ccc"}},
         [](const std::string& Dir) {
             SyncFile(Dir + "/c");
             SyncDirectory(Dir);
         }},
        {"a file rewritten and truncated",
         [](const std::string& Dir) {
             const int fd = FileFaults::Open((Dir + "/a").c_str(), O_WRONLY, 0);
             FileFaults::Write(fd, "A", 1, 0);
             FileFaults::Truncate(fd, 1);
             FileFaults::Close(fd);
         },
         {{"a", "aaa"}, {"b", "bbb"}}, {{"a", "A"}, {"b", "bbb"}},
         [](const std::string& Dir) { SyncFile(Dir + "/a"); }},
        {"room reserved",
         [](const std::string& Dir) {
             const int fd = FileFaults::Open((Dir + "/a").c_str(), O_WRONLY, 0);
             FileFaults::Fallocate(fd, 0, 5);
             FileFaults::Close(fd);
         },
         {{"a", "aaa"}, {"b", "bbb"}}, {{"a", std::string("aaa\0\0", 5)}, {"b", "bbb"}},
         [](const std::string& Dir) { SyncFile(Dir + "/a"); }},
    };
    for (const ChangeRow& row : rows)
    {
        for (const bool synced : {false, true})
        {
            Lay({{"a", "aaa"}, {"b", "bbb"}});
            const int status = CutAt(
                1000,
                [&] {
                    row.m_Change(m_Dir);
                    if (synced)
                    {
                        row.m_Sync(m_Dir);
                    }
                    FileFaults::ArmPowerCut(1);
                },
                m_Tree.Path("spare"));
            EXPECT_EQ(FileFaults::POWER_CUT_EXIT_CODE, status) << row.m_Name;
            EXPECT_EQ(synced ? row.m_Synced : row.m_Kept, Listed(m_Tree, "dir"))
                << row.m_Name << (synced ? " synced" : " not synced");
        }
    }
}

TEST_F(PowerCutTest, CountingStepsChangesNothing)
{
    Lay({{"record", "older"}});
    FileFaults::ArmPowerCut(0);
    EXPECT_EQ(0, FileIO::Replace(m_Dir + "/record", "newer", 5, FileIO::ReplaceOptions_T()));
    EXPECT_EQ(5u, FileFaults::PowerCutSteps());
    FileFaults::Disarm();
    EXPECT_EQ((std::map<std::string, std::string>{{"record", "newer"}}), Listed(m_Tree, "dir"));
    EXPECT_EQ(1u, vxtest::EntryKinds(m_Dir).size());
}

}
