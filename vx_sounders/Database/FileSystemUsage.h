#ifndef FILE_SYSTEM_USAGE_H
#define FILE_SYSTEM_USAGE_H

// How full a file system is, from statfs. The statfs call is a parameter so
// that the figures of any file system (one reporting no blocks at all, say)
// can be given without mounting one.

#include <sys/statfs.h>

#include <cstdint>

typedef int (*StatfsFunction_T)(const char* Path, struct statfs* Result);

struct FileSystemBlocks_T
{
    uint64_t m_TotalBlocks;      // f_blocks
    uint64_t m_AvailableBlocks;  // f_bavail: blocks an unprivileged user may still use
};

// False when the file system of Path cannot be queried (Blocks untouched).
bool QueryFileSystemBlocks(const char* Path, FileSystemBlocks_T& Blocks, StatfsFunction_T Statfs = ::statfs);

// (total - available) x 100 / total, truncated, but 1 when some block is in
// use and the quotient is 0. 0 for a file system that reports no blocks.
uint8_t UsedPercentOfBlocks(const FileSystemBlocks_T& Blocks);

#endif
