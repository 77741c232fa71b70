#ifndef VX_LOCK_FLICKER_H
#define VX_LOCK_FLICKER_H

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vxtest
{

// Another process that takes the write lock of Path (a task's pipe, a
// record) for HoldUs, lets it go for FreeUs, and again, until stopped: as a
// sender that writes to a pipe again and again holds its lock for a moment
// at each write. A moment at which another process holds the lock is left
// out (counted as met). The lock is taken on a read-write descriptor, which
// opens a FIFO without waiting for its reader.
class LockFlicker
{
public:
    LockFlicker(const std::string& Path, unsigned int HoldUs, unsigned int FreeUs);
    ~LockFlicker();
    LockFlicker(const LockFlicker&) = delete;
    LockFlicker& operator=(const LockFlicker&) = delete;

    // Ends the flicker with the lock let go; its counts are read then.
    // False where the child did not tell them (it could not open Path, or
    // was killed).
    bool Stop();
    pid_t Pid() const { return m_Pid; }
    // After Stop: the moments it held the lock, those it met held by
    // another, and its longest hold (microseconds, by its own clock: a
    // loaded machine may put it aside while it holds the lock).
    uint64_t Holds() const { return m_Counts.m_Holds; }
    uint64_t Met() const { return m_Counts.m_Met; }
    int64_t LongestHoldUs() const { return m_Counts.m_LongestHoldUs; }

    struct Counts_T
    {
        uint64_t m_Holds = 0;
        uint64_t m_Met = 0;
        int64_t m_LongestHoldUs = 0;
    };

private:
    pid_t m_Pid = -1;
    int m_StopFd = -1;
    int m_CountsFd = -1;
    Counts_T m_Counts;
};

// A LockFlicker on every task pipe of the unit under test at once: each
// FIFO that a pipe variable of PIPE_USERS names in this process's
// environment.
class TaskPipeLockFlickers
{
public:
    TaskPipeLockFlickers(unsigned int HoldUs, unsigned int FreeUs);
    ~TaskPipeLockFlickers() { Stop(); }
    TaskPipeLockFlickers(const TaskPipeLockFlickers&) = delete;
    TaskPipeLockFlickers& operator=(const TaskPipeLockFlickers&) = delete;

    size_t Pipes() const { return m_Flickers.size(); }
    // Ends every flicker; true where each told its counts and held its
    // lock at least once.
    bool Stop();
    // After Stop: the moments all held a lock, and the longest one (us).
    uint64_t Holds() const { return m_Holds; }
    int64_t LongestHoldUs() const { return m_LongestHoldUs; }

private:
    std::vector<std::unique_ptr<LockFlicker>> m_Flickers;
    uint64_t m_Holds = 0;
    int64_t m_LongestHoldUs = 0;
};

}

#endif
