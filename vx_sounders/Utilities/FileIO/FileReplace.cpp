#include "FileReplace.h"

#include "FileFaults.h"
#include "RetryIO.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

namespace FileIO
{

namespace
{

// The six characters after the name, and the dots around the name.
const size_t TEMPORARY_EXTRA = 8;
const unsigned TEMPORARY_ATTEMPTS = 100;

std::atomic<uint32_t> s_Temporaries(0);

}

std::string DirectoryOf(const std::string& Path)
{
    const size_t slash = Path.rfind('/');
    return slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : Path.substr(0, slash);
}

std::string TemporaryName(const std::string& Path)
{
    static const char DIGITS[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    const size_t slash = Path.rfind('/');
    std::string name = slash == std::string::npos ? Path : Path.substr(slash + 1);
    // Cut so that the hidden name fits where the name itself did.
    if (name.size() + TEMPORARY_EXTRA > NAME_MAX)
    {
        name.resize(NAME_MAX - TEMPORARY_EXTRA);
    }
    struct timespec now = {0, 0};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    uint64_t seed = (static_cast<uint64_t>(::getpid()) << 32) ^ (static_cast<uint64_t>(s_Temporaries++) << 20) ^
                    static_cast<uint64_t>(now.tv_nsec);
    std::string hidden = "." + name + ".";
    for (int i = 0; i < 6; ++i)
    {
        hidden += DIGITS[seed % 62];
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
    int fd = -1;
    for (unsigned attempt = 0; fd < 0 && attempt < TEMPORARY_ATTEMPTS; ++attempt)
    {
        m_Temporary = TemporaryName(m_Path);
        fd = FileFaults::Open(m_Temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, mode);
        if (fd < 0 && errno != EEXIST)
        {
            break;
        }
    }
    if (fd < 0)
    {
        const int error = errno;
        m_Temporary.clear();
        return error;
    }
    struct stat info;
    if (FileFaults::Stat(fd, info) != 0)
    {
        const int error = errno;
        FileFaults::Close(fd);
        Discard();
        return error;
    }
    m_Fd = Descriptor(fd, info);
    return 0;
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

int Replacement::Commit()
{
    if (!m_Fd.Valid())
    {
        return EBADF;
    }
    int error = m_Options.m_UnderUmask || ::fchmod(m_Fd.Get(), m_Options.m_Mode & 07777) == 0 ? 0 : errno;
    if (error == 0 && m_Options.m_Durable)
    {
        error = FileFaults::Fsync(m_Fd.Get());
    }
    const int closed = m_Fd.Close();
    error = error != 0 ? error : closed;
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
    return m_Options.m_Durable ? FileFaults::DirSync(DirectoryOf(m_Path).c_str()) : 0;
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
