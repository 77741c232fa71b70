#include "DirectoryVariables.h"

#include <climits>
#include <cstdlib>
#include <vector>

namespace DirectoryVariables
{

namespace
{

std::vector<std::string> Parts(const std::string& Path)
{
    std::vector<std::string> parts;
    size_t start = 0;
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

bool IsWithinText(const std::string& Inner, const std::string& Outer)
{
    if (Inner.compare(0, Outer.size(), Outer) != 0)
    {
        return false;
    }
    return Inner.size() == Outer.size() || Outer == "/" || Inner[Outer.size()] == '/';
}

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

bool IsWithin(const char* Inner, const char* Outer)
{
    if (Inner == nullptr || Outer == nullptr)
    {
        return false;
    }
    if (IsWithinText(Normal(Inner), Normal(Outer)))
    {
        return true;
    }
    std::string inner;
    std::string outer;
    return Resolve(Inner, &inner) && Resolve(Outer, &outer) && IsWithinText(inner, outer);
}

bool Overlap(const char* A, const char* B)
{
    return IsWithin(A, B) || IsWithin(B, A);
}

}
