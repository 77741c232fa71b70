/*
 * Runs the factory's calls on real directories, links, FIFOs, threads and descriptors, and
 * compares the results with what the system itself shows. The tree is prepared and inspected by
 * helpers that bypass the factory, so a fault in a copy or removal cannot hide itself. Failed
 * copies, moves, links and removals are checked by the errno value returned, together with what
 * was left on disk. Names with spaces, quotes, leading dashes and shell syntax recur throughout,
 * since each must reach the file system unchanged.
 */
#include "OSSLinuxFactory.h"

#include "EventCodes.h"
#include "FifoReader.h"
#include "FileTreeOperations.h"
#include "PipeCommands.h"
#include "RecordingFactory.h"
#include "TestSupport.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace
{

// Names a shell would split, expand or take as options.
const std::vector<std::string> HOSTILE_NAMES = {
    "a b", "x;touch pwned", "$(touch pwned)", "`touch pwned`", "-rf", "--help", "semi;colon", "quote'd", "amp&",
};

// Lists a directory's names, dot-entries included, as a set, so the order readdir gives does not
// matter. A directory that cannot be opened also gives an empty set, so an empty result alone does
// not prove that it exists.
std::set<std::string> Entries(const std::string& Dir)
{
    std::set<std::string> names;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(Dir.c_str()), ::closedir);
    if (!dir)
    {
        return names;
    }
    while (struct dirent* entry = ::readdir(dir.get()))
    {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
        {
            names.insert(entry->d_name);
        }
    }
    return names;
}

// Uses lstat, so a link is described itself and not its target. The structure is zeroed first:
// after a failed call the caller still reads defined values, and the failure is already recorded.
struct stat StatOf(const std::string& Path)
{
    struct stat st;
    std::memset(&st, 0, sizeof(st));
    EXPECT_EQ(0, ::lstat(Path.c_str(), &st)) << Path;
    return st;
}

// Sets access and modification time alike, and on a link itself rather than its target. The
// function returns void because ASSERT_EQ needs that; a failure here ends only this helper, not
// the test that called it.
void SetTimes(const std::string& Path, time_t Seconds)
{
    const struct timespec times[2] = {{Seconds, 0}, {Seconds, 0}};
    ASSERT_EQ(0, ::utimensat(AT_FDCWD, Path.c_str(), times, AT_SYMLINK_NOFOLLOW)) << Path;
}

class FactoryTest : public ::testing::Test
{
protected:
    vxtest::TempTree m_Tree;
    vxtest::EnvGuard m_Env;
    vxtest::RecordingFactory m_Factory;
};

}

TEST_F(FactoryTest, TaskNameStartsAsNoName)
{
    COSSLinuxFactory factory;
    EXPECT_EQ("NoName", factory.GetTaskName());
    factory.SetTaskName("LedTask");
    EXPECT_EQ("LedTask", factory.GetTaskName());
}

TEST_F(FactoryTest, EnvironmentIsReadAndSet)
{
    // Unset first, so that a value from the surrounding environment cannot decide the result.
    m_Env.Unset("VX_FACTORY_TEST");
    EXPECT_EQ(nullptr, m_Factory.GetEnv("VX_FACTORY_TEST"));
    EXPECT_EQ(0, m_Factory.SetEnv("VX_FACTORY_TEST", "one", true));
    EXPECT_STREQ("one", m_Factory.GetEnv("VX_FACTORY_TEST"));
    // Without overwriting, an existing variable keeps its value and the call still returns 0, so
    // success does not mean that "two" was stored.
    EXPECT_EQ(0, m_Factory.SetEnv("VX_FACTORY_TEST", "two", false));
    EXPECT_STREQ("one", m_Factory.GetEnv("VX_FACTORY_TEST"));
    EXPECT_EQ(EINVAL, m_Factory.SetEnv("BAD=NAME", "x", true));
}

TEST_F(FactoryTest, MakedirGives17ForAnExistingDirectory)
{
    const std::string dir = m_Tree.Path("made");
    EXPECT_EQ(0, m_Factory.Makedir(dir.c_str(), 0755));
    EXPECT_TRUE(S_ISDIR(StatOf(dir).st_mode));
    // 17 is EEXIST. Unlike CreateFullPath, Makedir reports a directory that is already there, and
    // it does not create missing parents.
    EXPECT_EQ(17, m_Factory.Makedir(dir.c_str(), 0755));
    EXPECT_EQ(ENOENT, m_Factory.Makedir(m_Tree.Path("no/parent").c_str(), 0755));
}

TEST_F(FactoryTest, CreateFullPathMakesEveryMissingParent)
{
    // The components hold a space, a command substitution and a leading dash; each has to become
    // one directory of exactly that name.
    const std::string path = m_Tree.Path("p/q r/$(touch pwned)/-s");
    EXPECT_EQ(0, m_Factory.CreateFullPath(path.c_str()));
    EXPECT_TRUE(S_ISDIR(StatOf(path).st_mode));
    EXPECT_EQ(0, m_Factory.CreateFullPath(path.c_str()));
    EXPECT_EQ(0, m_Factory.CreateFullPath((path + "/t/").c_str()));
    EXPECT_TRUE(m_Tree.Exists("p/q r/$(touch pwned)/-s/t"));
    EXPECT_FALSE(m_Tree.Exists("pwned"));

    // A regular file in the middle of the path cannot become a parent, so the call has to fail;
    // which error it gives is left open.
    m_Tree.WriteFile("file", "x");
    EXPECT_NE(0, m_Factory.CreateFullPath(m_Tree.Path("file/sub").c_str()));
}

TEST_F(FactoryTest, RemoveDirsRemovesTreesWithoutFollowingLinks)
{
    const std::string outside = m_Tree.MakeDir("outside");
    m_Tree.WriteFile("outside/keep", "k");
    m_Tree.MakeDir("victim/sub/deeper");
    for (const std::string& name : HOSTILE_NAMES)
    {
        m_Tree.WriteFile("victim/sub/" + name, "h");
    }
    m_Tree.WriteFile("victim/.hidden", "h");
    // The link inside the victim leads to a directory outside it. Removal has to delete the link
    // as an entry; following it would take outside/keep along.
    ASSERT_EQ(0, ::symlink(outside.c_str(), m_Tree.Path("victim/link").c_str()));

    EXPECT_EQ(0, m_Factory.RemoveDirs(m_Tree.Path("victim").c_str(), true));
    EXPECT_FALSE(m_Tree.Exists("victim"));
    EXPECT_TRUE(m_Tree.Exists("outside/keep"));
    EXPECT_FALSE(m_Tree.Exists("pwned"));
    // Like rm -rf, a path that is already gone is not an error.
    EXPECT_EQ(0, m_Factory.RemoveDirs(m_Tree.Path("victim").c_str(), true));
}

TEST_F(FactoryTest, RemoveDirsWithoutRecursionRemovesOnlyEmptyDirectories)
{
    m_Tree.MakeDir("full");
    m_Tree.WriteFile("full/f", "x");
    m_Tree.MakeDir("empty");
    // Without recursion a directory with contents is left whole and ENOTEMPTY comes back. A
    // missing directory is an error here too, whereas the recursive call returns 0 for it.
    EXPECT_EQ(ENOTEMPTY, m_Factory.RemoveDirs(m_Tree.Path("full").c_str(), false));
    EXPECT_TRUE(m_Tree.Exists("full/f"));
    EXPECT_EQ(0, m_Factory.RemoveDirs(m_Tree.Path("empty").c_str(), false));
    EXPECT_FALSE(m_Tree.Exists("empty"));
    EXPECT_EQ(ENOENT, m_Factory.RemoveDirs(m_Tree.Path("empty").c_str(), false));
}

TEST_F(FactoryTest, CopyDirsCopiesContentsKeepingModesAndTimesButNotDotEntries)
{
    m_Tree.MakeDir("from/sub");
    m_Tree.MakeDir("from/.dotdir");
    m_Tree.MakeDir("to");
    m_Tree.WriteFile("from/plain", "plain");
    m_Tree.WriteFile("from/.hidden", "hidden");
    m_Tree.WriteFile("from/sub/.inner", "inner");
    for (const std::string& name : HOSTILE_NAMES)
    {
        m_Tree.WriteFile("from/" + name, name);
    }
    // Modes and old times are set explicitly so that a copy made with default permissions and the
    // current time would be told apart from one that preserves them.
    ASSERT_EQ(0, ::chmod(m_Tree.Path("from/plain").c_str(), 0604));
    ASSERT_EQ(0, ::chmod(m_Tree.Path("from/sub").c_str(), 0750));
    ASSERT_EQ(0, ::symlink("plain", m_Tree.Path("from/link").c_str()));
    SetTimes(m_Tree.Path("from/plain"), 1000000000);
    SetTimes(m_Tree.Path("from/sub/.inner"), 1100000000);
    SetTimes(m_Tree.Path("from/link"), 1150000000);
    // Set after sub has received its file, because adding an entry to a directory changes the
    // directory's own modification time.
    SetTimes(m_Tree.Path("from/sub"), 1200000000);

    EXPECT_EQ(0, m_Factory.CopyDirs(m_Tree.Path("from").c_str(), m_Tree.Path("to").c_str()));

    std::set<std::string> expected = {"plain", "sub", "link"};
    expected.insert(HOSTILE_NAMES.begin(), HOSTILE_NAMES.end());
    EXPECT_EQ(expected, Entries(m_Tree.Path("to")));
    EXPECT_EQ(std::set<std::string>{".inner"}, Entries(m_Tree.Path("to/sub")));
    EXPECT_EQ("plain", m_Tree.ReadFile("to/plain"));
    EXPECT_EQ("inner", m_Tree.ReadFile("to/sub/.inner"));
    for (const std::string& name : HOSTILE_NAMES)
    {
        EXPECT_EQ(name, m_Tree.ReadFile("to/" + name));
    }
    EXPECT_EQ(0604u, StatOf(m_Tree.Path("to/plain")).st_mode & 07777);
    EXPECT_EQ(0750u, StatOf(m_Tree.Path("to/sub")).st_mode & 07777);
    EXPECT_EQ(1000000000, StatOf(m_Tree.Path("to/plain")).st_mtime);
    EXPECT_EQ(1100000000, StatOf(m_Tree.Path("to/sub/.inner")).st_mtime);
    // This holds only if the directory's time is restored after its contents are copied: creating
    // .inner inside it would otherwise leave the current time.
    EXPECT_EQ(1200000000, StatOf(m_Tree.Path("to/sub")).st_mtime);
    // The link is recreated as a link with its own time, not replaced by a copy of the file it
    // names.
    EXPECT_TRUE(S_ISLNK(StatOf(m_Tree.Path("to/link")).st_mode));
    EXPECT_EQ(1150000000, StatOf(m_Tree.Path("to/link")).st_mtime);
    EXPECT_FALSE(m_Tree.Exists("pwned"));
}

// Files are copied as records are read and written: a record another
// process is writing (or reading, at the destination) fails its copy rather
// than being copied or overwritten half-way; the other files are copied.
TEST_F(FactoryTest, CopyDirsCopiesUnderTheRecordLocks)
{
    m_Tree.MakeDir("from");
    m_Tree.MakeDir("to");
    m_Tree.WriteFile("from/a", "new a");
    m_Tree.WriteFile("from/b", "new b");
    {
        vxtest::LockHolder writer(m_Tree.Path("from/a"), vxtest::LockHolder::WRITE_LOCK);
        ASSERT_TRUE(writer.Held());
        // One locked source gives EAGAIN for the whole call but does not stop it: b is copied, and
        // a does not appear at the destination even as an empty file.
        EXPECT_EQ(EAGAIN, m_Factory.CopyDirs(m_Tree.Path("from").c_str(), m_Tree.Path("to").c_str()));
        EXPECT_FALSE(m_Tree.Exists("to/a"));
        EXPECT_EQ("new b", m_Tree.ReadFile("to/b"));
    }
    {
        // Read locks are shared, so another process reading the source does not hinder the copy.
        vxtest::LockHolder reader(m_Tree.Path("from/a"), vxtest::LockHolder::READ_LOCK);
        ASSERT_TRUE(reader.Held());
        EXPECT_EQ(0, m_Factory.CopyDirs(m_Tree.Path("from").c_str(), m_Tree.Path("to").c_str()));
        EXPECT_EQ("new a", m_Tree.ReadFile("to/a"));
    }
    m_Tree.WriteFile("to/b", "old b, longer than the new one");
    {
        vxtest::LockHolder reader(m_Tree.Path("to/b"), vxtest::LockHolder::READ_LOCK);
        ASSERT_TRUE(reader.Held());
        EXPECT_EQ(EAGAIN, m_Factory.CopyDirs(m_Tree.Path("from").c_str(), m_Tree.Path("to").c_str()));
        // The full old text shows that the destination was not truncated before its lock was
        // obtained. Opening it with O_TRUNC would have emptied it even though the copy was
        // refused.
        EXPECT_EQ("old b, longer than the new one", m_Tree.ReadFile("to/b"));
    }
    EXPECT_EQ(0, m_Factory.CopyDirs(m_Tree.Path("from").c_str(), m_Tree.Path("to").c_str()));
    // The old text had 30 characters and the new one has 5, so an overwrite that did not shorten
    // the file would leave a tail.
    EXPECT_EQ("new b", m_Tree.ReadFile("to/b"));

    // This process's own write lock on a source is its own: the copy goes
    // ahead and leaves the lock held.
    std::unique_ptr<IOSSFile> record(m_Factory.CreateFile(m_Tree.Path("from/a").c_str(), O_WRONLY | O_NONBLOCK, 0640));
    ASSERT_EQ(0, record->GetErrorCode());
    EXPECT_EQ(0, m_Factory.CopyDirs(m_Tree.Path("from").c_str(), m_Tree.Path("to").c_str()));
    // With fcntl locks, closing any descriptor of a file drops all the locks the process has on
    // it. The copy has read from/a meanwhile, so only an attempt from another process can show
    // that the record's lock survived.
    vxtest::LockHolder other(m_Tree.Path("from/a"), vxtest::LockHolder::READ_LOCK);
    EXPECT_FALSE(other.Held());
}

TEST_F(FactoryTest, CopyDirsRefusesMissingTargetsAndCopiesIntoItself)
{
    m_Tree.MakeDir("from/inner");
    m_Tree.WriteFile("from/f", "x");
    // The destination must already exist and be a directory; unlike CreateFullPath, CopyDirs does
    // not make it.
    EXPECT_EQ(ENOENT, m_Factory.CopyDirs(m_Tree.Path("from").c_str(), m_Tree.Path("nowhere").c_str()));
    EXPECT_EQ(ENOTDIR, m_Factory.CopyDirs(m_Tree.Path("from").c_str(), m_Tree.Path("from/f").c_str()));
    EXPECT_EQ(ENOENT, m_Factory.CopyDirs(m_Tree.Path("nothing").c_str(), m_Tree.Path("from").c_str()));
    // Copying a directory into its own subdirectory would keep meeting its own output, so it is
    // refused before anything is written, as the empty inner directory shows.
    EXPECT_EQ(EINVAL, m_Factory.CopyDirs(m_Tree.Path("from").c_str(), m_Tree.Path("from/inner").c_str()));
    EXPECT_EQ(std::set<std::string>{}, Entries(m_Tree.Path("from/inner")));
}

TEST_F(FactoryTest, CopyFileCopiesNamesLiterally)
{
    m_Tree.MakeDir("dir");
    for (const std::string& name : HOSTILE_NAMES)
    {
        SCOPED_TRACE(name);
        m_Tree.WriteFile(name, "content of " + name);
        // With a last argument of 1 the copy is complete on return, so its content can be read at
        // once; with 0 it runs in the background and has to be waited for.
        EXPECT_EQ(0, m_Factory.CopyFile(m_Tree.Path(name).c_str(), m_Tree.Path(name + ".copy").c_str(), 1));
        EXPECT_EQ("content of " + name, m_Tree.ReadFile(name + ".copy"));
        // A directory as destination receives the file under its own name.
        EXPECT_EQ(0, m_Factory.CopyFile(m_Tree.Path(name).c_str(), m_Tree.Path("dir").c_str(), 1));
        EXPECT_EQ("content of " + name, m_Tree.ReadFile("dir/" + name));
    }
    EXPECT_FALSE(m_Tree.Exists("pwned"));
}

TEST_F(FactoryTest, CopyFileOverwritesAndReportsFailures)
{
    m_Tree.WriteFile("src", "new");
    m_Tree.WriteFile("dst", "old and longer");
    // The destination is made read-only and longer than the source: the copy has to replace it all
    // the same, with nothing of the old text left.
    ASSERT_EQ(0, ::chmod(m_Tree.Path("dst").c_str(), 0444));
    EXPECT_EQ(0, m_Factory.CopyFile(m_Tree.Path("src").c_str(), m_Tree.Path("dst").c_str(), 1));
    EXPECT_EQ("new", m_Tree.ReadFile("dst"));

    EXPECT_EQ(ENOENT, m_Factory.CopyFile(m_Tree.Path("missing").c_str(), m_Tree.Path("x").c_str(), 1));
    EXPECT_FALSE(m_Tree.Exists("x"));
    // A file copied onto itself is refused, and the content is checked because opening it as a
    // destination could have emptied it first.
    EXPECT_EQ(EINVAL, m_Factory.CopyFile(m_Tree.Path("src").c_str(), m_Tree.Path("src").c_str(), 1));
    EXPECT_EQ("new", m_Tree.ReadFile("src"));
    m_Tree.MakeDir("adir");
    EXPECT_EQ(EISDIR, m_Factory.CopyFile(m_Tree.Path("adir").c_str(), m_Tree.Path("y").c_str(), 1));
}

TEST_F(FactoryTest, BackgroundCopyIsReapedAndTakesNamesLiterally)
{
    if (vxtest::RunningUnderEmulation())
    {
        // Seen under qemu-arm: now and then a copy's child hangs on the
        // emulator's own lock before it runs cp, having been forked while
        // an earlier copy's reaper thread started or ended.
        GTEST_SKIP() << "user-mode emulation can leave a child forked beside a starting or ending thread hung "
                        "before it runs its program";
    }
    const std::vector<std::string> names = {"-rf", "$(touch pwned)", "plain"};
    for (const std::string& name : names)
    {
        m_Tree.WriteFile(name, "bg " + name);
        EXPECT_EQ(0, m_Factory.CopyFile(m_Tree.Path(name).c_str(), m_Tree.Path(name + ".bg").c_str(), 0));
    }
    // A copy that fails in the background still returns 0: it was started.
    EXPECT_EQ(0, m_Factory.CopyFile(m_Tree.Path("missing").c_str(), m_Tree.Path("missing.bg").c_str(), 0));

    // Has to come before the files are read and before waitpid below: until then copies may still
    // be running, and their children would still exist.
    COSSLinuxFactory::WaitForBackgroundCopies();
    for (const std::string& name : names)
    {
        EXPECT_EQ("bg " + name, m_Tree.ReadFile(name + ".bg"));
    }
    EXPECT_FALSE(m_Tree.Exists("missing.bg"));
    EXPECT_FALSE(m_Tree.Exists("pwned"));
    // No child is left behind, not even as a zombie.
    int status = 0;
    // Asks for any child of this process. A running one would give 0 and an unreaped one its
    // process id; -1 with ECHILD means there are none at all. A child left by another test in the
    // same process would fail this too.
    EXPECT_EQ(-1, ::waitpid(-1, &status, WNOHANG));
    EXPECT_EQ(ECHILD, errno);
}

TEST_F(FactoryTest, MoveFileRenamesAndMovesIntoDirectories)
{
    m_Tree.MakeDir("dir");
    m_Tree.WriteFile("-rf", "a");
    EXPECT_EQ(0, m_Factory.MoveFile(m_Tree.Path("-rf").c_str(), m_Tree.Path("x;y").c_str()));
    EXPECT_FALSE(m_Tree.Exists("-rf"));
    EXPECT_EQ("a", m_Tree.ReadFile("x;y"));
    // An existing directory as destination receives the file under its own name, while an existing
    // file, as in the third move, is replaced.
    EXPECT_EQ(0, m_Factory.MoveFile(m_Tree.Path("x;y").c_str(), m_Tree.Path("dir").c_str()));
    EXPECT_EQ("a", m_Tree.ReadFile("dir/x;y"));
    m_Tree.WriteFile("other", "b");
    EXPECT_EQ(0, m_Factory.MoveFile(m_Tree.Path("other").c_str(), m_Tree.Path("dir/x;y").c_str()));
    EXPECT_EQ("b", m_Tree.ReadFile("dir/x;y"));
    EXPECT_EQ(ENOENT, m_Factory.MoveFile(m_Tree.Path("missing").c_str(), m_Tree.Path("z").c_str()));
}

// Trailing slashes are dropped before one is added, so "/data/store//" and "/data/store" give the
// same path. For "/" and "//" nothing remains, which leaves "/f.rec". An empty directory name
// gives that as well, so it stands for the root and not for the current directory.
TEST(FileTreeOperationsTest, JoinPathPutsExactlyOneSlashBetween)
{
    const struct
    {
        const char* m_Dir;
        const char* m_Expected;
    } rows[] = {
        {"/data/store", "/data/store/f.rec"},   {"/data/store/", "/data/store/f.rec"},
        {"/data/store//", "/data/store/f.rec"}, {"/", "/f.rec"},
        {"//", "/f.rec"},                       {"", "/f.rec"},
        {"rel", "rel/f.rec"},
    };
    for (const auto& row : rows)
    {
        EXPECT_EQ(row.m_Expected, FileTreeOperations::JoinPath(row.m_Dir, "f.rec")) << row.m_Dir;
    }
}

// A rename cannot cross file systems (it fails with EXDEV), so the move has to copy and then
// delete the source, keeping mode and time as a rename would.
TEST_F(FactoryTest, MoveFileCrossesFileSystems)
{
    // A writable array, because mkdtemp puts the name it chose in place of the X characters.
    char pattern[] = "/dev/shm/vxfactory.XXXXXX";
    struct stat here;
    struct stat shm;
    // mkdtemp is tried last, so a test skipped for either of the other reasons leaves no directory
    // in /dev/shm.
    if (::stat("/dev/shm", &shm) != 0 || ::stat(m_Tree.Root().c_str(), &here) != 0 || shm.st_dev == here.st_dev ||
        ::mkdtemp(pattern) == nullptr)
    {
        GTEST_SKIP() << "needs /dev/shm on a file system other than the temporary tree";
    }
    const std::string other = pattern;
    m_Tree.MakeDir("tree/sub");
    m_Tree.WriteFile("tree/sub/f", "deep");
    m_Tree.WriteFile("single", "one");
    ASSERT_EQ(0, ::chmod(m_Tree.Path("single").c_str(), 0640));
    SetTimes(m_Tree.Path("single"), 1234567890);

    EXPECT_EQ(0, m_Factory.MoveFile(m_Tree.Path("single").c_str(), (other + "/single").c_str()));
    // The destination exists, so the tree goes inside it and ends up as tree/sub/f below the new
    // directory.
    EXPECT_EQ(0, m_Factory.MoveFile(m_Tree.Path("tree").c_str(), other.c_str()));

    EXPECT_FALSE(m_Tree.Exists("single"));
    EXPECT_FALSE(m_Tree.Exists("tree"));
    const struct stat moved = StatOf(other + "/single");
    EXPECT_EQ(0640u, moved.st_mode & 07777);
    EXPECT_EQ(1234567890, moved.st_mtime);
    EXPECT_TRUE(S_ISREG(StatOf(other + "/tree/sub/f").st_mode));
    // This directory lies outside m_Tree, so the test has to remove it itself.
    EXPECT_EQ(0, m_Factory.RemoveDirs(other.c_str(), true));
}

TEST_F(FactoryTest, CreateSoftLinkStoresTheTargetAsGiven)
{
    m_Tree.MakeDir("dir");
    const std::string link = m_Tree.Path("$(touch pwned) link");
    EXPECT_EQ(0, m_Factory.CreateSoftLink("../target;x", link.c_str()));
    char text[64] = {0};
    // readlink adds no NUL. The zeroed buffer and the size reduced by one keep the text
    // terminated; "../target;x" has 11 characters.
    ASSERT_EQ(11, ::readlink(link.c_str(), text, sizeof(text) - 1));
    EXPECT_STREQ("../target;x", text);
    EXPECT_EQ(EEXIST, m_Factory.CreateSoftLink("other", link.c_str()));
    // With a directory in the link's place, the link is made inside it under the target's last
    // component, here -t. The target need not exist.
    EXPECT_EQ(0, m_Factory.CreateSoftLink("/some/where/-t", m_Tree.Path("dir").c_str()));
    EXPECT_TRUE(S_ISLNK(StatOf(m_Tree.Path("dir/-t")).st_mode));
    EXPECT_FALSE(m_Tree.Exists("pwned"));
}

TEST_F(FactoryTest, RemoveFilesRefusesNamesThatLeaveTheDirectory)
{
    m_Tree.MakeDir("dir/sub");
    m_Tree.WriteFile("dir/sub/f", "x");
    m_Tree.WriteFile("keep", "x");
    // Names that are empty, hold a slash or are a dot name are refused before anything is removed.
    // "a..b" would stay within the directory, but two dots in a row are refused wherever they
    // stand.
    for (const char* name : {"", "sub/f", "..", "../keep", ".", "a..b", "/"})
    {
        EXPECT_EQ(EINVAL, m_Factory.RemoveFiles(m_Tree.Path("dir").c_str(), name)) << name;
    }
    EXPECT_TRUE(m_Tree.Exists("dir/sub/f"));
    EXPECT_TRUE(m_Tree.Exists("keep"));
}

TEST_F(FactoryTest, RemoveFilesTakesPlainNamesLiterally)
{
    m_Tree.MakeDir("dir");
    for (const std::string& name : HOSTILE_NAMES)
    {
        m_Tree.WriteFile("dir/" + name, "x");
    }
    m_Tree.WriteFile("dir/a", "x");
    // The files a and rf are what would be lost if "a b" were split at its space or "-rf" lost its
    // dash; both have to outlive the loop.
    m_Tree.WriteFile("dir/rf", "x");
    for (const std::string& name : HOSTILE_NAMES)
    {
        SCOPED_TRACE(name);
        const std::set<std::string> before = Entries(m_Tree.Path("dir"));
        EXPECT_EQ(0, m_Factory.RemoveFiles(m_Tree.Path("dir").c_str(), name.c_str()));
        // The expected set is the one from just before with this single name taken out, so each
        // call has to remove exactly one entry.
        std::set<std::string> expected = before;
        expected.erase(name);
        EXPECT_EQ(expected, Entries(m_Tree.Path("dir")));
    }
    EXPECT_EQ((std::set<std::string>{"a", "rf"}), Entries(m_Tree.Path("dir")));
    EXPECT_FALSE(m_Tree.Exists("pwned"));
    // A name that matches nothing removes nothing.
    EXPECT_EQ(0, m_Factory.RemoveFiles(m_Tree.Path("dir").c_str(), "absent"));
    // A missing directory counts as nothing to remove, so it gives 0 just as an unmatched name
    // does.
    EXPECT_EQ(0, m_Factory.RemoveFiles(m_Tree.Path("no-such-dir").c_str(), "a"));
    EXPECT_EQ((std::set<std::string>{"a", "rf"}), Entries(m_Tree.Path("dir")));
}

TEST_F(FactoryTest, RemoveFilesMatchesWildcardsAsTheShellWould)
{
    // The rows build on each other, each starting from what the one before left. "*.txt" takes
    // b.txt and c.txt, "?" then takes "*" and a, and ".*" takes .hidden and .x.txt. By then
    // neither a nor b is left for "[ab]" to match, so the entry of that name goes. The last "*"
    // removes sub with all its contents.
    const struct
    {
        const char* pattern;
        std::set<std::string> left;
    } rows[] = {
        // Names with wildcard characters are patterns: '*' matches the file
        // named "*" too; dot-entries are matched only by a leading '.'.
        {"*.txt", {"*", "a", "sub", ".hidden", ".x.txt", "[ab]"}},
        {"?", {"sub", ".hidden", ".x.txt", "[ab]"}},
        {".*", {"sub", "[ab]"}},
        // Matches nothing, so it stands for the entry of that exact name.
        {"[ab]", {"sub"}},
        {"*", {}},
    };
    m_Tree.MakeDir("dir");
    m_Tree.WriteFile("dir/*", "x");
    m_Tree.WriteFile("dir/a", "x");
    m_Tree.WriteFile("dir/b.txt", "x");
    m_Tree.WriteFile("dir/c.txt", "x");
    m_Tree.WriteFile("dir/.hidden", "x");
    m_Tree.WriteFile("dir/.x.txt", "x");
    m_Tree.WriteFile("dir/[ab]", "x");
    m_Tree.MakeDir("dir/sub/deeper");
    m_Tree.WriteFile("dir/sub/deeper/f", "x");
    for (const auto& row : rows)
    {
        EXPECT_EQ(0, m_Factory.RemoveFiles(m_Tree.Path("dir").c_str(), row.pattern)) << row.pattern;
        EXPECT_EQ(row.left, Entries(m_Tree.Path("dir"))) << row.pattern;
    }
}

TEST_F(FactoryTest, SyncSucceeds)
{
    EXPECT_EQ(0, m_Factory.Sync());
}

TEST_F(FactoryTest, CheckForFileCountsOnlyARegularFileOfExactlyThatName)
{
    m_Tree.MakeDir("dir");
    m_Tree.WriteFile("dir/record.bin", "x");
    m_Tree.MakeDir("dir/subdir");
    // The link names a regular file, yet it is not counted: the entry itself has to be the regular
    // file.
    ASSERT_EQ(0, ::symlink("record.bin", m_Tree.Path("dir/link").c_str()));
    ASSERT_EQ(0, ::mkfifo(m_Tree.Path("dir/fifo").c_str(), 0600));
    const std::string dir = m_Tree.Path("dir");
    const struct
    {
        const char* name;
        bool found;
    } rows[] = {
        {"record.bin", true}, {"record", false},  {"record.bin2", false}, {"RECORD.BIN", false},
        {"subdir", false},    {"link", false},    {"fifo", false},        {"/record.bin", false},
        {"", false},
    };
    vxtest::StdoutCapture capture;
    for (const auto& row : rows)
    {
        EXPECT_EQ(row.found, m_Factory.CheckForFile(dir.c_str(), row.name)) << row.name;
    }
    EXPECT_FALSE(m_Factory.CheckForFile(m_Tree.Path("missing").c_str(), "record.bin"));
    EXPECT_EQ("", capture.Stop());
}

TEST_F(FactoryTest, CheckForDirPrintsWhyItFails)
{
    EXPECT_TRUE(m_Factory.CheckForDir(m_Tree.Root().c_str()));
    const std::string missing = m_Tree.Path("missing");
    vxtest::StdoutCapture capture;
    EXPECT_FALSE(m_Factory.CheckForDir(missing.c_str()));
    // The message ends in a space and no newline, and the comparison covers the whole output.
    EXPECT_EQ("COSSLinuxFactory::CheckForDir: " + missing + "::" + std::strerror(ENOENT) + " ", capture.Stop());
}

TEST_F(FactoryTest, GetFileSizeReportsAMissingFileAtLevel6)
{
    m_Tree.WriteFile("five", "12345");
    m_Tree.WriteFile("empty", "");
    EXPECT_EQ(5, m_Factory.GetFileSize(m_Tree.Path("five").c_str()));
    EXPECT_EQ(0, m_Factory.GetFileSize(m_Tree.Path("empty").c_str()));
    EXPECT_TRUE(m_Factory.Events().empty());

    const std::string missing = m_Tree.Path("missing");
    vxtest::StdoutCapture capture;
    // A missing file gives 0, the same as an empty one; only the event tells the two apart.
    EXPECT_EQ(0, m_Factory.GetFileSize(missing.c_str()));
    const std::string out = capture.Stop();
    const std::vector<vxtest::RecordedEvent> events = m_Factory.Events();
    ASSERT_EQ(1u, events.size());
    EXPECT_EQ(6, events[0].Level);
    EXPECT_EQ(2, events[0].Code);
    EXPECT_EQ("COSSLinuxFactory::GetFileSize", events[0].Function);
    EXPECT_EQ(missing, events[0].Text);
    // rfind from position 0 can match only at the start, so this checks the beginning of the line
    // and leaves the rest open. NoName appears because no task name was set.
    EXPECT_EQ(0u, out.rfind("6::NoName:No such file or directory (2) @ ", 0)) << out;
}

namespace
{
// Doubles the value in place and hands the same pointer back, so the test can check both the
// argument passed in and the result collected by the join.
void* Twice(void* Argument)
{
    int* value = static_cast<int*>(Argument);
    *value *= 2;
    return value;
}

// Used for the detached thread: it touches no data, so it may still be running when the test's
// local variables are gone.
void* Nothing(void*)
{
    return nullptr;
}
}

TEST_F(FactoryTest, ThreadsAreCreatedAndJoined)
{
    pthread_attr_t attributes;
    ASSERT_EQ(0, m_Factory.InitThreadAttributes(&attributes));
    int value = 21;
    unsigned long id = 0;
    ASSERT_EQ(0, m_Factory.CreateThread(&id, &attributes, Twice, &value));
    // value lives on this test's stack, so the thread has to be joined before the value is read or
    // goes out of scope.
    void* result = nullptr;
    EXPECT_EQ(0, m_Factory.JoinThread(id, &result));
    EXPECT_EQ(&value, result);
    EXPECT_EQ(42, value);
    pthread_attr_destroy(&attributes);

    ASSERT_EQ(0, m_Factory.CreateThread(&id, nullptr, Nothing, nullptr));
    EXPECT_EQ(0, m_Factory.DetachThread(id));
    // Without a place for the thread's id the call is refused with the factory's own code.
    EXPECT_EQ(THREAD_CREATION_FAILED, m_Factory.CreateThread(nullptr, nullptr, Twice, &value));
}

TEST_F(FactoryTest, CreatedObjectsKeepTheirOpenResult)
{
    std::unique_ptr<IOSSFile> missing(m_Factory.CreatePipe(m_Tree.Path("missing.fifo").c_str(), PIPE_OPEN_FLAGS));
    // A failed open still returns an object, so callers have to ask GetErrorCode; a non-null
    // pointer says nothing about success.
    ASSERT_NE(nullptr, missing);
    EXPECT_EQ(ENOENT, missing->GetErrorCode());

    std::unique_ptr<IOSSFile> file(m_Factory.CreateFile(m_Tree.Path("new.bin").c_str(), O_WRONLY | O_CREAT, 0640));
    ASSERT_NE(nullptr, file);
    EXPECT_EQ(0, file->GetErrorCode());
    EXPECT_EQ(0640u, StatOf(m_Tree.Path("new.bin")).st_mode & 0777);

    std::unique_ptr<IOSSNotify> notify(m_Factory.CreateNotify());
    ASSERT_NE(nullptr, notify);
    EXPECT_EQ(0, notify->GetErrorCode());

    std::unique_ptr<IOSSNetwork> socket(m_Factory.CreateSocket(2, 2, 17, NETWORK_INTERFACE_LOOPBACK));
    ASSERT_NE(nullptr, socket);
    EXPECT_EQ(0, socket->GetErrorCode());
}

// fcntl gives -1 for a bad descriptor, and -1 has every bit set, so without the sign check a
// closed descriptor would pass as close-on-exec.
bool CloseOnExec(int Fd)
{
    const int flags = ::fcntl(Fd, F_GETFD);
    return flags >= 0 && (flags & FD_CLOEXEC) != 0;
}

// A program a task starts (a background copy's cp) must inherit none of the
// task's files, locks or sockets: a restarted task could not bind its port
// while the copy runs.
TEST_F(FactoryTest, EveryDescriptorIsCloseOnExec)
{
    const std::string fifo = m_Tree.Path("task.fifo");
    ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
    const std::string data = m_Tree.WriteFile("data.bin", "data");

    std::unique_ptr<IOSSFile> pipe(m_Factory.CreatePipe(fifo.c_str(), PIPE_OPEN_FLAGS));
    std::unique_ptr<IOSSFile> reader(m_Factory.CreateFile(data.c_str(), O_RDONLY, 0));
    std::unique_ptr<IOSSFile> writer(m_Factory.CreateFile(m_Tree.Path("new.bin").c_str(), O_WRONLY | O_CREAT, 0640));
    std::unique_ptr<IOSSFile> device(m_Factory.CreateFile("/dev/null", O_RDWR, 0));
    std::unique_ptr<IOSSNotify> notify(m_Factory.CreateNotify());
    std::unique_ptr<IOSSNetwork> socket(m_Factory.CreateSocket(2, 2, 17, NETWORK_INTERFACE_LOOPBACK));
    // The numbers are taken while the objects above are alive; they have to stay so until the loop
    // ends, since the flag can be read only from an open descriptor.
    const struct
    {
        const char* m_Name;
        int m_Fd;
    } rows[] = {
        {"named pipe", pipe->GetFileDescriptor()},     {"file read", reader->GetFileDescriptor()},
        {"file written", writer->GetFileDescriptor()}, {"device node", device->GetFileDescriptor()},
        {"inotify", notify->GetFileDescriptor()},      {"UDP socket", socket->GetFileDescriptor()},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.m_Name);
        // A failed open stops the test here and is not mistaken for a missing flag.
        ASSERT_GE(row.m_Fd, 0);
        EXPECT_TRUE(CloseOnExec(row.m_Fd));
    }
}

// Links are refused for record files only (they ask with O_NOFOLLOW); a
// device node reached through a link (a front end's per-channel name) opens.
TEST_F(FactoryTest, DeviceNodesStillOpenThroughLinks)
{
    const std::string link = m_Tree.Path("channel0");
    ASSERT_EQ(0, ::symlink("/dev/null", link.c_str()));
    std::unique_ptr<IOSSFile> device(m_Factory.CreateFile(link.c_str(), O_RDWR, 0));
    EXPECT_EQ(0, device->GetErrorCode());
    // The same link, opened with O_NOFOLLOW, gives ELOOP, so the refusal comes from the caller's
    // flag and not from the factory.
    std::unique_ptr<IOSSFile> record(m_Factory.CreateFile(link.c_str(), O_RDONLY | O_NOFOLLOW, 0));
    EXPECT_EQ(ELOOP, record->GetErrorCode());
}

TEST_F(FactoryTest, LivenessAnswerCarriesTheTaskNameTwice)
{
    vxtest::FifoReader handler(m_Tree.Path("error_handler.fifo"));
    m_Env.Set(IPC_ERROR_HANDLER_TASK, handler.Path());
    m_Factory.SetTaskName("EthRxTask");
    EXPECT_EQ(0, m_Factory.SendAckToErrorHandler(("ACK_" + m_Factory.GetTaskName()).c_str()));
    // The name comes first, then a colon and the message that already holds it: 9 + 1 + 13
    // characters and the terminating NUL make 24 bytes.
    EXPECT_EQ(std::string("EthRxTask:ACK_EthRxTask", 24), handler.ReadAvailable());
}
