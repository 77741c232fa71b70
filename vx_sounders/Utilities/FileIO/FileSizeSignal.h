#ifndef FILE_SIZE_SIGNAL_H
#define FILE_SIZE_SIGNAL_H

// A write past the process's file size limit (RLIMIT_FSIZE) raises SIGXFSZ,
// whose default action ends the process at once, mid-write and with nothing
// said. Every program of the system ignores it first thing in main: the
// write then fails with EFBIG, and the writer's own failure path runs (the
// old file kept, the failure reported), as for a full file system.

namespace FileIO
{

// Sets SIGXFSZ to be ignored (sigaction with SIG_IGN). A program that
// starts another inherits the setting, as exec keeps ignored signals.
void IgnoreFileSizeSignal();

}

#endif
