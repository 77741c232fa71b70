#ifndef LOG_WATCH_H
#define LOG_WATCH_H

// The unit's log is a few lines per distinct failure: a failure that goes
// on is said when it begins and when it ends or changes, not at every pass.
// Each line of a task's output that reports a failure (an error or a
// warning, or a line of the file layer's own about a lock or an error) is
// counted by what it says with its numbers taken out (pids, codes, times,
// counts), per life of the task, within each stretch of weather (between
// two steps that change what the unit meets: the disk filled or freed, a
// kill, a cut, a command, a step of the clock). More than a few of one
// text in one stretch is a failure said at every pass.

#include "WeatherFaults.h"

#include <cctype>
#include <map>
#include <string>

namespace weather
{

class LogWatch
{
public:
    // Lines of one text one life may say in one stretch: a failure's begin
    // and end, with room to spare.
    static constexpr unsigned int LINES_PER_STRETCH = 8;

    explicit LogWatch(Faults& Sink) : m_Faults(Sink) {}

    // The weather changes: a new stretch begins.
    void NewStretch()
    {
        m_Counts.clear();
        ++m_Stretch;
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
        const unsigned int count = ++m_Counts[key];
        if (count == LINES_PER_STRETCH + 1)
        {
            m_Faults.Add(LOG_FLOOD, Life + " said more than " + std::to_string(LINES_PER_STRETCH) +
                                        " times in one stretch of weather: " + Line);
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
        const size_t at = said.find(" @ ");
        const size_t in = at == std::string::npos ? std::string::npos : said.find(" in ", at);
        if (in != std::string::npos)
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
    Faults& m_Faults;
    unsigned int m_Stretch = 0;
    std::map<std::string, unsigned int> m_Counts;
    std::map<std::string, unsigned int> m_Totals;
};

}  // namespace weather

#endif
