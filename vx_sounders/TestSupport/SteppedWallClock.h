#ifndef VX_STEPPED_WALL_CLOCK_H
#define VX_STEPPED_WALL_CLOCK_H

#include "TaskProgram.h"
#include "TestSupport.h"

#include <cstdint>
#include <string>

namespace vxtest
{

// The wall clock of the programs a test starts, stepped while they run, as
// a display or a time source sets a unit's clock. Every program started
// (through WrapForTarget) after construction, while Env holds, runs with a
// small library preloaded that shifts time(), gettimeofday(),
// timespec_get() and clock_gettime() of CLOCK_REALTIME by the offset kept
// in a file of Tree; the monotonic clock is left alone. A step reaches the
// running programs at their next reading of the clock. The test's own
// process keeps the real clock.
class SteppedWallClock
{
public:
    static constexpr int64_t HOUR_S = 3600;
    static constexpr int64_t TEN_YEARS_S = INT64_C(315576000);  // 3652.5 days

    SteppedWallClock(const TempTree& Tree, EnvGuard& Env);
    SteppedWallClock(const SteppedWallClock&) = delete;
    SteppedWallClock& operator=(const SteppedWallClock&) = delete;

    // The programs' wall clock Seconds ahead of the real one (negative:
    // behind). The file is replaced whole, so no program ever reads a
    // half-written offset.
    void SetOffset(int64_t Seconds);
    // Moves it by Seconds from where it is.
    void Step(int64_t Seconds) { SetOffset(m_Offset + Seconds); }
    int64_t Offset() const { return m_Offset; }

private:
    std::string m_OffsetFile;
    int64_t m_Offset = 0;
};

// A program (tests/WallClockProbe.cpp) that tells the clocks it reads, one
// reading each time it is asked: started after a SteppedWallClock, it
// shows what every program of the test sees.
class WallClockProbe
{
public:
    // Whole seconds.
    struct Reading_T
    {
        int64_t m_Time;         // time()
        int64_t m_TimeOfDay;    // gettimeofday()
        int64_t m_TimespecGet;  // timespec_get(TIME_UTC)
        int64_t m_Realtime;     // clock_gettime(CLOCK_REALTIME)
        int64_t m_Monotonic;    // clock_gettime(CLOCK_MONOTONIC)
        int m_TimerSeconds;     // a CElapsedTimer started at the program's start
    };

    // Starts the probe; PidDir as TaskProgram takes it.
    explicit WallClockProbe(const std::string& PidDir);

    // One reading; throws when none comes.
    Reading_T Read();

private:
    TaskProgram m_Program;
    size_t m_Readings = 0;
};

}

#endif
