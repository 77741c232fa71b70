#ifndef RUN_LOCK_H
#define RUN_LOCK_H

// The lock file a run holds while it lives (/run/lock/vxrun-<pid>.lock):
// its name is the run's, and it records the run's temporary root, so that
// the next run finds what a killed one left by its free lock. The lock is a
// flock on the file, which the run's programs never inherit. Only the
// process holding the lock removes the file, after checking that the path
// still names the file it holds: a run that did not get the lock (its
// holder lives, maybe in another PID namespace) changes nothing, and one
// that removes a file never removes another's.

#include <string>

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
    // left the file, the root it recorded goes into *LeftRoot (else empty).
    Take_T Take(const std::string& Path, std::string* LeftRoot, std::string* Error);

    // Takes the lock file at Path when it is there, this user's and held by
    // no one: its holder has ended. The root it recorded goes into *Root.
    bool TakeAbandoned(const std::string& Path, std::string* Root);

    // Records Root in the file held (the previous record goes).
    bool Record(const std::string& Root);

    // Removes the file held (when its path still names it) and lets go.
    void Remove();
    // Lets go, leaving the file: what the run left is for the next run.
    void Release();

    bool Held() const { return m_Fd >= 0; }
    const std::string& Path() const { return m_Path; }

private:
    // Holds the lock on Fd, open on Path, when Path still names its file;
    // closes Fd otherwise. The record read into *Root.
    bool Hold(int Fd, const std::string& Path, std::string* Root);

    int m_Fd = -1;
    std::string m_Path;
};

#endif
