#include "DobFiles.h"

#include "EventCodes.h"
#include "FileOpen.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

DobFileLocations_T DobFileLocations_T::FromEnvironment(IOSSFactory* Factory)
{
    DobFileLocations_T locations;
    const struct
    {
        const char* m_Variable;
        std::string* m_Path;
    } variables[] = {
        {"DOB_DUMP_LOCATION", &locations.m_Dump},
        {"DOB_EXE_LOCATION", &locations.m_Exe},
        {"DOB_PAYLOAD_LOCATION", &locations.m_Payload},
    };
    for (const auto& variable : variables)
    {
        const char* text = Factory != nullptr ? Factory->GetEnv(variable.m_Variable) : nullptr;
        *variable.m_Path = text != nullptr ? text : "";
    }
    return locations;
}

namespace DobFiles
{

namespace
{

// The log text of a failed open of Path: a refusal in the file layer's
// words, or the error.
std::string OpenFailure(const std::string& Path, int Code)
{
    const FileIO::Refusal_T refusal = FileIO::RefusalOf(FileIO::KIND_REGULAR, Code);
    if (refusal != FileIO::NOT_REFUSED)
    {
        return FileIO::RefusalText("Upgrade file", refusal, FileIO::KIND_REGULAR) + " " + Path;
    }
    return "failed to open " + Path + ": " + std::string(std::strerror(Code > 0 ? Code : EIO));
}

FileIO::ReplaceOptions_T ReplaceOptions(mode_t Mode)
{
    FileIO::ReplaceOptions_T options;
    options.m_Mode = Mode;
    return options;
}

}

IOSSFile* Open(IOSSFactory* Factory, const std::string& Path, int Flags, mode_t Mode, KoraEventCode_T* Error,
               std::string* Reason)
{
    *Error = FAILED_TO_CREATE_FILE_POINTER;
    if (Factory == nullptr || Path.empty())
    {
        *Reason = "no path for an upgrade file";
        return nullptr;
    }
    std::unique_ptr<IOSSFile> file(Factory->CreateFile(
        Path.c_str(), (Flags & ~O_TRUNC) | O_CREAT | O_NOFOLLOW | OSS_REGULAR_FILE_ONLY, static_cast<int>(Mode)));
    const int code = file != nullptr ? file->GetErrorCode() : EIO;
    if (code != 0)
    {
        *Reason = OpenFailure(Path, code);
        return nullptr;
    }
    struct stat info;
    if (!file->Status(info) || info.st_uid != ::geteuid())
    {
        *Reason = Path + " refused: not a file of this user";
        return nullptr;
    }
    if (::fchmod(file->GetFileDescriptor(), Mode) != 0)
    {
        *Reason = "failed to prepare " + Path;
        return nullptr;
    }
    *Error = SUCCESS;
    Reason->clear();
    return file.release();
}

Replacement::Replacement(IOSSFactory* Factory, const std::string& Path, mode_t Mode)
    : m_Factory(Factory), m_Path(Path), m_Replacement(Path, ReplaceOptions(Mode))
{
}

IOSSFile* Replacement::Begin(KoraEventCode_T* Error, std::string* Reason)
{
    *Error = FAILED_TO_CREATE_FILE_POINTER;
    if (m_Factory == nullptr || m_Path.empty())
    {
        *Reason = "no path for an upgrade file";
        return nullptr;
    }
    const int begun = m_Replacement.Begin();
    if (begun != 0)
    {
        *Reason = OpenFailure(m_Path, begun);
        return nullptr;
    }
    // The temporary is this process's own, made new beside the file.
    m_File.reset(m_Factory->CreateFile(m_Replacement.TemporaryPath().c_str(),
                                       O_RDWR | O_NONBLOCK | OSS_REGULAR_FILE_ONLY, 0));
    if (m_File == nullptr || m_File->GetErrorCode() != 0)
    {
        *Reason = "failed to open " + m_Path;
        m_File.reset();
        return nullptr;
    }
    *Error = SUCCESS;
    Reason->clear();
    return m_File.get();
}

int Replacement::Commit()
{
    m_File.reset();
    return m_Replacement.Commit();
}

}
