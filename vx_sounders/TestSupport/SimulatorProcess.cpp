#include "SimulatorProcess.h"

#include "TestSupport.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vxtest
{

SimulatorProcess::SimulatorProcess(const std::string& Program, const std::vector<std::string>& Arguments)
{
    std::vector<std::string> argv = {Program};
    argv.insert(argv.end(), Arguments.begin(), Arguments.end());
    argv = WrapForTarget(argv);
    int input[2];
    int output[2];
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
        std::vector<char*> args;
        for (std::string& word : argv)
        {
            args.push_back(&word[0]);
        }
        args.push_back(nullptr);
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
    std::string text;
    while (text.find("ready\n") == std::string::npos)
    {
        struct pollfd member = {m_Output, POLLIN, 0};
        char buffer[256];
        ssize_t count = 0;
        if (::poll(&member, 1, START_TIMEOUT_MS) <= 0 || (count = ::read(m_Output, buffer, sizeof(buffer))) <= 0)
        {
            return std::string();
        }
        text.append(buffer, static_cast<size_t>(count));
    }
    return text;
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
