#ifndef DIRECTORY_ENTRIES_H
#define DIRECTORY_ENTRIES_H

// The names in a directory that the run looks through: its lock files, the
// named network namespaces, /proc, the unit's PID files.

#include <string>
#include <vector>

// The names in Dir, without "." and ".."; none when it cannot be read.
std::vector<std::string> DirectoryEntries(const std::string& Dir);

#endif
