// Preloaded (LD_PRELOAD) into the upgrade task by its program tests: the
// steps that change what a directory holds are counted and the process is
// killed (SIGKILL) in place of one of them, as a kill or a power cut after
// a durable step leaves it. A step is a call that names an entry below
// VX_TEST_STEP_DIR: an open that may create, mkdir, symlink, rename, link,
// unlink, rmdir, and an fsync or fdatasync of a file or directory there.
// VX_TEST_STEP_LOG, when set, gets one line a step ("<call> <path>"), in
// order; VX_TEST_KILL_AT_STEP (from 1) names the step that is not made.
// Without VX_TEST_STEP_DIR every call is the C library's alone.

#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdarg.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{

unsigned s_Steps = 0;

template <typename CALL>
CALL Next(const char* Name)
{
    return reinterpret_cast<CALL>(::dlsym(RTLD_NEXT, Name));
}

// The directory whose entries count, or null.
const char* StepDir()
{
    const char* dir = std::getenv("VX_TEST_STEP_DIR");
    return dir != nullptr && dir[0] != '\0' ? dir : nullptr;
}

bool Below(const char* Path)
{
    const char* dir = StepDir();
    if (dir == nullptr || Path == nullptr)
    {
        return false;
    }
    const size_t length = std::strlen(dir);
    return std::strncmp(Path, dir, length) == 0 && (Path[length] == '/' || Path[length] == '\0');
}

// Path, or the path of the directory Fd when Path is relative to it.
bool BelowAt(int DirFd, const char* Path)
{
    if (Path == nullptr || Path[0] == '/' || DirFd == AT_FDCWD)
    {
        return Below(Path);
    }
    char link[64];
    char dir[PATH_MAX];
    std::snprintf(link, sizeof(link), "/proc/self/fd/%d", DirFd);
    const ssize_t length = ::readlink(link, dir, sizeof(dir) - 1);
    if (length <= 0)
    {
        return false;
    }
    dir[length] = '\0';
    return Below(dir);
}

// Whether Fd is a file or directory below the directory; its path in Path.
bool FdBelow(int Fd, char (&Path)[PATH_MAX])
{
    if (StepDir() == nullptr)
    {
        return false;
    }
    char link[64];
    std::snprintf(link, sizeof(link), "/proc/self/fd/%d", Fd);
    const ssize_t length = ::readlink(link, Path, sizeof(Path) - 1);
    if (length <= 0)
    {
        return false;
    }
    Path[length] = '\0';
    return Below(Path);
}

// One step: logged, and the process killed where it is the one named.
void Step(const char* Call, const char* Path)
{
    const int savedErrno = errno;
    ++s_Steps;
    const char* log = std::getenv("VX_TEST_STEP_LOG");
    if (log != nullptr && log[0] != '\0')
    {
        static const auto open = Next<int (*)(const char*, int, ...)>("open");
        const int fd = open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        if (fd >= 0)
        {
            char line[PATH_MAX + 64];
            const int length = std::snprintf(line, sizeof(line), "%s %s\n", Call, Path != nullptr ? Path : "");
            if (length > 0 && ::write(fd, line, static_cast<size_t>(length)) < 0)
            {
                // the log is the test's; a step is not kept from it
            }
            ::close(fd);
        }
    }
    const char* at = std::getenv("VX_TEST_KILL_AT_STEP");
    if (at != nullptr && std::strtoul(at, nullptr, 10) == s_Steps)
    {
        ::kill(::getpid(), SIGKILL);
    }
    errno = savedErrno;
}

mode_t ModeOf(int Flags, va_list Arguments)
{
    return (Flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(Arguments, int)) : 0;
}

}

// The calls that change what a directory holds, each a step where it names
// an entry below the directory (Counted), then the C library's call. Each
// is defined under a name of its own that carries the C library's symbol
// (the headers may turn open into open64 where files have 64-bit offsets,
// and both names are interposed).
#define STEP_CALL(NAME, PARAMETERS, ARGUMENTS, COUNTED, PATH)                 \
    extern "C" int Step_##NAME PARAMETERS __asm__(#NAME);                     \
    extern "C" int Step_##NAME PARAMETERS                                     \
    {                                                                         \
        static const auto next = Next<int(*) PARAMETERS>(#NAME);              \
        if (COUNTED)                                                          \
        {                                                                     \
            Step(#NAME, PATH);                                                \
        }                                                                     \
        return next ARGUMENTS;                                                \
    }

STEP_CALL(mkdir, (const char* Path, mode_t Mode), (Path, Mode), Below(Path), Path)
STEP_CALL(symlink, (const char* Target, const char* Path), (Target, Path), Below(Path), Path)
STEP_CALL(rename, (const char* From, const char* To), (From, To), Below(To), To)
STEP_CALL(link, (const char* From, const char* To), (From, To), Below(To), To)
STEP_CALL(unlink, (const char* Path), (Path), Below(Path), Path)
STEP_CALL(rmdir, (const char* Path), (Path), Below(Path), Path)

// An open that may create: the mode argument is there only with O_CREAT or
// O_TMPFILE. The programs are built with 64-bit file offsets, so they call
// the 64-bit names.
#define STEP_OPEN(NAME, PARAMETERS, ARGUMENTS, BELOW)                         \
    extern "C" int Step_##NAME PARAMETERS __asm__(#NAME);                     \
    extern "C" int Step_##NAME PARAMETERS                                     \
    {                                                                         \
        static const auto next = Next<int(*) PARAMETERS>(#NAME);              \
        va_list arguments;                                                    \
        va_start(arguments, Flags);                                           \
        const mode_t mode = ModeOf(Flags, arguments);                         \
        va_end(arguments);                                                    \
        if ((Flags & O_CREAT) != 0 && (BELOW))                                \
        {                                                                     \
            Step("open", Path);                                               \
        }                                                                     \
        return next ARGUMENTS;                                                \
    }

STEP_OPEN(open, (const char* Path, int Flags, ...), (Path, Flags, mode), Below(Path))
STEP_OPEN(open64, (const char* Path, int Flags, ...), (Path, Flags, mode), Below(Path))
STEP_OPEN(openat, (int DirFd, const char* Path, int Flags, ...), (DirFd, Path, Flags, mode), BelowAt(DirFd, Path))
STEP_OPEN(openat64, (int DirFd, const char* Path, int Flags, ...), (DirFd, Path, Flags, mode), BelowAt(DirFd, Path))

// A sync of a file or directory below the directory.
#define STEP_SYNC(NAME)                                                       \
    extern "C" int Step_##NAME(int Fd) __asm__(#NAME);                        \
    extern "C" int Step_##NAME(int Fd)                                        \
    {                                                                         \
        static const auto next = Next<int (*)(int)>(#NAME);                   \
        char path[PATH_MAX];                                                  \
        if (FdBelow(Fd, path))                                                \
        {                                                                     \
            Step("fsync", path);                                              \
        }                                                                     \
        return next(Fd);                                                      \
    }

STEP_SYNC(fsync)
STEP_SYNC(fdatasync)
