/*
 * Judges directory paths by their '/'-separated parts and, where a path exists, by what realpath
 * makes of it. Refusal and Normal split a path into a vector of strings, while the containment
 * tests step through both paths in place with NextPart. Overlap rests on IsWithin, which tries the
 * text first and asks the file system only when the text says no. No state is kept between calls,
 * so an answer about links holds only for the moment of the call.
 */
#include "DirectoryVariables.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace DirectoryVariables
{

namespace
{

std::vector<std::string> Parts(const std::string& Path)
{
    std::vector<std::string> parts;
    size_t start = 0;
    // The bound includes the size itself, so a path ending in '/' gives one last empty part, which
    // is dropped; start then passes the size and ends the loop.
    while (start <= Path.size())
    {
        size_t slash = Path.find('/', start);
        if (slash == std::string::npos)
        {
            slash = Path.size();
        }
        const std::string part = Path.substr(start, slash - start);
        if (!part.empty() && part != ".")
        {
            parts.push_back(part);
        }
        start = slash + 1;
    }
    return parts;
}

// The next part of Path from At on, past repeated '/' and "." parts: its
// start and length in Part and Length, At then past it; false at the end.
bool NextPart(const char* Path, size_t& At, const char*& Part, size_t& Length)
{
    for (;;)
    {
        while (Path[At] == '/')
        {
            ++At;
        }
        if (Path[At] == '\0')
        {
            return false;
        }
        const size_t start = At;
        while (Path[At] != '\0' && Path[At] != '/')
        {
            ++At;
        }
        Part = Path + start;
        Length = At - start;
        if (Length != 1 || Part[0] != '.')
        {
            return true;
        }
    }
}

// False when realpath fails, as for a path that does not exist yet; Resolved is then untouched.
bool Resolve(const char* Path, std::string* Resolved)
{
    char resolved[PATH_MAX];
    if (::realpath(Path, resolved) == nullptr)
    {
        return false;
    }
    *Resolved = resolved;
    return true;
}

}

const char* Refusal(const char* Path)
{
    if (Path == nullptr)
    {
        return "is not set";
    }
    if (Path[0] == '\0')
    {
        return "is empty";
    }
    if (Path[0] != '/')
    {
        return "is not an absolute path";
    }
    const std::vector<std::string> parts = Parts(Path);
    if (parts.empty())
    {
        return "is the root directory";
    }
    for (const std::string& part : parts)
    {
        if (part == "..")
        {
            return "holds a '..' part";
        }
    }
    std::string resolved;
    // Catches a link that leads to the root. A path that cannot be resolved is not refused for
    // that, so a directory still to be created passes.
    if (Resolve(Path, &resolved) && resolved == "/")
    {
        return "is the root directory";
    }
    return nullptr;
}

std::string Normal(const char* Path)
{
    std::string normal;
    for (const std::string& part : Parts(Path != nullptr ? Path : ""))
    {
        normal += "/" + part;
    }
    return normal.empty() ? "/" : normal;
}

bool IsWithinAsWritten(const char* Inner, const char* Outer)
{
    if (Inner == nullptr || Outer == nullptr)
    {
        return false;
    }
    size_t inner = 0;
    size_t outer = 0;
    const char* innerPart = nullptr;
    const char* outerPart = nullptr;
    size_t innerLength = 0;
    size_t outerLength = 0;
    // Comparing whole parts keeps "/data/ab" out of "/data/a": the second parts have lengths 2 and
    // 1. An Outer without parts, such as "/", skips the loop and holds every non-null Inner.
    while (NextPart(Outer, outer, outerPart, outerLength))
    {
        if (!NextPart(Inner, inner, innerPart, innerLength) || innerLength != outerLength ||
            std::memcmp(innerPart, outerPart, innerLength) != 0)
        {
            return false;
        }
    }
    return true;
}

bool IsWithin(const char* Inner, const char* Outer)
{
    if (IsWithinAsWritten(Inner, Outer))
    {
        return true;
    }
    if (Inner == nullptr || Outer == nullptr)
    {
        return false;
    }
    char inner[PATH_MAX];
    char outer[PATH_MAX];
    // Both paths must resolve, otherwise the answer stays false.
    return ::realpath(Inner, inner) != nullptr && ::realpath(Outer, outer) != nullptr &&
           IsWithinAsWritten(inner, outer);
}

bool Overlap(const char* A, const char* B)
{
    return IsWithin(A, B) || IsWithin(B, A);
}

}
