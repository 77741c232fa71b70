#include "OSSLinuxFile.h"

#include "DecimalText.h"
#include "FileFaults.h"
#include "FileOpen.h"
#include "KeptDescriptors.h"
#include "RetryIO.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace
{

const char* StreamMode(int Flags)
{
    switch (Flags & O_ACCMODE)
    {
    case O_WRONLY:
        return "w";
    case O_RDWR:
        return "r+";
    default:
        return "r";
    }
}

// The kind requirements of CreateFile and CreatePipe.
const struct
{
    int m_Flag;
    FileIO::Kind_T m_Kind;
} KIND_FLAGS[] = {
    {OSS_REGULAR_FILE_ONLY, FileIO::KIND_REGULAR},
    {OSS_FIFO_ONLY, FileIO::KIND_FIFO},
    {OSS_DEVICE_ONLY, FileIO::KIND_DEVICE},
    {OSS_ATTRIBUTE_FILE, FileIO::KIND_ATTRIBUTE},
    {OSS_LINKED_DEVICE, FileIO::KIND_LINKED_DEVICE},
};

// The kind a caller requires, from its flags; false when it requires none.
bool KindOf(int Flags, FileIO::Kind_T& Kind)
{
    for (const auto& kind : KIND_FLAGS)
    {
        if ((Flags & OSS_KIND_MASK) == kind.m_Flag)
        {
            Kind = kind.m_Kind;
            return true;
        }
    }
    return false;
}

// Error number of a poll wake-up that carried none of the requested events.
int ConditionError(short ReturnedEvents)
{
    if ((ReturnedEvents & POLLNVAL) != 0)
    {
        return EBADF;
    }
    if ((ReturnedEvents & POLLERR) != 0)
    {
        return EIO;
    }
    return EPIPE;
}

}

COSSLinuxFile::COSSLinuxFile(const char* Path, int Flags, int Mode)
    : m_FileDescriptor(-1),
      m_ErrorCode(0),
      m_FileName(),
      m_Stream(nullptr),
      m_StreamMode(nullptr),
      m_OpenFlags(Flags & ~(OSS_KIND_MASK | OSS_KEEP_OPEN)),
      m_FileId(),
      m_Regular(false),
      m_Info(),
      m_Hold(FileLockRegistry::HOLD_NONE),
      m_Kind(FileIO::KIND_REGULAR),
      m_KindRequired(KindOf(Flags, m_Kind)),
      m_IdentifiedUnderLock(false),
      m_Keep(false),
      m_Reused(false),
      m_Position(0)
{
    if (Path == nullptr)
    {
        m_ErrorCode = EINVAL;
        return;
    }
    // Kept under its whole path only: the name held here is cut at its limit.
    m_Keep = (Flags & OSS_KEEP_OPEN) != 0 && m_KindRequired && m_Kind == FileIO::KIND_REGULAR &&
             ((Flags & O_ACCMODE) == O_WRONLY || (Flags & O_ACCMODE) == O_RDONLY) && (Flags & O_APPEND) == 0 &&
             std::strlen(Path) <= MAX_FILE_NAME;
    std::strncpy(m_FileName, Path, MAX_FILE_NAME);
    m_FileName[MAX_FILE_NAME] = '\0';

    // Truncation waits for the lock: a writer refused with -140 must leave
    // the holder's file as it is.
    const bool truncate = (Flags & O_TRUNC) != 0 && (Flags & O_ACCMODE) != O_RDONLY;
    const int openFlags = m_OpenFlags & ~O_TRUNC;

    for (unsigned int attempt = 0; attempt < REOPEN_ATTEMPTS; ++attempt)
    {
        if (!OpenAndLock(Path, openFlags, Mode))
        {
            return;
        }
        // A file found bad may have been removed (and the path given to a
        // new file) between our open and our lock: a writer works on the
        // file that the path names now. A reader reads what it opened; a
        // bad file is refused and, no longer at the path, never removed.
        if (m_Hold != FileLockRegistry::HOLD_WRITE || StillNamedByPath(Path))
        {
            break;
        }
        CloseDescriptor();
        if (attempt + 1 == REOPEN_ATTEMPTS)
        {
            m_ErrorCode = OSS_FILE_LOCKED;
            return;
        }
    }

    // As open's own O_TRUNC: devices and FIFOs are not truncated.
    if (truncate && m_Regular && m_Info.st_size != 0)
    {
        m_ErrorCode = FileFaults::Truncate(m_FileDescriptor, 0);
        if (m_ErrorCode != 0)
        {
            return;
        }
        m_Info.st_size = 0;
    }

    // The stream is made at the first text operation (Stream): binary
    // records never pay for one.
    m_StreamMode = StreamMode(Flags);
}

FILE* COSSLinuxFile::Stream()
{
    if (m_Stream == nullptr && m_FileDescriptor != -1 && m_StreamMode != nullptr)
    {
        // A stream goes at the descriptor's offset, and is not kept.
        if (m_Keep && (m_Reused || m_Position != 0) && ::lseek(m_FileDescriptor, m_Position, SEEK_SET) < 0)
        {
            m_ErrorCode = errno;
            return nullptr;
        }
        m_Keep = false;
        m_Stream = ::fdopen(m_FileDescriptor, m_StreamMode);
        if (m_Stream == nullptr)
        {
            m_ErrorCode = errno;
            m_StreamMode = nullptr;  // not tried again
        }
    }
    return m_Stream;
}

COSSLinuxFile::~COSSLinuxFile()
{
    if (m_Stream != nullptr)
    {
        m_ErrorCode = 0;
    }
    if (GiveBack())
    {
        return;
    }
    const int error = CloseDescriptor();
    if (error != 0)
    {
        m_ErrorCode = error;
    }
}

bool COSSLinuxFile::OpenWriterLockedFirst(const char* Path, int Flags, int Mode)
{
    bool created = false;
    m_FileDescriptor = FileIO::OpenDescriptor(Path, Flags, static_cast<mode_t>(Mode), m_Kind, created);
    if (m_FileDescriptor < 0)
    {
        m_ErrorCode = errno;
        m_FileDescriptor = -1;
        return false;
    }
    struct stat info;
    const int error = FileLockRegistry::AcquireWriteThenIdentify(m_FileDescriptor, info);
    if (error != 0)
    {
        ReportLockRefusal(Flags, error);
        return false;
    }
    m_Hold = FileLockRegistry::HOLD_WRITE;
    m_FileId.m_Device = info.st_dev;
    m_FileId.m_Inode = info.st_ino;
    m_Regular = S_ISREG(info.st_mode);
    m_Info = info;
    m_IdentifiedUnderLock = true;
    FileIO::Refusal_T refusal = FileIO::NOT_REFUSED;
    const int refused = FileIO::CheckOpened(info, Flags, m_Kind, refusal);
    if (refused != 0)
    {
        // Refused untouched, as FileIO::Open refuses it.
        CloseDescriptor();
        m_ErrorCode = refused;
        return false;
    }
    return true;
}

bool COSSLinuxFile::OpenAndLock(const char* Path, int Flags, int Mode)
{
    m_ErrorCode = 0;
    m_IdentifiedUnderLock = false;
    if (m_Keep && TakeKept(Path, Flags))
    {
        return true;
    }
    if (m_FileDescriptor != -1)
    {
        return false;  // a kept descriptor whose lock was refused
    }
    // A writer of a regular file takes its lock first: one fstat under the
    // lock then serves the kind check, the refusal of other names and the
    // check that the path still names the file.
    if (m_KindRequired && m_Kind == FileIO::KIND_REGULAR && (Flags & O_ACCMODE) == O_WRONLY)
    {
        return OpenWriterLockedFirst(Path, Flags, Mode);
    }
    struct stat info;
    if (m_KindRequired)
    {
        FileIO::Opened_T opened = FileIO::Open(Path, Flags, static_cast<mode_t>(Mode), m_Kind);
        if (!opened.Opened())
        {
            m_ErrorCode = opened.m_Error;
            return false;
        }
        m_FileDescriptor = opened.m_Fd.Release();
        info = opened.m_Info;
    }
    else
    {
        m_FileDescriptor = FileFaults::Open(Path, Flags, static_cast<mode_t>(Mode));
        if (m_FileDescriptor < 0)
        {
            m_ErrorCode = errno;
            m_FileDescriptor = -1;
            return false;
        }
        if (FileFaults::Stat(m_FileDescriptor, info) != 0)
        {
            m_ErrorCode = errno;
            return false;
        }
    }
    m_FileId.m_Device = info.st_dev;
    m_FileId.m_Inode = info.st_ino;
    m_Regular = S_ISREG(info.st_mode);
    m_Info = info;

    if ((Flags & O_ACCMODE) == O_RDWR)
    {
        // Read-write objects take no lock of their own: any lock keeps them out.
        if (CheckForLock() != -1)
        {
            m_ErrorCode = OSS_FILE_LOCKED;
            return false;
        }
        return true;
    }
    // The lock is asked for at once; only a refusal asks who holds it, for
    // the "locked by" line.
    ApplyLock(Flags);
    return m_ErrorCode == 0;
}

bool COSSLinuxFile::Status(struct stat& Info) const
{
    if (m_FileDescriptor == -1)
    {
        return false;
    }
    Info = m_Info;
    return true;
}

bool COSSLinuxFile::StillNamedByPath(const char* Path)
{
    if (m_IdentifiedUnderLock)
    {
        // As FileIO::StillAtPath tells it, from the status taken under the
        // lock: a file of one name (a writer refuses one of several) has
        // it still while it has a name at all.
        return m_Info.st_nlink == 1;
    }
    struct stat info;
    const bool follow =
        (m_OpenFlags & O_NOFOLLOW) == 0 &&
        (!m_KindRequired || m_Kind == FileIO::KIND_ATTRIBUTE || m_Kind == FileIO::KIND_LINKED_DEVICE);
    if (!FileIO::StillAtPath(m_FileDescriptor, Path, m_Info, follow, info))
    {
        return false;
    }
    // What the file is now that no other writer can change it.
    m_Info = info;
    return true;
}

int COSSLinuxFile::CloseDescriptor()
{
    int error = 0;
    if (m_FileDescriptor != -1)
    {
        error = FileLockRegistry::Release(m_FileDescriptor, m_Stream, m_FileId, m_Hold);
    }
    m_Stream = nullptr;
    m_FileDescriptor = -1;
    m_Hold = FileLockRegistry::HOLD_NONE;
    return error;
}

bool COSSLinuxFile::TakeKept(const char* Path, int Flags)
{
    const int access = Flags & O_ACCMODE;
    FileLockRegistry::FileId_T kept;
    const int fd = KeptDescriptors::Take(Path, access, kept);
    if (fd < 0)
    {
        return false;
    }
    // The lock first, then one fstat under it, as a fresh writer does.
    const FileLockRegistry::Hold_T hold = access == O_WRONLY ? FileLockRegistry::HOLD_WRITE : FileLockRegistry::HOLD_READ;
    struct stat info;
    int error = 0;
    if (hold == FileLockRegistry::HOLD_WRITE)
    {
        error = FileLockRegistry::AcquireWriteThenIdentify(fd, info);
    }
    else
    {
        error = FileLockRegistry::Acquire(fd, kept, hold);
        if (error == 0 && FileFaults::Stat(fd, info) != 0)
        {
            FileLockRegistry::Release(fd, nullptr, kept, hold);
            return false;
        }
    }
    if (error != 0 && error != EAGAIN && error != EACCES)
    {
        // Its file gone in a way the lock or the fstat tells (ESTALE on a
        // file system whose file was replaced at its server): no refusal,
        // the path is opened afresh. The close ends whatever lock was set.
        FileLockRegistry::Release(fd, nullptr, kept, FileLockRegistry::HOLD_NONE);
        return false;
    }
    struct stat named;
    if (error != 0 &&
        (FileFaults::StatPath(Path, named) != 0 || named.st_dev != kept.m_Device || named.st_ino != kept.m_Inode))
    {
        // Held by a writer that has replaced it meanwhile: the path's new
        // file is opened, the old one's lock no concern of this reader's.
        FileLockRegistry::Release(fd, nullptr, kept, FileLockRegistry::HOLD_NONE);
        return false;
    }
    if (error != 0)
    {
        // Held by another process: refused as a fresh open would be, and
        // the descriptor is kept again.
        m_FileDescriptor = fd;
        m_FileId = kept;
        m_Regular = true;
        m_Reused = true;
        ReportLockRefusal(Flags, error);
        return false;
    }
    // Still the file of the path while it keeps its one name: removed or
    // replaced meanwhile, it has none, and the path is opened afresh.
    if (!S_ISREG(info.st_mode) || info.st_nlink != 1)
    {
        FileLockRegistry::Release(fd, nullptr, kept, hold);
        return false;
    }
    m_FileDescriptor = fd;
    m_FileId = kept;
    m_Regular = true;
    m_Info = info;
    m_Hold = hold;
    m_IdentifiedUnderLock = true;
    m_Reused = true;
    return true;
}

void COSSLinuxFile::NoLongerAtPath()
{
    if (m_Keep)
    {
        KeptDescriptors::Forget(m_FileName);
    }
    m_Keep = false;
}

bool COSSLinuxFile::GiveBack()
{
    if (!m_Keep || m_FileDescriptor == -1 || m_Stream != nullptr || !m_Regular ||
        (m_ErrorCode != 0 && m_ErrorCode != OSS_FILE_LOCKED))
    {
        return false;
    }
    if (m_Hold != FileLockRegistry::HOLD_NONE && FileLockRegistry::LetGo(m_FileDescriptor, m_FileId, m_Hold) != 0)
    {
        m_Hold = FileLockRegistry::HOLD_NONE;
        return false;
    }
    KeptDescriptors::Give(m_FileName, m_OpenFlags & O_ACCMODE, m_FileDescriptor, m_FileId);
    m_FileDescriptor = -1;
    m_Hold = FileLockRegistry::HOLD_NONE;
    return true;
}

namespace
{

// How many CQuietLockLines of this thread live.
thread_local unsigned int g_QuietLockLines = 0;

}

COSSLinuxFile::CQuietLockLines::CQuietLockLines()
{
    ++g_QuietLockLines;
}

COSSLinuxFile::CQuietLockLines::~CQuietLockLines()
{
    --g_QuietLockLines;
}

int COSSLinuxFile::CheckForLock()
{
    // A reader is only kept out by a writer; anyone else by any lock.
    const bool readOnly = (m_OpenFlags & O_ACCMODE) == O_RDONLY;
    const short types[2] = {F_WRLCK, F_RDLCK};
    for (unsigned int i = readOnly ? 1 : 0; i < 2; ++i)
    {
        struct flock lock;
        std::memset(&lock, 0, sizeof(lock));
        lock.l_type = types[i];
        lock.l_whence = SEEK_SET;
        lock.l_start = 0;
        lock.l_len = 0;
        lock.l_pid = -1;
        if (FileFaults::Lock(m_FileDescriptor, F_GETLK, lock) != 0)
        {
            m_ErrorCode = errno;
            std::printf(types[i] == F_WRLCK ? "Error in COSSLinuxFile::CheckForLock(F_WRLCK): %d\n"
                                            : "Error in COSSLinuxFile::CheckForLock(F_RDLCK): %d\n",
                        m_ErrorCode);
            return -2;
        }
        // An open-file-description lock is reported with pid -1: still a holder.
        if (lock.l_type != F_UNLCK)
        {
            if (g_QuietLockLines == 0)
            {
                std::printf("%d COSSLinuxFile::CheckForLock() %s locked by %d for %d\n",
                            static_cast<int>(::getpid()), m_FileName, static_cast<int>(lock.l_pid),
                            static_cast<int>(lock.l_type));
            }
            return lock.l_pid > 0 ? static_cast<int>(lock.l_pid) : 0;
        }
    }
    return -1;
}

void COSSLinuxFile::ApplyLock(int Flags)
{
    int access = Flags & O_ACCMODE;
    if (access == O_RDWR)
    {
        return;
    }
    m_ErrorCode = 0;
    const FileLockRegistry::Hold_T hold =
        access == O_WRONLY ? FileLockRegistry::HOLD_WRITE : FileLockRegistry::HOLD_READ;
    const int error = FileLockRegistry::Acquire(m_FileDescriptor, m_FileId, hold);
    if (error == 0)
    {
        m_Hold = hold;
        return;
    }
    ReportLockRefusal(Flags, error);
}

void COSSLinuxFile::ReportLockRefusal(int Flags, int error)
{
    if (error == EAGAIN || error == EACCES)
    {
        // Who holds it, for the line; a holder gone meanwhile is named -1.
        if (CheckForLock() < 0 && g_QuietLockLines == 0)
        {
            std::printf("%d: COSSLinuxFile::ApplyLock(%d) locked by %d %s\n", static_cast<int>(::getpid()), Flags,
                        -1, m_FileName);
        }
        m_ErrorCode = OSS_FILE_LOCKED;
    }
    else
    {
        m_ErrorCode = error;
        std::printf("Error in COSSLinuxFile::ApplyLock(%d): %d\n", Flags, m_ErrorCode);
    }
}

bool COSSLinuxFile::Lseek(int Offset, int Whence)
{
    if (m_FileDescriptor == -1)
    {
        return false;
    }
    m_ErrorCode = 0;
    if (m_Keep && Whence != SEEK_END)
    {
        const off_t position = (Whence == SEEK_CUR ? m_Position : 0) + static_cast<off_t>(Offset);
        if (position < 0)
        {
            m_ErrorCode = EINVAL;
            return false;
        }
        m_Position = position;
        return true;
    }
    const off_t position = ::lseek(m_FileDescriptor, static_cast<off_t>(Offset), Whence);
    if (position == static_cast<off_t>(-1))
    {
        m_ErrorCode = errno;
        return false;
    }
    m_Position = position;
    return true;
}

bool COSSLinuxFile::Read(Buffer_Bytes_T* Buffer)
{
    if (m_FileDescriptor == -1 || Buffer == nullptr)
    {
        return false;
    }
    m_ErrorCode = 0;
    ssize_t count = FileFaults::Read(m_FileDescriptor, Buffer->data(), Buffer->size(), IoOffset());
    if (count < 0)
    {
        m_ErrorCode = errno;
        return false;
    }
    m_Position += count;
    Buffer->size(static_cast<size_t>(count));
    return true;
}

bool COSSLinuxFile::Write(const Buffer_Bytes_T* Buffer)
{
    if (m_FileDescriptor == -1 || Buffer == nullptr)
    {
        return false;
    }
    m_ErrorCode = 0;
    ssize_t count = FileFaults::Write(m_FileDescriptor, Buffer->data(), Buffer->size(), IoOffset());
    if (count < 0)
    {
        m_ErrorCode = errno;
        return false;
    }
    m_Position += count;
    Buffer->size(static_cast<size_t>(count));
    return true;
}

bool COSSLinuxFile::Ioctl(unsigned long Request, int* Argument)
{
    if (m_FileDescriptor == -1)
    {
        return false;
    }
    m_ErrorCode = 0;
    // Some requests (SPI transfers) answer with a positive count: only -1 fails.
    if (::ioctl(m_FileDescriptor, Request, Argument) == -1)
    {
        m_ErrorCode = errno;
        return false;
    }
    return true;
}

// One conversion from the stream. True with the value stored when it
// converted; false with the error code set when input ended (ENODATA when
// the stream gave no error of its own), failed, or held a token that does
// not convert (EINVAL, the token stays unread).
template <typename T>
bool COSSLinuxFile::ScanOne(const char* Format, T* Value)
{
    errno = 0;
    int matched = std::fscanf(m_Stream, Format, Value);
    if (matched == EOF)
    {
        m_ErrorCode = errno != 0 ? errno : ENODATA;
        return false;
    }
    if (matched != 1)
    {
        m_ErrorCode = EINVAL;
        return false;
    }
    return true;
}

bool COSSLinuxFile::ScanSigned(const char* Format, long long* Value)
{
    int64_t value = 0;
    if (!ScanInteger(Format, DecimalText::INT32_LOW, DecimalText::INT32_HIGH, value))
    {
        return false;
    }
    *Value = value;
    return true;
}

bool COSSLinuxFile::ScanUnsigned(const char* Format, unsigned long long* Value)
{
    int64_t value = 0;
    if (!ScanInteger(Format, 0, DecimalText::UINT32_HIGH, value))
    {
        return false;
    }
    *Value = static_cast<unsigned long long>(value);
    return true;
}

bool COSSLinuxFile::ScanInteger(const char* Format, int64_t Min, int64_t Max, int64_t& Value)
{
    // Longer runs of digits are out of every range; they are consumed but
    // not kept.
    char text[NUMBER_TEXT_LIMIT];
    size_t length = 0;
    bool tooLong = false;
    errno = 0;
    int c = std::getc(m_Stream);
    while (c != EOF && DecimalText::IsSpace(static_cast<char>(c)))
    {
        c = std::getc(m_Stream);
    }
    if (c == EOF)
    {
        m_ErrorCode = errno != 0 ? errno : ENODATA;
        return false;
    }
    if (c == '+' || c == '-')
    {
        text[length++] = static_cast<char>(c);
        c = std::getc(m_Stream);
    }
    const size_t firstDigit = length;
    while (c != EOF && DecimalText::IsDigit(static_cast<char>(c)))
    {
        if (length < sizeof(text))
        {
            text[length++] = static_cast<char>(c);
        }
        else
        {
            tooLong = true;
        }
        c = std::getc(m_Stream);
    }
    const bool ended = c == EOF || DecimalText::IsSpace(static_cast<char>(c));
    if (c != EOF)
    {
        std::ungetc(c, m_Stream);
    }
    if (length == firstDigit || !ended)
    {
        // No number, or one run into other text ("12abc"): refused, the
        // rest stays in the stream.
        m_ErrorCode = EINVAL;
        return false;
    }
    size_t pos = 0;
    int64_t value = 0;
    const DecimalText::Scan_T scan =
        tooLong ? DecimalText::SCAN_OUT_OF_RANGE : DecimalText::ScanNumber(text, length, pos, Min, Max, value);
    if (scan != DecimalText::SCAN_NUMBER)
    {
        // A sign before an unsigned field is no number.
        m_ErrorCode = scan == DecimalText::SCAN_NO_NUMBER ? EINVAL : ERANGE;
        return false;
    }
    const size_t formatLength = std::strlen(Format);
    if (formatLength > 0 && Format[formatLength - 1] == ' ')
    {
        c = std::getc(m_Stream);
        while (c != EOF && DecimalText::IsSpace(static_cast<char>(c)))
        {
            c = std::getc(m_Stream);
        }
        if (c != EOF)
        {
            std::ungetc(c, m_Stream);
        }
    }
    Value = value;
    return true;
}

bool COSSLinuxFile::ScanDouble(const char* Format, double* Value)
{
    double temp = 0.0;
    if (!ScanOne(Format, &temp))
    {
        return false;
    }
    *Value = temp;
    return true;
}

template <typename T, typename Scan>
bool COSSLinuxFile::ReadArray(T* Values, unsigned int Count, Scan ScanOne)
{
    if (Stream() == nullptr)
    {
        m_ErrorCode = 0;
        return true;
    }
    if (Values == nullptr)
    {
        m_ErrorCode = EINVAL;
        return false;
    }
    int runningError = 0;
    for (unsigned int i = 0; i < Count; ++i)
    {
        if (!ScanOne(&Values[i]))
        {
            runningError = m_ErrorCode;
        }
    }
    m_ErrorCode = runningError;
    return m_ErrorCode == 0;
}

// One value: Scan converts into a Wide, Store narrows it to T. No stream
// (nothing opened for text) reads as success with the value untouched.
template <typename T, typename Wide, typename Store>
bool COSSLinuxFile::ReadSingle(T* Value, bool (COSSLinuxFile::*Scan)(const char*, Wide*), const char* Format,
                               Store StoreValue)
{
    if (Stream() == nullptr)
    {
        m_ErrorCode = 0;
        return true;
    }
    if (Value == nullptr)
    {
        m_ErrorCode = EINVAL;
        return false;
    }
    Wide temp = 0;
    if (!(this->*Scan)(Format, &temp))
    {
        return false;
    }
    *Value = StoreValue(temp);
    m_ErrorCode = 0;
    return true;
}

bool COSSLinuxFile::ReadStream(unsigned char* Value)
{
    return ReadSingle(Value, &COSSLinuxFile::ScanUnsigned, "%u ",
                      [](unsigned long long temp) { return static_cast<unsigned char>(temp & 0xFFu); });
}

bool COSSLinuxFile::ReadStream(unsigned short* Value)
{
    return ReadSingle(Value, &COSSLinuxFile::ScanUnsigned, "%u ",
                      [](unsigned long long temp) { return static_cast<unsigned short>(temp & 0xFFFFu); });
}

bool COSSLinuxFile::ReadStream(unsigned int* Value)
{
    return ReadSingle(Value, &COSSLinuxFile::ScanUnsigned, "%u ",
                      [](unsigned long long temp) { return static_cast<unsigned int>(temp); });
}

bool COSSLinuxFile::ReadStream(int* Value)
{
    return ReadSingle(Value, &COSSLinuxFile::ScanSigned, "%d ",
                      [](long long temp) { return static_cast<int>(temp); });
}

bool COSSLinuxFile::ReadStream(unsigned long* Value)
{
    // The 32-bit range on every target, whatever the width of long.
    return ReadSingle(Value, &COSSLinuxFile::ScanUnsigned, "%lu ",
                      [](unsigned long long temp) { return static_cast<unsigned long>(temp); });
}

bool COSSLinuxFile::ReadStream(int* Values, unsigned int Count)
{
    return ReadArray(Values, Count, [this](int* Element) {
        long long temp = 0;
        if (!ScanSigned("%d ", &temp))
        {
            return false;
        }
        *Element = static_cast<int>(temp);
        return true;
    });
}

bool COSSLinuxFile::ReadStream(double* Value)
{
    return ReadSingle(Value, &COSSLinuxFile::ScanDouble, "%lf",
                      [](double temp) { return temp; });
}

bool COSSLinuxFile::ReadStream(float* Value)
{
    return ReadSingle(Value, &COSSLinuxFile::ScanDouble, "%lf",
                      [](double temp) { return static_cast<float>(temp); });
}

bool COSSLinuxFile::ReadStream(float* Values, unsigned int Count)
{
    return ReadArray(Values, Count, [this](float* Element) {
        double temp = 0.0;
        if (!ScanDouble("%lf ", &temp))
        {
            return false;
        }
        *Element = static_cast<float>(temp);
        return true;
    });
}

bool COSSLinuxFile::ReadStream(char* Value)
{
    // A small integer, not a character.
    return ReadSingle(Value, &COSSLinuxFile::ScanSigned, "%d ",
                      [](long long temp) { return static_cast<char>(static_cast<unsigned char>(temp & 0xFF)); });
}

bool COSSLinuxFile::ReadStream(char* Value, const char* Format)
{
    if (Stream() == nullptr)
    {
        return false;
    }
    if (Value == nullptr || !IsBoundedScanFormat(Format))
    {
        m_ErrorCode = EINVAL;
        return false;
    }
    return ScanOne(Format, Value);
}

bool COSSLinuxFile::ReadStream(short* Value)
{
    return ReadSingle(Value, &COSSLinuxFile::ScanSigned, "%d",
                      [](long long temp) { return static_cast<short>(static_cast<unsigned short>(temp & 0xFFFF)); });
}

bool COSSLinuxFile::ReadStream(short* Values, unsigned int Count)
{
    return ReadArray(Values, Count, [this](short* Element) {
        long long temp = 0;
        if (!ScanSigned("%d ", &temp))
        {
            return false;
        }
        *Element = static_cast<short>(static_cast<unsigned short>(temp & 0xFFFF));
        return true;
    });
}

bool COSSLinuxFile::ReadStream(bool* Value)
{
    return ReadSingle(Value, &COSSLinuxFile::ScanSigned, "%d",
                      [](long long temp) { return temp != 0; });
}

bool COSSLinuxFile::IsBoundedScanFormat(const char* Format)
{
    if (Format == nullptr)
    {
        return false;
    }
    unsigned int assigning = 0;
    for (const char* p = Format; *p != '\0'; ++p)
    {
        if (*p != '%')
        {
            continue;
        }
        ++p;
        if (*p == '%')
        {
            continue;
        }
        bool suppressed = false;
        if (*p == '*')
        {
            suppressed = true;
            ++p;
        }
        bool hasWidth = false;
        while (*p >= '0' && *p <= '9')
        {
            hasWidth = hasWidth || *p != '0';
            ++p;
        }
        if (*p == '$')
        {
            // A positional argument ("%1$s") reaches past the one destination.
            return false;
        }
        bool wide = false;
        while (*p == 'h' || *p == 'l' || *p == 'L' || *p == 'j' || *p == 'z' || *p == 't' || *p == 'q')
        {
            wide = wide || *p == 'l';
            ++p;
        }
        char conversion = *p;
        if (conversion == '\0' || conversion == 'm' || conversion == 'n' || conversion == 'S' || conversion == 'C')
        {
            return false;
        }
        if (wide && (conversion == 's' || conversion == '[' || conversion == 'c'))
        {
            // Wide characters: the width counts characters, each stored in
            // several bytes of the destination.
            return false;
        }
        if (conversion == '[')
        {
            ++p;
            if (*p == '^')
            {
                ++p;
            }
            if (*p == ']')
            {
                ++p;
            }
            while (*p != '\0' && *p != ']')
            {
                ++p;
            }
            if (*p == '\0')
            {
                return false;
            }
        }
        if (!suppressed)
        {
            if ((conversion == 's' || conversion == '[') && !hasWidth)
            {
                return false;
            }
            ++assigning;
        }
    }
    return assigning == 1;
}

bool COSSLinuxFile::WriteStream(const char* Text)
{
    if (m_FileDescriptor == -1 || m_StreamMode == nullptr || Text == nullptr)
    {
        return m_ErrorCode == 0;
    }
    if (m_Stream != nullptr)
    {
        // Read or sought through the stream before: it keeps its own idea
        // of the position, so the text goes through it too.
        m_ErrorCode = std::fputs(Text, m_Stream) == EOF ? errno : 0;
        if (std::fflush(m_Stream) != 0)
        {
            m_ErrorCode = errno;
        }
        return m_ErrorCode == 0;
    }
    // What a flushed stream would write, written whole through the file
    // layer's one loop.
    int error = 0;
    RetryIO::Write(m_FileDescriptor, Text, std::strlen(Text), RetryIO::AT_POSITION, error);
    m_ErrorCode = error;
    return m_ErrorCode == 0;
}

int COSSLinuxFile::Poll(short Events, int TimeoutMs)
{
    if (m_FileDescriptor == -1)
    {
        return 0;
    }
    m_ErrorCode = 0;
    struct pollfd member;
    member.fd = m_FileDescriptor;
    member.events = Events;
    member.revents = 0;
    int result = ::poll(&member, 1, TimeoutMs);
    if (result < 0)
    {
        m_ErrorCode = errno;
        return -1;
    }
    if (result > 0 && (member.revents & Events) == 0)
    {
        // Only an error or hang-up woke us: nothing to read or write.
        m_ErrorCode = ConditionError(member.revents);
        return -1;
    }
    return result;
}

int COSSLinuxFile::MultiPoll(PollMembers_T* Members, int TimeoutMs)
{
    if (Members == nullptr || Members->empty())
    {
        m_ErrorCode = EINVAL;
        return -1;
    }
    std::vector<struct pollfd> fds(Members->size());
    for (size_t i = 0; i < Members->size(); ++i)
    {
        const PollMember_T& member = (*Members)[i];
        if (member.m_FileDescriptor < 0)
        {
            m_ErrorCode = EINVAL;
            return -1;
        }
        fds[i].fd = member.m_FileDescriptor;
        fds[i].events = member.m_Events;
        fds[i].revents = 0;
    }
    m_ErrorCode = 0;
    int result = ::poll(fds.data(), static_cast<nfds_t>(fds.size()), TimeoutMs);
    if (result < 0)
    {
        m_ErrorCode = errno;
        return -1;
    }
    if (result == 0)
    {
        return 0;
    }
    for (size_t i = 0; i < fds.size(); ++i)
    {
        if ((fds[i].revents & fds[i].events) != 0)
        {
            return static_cast<int>(i + 1);
        }
    }
    // Only error or hang-up conditions: no member is ready.
    for (size_t i = 0; i < fds.size(); ++i)
    {
        if (fds[i].revents != 0)
        {
            m_ErrorCode = ConditionError(fds[i].revents);
            break;
        }
    }
    return -1;
}

int COSSLinuxFile::GetErrorCode() const
{
    return m_ErrorCode;
}

int COSSLinuxFile::GetFileDescriptor() const
{
    return m_FileDescriptor;
}

bool COSSLinuxFile::Fseek(int Offset, int Whence)
{
    if (Stream() == nullptr)
    {
        return false;
    }
    m_ErrorCode = 0;
    if (std::fseek(m_Stream, Offset, Whence) != 0)
    {
        m_ErrorCode = errno;
        return false;
    }
    return true;
}

long COSSLinuxFile::Ftell()
{
    if (Stream() == nullptr)
    {
        return -1;
    }
    return std::ftell(m_Stream);
}

int COSSLinuxFile::ReleaseLock()
{
    if (m_FileDescriptor == -1 || m_Hold == FileLockRegistry::HOLD_NONE)
    {
        return 0;
    }
    if (m_Stream != nullptr)
    {
        // What the stream holds goes out while the lock still keeps readers away.
        std::fflush(m_Stream);
    }
    const int error = FileLockRegistry::LetGo(m_FileDescriptor, m_FileId, m_Hold);
    m_Hold = FileLockRegistry::HOLD_NONE;
    return error;
}

int COSSLinuxFile::Fsync()
{
    if (m_FileDescriptor == -1)
    {
        return 0;
    }
    if (m_Stream != nullptr)
    {
        std::fflush(m_Stream);
    }
    const int error = FileFaults::Fsync(m_FileDescriptor);
    // A descriptor that saw its file fail to reach the disk is not kept.
    m_Keep = m_Keep && error == 0;
    return error;
}

int COSSLinuxFile::Ftruncate(long Length)
{
    if (m_FileDescriptor == -1)
    {
        return 0;
    }
    if (m_Stream != nullptr)
    {
        std::fflush(m_Stream);
    }
    const int error = FileFaults::Truncate(m_FileDescriptor, static_cast<off_t>(Length));
    if (error == 0)
    {
        return 0;
    }
    std::printf("Error in COSSLinuxFile::Ftruncate(): %d\n", error);
    return error;
}
