// The whole-file replacement: the new file with its mode and nothing else
// beside it; every failing step (each operation kind at each N, a short
// write then ENOSPC among them) leaving the old file and no temporary; what
// stands at the path treated as each caller asks; a real full file system.

#include "FileFaults.h"
#include "FileReplace.h"
#include "SeamTest.h"

#include "FullDisk.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace
{

// Planted as the old file and as what links point at. At 18 bytes it differs from each new content
// in length and letters, so an old file that was cut or partly overwritten can't pass for it.
const std::string OLDER = "the older content\n";

class ReplaceTest : public fileiotest::SeamTest
{
protected:
    // Names in the tree's directory "dir", hidden ones included.
    std::vector<std::string> Names() const
    {
        std::vector<std::string> names;
        // Each entry pairs a name with its kind, and only the name is kept. The callers expect the
        // single name "record", so the order of the entries doesn't matter.
        for (const auto& entry : vxtest::EntryKinds(m_Tree.Path("dir")))
        {
            names.push_back(entry.first);
        }
        return names;
    }

    // Initialised after the base class has built m_Tree, and before m_Path, which is made from it.
    // The order of the two declarations therefore matters.
    std::string m_Dir = m_Tree.MakeDir("dir");
    std::string m_Path = m_Dir + "/record";
};

TEST_F(ReplaceTest, TheNewFileStandsWholeWithItsModeAndNothingBesideIt)
{
    m_Tree.WriteFile("dir/record", OLDER);
    ::chmod(m_Path.c_str(), 0600);
    const std::string newer(100000, 'n');
    FileIO::ReplaceOptions_T options;
    // Differs from the old file's 0600, so a mode carried over from the replaced file would show.
    options.m_Mode = 0604;

    EXPECT_EQ(0, FileIO::Replace(m_Path, newer.data(), newer.size(), options));

    EXPECT_EQ(newer, Read("dir/record"));
    struct stat info;
    ASSERT_EQ(0, ::stat(m_Path.c_str(), &info));
    // The mask drops the file type bits and keeps the permission bits with setuid, setgid and
    // sticky.
    EXPECT_EQ(0604u, info.st_mode & 07777);
    EXPECT_EQ(std::vector<std::string>{"record"}, Names());
}

TEST_F(ReplaceTest, TheModeIsExactOrUnderTheUmaskAsAsked)
{
    // Under 027 the two requests come apart: 0604 would shrink to 0600 if the mask were applied,
    // while 0666 must shrink to 0640. The mask belongs to the whole process, so it is put back
    // before the first ASSERT that could leave the test early.
    const mode_t umask = ::umask(027);
    FileIO::ReplaceOptions_T exact;
    exact.m_Mode = 0604;
    FileIO::ReplaceOptions_T underUmask;
    underUmask.m_Mode = 0666;
    underUmask.m_UnderUmask = true;
    EXPECT_EQ(0, FileIO::Replace(m_Dir + "/exact", "e", 1, exact));
    EXPECT_EQ(0, FileIO::Replace(m_Dir + "/masked", "m", 1, underUmask));
    ::umask(umask);
    struct stat info;
    ASSERT_EQ(0, ::stat((m_Dir + "/exact").c_str(), &info));
    EXPECT_EQ(0604u, info.st_mode & 07777);
    ASSERT_EQ(0, ::stat((m_Dir + "/masked").c_str(), &info));
    EXPECT_EQ(0640u, info.st_mode & 07777);
}

struct FaultRow
{
    const char* m_Name;
    FileFaults::Operation_T m_Operation;
    // Chooses ArmShortWrite over Arm; m_Operation isn't read for such a row.
    bool m_ShortWrite;
    bool m_NewInPlace;  // the fault comes after the rename: the new file stands, the failure is said
};

const FaultRow FAULT_ROWS[] = {
    {"temporary not made", FileFaults::OPEN, false, false},
    {"write failed", FileFaults::WRITE, false, false},
    {"short write then the error", FileFaults::WRITE, true, false},
    {"fsync failed", FileFaults::FSYNC, false, false},
    {"rename failed", FileFaults::RENAME, false, false},
    {"directory fsync failed", FileFaults::DIRSYNC, false, true},
};

// For each row and error the failing call moves on by one per round, until a round ends in which
// the fault didn't fire. That round had no failure, so it must succeed, and it ends the count. A
// step made once thus takes two rounds: N = 1 fails, N = 2 gets through.
TEST_F(ReplaceTest, EveryFailingStepLeavesTheOldFileAndNoTemporary)
{
    const std::string newer(100000, 'n');
    for (const FaultRow& row : FAULT_ROWS)
    {
        // Three different errors show that Replace returns the error of the failing step and not a
        // fixed one.
        for (const int error : {ENOSPC, EIO, EFBIG})
        {
            // Declared outside the loop because the check after it needs the value reached.
            unsigned nth = 1;
            for (; nth < 50; ++nth)
            {
                // Laid again each round, since a failed directory fsync leaves the new content in
                // place.
                m_Tree.WriteFile("dir/record", OLDER);
                if (row.m_ShortWrite)
                {
                    FileFaults::ArmShortWrite(nth, error);
                }
                else
                {
                    FileFaults::Arm(row.m_Operation, nth, error);
                }
                const int result = FileIO::Replace(m_Path, newer.data(), newer.size(), FileIO::ReplaceOptions_T());
                const bool fired = FileFaults::Fired();
                FileFaults::Disarm();
                const std::string where = std::string(row.m_Name) + " at " + std::to_string(nth) + " with " +
                                          std::strerror(error);
                EXPECT_EQ(std::vector<std::string>{"record"}, Names()) << where;
                if (!fired)
                {
                    EXPECT_EQ(0, result) << where;
                    EXPECT_EQ(newer, Read("dir/record")) << where;
                    break;
                }
                EXPECT_EQ(error, result) << where;
                EXPECT_EQ(row.m_NewInPlace ? newer : OLDER, Read("dir/record")) << where;
            }
            // N is still 1 only if the very first round got through, meaning that the row's
            // operation was never reached.
            EXPECT_LT(1u, nth) << row.m_Name << ": the fault never came";
        }
    }
}

// What stands at the path against what the caller asks of it.
struct ExistingRow
{
    const char* m_Name;
    const char* m_Planted;  // "file", "link", "fifo", "directory", "hard link", "nothing"
    FileIO::Existing_T m_Existing;
    // The errno value Replace returns, 0 for success.
    int m_Result;
    bool m_Replaced;
    bool m_RefuseSecondNames;
};

const ExistingRow EXISTING_ROWS[] = {
    {"nothing", "nothing", FileIO::REFUSE_OTHER_KINDS, 0, true, false},
    {"a file", "file", FileIO::REFUSE_OTHER_KINDS, 0, true, false},
    {"a hard link: replaced, never written through", "hard link", FileIO::REFUSE_OTHER_KINDS, 0, true, false},
    {"a link refused", "link", FileIO::REFUSE_OTHER_KINDS, ELOOP, false, false},
    {"a FIFO refused", "fifo", FileIO::REFUSE_OTHER_KINDS, EINVAL, false, false},
    {"a directory refused", "directory", FileIO::REFUSE_OTHER_KINDS, EISDIR, false, false},
    {"a link replaced", "link", FileIO::REPLACE_ANY_ENTRY, 0, true, false},
    {"a FIFO replaced", "fifo", FileIO::REPLACE_ANY_ENTRY, 0, true, false},
    {"a directory still refused", "directory", FileIO::REPLACE_ANY_ENTRY, EISDIR, false, false},
    {"put where nothing is", "nothing", FileIO::ONLY_WHERE_NOTHING_IS, 0, true, false},
    {"not over a file", "file", FileIO::ONLY_WHERE_NOTHING_IS, EEXIST, false, false},
    {"not over a link", "link", FileIO::ONLY_WHERE_NOTHING_IS, EEXIST, false, false},
    {"a hard link refused where the caller refuses second names", "hard link", FileIO::REFUSE_OTHER_KINDS, EMLINK, false, true},
    {"a file of one name still replaced", "file", FileIO::REFUSE_OTHER_KINDS, 0, true, true},
};

TEST_F(ReplaceTest, WhatStandsAtThePathIsReplacedOrRefusedAsTheCallerAsks)
{
    for (const ExistingRow& row : EXISTING_ROWS)
    {
        // A tree for each row, so that what one row plants or leaves can't stand in the next row's
        // way.
        vxtest::TempTree tree;
        const std::string dir = tree.MakeDir("dir");
        const std::string path = dir + "/record";
        // The links lead here, outside "dir", so it doesn't count among the directory's entries.
        const std::string target = tree.WriteFile("target", OLDER);
        const std::string planted = row.m_Planted;
        if (planted == "file")
        {
            tree.WriteFile("dir/record", OLDER);
        }
        else if (planted != "nothing")
        {
            ASSERT_EQ(0, vxtest::PlantEntry(planted, target, path)) << row.m_Name;
        }
        struct stat before;
        // lstat looks at a link itself, not at its target. When nothing is planted, "before" stays
        // unfilled; it is read only for refused rows, so a row planting "nothing" must expect a
        // replacement.
        const bool existed = ::lstat(path.c_str(), &before) == 0;
        FileIO::ReplaceOptions_T options;
        options.m_Existing = row.m_Existing;
        options.m_RefuseSecondNames = row.m_RefuseSecondNames;

        EXPECT_EQ(row.m_Result, FileIO::Replace(path, "newer", 5, options)) << row.m_Name;

        struct stat after;
        const bool exists = ::lstat(path.c_str(), &after) == 0;
        if (row.m_Replaced)
        {
            ASSERT_TRUE(exists) << row.m_Name;
            // After lstat, a regular file here means that the link or FIFO itself gave way to the
            // new file.
            EXPECT_TRUE(S_ISREG(after.st_mode)) << row.m_Name;
            EXPECT_EQ("newer", tree.ReadFile("dir/record")) << row.m_Name;
        }
        else
        {
            ASSERT_EQ(existed, exists) << row.m_Name;
            // The same inode and mode show that the refused entry is still the one planted.
            EXPECT_EQ(before.st_ino, after.st_ino) << row.m_Name << ": touched";
            EXPECT_EQ(before.st_mode, after.st_mode) << row.m_Name;
        }
        // A hard link shares its inode with the target, so writing into the existing file instead
        // of renaming over it would change this content too.
        EXPECT_EQ(OLDER, tree.ReadFile("target")) << row.m_Name << ": written through";
        EXPECT_EQ(1u, vxtest::EntryKinds(dir).size()) << row.m_Name << ": a temporary left";
    }
}

TEST_F(ReplaceTest, ALongNameGetsAHiddenTemporaryThatFits)
{
    // The longest name a directory entry may have: a dot and a suffix added to it whole would no
    // longer fit, so the temporary must carry it cut.
    const std::string name(NAME_MAX, 'a');
    const std::string path = m_Dir + "/" + name;
    EXPECT_EQ(0, FileIO::Replace(path, "newer", 5, FileIO::ReplaceOptions_T()));
    EXPECT_EQ("newer", Read("dir/" + name));
    const std::string temporary = FileIO::TemporaryName(path);
    // Index m_Dir.size() is the slash, and the next character begins the name.
    EXPECT_EQ('.', temporary[m_Dir.size() + 1]);
    EXPECT_EQ(size_t(NAME_MAX), temporary.size() - m_Dir.size() - 1);
    // Two calls for one path give different names.
    EXPECT_NE(temporary, FileIO::TemporaryName(path));
}

TEST_F(ReplaceTest, AFullFileSystemFailsTheReplaceAndKeepsTheOldFile)
{
    const std::string newer(64 * 1024, 'n');
    // The child reports by its exit status, which the parent then checks; 77 stands for a mount
    // that couldn't be made.
    const int status = vxtest::RunInChild([&] {
        if (!vxtest::MountTmpfsOfOwn(m_Dir, "size=128k,mode=0755").empty())
        {
            return 77;
        }
        // Written after the mount, which hides what the directory held before, and before the
        // filler takes the remaining room.
        m_Tree.WriteFile("dir/record", OLDER);
        if (!vxtest::FillToTheLastBlock(m_Dir + "/filler"))
        {
            return 2;
        }
        const int result = FileIO::Replace(m_Path, newer.data(), newer.size(), FileIO::ReplaceOptions_T());
        if (result != ENOSPC)
        {
            return 3;
        }
        const auto names = vxtest::EntryKinds(m_Dir);
        // The two names are "record" and "filler"; a temporary left behind would be a third.
        return Read("dir/record") == OLDER && names.size() == 2 ? 0 : 4;
    });
    if (status == 77)
    {
        GTEST_SKIP() << "no mount namespace of our own here";
    }
    EXPECT_EQ(0, status) << "2: not filled, 3: not refused with ENOSPC, 4: old file or names changed";
}

}
