#include "FileRefusal.h"

#include "EventCodes.h"

#include <algorithm>
#include <string>

bool ReportFileRefusal(IOSSFactory& Factory, const char* ClassName, const char* Ending, const char* What,
                       FileIO::Kind_T Kind, int Code, const char* Path)
{
    const FileIO::Refusal_T refusal = FileIO::RefusalOf(Kind, Code);
    if (refusal == FileIO::NOT_REFUSED)
    {
        return false;
    }
    std::string reason = FileIO::RefusalText(What, refusal, Kind);
    if (Path != nullptr)
    {
        reason += " ";
        reason += Path;
    }
    const std::string function = std::string(ClassName != nullptr ? ClassName : "") + (Ending != nullptr ? Ending : "");
    Factory.SendEvent(EVENT_LEVEL_ERROR, Code, function.c_str(), reason.c_str());
    return true;
}

CRefusalSpell::CRefusalSpell(IOSSFactory* Factory, const char* ClassName, const char* What, FileIO::Kind_T Kind)
    : m_Factory(Factory), m_ClassName(ClassName), m_What(What), m_Kind(Kind), m_Refused()
{
}

void CRefusalSpell::Note(const char* Path, int Code)
{
    const std::string path = Path != nullptr ? Path : "";
    const auto known = std::find(m_Refused.begin(), m_Refused.end(), path);
    if (FileIO::RefusalOf(m_Kind, Code) == FileIO::NOT_REFUSED)
    {
        if (known != m_Refused.end())
        {
            m_Refused.erase(known);
        }
        return;
    }
    if (known == m_Refused.end() && m_Factory != nullptr)
    {
        ReportFileRefusal(*m_Factory, m_ClassName, "", m_What, m_Kind, Code, Path);
        m_Refused.push_back(path);
    }
}
