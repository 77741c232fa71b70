#ifndef DATABASE_DIRECTORIES_H
#define DATABASE_DIRECTORIES_H

#include <string>

// Checks on the directories that the database task copies into and empties,
// all taken from environment variables: a value that would make a command
// empty or overwrite the wrong tree is refused before anything is touched.
namespace DatabaseDirectories
{

// Why Path cannot name a database directory ("is not set", "is empty", "is
// not an absolute path", "is the root directory", "holds a '..' part"); null
// when it can.
const char* Refusal(const char* Path);

// Path with repeated and trailing '/' and "." parts taken out ("/a//./b/" ->
// "/a/b"); for a Path that Refusal accepts.
std::string Normal(const char* Path);

// True when Inner is Outer or lies below it, as written or, where both exist,
// as the file system resolves them (links followed).
bool IsWithin(const char* Inner, const char* Outer);

// True when either of A and B is the other or lies below it.
bool Overlap(const char* A, const char* B);

}

#endif
