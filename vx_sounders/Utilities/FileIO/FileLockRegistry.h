#ifndef FILE_LOCK_REGISTRY_H
#define FILE_LOCK_REGISTRY_H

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

// Device and inode of Fd; false when fstat fails.
bool IdentifyDescriptor(int Fd, FileId_T& Id);

// Makes Fd (on file Id) a holder of a whole-file lock of type Hold, without
// waiting. 0 when held; EAGAIN or EACCES when another process's lock is in
// the way; another errno value when the request failed.
int Acquire(int Fd, const FileId_T& Id, Hold_T Hold);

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
