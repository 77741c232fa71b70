#ifndef RECORD_FRESHNESS_H
#define RECORD_FRESHNESS_H

// Whether a record file that another task's loop rewrites is still being
// rewritten: a measurement is only shown as live while its writer lives.
//
// The reader notes, on its own clock that never steps (CLOCK_MONOTONIC),
// when it first saw each version of the file (device, inode, size,
// modification and change time: a write changes one of them). The file's
// times are only compared, never read as dates, so setting the wall clock
// (a unit without a clock of its own has it set by a display, by years,
// forwards or back) moves no age. A version that was already there at the
// reader's first look is of unknown age (written before the reader
// started, perhaps before a reboot, perhaps by a writer long gone): it
// counts as current only once the file changes.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <functional>

class CRecordFreshness
{
public:
    // Milliseconds of a clock that never steps.
    typedef std::function<int64_t()> Clock_T;

    // A file not rewritten for longer than this (ms) is not current; the
    // longest ping cycle at the default rates, the two-way travel to the
    // deepest range (3010 m at 1400 m/s), is 4.3 s.
    static const int64_t LEAST_BOUND_MS = 5000;
    // Where this many write intervals are longer, the bound is that many
    // intervals, so that a writer at a slow rate is never taken for gone
    // between two writes.
    static const int64_t BOUND_INTERVALS = 3;

    static int64_t MonotonicMilliseconds();
    // LEAST_BOUND_MS, or BOUND_INTERVALS write intervals when longer.
    static int64_t BoundMs(int64_t WriteInterval_ms);
    // The bound of a file written once a ping at PingRate (0.1 pings per
    // second, as the system settings hold it; 0 taken as 1, as the ping
    // pacing takes it).
    static int64_t PingBoundMs(uint16_t PingRate);

    // Clock null: MonotonicMilliseconds (tests pass their own).
    explicit CRecordFreshness(Clock_T Clock = nullptr);

    // A read found the file as Info describes it (fstat of the descriptor
    // read, under its lock).
    void Observe(const struct stat& Info);
    // The file at Path as it is now (lstat), after a read through a file
    // object of its own: a version written between the two is taken as seen
    // at the look, which is after it was written. Nothing at Path is a
    // state of its own; a file that appears after it is a new version.
    void ObservePath(const char* Path);

    // True while the version last seen was seen arriving, no longer than
    // Bound_ms ago.
    bool IsCurrent(int64_t Bound_ms) const;
    // True once for each time the file is not current and has shown no
    // new version for longer than Bound_ms: the moment to report it.
    bool StaleReportDue(int64_t Bound_ms);

private:
    struct Version_T
    {
        dev_t m_Device;
        ino_t m_Inode;
        off_t m_Size;
        struct timespec m_Modified;
        struct timespec m_Changed;
    };

    static bool SameVersion(const Version_T& A, const Version_T& B);
    void Note(bool Present, const Version_T& Version);

    Clock_T m_Clock;
    bool m_Looked;        // a look was made
    bool m_Present;       // a file was there at the last look
    Version_T m_Version;  // its version
    bool m_Dated;         // that version was seen arriving (not there at the first look)
    int64_t m_SeenAt_ms;  // when the last change (or the first look) was seen
    bool m_StaleReported;
};

#endif
