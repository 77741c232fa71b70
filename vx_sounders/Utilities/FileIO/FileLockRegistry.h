#ifndef FILE_LOCK_REGISTRY_H
#define FILE_LOCK_REGISTRY_H

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <cstdio>

// The files on which this process holds classic fcntl locks, one registry per
// process. A classic lock belongs to the process, not to a descriptor: a
// second lock request on the same file replaces the first (a reader beside a
// writer would downgrade it), and closing any descriptor of the file drops
// every lock the process holds on it. So every object of the file layer that
// locks, and every close of a descriptor that might share a locked file, goes
// through here: a second holder of a file the process already locks strongly
// enough takes no lock of its own, and a descriptor is closed only when no
// other holder of the process is left on that file (until then it is parked).
namespace FileLockRegistry
{

struct FileId_T
{
    dev_t m_Device;
    ino_t m_Inode;
};

enum Hold_T
{
    HOLD_NONE,   // a descriptor without a lock of its own
    HOLD_READ,
    HOLD_WRITE
};

// This process's id, asked of the kernel once and again in each child that
// fork makes (a fork handler), not at every call.
pid_t ProcessId();

// Device and inode of Fd; false when fstat fails.
bool IdentifyDescriptor(int Fd, FileId_T& Id);

// Makes Fd (on file Id) a holder of a whole-file lock of type Hold, without
// waiting. 0 when held; EAGAIN or EACCES when another process's lock is in
// the way; another errno value when the request failed.
int Acquire(int Fd, const FileId_T& Id, Hold_T Hold);

// Makes Fd a write-lock holder before anything is known of its file: the
// lock is asked for first, then one fstat (into Info), under the lock, names
// the file and tells the caller its kind, its names and its length as no
// other writer can change them. A write request only strengthens what this
// process may already hold on the file (a reader's lock of another object
// becomes a write lock, as it would anyway), so it needs no look at the
// registry first. 0 when held; EAGAIN or EACCES when another process's lock
// is in the way (Fd then holds nothing); another errno value when the
// request or the fstat failed. A holder made so stops holding as any other.
int AcquireWriteThenIdentify(int Fd, struct stat& Info);

// Fd stops holding (Hold as acquired) but stays open, for what is still to
// be done on it without the lock (a sync): what the remaining holders of
// the process need stays held (a write lock becomes a read lock when only
// readers are left) and the lock goes when none is left. Fd then holds
// nothing; close it with Release(..., HOLD_NONE) or Close. 0, or the errno
// value of a failed unlock.
int LetGo(int Fd, const FileId_T& Id, Hold_T Hold);

// Fd stops holding (Hold as acquired, or HOLD_NONE for a descriptor that
// holds nothing). What the remaining holders of the process need stays held
// (a write lock becomes a read lock when only readers are left); Fd (with
// Stream over it, when not null) is closed when no holder is left on the
// file, else flushed and parked until the last holder goes. Returns the
// errno value of a failed close, 0 otherwise.
int Release(int Fd, FILE* Stream, const FileId_T& Id, Hold_T Hold);

// Closes a descriptor that holds no lock of its own (Stream over it when not
// null), parking it while other holders of this process lock the same file.
int Close(int Fd, FILE* Stream);

// How long this process holds a file's lock. A hold runs from the kernel
// lock that the first holder of the process takes to the unlock (or close)
// by which the last one lets go, on the monotonic clock: one process keeps
// others out for all of it. A write lock turned into a read lock for the
// holders left, or shared with readers while a replacement syncs, still
// keeps writers out, so it stays within the hold.
struct HoldEnd_T
{
    FileId_T m_Id;
    int64_t m_HeldUs;
    bool m_Written;      // a write lock was held within it
    const char* m_Path;  // the file's path, for a hold past the naming bound; else null
};
// Told the end of every hold of this process, once the lock is given back
// and outside the registry (it may use files of its own). The path is
// looked up (from /proc/self/fd) only for a hold of more than NamedPastUs:
// a shorter hold costs one clock read at its take and one at its end. A
// null sink is told nothing.
typedef void (*HoldSink_T)(const HoldEnd_T& End);
void SetHoldSink(HoldSink_T Sink, int64_t NamedPastUs);
// The bound past which a hold's path is looked up, changed (-1: every hold's).
void NameHoldsPast(int64_t Us);
// The clock holds are timed by, in microseconds (tests: a hold as long as
// they say, whatever the machine's pace); null: the monotonic clock.
typedef int64_t (*HoldClock_T)();
void SetHoldClockForTests(HoldClock_T Clock);

// A lock that this process takes outside the registry, on a descriptor of
// its own that no other holder shares (an open-file-description lock): its
// hold is timed as the registry's own holds are, and told to the sink when
// the object ends. The caller may hold a mutex of its own while it holds
// the lock, which the sink's line may need (an update of the error status):
// declare the object before that mutex's guard.
class OwnHold
{
public:
    OwnHold() = default;
    // Tells the hold's end (timed now, where GivenBack was not called).
    ~OwnHold();
    OwnHold(const OwnHold&) = delete;
    OwnHold& operator=(const OwnHold&) = delete;

    // A lock of Hold on the file Id at Path (kept as given: it must outlive
    // the object) is held from now on; a hold already running goes on (a
    // write lock shared with readers for a while and taken whole again).
    // One given back before it, of a file that was no longer at the path,
    // is dropped unsaid.
    void Taken(const char* Path, const FileId_T& Id, Hold_T Hold);
    // The lock is given back now (or its descriptor is about to be closed).
    void GivenBack();

private:
    const char* m_Path = nullptr;
    FileId_T m_Id = {0, 0};
    int64_t m_TakenUs = 0;
    int64_t m_EndedUs = 0;
    bool m_Held = false;   // taken and not yet given back
    bool m_Ended = false;  // given back, not yet told
    bool m_Written = false;
};

// Holders of this process on the file (readers and writers) and descriptors
// parked for it; for tests.
unsigned HolderCount(const FileId_T& Id);
unsigned ParkedCount(const FileId_T& Id);

}

#endif
