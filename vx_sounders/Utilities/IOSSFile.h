#ifndef IOSS_FILE_H
#define IOSS_FILE_H

#include "ByteBuffer.h"
#include "FileLockRegistry.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstddef>

#include <vector>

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

    // Device and inode of the open file, and whether it is a regular file;
    // false without a descriptor. Objects that learned this at their open
    // answer without a system call.
    virtual bool Identify(FileLockRegistry::FileId_T& Id, bool& Regular) const
    {
        struct stat info;
        if (GetFileDescriptor() < 0 || ::fstat(GetFileDescriptor(), &info) != 0)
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
