#ifndef FAILURE_SPELL_H
#define FAILURE_SPELL_H

// The one rule of both sides (the sounder tasks and the display side's
// library and programs) for saying failures, so that a unit whose log lives
// on the same full file system, or in memory, never makes the log itself
// the load:
// - a failure that comes again at every pass (a write while the disk is
//   full, a send refused while a link is cut, a path refused each time it
//   is read) is said once when it begins, and once more, with how many
//   times it came, when another failure takes its place or when its key has
//   gone well for a while (m_QuietMs): not at the first pass that goes well,
//   so a failure that comes and goes (a limit switched on and off) stays one
//   spell;
// - such a spell that came and went is said with its count at most once a
//   period (m_PeriodMs) while it lasts;
// - an event about one message from a peer (a display's invalid values) is
//   said at that message;
// - every line of an owner but a failure's first is within a burst limit
//   (m_Burst lines a period, failures and events counted apart): the lines
//   past it are counted and their number said before the next line, as
//   system journals do. A failure's first line is always said: a key begins
//   a spell at most once a quiet time.
//
// A spell is kept per key (what failed: a path, a record, a broker); the
// owner says each try's outcome and the sink words the line in its own
// layer's way (an event of the factory, a debug-log line). Not locked: the
// owner serialises its calls.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class CFailureSpell
{
public:
    enum Turn_T
    {
        SPELL_BEGAN,    // Code failed where the last try of Key went well
        SPELL_CHANGED,  // Code failed where PreviousCode failed Count times before
        SPELL_ENDED,    // Key went well for a while after PreviousCode failed Count times
        SPELL_LASTING,  // PreviousCode has failed Count times since last said and still fails
        SPELL_EVENT,    // Code: an event about one message, said at it
        SPELL_UNSAID    // Count lines of Key ("failures", "events") left unsaid past the burst limit
    };

    struct Turn_Report_T
    {
        Turn_T m_Turn;
        const std::string& m_Key;
        int m_Code;          // the new failure (SPELL_BEGAN, SPELL_CHANGED), the event's, else 0
        int m_PreviousCode;  // the failure that ended, changed or lasts, else 0
        uint64_t m_Count;    // how many tries PreviousCode failed (lines left unsaid), else 0
        bool m_CameAndWent;  // tries of Key went well between the failures counted
    };

    typedef std::function<void(const Turn_Report_T&)> Sink_T;
    // Milliseconds on a monotonic clock.
    typedef std::function<int64_t()> Clock_T;

    struct Rule_T
    {
        int64_t m_QuietMs;   // how long a key goes well before its spell ends
        int64_t m_PeriodMs;  // of the burst limit, and of the count of a spell that came and went
        unsigned m_Burst;    // lines a period, of failures and of events each
    };
    // A spell ends after 10 s of success; at most 10 lines a minute of each.
    static Rule_T DefaultRule();
    // Keys whose lines are left unsaid past the burst limit.
    static const char* const UNSAID_FAILURES;
    static const char* const UNSAID_EVENTS;

    explicit CFailureSpell(Sink_T Sink);
    CFailureSpell(Sink_T Sink, const Rule_T& Rule, Clock_T Clock);
    // Out of line, as is all of the class: the layer is a library of its
    // own, and a library that uses it must not define its parts again.
    ~CFailureSpell();
    CFailureSpell(const CFailureSpell&) = delete;
    CFailureSpell& operator=(const CFailureSpell&) = delete;

    // Another rule or clock (tests; a null clock is the monotonic one).
    void SetRule(const Rule_T& Rule, Clock_T Clock);

    // A try of Key ended with Code: 0 when it went well, else the failure
    // (an errno, an event code). True when a line of Key was said (a spell
    // began, changed, ended or said its count).
    bool Note(const std::string& Key, int Code);
    // An event about one message (Code, may be 0): said now, within the
    // burst limit; true when said.
    bool Event(const std::string& Key, int Code);

    // Every spell still lasting is reported once more with its count
    // (SPELL_LASTING) and counts anew, spells that have gone well since
    // end, and lines left unsaid are counted out: at the end of the owner's
    // work, or where it says how long a failure has lasted. Beyond the
    // burst limit.
    void Flush();

    // Every spell is dropped unsaid, and the burst limit starts again: what
    // fails next begins a spell anew.
    void Forget();

    // The failure of Key's spell (0: none) and how many tries it failed
    // since last said.
    int Failing(const std::string& Key) const;
    uint64_t Count(const std::string& Key) const;
    // How many keys have a spell now.
    size_t Spells() const { return m_Spells.size(); }

private:
    struct Spell_T
    {
        std::string m_Key;
        int m_Code;
        uint64_t m_Count;
        int64_t m_WellSinceMs;  // first try that went well since the last failure; -1: failing
        int64_t m_SaidMs;       // last line of the spell
        bool m_CameAndWent;
    };
    // Lines said in the period that began at m_StartMs, and those not.
    struct Burst_T
    {
        const char* m_Key;
        int64_t m_StartMs;
        unsigned m_Said;
        uint64_t m_Unsaid;
        bool m_Started;
    };

    int64_t Now() const;
    // Reports Turn when the burst allows it; counts it unsaid otherwise.
    bool Report(Burst_T& Burst, const Turn_Report_T& Turn, int64_t Now);
    void SayUnsaid(Burst_T& Burst);
    // Ends the spells that have gone well for long enough; true when the
    // end of Key's was said.
    bool EndQuietSpells(int64_t Now, const std::string& Key);
    std::vector<Spell_T>::iterator Find(const std::string& Key);

    Sink_T m_Sink;
    Rule_T m_Rule;
    Clock_T m_Clock;
    std::vector<Spell_T> m_Spells;  // the keys failing now; a few at most
    Burst_T m_FailureBurst;
    Burst_T m_EventBurst;
};

#endif
