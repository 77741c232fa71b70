/*
 * Notes which record files stand in a root and one level below it, and later compares a path's
 * present state with that note. Take fills the map through Add; MadeSince and WrittenSince stat
 * the path afresh and look it up. For one state of a file at most one of them is true: the first
 * needs a missing or different device and inode, the second needs the same.
 */
#include "PersistedSnapshot.h"

#include "FileFaults.h"
#include "FileTreeOperations.h"

#include <dirent.h>

#include <vector>

namespace
{

// The record names in Dir; none when it cannot be listed.
std::vector<std::string> RecordNamesIn(const std::string& Dir)
{
    std::vector<std::string> names;
    DIR* directory = ::opendir(Dir.c_str());
    if (directory == nullptr)
    {
        return names;
    }
    while (const struct dirent* entry = ::readdir(directory))
    {
        if (FileTreeOperations::IsRecordName(entry->d_name))
        {
            names.push_back(entry->d_name);
        }
    }
    ::closedir(directory);
    return names;
}

}

void CPersistedSnapshot::Take(const std::string& Root)
{
    m_Files.clear();
    for (const std::string& name : RecordNamesIn(Root))
    {
        const std::string path = FileTreeOperations::JoinPath(Root, name);
        struct stat info;
        if (FileFaults::StatPath(path.c_str(), info) != 0)
        {
            // Gone between listing and stat: it is left out, so a file found there later counts as
            // made since.
            continue;
        }
        if (S_ISREG(info.st_mode))
        {
            Add(path, info);
            continue;
        }
        if (!S_ISDIR(info.st_mode))
        {
            continue;
        }
        for (const std::string& inner : RecordNamesIn(path))
        {
            const std::string file = FileTreeOperations::JoinPath(path, inner);
            if (FileFaults::StatPath(file.c_str(), info) == 0 && S_ISREG(info.st_mode))
            {
                Add(file, info);
            }
        }
    }
}

void CPersistedSnapshot::Add(const std::string& Path, const struct stat& Info)
{
    m_Files[Path] = File_T{Info.st_dev, Info.st_ino, Info.st_size, Info.st_mtim};
}

bool CPersistedSnapshot::MadeSince(const std::string& Path) const
{
    struct stat now;
    if (FileFaults::StatPath(Path.c_str(), now) != 0 || !S_ISREG(now.st_mode))
    {
        return false;
    }
    const auto then = m_Files.find(Path);
    // With an empty map every regular file counts as made. A record replaced by rename has another
    // inode, so it counts too, even with equal contents.
    return then == m_Files.end() || then->second.m_Device != now.st_dev || then->second.m_Inode != now.st_ino;
}

bool CPersistedSnapshot::WrittenSince(const std::string& Path) const
{
    const auto then = m_Files.find(Path);
    struct stat now;
    if (then == m_Files.end() || FileFaults::StatPath(Path.c_str(), now) != 0 || !S_ISREG(now.st_mode) ||
        now.st_size == 0)
    {
        return false;
    }
    const File_T& file = then->second;
    // Times are compared for difference, not for being later, so a write after the clock was set
    // back still counts.
    return file.m_Device == now.st_dev && file.m_Inode == now.st_ino &&
           (file.m_Length != now.st_size || file.m_Modified.tv_sec != now.st_mtim.tv_sec ||
            file.m_Modified.tv_nsec != now.st_mtim.tv_nsec);
}
