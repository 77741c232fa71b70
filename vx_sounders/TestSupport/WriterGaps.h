#ifndef VX_WRITER_GAPS_H
#define VX_WRITER_GAPS_H

// The stretches a writer of a record left without a write, as a test can
// bound them from outside. A reader that takes the writer as gone once its
// file has not been rewritten for its bound (and says so once each time)
// may only say so across a stretch with no write longer than that bound:
// none while the writer keeps its pace, but one wherever the machine held
// the writer back past the bound, or held back the test that is itself the
// writer. So a test counts such reports against the stretches its writer
// really left, never against a number its pace can change.
//
// Each write is known to lie between two moments of the test's steady
// clock: just before and just after a write of the test's own, or the last
// look that found the file as before and the first that found it changed.
// A stretch with no write lies between the first moment of one write and
// the last moment of the next, so each stretch measured is at least as long
// as the one the reader saw, however late the test looked.

#include <sys/stat.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vxtest
{

class WriterGaps
{
public:
    typedef std::chrono::steady_clock Clock_T;

    // The stretch before the first write is measured from here.
    WriterGaps();

    // A write of the test's own, made between Before and After.
    void Wrote(Clock_T::time_point Before, Clock_T::time_point After);
    // A look at Path (lstat): a version unlike the last look's (or a file
    // come or gone) was written between the two looks.
    void Look(const std::string& Path);
    // The writer stopped (killed, or the test stopped writing) and writes
    // no more until its next write: the stretch it leaves gives one report
    // however long it lasts.
    void Stopped();

    // How many reports of a bound of Bound_ms the stretches up to now could
    // give: one per Bound_ms in each stretch, one for a stopped writer's.
    size_t ReportsPossible(int64_t Bound_ms) const;
    // Empty when reports naming Bounds_ms (one each) could each have come
    // from a stretch of their own; otherwise why not, with the stretches.
    std::string Unexplained(std::vector<int64_t> Bounds_ms) const;

private:
    struct Stretch_T
    {
        Clock_T::time_point m_Begin;
        Clock_T::time_point m_End;
        bool m_Stopped;
        Clock_T::time_point m_StoppedAt;
    };
    std::vector<Stretch_T> StretchesUpToNow() const;

    std::vector<Stretch_T> m_Closed;
    // The stretch since the last write (its first moment).
    Clock_T::time_point m_OpenBegin;
    bool m_Stopped;
    Clock_T::time_point m_StoppedAt;

    bool m_Looked;
    Clock_T::time_point m_LookedAt;  // just before the last look
    bool m_Present;
    struct stat m_Version;
};

// The bounds (ms) named in the lines of Output that say Said, a number and
// Then, one for each such line.
std::vector<int64_t> BoundsSaid(const std::string& Output, const std::string& Said, const std::string& Then = "");

}

#endif
