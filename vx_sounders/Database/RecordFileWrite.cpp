#include "RecordFileWrite.h"

#include "EventCodes.h"

#include <fcntl.h>

#include <cerrno>
#include <memory>

namespace
{

const int WRITE_FLAGS = O_WRONLY | O_CREAT | O_NONBLOCK;  // no O_TRUNC: truncated after writing
const int WRITE_MODE = 0640;

}

KoraEventCode_T MakeRecordFilePath(IOSSFactory* Factory, const char* DirectoryVariable, const std::string& FileName,
                                   std::string& Directory, std::string& Path)
{
    if (Factory == nullptr)
    {
        return NO_FACTORY_PRESENT;
    }
    const char* directory = DirectoryVariable != nullptr ? Factory->GetEnv(DirectoryVariable) : nullptr;
    if (directory == nullptr)
    {
        return NO_ROOT_DIR_ENVVAR_PRESENT;
    }
    // Parts of some names come from the environment (file-name
    // extensions): the name must stay a plain name inside the directory.
    if (FileName.empty() || FileName.find('/') != std::string::npos || FileName.find("..") != std::string::npos)
    {
        return EINVAL;
    }
    Directory = directory;
    Path = Directory + "/" + FileName;
    return 0;
}

KoraEventCode_T WriteWholeRecordFile(IOSSFactory& Factory, const std::string& Path, KoraEventCode_T NoFileResult,
                                     const std::function<long(IOSSFile&)>& Write, int& FailCode)
{
    std::unique_ptr<IOSSFile> file(Factory.CreateFile(Path.c_str(), WRITE_FLAGS, WRITE_MODE));
    if (!file)
    {
        return NoFileResult;
    }
    if (file->GetErrorCode() != 0)
    {
        return file->GetErrorCode();
    }
    const long length = Write(*file);
    if (length >= 0)
    {
        file->Ftruncate(length);
        return 0;
    }
    FailCode = file->GetErrorCode();
    file->Ftruncate(0);
    return FAILED_TO_WRITE_FILE_CONTENTS;
}
