/*
 * Reduces failures that repeat to a few event lines: the first one, and later a count. Each
 * reporting call takes the lock, empties m_Turns and calls m_Spell, whose sink refills the list;
 * TakeTurns then turns the list into lines with the help of the stored wordings. The lines are
 * sent only after the lock is released. m_Failing mirrors the number of wordings, so that callers
 * can skip the work of a success without locking. The free functions at the end find the factory's
 * spell and cope with a missing factory or spell.
 */
#include "EventSpell.h"

#include "EventCodes.h"
#include "IOSSFactory.h"

#include <algorithm>
#include <climits>
#include <utility>

namespace
{

// The spell's code of a failure said with event code 0.
const int FAILED_WITHOUT_CODE = INT_MIN;

// A failure said once that came once (or not since the last count) has
// no count to tell: its first line said all there is.
const uint64_t COUNT_WORTH_SAYING = 2;

std::string TimesText(uint64_t Count)
{
    return std::to_string(static_cast<unsigned long long>(Count)) + " times";
}

}

// Members are built in the order of their declaration, so m_Spell receives its sink before m_Turns
// exists; the sink must not be called until construction is over.
CEventSpell::CEventSpell(IOSSFactory& Factory, HoldCondition_T HoldCondition)
    : m_Factory(Factory),
      m_HoldCondition(std::move(HoldCondition)),
      m_Lock(),
      m_Spell(TurnSink()),
      m_Turns(),
      m_Wordings(),
      m_Failing(0)
{
}

CFailureSpell::Sink_T CEventSpell::TurnSink()
{
    // The sink holds this object's address, so a copy of the object would go on filling the first
    // one's list. It runs inside calls to m_Spell, with m_Lock already held, and so must not take
    // the lock itself.
    return [this](const CFailureSpell::Turn_Report_T& Report) {
        m_Turns.push_back(Turn_T{Report.m_Turn, Report.m_Key, Report.m_Count, Report.m_CameAndWent});
    };
}

int CEventSpell::SpellCode(int Code)
{
    // Note takes 0 as a success, so a failure said with code 0 is passed as INT_MIN; the wording
    // keeps the 0 for the lines.
    return Code != 0 ? Code : FAILED_WITHOUT_CODE;
}

CEventSpell::Line_T CEventSpell::CountLine(const Wording_T& W, const Turn_T& Turn)
{
    // With the reason "save" and a count of 5, a lasting spell reads "save: failed 5 times, still
    // failing".
    const uint64_t Count = Turn.m_Count;
    const std::string failed =
        ": failed " + TimesText(Count) + (Turn.m_CameAndWent ? " between tries that went well" : "");
    switch (Turn.m_Turn)
    {
    case CFailureSpell::SPELL_ENDED:
    {
        // Said as a success, naming the failure's code: the end of a
        // condition's failure must not switch its pattern and bit on again.
        const std::string what =
            W.m_Code != 0 ? " (" + std::string(GetEventText(W.m_Code)) + " (" + std::to_string(W.m_Code) + "))" : "";
        // For code -141 and a count of 5 the reason "load" becomes "load: failed 5 times (Failed
        // to read File Contents (-141)), then went well". The level stays that of the failure.
        return Line_T{W.m_Level, SUCCESS, W.m_Function, W.m_Reason + failed + what + ", then went well"};
    }
    case CFailureSpell::SPELL_CHANGED:
        return Line_T{W.m_Level, W.m_Code, W.m_Function, W.m_Reason + failed + ", then failed otherwise"};
    default:
        return Line_T{W.m_Level, W.m_Code, W.m_Function, W.m_Reason + failed + ", still failing"};
    }
}

// Call with the lock held and before the wording of the current failure is stored, because a
// changed spell's count line needs the old words. Now is null when the call reports no failure or
// event, and then only count lines and unsaid numbers can result.
void CEventSpell::TakeTurns(const Wording_T* Now, std::vector<Line_T>& Lines)
{
    for (const Turn_T& turn : m_Turns)
    {
        const bool counted = turn.m_Count >= COUNT_WORTH_SAYING;
        switch (turn.m_Turn)
        {
        case CFailureSpell::SPELL_BEGAN:
        case CFailureSpell::SPELL_EVENT:
            if (Now != nullptr)
            {
                Lines.push_back(Line_T{Now->m_Level, Now->m_Code, Now->m_Function, Now->m_Reason});
            }
            break;
        case CFailureSpell::SPELL_CHANGED:
        {
            // The old failure's count goes ahead of the new failure's first line, so the log reads
            // in the order things happened.
            const auto before = Find(turn.m_Key);
            if (before != m_Wordings.end() && counted)
            {
                Lines.push_back(CountLine(*before, turn));
            }
            if (Now != nullptr)
            {
                Lines.push_back(Line_T{Now->m_Level, Now->m_Code, Now->m_Function, Now->m_Reason});
            }
            break;
        }
        case CFailureSpell::SPELL_ENDED:
        case CFailureSpell::SPELL_LASTING:
        {
            const auto wording = Find(turn.m_Key);
            if (wording != m_Wordings.end() && counted)
            {
                Lines.push_back(CountLine(*wording, turn));
            }
            if (wording != m_Wordings.end() && turn.m_Turn == CFailureSpell::SPELL_ENDED)
            {
                // Erased only after CountLine has read it, since erasing invalidates the iterator.
                // A lasting spell keeps its words for the next count.
                m_Wordings.erase(wording);
            }
            break;
        }
        case CFailureSpell::SPELL_UNSAID:
            // Sent as SUCCESS, so this summary switches no condition. The threshold for counts
            // does not apply here: even a single unsaid line is told.
            Lines.push_back(Line_T{EVENT_LEVEL_WARNING, SUCCESS, "CEventSpell",
                                   std::to_string(static_cast<unsigned long long>(turn.m_Count)) + " lines of " +
                                       turn.m_Key + " left unsaid past the burst limit"});
            break;
        }
    }
}

std::vector<CEventSpell::Wording_T>::iterator CEventSpell::Find(const std::string& Key)
{
    // The iterator holds only until m_Wordings next changes, so it must be used under the same
    // lock. A key has at most one wording, as Failed adds one only when none is found.
    return std::find_if(m_Wordings.begin(), m_Wordings.end(), [&Key](const Wording_T& W) { return W.m_Key == Key; });
}

// Call without m_Lock: the mutex is not recursive, so an event that led back into this object
// would deadlock. In return, lines of two threads may reach the log in either order.
void CEventSpell::Send(const std::vector<Line_T>& Lines)
{
    for (const Line_T& line : Lines)
    {
        m_Factory.SendEvent(line.m_Level, line.m_Code, line.m_Function.c_str(), line.m_Reason.c_str());
    }
}

void CEventSpell::Failed(const std::string& Key, int Level, int Code, const char* Function, const char* Reason)
{
    std::vector<Line_T> lines;
    bool said = false;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        // Turns of the previous call are still in the list and would be said a second time.
        m_Turns.clear();
        said = m_Spell.Note(Key, SpellCode(Code));
        const Wording_T now{Key, Level, Code, Function != nullptr ? Function : "", Reason != nullptr ? Reason : ""};
        TakeTurns(&now, lines);
        // The words of a spell that began or changed, said or past the
        // burst limit, stand for it; a repeat keeps the first ones.
        const auto wording = Find(Key);
        if (wording == m_Wordings.end())
        {
            // Reached for a new key, and also when TakeTurns has just dropped the key's wording.
            m_Wordings.push_back(now);
        }
        else if (wording->m_Code != Code)
        {
            *wording = now;
        }
        // Stored under the lock but read without it by AnyFailing. Relaxed order is enough because
        // the number is only a hint; the wordings themselves are read under the lock.
        m_Failing.store(m_Wordings.size(), std::memory_order_relaxed);
    }
    Send(lines);
    // A failure that was said has its condition switched by the event just sent. One that was only
    // counted has it switched here, again outside the lock.
    if (!said && Code < 0 && FindEventCondition(Code) != nullptr && m_HoldCondition)
    {
        m_HoldCondition(Code);
    }
}

void CEventSpell::Succeeded(const std::string& Key)
{
    std::vector<Line_T> lines;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Turns.clear();
        // Code 0 marks a success. The wording stays until the spell reports its end, so one
        // success between failures does not lose the words.
        m_Spell.Note(Key, 0);
        TakeTurns(nullptr, lines);
        m_Failing.store(m_Wordings.size(), std::memory_order_relaxed);
    }
    Send(lines);
}

bool CEventSpell::Lasts(const std::string& Key)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Spell.Failing(Key) != 0;
}

void CEventSpell::Said(const std::string& Key, int Level, int Code, const char* Function, const char* Reason)
{
    std::vector<Line_T> lines;
    bool said = false;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Turns.clear();
        // The code goes in as it is, without SpellCode. No wording is stored for an event either,
        // so an event alone does not make AnyFailing true.
        said = m_Spell.Event(Key, Code);
        const Wording_T now{Key, Level, Code, Function != nullptr ? Function : "", Reason != nullptr ? Reason : ""};
        TakeTurns(&now, lines);
        m_Failing.store(m_Wordings.size(), std::memory_order_relaxed);
    }
    Send(lines);
    if (!said && Code < 0 && FindEventCondition(Code) != nullptr && m_HoldCondition)
    {
        m_HoldCondition(Code);
    }
}

void CEventSpell::Flush()
{
    std::vector<Line_T> lines;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Turns.clear();
        // Spells reported as lasting keep their wordings. A count of 1 gives no line, as its first
        // line already told it.
        m_Spell.Flush();
        TakeTurns(nullptr, lines);
        m_Failing.store(m_Wordings.size(), std::memory_order_relaxed);
    }
    Send(lines);
}

void CEventSpell::Forget()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Spell.Forget();
    // Spells and wordings must go together: a spell without words could not say its count, and
    // words without a spell would keep AnyFailing true.
    m_Wordings.clear();
    m_Failing.store(0, std::memory_order_relaxed);
}

void CEventSpell::SetRule(const CFailureSpell::Rule_T& Rule, CFailureSpell::Clock_T Clock)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Spell.SetRule(Rule, std::move(Clock));
}

namespace
{

// The factory's spell; a factory that keeps none says the line at once
// (null returned then, and without a factory).
CEventSpell* SpellOrSaid(IOSSFactory* Factory, int Level, int Code, const char* Function, const char* Reason)
{
    if (Factory == nullptr)
    {
        return nullptr;
    }
    CEventSpell* spell = Factory->GetEventSpell();
    if (spell == nullptr)
    {
        // The line is sent here, so a caller that gets null has nothing left to do.
        Factory->SendEvent(Level, Code, Function, Reason);
    }
    return spell;
}

}

void NoteFailure(IOSSFactory* Factory, const std::string& Key, int Level, int Code, const char* Function,
                 const char* Reason)
{
    CEventSpell* spell = SpellOrSaid(Factory, Level, Code, Function, Reason);
    if (spell != nullptr)
    {
        spell->Failed(Key, Level, Code, Function, Reason);
    }
}

void NoteEvent(IOSSFactory* Factory, const std::string& Key, int Level, int Code, const char* Function,
               const char* Reason)
{
    CEventSpell* spell = SpellOrSaid(Factory, Level, Code, Function, Reason);
    if (spell != nullptr)
    {
        spell->Said(Key, Level, Code, Function, Reason);
    }
}

void NoteSuccess(IOSSFactory* Factory, const std::string& Key)
{
    CEventSpell* spell = Factory != nullptr ? Factory->GetEventSpell() : nullptr;
    // Without a spell there is nothing to end, and with none failing the lock is not taken.
    if (spell != nullptr && spell->AnyFailing())
    {
        spell->Succeeded(Key);
    }
}

void NoteSuccess(IOSSFactory* Factory, const std::string& What, const char* Operation)
{
    NoteSuccess(Factory, What.c_str(), Operation);
}

void NoteSuccess(IOSSFactory* Factory, const char* What, const char* Operation)
{
    // The key must match the one given to NoteFailure character for character: "cfg" and "write"
    // make "cfg write". Passing pointers puts off building a string until a spell is known to
    // last.
    NoteSuccessOfParts(Factory, {What, " ", Operation});
}

void NoteSuccessOfParts(IOSSFactory* Factory, std::initializer_list<const char*> Parts)
{
    CEventSpell* spell = Factory != nullptr ? Factory->GetEventSpell() : nullptr;
    if (spell == nullptr || !spell->AnyFailing())
    {
        return;
    }
    // While any spell lasts, every record's read and write of every pass
    // makes its key: in a buffer of the thread's own, which stops
    // allocating once it has grown.
    thread_local std::string key;
    // clear keeps the capacity, so later keys reuse the same memory.
    key.clear();
    for (const char* part : Parts)
    {
        key += part != nullptr ? part : "";
    }
    // Succeeded reads the key only before it sends its lines, so an event that comes back here on
    // the same thread may overwrite the buffer.
    spell->Succeeded(key);
}

void NoteOutcome(IOSSFactory* Factory, const std::string& Key, int Level, int Code, const char* Function,
                 const char* Reason)
{
    if (Code == 0)
    {
        NoteSuccess(Factory, Key);
    }
    else
    {
        NoteFailure(Factory, Key, Level, Code, Function, Reason);
    }
}

void NoteOutcome(IOSSFactory* Factory, int Level, int Code, const char* Function, const char* Reason)
{
    if (Code == 0)
    {
        // These parts must spell the same key as the failure branch below: "Open" and "port" give
        // "Open: port" in both, and a null counts as empty in both. Otherwise a success would
        // never end the spell.
        NoteSuccessOfParts(Factory, {Function, ": ", Reason});
        return;
    }
    NoteFailure(Factory, std::string(Function != nullptr ? Function : "") + ": " + (Reason != nullptr ? Reason : ""),
                Level, Code, Function, Reason);
}

void FlushFailures(IOSSFactory* Factory)
{
    CEventSpell* spell = Factory != nullptr ? Factory->GetEventSpell() : nullptr;
    // Without a spell no count is waiting, since each failure was sent as it came.
    if (spell != nullptr)
    {
        spell->Flush();
    }
}
