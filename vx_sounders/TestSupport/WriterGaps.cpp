/*
 * Turns observed writes into stretches of silence and judges whether a reader's reports fit into
 * them. Wrote closes the open stretch and begins the next; Look calls it when the file's metadata
 * differs, and Stopped marks the open stretch. ReportsPossible and Unexplained work on the closed
 * stretches plus the open one, and BoundsSaid extracts bounds from program output in the form
 * Unexplained takes.
 */
#include "WriterGaps.h"

#include "TestSupport.h"

#include <algorithm>
#include <cstdlib>
#include <functional>

namespace vxtest
{

namespace
{

// The reader's own clock counts whole milliseconds: an age it takes as one
// past its bound may be a little short of it.
const std::chrono::milliseconds GAP_READER_ROUNDING(2);

// A replacement by rename shows in the inode, a rewrite in place in the size or the times.
bool GapSameVersion(const struct stat& A, const struct stat& B)
{
    return A.st_dev == B.st_dev && A.st_ino == B.st_ino && A.st_size == B.st_size &&
           A.st_mtim.tv_sec == B.st_mtim.tv_sec && A.st_mtim.tv_nsec == B.st_mtim.tv_nsec &&
           A.st_ctim.tv_sec == B.st_ctim.tv_sec && A.st_ctim.tv_nsec == B.st_ctim.tv_nsec;
}

// Adds the rounding before truncating: 999.4 ms becomes 1001.
int64_t GapMilliseconds(WriterGaps::Clock_T::duration Length)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Length + GAP_READER_ROUNDING).count();
}

}

WriterGaps::WriterGaps()
    : m_OpenBegin(Clock_T::now()), m_Stopped(false), m_StoppedAt(), m_Looked(false), m_LookedAt(), m_Present(false),
      m_Version()
{
}

void WriterGaps::Wrote(Clock_T::time_point Before, Clock_T::time_point After)
{
    // Neighbouring stretches overlap by the time the write may have taken: writes within 100-103
    // and 600-604 leave a stretch from 100 to 604.
    m_Closed.push_back(Stretch_T{m_OpenBegin, After, m_Stopped, m_StoppedAt});
    m_OpenBegin = Before;
    m_Stopped = false;
}

void WriterGaps::Look(const std::string& Path)
{
    const Clock_T::time_point before = Clock_T::now();
    struct stat info = {};
    const bool present = ::lstat(Path.c_str(), &info) == 0;
    const Clock_T::time_point after = Clock_T::now();
    // The first look has nothing to compare with and only records; two looks that both find no
    // file count as no change.
    if (m_Looked && (present != m_Present || (present && !GapSameVersion(info, m_Version))))
    {
        // Needs the previous look's time, so it must run before m_LookedAt is overwritten below.
        Wrote(m_LookedAt, after);
    }
    m_Looked = true;
    m_LookedAt = before;
    m_Present = present;
    m_Version = info;
}

void WriterGaps::Stopped()
{
    // Repeated calls keep the first moment; only a write clears the mark.
    if (!m_Stopped)
    {
        m_Stopped = true;
        m_StoppedAt = Clock_T::now();
    }
}

std::vector<WriterGaps::Stretch_T> WriterGaps::StretchesUpToNow() const
{
    std::vector<Stretch_T> stretches = m_Closed;
    stretches.push_back(Stretch_T{m_OpenBegin, Clock_T::now(), m_Stopped, m_StoppedAt});
    return stretches;
}

size_t WriterGaps::ReportsPossible(int64_t Bound_ms) const
{
    size_t reports = 0;
    if (Bound_ms <= 0)
    {
        // No bound a reader keeps.
        return reports;
    }
    for (const Stretch_T& stretch : StretchesUpToNow())
    {
        const int64_t length_ms = GapMilliseconds(stretch.m_End - stretch.m_Begin);
        if (!stretch.m_Stopped)
        {
            // A running writer can be reported again and again: 2500 ms with a bound of 1000 gives
            // 2502 / 1000 = 2.
            reports += static_cast<size_t>(length_ms / Bound_ms);
            continue;
        }
        // Those over before it stopped, and the one it stopped in.
        reports += static_cast<size_t>(GapMilliseconds(stretch.m_StoppedAt - stretch.m_Begin) / Bound_ms);
        // With a bound of 1000, a writer stopped at 1500 in a stretch of 9000 gives 1 before the
        // stop and 1 for the stop, not 9.
        reports += length_ms > Bound_ms ? 1 : 0;
    }
    return reports;
}

std::string WriterGaps::Unexplained(std::vector<int64_t> Bounds_ms) const
{
    // Largest first, so at index i exactly i + 1 reports have been met whose bounds are at least
    // Bounds_ms[i].
    std::sort(Bounds_ms.begin(), Bounds_ms.end(), std::greater<int64_t>());
    for (size_t i = 0; i < Bounds_ms.size(); ++i)
    {
        // Each report of a bound at least this one needs a stretch of its own.
        const size_t possible = ReportsPossible(Bounds_ms[i]);
        // One stretch of 1500 ms explains a single bound of 1000, but a second one needs 2 where 1
        // is possible. A bound of 0 or less is never explained.
        if (i + 1 <= possible)
        {
            continue;
        }
        std::vector<Stretch_T> stretches = StretchesUpToNow();
        std::sort(stretches.begin(), stretches.end(), [](const Stretch_T& A, const Stretch_T& B) {
            return A.m_End - A.m_Begin > B.m_End - B.m_Begin;
        });
        std::string why = std::to_string(i + 1) + " reports of a bound of " + std::to_string(Bounds_ms[i]) +
                          " ms or more, where the writer's stretches without a write could give " +
                          std::to_string(possible) + "; its longest (ms):";
        for (size_t s = 0; s < stretches.size() && s < 5; ++s)
        {
            why += " " + std::to_string(GapMilliseconds(stretches[s].m_End - stretches[s].m_Begin)) +
                   (stretches[s].m_Stopped ? " (stopped)" : "");
        }
        return why;
    }
    return std::string();
}

std::vector<int64_t> BoundsSaid(const std::string& Output, const std::string& Said, const std::string& Then)
{
    std::vector<int64_t> bounds;
    for (const std::string& line : Lines(Output))
    {
        const size_t at = line.find(Said);
        if (at == std::string::npos)
        {
            continue;
        }
        const char* const number = line.c_str() + at + Said.size();
        char* end = nullptr;
        const int64_t bound = std::strtoll(number, &end, 10);
        // Without digits, end stays at number and bound is 0. An empty Then matches whatever
        // follows.
        if (line.compare(static_cast<size_t>(end - line.c_str()), Then.size(), Then) == 0)
        {
            bounds.push_back(bound);
        }
    }
    return bounds;
}

}
