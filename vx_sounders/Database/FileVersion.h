#ifndef FILE_VERSION_H
#define FILE_VERSION_H

// A version of a file as its status tells it: a write in place changes its
// size, modification or change time, a replacement its device or inode.

#include <sys/stat.h>
#include <sys/types.h>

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

#endif
