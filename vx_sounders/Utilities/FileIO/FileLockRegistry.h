#ifndef FILE_LOCK_REGISTRY_H
#define FILE_LOCK_REGISTRY_H

#include <sys/stat.h>
#include <sys/types.h>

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

// Holders of this process on the file (readers and writers) and descriptors
// parked for it; for tests.
unsigned HolderCount(const FileId_T& Id);
unsigned ParkedCount(const FileId_T& Id);

}

#endif
