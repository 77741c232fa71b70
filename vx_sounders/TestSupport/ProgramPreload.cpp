#include "ProgramPreload.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace vxtest
{

namespace
{

// What the shim (SlowSyncShim.cpp) reads.
const char* const SLOW_SYNC_NAME = "VX_TEST_SLOW_SYNC_NAME";
const char* const SLOW_SYNC_MS = "VX_TEST_SLOW_SYNC_MS";

std::string WithExisting(const char* Variable, const std::string& Value, const char* Separator)
{
    const char* existing = std::getenv(Variable);
    return existing != nullptr && existing[0] != '\0' ? std::string(existing) + Separator + Value : Value;
}

}

void PreloadIntoPrograms(EnvGuard& Env, const std::string& Library)
{
    if (::access(Library.c_str(), R_OK) != 0)
    {
        throw std::runtime_error("the library " + Library + " is not built: " + std::strerror(errno));
    }
    Env.Set("LD_PRELOAD", WithExisting("LD_PRELOAD", Library, ":"));
    // The sanitizer runtime wants to be the first library of a program it
    // is linked into; the preloaded library comes before it and uses none
    // of it.
    Env.Set("ASAN_OPTIONS", WithExisting("ASAN_OPTIONS", "verify_asan_link_order=0", ":"));
}

void SlowSyncsOf(EnvGuard& Env, const std::string& FileName, int Milliseconds)
{
    PreloadSlowSyncShim(Env);
    Env.Set(SLOW_SYNC_NAME, FileName);
    Env.Set(SLOW_SYNC_MS, std::to_string(Milliseconds));
}

void PreloadSlowSyncShim(EnvGuard& Env)
{
    PreloadIntoPrograms(Env, VX_SLOW_SYNC_SHIM_PATH);
}

SlowSyncsWhile::SlowSyncsWhile(EnvGuard& Env, const std::string& FileName, int Milliseconds) : m_Env(Env)
{
    m_Env.Set(SLOW_SYNC_NAME, FileName);
    m_Env.Set(SLOW_SYNC_MS, std::to_string(Milliseconds));
}

SlowSyncsWhile::~SlowSyncsWhile()
{
    m_Env.Unset(SLOW_SYNC_NAME);
    m_Env.Unset(SLOW_SYNC_MS);
}

}
