/*
 * Keeps a clock offset in a file for preloaded programs to read, and reads the clocks back through
 * a probe program. SteppedWallClock writes the file before it sets up the environment, so a
 * program started afterwards finds an offset there. WallClockProbe sends one newline for each
 * reading and picks the matching line of the output by its count.
 */
#include "SteppedWallClock.h"

#include "ProgramPreload.h"

#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>

namespace vxtest
{

SteppedWallClock::SteppedWallClock(const TempTree& Tree, EnvGuard& Env)
    : m_OffsetFile(Tree.Path("wall-clock-offset"))
{
    SetOffset(0);
    Env.Set("VX_TEST_WALL_CLOCK_OFFSET_FILE", m_OffsetFile);
    PreloadIntoPrograms(Env, VX_WALL_CLOCK_SHIM_PATH);
}

void SteppedWallClock::SetOffset(int64_t Seconds)
{
    const std::string text = std::to_string(static_cast<long long>(Seconds)) + "\n";
    // Written beside the target, so the rename stays within one file system and swaps the file in
    // one step.
    const std::string next = m_OffsetFile + ".next";
    FILE* file = std::fopen(next.c_str(), "w");
    if (file == nullptr)
    {
        throw std::runtime_error("cannot write " + next + ": " + std::strerror(errno));
    }
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    // fclose comes first: it closes the file even after a short write, and buffered data may fail
    // only there.
    if (std::fclose(file) != 0 || !written || std::rename(next.c_str(), m_OffsetFile.c_str()) != 0)
    {
        throw std::runtime_error("cannot replace " + m_OffsetFile + ": " + std::strerror(errno));
    }
    // Set only after the rename, so a failed change leaves Offset() at the last value written.
    m_Offset = Seconds;
}

WallClockProbe::WallClockProbe(const std::string& PidDir) : m_Program(PidDir)
{
    TaskProgram::LaunchOptions_T options;
    options.m_Input = true;
    m_Program.Launch({VX_WALL_CLOCK_PROBE_PROGRAM}, options);
}

WallClockProbe::Reading_T WallClockProbe::Read()
{
    m_Program.WriteInput("\n");
    // The output keeps the earlier lines. With m_Readings at 2, this waits for three newlines and
    // takes the third line.
    const size_t wanted = m_Readings + 1;
    ProgressDeadline deadline;
    const bool read = m_Program.AwaitOutput(
        [wanted](const std::string& Output) {
            return static_cast<size_t>(std::count(Output.begin(), Output.end(), '\n')) >= wanted;
        },
        deadline);
    if (!read)
    {
        throw std::runtime_error("no reading from the wall clock probe: " + deadline.Describe() + "; output:\n" +
                                 m_Program.Output());
    }
    std::istringstream lines(m_Program.Output());
    std::string line;
    for (size_t i = 0; i < wanted; ++i)
    {
        std::getline(lines, line);
    }
    m_Readings = wanted;
    Reading_T reading = {};
    std::istringstream fields(line);
    if (!(fields >> reading.m_Time >> reading.m_TimeOfDay >> reading.m_TimespecGet >> reading.m_Realtime >>
          reading.m_Monotonic >> reading.m_TimerSeconds))
    {
        throw std::runtime_error("the wall clock probe printed \"" + line + "\"");
    }
    return reading;
}

}
