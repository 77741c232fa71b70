#include "ProgramLauncher.h"

#include "FileOpen.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

extern char** environ;

namespace ProgramLauncher
{

int CheckTrusted(const std::string& Path, std::string* Reason)
{
    // Looked at on a descriptor of the file itself, opened through the file
    // layer: a link there is never followed, a FIFO never waited on.
    const FileIO::Opened_T opened = FileIO::Open(Path.c_str(), O_RDONLY, 0, FileIO::KIND_REGULAR);
    if (!opened.Opened())
    {
        *Reason = opened.m_Refusal != FileIO::NOT_REFUSED ? Path + " is not a regular file" : Path + " not found";
        return opened.m_Refusal != FileIO::NOT_REFUSED ? EPERM : opened.m_Error;
    }
    const struct stat& info = opened.m_Info;
    if (info.st_uid != ::geteuid())
    {
        *Reason = Path + " belongs to another user";
        return EPERM;
    }
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    {
        *Reason = Path + " may be written by other users";
        return EPERM;
    }
    Reason->clear();
    return 0;
}

int Start(const std::string& Path, const std::string& Name, pid_t* Child)
{
    std::string arg0 = Name;
    std::vector<char*> argv = {&arg0[0], nullptr};
    // Every descriptor of the task is close-on-exec: the program inherits
    // none of its files or sockets.
    return ::posix_spawn(Child, Path.c_str(), nullptr, nullptr, argv.data(), environ);
}

int Wait(pid_t Child, int* Status)
{
    while (::waitpid(Child, Status, 0) < 0)
    {
        if (errno != EINTR)
        {
            return errno;
        }
    }
    return 0;
}

std::string DescribeStatus(int Status)
{
    if (WIFEXITED(Status))
    {
        return "exit status " + std::to_string(WEXITSTATUS(Status));
    }
    if (WIFSIGNALED(Status))
    {
        return "killed by signal " + std::to_string(WTERMSIG(Status));
    }
    return "ended abnormally";
}

}
