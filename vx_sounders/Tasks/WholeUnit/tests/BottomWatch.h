#ifndef BOTTOM_WATCH_H
#define BOTTOM_WATCH_H

// The master bottom as the display receives it, from the ping task after
// each ping and from eth_tx once a second, each told apart by the port it
// sends from (a new life of a program sends from a new port).
//
// The bound of the ping task as a writer of the bottom is the design's:
// 5 s, or 3 times the longer of the longest interval its rate set since
// its last copy and the longest of its last three intervals (each taken up
// to 10 s), where longer.
//
// A bottom being measured is never sent as none: where the ping task's
// copies all held a bottom from at least a second before eth_tx's copy (so
// that any version eth_tx can have read held one) to the first copy after
// it, eth_tx's copy must hold one too, unless the ping task was silent for
// longer than its bound at the time eth_tx read the file. Only what the
// bound makes plain counts: the ping task's silence before eth_tx's copy
// was under 0.6 of the bound, a margin no scheduling on a loaded machine
// eats (the times are the kernel's times of arrival at the display).
//
// A dead writer's bottom is gone within its bound: once the ping task is
// killed, eth_tx sends its bottom as none; a few copies with a bottom,
// each after the bound had passed since the ping task's last copy, count
// as the bound not kept, however late eth_tx runs (each copy it sends is
// the progress of the wait).
//
// No bottom goes out present at 0 cm (or without a depth).

#include "WeatherFaults.h"
#include "WeatherRecords.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <map>
#include <string>
#include <vector>

namespace weather
{

class BottomWatch
{
public:
    typedef std::chrono::steady_clock Clock_T;

    static constexpr std::chrono::milliseconds LEAST_BOUND{5000};
    static constexpr int BOUND_INTERVALS = 3;
    static constexpr size_t PACE_INTERVALS = 3;
    static constexpr std::chrono::milliseconds LONGEST_PACE{10000};
    // A version eth_tx read was written at least this long before its copy
    // arrived.
    static constexpr std::chrono::milliseconds READ_BEFORE{1000};
    // Of eth_tx's copies with a bottom after a dead writer's bound, this
    // many mean the bound is not kept.
    static constexpr int PRESENT_COPIES_PAST_THE_BOUND = 3;
    // eth_tx dates a version when it first sees it, at a pass up to a
    // second after the copy, and its bound ends at a pass: the bound is
    // judged from the ping task's last copy with this much besides.
    static constexpr std::chrono::milliseconds READER_LAG{2000};

    explicit BottomWatch(Faults& Sink) : m_Faults(Sink) {}

    // A MasterBottomRecord from the ping task (Port) or eth_tx arrived.
    void FromPingTask(unsigned int Port, Clock_T::time_point At, const Bottom_T& Bottom)
    {
        CheckDepth("the ping task", Bottom);
        Writer_T& writer = m_Writers[Port];
        m_PingPort = Port;
        ResolveSuspects(Port, At, Bottom);
        if (writer.m_Copies > 0)
        {
            writer.m_Intervals.push_back(std::min<Clock_T::duration>(At - writer.m_LastAt, LONGEST_PACE));
            if (writer.m_Intervals.size() > PACE_INTERVALS)
            {
                writer.m_Intervals.pop_front();
            }
        }
        ++writer.m_Copies;
        writer.m_LastAt = At;
        writer.m_LastFound = Bottom.m_Found;
        writer.m_LastDepth = Bottom.m_Depth_cm;
        writer.m_Recent.push_back(Copy_T{At, Bottom.m_Found});
        m_LongestSetSinceCopy = m_SetInterval;
        while (writer.m_Recent.size() > 2 && At - writer.m_Recent[1].m_At > READ_BEFORE)
        {
            writer.m_Recent.pop_front();
        }
    }

    // The ping rate the unit's settings hold (0.1 pings a second), as eth_tx
    // sends them.
    void SettingsSeen(uint16_t PingRate)
    {
        m_SetInterval = std::chrono::milliseconds(10000 / std::max<uint16_t>(PingRate, 1));
        m_LongestSetSinceCopy = std::max(m_LongestSetSinceCopy, m_SetInterval);
    }

    void FromEthTx(unsigned int Port, Clock_T::time_point At, const Bottom_T& Bottom)
    {
        CheckDepth("eth_tx", Bottom);
        if (m_EthTxFirst.count(Port) == 0)
        {
            m_EthTxFirst[Port] = At;
        }
        if (m_Dead.m_Watching)
        {
            WatchDeadWriter(Port, At, Bottom);
            return;
        }
        const auto writer = m_Writers.find(m_PingPort);
        if (Bottom.m_Found || writer == m_Writers.end() || !writer->second.m_LastFound)
        {
            return;
        }
        // The copies eth_tx may have read the version of: from the last a
        // second or more before its copy on; each held a bottom.
        const std::deque<Copy_T>& recent = writer->second.m_Recent;
        auto from = recent.end();
        bool allFound = true;
        for (auto copy = recent.begin(); copy != recent.end() && copy->m_At <= At; ++copy)
        {
            if (At - copy->m_At >= READ_BEFORE)
            {
                from = copy;
                allFound = true;
            }
            allFound = allFound && copy->m_Found;
        }
        // eth_tx saw the ping task's versions arrive only when it had looked
        // at the file before: a reader's first look dates nothing.
        if (from == recent.end() || !allFound || m_EthTxFirst[Port] + std::chrono::milliseconds(500) > from->m_At ||
            m_HeartbeatTrouble || m_TooHot || At < m_QuietUntil)
        {
            return;
        }
        m_Suspects.push_back(Suspect_T{m_PingPort, At, writer->second.m_LastAt, writer->second.m_LastDepth,
                                       BoundOf(writer->second), m_Faults.Step()});
    }

    // The ping task was killed: its last copy starts the dead writer's
    // bound, until it starts again.
    void PingTaskKilled()
    {
        m_Dead = Dead_T();
        m_Suspects.clear();
        const auto writer = m_Writers.find(m_PingPort);
        if (writer == m_Writers.end() || writer->second.m_Copies == 0 || !writer->second.m_LastFound)
        {
            return;
        }
        m_Dead.m_Watching = true;
        m_Dead.m_LastAt = writer->second.m_LastAt;
        m_Dead.m_Bound = BoundOf(writer->second);
    }

    // Whether eth_tx has sent the dead writer's bottom as none (or the
    // bound was found not kept, or nothing is watched): the end of the
    // wait after a kill of the ping task.
    bool DeadWriterSettled() const { return !m_Dead.m_Watching || m_Dead.m_SentAsNone || m_Dead.m_Reported; }

    // Every program of the unit ended (a power cut) or the ping task starts
    // again: nothing is bracketed across it.
    void Restarted()
    {
        m_Dead = Dead_T();
        m_Suspects.clear();
        m_PingPort = 0;
    }

    // The display's heartbeat lapsed (the unit stops pinging, its bottom
    // written as none) or came back.
    void HeartbeatTrouble(bool Trouble, Clock_T::time_point Now)
    {
        m_HeartbeatTrouble = Trouble;
        if (!Trouble)
        {
            // Pinging resumes at the next heartbeat; the ping before the
            // lapse may still be the ping task's last copy a while.
            m_QuietUntil = Now + std::chrono::seconds(15);
        }
        m_Suspects.clear();
    }

    // The unit is too hot (it stops pinging, its bottom written as none),
    // or cool again.
    void UnitTooHot(bool TooHot, Clock_T::time_point Now)
    {
        m_TooHot = TooHot;
        if (!TooHot)
        {
            // The ping before the stop may still be the ping task's last
            // copy a while.
            m_QuietUntil = std::max(m_QuietUntil, Now + std::chrono::seconds(15));
        }
        m_Suspects.clear();
    }

private:
    struct Copy_T
    {
        Clock_T::time_point m_At;
        bool m_Found;
    };

    struct Writer_T
    {
        unsigned long m_Copies = 0;
        Clock_T::time_point m_LastAt;
        std::deque<Clock_T::duration> m_Intervals;  // its last ones, each up to LONGEST_PACE
        bool m_LastFound = false;
        int32_t m_LastDepth = NO_DEPTH;
        // Its copies of the last READ_BEFORE, and the one before them.
        std::deque<Copy_T> m_Recent;
    };

    // eth_tx's none between a ping task copy with a bottom and the next.
    struct Suspect_T
    {
        unsigned int m_PingPort;
        Clock_T::time_point m_At;
        Clock_T::time_point m_AfterCopyAt;
        int32_t m_AfterDepth;
        Clock_T::duration m_Bound;
        size_t m_Step;
    };

    struct Dead_T
    {
        bool m_Watching = false;
        Clock_T::time_point m_LastAt;
        Clock_T::duration m_Bound = Clock_T::duration::zero();
        int m_PresentPastBound = 0;
        bool m_SentAsNone = false;
        bool m_Reported = false;
    };

    Clock_T::duration BoundOf(const Writer_T& Writer) const
    {
        Clock_T::duration pace = m_LongestSetSinceCopy;
        for (const Clock_T::duration interval : Writer.m_Intervals)
        {
            pace = std::max(pace, interval);
        }
        return std::max<Clock_T::duration>(LEAST_BOUND, std::min<Clock_T::duration>(pace, LONGEST_PACE) * BOUND_INTERVALS);
    }

    void CheckDepth(const char* Sender, const Bottom_T& Bottom)
    {
        if (Bottom.m_Found && (Bottom.m_Depth_cm <= 0 || Bottom.m_Depth_cm == NO_DEPTH))
        {
            m_Faults.Add(BOTTOM_AT_ZERO, std::string(Sender) + " sent a MasterBottomRecord present at " +
                                             std::to_string(Bottom.m_Depth_cm) + " cm");
        }
        else if (Bottom.m_Found && Bottom.m_Depth_cm < PULSE_DEPTH_CM && m_PulseSaid++ < PULSE_SAID)
        {
            m_Faults.Add(BOTTOM_IN_THE_PULSE, std::string(Sender) + " sent a bottom at " +
                                                  std::to_string(Bottom.m_Depth_cm) +
                                                  " cm, where the simulated bottom lies at 15 m");
        }
    }

    // A bottom found this shallow is the transmit pulse or its ring-down:
    // the scene's bottom lies at 15 m, the depth offsets the weather sets
    // move it by up to 3 m, and a sample at the deepest range spans 3 m.
    static constexpr int32_t PULSE_DEPTH_CM = 600;
    // Copies said of it (the ping task sends one a ping).
    static constexpr unsigned int PULSE_SAID = 3;
    unsigned int m_PulseSaid = 0;

    void ResolveSuspects(unsigned int Port, Clock_T::time_point At, const Bottom_T& Bottom)
    {
        std::vector<Suspect_T> open;
        for (const Suspect_T& suspect : m_Suspects)
        {
            if (suspect.m_PingPort != Port)
            {
                continue;
            }
            const Clock_T::duration silence = suspect.m_At - suspect.m_AfterCopyAt;
            const Clock_T::duration bound = suspect.m_Bound;
            if (Bottom.m_Found && silence * 10 < bound * 6)
            {
                m_Faults.Add(LIVE_BOTTOM_SENT_AS_NONE,
                             "eth_tx sent no bottom " + SecondsText(silence) +
                                 " after the ping task's copy with a bottom at " +
                                 std::to_string(suspect.m_AfterDepth) + " cm (seen at step " +
                                 std::to_string(suspect.m_Step) + "), every copy of the second before it with a "
                                 "bottom; the ping task's bound was " +
                                 SecondsText(bound) + ", and its next copy came " +
                                 SecondsText(At - suspect.m_AfterCopyAt) + " after, with a bottom at " +
                                 std::to_string(Bottom.m_Depth_cm) + " cm");
            }
        }
        m_Suspects.erase(std::remove_if(m_Suspects.begin(), m_Suspects.end(),
                                        [Port](const Suspect_T& Suspect) { return Suspect.m_PingPort == Port; }),
                         m_Suspects.end());
    }

    void WatchDeadWriter(unsigned int Port, Clock_T::time_point At, const Bottom_T& Bottom)
    {
        // A reader that starts after the writer died sends none at once.
        if (m_EthTxFirst[Port] > m_Dead.m_LastAt)
        {
            m_Dead.m_SentAsNone = m_Dead.m_SentAsNone || !Bottom.m_Found;
            return;
        }
        if (!Bottom.m_Found)
        {
            m_Dead.m_SentAsNone = true;
            return;
        }
        if (At > m_Dead.m_LastAt + m_Dead.m_Bound + READER_LAG &&
            ++m_Dead.m_PresentPastBound >= PRESENT_COPIES_PAST_THE_BOUND && !m_Dead.m_Reported)
        {
            m_Dead.m_Reported = true;
            m_Faults.Add(DEAD_BOTTOM_STILL_SENT, "eth_tx still sent the killed ping task's bottom (" +
                                                     std::to_string(Bottom.m_Depth_cm) + " cm) " +
                                                     SecondsText(At - m_Dead.m_LastAt) + " after its last copy, " +
                                                     std::to_string(m_Dead.m_PresentPastBound) +
                                                     " copies past its bound of " + SecondsText(m_Dead.m_Bound));
        }
    }

    Faults& m_Faults;
    std::map<unsigned int, Writer_T> m_Writers;
    std::map<unsigned int, Clock_T::time_point> m_EthTxFirst;
    unsigned int m_PingPort = 0;
    std::vector<Suspect_T> m_Suspects;
    Dead_T m_Dead;
    bool m_HeartbeatTrouble = false;
    bool m_TooHot = false;
    Clock_T::time_point m_QuietUntil;
    Clock_T::duration m_SetInterval = Clock_T::duration::zero();
    Clock_T::duration m_LongestSetSinceCopy = Clock_T::duration::zero();
};

}  // namespace weather

#endif
