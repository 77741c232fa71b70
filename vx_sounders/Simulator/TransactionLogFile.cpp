#include "TransactionLogFile.h"

#include "FileOpen.h"

#include <fcntl.h>
#include <stdio.h>

#include <cerrno>
#include <cstring>

CTransactionLogFile::~CTransactionLogFile()
{
    if (m_File != nullptr)
    {
        std::fclose(m_File);
    }
}

bool CTransactionLogFile::Open(const std::string& Path, std::string* Error)
{
    // A path from the command line: appended to as a regular file of one
    // name only, never through a link or into a FIFO.
    FileIO::Opened_T opened = FileIO::Open(Path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644, FileIO::KIND_REGULAR);
    FILE* file = opened.Opened() ? ::fdopen(opened.m_Fd.Get(), "a") : nullptr;
    if (file == nullptr)
    {
        if (Error != nullptr)
        {
            const FileIO::Refusal_T refusal = FileIO::RefusalOf(FileIO::KIND_REGULAR, opened.m_Error);
            *Error = refusal != FileIO::NOT_REFUSED
                         ? FileIO::RefusalText("Log file", refusal, FileIO::KIND_REGULAR) + " " + Path
                         : Path + ": " + std::strerror(opened.Opened() ? errno : opened.m_Error);
        }
        return false;
    }
    opened.m_Fd.Release();
    if (m_File != nullptr)
    {
        std::fclose(m_File);
    }
    m_File = file;
    return true;
}

void CTransactionLogFile::WriteLine(const std::string& Text)
{
    if (m_File != nullptr)
    {
        std::fprintf(m_File, "%s\n", Text.c_str());
        std::fflush(m_File);
    }
}
