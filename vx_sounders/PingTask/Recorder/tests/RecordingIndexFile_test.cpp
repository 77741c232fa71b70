/*
 * Checks the index.txt listing of a recording store, from the mode and time texts of a single
 * entry to the lines written for a real directory. The text functions get fixed modes, times and
 * entries, while the tests of Write fill a temporary store, call it and read back what it left.
 * Time texts depend on the process's time zone, so the fixture sets that before each test that
 * formats a time.
 */
#include "RecordingIndexFile.h"

#include "TestSupport.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <ctime>
#include <string>
#include <vector>

namespace
{

// Uses lstat so that a link is described itself and not its target. If the call fails the zeroed
// record is returned, which passes for no file type.
struct stat StatOf(const std::string& Path)
{
    struct stat info = {};
    ::lstat(Path.c_str(), &info);
    return info;
}

// The listing in the UTC time zone, whatever the machine's.
class IndexFileTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The C library picks up a changed TZ for certain only through tzset, so the variable has
        // to be set first.
        m_Env.Set("TZ", "UTC");
        ::tzset();
        m_Store = m_Tree.MakeDir("store");
    }
    void TearDown() override { ::tzset(); }

    // Sets access and modification time alike, on a link itself if Relative names one. A failed
    // ASSERT here leaves only this helper; the calling test is marked failed but goes on.
    void SetTime(const std::string& Relative, time_t Time)
    {
        const struct timespec times[2] = {{Time, 0}, {Time, 0}};
        ASSERT_EQ(0, ::utimensat(AT_FDCWD, m_Tree.Path(Relative).c_str(), times, AT_SYMLINK_NOFOLLOW));
    }

    vxtest::TempTree m_Tree;
    vxtest::EnvGuard m_Env;
    std::string m_Store;
};

// 2026-03-04 05:06:07 UTC
const time_t SOME_TIME = 1772600767;

}

TEST(IndexFileTextTest, ModeTextShowsTypeAndPermissions)
{
    // A special bit takes the place of the execute letter, in lower case when execute is set too
    // and in upper case when not: 04755 gives "rws" for the owner, 04644 gives "rwS". The sticky
    // bit does the same with t and T in the last place.
    const struct
    {
        mode_t m_Mode;
        const char* m_Text;
    } rows[] = {
        {S_IFREG | 0640, "-rw-r-----"}, {S_IFDIR | 0755, "drwxr-xr-x"}, {S_IFLNK | 0777, "lrwxrwxrwx"},
        {S_IFIFO | 0600, "prw-------"}, {S_IFREG | 04755, "-rwsr-xr-x"}, {S_IFREG | 02644, "-rw-r-Sr--"},
        {S_IFDIR | 01777, "drwxrwxrwt"}, {S_IFDIR | 01776, "drwxrwxrwT"}, {S_IFCHR | 0666, "crw-rw-rw-"},
        {S_IFBLK | 0660, "brw-rw----"}, {S_IFSOCK | 0755, "srwxr-xr-x"}, {S_IFREG | 04644, "-rwSr--r--"},
    };
    for (const auto& row : rows)
    {
        EXPECT_EQ(row.m_Text, RecordingIndexFile::ModeText(row.m_Mode)) << std::oct << row.m_Mode;
    }
}

TEST_F(IndexFileTest, TimeTextShowsTheHourForRecentFilesAndTheYearOtherwise)
{
    const time_t day = 24 * 3600;
    // The first argument is the file's time, the second the present. At 150 days the hour is still
    // shown, at 200 the year, so the limit lies between them. Both forms are 12 characters wide,
    // with a one-digit day padded by a blank.
    EXPECT_EQ("Mar  4 05:06", RecordingIndexFile::TimeText(SOME_TIME, SOME_TIME));
    EXPECT_EQ("Mar  4 05:06", RecordingIndexFile::TimeText(SOME_TIME, SOME_TIME + 150 * day));
    EXPECT_EQ("Mar  4  2026", RecordingIndexFile::TimeText(SOME_TIME, SOME_TIME + 200 * day));
    EXPECT_EQ("Mar  4  2026", RecordingIndexFile::TimeText(SOME_TIME, SOME_TIME - 60));  // in the future
    EXPECT_EQ("Mar 24 05:06", RecordingIndexFile::TimeText(SOME_TIME + 20 * day, SOME_TIME + 20 * day));
}

TEST_F(IndexFileTest, ListsOnlyThisProductsRegularFilesInByteOrder)
{
    m_Tree.WriteFile("store/VX100_FifoData_9_1.rec", "12345");
    m_Tree.WriteFile("store/VX100_FifoData_10_0.rec", std::string(12345, 'x'));
    m_Tree.WriteFile("store/VX100_FifoData_B.rec", "");
    m_Tree.WriteFile("store/Lumeko_FifoData_1_0.rec", "other product");
    m_Tree.WriteFile("store/.VX100_FifoData_hidden", "");
    m_Tree.WriteFile("store/notes.txt", "");
    // The directory and the link below match the pattern by name, so only their file type can keep
    // them out.
    m_Tree.MakeDir("store/VX100_FifoData_dir");
    ASSERT_EQ(0, ::symlink("VX100_FifoData_9_1.rec", m_Tree.Path("store/VX100_FifoData_link").c_str()));
    // Modes are set explicitly because those of newly created files depend on the umask.
    ASSERT_EQ(0, ::chmod(m_Tree.Path("store/VX100_FifoData_9_1.rec").c_str(), 0640));
    ASSERT_EQ(0, ::chmod(m_Tree.Path("store/VX100_FifoData_10_0.rec").c_str(), 0644));
    ASSERT_EQ(0, ::chmod(m_Tree.Path("store/VX100_FifoData_B.rec").c_str(), 0644));
    for (const char* name : {"VX100_FifoData_9_1.rec", "VX100_FifoData_10_0.rec", "VX100_FifoData_B.rec"})
    {
        SetTime(std::string("store/") + name, SOME_TIME);
    }

    ASSERT_EQ(0, RecordingIndexFile::Write(m_Store + "/", "VX100_FifoData_*"));

    // Files the test made are ours.
    const struct passwd* user = ::getpwuid(::geteuid());
    const struct group* group = ::getgrgid(::getegid());
    ASSERT_NE(nullptr, user);
    ASSERT_NE(nullptr, group);
    const std::string who = std::string(user->pw_name) + " " + group->gr_name;
    // Byte order puts 10_0 before 9_1, since '1' sorts below '9', and the digits before 'B'. The
    // widest size, 12345, sets a column of 5, so the size 5 gets four blanks of padding besides
    // the separating one.
    const std::vector<std::string> expected = {
        "-rw-r--r-- 1 " + who + " 12345 Mar  4  2026 VX100_FifoData_10_0.rec",
        "-rw-r----- 1 " + who + "     5 Mar  4  2026 VX100_FifoData_9_1.rec",
        "-rw-r--r-- 1 " + who + "     0 Mar  4  2026 VX100_FifoData_B.rec",
    };
    const std::string index = m_Tree.ReadFile("store/index.txt");
    EXPECT_EQ(expected, vxtest::Lines(index)) << index;
    EXPECT_EQ('\n', index.back());
}

TEST_F(IndexFileTest, ColumnsAreAlignedOnTheWidestValue)
{
    // The empty braces zero the whole stat record. The second entry is a copy, so owner and group
    // are the same in both lines and only the link count and size differ in width.
    RecordingIndexFile::ListingEntry_T small = {"a", {}};
    small.m_Info.st_mode = S_IFREG | 0644;
    small.m_Info.st_nlink = 1;
    small.m_Info.st_size = 7;
    small.m_Info.st_mtime = SOME_TIME;
    RecordingIndexFile::ListingEntry_T large = small;
    large.m_Name = "b";
    large.m_Info.st_nlink = 12;
    large.m_Info.st_size = 1234567;
    const std::vector<std::string> lines =
        vxtest::Lines(RecordingIndexFile::FormatListing({small, large}, SOME_TIME + 10));
    ASSERT_EQ(2u, lines.size());
    // Offsets are taken back from the date, because the width of the owner and group texts depends
    // on the machine. The 7 digits of 1234567 set the size column, so the size 7 follows six
    // blanks.
    const size_t fixed = lines[0].find(" Mar");
    EXPECT_EQ(fixed, lines[1].find(" Mar"));
    EXPECT_EQ("-rw-r--r--  1 ", lines[0].substr(0, 14));
    EXPECT_EQ("      7 Mar  4 05:06 a", lines[0].substr(fixed - 7));
    EXPECT_EQ("1234567 Mar  4 05:06 b", lines[1].substr(fixed - 7));
}

TEST_F(IndexFileTest, AnEmptyStoreGivesAnEmptyIndexAndOldLinesGo)
{
    m_Tree.WriteFile("store/index.txt", "stale line\n");
    // A pattern that matches nothing is still a success, and the index is rewritten as empty
    // rather than left with its old line.
    ASSERT_EQ(0, RecordingIndexFile::Write(m_Store, "VX100_FifoData_*"));
    EXPECT_EQ("", m_Tree.ReadFile("store/index.txt"));
}

TEST_F(IndexFileTest, RefusesAMissingStoreAndALinkAtTheIndexName)
{
    // Failures come back as errno values. A missing store is neither created nor replaced by an
    // index in the directory above it.
    EXPECT_EQ(ENOENT, RecordingIndexFile::Write(m_Tree.Path("missing"), "VX100_FifoData_*"));
    EXPECT_FALSE(m_Tree.Exists("missing"));
    EXPECT_FALSE(m_Tree.Exists("index.txt"));

    m_Tree.WriteFile("elsewhere.txt", "keep");
    ASSERT_EQ(0, ::symlink(m_Tree.Path("elsewhere.txt").c_str(), m_Tree.Path("store/index.txt").c_str()));
    // ELOOP is what open reports for a link under O_NOFOLLOW. The target must keep its text and
    // the link must still be there, neither written through nor replaced.
    EXPECT_EQ(ELOOP, RecordingIndexFile::Write(m_Store, "VX100_FifoData_*"));
    EXPECT_EQ("keep", m_Tree.ReadFile("elsewhere.txt"));
    EXPECT_TRUE(S_ISLNK(StatOf(m_Tree.Path("store/index.txt")).st_mode));
}
