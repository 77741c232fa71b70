// Preloaded (LD_PRELOAD) into the programs a test starts (SlowSyncsOf): an
// fsync or fdatasync of a file whose name (the last part of its path) is
// the value of VX_TEST_SLOW_SYNC_NAME first sleeps VX_TEST_SLOW_SYNC_MS
// milliseconds, as a slow flash makes it wait; then the C library's call
// does the sync. A sync() (or syncfs()) also fsyncs the file named by
// VX_TEST_FLASH_SYNC, which syncs the tests' flash whole (Flash.h): FUSE
// passes no sync() on to it. Every other call is the C library's alone.

#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{

typedef int (*Sync_T)(int);

Sync_T Next(const char* Name)
{
    return reinterpret_cast<Sync_T>(::dlsym(RTLD_NEXT, Name));
}

// Sleeps when Fd is the file named in the environment.
void SlowDown(int Fd)
{
    const char* name = std::getenv("VX_TEST_SLOW_SYNC_NAME");
    const char* delay = std::getenv("VX_TEST_SLOW_SYNC_MS");
    if (name == nullptr || delay == nullptr || name[0] == '\0')
    {
        return;
    }
    const int savedErrno = errno;
    char link[64];
    char path[PATH_MAX];
    std::snprintf(link, sizeof(link), "/proc/self/fd/%d", Fd);
    const ssize_t length = ::readlink(link, path, sizeof(path) - 1);
    if (length > 0)
    {
        path[length] = '\0';
        const char* slash = std::strrchr(path, '/');
        const char* last = slash != nullptr ? slash + 1 : path;
        const long milliseconds = std::strtol(delay, nullptr, 10);
        if (std::strcmp(last, name) == 0 && milliseconds > 0)
        {
            struct timespec pause = {static_cast<time_t>(milliseconds / 1000),
                                     static_cast<long>(milliseconds % 1000) * 1000000L};
            while (::nanosleep(&pause, &pause) != 0 && errno == EINTR)
            {
            }
        }
    }
    errno = savedErrno;
}

}

extern "C" int fsync(int Fd)
{
    static const Sync_T next = Next("fsync");
    SlowDown(Fd);
    return next != nullptr ? next(Fd) : (errno = ENOSYS, -1);
}

extern "C" int fdatasync(int Fd)
{
    static const Sync_T next = Next("fdatasync");
    SlowDown(Fd);
    return next != nullptr ? next(Fd) : (errno = ENOSYS, -1);
}

namespace
{

// The tests' flash told of a sync of everything.
void SyncFlash()
{
    const char* flash = std::getenv("VX_TEST_FLASH_SYNC");
    if (flash == nullptr || flash[0] == '\0')
    {
        return;
    }
    const int savedErrno = errno;
    const int fd = ::open(flash, O_RDONLY | O_CLOEXEC);
    if (fd >= 0)
    {
        static const Sync_T fsyncOfLibrary = Next("fsync");
        if (fsyncOfLibrary != nullptr)
        {
            fsyncOfLibrary(fd);
        }
        ::close(fd);
    }
    errno = savedErrno;
}

}

extern "C" void sync(void)
{
    typedef void (*SyncAll_T)(void);
    static const SyncAll_T next = reinterpret_cast<SyncAll_T>(::dlsym(RTLD_NEXT, "sync"));
    if (next != nullptr)
    {
        next();
    }
    SyncFlash();
}

extern "C" int syncfs(int Fd)
{
    static const Sync_T next = Next("syncfs");
    const int result = next != nullptr ? next(Fd) : (errno = ENOSYS, -1);
    SyncFlash();
    return result;
}
