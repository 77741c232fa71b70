#ifndef WEATHER_FAULTS_H
#define WEATHER_FAULTS_H

// What the weather found: each fault with the invariant it broke, the step
// it was seen at and what was seen, said at once on standard output (so a
// run cut short by its time-out still shows it) and kept for the test's
// verdict.

#include <chrono>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

namespace weather
{

// The invariants, as the failures name them.
const char* const LIVE_BOTTOM_SENT_AS_NONE = "a bottom being measured sent as none";
const char* const DEAD_BOTTOM_STILL_SENT = "a dead writer's bottom not gone within its bound";
const char* const BOTTOM_AT_ZERO = "a bottom sent as present at 0 cm";
const char* const BOTTOM_IN_THE_PULSE = "a bottom found in the transmit pulse";
const char* const CHANGE_LOST = "a change the unit was sent neither stored nor refused";
const char* const CHANGE_REFUSED_FOR_A_LOCK = "a change refused for a momentary lock";
const char* const CHANGE_REFUSED_IN_PLACE = "a change refused on the full flash where its record takes it in place";
const char* const CHANGE_NOT_ECHOED = "a display's change of the settings not sent back at once";
const char* const STORED_CHANGE_REPLACED = "the last change stored did not win";
const char* const START_LOST_THE_SETTINGS = "after a start the settings are not the last ones stored";
const char* const RECORD_NOT_WHOLE = "a record not whole after a start";
const char* const TEMPORARY_LEFT = "a file layer temporary left after a start";
const char* const TASK_ENDED_BY_ITSELF = "a task ended but by command or kill";
const char* const LOG_FLOOD = "a failure said at every pass";
const char* const FOOTPRINT_GREW = "a task's memory or descriptors grew";
const char* const COUNTS_WENT_BACK = "the environment data's counts went back";
const char* const TRIP_ZERO_UNDONE = "the trip came back from before its zero";
const char* const READINGS_LOST = "the environment monitor's readings not the sensors'";
const char* const PERIODIC_RECORD_SKIPPED = "a periodic record skipped for a momentary lock";
const char* const PINGED_WHILE_TOO_HOT = "the unit pinged while too hot";
const char* const NO_PING_ONCE_COOL = "the unit did not ping again once cool";
const char* const HEAT_NOT_TOLD = "the heat not told the ping task at every reading";

class Faults
{
public:
    struct Fault_T
    {
        std::string m_Invariant;
        size_t m_Step;
        std::string m_What;
    };

    explicit Faults(unsigned long Seed) : m_Seed(Seed) {}

    void AtStep(size_t Step, const std::string& Description)
    {
        m_Step = Step;
        m_Steps.push_back(Description);
    }
    size_t Step() const { return m_Step; }
    unsigned long Seed() const { return m_Seed; }
    const std::vector<std::string>& Steps() const { return m_Steps; }

    // Each invariant is said in full the first few times a seed breaks it;
    // later breaks are counted. At: the step it was seen at, where it is
    // judged at a later one (0: this one).
    void Add(const std::string& Invariant, const std::string& What, size_t At = 0)
    {
        const size_t SAID_IN_FULL = 3;
        const size_t step = At != 0 ? At : m_Step;
        m_Faults.push_back(Fault_T{Invariant, step, What});
        size_t times = 0;
        for (const Fault_T& fault : m_Faults)
        {
            times += fault.m_Invariant == Invariant ? 1 : 0;
        }
        if (times <= SAID_IN_FULL)
        {
            std::printf("weather: seed %lu step %zu: FAULT %s: %s\n", m_Seed, step, Invariant.c_str(), What.c_str());
            std::fflush(stdout);
        }
    }

    const std::vector<Fault_T>& All() const { return m_Faults; }

    // The invariants broken, each once, in the order first broken.
    std::vector<std::string> Broken() const
    {
        std::vector<std::string> broken;
        std::set<std::string> seen;
        for (const Fault_T& fault : m_Faults)
        {
            if (seen.insert(fault.m_Invariant).second)
            {
                broken.push_back(fault.m_Invariant);
            }
        }
        return broken;
    }

private:
    unsigned long m_Seed;
    size_t m_Step = 0;
    std::vector<std::string> m_Steps;
    std::vector<Fault_T> m_Faults;
};

// Seconds between two times, for the lines.
inline std::string SecondsText(std::chrono::steady_clock::duration Span)
{
    char text[32];
    std::snprintf(text, sizeof(text), "%.2f s", std::chrono::duration<double>(Span).count());
    return text;
}

}  // namespace weather

#endif
