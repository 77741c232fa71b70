#ifndef FILE_FAULTS_H
#define FILE_FAULTS_H

// The file layer's one seam to the system. Every open, write, fsync,
// rename, reservation, truncation, link, unlink and directory fsync of the
// layer goes through here, and so do the fstat, lock, read and close calls
// of its open and record paths (and the flock of its temporaries), so that:
// - a test can fail the Nth operation of a kind with an errno of its
//   choice, or make the Nth write go out in part and the next one fail (a
//   file system filling up inside a write);
// - a test can cut the power at the Nth step that changes the file system
//   (a file created, written, truncated, reserved or fsynced; a name
//   renamed, linked or unlinked; a directory fsynced): the layer then
//   puts back what was not yet durable and ends the process at once;
// - a benchmark can count the system calls of the file layer.
// Only what goes through the seam is modelled. Never armed outside tests,
// each call costs at most one relaxed atomic read (of what is armed:
// nothing) and one relaxed counter increment; the armed state is looked at
// only where that read finds something armed.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>

struct flock;

namespace FileFaults
{

enum Operation_T
{
    OPEN,       // an open for writing (or one that may create the file)
    WRITE,      // one write(2) or pwrite(2)
    FSYNC,      // fsync of a file
    RENAME,
    FALLOCATE,  // a reservation of room
    DIRSYNC,    // fsync of a directory, making its names durable
    LINK,
    OPERATION_COUNT
};

// The Nth (from 1) Operation from now on fails with Error; counts restart.
void Arm(Operation_T Operation, unsigned Nth, int Error);
// The Nth write from now on puts out only part of its bytes (the first
// half, or nothing of a single byte) and the next write fails with Error,
// as a file system does that fills up inside a write.
void ArmShortWrite(unsigned Nth, int Error);
// No failure and no power cut any more (what a power cut kept is dropped).
void Disarm();
// True once the armed failure was given (for a short write: its failing
// second write).
bool Fired();

// How a process ends at a power cut.
constexpr int POWER_CUT_EXIT_CODE = 86;

// At the Step-th (from 1) step from now on, in place of that step, every
// file the seam changed since its last fsync gets back its content as of
// then (a file made since and never synced: empty), every rename, link and
// unlink whose directory was not fsynced since is undone (newest first), and
// so is every create that no sync has followed since (a create is durable at
// the file's own fsync or any later sync, which commits the file system's
// journal: a temporary can stay behind, whole or empty), and the process
// ends with _exit(POWER_CUT_EXIT_CODE). Step 0 only counts the steps. Armed
// again, the count starts afresh and what is not yet durable stays so (what
// changed while only counting counts as durable); Disarm forgets it all.
void ArmPowerCut(unsigned Step);
// Whether a power cut is armed (or steps are counted).
bool PowerCutArmed();
// Whether a failure or a power cut is armed: one relaxed read.
bool AnythingArmed();
// Steps taken since ArmPowerCut.
unsigned PowerCutSteps();

// System calls made through the seam by this process since it started.
uint64_t SystemCalls();

// The calls. Those that give a descriptor or a count return -1 with errno
// set on failure, as the system call does; the others return 0 or the
// errno value (and set errno too).

// open(2), always close-on-exec. Mode is used when a file is created.
int Open(const char* Path, int Flags, mode_t Mode);
int Close(int Fd);
// One write(2), or pwrite(2) at Offset when Offset is not negative.
ssize_t Write(int Fd, const void* Data, size_t Size, off_t Offset);
// One read(2), or pread(2) at Offset when Offset is not negative.
ssize_t Read(int Fd, void* Data, size_t Size, off_t Offset);
int Fsync(int Fd);
// sync(2): every file content and name the seam changed is durable after
// it, as the system's sync makes them (a step of a power cut, never failed).
void SyncAll();
// fsync of the directory Path (opened read-only for it).
int DirSync(const char* Path);
int Rename(const char* From, const char* To);
// rename(2) that never replaces: EEXIST when To exists. Where the file
// system cannot rename so, a link and an unlink do it.
int RenameNoReplace(const char* From, const char* To);
int Link(const char* From, const char* To);
int Unlink(const char* Path);
int Truncate(int Fd, off_t Length);
// posix_fallocate(3).
int Fallocate(int Fd, off_t Offset, off_t Length);
// fstat(2), and lstat(2) (stat(2) when Follow).
int Stat(int Fd, struct stat& Info);
int StatPath(const char* Path, struct stat& Info, bool Follow = false);
// fcntl(2) with F_SETLK, F_GETLK, F_OFD_SETLK or F_OFD_GETLK.
int Lock(int Fd, int Command, struct flock& Lock);
// flock(2): a lock of the open file that never meets an fcntl lock.
int Flock(int Fd, int Operation);

}

#endif
