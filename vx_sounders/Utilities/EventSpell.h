#ifndef EVENT_SPELL_H
#define EVENT_SPELL_H

// A sounder task's failures that can come again and again (a record write
// at every pass while the disk is full, a send refused every second, a path
// refused at each use) said by the one rule of CFailureSpell: as the
// factory's event when the failure begins, in the words, level and code of
// the place that met it; its repeats only counted; and once more, with how
// many times it came, when another failure takes its place or its key has
// gone well for a while (a failure that comes and goes says its count at
// most once a period). An event about one message from a peer is said at
// that message (NoteEvent), within the burst limit. On a unit whose log
// lives on the same full disk or in memory, a line at every pass would make
// the log itself the load.
//
// A task's spells are kept by its factory (IOSSFactory::GetEventSpell), so
// that a record or other object made anew at every pass keeps the spell of
// the one before it: a spell is keyed by what failed and how (a record's
// path and operation, a function and what it did), never by an object.

#include "FailureSpell.h"

#include <atomic>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <string>
#include <vector>

class IOSSFactory;

class CEventSpell
{
public:
    // Switches the LED pattern and error-status bit of a condition code as
    // SendEvent switches them, without a line.
    typedef std::function<void(int Code)> HoldCondition_T;

    CEventSpell(IOSSFactory& Factory, HoldCondition_T HoldCondition);
    CEventSpell(const CEventSpell&) = delete;
    CEventSpell& operator=(const CEventSpell&) = delete;

    // A try of Key failed. Sent as SendEvent(Level, Code, Function, Reason)
    // when a spell of Key begins, or when Code differs from the spell's (the
    // count line of the spell it ends first); a repeat is only counted, but
    // a condition code still switches its LED pattern and error-status bit
    // at each, as each SendEvent of it did. A Code of 0 is a failure too
    // (some failures are said with code 0).
    void Failed(const std::string& Key, int Level, int Code, const char* Function, const char* Reason);
    // A try of Key went well: once it has gone well for a while, a spell
    // of it ends with its count line.
    void Succeeded(const std::string& Key);
    // An event about one message (a display's values replaced, a foreign
    // sender refused): sent as SendEvent(Level, Code, Function, Reason) at
    // once, unless past the burst limit (counted, and said as a number).
    void Said(const std::string& Key, int Level, int Code, const char* Function, const char* Reason);
    // True while some spell lasts: a caller may spare making the key of a
    // success when none does.
    bool AnyFailing() const { return m_Failing.load(std::memory_order_relaxed) != 0; }
    // True while a spell of Key lasts.
    bool Lasts(const std::string& Key);
    // Every lasting spell is said once more with its count, and counts anew:
    // at the end of the task, so that no count is lost.
    void Flush();
    // Every spell is dropped unsaid: the next failure of each key is said as
    // a first one (a test beginning its next case on the same factory).
    void Forget();
    // Another rule or clock (tests).
    void SetRule(const CFailureSpell::Rule_T& Rule, CFailureSpell::Clock_T Clock);

private:
    // The words of a lasting spell's first line, for its count line.
    struct Wording_T
    {
        std::string m_Key;
        int m_Level;
        int m_Code;
        std::string m_Function;
        std::string m_Reason;
    };
    // A turn the spell reported.
    struct Turn_T
    {
        CFailureSpell::Turn_T m_Turn;
        std::string m_Key;
        uint64_t m_Count;
        bool m_CameAndWent;
    };
    struct Line_T
    {
        int m_Level;
        int m_Code;
        std::string m_Function;
        std::string m_Reason;
    };

    // Takes what the spell reports into m_Turns.
    CFailureSpell::Sink_T TurnSink();
    // The spell's code of an event code: 0 stands for success there.
    static int SpellCode(int Code);
    // The count line of the spell worded W after Count failures, at the
    // turn the spell takes.
    static Line_T CountLine(const Wording_T& W, const Turn_T& Turn);
    // The lines of the turns the spell took at the last call; Now: the
    // words of the failure or event that call said. The wordings follow
    // the spells: those ended are dropped, Now's is kept while it fails.
    void TakeTurns(const Wording_T* Now, std::vector<Line_T>& Lines);
    std::vector<Wording_T>::iterator Find(const std::string& Key);
    void Send(const std::vector<Line_T>& Lines);

    IOSSFactory& m_Factory;
    HoldCondition_T m_HoldCondition;
    // Guards what follows: a task's threads (the ping data workers) share it.
    std::mutex m_Lock;
    CFailureSpell m_Spell;
    std::vector<Turn_T> m_Turns;  // what the spell said at the last Note or Flush
    std::vector<Wording_T> m_Wordings;  // one per lasting spell
    std::atomic<size_t> m_Failing;
};

// Through the factory's spell; a factory that keeps none says each failure
// as it comes. Nothing without a factory.
void NoteFailure(IOSSFactory* Factory, const std::string& Key, int Level, int Code, const char* Function,
                 const char* Reason);
void NoteSuccess(IOSSFactory* Factory, const std::string& Key);
// An event about one message, said at it within the burst limit of Key's
// owner (CEventSpell::Said); Key names the kind of event.
void NoteEvent(IOSSFactory* Factory, const std::string& Key, int Level, int Code, const char* Function,
               const char* Reason);
// A success of the key What + " " + Operation, made only while a spell lasts.
void NoteSuccess(IOSSFactory* Factory, const std::string& What, const char* Operation);
void NoteSuccess(IOSSFactory* Factory, const char* What, const char* Operation);
// A success of the key made of Parts one after another (null: nothing),
// made only while a spell lasts, and then without an allocation.
void NoteSuccessOfParts(IOSSFactory* Factory, std::initializer_list<const char*> Parts);
// Outcome Code of a try of Key: NoteSuccess for 0, else NoteFailure.
void NoteOutcome(IOSSFactory* Factory, const std::string& Key, int Level, int Code, const char* Function,
                 const char* Reason);
// The same for a try whose words stay the same from try to try: keyed by
// Function and Reason.
void NoteOutcome(IOSSFactory* Factory, int Level, int Code, const char* Function, const char* Reason);
void FlushFailures(IOSSFactory* Factory);

#endif
