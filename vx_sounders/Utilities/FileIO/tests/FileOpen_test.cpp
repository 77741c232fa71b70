// The open of a path from outside: what stands at the path (nothing, a file,
// a link, a FIFO with and without a reader, a directory, a file with a
// second name, a device) against the kind asked for, each opened in a child
// that a blocked open could not hold up for good, with what the open did to
// the file afterwards.

#include "FileOpen.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace
{

// Plants something at a path, opens it for a wanted kind and checks both the answer and what
// became of the file. The table test opens in a forked child, which sends its outcome through a
// pipe for the parent to compare. The later tests open regular files and /dev/null in the test
// process itself, or only look at how error codes map to refusals and texts. This content is what
// the target starts with, so an open that truncated a file it should have refused shows up as a
// difference.
const std::string OLD_CONTENT = "content before the open\n";

// What a test plants at the opened path.
enum Planted_T
{
    PLANT_NOTHING,
    PLANT_FILE,
    PLANT_LINK_TO_FILE,
    PLANT_DANGLING_LINK,
    PLANT_FIFO,
    // Planted exactly like the writer case below: one read-write descriptor serves as both ends,
    // so the two names only say which end the row relies on.
    PLANT_FIFO_WITH_READER,
    PLANT_FIFO_WITH_WRITER,
    PLANT_DIRECTORY,
    PLANT_HARD_LINKED_FILE,
    PLANT_LINK_TO_FIFO
};

// One case of the table. A null content afterwards does not mean that nothing is checked: the test
// then picks its check by what was planted, either the old content or the absence of the link's
// target.
struct OpenRow
{
    const char* m_Name;
    Planted_T m_Planted;
    int m_Flags;
    FileIO::Kind_T m_Kind;
    bool m_Opened;
    int m_Error;
    // Kept apart from the error because the code alone does not decide it: ENXIO is a refusal when
    // a regular file was wanted, but an ordinary failure when a FIFO was.
    FileIO::Refusal_T m_Refusal;
    // The content of the file the path leads to (or that it names) afterwards.
    const char* m_ContentAfter;
};

// The flags that do the most harm if an open goes through wrongly: they would create a file at the
// end of a dangling link or empty the file behind a link.
const int WRITE_CREATE_TRUNCATE = O_WRONLY | O_CREAT | O_TRUNC;

// The FIFO rows differ in their error for a reason: a non-blocking open for writing fails with
// ENXIO while nobody reads, but succeeds once there is a reader, and a non-blocking open for
// reading succeeds even without a writer. In those last two cases the refusal has to come from the
// kind, hence EINVAL.
const OpenRow OPEN_ROWS[] = {
    {"NothingIsCreated", PLANT_NOTHING, WRITE_CREATE_TRUNCATE, FileIO::KIND_REGULAR, true, 0, FileIO::NOT_REFUSED, ""},
    {"AFileIsTruncated", PLANT_FILE, WRITE_CREATE_TRUNCATE, FileIO::KIND_REGULAR, true, 0, FileIO::NOT_REFUSED, ""},
    {"AFileIsReadAsItIs", PLANT_FILE, O_RDONLY, FileIO::KIND_REGULAR, true, 0, FileIO::NOT_REFUSED, nullptr},
    {"ALinkIsNotFollowed", PLANT_LINK_TO_FILE, WRITE_CREATE_TRUNCATE, FileIO::KIND_REGULAR, false, ELOOP,
     FileIO::REFUSED_LINK, nullptr},
    {"ALinkIsNotRead", PLANT_LINK_TO_FILE, O_RDONLY, FileIO::KIND_REGULAR, false, ELOOP, FileIO::REFUSED_LINK,
     nullptr},
    {"ADanglingLinkCreatesNothing", PLANT_DANGLING_LINK, WRITE_CREATE_TRUNCATE, FileIO::KIND_REGULAR, false, ELOOP,
     FileIO::REFUSED_LINK, nullptr},
    {"AFifoWithoutReaderIsRefused", PLANT_FIFO, WRITE_CREATE_TRUNCATE, FileIO::KIND_REGULAR, false, ENXIO,
     FileIO::REFUSED_KIND, nullptr},
    {"AFifoWithReaderIsRefused", PLANT_FIFO_WITH_READER, WRITE_CREATE_TRUNCATE, FileIO::KIND_REGULAR, false, EINVAL,
     FileIO::REFUSED_KIND, nullptr},
    {"AFifoWithoutWriterIsNotWaitedOn", PLANT_FIFO, O_RDONLY, FileIO::KIND_REGULAR, false, EINVAL,
     FileIO::REFUSED_KIND, nullptr},
    {"ADirectoryIsRefused", PLANT_DIRECTORY, WRITE_CREATE_TRUNCATE, FileIO::KIND_REGULAR, false, EISDIR,
     FileIO::REFUSED_KIND, nullptr},
    {"AHardLinkedFileIsNotWritten", PLANT_HARD_LINKED_FILE, WRITE_CREATE_TRUNCATE, FileIO::KIND_REGULAR, false,
     EMLINK, FileIO::REFUSED_HARD_LINKED, nullptr},
    {"AHardLinkedFileIsNotWrittenReadWrite", PLANT_HARD_LINKED_FILE, O_RDWR, FileIO::KIND_REGULAR, false, EMLINK,
     FileIO::REFUSED_HARD_LINKED, nullptr},
    {"AHardLinkedFileIsRead", PLANT_HARD_LINKED_FILE, O_RDONLY, FileIO::KIND_REGULAR, true, 0, FileIO::NOT_REFUSED,
     nullptr},
    {"AFifoWithoutReaderSaysSo", PLANT_FIFO, O_WRONLY, FileIO::KIND_FIFO, false, ENXIO, FileIO::NOT_REFUSED,
     nullptr},
    {"AFifoWithReaderOpens", PLANT_FIFO_WITH_READER, O_WRONLY, FileIO::KIND_FIFO, true, 0, FileIO::NOT_REFUSED,
     nullptr},
    {"AFifoForReadingOpens", PLANT_FIFO_WITH_WRITER, O_RDONLY, FileIO::KIND_FIFO, true, 0, FileIO::NOT_REFUSED,
     nullptr},
    {"AFileIsNoFifo", PLANT_FILE, O_WRONLY, FileIO::KIND_FIFO, false, EINVAL, FileIO::REFUSED_KIND, nullptr},
    {"ALinkToAFifoIsRefused", PLANT_LINK_TO_FIFO, O_WRONLY, FileIO::KIND_FIFO, false, ELOOP, FileIO::REFUSED_LINK,
     nullptr},
    {"AFileIsNoDevice", PLANT_FILE, O_RDWR, FileIO::KIND_DEVICE, false, EINVAL, FileIO::REFUSED_KIND, nullptr},
    {"ALinkToAFileIsNoLinkedDevice", PLANT_LINK_TO_FILE, O_RDWR, FileIO::KIND_LINKED_DEVICE, false, EINVAL,
     FileIO::REFUSED_KIND, nullptr},
    {"AnAttributeIsReadThroughItsLink", PLANT_LINK_TO_FILE, O_RDONLY, FileIO::KIND_ATTRIBUTE, true, 0,
     FileIO::NOT_REFUSED, nullptr},
    {"AnAttributeLeadingToAFifoIsRefused", PLANT_LINK_TO_FIFO, O_RDONLY, FileIO::KIND_ATTRIBUTE, false, EINVAL,
     FileIO::REFUSED_KIND, nullptr},
};

// What the open in the child gave.
struct OpenOutcome
{
    // Stays -1 when the pipe could not be made, which fails the test's first assertion instead of
    // passing for an outcome.
    int m_Status = -1;  // 0 when the child reported, else how it ended
    bool m_Opened = false;
    int m_Error = 0;
    int m_Refusal = 0;
    bool m_Created = false;
    // True only for an open descriptor without O_NONBLOCK; a failed open reports false.
    bool m_Blocking = false;
};

// Runs Open in a child that a blocked open cannot keep for good: a minute
// on, an alarm ends it, which the parent sees as a signal.
OpenOutcome OpenInChild(const std::string& Path, int Flags, FileIO::Kind_T Kind)
{
    // The outcome crosses as raw bytes. That works because both ends are the same program image
    // after the fork and the struct holds only plain values; a string or pointer member would
    // break it.
    int report[2];
    OpenOutcome outcome;
    if (::pipe2(report, O_CLOEXEC) != 0)
    {
        return outcome;
    }
    const pid_t child = ::fork();
    if (child == 0)
    {
        ::alarm(60);
        // The mode matters only where the open creates the file.
        const FileIO::Opened_T opened = FileIO::Open(Path.c_str(), Flags, 0640, Kind);
        OpenOutcome got;
        got.m_Status = 0;
        got.m_Opened = opened.Opened();
        got.m_Error = opened.m_Error;
        got.m_Refusal = opened.m_Refusal;
        got.m_Created = opened.m_Created;
        // Read here, since the descriptor exists only in the child and is gone once it exits.
        got.m_Blocking = opened.Opened() && (::fcntl(opened.m_Fd.Get(), F_GETFL) & O_NONBLOCK) == 0;
        const bool sent = ::write(report[1], &got, sizeof(got)) == static_cast<ssize_t>(sizeof(got));
        ::_exit(sent ? 0 : 1);
    }
    ::close(report[1]);
    int status = 0;
    // Waiting before reading cannot deadlock: the few bytes of the outcome fit into the pipe's
    // buffer, so the child's write does not need a reader. A wait interrupted by a signal is
    // simply repeated.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR)
    {
    }
    OpenOutcome got;
    // The parent's own write end must be closed by now. Then a child that died without reporting
    // gives end of file here, and the short read leads to the branch below; with that end still
    // open the read would hang.
    if (::read(report[0], &got, sizeof(got)) == static_cast<ssize_t>(sizeof(got)))
    {
        outcome = got;
    }
    else
    {
        // A signal is moved above 1000 to tell it from a plain wait status: SIGALRM is 14, so a
        // blocked open gives 1014. Otherwise the raw wait status is kept, not the exit code.
        outcome.m_Status = WIFSIGNALED(status) ? 1000 + WTERMSIG(status) : status;
    }
    ::close(report[0]);
    return outcome;
}

// Gives each row its own tree, with a target file and a spare FIFO for links to lead to, while the
// opened path itself stays empty until Plant fills it.
class OpenTable : public ::testing::TestWithParam<OpenRow>
{
protected:
    void SetUp() override
    {
        m_Target = m_Tree.WriteFile("target", OLD_CONTENT);
        m_Path = m_Tree.Path("opened");
        ::mkfifo(m_Tree.Path("fifo").c_str(), 0600);
    }
    void TearDown() override
    {
        // Closed only after the test body, because a FIFO row needs its other end held open for as
        // long as the child is opening.
        for (int fd : m_Held)
        {
            ::close(fd);
        }
    }

    // Plants what the row names at m_Path; false when it could not.
    bool Plant(Planted_T Planted)
    {
        switch (Planted)
        {
        case PLANT_NOTHING:
            return true;
        case PLANT_FILE:
            // Renamed rather than linked, so that the file keeps a single name and is not refused
            // as hard-linked. The target then follows to the new path, where the content check
            // looks for it.
            return ::rename(m_Target.c_str(), m_Path.c_str()) == 0 && (m_Target = m_Path, true);
        case PLANT_LINK_TO_FILE:
            return ::symlink(m_Target.c_str(), m_Path.c_str()) == 0;
        case PLANT_DANGLING_LINK:
            // The target becomes a name that does not exist, so the test can check afterwards that
            // the open did not create it.
            m_Target = m_Tree.Path("nowhere");
            return ::symlink(m_Target.c_str(), m_Path.c_str()) == 0;
        case PLANT_FIFO:
            return ::mkfifo(m_Path.c_str(), 0600) == 0;
        case PLANT_FIFO_WITH_READER:
        case PLANT_FIFO_WITH_WRITER:
            if (::mkfifo(m_Path.c_str(), 0600) != 0)
            {
                return false;
            }
            // Read-write: the end is open without waiting for the other one.
            m_Held.push_back(::open(m_Path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
            return m_Held.back() >= 0;
        case PLANT_DIRECTORY:
            return ::mkdir(m_Path.c_str(), 0700) == 0;
        case PLANT_HARD_LINKED_FILE:
            // The target now has two names and a link count of 2, which is what the writing rows
            // must be refused for.
            return ::link(m_Target.c_str(), m_Path.c_str()) == 0;
        case PLANT_LINK_TO_FIFO:
            return ::symlink(m_Tree.Path("fifo").c_str(), m_Path.c_str()) == 0;
        }
        // Reached only by a value outside the enumeration, as each enumerator returns above.
        return false;
    }

    vxtest::TempTree m_Tree;
    std::string m_Target;
    std::string m_Path;
    std::vector<int> m_Held;
};

TEST_P(OpenTable, RefusesWhatIsNotTheKindAskedForAndNeverBlocks)
{
    const OpenRow& row = GetParam();
    ASSERT_TRUE(Plant(row.m_Planted)) << std::strerror(errno);

    const OpenOutcome outcome = OpenInChild(m_Path, row.m_Flags, row.m_Kind);

    ASSERT_EQ(0, outcome.m_Status) << "the open did not come back (1014: held up until the alarm)";
    EXPECT_EQ(row.m_Opened, outcome.m_Opened);
    EXPECT_EQ(row.m_Error, outcome.m_Error) << std::strerror(outcome.m_Error);
    EXPECT_EQ(row.m_Refusal, outcome.m_Refusal);
    // Also catches a dangling link through which a file was made: only the row with nothing
    // planted may report a creation.
    EXPECT_EQ(row.m_Planted == PLANT_NOTHING, outcome.m_Created);
    // A FIFO or device asked for without O_NONBLOCK blocks once its kind is known.
    const bool waits = row.m_Kind == FileIO::KIND_FIFO || row.m_Kind == FileIO::KIND_DEVICE;
    // For the kinds that do not wait, an opened row expects false, so the descriptor must still
    // carry O_NONBLOCK. For example, a FIFO with a reader opened O_WRONLY must block, while a
    // truncated regular file must not.
    EXPECT_EQ(row.m_Opened && waits && (row.m_Flags & O_NONBLOCK) == 0, outcome.m_Blocking);
    // The file behind the path: emptied only where the row truncates a
    // regular file, else left as it was; nothing made at a link's target.
    struct stat info;
    if (row.m_ContentAfter != nullptr)
    {
        // ReadFile takes a name relative to the tree, so the root and the slash after it are cut
        // off, leaving "opened".
        EXPECT_EQ(row.m_ContentAfter, m_Tree.ReadFile(m_Path.substr(m_Tree.Root().size() + 1)));
    }
    else if (row.m_Planted == PLANT_DANGLING_LINK)
    {
        EXPECT_NE(0, ::lstat(m_Target.c_str(), &info)) << "the link's target was made";
    }
    else if (row.m_Planted != PLANT_FIFO && row.m_Planted != PLANT_FIFO_WITH_READER &&
             row.m_Planted != PLANT_FIFO_WITH_WRITER && row.m_Planted != PLANT_DIRECTORY &&
             row.m_Planted != PLANT_LINK_TO_FIFO)
    {
        // Left here are the plain file, the link to a file and the hard-linked file; in each the
        // target names a regular file that must not have changed.
        EXPECT_EQ(OLD_CONTENT, m_Tree.ReadFile(m_Target.substr(m_Tree.Root().size() + 1)));
    }
}

// The name becomes the last part of the test's full name, so each row's name must be unique and
// free of spaces and punctuation.
std::string OpenRowName(const ::testing::TestParamInfo<OpenRow>& Info)
{
    return Info.param.m_Name;
}

INSTANTIATE_TEST_SUITE_P(WhatStandsAtThePath, OpenTable, ::testing::ValuesIn(OPEN_ROWS), OpenRowName);

TEST(FileOpenTest, ADeviceOpensAndBlocksWhereTheCallerAskedSo)
{
    const FileIO::Opened_T blocking = FileIO::Open("/dev/null", O_RDWR, 0, FileIO::KIND_DEVICE);
    ASSERT_TRUE(blocking.Opened()) << std::strerror(blocking.m_Error);
    // F_GETFL gives the status flags, where O_NONBLOCK lives, and F_GETFD the descriptor flags,
    // where FD_CLOEXEC lives; the two must not be mixed up.
    EXPECT_EQ(0, ::fcntl(blocking.m_Fd.Get(), F_GETFL) & O_NONBLOCK);
    EXPECT_NE(0, ::fcntl(blocking.m_Fd.Get(), F_GETFD) & FD_CLOEXEC);

    const FileIO::Opened_T nonBlocking = FileIO::Open("/dev/null", O_RDWR | O_NONBLOCK, 0, FileIO::KIND_DEVICE);
    ASSERT_TRUE(nonBlocking.Opened());
    EXPECT_NE(0, ::fcntl(nonBlocking.m_Fd.Get(), F_GETFL) & O_NONBLOCK);

    // A character device must not pass for a regular file, even though writing to this one would
    // do no harm.
    const FileIO::Opened_T asFile = FileIO::Open("/dev/null", O_WRONLY | O_TRUNC, 0, FileIO::KIND_REGULAR);
    EXPECT_FALSE(asFile.Opened());
    EXPECT_EQ(FileIO::REFUSED_KIND, asFile.m_Refusal);
}

// A device named by an alias: reached through its link only where the
// caller says its devices are so named.
TEST(FileOpenTest, OnlyALinkedDeviceIsReachedThroughALink)
{
    vxtest::TempTree tree;
    const std::string alias = tree.Path("alias");
    ASSERT_EQ(0, ::symlink("/dev/null", alias.c_str()));
    const FileIO::Opened_T linked = FileIO::Open(alias.c_str(), O_RDWR, 0, FileIO::KIND_LINKED_DEVICE);
    EXPECT_TRUE(linked.Opened()) << std::strerror(linked.m_Error);
    EXPECT_TRUE(S_ISCHR(linked.m_Info.st_mode));
    const FileIO::Opened_T direct = FileIO::Open(alias.c_str(), O_RDWR, 0, FileIO::KIND_DEVICE);
    EXPECT_FALSE(direct.Opened());
    EXPECT_EQ(FileIO::REFUSED_LINK, direct.m_Refusal);
    // Where links are followed, ELOOP no longer means that a link was met and turned down, so it
    // counts as an ordinary error.
    EXPECT_EQ(FileIO::NOT_REFUSED, FileIO::RefusalOf(FileIO::KIND_LINKED_DEVICE, ELOOP));
}

TEST(FileOpenTest, TheDescriptorIsClosedWithItsObject)
{
    vxtest::TempTree tree;
    const std::string path = tree.WriteFile("file", "x");
    int fd = -1;
    {
        // Not const, unlike in the other tests, because its descriptor is moved out below.
        FileIO::Opened_T opened = FileIO::Open(path.c_str(), O_RDONLY, 0, FileIO::KIND_REGULAR);
        ASSERT_TRUE(opened.Opened());
        fd = opened.m_Fd.Get();
        FileIO::Descriptor moved(std::move(opened.m_Fd));
        EXPECT_FALSE(opened.m_Fd.Valid());
        EXPECT_EQ(fd, moved.Get());
        // F_GETFD serves as a probe: it fails with EBADF on a number that is not open. Nothing may
        // open another descriptor between the end of this block and the probe after it, or the
        // number could be in use again.
        EXPECT_NE(-1, ::fcntl(fd, F_GETFD));
    }
    EXPECT_EQ(-1, ::fcntl(fd, F_GETFD));
    EXPECT_EQ(EBADF, errno);
}

// What a writer finds once it holds its lock: the file it opened, or one
// that was removed or had another renamed over it meanwhile.
TEST(FileOpenTest, AFileStillAtItsPathIsToldFromOneRemovedOrReplaced)
{
    struct Row
    {
        const char* m_Name;
        // With a second name the file outlives the removal of its path: its link count drops from
        // 2 to 1, not to 0. A check that only looked for a count of zero would therefore miss the
        // last row.
        bool m_SecondName;  // opened while the file had another name too
        std::function<void(const std::string& Path, const std::string& Other)> m_Meanwhile;
        bool m_Still;
    } rows[] = {
        {"left alone", false, [](const std::string&, const std::string&) {}, true},
        {"removed", false, [](const std::string& Path, const std::string&) { ::unlink(Path.c_str()); }, false},
        {"replaced", false,
         [](const std::string& Path, const std::string& Other) { ::rename(Other.c_str(), Path.c_str()); }, false},
        {"of two names, left alone", true, [](const std::string&, const std::string&) {}, true},
        {"of two names, its own removed", true,
         [](const std::string& Path, const std::string&) { ::unlink(Path.c_str()); }, false},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.m_Name);
        vxtest::TempTree tree;
        const std::string path = tree.WriteFile("file", "x");
        // Either a second name for the same file, linked below, or a separate file that the
        // "replaced" row renames over the path.
        const std::string other = row.m_SecondName ? tree.Path("second") : tree.WriteFile("other", "y");
        if (row.m_SecondName)
        {
            ASSERT_EQ(0, ::link(path.c_str(), other.c_str()));
        }
        const FileIO::Opened_T opened = FileIO::Open(path.c_str(), O_RDONLY, 0, FileIO::KIND_REGULAR);
        ASSERT_TRUE(opened.Opened());
        row.m_Meanwhile(path, other);
        struct stat now;
        // Compared with the information taken at the open, so the change made in between is what
        // has to be noticed.
        EXPECT_EQ(row.m_Still, FileIO::StillAtPath(opened.m_Fd.Get(), path.c_str(), opened.m_Info, false, now));
    }
}

struct WordingRow
{
    FileIO::Refusal_T m_Refusal;
    FileIO::Kind_T m_Kind;
    const char* m_Text;
};

// A link and a wrong kind share one text, in which only the noun depends on the kind wanted; an
// attribute is worded as a regular file. No refusal gives an empty text.
TEST(FileOpenTest, EveryRefusalHasOneWording)
{
    const WordingRow rows[] = {
        {FileIO::REFUSED_LINK, FileIO::KIND_REGULAR, "Record file is a link or not a regular file, refused"},
        {FileIO::REFUSED_KIND, FileIO::KIND_ATTRIBUTE, "Record file is a link or not a regular file, refused"},
        {FileIO::REFUSED_KIND, FileIO::KIND_FIFO, "Record file is a link or not a FIFO, refused"},
        {FileIO::REFUSED_LINK, FileIO::KIND_DEVICE, "Record file is a link or not a device, refused"},
        {FileIO::REFUSED_HARD_LINKED, FileIO::KIND_REGULAR, "Record file has other hard links, refused"},
        {FileIO::NOT_REFUSED, FileIO::KIND_REGULAR, ""},
    };
    for (const WordingRow& row : rows)
    {
        EXPECT_EQ(row.m_Text, FileIO::RefusalText("Record file", row.m_Refusal, row.m_Kind));
    }
}

struct RefusalOfRow
{
    FileIO::Kind_T m_Kind;
    int m_Error;
    FileIO::Refusal_T m_Refusal;
};

// Pairs the same code with different kinds: ELOOP is a refusal for a regular file but not for an
// attribute, which is read through its link. ENOENT and EACCES stay ordinary failures.
TEST(FileOpenTest, AnErrorCodeAloneTellsTheRefusal)
{
    const RefusalOfRow rows[] = {
        {FileIO::KIND_REGULAR, ELOOP, FileIO::REFUSED_LINK},   {FileIO::KIND_ATTRIBUTE, ELOOP, FileIO::NOT_REFUSED},
        {FileIO::KIND_REGULAR, ENXIO, FileIO::REFUSED_KIND},   {FileIO::KIND_FIFO, ENXIO, FileIO::NOT_REFUSED},
        {FileIO::KIND_DEVICE, ENXIO, FileIO::NOT_REFUSED},     {FileIO::KIND_FIFO, EISDIR, FileIO::REFUSED_KIND},
        {FileIO::KIND_REGULAR, EMLINK, FileIO::REFUSED_HARD_LINKED},
        {FileIO::KIND_REGULAR, ENOENT, FileIO::NOT_REFUSED},   {FileIO::KIND_REGULAR, EACCES, FileIO::NOT_REFUSED},
    };
    for (const RefusalOfRow& row : rows)
    {
        EXPECT_EQ(row.m_Refusal, FileIO::RefusalOf(row.m_Kind, row.m_Error)) << row.m_Kind << " " << row.m_Error;
    }
}

}
