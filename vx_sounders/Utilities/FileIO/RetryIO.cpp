/*
 * Moves whole buffers through a descriptor, resuming after interruptions and partial transfers.
 * Read and Write each wrap a FileFaults call in a lambda that Transfer repeats for the remainder;
 * ReadUpTo grows a string through Read. The interruption count is the only state kept between
 * calls.
 */
#include "RetryIO.h"

#include "FileFaults.h"

#include <atomic>
#include <cerrno>

namespace RetryIO
{

namespace
{

std::atomic<uint32_t> s_InterruptedCalls(0);

// The one loop: Call moves up to Count bytes at Done from the start and
// returns what read/write (or pread/pwrite) return. An empty transfer ends a
// read (end of file) and fails a write (EIO).
template <typename CALL>
size_t Transfer(size_t Size, bool EmptyFails, int& Error, CALL Call)
{
    Error = 0;
    size_t done = 0;
    while (done < Size)
    {
        const ssize_t n = Call(done, Size - done);
        if (n < 0 && errno == EINTR)
        {
            // Relaxed order is enough, as the count guards no other data.
            s_InterruptedCalls.fetch_add(1, std::memory_order_relaxed);
            continue;
        }
        if (n < 0)
        {
            Error = errno;
            break;
        }
        if (n == 0)
        {
            Error = EmptyFails ? EIO : 0;
            break;
        }
        done += static_cast<size_t>(n);
    }
    return done;
}

}

size_t Read(int Fd, void* Data, size_t Size, off_t Offset, int& Error)
{
    char* bytes = static_cast<char*>(Data);
    return Transfer(Size, false, Error, [=](size_t Done, size_t Count) {
        // AT_POSITION stays -1 for every piece: adding Done would make it a real offset, 99 after
        // 100 bytes.
        return FileFaults::Read(Fd, bytes + Done, Count, Offset == AT_POSITION ? -1 : Offset + static_cast<off_t>(Done));
    });
}

std::string ReadUpTo(int Fd, size_t Limit, int& Error)
{
    const size_t BLOCK = 4096;
    std::string text;
    Error = 0;
    while (text.size() < Limit && Error == 0)
    {
        const size_t at = text.size();
        // A Limit of 10000 is asked for as 4096, 4096, then 1808 bytes.
        const size_t want = Limit - at < BLOCK ? Limit - at : BLOCK;
        text.resize(at + want);
        const size_t got = Read(Fd, &text[at], want, AT_POSITION, Error);
        // Drops the zero bytes resize added that Read did not fill, also after an error.
        text.resize(at + got);
        // Read comes back short only at the end or on an error.
        if (got < want)
        {
            break;
        }
    }
    return text;
}

size_t Write(int Fd, const void* Data, size_t Size, off_t Offset, int& Error)
{
    const char* bytes = static_cast<const char*>(Data);
    return Transfer(Size, true, Error, [=](size_t Done, size_t Count) {
        return FileFaults::Write(Fd, bytes + Done, Count, Offset == AT_POSITION ? -1 : Offset + static_cast<off_t>(Done));
    });
}

uint32_t InterruptedCalls()
{
    return s_InterruptedCalls.load(std::memory_order_relaxed);
}

}
