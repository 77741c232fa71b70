// The run's lock file, with its holder a real process: in another PID
// namespace (where its process id names another run than here), or ended.
// A run that does not get the lock changes nothing; only its holder removes
// the file, and never a file that has taken its place.

#include "RunLock.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace
{

const char* const PID_NAMESPACE = "pid:[4026532999]";

struct FileIdentity_T
{
    bool m_Exists = false;
    dev_t m_Device = 0;
    ino_t m_Inode = 0;

    bool operator==(const FileIdentity_T& Other) const
    {
        return m_Exists == Other.m_Exists && m_Device == Other.m_Device && m_Inode == Other.m_Inode;
    }
};

FileIdentity_T IdentityOf(const std::string& Path)
{
    struct stat status;
    FileIdentity_T identity;
    if (::lstat(Path.c_str(), &status) == 0)
    {
        identity = {true, status.st_dev, status.st_ino};
    }
    return identity;
}

// A run's lock held by a process in a PID namespace of its own (its
// process 1, as a container's run would be), which has recorded Root.
class HolderInOtherPidNamespace
{
public:
    HolderInOtherPidNamespace(const std::string& Path, const std::string& Root)
        : m_Child([Path, Root](vxtest::SteppedChild::Steps& Steps) {
              if (::unshare(CLONE_NEWPID) != 0)
              {
                  return 3;
              }
              const pid_t inner = ::fork();
              if (inner == 0)
              {
                  CRunLock lock;
                  RunRecord_T left;
                  std::string error;
                  if (::getpid() != 1 || lock.Take(Path, &left, &error) != CRunLock::TAKEN ||
                      !lock.Record({Root, PID_NAMESPACE}))
                  {
                      ::_exit(4);
                  }
                  Steps.Ready();
                  Steps.AwaitGo();
                  ::_exit(0);
              }
              int status = 0;
              return inner > 0 && ::waitpid(inner, &status, 0) == inner && WIFEXITED(status) ? WEXITSTATUS(status)
                                                                                              : 5;
          })
    {
    }

    vxtest::SteppedChild m_Child;
};

class RunLockTest : public ::testing::Test
{
protected:
    std::string LockPath() const { return m_Tree.Path("vxrun-1.lock"); }

    vxtest::TempTree m_Tree;
};

TEST_F(RunLockTest, ALockHeldInAnotherPidNamespaceIsLeftAsItWas)
{
    if (::geteuid() != 0)
    {
        GTEST_SKIP() << "a PID namespace needs root";
    }
    const std::string root = m_Tree.Path("vxrun-1.4711");
    HolderInOtherPidNamespace holder(LockPath(), root);
    ASSERT_TRUE(holder.m_Child.AwaitReady()) << "the holder could not take the lock in a PID namespace";
    const FileIdentity_T held = IdentityOf(LockPath());
    ASSERT_TRUE(held.m_Exists);

    // A run here of the same process id is refused and leaves the file,
    // and a run looking for abandoned runs leaves it too.
    for (int attempt = 0; attempt < 3; ++attempt)
    {
        CRunLock refused;
        RunRecord_T left;
        std::string error;
        EXPECT_EQ(CRunLock::HELD, refused.Take(LockPath(), &left, &error)) << error;
        EXPECT_FALSE(refused.Held());
        refused.Remove();
        CRunLock looking;
        EXPECT_FALSE(looking.TakeAbandoned(LockPath(), &left));
        looking.Remove();
    }
    EXPECT_EQ(held, IdentityOf(LockPath()));
    EXPECT_EQ(root + "\n" + PID_NAMESPACE + "\n", m_Tree.ReadFile("vxrun-1.lock"));

    // Once the holder has ended, the lock is free: its file and record are
    // what it left, and the run that takes it removes it.
    holder.m_Child.Go();
    EXPECT_EQ(0, holder.m_Child.Wait());
    CRunLock abandoned;
    RunRecord_T recorded;
    ASSERT_TRUE(abandoned.TakeAbandoned(LockPath(), &recorded));
    EXPECT_EQ(root, recorded.m_Root);
    EXPECT_EQ(PID_NAMESPACE, recorded.m_PidNamespace);
    abandoned.Remove();
    EXPECT_FALSE(IdentityOf(LockPath()).m_Exists);
}

// A run takes its name's lock file, made or left by an earlier run of the
// same process id (whose record it learns: a file of a run that recorded
// only its root too), records its own root and PID namespace, and at its
// end removes the file only when the path still names the file it holds.
TEST_F(RunLockTest, OnlyTheHolderRemovesTheFileAndOnlyTheOneItHolds)
{
    RunRecord_T left;
    std::string error;
    m_Tree.WriteFile("vxrun-1.lock", m_Tree.Path("vxrun-1.0") + "\n");
    {
        CRunLock first;
        ASSERT_EQ(CRunLock::TAKEN, first.Take(LockPath(), &left, &error)) << error;
        EXPECT_EQ(m_Tree.Path("vxrun-1.0"), left.m_Root);
        EXPECT_EQ("", left.m_PidNamespace);
        EXPECT_TRUE(first.Record({m_Tree.Path("vxrun-1.1"), "pid:[1]"}));
        EXPECT_TRUE(first.Record({m_Tree.Path("vxrun-1.2"), PID_NAMESPACE}));
        // Killed: the file stays, free.
    }
    CRunLock run;
    ASSERT_EQ(CRunLock::TAKEN, run.Take(LockPath(), &left, &error)) << error;
    EXPECT_EQ(m_Tree.Path("vxrun-1.2"), left.m_Root);
    EXPECT_EQ(PID_NAMESPACE, left.m_PidNamespace);
    // Held by this run, the lock is not another's to take.
    EXPECT_EQ(0, vxtest::RunInChild([this]() {
                  CRunLock other;
                  RunRecord_T otherLeft;
                  std::string otherError;
                  return other.Take(LockPath(), &otherLeft, &otherError) == CRunLock::HELD &&
                                 !other.TakeAbandoned(LockPath(), &otherLeft)
                             ? 0
                             : 1;
              }));

    // Another file took the path's place: the run leaves it.
    ASSERT_EQ(0, ::rename(LockPath().c_str(), m_Tree.Path("moved.lock").c_str()));
    m_Tree.WriteFile("vxrun-1.lock", "another run's\n");
    const FileIdentity_T other = IdentityOf(LockPath());
    run.Remove();
    EXPECT_FALSE(run.Held());
    EXPECT_EQ(other, IdentityOf(LockPath()));
    EXPECT_EQ("another run's\n", m_Tree.ReadFile("vxrun-1.lock"));

    // Its own file, in place, goes.
    ASSERT_EQ(CRunLock::TAKEN, run.Take(LockPath(), &left, &error)) << error;
    run.Remove();
    EXPECT_FALSE(IdentityOf(LockPath()).m_Exists);
}

// A lock file that is not this user's, or no file, is no run's to take.
TEST_F(RunLockTest, AFileOfAnotherUserOrALinkIsNoRunsLock)
{
    if (::geteuid() != 0)
    {
        GTEST_SKIP() << "a file of another user needs root to make";
    }
    RunRecord_T left;
    std::string error;
    m_Tree.WriteFile("vxrun-1.lock", "/tmp/vxrun-1.1\n");
    ASSERT_EQ(0, ::chown(LockPath().c_str(), 65534, 65534));
    CRunLock run;
    EXPECT_FALSE(run.TakeAbandoned(LockPath(), &left));
    EXPECT_EQ(CRunLock::FAILED, run.Take(LockPath(), &left, &error));
    EXPECT_NE(std::string::npos, error.find(LockPath())) << error;
    EXPECT_TRUE(IdentityOf(LockPath()).m_Exists);

    const std::string link = m_Tree.Path("vxrun-2.lock");
    ASSERT_EQ(0, ::symlink(m_Tree.Path("target").c_str(), link.c_str()));
    EXPECT_EQ(CRunLock::FAILED, run.Take(link, &left, &error));
    EXPECT_FALSE(run.TakeAbandoned(link, &left));
    EXPECT_FALSE(m_Tree.Exists("target"));
}

// A second name of a file elsewhere, or a FIFO, planted at the lock's
// path in the shared lock directory is refused: the run's root is never
// written into the other file, nothing waits.
TEST_F(RunLockTest, ASecondNameOrAFifoAtTheLockIsRefused)
{
    const std::string outside = m_Tree.WriteFile("outside", "kept\n");
    for (const std::string kind : {"hard link", "fifo"})
    {
        SCOPED_TRACE(kind);
        ASSERT_EQ(0, vxtest::PlantEntry(kind, outside, LockPath()));
        CRunLock run;
        RunRecord_T left;
        std::string error;
        EXPECT_EQ(CRunLock::FAILED, run.Take(LockPath(), &left, &error));
        EXPECT_NE(std::string::npos, error.find(LockPath())) << error;
        EXPECT_FALSE(run.Record({m_Tree.Path("root"), PID_NAMESPACE}));
        EXPECT_FALSE(run.TakeAbandoned(LockPath(), &left));
        EXPECT_EQ("kept\n", m_Tree.ReadFile("outside"));
        ASSERT_EQ(0, ::unlink(LockPath().c_str()));
    }
}

}
