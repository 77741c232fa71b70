#ifndef LOCK_WATCH_H
#define LOCK_WATCH_H

// A record's lock met by a reader or writer of the unit is waited for a
// moment (CRecordLockWait::MOMENT_MS): a display's change refused for one
// (eth_rx's -140) and a periodic record skipped for one (eth_tx's -140) are
// faults, unless a task held the record past that moment. Such a holder
// says so itself once it lets go ("Held the write lock of <path> for N ms",
// CLockHoldReport), once a spell per file: a refusal is excused where a
// spell of long holds of its record, said by any task of the unit, had not
// ended when the refusal was said (its first line may come after the
// refusal, when the holder lets go). So a refusal is judged only once the
// unit has moved on past it (PROGRESS_TO_JUDGE of its progress), when its
// holder has let go and said so, or once every task has ended.
//
// The record a refusal was of: for eth_rx's, the message's (a settings
// change is of SystemSettings, a ping parameters change of one of the
// PingParameters records); for eth_tx's, whose line names none, each record
// its "locked by" lines named since its line before (its pass waits for
// all its records at once, so a record held long may use the pass's wait
// up and leave another record refused).

#include "WeatherFaults.h"

#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace weather
{

class LockWatch
{
public:
    // Passes of eth_tx after a refusal before it is judged: its holder has
    // let go (eth_tx's next pass read every record), and said so.
    static constexpr unsigned long PROGRESS_TO_JUDGE = 2;
    // The code of a refusal for a lock.
    static constexpr long FILE_LOCKED = -140;

    explicit LockWatch(Faults& Sink) : m_Faults(Sink) {}

    // Text was printed by the life Life of Program, taken in after every
    // line before it; Progress: eth_tx's passes so far.
    void Line(const std::string& Life, const std::string& Program, const std::string& Text, unsigned long Progress)
    {
        ++m_Seq;
        HoldLine(Life, Text);
        if (Program != "eth_tx_task")
        {
            return;
        }
        const std::string locked = LockedRecord(Text);
        if (!locked.empty())
        {
            m_MetLocked[Life].insert(locked);
            return;
        }
        if (Text.find("TransmitAllRuved4PeriodicMessage failed") != std::string::npos && CodeOf(Text) == FILE_LOCKED)
        {
            const std::set<std::string>& met = m_MetLocked[Life];
            Refused(PERIODIC_RECORD_SKIPPED, std::vector<std::string>(met.begin(), met.end()), false, Life + ": " + Text,
                    Progress);
        }
        m_MetLocked.erase(Life);
    }

    // The life Life ended: it holds nothing from now on.
    void Ended(const std::string& Life)
    {
        if (!m_Ended.insert(Life).second)
        {
            return;
        }
        for (Spell_T& spell : m_Spells)
        {
            if (spell.m_Life == Life && spell.m_End == OPEN)
            {
                spell.m_End = m_Seq;
            }
        }
    }

    // The mark of the line taken in last: a refusal said in it is judged as
    // of then.
    unsigned long long Mark() const { return m_Seq; }

    // eth_rx refused a change of a record whose name begins with Record
    // for a lock, at Mark (a line of it, or a resolution that its spell of
    // refusals lasted through).
    void ChangeRefused(const std::string& Record, const std::string& Line, unsigned long long Mark,
                       unsigned long Progress)
    {
        m_Pending.push_back(
            Pending_T{CHANGE_REFUSED_FOR_A_LOCK, {Record}, true, Line, Mark, Progress, m_Faults.Step()});
    }

    // Judges the refusals the unit has moved past (by PROGRESS_TO_JUDGE of
    // Progress), or every one (All: the unit's tasks have ended, and what
    // they said is taken in).
    void Judge(unsigned long Progress, bool All)
    {
        std::vector<Pending_T> left;
        for (const Pending_T& pending : m_Pending)
        {
            if (!All && Progress < pending.m_Progress + PROGRESS_TO_JUDGE)
            {
                left.push_back(pending);
                continue;
            }
            const std::string holder = LongHolder(pending);
            if (holder.empty())
            {
                m_Faults.Add(pending.m_Invariant, pending.m_Line, pending.m_Step);
            }
            else
            {
                m_Excused.push_back(pending.m_Line + " (" + holder + ")");
            }
        }
        m_Pending.swap(left);
    }

    size_t Pending() const { return m_Pending.size(); }
    // The refusals excused, each with the hold that excused it, since the
    // last call.
    std::vector<std::string> TakeExcused()
    {
        std::vector<std::string> excused;
        excused.swap(m_Excused);
        return excused;
    }

    // The record a path names: its file's name without its extension.
    static std::string RecordOfPath(const std::string& Path)
    {
        const size_t slash = Path.rfind('/');
        std::string name = slash == std::string::npos ? Path : Path.substr(slash + 1);
        const size_t dot = name.rfind('.');
        return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
    }

    // The code of a report line: "... (code) @ ...".
    static long CodeOf(const std::string& Text)
    {
        const size_t at = Text.find(") @ ");
        const size_t open = at == std::string::npos ? std::string::npos : Text.rfind('(', at);
        return open == std::string::npos ? 0 : std::strtol(Text.c_str() + open + 1, nullptr, 10);
    }

private:
    static constexpr unsigned long long OPEN = ~0ULL;

    // A spell of long holds of Record said by Life: from its first line to
    // its end (OPEN while it lasts).
    struct Spell_T
    {
        std::string m_Life;
        std::string m_Record;
        std::string m_Line;
        unsigned long long m_Begin;
        unsigned long long m_End;
    };

    struct Pending_T
    {
        const char* m_Invariant;
        std::vector<std::string> m_Records;
        bool m_Prefix;  // a record whose name begins with one of m_Records
        std::string m_Line;
        unsigned long long m_Mark;
        unsigned long m_Progress;
        size_t m_Step;
    };

    void Refused(const char* Invariant, const std::vector<std::string>& Records, bool Prefix, const std::string& Line,
                 unsigned long Progress)
    {
        m_Pending.push_back(Pending_T{Invariant, Records, Prefix, Line, m_Seq, Progress, m_Faults.Step()});
    }

    // A line of a hold past a moment (its first, its count while it lasts,
    // or its end): its spell begins, goes on or ends.
    void HoldLine(const std::string& Life, const std::string& Text)
    {
        const std::string path = HeldPath(Text);
        if (path.empty())
        {
            return;
        }
        const std::string record = RecordOfPath(path);
        Spell_T* open = nullptr;
        for (Spell_T& spell : m_Spells)
        {
            if (spell.m_Life == Life && spell.m_Record == record && spell.m_End == OPEN)
            {
                open = &spell;
            }
        }
        if (open == nullptr)
        {
            // A life's lines may be taken in after its end: what it held
            // was held before.
            const bool ended = m_Ended.count(Life) != 0;
            m_Spells.push_back(Spell_T{Life, record, Text, m_Seq, ended ? m_Seq : OPEN});
            open = &m_Spells.back();
        }
        if (Text.find(", then went well") != std::string::npos)
        {
            open->m_End = m_Seq;
        }
    }

    // The path a hold's line names ("" for any other line).
    static std::string HeldPath(const std::string& Text)
    {
        static const char* const KINDS[] = {"Held the write lock of ", "Held the read lock of "};
        for (const char* kind : KINDS)
        {
            const size_t at = Text.find(kind);
            const size_t longer = at == std::string::npos ? std::string::npos : Text.find(" ms, longer than", at);
            const size_t held = longer == std::string::npos ? std::string::npos : Text.rfind(" for ", longer);
            const size_t from = at + std::string(kind).size();
            if (held != std::string::npos && held > from)
            {
                return Text.substr(from, held - from);
            }
        }
        return std::string();
    }

    // The record a file layer's "locked by" line names ("" for any other
    // line).
    static std::string LockedRecord(const std::string& Text)
    {
        const size_t by = Text.find(" locked by ");
        if (by == std::string::npos)
        {
            return std::string();
        }
        static const std::string CHECK = "COSSLinuxFile::CheckForLock() ";
        const size_t check = Text.find(CHECK);
        if (check != std::string::npos && check + CHECK.size() < by)
        {
            return RecordOfPath(Text.substr(check + CHECK.size(), by - check - CHECK.size()));
        }
        // "<pid>: COSSLinuxFile::ApplyLock(<flags>) locked by <pid> <path>"
        const size_t path = Text.find(' ', by + 11);
        return path == std::string::npos ? std::string() : RecordOfPath(Text.substr(path + 1));
    }

    // A spell of long holds that Pending met ("" where none): its line.
    std::string LongHolder(const Pending_T& Pending) const
    {
        for (const Spell_T& spell : m_Spells)
        {
            if (spell.m_End <= Pending.m_Mark)
            {
                continue;
            }
            for (const std::string& record : Pending.m_Records)
            {
                const bool same = Pending.m_Prefix ? spell.m_Record.compare(0, record.size(), record) == 0
                                                   : spell.m_Record == record;
                if (same)
                {
                    return spell.m_Life + ": " + spell.m_Line;
                }
            }
        }
        return std::string();
    }

    Faults& m_Faults;
    unsigned long long m_Seq = 0;
    std::vector<Spell_T> m_Spells;
    std::set<std::string> m_Ended;
    // The records eth_tx's lives met locked since their line before.
    std::map<std::string, std::set<std::string>> m_MetLocked;
    std::vector<Pending_T> m_Pending;
    std::vector<std::string> m_Excused;
};

}  // namespace weather

#endif
