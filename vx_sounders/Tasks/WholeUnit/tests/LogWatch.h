#ifndef LOG_WATCH_H
#define LOG_WATCH_H

// The unit's log is a few lines per distinct failure: a failure that goes
// on is said when it begins and when it ends or changes, not at every pass.
// Each line of a task's output that reports a failure (an error or a
// warning, or a line of the file layer's own about a lock or an error) is
// counted by what it says with its numbers taken out (pids, codes, times,
// counts), per life of the task, within each stretch of weather (between
// two steps that change what the unit meets: the disk filled or freed, a
// kill, a cut, a command, a step of the clock).
//
// The same text may stand for many subjects at once (one line per missing
// record, its name not in the line), so a burst of it is not a repeat: a
// failure said at every pass shows as the text said again second after
// second (by the unit's own time in the line), or as far more lines than a
// unit has subjects.

#include "WeatherFaults.h"

#include <cctype>
#include <chrono>
#include <map>
#include <set>
#include <string>

namespace weather
{

class LogWatch
{
public:
    // Seconds in which one life may say one text in one stretch: a
    // failure's begin, a burst of it over many subjects that crosses a
    // second, its begin again after it went well for a while, with room to
    // spare.
    static constexpr unsigned int SECONDS_PER_STRETCH = 8;
    // Lines of one text one life may say in one stretch: a begin and an end
    // for each of its records, with room to spare.
    static constexpr unsigned int LINES_PER_STRETCH = 256;

    explicit LogWatch(Faults& Sink) : m_Faults(Sink) {}

    // The weather changes: a new stretch begins.
    void NewStretch()
    {
        m_Said.clear();
    }

    // Line was printed by the life Life (a name unique to it).
    void Line(const std::string& Life, const std::string& Line)
    {
        // eth_tx says once a second that it waits for the ping task's word to
        // send its periodic records, for as long as the ping task takes to
        // start (the test starts it at once after eth_tx): a wait, not a
        // failure.
        if (!IsFailure(Line) || Line.find("Waiting to TransmitAllRuved4PeriodicMessage") != std::string::npos)
        {
            return;
        }
        const std::string key = Life + "|" + Text(Line);
        Said_T& said = m_Said[key];
        const bool newSecond = said.m_Seconds.insert(Second(Line)).second;
        ++said.m_Lines;
        if (!said.m_Told && ((newSecond && said.m_Seconds.size() > SECONDS_PER_STRETCH) ||
                             said.m_Lines > LINES_PER_STRETCH))
        {
            said.m_Told = true;
            m_Faults.Add(LOG_FLOOD, Life + " said in " + std::to_string(said.m_Seconds.size()) + " seconds, " +
                                        std::to_string(said.m_Lines) + " lines, of one stretch of weather: " + Line);
        }
        ++m_Totals[key];
    }

    // The texts said most, with their counts over the run: for the summary.
    std::multimap<unsigned int, std::string, std::greater<unsigned int>> MostSaid() const
    {
        std::multimap<unsigned int, std::string, std::greater<unsigned int>> most;
        for (const auto& total : m_Totals)
        {
            most.emplace(total.second, total.first);
        }
        return most;
    }

    // An error or warning of the unit's reports ("3::", "4::"), or one of the
    // file layer's own lines about a lock or an error.
    static bool IsFailure(const std::string& Line)
    {
        if (Line.compare(0, 3, "3::") == 0 || Line.compare(0, 3, "4::") == 0)
        {
            return true;
        }
        return Line.find("locked by") != std::string::npos || Line.compare(0, 5, "Error") == 0;
    }

    // What a line says: its function and reason (its time left out), with
    // every run of digits as one '#'.
    static std::string Text(const std::string& Line)
    {
        std::string said = Line;
        size_t at = 0;
        size_t in = 0;
        if (Stamp(Line, at, in))
        {
            said = said.substr(0, at) + said.substr(in);
        }
        std::string text;
        for (const char c : said)
        {
            if (std::isdigit(static_cast<unsigned char>(c)) != 0)
            {
                if (text.empty() || text.back() != '#')
                {
                    text += '#';
                }
                continue;
            }
            text += c;
        }
        return text;
    }

private:
    struct Said_T
    {
        std::set<std::string> m_Seconds;
        unsigned int m_Lines = 0;
        bool m_Told = false;
    };

    // Where a line's time stands: from " @ " at At to " in " at In.
    static bool Stamp(const std::string& Line, size_t& At, size_t& In)
    {
        At = Line.find(" @ ");
        In = At == std::string::npos ? std::string::npos : Line.find(" in ", At);
        return In != std::string::npos;
    }

    // The second a line was said in: the unit's own time in it where it has
    // one, else the second the test read it.
    static std::string Second(const std::string& Line)
    {
        size_t at = 0;
        size_t in = 0;
        if (Stamp(Line, at, in))
        {
            return Line.substr(at, in - at);
        }
        return std::to_string(
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch())
                .count());
    }

    Faults& m_Faults;
    std::map<std::string, Said_T> m_Said;
    std::map<std::string, unsigned int> m_Totals;
};

}  // namespace weather

#endif
