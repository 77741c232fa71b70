#ifndef RUN_LOCK_H
#define RUN_LOCK_H

// The lock file a run holds while it lives (/run/lock/vxrun-<pid>.lock):
// its name is the run's, and it records the run's temporary root and its
// PID namespace, so that the next run finds what a killed one left by its
// free lock, and knows whether it can see that run's processes. The lock is a
// flock on the file, which the run's programs never inherit. Only the
// process holding the lock removes the file, after checking that the path
// still names the file it holds: a run that did not get the lock (its
// holder lives, maybe in another PID namespace) changes nothing, and one
// that removes a file never removes another's.

#include <string>

// What a run records in its lock file, a line each.
struct RunRecord_T
{
    std::string m_Root;
    // As /proc/self/ns/pid names it ("pid:[4026531836]"); empty in the
    // file of a run that recorded none.
    std::string m_PidNamespace;
};

class CRunLock
{
public:
    enum Take_T
    {
        TAKEN,
        HELD,   // another process holds it; nothing was changed
        FAILED  // *Error says why
    };

    CRunLock() = default;
    // Lets go of the lock, leaving the file.
    ~CRunLock();
    CRunLock(const CRunLock&) = delete;
    CRunLock& operator=(const CRunLock&) = delete;

    // Takes the lock file at Path, made when missing. When an earlier holder
    // left the file, what it recorded goes into *Left (else empty).
    Take_T Take(const std::string& Path, RunRecord_T* Left, std::string* Error);

    // Takes the lock file at Path when it is there, this user's and held by
    // no one: its holder has ended. What it recorded goes into *Left.
    bool TakeAbandoned(const std::string& Path, RunRecord_T* Left);

    // Records Record in the file held (the previous record goes).
    bool Record(const RunRecord_T& Record);

    // Removes the file held (when its path still names it) and lets go.
    void Remove();
    // Lets go, leaving the file: what the run left is for the next run.
    void Release();

    bool Held() const { return m_Fd >= 0; }
    const std::string& Path() const { return m_Path; }

private:
    // Holds the lock on Fd, open on Path, when Path still names its file;
    // closes Fd otherwise. The record read into *Left.
    bool Hold(int Fd, const std::string& Path, RunRecord_T* Left);

    int m_Fd = -1;
    std::string m_Path;
};

#endif
