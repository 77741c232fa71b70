#include "DebugFailureSpell.h"

#include "ELADebug.h"

#include <cstring>
#include <limits>

namespace
{

// Reasons are few (a link's errors, a file's errno values); a caller that
// put a changing number into its reason would otherwise grow the table
// without end.
const size_t c_MaxReasons = 64;
const char* const c_OtherReason = "other failure";

// The display side's spells end at the first try that goes well, and say
// every turn: its peers (the broker connections, the node data of each
// unit) fail and heal with links, each heal of a cut one spell, which the
// network's own reports count.
CFailureSpell::Rule_T DisplayRule()
{
    return CFailureSpell::Rule_T{0, CDebugFailureSpell::c_LastingReportMs, std::numeric_limits<unsigned>::max()};
}

}

CDebugFailureSpell::CDebugFailureSpell(const char* File, int Line, const char* Function, const std::string& What)
    : m_pFile(File), m_Line(Line), m_pFunction(Function), m_What(What), m_Lock(), m_Reasons(),
      m_Spell([this](const CFailureSpell::Turn_Report_T& Turn) { _Say(Turn); }, DisplayRule(),
              CFailureSpell::Clock_T()),
      m_LastSaid(Clock_T::now())
{
}


int CDebugFailureSpell::_Code(const std::string& Reason)
{
    if (Reason.empty())
    {
        return 0;
    }
    for (size_t i = 0; i < m_Reasons.size(); ++i)
    {
        if (m_Reasons[i] == Reason)
        {
            return static_cast<int>(i + 1);
        }
    }
    if (m_Reasons.size() + 1 < c_MaxReasons)
    {
        m_Reasons.push_back(Reason);
        return static_cast<int>(m_Reasons.size());
    }
    if (m_Reasons.size() + 1 == c_MaxReasons)
    {
        m_Reasons.push_back(c_OtherReason);
    }
    return static_cast<int>(c_MaxReasons);
}

const std::string& CDebugFailureSpell::_Reason(int Code) const
{
    static const std::string none;
    return Code > 0 && static_cast<size_t>(Code) <= m_Reasons.size() ? m_Reasons[static_cast<size_t>(Code) - 1]
                                                                      : none;
}

void CDebugFailureSpell::_Say(const CFailureSpell::Turn_Report_T& Turn)
{
    const char* what = m_What.c_str();
    const char* key = Turn.m_Key.c_str();
    const unsigned long long count = Turn.m_Count;
    switch (Turn.m_Turn)
    {
    case CFailureSpell::SPELL_BEGAN:
        ELADebugEx(ELA_WARNING, m_pFile, m_Line, m_pFunction, "%s %s failed: %s", what, key,
                   _Reason(Turn.m_Code).c_str());
        break;
    case CFailureSpell::SPELL_CHANGED:
        ELADebugEx(ELA_WARNING, m_pFile, m_Line, m_pFunction, "%s %s failed: %s (after %llu failures: %s)", what,
                   key, _Reason(Turn.m_Code).c_str(), count, _Reason(Turn.m_PreviousCode).c_str());
        break;
    case CFailureSpell::SPELL_ENDED:
        ELADebugEx(ELA_WARNING, m_pFile, m_Line, m_pFunction, "%s %s works again after %llu failures: %s", what,
                   key, count, _Reason(Turn.m_PreviousCode).c_str());
        break;
    case CFailureSpell::SPELL_LASTING:
        ELADebugEx(ELA_WARNING, m_pFile, m_Line, m_pFunction, "%s %s still fails: %s (%llu failures since last said%s)",
                   what, key, _Reason(Turn.m_PreviousCode).c_str(), count,
                   Turn.m_CameAndWent ? ", between tries that went well" : "");
        break;
    case CFailureSpell::SPELL_EVENT:
        ELADebugEx(ELA_WARNING, m_pFile, m_Line, m_pFunction, "%s %s: %s", what, key, _Reason(Turn.m_Code).c_str());
        break;
    case CFailureSpell::SPELL_UNSAID:
        ELADebugEx(ELA_WARNING, m_pFile, m_Line, m_pFunction, "%s: %llu lines of %s left unsaid past the burst limit",
                   what, count, key);
        break;
    }
    m_LastSaid = Clock_T::now();
}

const char* const CDebugFailureSpell::c_OtherKeys = "(others)";

bool CDebugFailureSpell::Note(const std::string& Key, const std::string& Reason)
{
    std::lock_guard<std::mutex> hold(m_Lock);
    const bool further = !Reason.empty() && m_Spell.Failing(Key) == 0 && m_Spell.Spells() >= c_MaxKeys;
    const bool said = m_Spell.Note(further ? std::string(c_OtherKeys) : Key, _Code(Reason));
    if (!said && std::chrono::duration_cast<std::chrono::milliseconds>(Clock_T::now() - m_LastSaid).count() >=
                     c_LastingReportMs)
    {
        // Nothing said for long: what still fails says how long it has.
        m_LastSaid = Clock_T::now();
        m_Spell.Flush();
    }
    return said;
}

void CDebugFailureSpell::Flush()
{
    std::lock_guard<std::mutex> hold(m_Lock);
    m_Spell.Flush();
}

std::string CDebugFailureSpell::Failing(const std::string& Key) const
{
    std::lock_guard<std::mutex> hold(m_Lock);
    return _Reason(m_Spell.Failing(Key));
}

uint64_t CDebugFailureSpell::Count(const std::string& Key) const
{
    std::lock_guard<std::mutex> hold(m_Lock);
    return m_Spell.Count(Key);
}

std::string ErrnoReason(int Error)
{
    char text[128] = "";
    // The GNU strerror_r returns its text, which need not be in the buffer.
    const char* said = strerror_r(Error, text, sizeof(text));
    return std::string(said != nullptr ? said : "unknown error") + " (errno " + std::to_string(Error) + ")";
}
