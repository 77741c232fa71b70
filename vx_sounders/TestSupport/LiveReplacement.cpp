/*
 * Forks a child that begins replacing a file and then stops short of the commit, so a test can act
 * while the temporary exists. One pipe carries the temporary's path to the parent, the other the
 * byte that releases the child. The constructor returns once the path has arrived or the child has
 * ended, and Finish reads the outcome from the exit status.
 */
#include "LiveReplacement.h"

#include "FileReplace.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace vxtest
{

LiveReplacement::LiveReplacement(const std::string& Path, const std::string& Content)
{
    int told[2];
    int said[2];
    if (::pipe2(told, O_CLOEXEC) != 0)
    {
        return;
    }
    if (::pipe2(said, O_CLOEXEC) != 0)
    {
        ::close(told[0]);
        ::close(told[1]);
        return;
    }
    m_Child = ::fork();
    if (m_Child == 0)
    {
        FileIO::Replacement replacement(Path, FileIO::ReplaceOptions_T());
        const bool begun = replacement.Begin() == 0 && replacement.Write(Content.data(), Content.size()) == 0;
        const std::string temporary = begun ? replacement.TemporaryPath() : std::string();
        const bool sent = ::write(said[1], temporary.c_str(), temporary.size() + 1) > 0;
        char go = 0;
        const bool committed = sent && ::read(told[0], &go, 1) == 1 && replacement.Commit() == 0;
        ::_exit(begun && committed ? 0 : 1);
    }
    ::close(told[0]);
    ::close(said[1]);
    m_Tell = told[1];
    char name[PATH_MAX] = "";
    const ssize_t got = m_Child > 0 ? ::read(said[0], name, sizeof(name) - 1) : -1;
    ::close(said[0]);
    // The child sends the terminating NUL too, so a failed begin arrives as 1 byte and leaves
    // m_Temporary empty.
    if (got > 1)
    {
        m_Temporary = name;
    }
}

LiveReplacement::~LiveReplacement()
{
    Finish();
}

bool LiveReplacement::Finish()
{
    if (m_Child <= 0)
    {
        return false;
    }
    const char go = 1;
    const bool told = ::write(m_Tell, &go, 1) == 1;
    ::close(m_Tell);
    int status = 0;
    while (::waitpid(m_Child, &status, 0) < 0 && errno == EINTR)
    {
    }
    // Marks the child as reaped: a second call, such as the destructor's, returns false at once.
    m_Child = -1;
    return told && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}
