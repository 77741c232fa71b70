#ifndef ERROR_HANDLER_SETUP_H
#define ERROR_HANDLER_SETUP_H

// What an error handler under test supervises: skeleton task programs with
// names and pipes of their own, started as the start-up scripts start them,
// the error handler's own pipe as a FIFO, and the database task's pipe as a
// FIFO held by a reader.

#include "FifoReader.h"
#include "TaskProgram.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace errorhandlertest
{

inline std::string Nul(const std::string& Command)
{
    return Command + '\0';
}

class ErrorHandlerSetup
{
public:
    ErrorHandlerSetup()
    {
        m_Env.UseTree(m_Tree);
        m_Env.Set("IPC_LED_TASK", m_Tree.Path("no-led-task.fifo"));
        m_OwnPipe = m_Tree.Path("errorhandler.fifo");
        if (::mkfifo(m_OwnPipe.c_str(), 0600) != 0)
        {
            throw std::runtime_error("mkfifo " + m_OwnPipe + ": " + std::strerror(errno));
        }
        m_Env.Set("IPC_ERROR_HANDLER_TASK", m_OwnPipe);
        m_Database.reset(new vxtest::FifoReader(m_Tree.Path("database.fifo")));
        m_Env.Set("IPC_DATABASE_TASK", m_Database->Path());
    }

    // Starts a skeleton task named Name on a FIFO of its own and waits for
    // its PID file; returns the forked task's pid.
    pid_t StartSkeleton(const std::string& Name)
    {
        const std::string variable = "IPC_" + Name;
        const std::string fifo = m_Tree.Path(Name + ".fifo");
        if (::mkfifo(fifo.c_str(), 0600) != 0)
        {
            throw std::runtime_error("mkfifo " + fifo + ": " + std::strerror(errno));
        }
        m_Env.Set(variable, fifo);
        m_Programs.emplace_back(new vxtest::TaskProgram(m_Tree.PidDir()));
        vxtest::TaskProgram& program = *m_Programs.back();
        program.Launch({SKELETON_TASK_PATH, "--pid-wait-ms", "20", "--pid-wait-attempts", "500", "--task-name",
                        Name, "--pipe-variable", variable});
        if (program.LauncherExitCode() != 0)
        {
            throw std::runtime_error("skeleton " + Name + " did not start: " + program.ReadOutputToEnd());
        }
        const pid_t pid = program.TaskPid(Name);
        if (pid <= 0)
        {
            throw std::runtime_error("no PID file of " + Name);
        }
        return pid;
    }

    // Stops a task as a hung task would be: it reads and answers nothing.
    static void Freeze(pid_t Task)
    {
        // Never 0 or below: that would stop the test's whole process group.
        if (Task <= 0 || ::kill(Task, SIGSTOP) != 0)
        {
            throw std::runtime_error("cannot stop task " + std::to_string(Task));
        }
    }

    vxtest::TempTree m_Tree;
    vxtest::EnvGuard m_Env;
    std::string m_OwnPipe;
    std::unique_ptr<vxtest::FifoReader> m_Database;
    // Every program of the run is killed (stopped ones too) with these.
    std::vector<std::unique_ptr<vxtest::TaskProgram>> m_Programs;
};

}

#endif
