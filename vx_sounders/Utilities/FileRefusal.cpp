/*
 * Turns an open's error code into an error event when FileIO::RefusalOf counts it as a refusal for
 * that kind of file; other codes are left to the caller. ReportFileRefusal sends an event per
 * call, while CRefusalSpell::Note hands repeats to the spell functions under a key. Both share the
 * helpers below for wording.
 */
#include "FileRefusal.h"

#include "EventCodes.h"
#include "EventSpell.h"

#include <string>

namespace
{

std::string FunctionText(const char* ClassName, const char* Ending)
{
    // A std::string must not be built from a null pointer, so null counts as empty.
    return std::string(ClassName != nullptr ? ClassName : "") + (Ending != nullptr ? Ending : "");
}

// The file layer's words for Refusal, followed by " " and Path when given.
std::string RefusalReason(const char* What, FileIO::Refusal_T Refusal, FileIO::Kind_T Kind, const char* Path)
{
    std::string reason = FileIO::RefusalText(What, Refusal, Kind);
    if (Path != nullptr)
    {
        reason += " ";
        reason += Path;
    }
    return reason;
}

}

bool ReportFileRefusal(IOSSFactory& Factory, const char* ClassName, const char* Ending, const char* What,
                       FileIO::Kind_T Kind, int Code, const char* Path)
{
    const FileIO::Refusal_T refusal = FileIO::RefusalOf(Kind, Code);
    if (refusal == FileIO::NOT_REFUSED)
    {
        return false;
    }
    Factory.SendEvent(EVENT_LEVEL_ERROR, Code, FunctionText(ClassName, Ending).c_str(),
                      RefusalReason(What, refusal, Kind, Path).c_str());
    return true;
}

// Only the pointers are kept, so both texts must outlive this object.
CRefusalSpell::CRefusalSpell(IOSSFactory* Factory, const char* ClassName, const char* What, FileIO::Kind_T Kind,
                             bool NamesPath)
    : m_Factory(Factory), m_ClassName(ClassName), m_What(What), m_Kind(Kind), m_NamesPath(NamesPath)
{
}

bool CRefusalSpell::Note(const char* Path, int Code, const char* Ending)
{
    const FileIO::Refusal_T refusal = FileIO::RefusalOf(m_Kind, Code);
    if (refusal == FileIO::NOT_REFUSED)
    {
        // Joined, these parts must equal the key below, or the spell never ends: "CLog", "::Open",
        // "Record file" and "/d/a" give "CLog::Open Record file refused /d/a".
        NoteSuccessOfParts(m_Factory, {m_ClassName, Ending, " ", m_What, " refused ", Path});
        return false;
    }
    const std::string function = FunctionText(m_ClassName, Ending);
    // Holds the path even when m_NamesPath is false, so paths with identical event lines keep
    // separate spells.
    const std::string key =
        function + " " + (m_What != nullptr ? m_What : "") + " refused " + (Path != nullptr ? Path : "");
    NoteFailure(m_Factory, key, EVENT_LEVEL_ERROR, Code, function.c_str(),
                RefusalReason(m_What, refusal, m_Kind, m_NamesPath ? Path : nullptr).c_str());
    return true;
}
