#include "FileTreeOperations.h"

#include "FileFaults.h"
#include "FileLockRegistry.h"
#include "FileOpen.h"
#include "FileReplace.h"
#include "RetryIO.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <ftw.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

extern char** environ;

namespace FileTreeOperations
{

namespace
{

// nftw passes no context to its callback; each thread keeps its own.
thread_local int t_FirstRemoveError = 0;

int RemoveVisited(const char* Path, const struct stat*, int Type, struct FTW*)
{
    const int error = Type == FTW_DP ? (::rmdir(Path) == 0 ? 0 : errno) : FileFaults::Unlink(Path);
    if (error != 0 && error != ENOENT && t_FirstRemoveError == 0)
    {
        t_FirstRemoveError = error;
    }
    return 0;  // carry on, as rm -rf does, and report the first failure
}

void KeepFirst(int* First, int Error)
{
    if (*First == 0)
    {
        *First = Error;
    }
}

bool IsDirectory(const char* Path)
{
    struct stat st;
    return ::stat(Path, &st) == 0 && S_ISDIR(st.st_mode);
}

// The last part of a path, trailing slashes ignored ("a/b/" -> "b").
std::string LastPart(const char* Path)
{
    std::string path(Path);
    while (path.size() > 1 && path.back() == '/')
    {
        path.pop_back();
    }
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Entries of a directory other than "." and "..".
int ListDirectory(const char* Dir, std::vector<std::string>* Names)
{
    DIR* dir = ::opendir(Dir);
    if (dir == nullptr)
    {
        return errno;
    }
    errno = 0;
    while (struct dirent* entry = ::readdir(dir))
    {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
        {
            Names->push_back(entry->d_name);
        }
        errno = 0;
    }
    const int error = errno;
    ::closedir(dir);
    return error;
}

int WriteAll(int Fd, const char* Data, size_t Length)
{
    int error = 0;
    RetryIO::Write(Fd, Data, Length, RetryIO::AT_POSITION, error);
    return error;
}

int CopyData(int In, int Out)
{
    char block[16384];
    for (;;)
    {
        int readError = 0;
        const size_t count = RetryIO::Read(In, block, sizeof(block), RetryIO::AT_POSITION, readError);
        if (readError != 0)
        {
            return readError;
        }
        if (count == 0)
        {
            return 0;
        }
        const int error = WriteAll(Out, block, count);
        if (error != 0)
        {
            return error;
        }
    }
}

bool SameFile(const struct stat& A, const struct stat& B)
{
    return A.st_dev == B.st_dev && A.st_ino == B.st_ino;
}

// A whole-file lock of Hold on Fd, taken as the record files take theirs
// (without waiting), but asked again a few times: a writer holds its lock
// only while it writes one record. 0, or EAGAIN when the lock stayed held.
int AcquireWithRetry(int Fd, const FileLockRegistry::FileId_T& Id, FileLockRegistry::Hold_T Hold)
{
    const unsigned int ATTEMPTS = 10;
    const long INTERVAL_NS = 10L * 1000L * 1000L;  // 10 ms
    for (unsigned int attempt = 1;; ++attempt)
    {
        const int error = FileLockRegistry::Acquire(Fd, Id, Hold);
        if (error == 0 || (error != EAGAIN && error != EACCES))
        {
            return error;
        }
        if (attempt == ATTEMPTS)
        {
            return EAGAIN;
        }
        struct timespec pause = {0, INTERVAL_NS};
        while (::nanosleep(&pause, &pause) != 0 && errno == EINTR)
        {
        }
    }
}

// An open descriptor and the lock it holds; released (closed through the
// lock registry, so the process's other locks on the file stay) at the end.
class LockedFd
{
public:
    explicit LockedFd(int Fd) : m_Fd(Fd) {}
    explicit LockedFd(FileIO::Descriptor&& Fd) : m_Fd(Fd.Release()) {}
    ~LockedFd()
    {
        if (m_Fd < 0)
        {
            return;
        }
        if (m_Hold != FileLockRegistry::HOLD_NONE)
        {
            FileLockRegistry::Release(m_Fd, nullptr, m_Id, m_Hold);
        }
        else
        {
            FileLockRegistry::Close(m_Fd, nullptr);
        }
    }
    LockedFd(const LockedFd&) = delete;
    LockedFd& operator=(const LockedFd&) = delete;

    int Fd() const { return m_Fd; }
    int Lock(FileLockRegistry::Hold_T Hold)
    {
        if (!FileLockRegistry::IdentifyDescriptor(m_Fd, m_Id))
        {
            return errno;
        }
        return Relock(Hold);
    }
    // The lock goes, the descriptor stays (for Relock): 0 or the unlock's
    // errno.
    int LetGo()
    {
        if (m_Hold == FileLockRegistry::HOLD_NONE)
        {
            return 0;
        }
        const int error = FileLockRegistry::LetGo(m_Fd, m_Id, m_Hold);
        m_Hold = FileLockRegistry::HOLD_NONE;
        return error;
    }
    // The lock taken (again) on the file Lock found.
    int Relock(FileLockRegistry::Hold_T Hold)
    {
        const int error = AcquireWithRetry(m_Fd, m_Id, Hold);
        if (error == 0)
        {
            m_Hold = Hold;
        }
        return error;
    }
    // Closes now and gives the close's error.
    int Close()
    {
        const int fd = m_Fd;
        m_Fd = -1;
        if (m_Hold != FileLockRegistry::HOLD_NONE)
        {
            return FileLockRegistry::Release(fd, nullptr, m_Id, m_Hold);
        }
        return FileLockRegistry::Close(fd, nullptr);
    }

private:
    int m_Fd;
    FileLockRegistry::FileId_T m_Id = {0, 0};
    FileLockRegistry::Hold_T m_Hold = FileLockRegistry::HOLD_NONE;
};

// Owner (where permitted), mode and times of Source given to the open file
// Fd, as cp -p keeps them.
int KeepAttributes(int Fd, const struct stat& Source)
{
    if (::fchown(Fd, Source.st_uid, Source.st_gid) != 0)
    {
        // Ownership is kept only where permitted, as cp -p does.
    }
    if (::fchmod(Fd, Source.st_mode & 07777) != 0)
    {
        return errno;
    }
    const struct timespec times[2] = {Source.st_atim, Source.st_mtim};
    return ::futimens(Fd, times) == 0 ? 0 : errno;
}

// Copies a regular file (a link or any other kind of file as From is
// refused, never followed or waited on). Preserve keeps owner (where
// permitted), mode and times, as cp -p does; otherwise the copy takes the
// source's permission bits under the umask, or an existing file's own.
// Unlocked, the copy replaces To whole (the file layer's replacement: a
// link, FIFO or device at To is replaced, never written through).
// Locked copies as the record files are read and written: the source under
// a read lock, the destination under a write lock and cut to the copied
// length only once that is held, so a record half-written at that moment is
// never copied and a reader of the destination never sees a half-copied one.
int CopyRegular(const char* From, const char* To, bool Preserve, bool Locked)
{
    FileIO::Opened_T source = FileIO::Open(From, O_RDONLY, 0, FileIO::KIND_REGULAR);
    if (!source.Opened())
    {
        // As cp says of a directory given as the source.
        return source.m_Error == EINVAL && S_ISDIR(source.m_Info.st_mode) ? EISDIR : source.m_Error;
    }
    const struct stat info = source.m_Info;
    LockedFd in(std::move(source.m_Fd));
    struct stat target;
    const bool exists = FileFaults::StatPath(To, target, true) == 0;
    if (exists && SameFile(info, target))
    {
        return EINVAL;  // rewriting the destination would destroy the source
    }
    if (Locked)
    {
        const int error = in.Lock(FileLockRegistry::HOLD_READ);
        if (error != 0)
        {
            return error;
        }
    }
    if (!Locked)
    {
        FileIO::ReplaceOptions_T options;
        options.m_Existing = FileIO::REPLACE_ANY_ENTRY;
        options.m_Mode = Preserve ? info.st_mode & 07777
                         : exists && S_ISREG(target.st_mode) ? target.st_mode & 07777
                                                              : info.st_mode & 0777;
        options.m_UnderUmask = !Preserve && !(exists && S_ISREG(target.st_mode));
        FileIO::Replacement out(To, options);
        int error = out.Begin();
        if (error == 0)
        {
            error = CopyData(in.Fd(), out.Fd());
        }
        if (error == 0 && Preserve)
        {
            error = KeepAttributes(out.Fd(), info);
        }
        return error != 0 ? error : out.Commit();
    }

    const mode_t mode = info.st_mode & 0777;
    FileIO::Opened_T opened = FileIO::Open(To, O_WRONLY | O_CREAT, mode, FileIO::KIND_REGULAR);
    if (!opened.Opened() && opened.m_Error != ENOENT && FileFaults::Unlink(To) == 0)
    {
        // Like cp -f: a destination that cannot be opened is replaced.
        opened = FileIO::Open(To, O_WRONLY | O_CREAT, mode, FileIO::KIND_REGULAR);
        opened.m_Created = opened.Opened();
    }
    if (!opened.Opened())
    {
        return opened.m_Error;
    }
    const bool created = opened.m_Created;
    const struct stat made = opened.m_Info;
    LockedFd outFd(std::move(opened.m_Fd));
    const int out = outFd.Fd();
    int error = outFd.Lock(FileLockRegistry::HOLD_WRITE);
    if (error == 0)
    {
        error = CopyData(in.Fd(), out);
    }
    if (error == 0)
    {
        const off_t copied = ::lseek(out, 0, SEEK_CUR);
        error = copied < 0 ? errno : FileFaults::Truncate(out, copied);
    }
    if (error == 0 && Preserve)
    {
        error = KeepAttributes(out, info);
    }
    KeepFirst(&error, outFd.Close());
    if (error != 0 && created)
    {
        // A copy that failed part way leaves nothing it made: no reader may
        // take a torn file for a whole one.
        struct stat named;
        if (FileFaults::StatPath(To, named) == 0 && SameFile(named, made))
        {
            FileFaults::Unlink(To);
        }
    }
    return error;
}

void KeepTimes(const char* Path, const struct stat& Source, int Flags, int* Error)
{
    const struct timespec times[2] = {Source.st_atim, Source.st_mtim};
    if (::utimensat(AT_FDCWD, Path, times, Flags) != 0)
    {
        KeepFirst(Error, errno);
    }
}

// Owner (where permitted), mode and times of Source given to the directory
// Path; called once its entries are made, which change its times.
void KeepDirectoryAttributes(const char* Path, const struct stat& Source, int* Error)
{
    if (::lchown(Path, Source.st_uid, Source.st_gid) != 0)
    {
        // Ownership is kept only where permitted.
    }
    if (::chmod(Path, Source.st_mode & 07777) != 0)
    {
        KeepFirst(Error, errno);
    }
    KeepTimes(Path, Source, 0, Error);
}

// Copies one entry of any type, a directory with everything below it,
// keeping modes and times; symbolic links are copied as links. Locked: each
// regular file as CopyRegular's locked copy.
int CopyEntry(const std::string& From, const std::string& To, bool Locked)
{
    struct stat source;
    if (FileFaults::StatPath(From.c_str(), source) != 0)
    {
        return errno;
    }
    int error = 0;
    if (S_ISDIR(source.st_mode))
    {
        if (::mkdir(To.c_str(), 0700) != 0)
        {
            const int mkdirError = errno;
            if (mkdirError != EEXIST || !IsDirectory(To.c_str()))
            {
                return mkdirError;
            }
        }
        std::vector<std::string> names;
        KeepFirst(&error, ListDirectory(From.c_str(), &names));
        for (const std::string& name : names)
        {
            KeepFirst(&error, CopyEntry(JoinPath(From, name), JoinPath(To, name), Locked));
        }
        KeepDirectoryAttributes(To.c_str(), source, &error);
        return error;
    }
    if (S_ISREG(source.st_mode))
    {
        return CopyRegular(From.c_str(), To.c_str(), true, Locked);
    }

    struct stat existing;
    if (FileFaults::StatPath(To.c_str(), existing) == 0 && !S_ISDIR(existing.st_mode))
    {
        FileFaults::Unlink(To.c_str());
    }
    if (S_ISLNK(source.st_mode))
    {
        std::vector<char> target(static_cast<size_t>(source.st_size > 0 ? source.st_size : PATH_MAX) + 1, '\0');
        const ssize_t length = ::readlink(From.c_str(), target.data(), target.size() - 1);
        if (length < 0)
        {
            return errno;
        }
        target[static_cast<size_t>(length)] = '\0';
        if (::symlink(target.data(), To.c_str()) != 0)
        {
            return errno;
        }
        if (::lchown(To.c_str(), source.st_uid, source.st_gid) != 0)
        {
            // Ownership is kept only where permitted.
        }
        KeepTimes(To.c_str(), source, AT_SYMLINK_NOFOLLOW, &error);
        return error;
    }
    // FIFOs, sockets and device nodes are recreated, not read.
    if (::mknod(To.c_str(), source.st_mode, source.st_rdev) != 0)
    {
        return errno;
    }
    if (::chmod(To.c_str(), source.st_mode & 07777) != 0)
    {
        KeepFirst(&error, errno);
    }
    KeepTimes(To.c_str(), source, 0, &error);
    return error;
}

// True when Inner is Outer or lies below it.
bool IsWithin(const char* Inner, const char* Outer)
{
    char inner[PATH_MAX];
    char outer[PATH_MAX];
    if (::realpath(Inner, inner) == nullptr || ::realpath(Outer, outer) == nullptr)
    {
        return false;
    }
    const size_t length = std::strlen(outer);
    if (std::strncmp(inner, outer, length) != 0)
    {
        return false;
    }
    return inner[length] == '\0' || inner[length] == '/' || (length == 1 && outer[0] == '/');
}

// The entries of directory From to copy into To: 0 with them in *Names, or
// the error that refuses the copy (To no directory, or within From).
int ListCopiedDirectory(const char* From, const char* To, std::vector<std::string>* Names)
{
    if (!IsDirectory(To))
    {
        struct stat st;
        return ::stat(To, &st) == 0 ? ENOTDIR : errno;
    }
    if (IsWithin(To, From))
    {
        return EINVAL;
    }
    return ListDirectory(From, Names);
}

// ---- the record tree copy ----

// PlaceCopy's answer when the destination changed between being looked at
// and being written: the file is placed again from the start.
const int DESTINATION_CHANGED = -1;
const unsigned int PLACE_ATTEMPTS = 3;

// Writes the new content into the descriptor Out: 0 or the errno value.
typedef std::function<int(int Out)> Fill_T;

Fill_T FillFrom(const std::vector<char>& Bytes)
{
    return [&Bytes](int Out) { return WriteAll(Out, Bytes.data(), Bytes.size()); };
}

// Puts a file filled by Fill at To, with Source's attributes, through the
// file layer's replacement (durable, unless the caller syncs the whole
// destination itself: the copies are backups, restored records and stored
// recordings): 0, or the error with To as it was and nothing left behind.
int ReplaceWithCopy(const Fill_T& Fill, const struct stat& Source, const std::string& To, FileIO::Existing_T Existing,
                    bool Durable = true)
{
    FileIO::ReplaceOptions_T options;
    options.m_Mode = Source.st_mode & 07777;
    options.m_Existing = Existing;
    options.m_Durable = Durable;
    FileIO::Replacement out(To, options);
    int error = out.Begin();
    if (error == 0)
    {
        error = Fill(out.Fd());
    }
    if (error == 0)
    {
        error = KeepAttributes(out.Fd(), Source);
    }
    return error != 0 ? error : out.Commit();
}

// The whole of the regular file Fd, Size bytes by its length when looked
// at: 0, or the errno value (EAGAIN when its length changed meanwhile).
int ReadWhole(int Fd, off_t Size, std::vector<char>& Bytes)
{
    Bytes.resize(static_cast<size_t>(Size));
    int error = 0;
    const size_t got = RetryIO::Read(Fd, Bytes.data(), Bytes.size(), 0, error);
    return error != 0 ? error : got == Bytes.size() ? 0 : EAGAIN;
}

// fsync of the file at Path, when it is still the file Written: after a
// writer has let go of its lock, so that no reader waits on the sync.
int SyncFileAt(const std::string& Path, const struct stat& Written)
{
    FileIO::Opened_T opened = FileIO::Open(Path.c_str(), O_RDONLY, 0, FileIO::KIND_REGULAR);
    if (!opened.Opened())
    {
        return opened.m_Error == ENOENT ? 0 : opened.m_Error;
    }
    // Replaced meanwhile: its own writer syncs it.
    return SameFile(opened.m_Info, Written) ? FileFaults::Fsync(opened.m_Fd.Get()) : 0;
}

// Rewrites the existing regular file To with Bytes as a record writer
// does: under a write lock, once the path is seen to still name the locked
// file, cut to the copied length at the end. Room for the whole copy is
// reserved first, so a full disk (or a file size limit) fails the copy
// before a byte of To changes; what the reservation added is cut off again.
// The lock is held for the write alone: the fsync comes after it.
int RewriteInPlace(const std::vector<char>& Bytes, const struct stat& Source, const std::string& To,
                   RecordCopy_T* Result)
{
    // Anything but a regular file of one name put in its place meanwhile is
    // never written into or waited on: the copy is placed again.
    FileIO::Opened_T opened = FileIO::Open(To.c_str(), O_RDWR, 0, FileIO::KIND_REGULAR);
    if (!opened.Opened())
    {
        return opened.m_Error == ENOENT || opened.m_Refusal != FileIO::NOT_REFUSED ? DESTINATION_CHANGED
                                                                                  : opened.m_Error;
    }
    LockedFd out(std::move(opened.m_Fd));
    int error = out.Lock(FileLockRegistry::HOLD_WRITE);
    if (error != 0)
    {
        return error;
    }
    struct stat original;
    if (!FileIO::StillAtPath(out.Fd(), To.c_str(), opened.m_Info, false, original))
    {
        return DESTINATION_CHANGED;
    }
    const off_t length = static_cast<off_t>(Bytes.size());
    error = length > 0 ? FileFaults::Fallocate(out.Fd(), 0, length) : 0;
    if (error != 0)
    {
        if (FileFaults::Truncate(out.Fd(), original.st_size) != 0)
        {
            // Only a length the reservation may have added is lost on failure.
        }
        const struct timespec times[2] = {original.st_atim, original.st_mtim};
        ::futimens(out.Fd(), times);
        return error;
    }
    // What it held, put back should the copy fail after all (an I/O error):
    // those bytes stand on room the file already had.
    std::vector<char> before;
    const bool haveBefore = ReadWhole(out.Fd(), original.st_size, before) == 0;
    ++Result->m_Written;
    int written = 0;
    const size_t reached = RetryIO::Write(out.Fd(), Bytes.data(), Bytes.size(), 0, written);
    error = written;
    if (error == 0)
    {
        error = FileFaults::Truncate(out.Fd(), length);
    }
    if (error == 0)
    {
        error = KeepAttributes(out.Fd(), Source);
    }
    if (error != 0)
    {
        // All of it where possible; at least what the copy reached (a file
        // size limit may refuse rewriting the rest, which never changed).
        const size_t changed = reached > before.size() ? before.size() : reached;
        int putBack = haveBefore && FileFaults::Truncate(out.Fd(), original.st_size) == 0 ? 0 : EIO;
        if (putBack == 0)
        {
            const size_t put = RetryIO::Write(out.Fd(), before.data(), before.size(), 0, putBack);
            putBack = put >= changed ? 0 : putBack != 0 ? putBack : EIO;
        }
        const struct timespec times[2] = {original.st_atim, original.st_mtim};
        if (putBack == 0 && ::futimens(out.Fd(), times) == 0)
        {
            --Result->m_Written;
        }
        else if (FileFaults::Truncate(out.Fd(), 0) != 0)
        {
            // A record rewritten in part is cut to nothing where possible, so
            // it never passes for a whole one.
        }
        FileFaults::Fsync(out.Fd());
    }
    KeepFirst(&error, out.Close());
    // A restored record must survive a power cut like any record.
    return error != 0 ? error : SyncFileAt(To, original);
}

// Puts Bytes, the copy of the regular file Source, at To as Destination
// says; DESTINATION_CHANGED when To changed meanwhile.
int PlaceCopy(const std::vector<char>& Bytes, const struct stat& Source, const std::string& To,
              RecordDestination_T Destination, RecordCopy_T* Result)
{
    struct stat target;
    const bool exists = FileFaults::StatPath(To.c_str(), target) == 0;
    if (!exists && errno != ENOENT)
    {
        return errno;
    }
    if (exists && SameFile(Source, target))
    {
        return EINVAL;  // rewriting the destination would destroy the source
    }
    if (exists && Destination == SHARED_DESTINATION)
    {
        // A file of one name is rewritten where its readers hold it; one
        // with other names is replaced, never written through.
        if (S_ISREG(target.st_mode) && target.st_nlink == 1)
        {
            return RewriteInPlace(Bytes, Source, To, Result);
        }
        if (S_ISDIR(target.st_mode))
        {
            Result->m_Skipped.push_back(To);
            return 0;
        }
    }
    int error = exists && S_ISDIR(target.st_mode) ? RemoveTree(To.c_str()) : 0;
    if (error == 0)
    {
        // Where nothing was, a file made meanwhile is never replaced.
        error = ReplaceWithCopy(FillFrom(Bytes), Source, To,
                                !exists && Destination == SHARED_DESTINATION ? FileIO::ONLY_WHERE_NOTHING_IS
                                                                              : FileIO::REPLACE_ANY_ENTRY,
                                Destination == SHARED_DESTINATION || Result->m_Durable);
        error = error == EEXIST && !exists ? DESTINATION_CHANGED : error;
    }
    if (error == 0)
    {
        ++Result->m_Written;
    }
    return error;
}

// The bytes of the record file From, read under its read lock as the
// records are read, and its attributes; the lock is let go before anything
// is written, so the record's writers are held up by this read alone.
// EMPTY_RECORD for a record of 0 bytes; NOT_REGULAR for an entry that turns
// out to be no regular file (replaced meanwhile).
const int EMPTY_RECORD = -2;
const int NOT_REGULAR = -3;

int ReadRecord(const std::string& From, std::vector<char>& Bytes, struct stat& Source)
{
    // A FIFO put in the file's place meanwhile is never waited on.
    FileIO::Opened_T opened = FileIO::Open(From.c_str(), O_RDONLY, 0, FileIO::KIND_REGULAR);
    if (!opened.Opened())
    {
        return opened.m_Refusal == FileIO::NOT_REFUSED ? opened.m_Error : NOT_REGULAR;
    }
    LockedFd in(std::move(opened.m_Fd));
    const int locked = in.Lock(FileLockRegistry::HOLD_READ);
    // Its length again, now that no writer can change it.
    if ((locked != 0 && locked != EAGAIN) || FileFaults::Stat(in.Fd(), Source) != 0)
    {
        return locked != 0 ? locked : errno;
    }
    // A record stands at 0 bytes from its creation until its writer has
    // filled it (under its lock, or before it took it): never copied.
    if (Source.st_size == 0)
    {
        return EMPTY_RECORD;
    }
    if (locked != 0)
    {
        return locked;
    }
    const int error = ReadWhole(in.Fd(), Source.st_size, Bytes);
    const int closed = in.Close();
    return error != 0 ? error : closed;
}

// Copies the regular file From to To; one that turns out to be no regular
// file (replaced meanwhile) is skipped.
int CopyRecordFile(const std::string& From, const std::string& To, RecordDestination_T Destination,
                   RecordCopy_T* Result)
{
    if (Result->m_Keep && Result->m_Keep(To))
    {
        return 0;
    }
    std::vector<char> bytes;
    struct stat source;
    int error = ReadRecord(From, bytes, source);
    if (error == NOT_REGULAR)
    {
        Result->m_Skipped.push_back(From);
        return 0;
    }
    if (error == EMPTY_RECORD)
    {
        Result->m_Empty.push_back(From);
        return 0;
    }
    if (error != 0)
    {
        return error;
    }
    source.st_mode &= ~RECORD_IN_PLACE_MODE;
    for (unsigned int attempt = 0; attempt < PLACE_ATTEMPTS; ++attempt)
    {
        error = PlaceCopy(bytes, source, To, Destination, Result);
        if (error != DESTINATION_CHANGED)
        {
            return error;
        }
    }
    return EAGAIN;
}

int CopyRecordEntry(const std::string& From, const std::string& To, bool InRoot, RecordDestination_T Destination,
                    RecordCopy_T* Result);

// Copies the regular files of the record directory From into To, made where
// missing (and removed again when the copy fails and puts nothing in it).
int CopyRecordDirectory(const std::string& From, const struct stat& Source, const std::string& To,
                        RecordDestination_T Destination, RecordCopy_T* Result)
{
    struct stat target;
    const bool missing = FileFaults::StatPath(To.c_str(), target) != 0;
    if (missing && errno != ENOENT)
    {
        return errno;
    }
    const bool replaced = !missing && !S_ISDIR(target.st_mode);
    if (replaced && Destination == SHARED_DESTINATION)
    {
        Result->m_Skipped.push_back(To);
        return 0;
    }
    const int removed = replaced ? RemoveTree(To.c_str()) : 0;
    if (removed != 0)
    {
        return removed;
    }
    if ((missing || replaced) && ::mkdir(To.c_str(), 0700) != 0)
    {
        return errno;
    }
    std::vector<std::string> names;
    int error = ListDirectory(From.c_str(), &names);
    const unsigned int writtenBefore = Result->m_Written;
    for (const std::string& name : names)
    {
        if (IsRecordName(name))
        {
            KeepFirst(&error, CopyRecordEntry(JoinPath(From, name), JoinPath(To, name), false, Destination, Result));
        }
    }
    if (missing && error != 0 && Result->m_Written == writtenBefore)
    {
        ::rmdir(To.c_str());
        return error;
    }
    KeepDirectoryAttributes(To.c_str(), Source, &error);
    return error;
}

// One entry of the tree: a regular file is copied and a directory directly
// in the root is a record directory; anything else is skipped.
int CopyRecordEntry(const std::string& From, const std::string& To, bool InRoot, RecordDestination_T Destination,
                    RecordCopy_T* Result)
{
    struct stat source;
    if (FileFaults::StatPath(From.c_str(), source) != 0)
    {
        return errno;
    }
    if (S_ISREG(source.st_mode))
    {
        const int error = CopyRecordFile(From, To, Destination, Result);
        if (Result->m_Between)
        {
            Result->m_Between();
        }
        return error;
    }
    if (InRoot && S_ISDIR(source.st_mode))
    {
        return CopyRecordDirectory(From, source, To, Destination, Result);
    }
    Result->m_Skipped.push_back(From);
    return 0;
}

std::mutex g_CopiesMutex;
std::condition_variable g_CopiesDone;
unsigned int g_CopiesRunning = 0;

void ReapCopy(pid_t Child)
{
    int status = 0;
    while (::waitpid(Child, &status, 0) < 0 && errno == EINTR)
    {
    }
    std::lock_guard<std::mutex> lock(g_CopiesMutex);
    --g_CopiesRunning;
    g_CopiesDone.notify_all();
}

}

std::string JoinPath(const std::string& Dir, const std::string& Name)
{
    size_t end = Dir.size();
    while (end > 0 && Dir[end - 1] == '/')
    {
        --end;
    }
    if (end == 0 && !Dir.empty())
    {
        return "/" + Name;
    }
    return Dir.substr(0, end) + "/" + Name;
}

bool IsRegularEntry(DIR* Directory, const struct dirent* Entry)
{
    if (Entry->d_type != DT_UNKNOWN)
    {
        return Entry->d_type == DT_REG;
    }
    struct stat info;
    return ::fstatat(::dirfd(Directory), Entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode);
}

int ListEntries(const char* Dir, std::vector<std::string>* Names)
{
    return ListDirectory(Dir, Names);
}

int RemoveTree(const char* Path)
{
    char resolved[PATH_MAX];
    if (::realpath(Path, resolved) != nullptr && std::strcmp(resolved, "/") == 0)
    {
        return EINVAL;
    }
    t_FirstRemoveError = 0;
    if (::nftw(Path, RemoveVisited, 16, FTW_DEPTH | FTW_PHYS) != 0)
    {
        return errno == ENOENT ? 0 : errno;
    }
    return t_FirstRemoveError;
}

int MakePath(const char* Path, mode_t Mode)
{
    const std::string path(Path);
    if (path.empty())
    {
        return ENOENT;
    }
    size_t position = 0;
    for (;;)
    {
        position = path.find('/', position + 1);
        const std::string partial = path.substr(0, position);
        if (!partial.empty() && partial.back() != '/' && ::mkdir(partial.c_str(), Mode) != 0)
        {
            if (errno != EEXIST)
            {
                return errno;
            }
            if (!IsDirectory(partial.c_str()))
            {
                return EEXIST;
            }
        }
        if (position == std::string::npos)
        {
            return 0;
        }
    }
}

int CopyDirectoryContents(const char* From, const char* To)
{
    std::vector<std::string> names;
    int error = ListCopiedDirectory(From, To, &names);
    if (error != 0)
    {
        return error;
    }
    for (const std::string& name : names)
    {
        if (name[0] != '.')
        {
            KeepFirst(&error, CopyEntry(JoinPath(From, name), JoinPath(To, name), true));
        }
    }
    return error;
}

bool IsRecordName(const std::string& Name)
{
    return !Name.empty() && Name[0] != '.';
}

int CopyRecordTree(const char* From, const char* To, RecordDestination_T Destination, RecordCopy_T* Result)
{
    RecordCopy_T unused;
    if (Result == nullptr)
    {
        Result = &unused;
    }
    std::vector<std::string> names;
    int error = ListCopiedDirectory(From, To, &names);
    if (error != 0)
    {
        return error;
    }
    for (const std::string& name : names)
    {
        if (IsRecordName(name))
        {
            KeepFirst(&error, CopyRecordEntry(JoinPath(From, name), JoinPath(To, name), true, Destination, Result));
        }
    }
    return error;
}

int ListRecordTree(const char* Root, std::vector<RecordEntry_T>* Files, std::vector<std::string>* Skipped)
{
    std::vector<std::string> names;
    int error = ListDirectory(Root, &names);
    for (const std::string& name : names)
    {
        const std::string path = JoinPath(Root, name);
        struct stat info;
        if (!IsRecordName(name) || FileFaults::StatPath(path.c_str(), info) != 0)
        {
            continue;
        }
        if (S_ISREG(info.st_mode))
        {
            Files->push_back(RecordEntry_T{name, info});
            continue;
        }
        if (!S_ISDIR(info.st_mode))
        {
            Skipped->push_back(path);
            continue;
        }
        std::vector<std::string> inner;
        KeepFirst(&error, ListDirectory(path.c_str(), &inner));
        for (const std::string& file : inner)
        {
            const std::string filePath = JoinPath(path, file);
            if (!IsRecordName(file) || FileFaults::StatPath(filePath.c_str(), info) != 0)
            {
                continue;
            }
            if (S_ISREG(info.st_mode))
            {
                Files->push_back(RecordEntry_T{name + "/" + file, info});
            }
            else
            {
                Skipped->push_back(filePath);
            }
        }
    }
    return error;
}

namespace
{

bool SameTime(const struct timespec& A, const struct timespec& B)
{
    return A.tv_sec == B.tv_sec && A.tv_nsec == B.tv_nsec;
}

// A copy made whole beside its destination, not yet in place.
struct PreparedCopy_T
{
    const RecordRestore_T* m_Record;
    std::unique_ptr<FileIO::Replacement> m_Copy;
};

// The copy of Record.m_From, made whole and durable under a hidden name
// beside Record.m_To: 0 or the errno value (nothing then left behind).
int PrepareCopy(const RecordRestore_T& Record, PreparedCopy_T& Prepared)
{
    FileIO::Opened_T source = FileIO::Open(Record.m_From.c_str(), O_RDONLY, 0, FileIO::KIND_REGULAR);
    if (!source.Opened())
    {
        return source.m_Error;
    }
    std::vector<char> bytes;
    int error = ReadWhole(source.m_Fd.Get(), source.m_Info.st_size, bytes);
    if (error != 0)
    {
        return error;
    }
    if (!Record.m_Image.empty())
    {
        bytes.assign(Record.m_Image.begin(), Record.m_Image.end());
    }
    source.m_Info.st_mode &= ~RECORD_IN_PLACE_MODE;
    FileIO::ReplaceOptions_T options;
    options.m_Mode = source.m_Info.st_mode & 07777;
    // Synced here, outside any lock; the directory once all are in place.
    options.m_Durable = false;
    options.m_Existing = Record.m_Existed ? FileIO::REFUSE_OTHER_KINDS : FileIO::ONLY_WHERE_NOTHING_IS;
    Prepared.m_Record = &Record;
    Prepared.m_Copy.reset(new FileIO::Replacement(Record.m_To, options));
    FileIO::Replacement& copy = *Prepared.m_Copy;
    error = copy.Begin();
    if (error == EEXIST && !Record.m_Existed)
    {
        return DESTINATION_CHANGED;  // made since it was planned
    }
    if (error == 0)
    {
        error = copy.Write(bytes.data(), bytes.size());
    }
    if (error == 0)
    {
        error = KeepAttributes(copy.Fd(), source.m_Info);
    }
    if (error == 0)
    {
        error = FileFaults::Fsync(copy.Fd());
    }
    return error;
}

// Renames the prepared copy over its destination, as planned: 0 when
// placed, DESTINATION_CHANGED when the destination changed since, else the
// errno value.
int PlacePrepared(PreparedCopy_T& Prepared)
{
    const RecordRestore_T& record = *Prepared.m_Record;
    if (!record.m_Existed)
    {
        // Made meanwhile: never replaced (EEXIST).
        const int error = Prepared.m_Copy->Commit();
        return error == EEXIST ? DESTINATION_CHANGED : error;
    }
    FileIO::Opened_T opened = FileIO::Open(record.m_To.c_str(), O_RDWR, 0, FileIO::KIND_REGULAR);
    if (!opened.Opened())
    {
        return DESTINATION_CHANGED;
    }
    LockedFd target(std::move(opened.m_Fd));
    struct stat now;
    if (target.Lock(FileLockRegistry::HOLD_WRITE) != 0 ||
        !FileIO::StillAtPath(target.Fd(), record.m_To.c_str(), opened.m_Info, false, now) ||
        !SameFile(now, record.m_Planned) || now.st_size != record.m_Planned.st_size ||
        !SameTime(now.st_mtim, record.m_Planned.st_mtim))
    {
        return DESTINATION_CHANGED;
    }
    // A writer that took the file before the rename finds, once it holds
    // its lock, that the path names another file, and opens that.
    int error = Prepared.m_Copy->Commit();
    KeepFirst(&error, target.Close());
    return error;
}

}

int RestoreRecordFiles(const std::vector<RecordRestore_T>& Records, RecordRestoreResult_T* Result,
                       const std::function<void()>& Between)
{
    const auto between = [&Between]() {
        if (Between)
        {
            Between();
        }
    };
    std::vector<PreparedCopy_T> prepared(Records.size());
    for (size_t i = 0; i < Records.size(); ++i)
    {
        const int error = PrepareCopy(Records[i], prepared[i]);
        between();
        if (error == DESTINATION_CHANGED)
        {
            prepared[i].m_Copy.reset();
            Result->m_Changed.push_back(Records[i].m_To);
        }
        else if (error != 0)
        {
            Result->m_Changed.clear();
            return error;  // the copies made so far go with prepared
        }
    }
    int error = 0;
    std::vector<std::string> directories;
    for (PreparedCopy_T& copy : prepared)
    {
        if (!copy.m_Copy)
        {
            continue;
        }
        const int placed = PlacePrepared(copy);
        between();
        if (placed == DESTINATION_CHANGED)
        {
            Result->m_Changed.push_back(copy.m_Record->m_To);
            continue;
        }
        if (placed != 0)
        {
            KeepFirst(&error, placed);
            continue;
        }
        Result->m_Placed.push_back(copy.m_Record->m_To);
        const std::string directory = FileIO::DirectoryOf(copy.m_Record->m_To);
        if (std::find(directories.begin(), directories.end(), directory) == directories.end())
        {
            directories.push_back(directory);
        }
    }
    for (const std::string& directory : directories)
    {
        KeepFirst(&error, FileFaults::DirSync(directory.c_str()));
    }
    return error;
}

namespace
{

// The bytes to put back for Record (its image, or its source's whole
// content) and the source's attributes without the in-place mark: 0 or the
// errno value.
int SourceOf(const RecordRestore_T& Record, std::vector<char>& Bytes, struct stat& Attributes)
{
    FileIO::Opened_T source = FileIO::Open(Record.m_From.c_str(), O_RDONLY, 0, FileIO::KIND_REGULAR);
    if (!source.Opened())
    {
        return source.m_Error;
    }
    const int error = ReadWhole(source.m_Fd.Get(), source.m_Info.st_size, Bytes);
    if (!Record.m_Image.empty())
    {
        Bytes.assign(Record.m_Image.begin(), Record.m_Image.end());
    }
    Attributes = source.m_Info;
    Attributes.st_mode &= ~RECORD_IN_PLACE_MODE;
    return error;
}

}

int PutRecordFilesBackInPlace(const std::vector<RecordRestore_T>& Records, RecordRestoreResult_T* Result,
                              const std::function<void()>& Between)
{
    std::vector<std::vector<char>> bytes(Records.size());
    std::vector<struct stat> attributes(Records.size());
    for (size_t i = 0; i < Records.size(); ++i)
    {
        const int error = SourceOf(Records[i], bytes[i], attributes[i]);
        if (error != 0)
        {
            return error;
        }
        if (!Records[i].m_Existed || static_cast<off_t>(bytes[i].size()) != Records[i].m_Planned.st_size)
        {
            return EXDEV;
        }
    }
    int error = 0;
    for (size_t i = 0; i < Records.size() && error == 0; ++i)
    {
        const RecordRestore_T& record = Records[i];
        bool changedSince = false;
        const int put = UpdateRecordUnderLock(record.m_To, [&](int Fd, const struct stat& Now, bool& Changed) {
            if (!SameFile(Now, record.m_Planned) || Now.st_size != record.m_Planned.st_size ||
                !SameTime(Now.st_mtim, record.m_Planned.st_mtim))
            {
                changedSince = true;
                return 0;
            }
            int written = 0;
            const size_t reached = RetryIO::Write(Fd, bytes[i].data(), bytes[i].size(), 0, written);
            Changed = true;
            written = written == 0 && reached != bytes[i].size() ? EIO : written;
            written = written == 0 ? FileFaults::Fsync(Fd) : written;
            return written == 0 ? KeepAttributes(Fd, attributes[i]) : written;
        });
        if (put == EAGAIN || changedSince)
        {
            Result->m_Changed.push_back(record.m_To);  // held by its writer, or written since
        }
        else if (put == 0)
        {
            Result->m_Placed.push_back(record.m_To);
        }
        error = put == EAGAIN ? 0 : put;
        if (Between)
        {
            Between();
        }
    }
    return error;
}

struct HeldRecordLock::Held
{
    Held(FileIO::Descriptor&& Fd, const std::string& Path, const struct stat& Opened, FileLockRegistry::Hold_T Hold)
        : m_Locked(std::move(Fd)), m_Path(Path), m_Opened(Opened), m_Hold(Hold)
    {
    }
    LockedFd m_Locked;
    std::string m_Path;
    struct stat m_Opened;  // at the open, for FileIO::StillAtPath
    FileLockRegistry::Hold_T m_Hold;
};

HeldRecordLock::HeldRecordLock() = default;
HeldRecordLock::~HeldRecordLock() = default;
HeldRecordLock::HeldRecordLock(HeldRecordLock&&) noexcept = default;
HeldRecordLock& HeldRecordLock::operator=(HeldRecordLock&&) noexcept = default;

int HeldRecordLock::Take(const std::string& Path, struct stat& Now, FileLockRegistry::Hold_T Hold)
{
    Release();
    FileIO::Opened_T opened = FileIO::Open(Path.c_str(), O_RDWR, 0, FileIO::KIND_REGULAR);
    if (!opened.Opened())
    {
        return opened.m_Error;
    }
    std::unique_ptr<Held> held(new Held(std::move(opened.m_Fd), Path, opened.m_Info, Hold));
    int error = held->m_Locked.Lock(Hold);
    if (error == 0 && !FileIO::StillAtPath(held->m_Locked.Fd(), Path.c_str(), opened.m_Info, false, Now))
    {
        error = EAGAIN;
    }
    if (error == 0)
    {
        m_Held = std::move(held);
    }
    return error;
}

int HeldRecordLock::LetGo()
{
    return m_Held ? m_Held->m_Locked.LetGo() : 0;
}

int HeldRecordLock::Retake(struct stat& Now)
{
    if (!m_Held)
    {
        return EBADF;
    }
    int error = m_Held->m_Locked.Relock(m_Held->m_Hold);
    if (error == 0 &&
        !FileIO::StillAtPath(m_Held->m_Locked.Fd(), m_Held->m_Path.c_str(), m_Held->m_Opened, false, Now))
    {
        error = ENOENT;
    }
    if (error != 0 && error != EAGAIN)
    {
        m_Held->m_Locked.LetGo();
    }
    return error;
}

int HeldRecordLock::Fd() const
{
    return m_Held ? m_Held->m_Locked.Fd() : -1;
}

int HeldRecordLock::Release()
{
    if (!m_Held)
    {
        return 0;
    }
    const int error = m_Held->m_Locked.Close();
    m_Held.reset();
    return error;
}

int UpdateRecordUnderLock(const std::string& Path,
                          const std::function<int(int Fd, const struct stat& Now, bool& Changed)>& Work,
                          FileLockRegistry::Hold_T Hold)
{
    HeldRecordLock held;
    struct stat now;
    int error = held.Take(Path, now, Hold);
    bool changed = false;
    if (error == 0)
    {
        error = Work(held.Fd(), now, changed);
    }
    KeepFirst(&error, held.Release());
    return error == 0 && changed ? SyncFileAt(Path, now) : error;
}

int CopyOneFile(const char* From, const char* To)
{
    if (IsDirectory(To))
    {
        return CopyRegular(From, JoinPath(To, LastPart(From)).c_str(), false, false);
    }
    return CopyRegular(From, To, false, false);
}

namespace
{

// Renames the regular file From to Target on one file system, durably: its
// content is fsynced before, both directories after (a file moved into a
// store must be there, whole, after a power cut). EXDEV across file systems.
// What stands at Target is replaced, or (ONLY_WHERE_NOTHING_IS) keeps the
// rename from happening: EEXIST.
int MoveRegularWithin(const char* From, const std::string& Target, FileIO::Existing_T Existing)
{
    FileIO::Opened_T opened = FileIO::Open(From, O_RDONLY, 0, FileIO::KIND_REGULAR);
    int error = opened.Opened() ? FileFaults::Fsync(opened.m_Fd.Get()) : opened.m_Error;
    KeepFirst(&error, opened.m_Fd.Close());
    if (error == 0)
    {
        error = Existing == FileIO::ONLY_WHERE_NOTHING_IS ? FileFaults::RenameNoReplace(From, Target.c_str())
                                                          : FileFaults::Rename(From, Target.c_str());
    }
    if (error == 0)
    {
        error = FileFaults::DirSync(FileIO::DirectoryOf(Target).c_str());
    }
    if (error == 0 && FileIO::DirectoryOf(Target) != FileIO::DirectoryOf(From))
    {
        error = FileFaults::DirSync(FileIO::DirectoryOf(From).c_str());
    }
    return error;
}

int MoveRegularAcross(const char* From, const struct stat& Source, const std::string& Target,
                      FileIO::Existing_T Existing)
{
    FileIO::Opened_T opened = FileIO::Open(From, O_RDONLY, 0, FileIO::KIND_REGULAR);
    if (!opened.Opened())
    {
        return opened.m_Error;
    }
    LockedFd in(std::move(opened.m_Fd));
    const int fd = in.Fd();
    int error = ReplaceWithCopy([fd](int Out) { return ::lseek(fd, 0, SEEK_SET) < 0 ? errno : CopyData(fd, Out); },
                                Source, Target, Existing);
    if (error != 0)
    {
        return error;
    }
    KeepFirst(&error, in.Close());
    // The original goes for good too: after a power cut it must not come
    // back beside its copy.
    int removed = FileFaults::Unlink(From);
    if (removed == 0)
    {
        removed = FileFaults::DirSync(FileIO::DirectoryOf(From).c_str());
    }
    return removed == 0 ? error : removed;
}

}

int MoveEntry(const char* From, const char* To)
{
    struct stat source;
    if (FileFaults::StatPath(From, source) != 0)
    {
        return errno;
    }
    const std::string target = IsDirectory(To) ? JoinPath(To, LastPart(From)) : std::string(To);
    // As mv does, whatever stands at the target but a directory is replaced.
    const int renamed = S_ISREG(source.st_mode) ? MoveRegularWithin(From, target, FileIO::REPLACE_ANY_ENTRY)
                                                : FileFaults::Rename(From, target.c_str());
    if (renamed != EXDEV)
    {
        return renamed;
    }
    if (S_ISDIR(source.st_mode) && IsWithin(target.c_str(), From))
    {
        return EINVAL;
    }
    // Another file system: copy everything, then remove the original. A
    // file is copied under a hidden name and renamed into place once whole,
    // so a failed copy never stands at the name.
    if (S_ISREG(source.st_mode))
    {
        return MoveRegularAcross(From, source, target, FileIO::REPLACE_ANY_ENTRY);
    }
    const int error = CopyEntry(From, target, false);
    if (error != 0)
    {
        return error;
    }
    return RemoveTree(From);
}

int MoveFileWhereNothingIs(const char* From, const char* To)
{
    struct stat source;
    if (FileFaults::StatPath(From, source) != 0)
    {
        return errno;
    }
    if (!S_ISREG(source.st_mode))
    {
        return S_ISLNK(source.st_mode) ? ELOOP : S_ISDIR(source.st_mode) ? EISDIR : EINVAL;
    }
    const int renamed = MoveRegularWithin(From, To, FileIO::ONLY_WHERE_NOTHING_IS);
    return renamed != EXDEV ? renamed : MoveRegularAcross(From, source, To, FileIO::ONLY_WHERE_NOTHING_IS);
}

int MakeSymbolicLink(const char* Target, const char* Link)
{
    if (::symlink(Target, Link) == 0)
    {
        return 0;
    }
    const int error = errno;
    if (error == EEXIST && IsDirectory(Link))
    {
        return ::symlink(Target, JoinPath(Link, LastPart(Target)).c_str()) == 0 ? 0 : errno;
    }
    return error;
}

int RemoveMatching(const char* Dir, const char* Name)
{
    std::vector<std::string> names;
    const int listed = ListDirectory(Dir, &names);
    if (listed != 0)
    {
        return listed == ENOENT ? 0 : listed;
    }
    int error = 0;
    bool matched = false;
    for (const std::string& name : names)
    {
        if (::fnmatch(Name, name.c_str(), FNM_PERIOD) == 0)
        {
            matched = true;
            KeepFirst(&error, RemoveTree(JoinPath(Dir, name).c_str()));
        }
    }
    if (!matched)
    {
        // A pattern that matches nothing stands for itself, as in the shell.
        KeepFirst(&error, RemoveTree(JoinPath(Dir, Name).c_str()));
    }
    return error;
}

int StartBackgroundCopy(const char* From, const char* To)
{
    std::vector<char*> argv;
    std::string program = "cp";
    std::string force = "-f";
    std::string endOfOptions = "--";
    std::string from = From;
    std::string to = To;
    argv.push_back(&program[0]);
    argv.push_back(&force[0]);
    argv.push_back(&endOfOptions[0]);
    argv.push_back(&from[0]);
    argv.push_back(&to[0]);
    argv.push_back(nullptr);

    std::lock_guard<std::mutex> lock(g_CopiesMutex);
    pid_t child = -1;
    // A fixed program path: which program runs never depends on PATH.
    const int error = ::posix_spawn(&child, "/bin/cp", nullptr, nullptr, argv.data(), environ);
    if (error != 0)
    {
        return error;
    }
    ++g_CopiesRunning;
    try
    {
        std::thread(ReapCopy, child).detach();
    }
    catch (const std::system_error&)
    {
        // No thread to wait in the background: wait here rather than leave
        // a zombie.
        --g_CopiesRunning;
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR)
        {
        }
    }
    return 0;
}

void WaitForBackgroundCopies()
{
    std::unique_lock<std::mutex> lock(g_CopiesMutex);
    g_CopiesDone.wait(lock, [] { return g_CopiesRunning == 0; });
}

}
