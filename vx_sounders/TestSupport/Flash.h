#ifndef VX_TEST_FLASH_H
#define VX_TEST_FLASH_H

// The tests' flash: a file system of the tests' own (the program vx_flash,
// Flash/FlashDaemon.cpp) mounted over a backing folder, which passes every
// operation on and keeps what a power cut would leave, as an ext4 flash
// mounted data=ordered keeps it: a file's bytes once it is fsynced, before
// that a page's writes up to some point; names, truncations and times once
// a commit of the journal carries them (an fsync commits it only for a
// change of the synced file's own, an fdatasync only for a new file or
// size; a later commit may carry more, in the order they were made), an
// append's size only with its bytes (delayed allocation: a file renamed but
// never fsynced may be empty after a cut), and an in-place write's mtime
// possibly without its bytes. A cut drops what was not durable and leaves
// one of the states a real cut can leave, chosen by a policy and a seed.
//
// Operations of the programs under test reach the flash as they make them,
// but their sync() does not (FUSE passes none on): SyncsReachFlash preloads
// the shim that turns it into a sync of the flash.

#include "TestSupport.h"

#include <sys/types.h>

#include <string>
#include <vector>

namespace vxtest
{

class Flash
{
public:
    // Which state a cut leaves.
    enum CutPolicy_T
    {
        CUT_SEEDED,      // a journal prefix from the last commit on, and each unsynced write's bytes kept or not
        CUT_KEEP,        // everything done so far (a prefix of the operations, whole)
        CUT_LOSE_BYTES,  // every operation's names, truncations and times, but no unsynced bytes
        CUT_LOSE_ALL,    // nothing beyond the last commit, no unsynced bytes
    };

    // "" where a flash can be mounted here, else why not (for GTEST_SKIP).
    static std::string Unavailable();
    // "" where a unit's programs can run on a flash in network and mount
    // namespaces of the test's own and send to the display group, else why
    // not (for GTEST_SKIP); Namespaces says what the namespaces are for.
    static std::string UnitUnavailable(const std::string& Namespaces);
    // Whether Pid serves a flash of this process: a test's kill of every
    // child it started (a power cut) leaves it serving.
    static bool IsFlashProcess(pid_t Pid);

    Flash() = default;
    ~Flash();
    Flash(const Flash&) = delete;
    Flash& operator=(const Flash&) = delete;

    // Mounts the flash at MountPoint over Backing (both existing
    // directories; what Backing holds is taken as durable). "" when
    // mounted, else what went wrong. The flash is mounted in the caller's
    // mount namespace and serves while this object lives.
    std::string Mount(const std::string& Backing, const std::string& MountPoint);
    // Unmounts it (the destructor does too); "" or what went wrong.
    std::string Unmount();
    bool Mounted() const { return m_Daemon > 0; }
    const std::string& MountPoint() const { return m_MountPoint; }

    // The programs started while Env holds (through WrapForTarget) have
    // their sync() reach this flash.
    void SyncsReachFlash(EnvGuard& Env) const;
    // The database's roots (persisted, backup1 and backup2) are those at
    // the top of the flash, for the programs started while Env holds.
    void HoldsTheDatabase(EnvGuard& Env) const;

    // Everything done so far made durable (what a test lays out before the
    // programs start). "" or what went wrong.
    std::string Sync();
    // The durable operations (writes, truncates, names made and removed,
    // attribute changes, fsyncs, syncs) made since the mount or the last
    // cut; -1 when the flash does not answer.
    long long DurableOperations();
    // How many operations are held by FreezeAfter; -1 when it does not
    // answer.
    long long HeldOperations();
    // Every durable operation after the first Count is held (its caller
    // waits) until the next cut, so that a cut falls just after the
    // Count-th. "" or what went wrong.
    std::string FreezeAfter(long long Count);
    // The same after the Occurrence-th durable operation (from 1) whose
    // line, as Operations gives it, matches Pattern (an ECMAScript regular
    // expression, whole): a point named so falls at the same operation in
    // a run whose count of others differs. "" or what went wrong.
    std::string FreezeAtMatch(long long Occurrence, const std::string& Pattern);
    // The freeze lifted without a cut: the operations held go ahead, and
    // those after are let through. "" or what went wrong.
    std::string Thaw();
    // The durable operations so far, described one a line.
    std::vector<std::string> Operations();
    // A slow flash: from now on a write (or a new name, a reservation)
    // that fails for want of room keeps its caller FailingWriteMs, and a
    // sync (fsync, fdatasync, sync) SyncMs. "" or what went wrong.
    std::string SetCosts(int FailingWriteMs, int SyncMs);
    // How long the flash has kept Process so; -1 when it does not answer.
    long long ChargedMs(pid_t Process);
    // The power cut: the backing becomes a state that a cut could leave
    // (Policy, Seed), held operations fail, and the count starts again.
    // The programs that used the flash must be dead, or be killed before
    // they are waited for (a held operation keeps its killed caller until
    // the cut). "" or what went wrong.
    std::string Cut(CutPolicy_T Policy, unsigned Seed);

private:
    std::string Ask(const std::string& Command, const std::string& Terminator = std::string());

    pid_t m_Daemon = -1;
    int m_Control = -1;
    std::string m_MountPoint;
};

}

#endif
