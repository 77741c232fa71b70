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
//
// The bound follows the pace the writer keeps, not only the one it is set
// to: a ping task whose rate is raised from 0.1 to 80 a second comes down
// to the new pace over several pings, seconds apart, and a ping task at a
// deep range on a loaded machine pings seconds apart whatever its rate; a
// bound taken from the setting alone would give its live bottom up between
// them. So the bound is BoundMs of the longest of: the interval the writer
// is set to write at now, the longest it was set to while the version in
// hand was current (the ping that follows a change of rate was paced at
// the rate before it), and the longest of the last intervals seen between
// its versions, as the writer keeps them: an interval is learnt only where
// the reader looked between its two versions and found the first unchanged
// (it looked more often than the writer wrote). Where every look finds a
// new version, the interval between two looks is the reader's own pass,
// not the writer's pace (a writer at 80 a second read every 4.5 s on a
// loaded machine would keep its values 13.5 s after it died): it shows only
// a writer at least as quick as the reader, and counts as a short interval.
// An interval closed by a version seen arriving is learnt when it came
// within the bound then in force. One past it is a writer
// that paused (stopped, or started again) or one slower than its bound: a
// bound that never learnt such intervals would stay below a writer that
// slowed past it, for ever. So two in a row, each at most LONGEST_PACE_MS,
// show a pace, and both are learnt; one followed by the pace before was a
// pause, and is not.

#include "FileVersion.h"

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
    // The interval (ms) the writer is set to write at, asked at every look
    // (and whenever the bound is asked), so that a rate set for a moment
    // between two versions is seen.
    typedef std::function<int64_t()> Interval_T;

    // A file not rewritten for longer than this (ms) is not current; the
    // longest ping cycle at the default rates, the two-way travel to the
    // deepest range (3010 m at 1400 m/s), is 4.3 s.
    static const int64_t LEAST_BOUND_MS = 5000;
    // Where this many write intervals are longer, the bound is that many
    // intervals, so that a writer at a slow rate is never taken for gone
    // between two writes.
    static const int64_t BOUND_INTERVALS = 3;
    // The intervals seen that the pace is the longest of: one short
    // interval (two writes close together) does not shorten the bound.
    static const int PACE_INTERVALS = 3;
    // The longest pace learnt from the writer: the slowest any writer of
    // these files keeps while it runs as set (a ping at the lowest rate,
    // 0.1 a second; the ping rate file's ten-second report). A writer whose
    // gaps keep growing is stalling, not pacing; following it further
    // would keep a dead writer's values out ever longer. With it no bound
    // passes BOUND_INTERVALS of these, 30 s.
    static const int64_t LONGEST_PACE_MS = 10000;

    static int64_t MonotonicMilliseconds();
    // LEAST_BOUND_MS, or BOUND_INTERVALS write intervals when longer.
    static int64_t BoundMs(int64_t WriteInterval_ms);
    // The interval of a file written once a ping at PingRate (0.1 pings per
    // second, as the system settings hold it; 0 taken as 1, as the ping
    // pacing takes it).
    static int64_t PingIntervalMs(uint16_t PingRate);

    // Clock null: MonotonicMilliseconds (tests pass their own).
    // SetInterval null: none beyond the pace seen.
    explicit CRecordFreshness(Clock_T Clock = nullptr, Interval_T SetInterval = nullptr);

    // A read found the file as Info describes it (fstat of the descriptor
    // read, under its lock).
    void Observe(const struct stat& Info);
    // The file at Path as it is now (lstat), after a read through a file
    // object of its own: a version written between the two is taken as seen
    // at the look, which is after it was written. Nothing at Path is a
    // state of its own; a file that appears after it is a new version.
    void ObservePath(const char* Path);

    // The bound now in force (ms).
    int64_t CurrentBoundMs() const;
    // True while the version last seen was seen arriving, within the bound.
    bool IsCurrent() const;

    struct Judgement_T
    {
        bool m_Current;    // as IsCurrent
        bool m_ReportDue;  // once for each time it stops being current
    };
    // Whether the file is current, and whether this is the moment to
    // report that it is not, from one reading of the clock: asked apart,
    // the bound could pass between the two answers and the replacement go
    // out one pass before its report.
    Judgement_T Judge();

private:
    typedef FileVersion_T Version_T;

    void Note(bool Present, const Version_T& Version);
    // Age_ms within the bound: at most LEAST_BOUND_MS needs no interval.
    bool WithinBound(int64_t Age_ms) const;
    // The set interval now, also kept as the longest set while the version
    // in hand is current.
    int64_t AskSetInterval() const;
    // An interval closed by a version seen arriving.
    void TakeInterval(int64_t Interval_ms);
    void LearnInterval(int64_t Interval_ms);

    Clock_T m_Clock;
    Interval_T m_SetInterval;
    bool m_Looked;        // a look was made
    bool m_Present;       // a file was there at the last look
    Version_T m_Version;  // its version
    bool m_Dated;         // that version was seen arriving (not there at the first look)
    bool m_LookedSince;   // a look after the one that saw it arrive found it unchanged
    int64_t m_SeenAt_ms;  // when the last change (or the first look) was seen
    // The longest set interval asked since that change (0: none asked).
    mutable int64_t m_SetSinceVersion_ms;
    // The last interval, where it was past the bound and not yet learnt (0: none).
    int64_t m_PastBound_ms;
    bool m_StaleReported;
    int64_t m_Intervals_ms[PACE_INTERVALS];  // the last learnt, newest at m_NextInterval - 1
    int m_NextInterval;
    int m_IntervalCount;
};

#endif
