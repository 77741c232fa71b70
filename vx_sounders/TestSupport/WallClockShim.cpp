// Preloaded (LD_PRELOAD) into the programs a test starts: the wall clock
// they read through time(), gettimeofday(), timespec_get() and
// clock_gettime() (CLOCK_REALTIME and its coarse form) is shifted by the
// whole seconds written in the file named by VX_TEST_WALL_CLOCK_OFFSET_FILE
// ("-3600"; missing or unreadable: 0). The file is read at every call, so
// a test steps the clock of running programs by rewriting it. The
// monotonic clock and every other clock are left alone.
//
// Built for the target with the project's flags: where time_t is made 64
// bits on a 32-bit target, the programs call the 64-bit entry points
// (__time64 and the like), which the declarations below then name too.

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

namespace
{

#if defined(__USE_TIME_BITS64) && __TIMESIZE == 32
#define VX_WALL_CLOCK_SYMBOL(Name) "__" Name "64"
#else
#define VX_WALL_CLOCK_SYMBOL(Name) Name
#endif

const char* const OFFSET_FILE_VARIABLE = "VX_TEST_WALL_CLOCK_OFFSET_FILE";

typedef time_t (*Time_T)(time_t*);
typedef int (*GetTimeOfDay_T)(struct timeval*, void*);
typedef int (*ClockGetTime_T)(clockid_t, struct timespec*);
typedef int (*TimespecGet_T)(struct timespec*, int);

// The next definition of Name after this library: the C library's (null
// where it has none; the call then fails as a missing clock would).
template <typename Function_T>
Function_T Next(const char* Name)
{
    return reinterpret_cast<Function_T>(::dlsym(RTLD_NEXT, Name));
}

// "-?[0-9]+" then anything; 0 for no number.
int64_t ParseSeconds(const char* Text, ssize_t Length)
{
    ssize_t at = 0;
    const bool negative = Length > 0 && Text[0] == '-';
    if (negative)
    {
        at = 1;
    }
    int64_t value = 0;
    for (; at < Length && Text[at] >= '0' && Text[at] <= '9' && value < INT64_C(100000000000000); ++at)
    {
        value = value * 10 + (Text[at] - '0');
    }
    return negative ? -value : value;
}

int64_t OffsetSeconds()
{
    const char* path = std::getenv(OFFSET_FILE_VARIABLE);
    if (path == nullptr)
    {
        return 0;
    }
    // What the clock functions leave in errno must not change.
    const int savedErrno = errno;
    int64_t offset = 0;
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd >= 0)
    {
        char text[32];
        const ssize_t length = ::read(fd, text, sizeof(text));
        offset = ParseSeconds(text, length);
        ::close(fd);
    }
    errno = savedErrno;
    return offset;
}

bool IsWallClock(clockid_t Clock)
{
    return Clock == CLOCK_REALTIME || Clock == CLOCK_REALTIME_COARSE;
}

}

extern "C" time_t time(time_t* Result) noexcept
{
    static const Time_T next = Next<Time_T>(VX_WALL_CLOCK_SYMBOL("time"));
    time_t now = next != nullptr ? next(nullptr) : static_cast<time_t>(-1);
    if (now != static_cast<time_t>(-1))
    {
        now = static_cast<time_t>(now + OffsetSeconds());
    }
    if (Result != nullptr)
    {
        *Result = now;
    }
    return now;
}

extern "C" int gettimeofday(struct timeval* Now, void* Zone) noexcept
{
    static const GetTimeOfDay_T next = Next<GetTimeOfDay_T>(VX_WALL_CLOCK_SYMBOL("gettimeofday"));
    const int result = next != nullptr ? next(Now, Zone) : -1;
    if (result == 0)
    {
        Now->tv_sec = static_cast<time_t>(Now->tv_sec + OffsetSeconds());
    }
    return result;
}

extern "C" int clock_gettime(clockid_t Clock, struct timespec* Now) noexcept
{
    static const ClockGetTime_T next = Next<ClockGetTime_T>(VX_WALL_CLOCK_SYMBOL("clock_gettime"));
    const int result = next != nullptr ? next(Clock, Now) : -1;
    if (result == 0 && IsWallClock(Clock))
    {
        Now->tv_sec = static_cast<time_t>(Now->tv_sec + OffsetSeconds());
    }
    return result;
}

extern "C" int timespec_get(struct timespec* Now, int Base) noexcept
{
    static const TimespecGet_T next = Next<TimespecGet_T>(VX_WALL_CLOCK_SYMBOL("timespec_get"));
    const int result = next != nullptr ? next(Now, Base) : 0;
    if (result == TIME_UTC)
    {
        Now->tv_sec = static_cast<time_t>(Now->tv_sec + OffsetSeconds());
    }
    return result;
}
