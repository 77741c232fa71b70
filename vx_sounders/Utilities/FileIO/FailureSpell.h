#ifndef FAILURE_SPELL_H
#define FAILURE_SPELL_H

// The one rule of both sides (the sounder tasks and the display side's
// library and programs) for a failure that repeats, such as a write that
// fails at every pass while the disk is full, a send refused while a link is
// cut, a path refused each time it is read: it is said once when it begins,
// and once more, with how many times it came, when it ends or changes (a
// different error in its place). Without that, a unit whose log lives on the
// same full file system, or in memory, makes the log itself the load.
//
// A spell is kept per key (what failed: a path, a record, a broker); the
// owner says each try's outcome and the sink words the line in its own
// layer's way (an event of the factory, a debug-log line).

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
        SPELL_ENDED,    // a try went well after PreviousCode failed Count times
        SPELL_LASTING   // Flush: PreviousCode has failed Count times and still fails
    };

    struct Turn_Report_T
    {
        Turn_T m_Turn;
        const std::string& m_Key;
        int m_Code;          // the new failure (SPELL_BEGAN, SPELL_CHANGED), else 0
        int m_PreviousCode;  // the failure that ended, changed or lasts, else 0
        uint64_t m_Count;    // how many tries PreviousCode failed, else 0
    };

    typedef std::function<void(const Turn_Report_T&)> Sink_T;

    explicit CFailureSpell(Sink_T Sink);
    // Out of line, as is all of the class: the layer is a library of its
    // own, and a library that uses it must not define its parts again.
    ~CFailureSpell();
    CFailureSpell(const CFailureSpell&) = delete;
    CFailureSpell& operator=(const CFailureSpell&) = delete;

    // A try of Key ended with Code: 0 when it went well, else the failure
    // (an errno, an event code). True when the try was reported (a spell
    // began, changed or ended).
    bool Note(const std::string& Key, int Code);

    // Every spell still lasting is reported once more with its count
    // (SPELL_LASTING) and begins anew: at the end of the owner's work, or
    // where it says how long a failure has lasted.
    void Flush();

    // Every spell is dropped unsaid: what fails next begins a spell anew.
    void Forget();

    // The failure of Key's spell (0: none) and how many tries it failed.
    int Failing(const std::string& Key) const;
    uint64_t Count(const std::string& Key) const;

private:
    struct Spell_T
    {
        std::string m_Key;
        int m_Code;
        uint64_t m_Count;
    };

    Sink_T m_Sink;
    std::vector<Spell_T> m_Spells;  // the keys failing now; a few at most
};

#endif
