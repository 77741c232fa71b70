#include "FileVersion.h"

#include "FileFaults.h"

#include <atomic>

namespace
{

std::atomic<bool> g_TakeHeldVersions(false);

}

void CHeldFileVersion::TakeHeldVersions(bool Take)
{
    g_TakeHeldVersions.store(Take, std::memory_order_relaxed);
}

bool IsSettledVersion(const struct stat& Info)
{
    struct timespec now = {0, 0};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const int64_t ageMs = (static_cast<int64_t>(now.tv_sec) - Info.st_ctim.tv_sec) * 1000 +
                          (static_cast<int64_t>(now.tv_nsec) - Info.st_ctim.tv_nsec) / 1000000;
    return ageMs >= CHeldFileVersion::SETTLED_MS;
}

void CHeldFileVersion::Took(const struct stat& Info)
{
    m_Known = IsSettledVersion(Info);
    m_Version = FileVersion_T::Of(Info);
}

bool CHeldFileVersion::StillAt(const char* Path) const
{
    struct stat info;
    return m_Known && Path != nullptr && g_TakeHeldVersions.load(std::memory_order_relaxed) && FileFaults::StatPath(Path, info) == 0 && S_ISREG(info.st_mode) &&
           FileVersion_T::Of(info).Same(m_Version);
}
