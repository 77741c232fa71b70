#include "FileRefusal.h"

#include "EventCodes.h"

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
