#ifndef TRANSACTION_LOG_FILE_H
#define TRANSACTION_LOG_FILE_H

// The file a simulated front end appends its transaction lines to, for a
// test to read while the front end serves a program, or a look at a run.
// It never grows past its limit: a line that would take it there first
// moves the file to "<path>.1" (in place of the one moved before) and
// starts it anew, so a front end serving for days keeps at most twice the
// limit on disk. Several writers may share a path (the front ends of one
// program): each line is one write at the end of the file, the move is
// made under an exclusive lock on the file, and a writer whose file was
// moved by another goes on in the new one. A reader follows the file across
// the move (CLogFollower). Not locked otherwise: its owner writes under its
// own lock.

#include <sys/types.h>

#include <string>

class CTransactionLogFile
{
public:
    // Far more than a test's program writes in its life (the SPI front
    // ends write tens of kilobytes a ping): a test reads one file whole.
    static constexpr off_t DEFAULT_LIMIT_BYTES = off_t(256) << 20;

    CTransactionLogFile() = default;
    ~CTransactionLogFile();
    CTransactionLogFile(const CTransactionLogFile&) = delete;
    CTransactionLogFile& operator=(const CTransactionLogFile&) = delete;

    // Opens Path for appending (close-on-exec), in place of any file open
    // before, to be moved aside at LimitBytes; false, with Error set, when
    // it cannot be opened.
    bool Open(const std::string& Path, std::string* Error, off_t LimitBytes = DEFAULT_LIMIT_BYTES);
    bool IsOpen() const { return m_Fd >= 0; }
    // One line, written at once.
    void WriteLine(const std::string& Text);

    // The name a file is moved to at its limit: "<Path>.1".
    static std::string MovedName(const std::string& Path);

private:
    // A descriptor for appending to Path; -1 with *Error set when it
    // cannot be opened.
    static int OpenAppending(const std::string& Path, std::string* Error);
    // Moves the file aside unless another writer did, and goes on in the
    // file at the path.
    void MoveAside();
    void Close();

    int m_Fd = -1;
    std::string m_Path;
    off_t m_Limit = DEFAULT_LIMIT_BYTES;
};

#endif
