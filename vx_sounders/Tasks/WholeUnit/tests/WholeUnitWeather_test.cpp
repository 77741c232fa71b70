// A whole unit under random weather. The task programs of a VX100, started
// as the run command starts them, ping the simulated TR front end in the
// sounder's namespace of a pair; a display of the test's own in the other
// namespace keeps its heartbeat, changes the settings and the range (the
// ping rate from 0.1 to 80 pings a second and back), and sends commands.
// From a printed seed the weather kills and restarts single tasks, cuts the
// power of the whole unit (every process killed at once, and the flash
// losing what it had not synced) and starts it again, fills and frees the
// flash (the persisted database and its backups on the tests' flash over a
// small tmpfs of their own), steps the wall clock, sends every display
// command (FactoryDefaults among them) and makes the unit too hot a while
// (its ambient sensor glitching, the ping task killed with the heat state
// file removed or unwritable, or the LED task killed, meanwhile): the unit
// never pings while too hot and pings again once cool, and an LED task
// started again shows the heat, never green. It zeroes the
// trip and starts the database task at once after: the zero stands. After every step
// the invariants are checked (WeatherFaults.h names them; the watches say
// how each is judged without depending on the machine's speed).
//
// The run is counted in seeds and steps: by default the seed below with
// DEFAULT_STEPS steps, a few minutes of a loaded two-core machine.
// VX_WEATHER_SEEDS=N runs N seeds (this first, then 1, 2, ...),
// VX_WEATHER_STEPS=N that many steps each; VX_WEATHER_SEED=S runs seed S
// alone, as a failure's line says to replay it; VX_WEATHER_VERBOSE=1 shows
// every line of the unit's programs, and the bottom, as they come.

#include "WeatherRun.h"
#include "WholeUnitTest.h"

#include "DecimalText.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace
{

// A seed whose weather, within the default steps, holds a slow rate before
// a fast one, sends changes that meet a momentary lock, cuts the power while
// the database task has a temporary on the flash, starts the unit on a full
// flash with changes made before room returns, and resets the ping
// parameters on a full flash before a cut and a change of every range.
const unsigned long DEFAULT_SEEDS[] = {2873};
const unsigned int DEFAULT_STEPS = weather::COVERING_STEPS;

// A whole number from the environment variable Name; Default where it is
// unset, and where it is no such number (said once).
unsigned long FromEnvironment(const char* Name, unsigned long Default)
{
    const char* text = std::getenv(Name);
    uint32_t value = 0;
    if (text == nullptr || *text == '\0')
    {
        return Default;
    }
    if (!DecimalText::ParseUInt32(text, value))
    {
        std::printf("%s=\"%s\" is no whole number: %lu taken\n", Name, text, Default);
        return Default;
    }
    return value;
}

std::vector<unsigned long> Seeds()
{
    const char* one = std::getenv("VX_WEATHER_SEED");
    if (one != nullptr && *one != '\0')
    {
        return {FromEnvironment("VX_WEATHER_SEED", DEFAULT_SEEDS[0])};
    }
    const size_t defaults = sizeof(DEFAULT_SEEDS) / sizeof(DEFAULT_SEEDS[0]);
    const unsigned long count = FromEnvironment("VX_WEATHER_SEEDS", defaults);
    std::vector<unsigned long> seeds;
    for (unsigned long i = 0; seeds.size() < count; ++i)
    {
        const unsigned long seed = i < defaults ? DEFAULT_SEEDS[i] : i - defaults + 1;
        if (i < defaults ||
            std::find(std::begin(DEFAULT_SEEDS), std::end(DEFAULT_SEEDS), seed) == std::end(DEFAULT_SEEDS))
        {
            seeds.push_back(seed);
        }
    }
    return seeds;
}

// How a failure of Seed at Step is replayed.
std::string Replay(unsigned long Seed, size_t Step)
{
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    return "replay: VX_WEATHER_SEED=" + std::to_string(Seed) + " VX_WEATHER_STEPS=" + std::to_string(Step) +
           " <build>/vx_sounders/Tasks/WholeUnit/WholeUnitWeather_test --gtest_filter=" + test->test_suite_name() +
           "." + test->name();
}

class WholeUnitWeatherTest : public weather::WholeUnitTest
{
};

TEST_F(WholeUnitWeatherTest, EveryInvariantHoldsUnderTheSeedsWeather)
{
    const unsigned int steps = static_cast<unsigned int>(FromEnvironment("VX_WEATHER_STEPS", DEFAULT_STEPS));
    for (const unsigned long seed : Seeds())
    {
        std::printf("weather: seed %lu, %u steps\n", seed, steps);
        weather::WeatherRun run(seed, steps, FromEnvironment("VX_WEATHER_VERBOSE", 0) != 0);
        const weather::Faults& faults = run.Run();
        std::string said;
        for (const weather::Faults::Fault_T& fault : faults.All())
        {
            said += "  step " + std::to_string(fault.m_Step) + ": " + fault.m_Invariant + ": " + fault.m_What + "\n";
        }
        std::string steps_;
        for (size_t i = 0; i < faults.Steps().size(); ++i)
        {
            steps_ += "  " + std::to_string(i + 1) + ". " + faults.Steps()[i] + "\n";
        }
        EXPECT_TRUE(faults.All().empty())
            << "seed " << seed << ": " << faults.All().size() << " fault(s), first at step "
            << (faults.All().empty() ? 0 : faults.All().front().m_Step) << "\n"
            << said << "the steps:\n"
            << steps_ << Replay(seed, faults.All().empty() ? 0 : faults.All().front().m_Step);
    }
}

}  // namespace
