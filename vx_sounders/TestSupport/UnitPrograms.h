#ifndef VX_UNIT_PROGRAMS_H
#define VX_UNIT_PROGRAMS_H

#include "DisplayPeer.h"
#include "NetworkNamespacePair.h"
#include "TaskProgram.h"
#include "TestSupport.h"

#include <sys/types.h>

#include <map>
#include <memory>
#include <string>

namespace vxtest
{

// The task programs of one unit under test, each known by its task name
// and started in the sounder's namespace of a pair. Every program still
// running ends with the object (or Clear), before the namespaces go.
class UnitPrograms
{
public:
    UnitPrograms(const std::string& PidDir, const NetworkNamespacePair& Net);
    UnitPrograms(const UnitPrograms&) = delete;
    UnitPrograms& operator=(const UnitPrograms&) = delete;

    // The program of the task Name (made on first use, not started).
    TaskProgram& Program(const std::string& Name);
    // Starts Path and waits for the PID file of its task Name; a test
    // failure (ASSERT_NO_FATAL_FAILURE around it) when it does not start.
    void Start(const std::string& Name, const std::string& Path);
    // Whether the task Name still runs (a zombie has ended).
    bool Alive(const std::string& Name);
    // Takes in what every program has printed, so that none blocks on
    // its output.
    void ReadAvailableOutput();
    void Clear();

private:
    std::string m_PidDir;
    const NetworkNamespacePair& m_Net;
    std::map<std::string, std::unique_ptr<TaskProgram>> m_Programs;
    std::map<std::string, pid_t> m_Pids;
};

// A unit under test with a display: the sounder's and the display's
// namespaces of a pair, the display's socket for what it sends (from its
// address) and its listener on the data port, and the unit's programs,
// which end first.
struct DisplayedUnit
{
    DisplayedUnit(const std::string& PidDir, unsigned int DataPort);

    NetworkNamespacePair m_Net;
    DisplayPeer m_Display;
    DisplayPeer m_Data;
    UnitPrograms m_Programs;
};

// The database task's backups in Tree: two roots (each with the persisted
// tree's system and ping directories), their tag files, and the directory
// of the reset marker, named in Env.
void UseDatabaseBackups(TempTree& Tree, EnvGuard& Env);

}

#endif
