#ifndef PROGRAM_LAUNCHER_H
#define PROGRAM_LAUNCHER_H

// Programs the upgrade task starts (the install script, the reboot
// program): always a fixed path started directly with an argument vector,
// never through a shell.

#include <sys/types.h>

#include <string>

namespace ProgramLauncher
{

// 0 when Path is a regular file (not a link) of this process's user that
// nobody else may write, so nobody else can choose what runs as this user;
// otherwise an errno value with *Reason set.
int CheckTrusted(const std::string& Path, std::string* Reason);

// Starts Path with the argument vector {Name} and the process's
// environment. 0 with *Child set, or the errno value of the start.
int Start(const std::string& Path, const std::string& Name, pid_t* Child);

// Waits for Child; its wait status in *Status. 0 or the errno of waitpid.
int Wait(pid_t Child, int* Status);

// "exit status N" or "killed by signal N", for log lines.
std::string DescribeStatus(int Status);

}

#endif
