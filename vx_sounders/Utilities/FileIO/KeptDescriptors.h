#ifndef KEPT_DESCRIPTORS_H
#define KEPT_DESCRIPTORS_H

#include "FileLockRegistry.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>

// Descriptors of record files that this process keeps open between one
// read or write and the next, so that a record read or written again soon
// costs no open and no close (and no walk of its path). A descriptor is
// kept without a lock of its own and only for a short while: one of a file
// that was removed or replaced meanwhile still holds that file's room until
// it goes, so every kept descriptor goes once unused for KEEP_MS (at the
// process's next open of a record file, or the next pass of its task's
// command loop), and at most CAPACITY are kept. The taker
// checks, under its lock, that the path still names the file (the file
// still has its one name: records are replaced or removed, never moved
// away). While the file layer's seam has a failure or a power cut armed
// (tests) nothing is kept, so each operation opens as the seam counts it.
namespace KeptDescriptors
{

constexpr int64_t KEEP_MS = 1000;
constexpr size_t CAPACITY = 32;

// A descriptor of Path, opened with Access (O_RDONLY or O_WRONLY), that
// this process kept; Id tells its file. -1 when none is kept. The caller
// owns it from now on (it goes back with Give, or is closed through the
// FileLockRegistry).
int Take(const char* Path, int Access, FileLockRegistry::FileId_T& Id);

// Keeps Fd (of file Id at Path, opened with Access, holding no lock) for
// the next Take of Path; closes it where it cannot be kept (through the
// FileLockRegistry: a lock that another object of this process holds on
// the file stays).
void Give(const char* Path, int Access, int Fd, const FileLockRegistry::FileId_T& Id);

// Closes those unused for KEEP_MS: called at every record file's open and
// at every pass of a task's command loop, so that a process keeps none long
// once it stops writing; one atomic read while none is kept.
void Expire();

// Closes the descriptors kept of Path: its file was replaced or removed.
void Forget(const char* Path);

// Closes every kept descriptor.
void CloseAll();

// How many are kept now, none let go for this look (tests).
size_t Count();

// Closes every kept descriptor when Error tells a want of descriptors
// (EMFILE, ENFILE) and some are kept: true when the call that failed may
// then be made again.
bool GiveBackForWant(int Error);

// Make() (an open, a socket: a descriptor or -1 with errno set), made again
// once the kept descriptors are given back where it failed for want of
// descriptors: what a process keeps for speed never refuses it one.
template <typename Make_T>
int MakeDescriptor(const Make_T& Make)
{
    int fd = Make();
    if (fd < 0 && GiveBackForWant(errno))
    {
        fd = Make();
    }
    return fd;
}

}

#endif
