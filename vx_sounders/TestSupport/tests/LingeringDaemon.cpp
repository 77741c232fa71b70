// A daemon as the tasks are: its first process prints the pid of the
// process it forked and ends; that one, in a session of its own with its
// standard streams on /dev/null, sleeps until it is killed.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

int main()
{
    const pid_t daemon = ::fork();
    if (daemon < 0)
    {
        return 1;
    }
    if (daemon > 0)
    {
        std::printf("%ld\n", static_cast<long>(daemon));
        return 0;
    }
    ::setsid();
    const int null = ::open("/dev/null", O_RDWR);
    for (int fd = 0; fd <= 2; ++fd)
    {
        ::dup2(null, fd);
    }
    for (;;)
    {
        ::pause();
    }
}
