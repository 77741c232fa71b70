/*
 * Runs a child program with one pipe on its standard input and another on its standard output, and
 * gathers what it prints in one growing text. The constructor forks and executes the program.
 * Reading goes through ReadOutputFor, which appends to m_Text; ReadOutputUntil and WaitForReady
 * search that text. Stop and the destructor both end in Wait, which forgets the process id before
 * it reaps.
 */
#include "SimulatorProcess.h"

#include "ProgressDeadline.h"
#include "TestSupport.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

namespace vxtest
{

SimulatorProcess::SimulatorProcess(const std::string& Program, const std::vector<std::string>& Arguments,
                                   Errors_T Errors)
{
    std::vector<std::string> argv = {Program};
    argv.insert(argv.end(), Arguments.begin(), Arguments.end());
    argv = WrapForTarget(argv);
    // Made before the fork (see ExecArguments).
    std::vector<char*> args = ExecArguments(argv);
    int input[2];
    int output[2];
    // Close-on-exec keeps the test's pipe ends out of the program; the copies that dup2 makes lack
    // the flag and stay open.
    if (::pipe2(input, O_CLOEXEC) != 0)
    {
        return;
    }
    if (::pipe2(output, O_CLOEXEC) != 0)
    {
        ::close(input[0]);
        ::close(input[1]);
        return;
    }
    m_Pid = ::fork();
    if (m_Pid == 0)
    {
        ::dup2(input[0], STDIN_FILENO);
        ::dup2(output[1], STDOUT_FILENO);
        if (Errors == ERRORS_IN_OUTPUT)
        {
            ::dup2(output[1], STDERR_FILENO);
        }
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    ::close(input[0]);
    ::close(output[1]);
    m_Input = input[1];
    m_Output = output[0];
}

SimulatorProcess::~SimulatorProcess()
{
    // After Stop the id is -1, so a child already reaped is not signalled again under an id the
    // system may have reused.
    if (m_Pid > 0)
    {
        ::kill(m_Pid, SIGKILL);
        Wait();
    }
    for (int fd : {m_Input, m_Output})
    {
        if (fd >= 0)
        {
            ::close(fd);
        }
    }
}

std::string SimulatorProcess::WaitForReady()
{
    const std::string READY = "ready\n";
    return ReadOutputUntil(READY) ? m_Text.substr(0, m_Text.find(READY) + READY.size()) : std::string();
}

bool SimulatorProcess::ReadOutputUntil(const std::string& Text)
{
    const int LOOK_MS = 100;
    ProgressDeadline deadline;
    while (m_Text.find(Text) == std::string::npos)
    {
        if (deadline.Passed() || !ReadOutputFor(deadline.RemainingMs(LOOK_MS)))
        {
            // The last read may have brought Text even though the output ended or the time ran
            // out.
            return m_Text.find(Text) != std::string::npos;
        }
    }
    return true;
}

bool SimulatorProcess::ReadOutputFor(int Ms)
{
    typedef std::chrono::steady_clock Clock_T;
    const Clock_T::time_point end = Clock_T::now() + std::chrono::milliseconds(Ms);
    for (;;)
    {
        const long long left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock_T::now()).count();
        struct pollfd member = {m_Output, POLLIN, 0};
        // The time left is worked out against a fixed end, so a program that keeps printing cannot
        // stretch the wait. A timeout and a failed poll both return true: the output has not been
        // seen to end.
        if (left <= 0 || ::poll(&member, 1, static_cast<int>(left)) <= 0)
        {
            return true;
        }
        char buffer[4096];
        const ssize_t count = ::read(m_Output, buffer, sizeof(buffer));
        if (count <= 0)
        {
            return false;
        }
        m_Text.append(buffer, static_cast<size_t>(count));
    }
}

bool SimulatorProcess::Command(const std::string& Line)
{
    const std::string text = Line + "\n";
    return ::write(m_Input, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

int SimulatorProcess::Stop(int Signal)
{
    if (m_Pid > 0 && Signal != 0)
    {
        ::kill(m_Pid, Signal);
    }
    return Wait();
}

int SimulatorProcess::Wait()
{
    if (m_Pid <= 0)
    {
        return -1;
    }
    int status = 0;
    const pid_t pid = m_Pid;
    m_Pid = -1;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
    {
        return -1;
    }
    return WEXITSTATUS(status);
}

}
