/*
 * Moves a whole buffer to or from a descriptor, repeating the system call because one call may
 * transfer fewer bytes than asked. Both functions return the bytes done and leave the errno of a
 * failure in Error, so a short count from Read with Error 0 means end of file. AT_POSITION uses
 * the descriptor's own position; other offsets leave that position alone.
 */
#include "RetryIO.h"

#include <unistd.h>

#include <cerrno>

namespace RetryIO
{

size_t Read(int Fd, void* Data, size_t Size, off_t Offset, int& Error)
{
    Error = 0;
    char* bytes = static_cast<char*>(Data);
    size_t done = 0;
    while (done < Size)
    {
        const ssize_t n = Offset == AT_POSITION
                              ? ::read(Fd, bytes + done, Size - done)
                              : ::pread(Fd, bytes + done, Size - done, Offset + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR)
        {
            continue;
        }
        if (n < 0)
        {
            Error = errno;
            break;
        }
        if (n == 0)
        {
            break;
        }
        done += static_cast<size_t>(n);
    }
    return done;
}

size_t Write(int Fd, const void* Data, size_t Size, off_t Offset, int& Error)
{
    Error = 0;
    const char* bytes = static_cast<const char*>(Data);
    size_t done = 0;
    while (done < Size)
    {
        const ssize_t n = Offset == AT_POSITION
                              ? ::write(Fd, bytes + done, Size - done)
                              : ::pwrite(Fd, bytes + done, Size - done, Offset + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR)
        {
            continue;
        }
        // Taking zero bytes without an error would repeat for ever, so it ends the write as EIO.
        if (n <= 0)
        {
            Error = n < 0 ? errno : EIO;
            break;
        }
        done += static_cast<size_t>(n);
    }
    return done;
}

}
