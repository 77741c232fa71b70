#include "LogLimit.h"

#include "FileOpen.h"
#include "FileReplace.h"
#include "RetryIO.h"
#include "TransactionLogFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

bool KeepLogWithin(const std::string& Path, off_t Limit)
{
    struct stat status;
    if (::stat(Path.c_str(), &status) != 0 || status.st_size <= Limit)
    {
        return true;
    }
    FileIO::Opened_T opened = FileIO::Open(Path.c_str(), O_RDWR, 0, FileIO::KIND_REGULAR);
    if (!opened.Opened())
    {
        return false;
    }
    const int fd = opened.m_Fd.Get();
    struct stat held;
    if (::fstat(fd, &held) != 0)
    {
        return false;
    }
    std::vector<char> text(static_cast<size_t>(held.st_size));
    int error = 0;
    text.resize(RetryIO::Read(fd, text.data(), text.size(), 0, error));
    FileIO::ReplaceOptions_T options;
    options.m_Durable = false;
    return error == 0 &&
           FileIO::Replace(CTransactionLogFile::MovedName(Path), text.data(), text.size(), options) == 0 &&
           ::ftruncate(fd, 0) == 0;
}
