#ifndef FILE_SIZE_SIGNAL_H
#define FILE_SIZE_SIGNAL_H

// A write past the process's file size limit (RLIMIT_FSIZE) raises SIGXFSZ,
// whose default action ends the process in the middle of the write. Every
// program of the system ignores it at start, so that such a write fails with
// EFBIG instead and the writer's failure path runs, as it does on a full
// disk.

namespace FileIO
{

void IgnoreFileSizeSignal();

}

#endif
