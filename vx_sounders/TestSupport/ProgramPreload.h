#ifndef VX_PROGRAM_PRELOAD_H
#define VX_PROGRAM_PRELOAD_H

#include "TestSupport.h"

#include <string>

namespace vxtest
{

// Every program started (through WrapForTarget) while Env holds runs with
// Library preloaded (LD_PRELOAD, after any preloaded already), before the
// sanitizer runtime, which is told not to mind: a test's shim of a few C
// library calls, built without the sanitizers. Throws when Library is not
// built.
void PreloadIntoPrograms(EnvGuard& Env, const std::string& Library);

// The fsyncs of the programs a test starts, slowed as a unit's flash may
// slow them: every fsync (and fdatasync) of a file named FileName, in any
// directory, takes Milliseconds longer (the shim SlowSyncShim.cpp, through
// VX_TEST_SLOW_SYNC_NAME and VX_TEST_SLOW_SYNC_MS). Whatever a program
// holds while it syncs that file, it holds that long.
void SlowSyncsOf(EnvGuard& Env, const std::string& FileName, int Milliseconds);

// The same for some programs only: the shim preloaded into every program,
// and the syncs slowed in those started while a SlowSyncsWhile lives.
void PreloadSlowSyncShim(EnvGuard& Env);
class SlowSyncsWhile
{
public:
    SlowSyncsWhile(EnvGuard& Env, const std::string& FileName, int Milliseconds);
    ~SlowSyncsWhile();
    SlowSyncsWhile(const SlowSyncsWhile&) = delete;
    SlowSyncsWhile& operator=(const SlowSyncsWhile&) = delete;

private:
    EnvGuard& m_Env;
};

}

#endif
