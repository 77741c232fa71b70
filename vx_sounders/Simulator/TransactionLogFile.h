#ifndef TRANSACTION_LOG_FILE_H
#define TRANSACTION_LOG_FILE_H

// The file a simulated front end appends its transaction lines to, for a
// test to read while the front end serves a program. Not locked itself:
// its owner writes under its own lock.

#include <cstdio>
#include <string>

class CTransactionLogFile
{
public:
    CTransactionLogFile() = default;
    ~CTransactionLogFile();
    CTransactionLogFile(const CTransactionLogFile&) = delete;
    CTransactionLogFile& operator=(const CTransactionLogFile&) = delete;

    // Opens Path for appending (close-on-exec), in place of any file open
    // before; false, with Error set, when it cannot be opened.
    bool Open(const std::string& Path, std::string* Error);
    bool IsOpen() const { return m_File != nullptr; }
    // One line, flushed at once.
    void WriteLine(const std::string& Text);

private:
    FILE* m_File = nullptr;
};

#endif
