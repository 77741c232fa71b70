/*
 * Keeps a unit's task programs in two maps keyed by task name: the program objects, made on first
 * use, and the PIDs that Start records. Alive compares the recorded PID with what the program
 * object reports as running. DisplayedUnit joins such a set to two display peers on one namespace
 * pair, and UseDatabaseBackups separately prepares directories and environment variables.
 */
#include "UnitPrograms.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace vxtest
{

UnitPrograms::UnitPrograms(const std::string& PidDir, const NetworkNamespacePair& Net) : m_PidDir(PidDir), m_Net(Net)
{
}

TaskProgram& UnitPrograms::Program(const std::string& Name)
{
    // Indexing inserts a null pointer for a new name, which the next lines fill; later calls
    // return the same object until Clear destroys it.
    std::unique_ptr<TaskProgram>& program = m_Programs[Name];
    if (!program)
    {
        program.reset(new TaskProgram(m_PidDir));
    }
    return *program;
}

void UnitPrograms::Start(const std::string& Name, const std::string& Path)
{
    TaskProgram& program = Program(Name);
    m_Net.InSounder([&]() { program.Launch({Path}); });
    // A failed ASSERT returns from Start alone, before a PID is recorded.
    ASSERT_EQ(0, program.LauncherExitCode()) << program.ReadOutputToEnd();
    m_Pids[Name] = program.TaskPid(Name);
    ASSERT_GT(m_Pids[Name], 0) << Name;
}

bool UnitPrograms::Alive(const std::string& Name)
{
    const auto pid = m_Pids.find(Name);
    const std::vector<pid_t> running = Program(Name).Running();
    // A name that Start never recorded gives false, whatever Running lists.
    return pid != m_Pids.end() && std::find(running.begin(), running.end(), pid->second) != running.end();
}

void UnitPrograms::ReadAvailableOutput()
{
    for (auto& program : m_Programs)
    {
        program.second->ReadAvailableOutput();
    }
}

void UnitPrograms::Clear()
{
    m_Programs.clear();
}

DisplayedUnit::DisplayedUnit(const std::string& PidDir, unsigned int DataPort)
    : m_Net(),
      m_Display(m_Net, NetworkNamespacePair::DISPLAY_ADDRESS),
      m_Data(m_Net, "0.0.0.0", DataPort, false),
      m_Programs(PidDir, m_Net)
{
}

void UseDatabaseBackups(TempTree& Tree, EnvGuard& Env)
{
    for (const char* root : {"backup1", "backup2"})
    {
        Tree.MakeDir(std::string(root) + "/system");
        Tree.MakeDir(std::string(root) + "/ping");
    }
    Tree.MakeDir("reset");
    Env.Set("BACKUP1_ROOT", Tree.Path("backup1"));
    Env.Set("BACKUP2_ROOT", Tree.Path("backup2"));
    Env.Set("BACKUP_DATABASE_1_TAG_FILE", Tree.Path("backup1/TagFile.txt"));
    Env.Set("BACKUP_DATABASE_2_TAG_FILE", Tree.Path("backup2/TagFile.txt"));
    Env.Set("RESET_DATABASE_PATH", Tree.Path("reset"));
    Env.Set("RESET_DATABASE_FILENAME", "ResetDatabase");
}

}
