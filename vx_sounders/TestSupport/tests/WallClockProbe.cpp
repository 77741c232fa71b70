// For every line on its standard input, prints one line of the clocks as
// this process reads them, in whole seconds:
//   time() gettimeofday() timespec_get() CLOCK_REALTIME CLOCK_MONOTONIC
//   and the seconds a CElapsedTimer started at the program's start shows.
// Tests start it under a stepped wall clock.
#include "ElapsedTimer.h"

#include <sys/time.h>
#include <time.h>

#include <cstdio>

int main()
{
    const CElapsedTimer sinceStart;
    char line[64];
    while (std::fgets(line, sizeof(line), stdin) != nullptr)
    {
        struct timeval ofDay = {};
        struct timespec utc = {};
        struct timespec real = {};
        struct timespec monotonic = {};
        const time_t now = time(nullptr);
        gettimeofday(&ofDay, nullptr);
        timespec_get(&utc, TIME_UTC);
        clock_gettime(CLOCK_REALTIME, &real);
        clock_gettime(CLOCK_MONOTONIC, &monotonic);
        std::printf("%lld %lld %lld %lld %lld %d\n", static_cast<long long>(now), static_cast<long long>(ofDay.tv_sec),
                    static_cast<long long>(utc.tv_sec), static_cast<long long>(real.tv_sec),
                    static_cast<long long>(monotonic.tv_sec), sinceStart.GetElapsedSeconds());
        std::fflush(stdout);
    }
    return 0;
}
