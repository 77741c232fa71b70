#include "FailureSpell.h"

#include <algorithm>
#include <utility>

CFailureSpell::CFailureSpell(Sink_T Sink) : m_Sink(std::move(Sink)), m_Spells()
{
}

CFailureSpell::~CFailureSpell() = default;

bool CFailureSpell::Note(const std::string& Key, int Code)
{
    auto spell = std::find_if(m_Spells.begin(), m_Spells.end(), [&Key](const Spell_T& S) { return S.m_Key == Key; });
    if (spell == m_Spells.end())
    {
        if (Code == 0)
        {
            return false;
        }
        m_Spells.push_back(Spell_T{Key, Code, 1});
        if (m_Sink)
        {
            m_Sink(Turn_Report_T{SPELL_BEGAN, m_Spells.back().m_Key, Code, 0, 0});
        }
        return true;
    }
    if (Code == spell->m_Code)
    {
        spell->m_Count++;
        return false;
    }
    const Spell_T ended = *spell;
    if (Code == 0)
    {
        m_Spells.erase(spell);
    }
    else
    {
        spell->m_Code = Code;
        spell->m_Count = 1;
    }
    if (m_Sink)
    {
        m_Sink(Turn_Report_T{Code == 0 ? SPELL_ENDED : SPELL_CHANGED, ended.m_Key, Code, ended.m_Code, ended.m_Count});
    }
    return true;
}

void CFailureSpell::Flush()
{
    for (Spell_T& spell : m_Spells)
    {
        if (m_Sink)
        {
            m_Sink(Turn_Report_T{SPELL_LASTING, spell.m_Key, 0, spell.m_Code, spell.m_Count});
        }
        spell.m_Count = 0;
    }
}

void CFailureSpell::Forget()
{
    m_Spells.clear();
}

int CFailureSpell::Failing(const std::string& Key) const
{
    for (const Spell_T& spell : m_Spells)
    {
        if (spell.m_Key == Key)
        {
            return spell.m_Code;
        }
    }
    return 0;
}

uint64_t CFailureSpell::Count(const std::string& Key) const
{
    for (const Spell_T& spell : m_Spells)
    {
        if (spell.m_Key == Key)
        {
            return spell.m_Count;
        }
    }
    return 0;
}
