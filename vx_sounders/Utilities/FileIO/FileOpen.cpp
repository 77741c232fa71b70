#include "FileOpen.h"

#include "FileFaults.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace FileIO
{

namespace
{

// Opens a file that O_CREAT may make, telling whether it did: an existing
// file is opened without O_CREAT, a missing one with O_EXCL, again should
// another process make or remove it in between.
int OpenOrCreate(const char* Path, int Flags, mode_t Mode, bool& Created)
{
    const unsigned ATTEMPTS = 3;
    Created = false;
    if ((Flags & O_CREAT) == 0 || (Flags & O_EXCL) != 0)
    {
        const int fd = FileFaults::Open(Path, Flags, Mode);
        Created = fd >= 0 && (Flags & O_EXCL) != 0;
        return fd;
    }
    int fd = -1;
    for (unsigned attempt = 0; attempt < ATTEMPTS; ++attempt)
    {
        fd = FileFaults::Open(Path, Flags & ~O_CREAT, Mode);
        if (fd >= 0 || errno != ENOENT)
        {
            return fd;
        }
        fd = FileFaults::Open(Path, Flags | O_EXCL, Mode);
        if (fd >= 0 || errno != EEXIST)
        {
            Created = fd >= 0;
            return fd;
        }
    }
    return fd;
}

// Whether a file of Kind is reached through links.
bool FollowsLinks(Kind_T Kind)
{
    return Kind == KIND_ATTRIBUTE || Kind == KIND_LINKED_DEVICE;
}

// The flags of the open itself: never waiting, never inherited, no
// controlling terminal, no link followed but where the kind is reached
// through links; truncation waits for the checks.
int LayerFlags(int Flags, Kind_T Kind)
{
    return (Flags & ~O_TRUNC) | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | (FollowsLinks(Kind) ? 0 : O_NOFOLLOW);
}

bool IsKind(Kind_T Kind, mode_t Mode)
{
    switch (Kind)
    {
    case KIND_FIFO:
        return S_ISFIFO(Mode);
    case KIND_DEVICE:
    case KIND_LINKED_DEVICE:
        return S_ISCHR(Mode) || S_ISBLK(Mode);
    case KIND_REGULAR:
    case KIND_ATTRIBUTE:
        break;
    }
    return S_ISREG(Mode);
}

const char* KindName(Kind_T Kind)
{
    switch (Kind)
    {
    case KIND_FIFO:
        return "a FIFO";
    case KIND_DEVICE:
    case KIND_LINKED_DEVICE:
        return "a device";
    case KIND_REGULAR:
    case KIND_ATTRIBUTE:
        break;
    }
    return "a regular file";
}

}

Descriptor::Descriptor(int Fd, const struct stat& Info) : m_Fd(Fd), m_Id{Info.st_dev, Info.st_ino} {}

Descriptor::~Descriptor()
{
    Close();
}

Descriptor::Descriptor(Descriptor&& Other) noexcept : m_Fd(Other.m_Fd), m_Id(Other.m_Id)
{
    Other.m_Fd = -1;
}

Descriptor& Descriptor::operator=(Descriptor&& Other) noexcept
{
    if (this != &Other)
    {
        Close();
        m_Fd = Other.m_Fd;
        m_Id = Other.m_Id;
        Other.m_Fd = -1;
    }
    return *this;
}

int Descriptor::Release()
{
    const int fd = m_Fd;
    m_Fd = -1;
    return fd;
}

int Descriptor::Close()
{
    if (m_Fd < 0)
    {
        return 0;
    }
    const int fd = Release();
    return FileLockRegistry::Release(fd, nullptr, m_Id, FileLockRegistry::HOLD_NONE);
}

Opened_T Open(const char* Path, int Flags, mode_t Mode, Kind_T Kind)
{
    Opened_T opened;
    if (Path == nullptr)
    {
        opened.m_Error = EINVAL;
        return opened;
    }
    const int access = Flags & O_ACCMODE;
    const int fd = OpenDescriptor(Path, Flags, Mode, Kind, opened.m_Created);
    if (fd < 0)
    {
        opened.m_Error = errno;
        opened.m_Refusal = RefusalOf(Kind, opened.m_Error);
        return opened;
    }
    if (FileFaults::Stat(fd, opened.m_Info) != 0)
    {
        opened.m_Error = errno;
        FileLockRegistry::Close(fd, nullptr);
        return opened;
    }
    Descriptor descriptor(fd, opened.m_Info);
    opened.m_Error = CheckOpened(opened.m_Info, Flags, Kind, opened.m_Refusal);
    if (opened.m_Error != 0)
    {
        return opened;
    }
    if ((Flags & O_TRUNC) != 0 && access != O_RDONLY && S_ISREG(opened.m_Info.st_mode) &&
        opened.m_Info.st_size != 0)
    {
        opened.m_Error = FileFaults::Truncate(fd, 0);
        if (opened.m_Error != 0)
        {
            return opened;
        }
        opened.m_Info.st_size = 0;
    }
    // Blocking reads and writes where the caller asked for them; a regular
    // file never waits either way. F_SETFL takes only the status flags
    // (O_APPEND among them) from its argument.
    if ((Flags & O_NONBLOCK) == 0 && !S_ISREG(opened.m_Info.st_mode) && ::fcntl(fd, F_SETFL, LayerFlags(Flags, Kind) & ~O_NONBLOCK) != 0)
    {
        opened.m_Error = errno;
        return opened;
    }
    opened.m_Fd = std::move(descriptor);
    return opened;
}

int OpenDescriptor(const char* Path, int Flags, mode_t Mode, Kind_T Kind, bool& Created)
{
    return OpenOrCreate(Path, LayerFlags(Flags, Kind), Mode, Created);
}

int CheckOpened(const struct stat& Info, int Flags, Kind_T Kind, Refusal_T& Refusal)
{
    if (!IsKind(Kind, Info.st_mode))
    {
        Refusal = REFUSED_KIND;
        return EINVAL;
    }
    // Writing into one name of a file with several would write into all of
    // them: a link planted beside a file of ours is no way into it.
    if (S_ISREG(Info.st_mode) && (Flags & O_ACCMODE) != O_RDONLY && Info.st_nlink > 1)
    {
        Refusal = REFUSED_HARD_LINKED;
        return EMLINK;
    }
    Refusal = NOT_REFUSED;
    return 0;
}

bool StillAtPath(int Fd, const char* Path, const struct stat& Opened, bool Follow, struct stat& Now)
{
    if (Opened.st_nlink == 1)
    {
        return FileFaults::Stat(Fd, Now) == 0 && Now.st_nlink == 1;
    }
    return FileFaults::StatPath(Path, Now, Follow) == 0 && Now.st_dev == Opened.st_dev &&
           Now.st_ino == Opened.st_ino;
}

Refusal_T RefusalOf(Kind_T Kind, int Error)
{
    switch (Error)
    {
    case ELOOP:
        // Through links on purpose, a loop of them is no refusal.
        return FollowsLinks(Kind) ? NOT_REFUSED : REFUSED_LINK;
    case EINVAL:
    case EISDIR:
        return REFUSED_KIND;
    case ENXIO:
        // A FIFO without a reader, a device without its unit: the kind is
        // right. Anything else opened for a regular file is not one.
        return Kind == KIND_REGULAR || Kind == KIND_ATTRIBUTE ? REFUSED_KIND : NOT_REFUSED;
    case EMLINK:
        return REFUSED_HARD_LINKED;
    default:
        return NOT_REFUSED;
    }
}

std::string RefusalText(const char* What, Refusal_T Refusal, Kind_T Kind)
{
    const std::string what = What != nullptr ? What : "File";
    switch (Refusal)
    {
    case REFUSED_LINK:
    case REFUSED_KIND:
        return what + " is a link or not " + KindName(Kind) + ", refused";
    case REFUSED_HARD_LINKED:
        return what + " has other hard links, refused";
    case NOT_REFUSED:
        break;
    }
    return std::string();
}

}
