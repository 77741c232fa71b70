#include "RecordFileWrite.h"

#include "EventCodes.h"
#include "RetryIO.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

namespace
{

// True when Path names something other than a regular file (a link included).
bool NamesNonRegularFile(const std::string& Path)
{
    struct stat info;
    return ::lstat(Path.c_str(), &info) == 0 && !S_ISREG(info.st_mode);
}

ssize_t ReadAt(int Fd, uint8_t* Data, size_t Size)
{
    int error = 0;
    const size_t done = RetryIO::Read(Fd, Data, Size, 0, error);
    return error != 0 ? -1 : static_cast<ssize_t>(done);
}

}

bool RecordFileExists(const std::string& Path)
{
    struct stat info;
    return ::lstat(Path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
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

KoraEventCode_T OpenRecordFile(IOSSFactory& Factory, const std::string& Path, int Flags, KoraEventCode_T NoFileResult,
                               const std::string& Function, std::unique_ptr<IOSSFile>& File)
{
    File.reset(Factory.CreateFile(Path.c_str(), Flags | O_NOFOLLOW, Flags & O_CREAT ? RECORD_FILE_MODE : 0));
    if (!File)
    {
        return NoFileResult;
    }
    KoraEventCode_T code = File->GetErrorCode();
    FileLockRegistry::FileId_T id{};
    bool regular = false;
    // An object without a descriptor of its own (a test's stand-in) passes.
    const bool opened = code == 0;
    if (opened && (!File->Identify(id, regular) || regular))
    {
        return 0;
    }
    if (opened)
    {
        code = EINVAL;
    }
    else if (code == FILE_ACCESS_DENIED || !NamesNonRegularFile(Path))
    {
        File.reset();
        return code;
    }
    File.reset();
    Factory.SendEvent(EVENT_LEVEL_ERROR, code, Function.c_str(), NOT_A_REGULAR_FILE_REASON);
    return code;
}

bool RemoveBadRecordFile(const std::string& Path, const FileLockRegistry::FileId_T* Bad, size_t Size,
                         const std::function<bool(const uint8_t* Data, size_t Count)>& StillBad)
{
    const int fd = ::open(Path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
    {
        return false;
    }
    struct stat info;
    FileLockRegistry::FileId_T id;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || !FileLockRegistry::IdentifyDescriptor(fd, id) ||
        (Bad != nullptr && (id.m_Device != Bad->m_Device || id.m_Inode != Bad->m_Inode)))
    {
        FileLockRegistry::Close(fd, nullptr);
        return false;
    }
    // Another reader still at it, or a writer: it decides, or the next read does.
    if (FileLockRegistry::Acquire(fd, id, FileLockRegistry::HOLD_WRITE) != 0)
    {
        FileLockRegistry::Close(fd, nullptr);
        return false;
    }
    bool removed = false;
    struct stat now;
    if (::lstat(Path.c_str(), &now) == 0 && now.st_dev == id.m_Device && now.st_ino == id.m_Inode)
    {
        std::vector<uint8_t> data(Size);
        const ssize_t got = ReadAt(fd, data.data(), Size);
        if (got >= 0 && StillBad(data.data(), static_cast<size_t>(got)))
        {
            removed = ::unlink(Path.c_str()) == 0;
        }
    }
    FileLockRegistry::Release(fd, nullptr, id, FileLockRegistry::HOLD_WRITE);
    return removed;
}

KoraEventCode_T WriteWholeRecordFile(IOSSFactory& Factory, const std::string& Path, KoraEventCode_T NoFileResult,
                                     const std::string& Function, const std::function<long(IOSSFile&)>& Write,
                                     int& FailCode)
{
    std::unique_ptr<IOSSFile> file;
    const KoraEventCode_T opened = OpenRecordFile(Factory, Path, RECORD_WRITE_FLAGS, NoFileResult, Function, file);
    if (opened != 0)
    {
        return opened;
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
