// A test program's stand-in, linked with the orphan guard as every test
// program is: it starts the daemon given (a program whose first process
// ends, leaving its forked task), once with its own environment and once
// with none, prints what the test needs to know, and waits until it is
// killed or its input ends.
//   guardian <pid>     its guardian
//   token <token>      its owner token
//   marked <pid>       the daemon started with its environment
//   unmarked <pid>     the daemon started with none
//   ready
#include "OrphanGuard.h"
#include "TestSupport.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace
{

// Starts Daemon with the environment Envp; the pid its first process
// printed, or -1.
long StartDaemon(const std::string& Daemon, char** Envp)
{
    const std::vector<std::string> words = vxtest::WrapForTarget({Daemon});
    std::vector<char*> argv = vxtest::ExecArguments(words);
    int output[2];
    if (::pipe(output) != 0)
    {
        return -1;
    }
    const pid_t first = ::fork();
    if (first == 0)
    {
        ::dup2(output[1], STDOUT_FILENO);
        ::close(output[0]);
        ::close(output[1]);
        ::execvpe(argv[0], argv.data(), Envp);
        ::_exit(127);
    }
    ::close(output[1]);
    std::string printed;
    char block[64];
    ssize_t count = 0;
    while ((count = ::read(output[0], block, sizeof(block))) > 0)
    {
        printed.append(block, static_cast<size_t>(count));
    }
    ::close(output[0]);
    int status = 0;
    if (first < 0 || ::waitpid(first, &status, 0) != first || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    {
        return -1;
    }
    return std::strtol(printed.c_str(), nullptr, 10);
}

}

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        return 2;
    }
    char* none[] = {nullptr};
    const long marked = StartDaemon(argv[1], environ);
    const long unmarked = StartDaemon(argv[1], none);
    std::printf("guardian %ld\ntoken %s\nmarked %ld\nunmarked %ld\nready\n", static_cast<long>(vxtest::GuardianPid()),
                vxtest::OwnerToken().c_str(), marked, unmarked);
    std::fflush(stdout);
    char byte = 0;
    while (::read(STDIN_FILENO, &byte, 1) > 0)
    {
    }
    return 0;
}
