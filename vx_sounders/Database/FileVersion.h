#ifndef FILE_VERSION_H
#define FILE_VERSION_H

// A version of a file as its status tells it: a write in place changes its
// size, modification or change time, a replacement its device or inode.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <ctime>

struct FileVersion_T
{
    dev_t m_Device;
    ino_t m_Inode;
    off_t m_Size;
    struct timespec m_Modified;
    struct timespec m_Changed;

    static FileVersion_T Of(const struct stat& Info)
    {
        return FileVersion_T{Info.st_dev, Info.st_ino, Info.st_size, Info.st_mtim, Info.st_ctim};
    }

    bool Same(const FileVersion_T& Other) const
    {
        return m_Device == Other.m_Device && m_Inode == Other.m_Inode && m_Size == Other.m_Size &&
               m_Modified.tv_sec == Other.m_Modified.tv_sec && m_Modified.tv_nsec == Other.m_Modified.tv_nsec &&
               m_Changed.tv_sec == Other.m_Changed.tv_sec && m_Changed.tv_nsec == Other.m_Changed.tv_nsec;
    }
};

// Whether the version of a file whose status is Info is told from every
// later write by its status alone: a write in the same tick of the file
// system's clock (a second, where times are kept to the second) would
// leave its times as they are, so only a version whose change lies
// CHeldFileVersion::SETTLED_MS before now (the wall clock) is.
bool IsSettledVersion(const struct stat& Info);

// The version of a file whose contents a reader took and holds, so that a
// later read of a file still of that version takes what it holds, for one
// look at the path in place of an open, a lock, a read and a close (a ping
// reads records that change only when a display changes them). A version
// is kept only once settled: a write in the same tick of the file system's
// clock as the version read would leave its times as they are, so only a
// version whose change lies SETTLED_MS before the read is told from every
// later one.
class CHeldFileVersion
{
public:
    // Past the coarsest timestamp of the file systems records live on (a
    // second) and the kernel's clock tick.
    static const int64_t SETTLED_MS = 2000;

    CHeldFileVersion() : m_Known(false), m_Version() {}

    // A read took the whole file, whose status at the read is Info.
    void Took(const struct stat& Info);
    // What is held is no longer known to be the file's.
    void Forget() { m_Known = false; }
    // True when the path names the file of the version kept (one lstat),
    // and the process takes held versions.
    bool StillAt(const char* Path) const;

    // Whether this process's readers take what they hold for a file still
    // of its version (off at first). Such a read meets no lock: where a
    // writer holds the file it gives the image held, as the read just
    // before the lock did, where a read of the file would give -140 and
    // leave that same image. For a task whose readers keep their image at
    // -140 (the ping task); not for one that acts on the -140.
    static void TakeHeldVersions(bool Take);

private:
    bool m_Known;
    FileVersion_T m_Version;
};

#endif
