#ifndef FILE_TREE_OPERATIONS_H
#define FILE_TREE_OPERATIONS_H

// File-system operations of the OS-services factory, done with system calls
// and never through a shell, so paths and names are always taken literally.
// Each returns 0 or the errno of the first failure.

#include <dirent.h>
#include <sys/types.h>

#include <string>

namespace FileTreeOperations
{

// Dir and Name joined with exactly one "/" between them: trailing slashes
// of Dir are dropped first (a Dir of slashes only stands for "/").
std::string JoinPath(const std::string& Dir, const std::string& Name);

// True when Entry of the open Directory is a regular file (not a link, a
// directory or a device), asking the file system where the listing gives
// no type.
bool IsRegularEntry(DIR* Directory, const struct dirent* Entry);

// Removes Path and, for a directory, everything below it; a symbolic link
// is removed, never followed. A missing Path is not an error. "/" is
// refused (EINVAL).
int RemoveTree(const char* Path);

// Creates the directory Path with every missing parent; an existing
// directory is not an error.
int MakePath(const char* Path, mode_t Mode);

// Copies the entries of directory From into the existing directory To,
// recursively, keeping modes, times and (where permitted) owners. Entries
// whose names begin with '.' directly inside From are left out; below them
// everything is copied. Copying a directory into itself is refused (EINVAL).
// Regular files are copied as the record files are read and written: each
// source under a read lock, each destination under a write lock. A lock that
// another process keeps held for about 100 ms fails that file with EAGAIN;
// the other entries are still copied and the first failure is returned.
int CopyDirectoryContents(const char* From, const char* To);

// Copies the file From over To (into it when To is a directory), replacing
// a destination that cannot be opened for writing. A directory as From
// gives EISDIR; From and To being the same file gives EINVAL.
int CopyOneFile(const char* From, const char* To);

// Renames From to To (into it when To is a directory), across file systems
// by copying (keeping modes and times) and then removing From.
int MoveEntry(const char* From, const char* To);

// Creates the symbolic link Link (or Link/<last part of Target> when Link
// is a directory) pointing at Target, which is stored as given.
int MakeSymbolicLink(const char* Target, const char* Link);

// Removes (recursively) every entry of directory Dir whose name matches the
// pattern Name as the shell's wildcards would (fnmatch, '*' and '?' do not
// match a leading '.'); when nothing matches, the entry named exactly Name
// is removed if it exists. Name is used only inside Dir: the caller refuses
// names holding '/' or "..". A missing Dir is not an error.
int RemoveMatching(const char* Dir, const char* Name);

// Starts "cp -f -- From To" as a child process and returns at once; a
// detached thread waits for the child so it never stays a zombie. Returns
// 0 when the copy was started, else the errno of the start.
int StartBackgroundCopy(const char* From, const char* To);

// Waits until every copy started by StartBackgroundCopy has ended.
void WaitForBackgroundCopies();

}

#endif
