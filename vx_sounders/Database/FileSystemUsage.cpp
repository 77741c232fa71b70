#include "FileSystemUsage.h"

#include <cstring>

bool QueryFileSystemBlocks(const char* Path, FileSystemBlocks_T& Blocks, StatfsFunction_T Statfs)
{
    if (Path == nullptr || Statfs == nullptr)
    {
        return false;
    }
    struct statfs result;
    std::memset(&result, 0, sizeof(result));
    if (Statfs(Path, &result) != 0)
    {
        return false;
    }
    Blocks.m_TotalBlocks = static_cast<uint64_t>(result.f_blocks);
    Blocks.m_AvailableBlocks = static_cast<uint64_t>(result.f_bavail);
    return true;
}

uint8_t UsedPercentOfBlocks(const FileSystemBlocks_T& Blocks)
{
    const uint64_t total = Blocks.m_TotalBlocks;
    if (total == 0 || Blocks.m_AvailableBlocks >= total)
    {
        return 0;
    }
    const uint64_t used = total - Blocks.m_AvailableBlocks;
    // used <= total < 2^64 / 100 for any real file system; divide first beyond that.
    const uint64_t percent = used <= UINT64_MAX / 100 ? used * 100 / total : used / (total / 100);
    if (percent == 0)
    {
        return 1;
    }
    return static_cast<uint8_t>(percent > 100 ? 100 : percent);
}
