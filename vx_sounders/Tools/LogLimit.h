#ifndef LOG_LIMIT_H
#define LOG_LIMIT_H

// The logs of the run's programs (their output, appended to a file of the
// run's root through a descriptor each program holds) kept within a limit
// however long the run goes on: a log grown past it is copied to
// "<log>.1", in place of the one before, and emptied where it stands. Its
// writers append (O_APPEND), so they go on at its new start, leaving no
// hole; a follower of it reads on from there (CLogFollower). A line
// written between the copy and the emptying is lost.

#include <sys/types.h>

#include <string>

// True when the file at Path was within Limit, or has been copied aside
// and emptied.
bool KeepLogWithin(const std::string& Path, off_t Limit);

#endif
