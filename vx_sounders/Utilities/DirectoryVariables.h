#ifndef DIRECTORY_VARIABLES_H
#define DIRECTORY_VARIABLES_H

#include <string>

// Checks on the directories that tasks write into, copy into and empty, all
// taken from environment variables (the database task's trees, the store of
// recordings): a value that would make a command empty or write into or
// overwrite the wrong tree is refused before anything is touched.
namespace DirectoryVariables
{

// Why Path cannot name such a directory ("is not set", "is empty", "is not
// an absolute path", "is the root directory", "holds a '..' part"); null
// when it can.
const char* Refusal(const char* Path);

// Path with repeated and trailing '/' and "." parts taken out ("/a//./b/" ->
// "/a/b"); for a Path that Refusal accepts.
std::string Normal(const char* Path);

// True when Inner is Outer or lies below it, as written or, where both exist,
// as the file system resolves them (links followed). Neither allocates.
bool IsWithin(const char* Inner, const char* Outer);
// The same as written only: no system call.
bool IsWithinAsWritten(const char* Inner, const char* Outer);

// True when either of A and B is the other or lies below it.
bool Overlap(const char* A, const char* B);

}

#endif
