#ifndef RETRY_IO_H
#define RETRY_IO_H

// The one read and write loop of every layer (the sounder tasks, the display
// side's library and programs): a transfer interrupted by a signal (EINTR)
// or cut short goes on from where it stopped. Each call goes through the
// file layer's seam (FileFaults), so a test's injected failures and power
// cuts reach every writer that uses it.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace RetryIO
{

// Offset that means the descriptor's own position (read/write, not pread/pwrite).
constexpr off_t AT_POSITION = -1;

// Reads until Size bytes are in, the end of the file, or an error. Returns
// the bytes read; Error is 0, or the errno of the call that failed.
size_t Read(int Fd, void* Data, size_t Size, off_t Offset, int& Error);

// Reads from the descriptor's position until the end of the file (of a
// pipe: until the writer has closed it), an error, or Limit bytes: what was
// read. Error as Read's.
std::string ReadUpTo(int Fd, size_t Limit, int& Error);

// Writes until Size bytes are out or an error. Returns the bytes written;
// Error is 0, the errno of the call that failed, or EIO when the file
// took nothing.
size_t Write(int Fd, const void* Data, size_t Size, off_t Offset, int& Error);

// How many read or write calls of this process a signal has interrupted
// (and the transfer then took up again) since it started: a count that
// shows a signal landed inside a transfer, not beside it.
uint32_t InterruptedCalls();

}

#endif
