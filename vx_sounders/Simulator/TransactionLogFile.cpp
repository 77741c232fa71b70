#include "TransactionLogFile.h"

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
    FILE* file = std::fopen(Path.c_str(), "ae");
    if (file == nullptr)
    {
        if (Error != nullptr)
        {
            *Error = Path + ": " + std::strerror(errno);
        }
        return false;
    }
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
