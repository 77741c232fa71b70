#include "DobFiles.h"

#include "EventCodes.h"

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

IOSSFile* Open(IOSSFactory* Factory, const std::string& Path, int Flags, mode_t Mode, bool Truncate,
               KoraEventCode_T* Error, std::string* Reason)
{
    *Error = FAILED_TO_CREATE_FILE_POINTER;
    if (Factory == nullptr || Path.empty())
    {
        *Reason = "no path for an upgrade file";
        return nullptr;
    }
    std::unique_ptr<IOSSFile> file(
        Factory->CreateFile(Path.c_str(), (Flags & ~O_TRUNC) | O_CREAT | O_NOFOLLOW, static_cast<int>(Mode)));
    if (file == nullptr || file->GetErrorCode() != 0)
    {
        *Reason = "failed to open " + Path + ": " +
                  std::string(std::strerror(file != nullptr && file->GetErrorCode() > 0 ? file->GetErrorCode() : EIO));
        return nullptr;
    }
    struct stat info;
    if (::fstat(file->GetFileDescriptor(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid() ||
        info.st_nlink != 1)
    {
        *Reason = Path + " refused: not a regular file of this user with one link";
        return nullptr;
    }
    if ((Truncate && file->Ftruncate(0) != 0) || ::fchmod(file->GetFileDescriptor(), Mode) != 0)
    {
        *Reason = "failed to prepare " + Path;
        return nullptr;
    }
    *Error = SUCCESS;
    Reason->clear();
    return file.release();
}

}
