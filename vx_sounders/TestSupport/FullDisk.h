#ifndef VX_TEST_FULL_DISK_H
#define VX_TEST_FULL_DISK_H

// A small file system that a test fills: a tmpfs mounted over one of its
// directories in a mount namespace of the calling process's own (call it in
// a child, RunInNetworkNamespace's Check), filled to the last block, and
// the looks a test takes at what the writers left there.

#include "FileReplace.h"
#include "FileTreeOperations.h"
#include "TestSupport.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace vxtest
{

// A mount namespace of the calling process's own, whose mounts reach no
// other; "" when made, else why not.
inline std::string OwnMountNamespace()
{
    if (::unshare(CLONE_NEWNS) != 0 || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    {
        return std::string("mount namespace: ") + std::strerror(errno);
    }
    return std::string();
}

// A tmpfs with Options ("size=128k,mode=0755") and mount Flags (MS_RDONLY)
// over Dir in the calling process's mount namespace; "" when mounted, else
// why not.
inline std::string MountTmpfs(const std::string& Dir, const std::string& Options, unsigned long Flags = 0)
{
    if (::mount("tmpfs", Dir.c_str(), "tmpfs", Flags, Options.c_str()) != 0)
    {
        return "tmpfs on " + Dir + ": " + std::strerror(errno);
    }
    return std::string();
}

// A tmpfs with Options over Dir (made where missing) in the calling
// process's mount namespace, through which the files Keep that lie below
// Dir stay visible (a checkout under /tmp: the test's own program, the
// programs it runs and their libraries): the first directory below Dir
// that holds each is bound back from Dir as it was. "" when done, else why
// not.
inline std::string MountTmpfsKeeping(const std::string& Dir, const std::string& Options,
                                     const std::vector<std::string>& Keep)
{
    const std::string prefix = Dir + "/";
    std::vector<std::string> tops;
    for (const std::string& file : Keep)
    {
        if (file.compare(0, prefix.size(), prefix) == 0)
        {
            const std::string top = file.substr(prefix.size(), file.find('/', prefix.size()) - prefix.size());
            if (std::find(tops.begin(), tops.end(), top) == tops.end())
            {
                tops.push_back(top);
            }
        }
    }
    ::mkdir(Dir.c_str(), 0755);
    const int before = tops.empty() ? -1 : ::open(Dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (!tops.empty() && before < 0)
    {
        return Dir + ": " + std::strerror(errno);
    }
    std::string report = MountTmpfs(Dir, Options);
    for (size_t i = 0; report.empty() && i < tops.size(); ++i)
    {
        const std::string from = "/proc/self/fd/" + std::to_string(before) + "/" + tops[i];
        const std::string to = prefix + tops[i];
        ::mkdir(to.c_str(), 0755);
        if (::mount(from.c_str(), to.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0)
        {
            report = "binding " + to + " back: " + std::strerror(errno);
        }
    }
    if (before >= 0)
    {
        ::close(before);
    }
    return report;
}

// The same, seen by this process and its children only.
inline std::string MountTmpfsOfOwn(const std::string& Dir, const std::string& Options, unsigned long Flags = 0)
{
    const std::string own = OwnMountNamespace();
    return own.empty() ? MountTmpfs(Dir, Options, Flags) : own;
}

// An ext4 file system of SizeKiB with at most Inodes inodes of 128 bytes,
// which keep file times in whole seconds only (as older mke2fs made every
// file system under 512 MB), made in the image file Image and loop-mounted
// over Dir (made where missing) in the calling process's mount namespace
// (call it in a child of its own: the loop device goes with the mount).
// "" when mounted, else why not (no mke2fs, no loop device, no root).
inline std::string MountWholeSecondsExt4(const std::string& Image, const std::string& Dir, unsigned int SizeKiB,
                                         unsigned int Inodes)
{
    // Each program by its name, and where the path may not list it.
    const auto run = [](const std::vector<std::string>& Names, const std::vector<std::string>& Arguments) {
        ProgramResult result;
        for (const std::string& name : Names)
        {
            std::vector<std::string> argv = {name};
            argv.insert(argv.end(), Arguments.begin(), Arguments.end());
            result = RunProgramCaptured(argv);
            if (result.Started && result.ExitStatus != 127)
            {
                break;
            }
        }
        return result;
    };
    const ProgramResult made =
        run({"mke2fs", "/usr/sbin/mke2fs", "/sbin/mke2fs"},
            {"-q", "-F", "-t", "ext4", "-I", "128", "-m", "0", "-N", std::to_string(Inodes), Image,
             std::to_string(SizeKiB) + "k"});
    if (!made.Started || made.ExitStatus != 0)
    {
        return "mke2fs -I 128 of " + Image + " failed: " + made.Err;
    }
    ::mkdir(Dir.c_str(), 0755);
    const ProgramResult mounted =
        run({"mount", "/usr/bin/mount", "/bin/mount"}, {"-t", "ext4", "-o", "loop", Image, Dir});
    if (!mounted.Started || mounted.ExitStatus != 0)
    {
        return "the loop mount of " + Image + " over " + Dir + " (needs root and a loop device) failed: " +
               mounted.Err;
    }
    return std::string();
}

// Makes empty files Prefix0, Prefix1, ... until the file system holding
// them has no free inode left; true when it ended so.
inline bool TakeEveryInode(const std::string& Prefix)
{
    for (unsigned int i = 0; i < 1000000; ++i)
    {
        const int fd = ::open((Prefix + std::to_string(i)).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0)
        {
            return errno == ENOSPC;
        }
        ::close(fd);
    }
    return false;
}

// Fills the file system of Path's directory to the last block with Path,
// appended to where it exists: called again, it takes back the room freed
// since (a test keeps a file system full while the programs on it remove
// files). False unless the filling ended on a full file system.
inline bool FillToTheLastBlock(const std::string& Path)
{
    FILE* filler = std::fopen(Path.c_str(), "ab");
    if (filler == nullptr)
    {
        return false;
    }
    std::setvbuf(filler, nullptr, _IONBF, 0);
    const std::vector<char> block(512, 'x');
    while (std::fwrite(block.data(), 1, block.size(), filler) == block.size())
    {
    }
    const int error = errno;
    std::fclose(filler);
    return error == ENOSPC;
}

// Regular files below Root (relative paths) that are 0 bytes long: record
// files, and the temporaries no live writer holds (one being filled is
// empty for a while), told as the start-up clean-up tells them. Other
// hidden files (markers) are no records.
inline std::vector<std::string> EmptyFiles(const std::string& Root)
{
    std::vector<std::string> empty;
    for (const auto& entry : EntryKinds(Root))
    {
        struct stat info;
        const std::string path = Root + "/" + entry.first;
        const size_t slash = entry.first.rfind('/');
        const std::string name = slash == std::string::npos ? entry.first : entry.first.substr(slash + 1);
        if (entry.second == 'f' && ::stat(path.c_str(), &info) == 0 && info.st_size == 0 &&
            (FileTreeOperations::IsRecordName(name) || FileIO::IsLeftTemporary(path)))
        {
            empty.push_back(entry.first);
        }
    }
    return empty;
}

// The newest counter among the tag files of the backups backup1 and
// backup2 under Root; 0 while neither is tagged. A backup removes its old
// tag as it begins and writes the next counter once its copies are on
// disk: only a counter higher than before says that a backup was made (a
// tag gone, or a change of the pair, may be one being written).
inline uint32_t NewestBackupTag(const std::string& Root)
{
    uint32_t newest = 0;
    for (const char* backup : {"backup1", "backup2"})
    {
        std::FILE* tag = std::fopen((Root + "/" + backup + "/TagFile.txt").c_str(), "r");
        unsigned int counter = 0;
        if (tag != nullptr)
        {
            if (std::fscanf(tag, "%10u", &counter) == 1 && counter > newest)
            {
                newest = counter;
            }
            std::fclose(tag);
        }
    }
    return newest;
}

// How often a failure said with Reason came, by the lines of a task's
// Output: each line that says it begins counts once, and the line that
// ends or changes its spell (EventSpell.h: "<Reason>: failed N times...")
// adds the repeats that were counted, not said.
inline size_t FailuresSaid(const std::string& Output, const std::string& Reason)
{
    const std::string counted = Reason + ": failed ";
    size_t failures = 0;
    for (size_t at = Output.find(Reason); at != std::string::npos; at = Output.find(Reason, at + Reason.size()))
    {
        if (Output.compare(at, counted.size(), counted) != 0)
        {
            ++failures;
            continue;
        }
        const size_t times = std::strtoul(Output.c_str() + at + counted.size(), nullptr, 10);
        failures += times > 1 ? times - 1 : 0;
    }
    return failures;
}

}

#endif
