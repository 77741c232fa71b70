/*
 * Wraps the file layer so that a refusal is logged under the caller's own file, line and function.
 * Open and Replace hand the layer's refusal to ReportRefusal, which logs the line RefusalLine
 * builds and tells whether there was one; the result or error still goes back to the caller.
 */
#include "BrimworkFile.h"

#include "ELADebug.h"

namespace BrimworkFile
{

std::string RefusalLine(const char* What, const std::string& Path, FileIO::Refusal_T Refusal, FileIO::Kind_T Kind)
{
    const std::string text = FileIO::RefusalText(What, Refusal, Kind);
    return text.empty() ? text : text + " " + Path;
}

bool ReportRefusal(const Caller_T& Caller, const char* What, const std::string& Path, FileIO::Refusal_T Refusal,
                   FileIO::Kind_T Kind)
{
    if (Refusal == FileIO::NOT_REFUSED)
    {
        return false;
    }
    ELADebugEx(ELA_ERROR, Caller.m_File, Caller.m_Line, Caller.m_Function, "%s",
               RefusalLine(What, Path, Refusal, Kind).c_str());
    return true;
}

FileIO::Opened_T Open(const Caller_T& Caller, const char* What, const std::string& Path, int Flags, mode_t Mode,
                      FileIO::Kind_T Kind)
{
    FileIO::Opened_T opened = FileIO::Open(Path.c_str(), Flags, Mode, Kind);
    ReportRefusal(Caller, What, Path, opened.m_Refusal, Kind);
    return opened;
}

int Replace(const Caller_T& Caller, const char* What, const std::string& Path, const void* Data, size_t Size,
            const FileIO::ReplaceOptions_T& Options)
{
    FileIO::Replacement replacement(Path, Options);
    int error = replacement.Begin();
    if (error != 0)
    {
        ReportRefusal(Caller, What, Path, replacement.Refusal(), FileIO::KIND_REGULAR);
        return error;
    }
    error = replacement.Write(Data, Size);
    // Commit runs only after a Write that gave 0, so a failed write returns its own error and
    // nothing is committed.
    return error != 0 ? error : replacement.Commit();
}

}
