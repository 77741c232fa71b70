#include "FileTreeOperations.h"

#include "FileLockRegistry.h"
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
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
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

int RemoveVisited(const char* Path, const struct stat*, int, struct FTW*)
{
    if (::remove(Path) != 0 && errno != ENOENT && t_FirstRemoveError == 0)
    {
        t_FirstRemoveError = errno;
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
        FileLockRegistry::FileId_T id;
        if (!FileLockRegistry::IdentifyDescriptor(m_Fd, id))
        {
            return errno;
        }
        const int error = AcquireWithRetry(m_Fd, id, Hold);
        if (error == 0)
        {
            m_Id = id;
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

// Copies a regular file. Preserve keeps owner (where permitted), mode and
// times, as cp -p does; otherwise a new file takes the source's permission
// bits under the umask and an existing one keeps its own. Locked copies as
// the record files are read and written: the source under a read lock, the
// destination under a write lock and cut to the copied length only once
// that is held, so a record half-written at that moment is never copied and
// a reader of the destination never sees a half-copied one.
int CopyRegular(const char* From, const char* To, bool Preserve, bool Locked)
{
    LockedFd in(::open(From, O_RDONLY | O_CLOEXEC | (Locked ? O_NOFOLLOW : 0)));
    if (in.Fd() < 0)
    {
        return errno;
    }
    struct stat source;
    if (::fstat(in.Fd(), &source) != 0)
    {
        return errno;
    }
    if (S_ISDIR(source.st_mode))
    {
        return EISDIR;
    }
    struct stat target;
    if (::stat(To, &target) == 0 && SameFile(source, target))
    {
        return EINVAL;  // truncating the destination would destroy the source
    }
    if (Locked)
    {
        const int error = in.Lock(FileLockRegistry::HOLD_READ);
        if (error != 0)
        {
            return error;
        }
    }

    const mode_t mode = source.st_mode & 0777;
    const int openFlags = O_WRONLY | O_CREAT | O_CLOEXEC | (Locked ? O_NOFOLLOW : O_TRUNC);
    int out = ::open(To, openFlags, mode);
    int openError = errno;
    if (out < 0 && openError != ENOENT && ::unlink(To) == 0)
    {
        // Like cp -f: a destination that cannot be opened is replaced.
        out = ::open(To, openFlags, mode);
        openError = errno;
    }
    if (out < 0)
    {
        return openError;
    }
    LockedFd outFd(out);
    int error = 0;
    if (Locked)
    {
        error = outFd.Lock(FileLockRegistry::HOLD_WRITE);
    }
    if (error == 0)
    {
        error = CopyData(in.Fd(), out);
    }
    if (error == 0 && Locked)
    {
        const off_t copied = ::lseek(out, 0, SEEK_CUR);
        if (copied < 0 || ::ftruncate(out, copied) != 0)
        {
            error = errno;
        }
    }
    if (error == 0 && Preserve)
    {
        if (::fchown(out, source.st_uid, source.st_gid) != 0)
        {
            // Ownership is kept only where permitted, as cp -p does.
        }
        if (::fchmod(out, source.st_mode & 07777) != 0)
        {
            error = errno;
        }
        const struct timespec times[2] = {source.st_atim, source.st_mtim};
        if (error == 0 && ::futimens(out, times) != 0)
        {
            error = errno;
        }
    }
    KeepFirst(&error, outFd.Close());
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

// Copies one entry of any type, a directory with everything below it,
// keeping modes and times; symbolic links are copied as links. Locked: each
// regular file as CopyRegular's locked copy.
int CopyEntry(const std::string& From, const std::string& To, bool Locked)
{
    struct stat source;
    if (::lstat(From.c_str(), &source) != 0)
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
        if (::lchown(To.c_str(), source.st_uid, source.st_gid) != 0)
        {
            // Ownership is kept only where permitted.
        }
        if (::chmod(To.c_str(), source.st_mode & 07777) != 0)
        {
            KeepFirst(&error, errno);
        }
        // Times last: creating the entries above changed the directory's.
        KeepTimes(To.c_str(), source, 0, &error);
        return error;
    }
    if (S_ISREG(source.st_mode))
    {
        return CopyRegular(From.c_str(), To.c_str(), true, Locked);
    }

    struct stat existing;
    if (::lstat(To.c_str(), &existing) == 0 && !S_ISDIR(existing.st_mode))
    {
        ::unlink(To.c_str());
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
    if (!IsDirectory(To))
    {
        struct stat st;
        return ::stat(To, &st) == 0 ? ENOTDIR : errno;
    }
    if (IsWithin(To, From))
    {
        return EINVAL;
    }
    std::vector<std::string> names;
    int error = ListDirectory(From, &names);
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

int CopyOneFile(const char* From, const char* To)
{
    if (IsDirectory(To))
    {
        return CopyRegular(From, JoinPath(To, LastPart(From)).c_str(), false, false);
    }
    return CopyRegular(From, To, false, false);
}

int MoveEntry(const char* From, const char* To)
{
    struct stat source;
    if (::lstat(From, &source) != 0)
    {
        return errno;
    }
    const std::string target = IsDirectory(To) ? JoinPath(To, LastPart(From)) : std::string(To);
    if (::rename(From, target.c_str()) == 0)
    {
        return 0;
    }
    if (errno != EXDEV)
    {
        return errno;
    }
    if (S_ISDIR(source.st_mode) && IsWithin(target.c_str(), From))
    {
        return EINVAL;
    }
    // Another file system: copy everything, then remove the original.
    const int error = CopyEntry(From, target, false);
    if (error != 0)
    {
        return error;
    }
    return RemoveTree(From);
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
