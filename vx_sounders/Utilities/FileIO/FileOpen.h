#ifndef FILE_OPEN_H
#define FILE_OPEN_H

// The file layer's open of a path that comes from outside the program (the
// environment, a PID file, a command line, a peer): it never blocks, never
// leaks into a program started later, never follows a link (except where the
// caller names an attribute file, which is a link by nature), checks the
// kind of file on the descriptor it holds, truncates only a file known to be
// regular and never writes into a regular file that has other names. Every
// layer opens such paths here and reports a refusal in the words of
// RefusalText, through a thin wrapper of its own (the sounder tasks'
// SendEvent, the display side's debug log or stderr).
// POSIX and the C++ standard library only.

#include "FileLockRegistry.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

namespace FileIO
{

// The kind of file a path must name.
enum Kind_T
{
    KIND_REGULAR,   // a regular file
    KIND_FIFO,      // a named pipe
    KIND_DEVICE,    // a character or block device
    KIND_ATTRIBUTE, // a regular file reached through links (sysfs attributes)
    // A device reached through links, as serial ports are named by their
    // aliases (/dev/serial/by-id, a simulated front end's published
    // terminals).
    KIND_LINKED_DEVICE
};

// Why an open was refused.
enum Refusal_T
{
    NOT_REFUSED,
    REFUSED_LINK,        // a symbolic link at the path: ELOOP
    REFUSED_KIND,        // another kind of file: EINVAL, or the open's own ENXIO or EISDIR
    REFUSED_HARD_LINKED  // a regular file with other names, opened for writing: EMLINK
};

// An open descriptor, closed when it goes. The close goes through the
// process's lock registry, so the locks that other objects of this process
// hold on the same file stay held.
class Descriptor
{
public:
    Descriptor() = default;
    // Fd on the file of Info (st_dev and st_ino).
    Descriptor(int Fd, const struct stat& Info);
    ~Descriptor();
    Descriptor(Descriptor&& Other) noexcept;
    Descriptor& operator=(Descriptor&& Other) noexcept;
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int Get() const { return m_Fd; }
    bool Valid() const { return m_Fd >= 0; }
    const FileLockRegistry::FileId_T& Id() const { return m_Id; }
    // Gives up the descriptor without closing it.
    int Release();
    // Closes now: 0 or the close's errno.
    int Close();

private:
    int m_Fd = -1;
    FileLockRegistry::FileId_T m_Id = {0, 0};
};

// What Open did.
struct Opened_T
{
    Descriptor m_Fd;
    // 0 when open; else the errno of the failed open or of the refusal.
    int m_Error = 0;
    Refusal_T m_Refusal = NOT_REFUSED;
    bool m_Created = false;   // the open made the file
    struct stat m_Info = {};  // the opened file's, from fstat on the descriptor

    bool Opened() const { return m_Fd.Valid(); }
};

// Opens Path with Flags (O_CREAT with Mode) for a file of Kind. O_NONBLOCK,
// O_CLOEXEC, O_NOCTTY and (but for the kinds reached through links)
// O_NOFOLLOW are added; a
// caller that did not ask for O_NONBLOCK gets a blocking descriptor once
// the kind is checked (a regular file never waits either way). O_TRUNC truncates only a regular file, once checked.
// With O_CREAT, an existing file is opened as it is and m_Created tells
// whether the open made the file. Failures of the open itself (missing, no
// reader on a FIFO opened for writing, permission) come back as they are,
// with no refusal.
Opened_T Open(const char* Path, int Flags, mode_t Mode, Kind_T Kind);

// The two halves of Open, for a caller that must do something between
// them (a writer that takes its lock first, so that one fstat under the
// lock serves every check):
// - OpenDescriptor: the open itself, with Open's flags and its O_CREAT
//   rule; the descriptor, or -1 with errno set. No check is made: the
//   caller checks the file before anything else is done with it.
// - CheckOpened: the checks of a descriptor open with Flags on the file
//   Info describes, for a file of Kind: 0, or EINVAL (REFUSED_KIND) or
//   EMLINK (REFUSED_HARD_LINKED) with Refusal set. Truncation and the
//   blocking mode are Open's, not done here.
int OpenDescriptor(const char* Path, int Flags, mode_t Mode, Kind_T Kind, bool& Created);
int CheckOpened(const struct stat& Info, int Flags, Kind_T Kind, Refusal_T& Refusal);

// Whether Path still names the file open as Fd, which had the status
// Opened at its open (a writer asks once it holds its lock: the file may
// have been removed as bad meanwhile, or another renamed over it). Now gets
// the file's status. A file that had one name has it still while it keeps
// a name at all (the layer moves none of its files to another name; a
// removal or a file renamed over it leaves it none): fstat tells, without a
// walk of the path. For one of several names the path is looked up
// (followed when Follow).
bool StillAtPath(int Fd, const char* Path, const struct stat& Opened, bool Follow, struct stat& Now);

// The refusal that the failed open of a file of Kind with errno Error
// stands for: for code that only holds an error code (a file object).
Refusal_T RefusalOf(Kind_T Kind, int Error);

// The one wording of a refusal: "<What> is a link or not a regular file,
// refused" (a FIFO, a device) for a link or another kind of file,
// "<What> has other hard links, refused" for a hard-linked one; empty when
// not refused.
std::string RefusalText(const char* What, Refusal_T Refusal, Kind_T Kind);

}

#endif
