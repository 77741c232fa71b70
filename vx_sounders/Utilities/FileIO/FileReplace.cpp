#include "FileReplace.h"

#include "FileFaults.h"
#include "KeptDescriptors.h"
#include "RetryIO.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

namespace FileIO
{

namespace
{

// The six characters after the name, and the dots around the name.
const size_t TEMPORARY_EXTRA = 8;
const unsigned TEMPORARY_ATTEMPTS = 100;

std::atomic<uint32_t> s_Temporaries(0);

const char TEMPORARY_DIGITS[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
const size_t TEMPORARY_ENDING = 6;
// Directories below the one given that TEMPORARIES_IN_TREE looks into.
const unsigned TREE_DEPTH = 8;

// The name a file's temporaries carry between "." and their ending: the
// file's name, cut so that the hidden name fits where the name itself did.
std::string TemporaryStem(const std::string& Name)
{
    return Name.size() + TEMPORARY_EXTRA > NAME_MAX ? Name.substr(0, NAME_MAX - TEMPORARY_EXTRA) : Name;
}

// The stem of the temporary Name ("." + the stem + "." + six characters of
// the ending), or empty.
std::string StemOf(const std::string& Name)
{
    if (Name.size() < TEMPORARY_EXTRA + 1 || Name[0] != '.' || Name[Name.size() - TEMPORARY_ENDING - 1] != '.')
    {
        return std::string();
    }
    for (size_t at = Name.size() - TEMPORARY_ENDING; at < Name.size(); ++at)
    {
        if (std::strchr(TEMPORARY_DIGITS, Name[at]) == nullptr)
        {
            return std::string();
        }
    }
    return Name.substr(1, Name.size() - TEMPORARY_EXTRA);
}

// Whether Name is a temporary of the file named Stem (of any file when
// Stem is empty).
bool IsTemporaryName(const std::string& Name, const std::string& Stem)
{
    const std::string stem = StemOf(Name);
    return Stem.empty() ? !stem.empty() : stem == Stem;
}

// A descriptor of the regular file at Path held against its writer
// (HoldTemporary's flock), its identity in Held; -1 when it is gone, is no
// regular file, or a live writer holds it.
int TakeUnheld(const std::string& Path, struct stat& Held)
{
    struct stat named;
    if (FileFaults::StatPath(Path.c_str(), named) != 0 || !S_ISREG(named.st_mode))
    {
        return -1;
    }
    const int fd = FileFaults::Open(Path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK, 0);
    if (fd < 0)
    {
        return -1;
    }
    if (FileFaults::Stat(fd, Held) == 0 && S_ISREG(Held.st_mode) && FileFaults::Flock(fd, LOCK_EX | LOCK_NB) == 0)
    {
        return fd;
    }
    FileFaults::Close(fd);
    return -1;
}

// Removes the temporary Path when nobody holds it: held here (so a writer
// that made it just now finds it gone, see Replacement::Begin), it goes only
// while the path still names the file held.
bool RemoveUnheld(const std::string& Path)
{
    struct stat held;
    const int fd = TakeUnheld(Path, held);
    if (fd < 0)
    {
        return false;
    }
    struct stat named;
    const bool removed = FileFaults::StatPath(Path.c_str(), named) == 0 && named.st_dev == held.st_dev &&
                         named.st_ino == held.st_ino && FileFaults::Unlink(Path.c_str()) == 0;
    FileFaults::Close(fd);
    return removed;
}

// The temporaries of the file named Stem (of any file: Stem empty) in
// Directory, and in the directories below it down to Levels (reached
// never through a link; Directory itself is the owner's path, as it uses
// it).
unsigned RemoveIn(const std::string& Directory, const std::string& Stem, unsigned Levels, bool Top)
{
    const int flags = O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC | (Top ? 0 : O_NOFOLLOW);
    const int dirFd = KeptDescriptors::MakeDescriptor([&]() { return ::open(Directory.c_str(), flags); });
    DIR* dir = dirFd >= 0 ? ::fdopendir(dirFd) : nullptr;
    if (dir == nullptr)
    {
        if (dirFd >= 0)
        {
            ::close(dirFd);
        }
        return 0;
    }
    std::vector<std::string> temporaries;
    std::vector<std::string> below;
    while (const struct dirent* entry = ::readdir(dir))
    {
        const std::string name = entry->d_name;
        if (IsTemporaryName(name, Stem))
        {
            temporaries.push_back(name);
        }
        else if (Levels > 0 && name != "." && name != ".." &&
                 (entry->d_type == DT_DIR || entry->d_type == DT_UNKNOWN))
        {
            below.push_back(name);
        }
    }
    ::closedir(dir);
    unsigned removed = 0;
    for (const std::string& name : temporaries)
    {
        removed += RemoveUnheld(Directory + "/" + name) ? 1 : 0;
    }
    for (const std::string& name : below)
    {
        removed += RemoveIn(Directory + "/" + name, Stem, Levels - 1, false);
    }
    return removed;
}

}

std::string DirectoryOf(const std::string& Path)
{
    const size_t slash = Path.rfind('/');
    return slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : Path.substr(0, slash);
}

std::string TemporaryName(const std::string& Path)
{
    const size_t slash = Path.rfind('/');
    const std::string name = TemporaryStem(slash == std::string::npos ? Path : Path.substr(slash + 1));
    struct timespec now = {0, 0};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    uint64_t seed = (static_cast<uint64_t>(::getpid()) << 32) ^ (static_cast<uint64_t>(s_Temporaries++) << 20) ^
                    static_cast<uint64_t>(now.tv_nsec);
    std::string hidden = "." + name + ".";
    for (size_t i = 0; i < TEMPORARY_ENDING; ++i)
    {
        hidden += TEMPORARY_DIGITS[seed % 62];
        seed /= 62;
    }
    return slash == std::string::npos ? hidden : Path.substr(0, slash + 1) + hidden;
}

Replacement::Replacement(const std::string& Path, const ReplaceOptions_T& Options) : m_Path(Path), m_Options(Options)
{
}

Replacement::~Replacement()
{
    Discard();
}

void Replacement::Discard()
{
    m_Fd.Close();
    if (!m_Temporary.empty())
    {
        FileFaults::Unlink(m_Temporary.c_str());
        m_Temporary.clear();
    }
}

int Replacement::Begin()
{
    Discard();
    m_Refusal = NOT_REFUSED;
    m_Prepared = false;
    if (m_Path.empty() || m_Path.back() == '/')
    {
        return EINVAL;
    }
    struct stat existing;
    if (FileFaults::StatPath(m_Path.c_str(), existing) == 0)
    {
        const bool regular = S_ISREG(existing.st_mode);
        const bool other = !regular && !S_ISDIR(existing.st_mode);
        if (m_Options.m_Existing == ONLY_WHERE_NOTHING_IS)
        {
            return EEXIST;
        }
        if (regular && m_Options.m_RefuseSecondNames && existing.st_nlink > 1)
        {
            m_Refusal = REFUSED_HARD_LINKED;
            return EMLINK;
        }
        if (!regular && !(other && m_Options.m_Existing == REPLACE_ANY_ENTRY))
        {
            const int error = S_ISLNK(existing.st_mode) ? ELOOP : S_ISDIR(existing.st_mode) ? EISDIR : EINVAL;
            m_Refusal = RefusalOf(KIND_REGULAR, error);
            return error;
        }
    }
    else if (errno != ENOENT)
    {
        return errno;
    }
    const mode_t mode = m_Options.m_UnderUmask ? m_Options.m_Mode & 07777 : 0600;
    int error = EEXIST;
    for (unsigned attempt = 0; error == EEXIST && attempt < TEMPORARY_ATTEMPTS; ++attempt)
    {
        m_Temporary = TemporaryName(m_Path);
        const int fd = FileFaults::Open(m_Temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, mode);
        if (fd < 0)
        {
            error = errno;
            continue;
        }
        // Held until renamed. An owner starting beside us may have taken it
        // between its create and our hold (it holds it, or has removed it):
        // it is then that owner's to remove, and we make another. Where the
        // file system has no flock, nobody holds or removes temporaries.
        const bool taken = HoldTemporary(fd) == EWOULDBLOCK;
        struct stat info;
        error = taken || FileFaults::Stat(fd, info) == 0 ? 0 : errno;
        if (!taken && error == 0 && info.st_nlink != 0)
        {
            m_Fd = Descriptor(fd, info);
            return 0;
        }
        if (error != 0)
        {
            FileFaults::Unlink(m_Temporary.c_str());
        }
        FileFaults::Close(fd);
        error = error != 0 ? error : EEXIST;
    }
    m_Temporary.clear();
    return error;
}

int Replacement::Write(const void* Data, size_t Size)
{
    if (!m_Fd.Valid())
    {
        return EBADF;
    }
    int error = 0;
    RetryIO::Write(m_Fd.Get(), Data, Size, RetryIO::AT_POSITION, error);
    return error;
}

int Replacement::Prepare()
{
    if (!m_Fd.Valid())
    {
        return EBADF;
    }
    if (m_Prepared)
    {
        return 0;
    }
    int error = m_Options.m_UnderUmask || ::fchmod(m_Fd.Get(), m_Options.m_Mode & 07777) == 0 ? 0 : errno;
    if (error == 0 && m_Options.m_Durable)
    {
        error = FileFaults::Fsync(m_Fd.Get());
    }
    if (error != 0)
    {
        Discard();
        return error;
    }
    m_Prepared = true;
    return 0;
}

int Replacement::Commit()
{
    int error = Prepare();
    // Still held: renamed while no owner can take it for left behind.
    if (error == 0)
    {
        error = m_Options.m_Existing == ONLY_WHERE_NOTHING_IS
                    ? FileFaults::RenameNoReplace(m_Temporary.c_str(), m_Path.c_str())
                    : FileFaults::Rename(m_Temporary.c_str(), m_Path.c_str());
    }
    if (error != 0)
    {
        Discard();
        return error;
    }
    m_Temporary.clear();
    error = m_Fd.Close();
    const int synced = m_Options.m_Durable ? FileFaults::DirSync(DirectoryOf(m_Path).c_str()) : 0;
    return error != 0 ? error : synced;
}

std::string TemporaryOf(const std::string& Name)
{
    return StemOf(Name);
}

bool IsLeftTemporary(const std::string& Path)
{
    const size_t slash = Path.rfind('/');
    if (StemOf(slash == std::string::npos ? Path : Path.substr(slash + 1)).empty())
    {
        return false;
    }
    struct stat held;
    const int fd = TakeUnheld(Path, held);
    if (fd < 0)
    {
        return false;
    }
    FileFaults::Close(fd);
    return true;
}

int HoldTemporary(int Fd)
{
    return FileFaults::Flock(Fd, LOCK_EX | LOCK_NB) == 0 ? 0 : errno;
}

unsigned RemoveTemporaries(const std::string& Path, Temporaries_T Which)
{
    if (Path.empty())
    {
        return 0;
    }
    if (Which != TEMPORARIES_OF_THE_FILE)
    {
        return RemoveIn(Path, std::string(), Which == TEMPORARIES_IN_TREE ? TREE_DEPTH : 0, true);
    }
    const size_t slash = Path.rfind('/');
    const std::string name = slash == std::string::npos ? Path : Path.substr(slash + 1);
    return name.empty() ? 0 : RemoveIn(DirectoryOf(Path), TemporaryStem(name), 0, true);
}

int RemoveFile(const std::string& Path)
{
    const int error = FileFaults::Unlink(Path.c_str());
    return error != 0 ? error : FileFaults::DirSync(DirectoryOf(Path).c_str());
}

int Replace(const std::string& Path, const void* Data, size_t Size, const ReplaceOptions_T& Options)
{
    Replacement replacement(Path, Options);
    int error = replacement.Begin();
    if (error == 0)
    {
        error = replacement.Write(Data, Size);
    }
    return error != 0 ? error : replacement.Commit();
}

}
