#ifndef IOSS_FILE_H
#define IOSS_FILE_H

#include "ByteBuffer.h"
#include "FileLockRegistry.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstddef>

#include <vector>

// Kind requirements given with the open flags of the factory's CreateFile
// and CreatePipe (never passed on to open): the file layer then opens the
// path as one that comes from outside (FileIO::Open: no link followed but
// an attribute's, no waiting, the kind checked on the descriptor, no write
// into a regular file with other names) and keeps the refusal's code as
// the object's error code (ELOOP, EINVAL, ENXIO, EISDIR or EMLINK;
// FileIO::RefusalOf tells which refusal it is).
const int OSS_REGULAR_FILE_ONLY = 0x10000000;
const int OSS_FIFO_ONLY = 0x20000000;
const int OSS_DEVICE_ONLY = 0x30000000;
const int OSS_ATTRIBUTE_FILE = 0x40000000;
const int OSS_LINKED_DEVICE = 0x50000000;
const int OSS_KIND_MASK = 0x70000000;
// Given with OSS_REGULAR_FILE_ONLY to an object that only reads or only
// writes (never appends): when it ends, its descriptor is kept open for the
// process's next reader or writer of the same path (KeptDescriptors.h),
// which then needs no open; its reads and writes go at its own position.
// Never passed on to open either.
const int OSS_KEEP_OPEN = 0x08000000;
static_assert(((OSS_KIND_MASK | OSS_KEEP_OPEN) & (O_ACCMODE | O_CREAT | O_EXCL | O_NOCTTY | O_TRUNC | O_APPEND | O_NONBLOCK | O_SYNC |
                                O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_PATH | O_TMPFILE)) == 0,
              "the kind requirements and the keeping share no bit with an open flag");

struct PollMember_T
{
    int m_FileDescriptor;
    short m_Events;
};

// Members of MultiPoll, in the order their 1-based positions are reported.
typedef std::vector<PollMember_T> PollMembers_T;

// One open file, named pipe or device node.
class IOSSFile
{
public:
    virtual ~IOSSFile() = default;

    virtual bool Lseek(int Offset, int Whence) = 0;
    virtual bool Read(Buffer_Bytes_T* Buffer) = 0;
    virtual bool Write(const Buffer_Bytes_T* Buffer) = 0;
    virtual bool Ioctl(unsigned long Request, int* Argument) = 0;

    virtual bool ReadStream(unsigned char* Value) = 0;
    virtual bool ReadStream(unsigned short* Value) = 0;
    virtual bool ReadStream(unsigned int* Value) = 0;
    virtual bool ReadStream(int* Value) = 0;
    virtual bool ReadStream(unsigned long* Value) = 0;
    virtual bool ReadStream(int* Values, unsigned int Count) = 0;
    virtual bool ReadStream(double* Value) = 0;
    virtual bool ReadStream(float* Value) = 0;
    virtual bool ReadStream(float* Values, unsigned int Count) = 0;
    virtual bool ReadStream(char* Value) = 0;
    virtual bool ReadStream(char* Value, const char* Format) = 0;
    virtual bool ReadStream(short* Value) = 0;
    virtual bool ReadStream(short* Values, unsigned int Count) = 0;
    virtual bool ReadStream(bool* Value) = 0;

    virtual bool WriteStream(const char* Text) = 0;
    virtual int Poll(short Events, int TimeoutMs) = 0;
    virtual int MultiPoll(PollMembers_T* Members, int TimeoutMs) = 0;
    virtual int GetErrorCode() const = 0;
    virtual int GetFileDescriptor() const = 0;
    virtual bool Fseek(int Offset, int Whence) = 0;
    virtual long Ftell() = 0;
    virtual int Fsync() = 0;
    virtual int Ftruncate(long Length) = 0;
    // Lets go of the object's lock before the object goes, for what is
    // still to be done without keeping others out (a writer's sync: the
    // lock covers the bytes, not their way to the disk). The descriptor
    // stays open until the object goes. 0, or the errno of a failed
    // unlock; objects without a lock of their own have nothing to do.
    virtual int ReleaseLock() { return 0; }
    // The file was replaced or removed at its path through this object's
    // caller: its descriptor, which would only hold the old file's room, is
    // closed when the object goes, never kept (OSS_KEEP_OPEN).
    virtual void NoLongerAtPath() {}

    // Writes the buffer's bytes in one write: 0; the file's error code (EIO
    // when it names none); or EIO when only part went out, the buffer's size
    // then saying how much (part of a frame or packet batch is a corrupt one
    // to the device behind).
    int WriteWhole(Buffer_Bytes_T* Buffer)
    {
        const size_t wanted = Buffer->size();
        if (!Write(Buffer))
        {
            return GetErrorCode() != 0 ? GetErrorCode() : EIO;
        }
        return Buffer->size() == wanted ? 0 : EIO;
    }

    // The open file's status as the open found it (a writer's, once it held
    // its lock: its length then is the file's until the writer changes it);
    // false without a descriptor. Objects that learned it at their open
    // answer without a system call.
    virtual bool Status(struct stat& Info) const
    {
        return GetFileDescriptor() >= 0 && ::fstat(GetFileDescriptor(), &Info) == 0;
    }

    // Device and inode of the open file, and whether it is a regular file;
    // false without a descriptor.
    bool Identify(FileLockRegistry::FileId_T& Id, bool& Regular) const
    {
        struct stat info;
        if (!Status(info))
        {
            return false;
        }
        Id.m_Device = info.st_dev;
        Id.m_Inode = info.st_ino;
        Regular = S_ISREG(info.st_mode);
        return true;
    }
};

#endif
