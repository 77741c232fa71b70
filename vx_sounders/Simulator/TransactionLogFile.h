#ifndef TRANSACTION_LOG_FILE_H
#define TRANSACTION_LOG_FILE_H

// A log file that lines are appended to (a simulated front end's
// transactions, the output of a run's program), for a test to read while
// its writer goes on, or a look at a run. It never grows past its limit: a
// line that would take it there first moves the file to "<path>.1" (in
// place of the one moved before) and starts it anew, so a writer going on
// for days keeps at most twice the limit on disk (a single line longer than
// the limit has a file of its own). A move falls only between two lines.
// Several writers may share a path (the front ends of one program): each
// write of whole lines is one write at the end of the file, the move is
// made under an exclusive lock on the file, and a writer whose file was
// moved by another goes on in the new one. A reader follows the file across
// the move (CLogFollower). Not locked otherwise: its owner writes under its
// own lock.
//
// A line the file system cannot take whole (it is full) is taken back, so
// the file ends with the last whole line and the next one starts on a line
// of its own (where another writer wrote after it, it is ended with a line
// end instead). The first failure of a spell is said once through the
// owner's report, with the lines lost; so is the first write that then
// succeeds.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>

class CTransactionLogFile
{
public:
    // Far more than a test's program writes in its life (the SPI front
    // ends write tens of kilobytes a ping): a test reads one file whole.
    static constexpr off_t DEFAULT_LIMIT_BYTES = off_t(256) << 20;

    // Takes a line of what happened to the log (without its line end).
    typedef std::function<void(const std::string&)> Report_T;

    CTransactionLogFile() = default;
    ~CTransactionLogFile();
    CTransactionLogFile(const CTransactionLogFile&) = delete;
    CTransactionLogFile& operator=(const CTransactionLogFile&) = delete;

    // Opens Path for appending (close-on-exec), in place of any file open
    // before, to be moved aside at LimitBytes; false, with Error set, when
    // it cannot be opened.
    bool Open(const std::string& Path, std::string* Error, off_t LimitBytes = DEFAULT_LIMIT_BYTES);
    bool IsOpen() const { return m_Fd >= 0; }
    const std::string& Path() const { return m_Path; }
    // Where failures to write are said (by default on standard error).
    void SetReport(const Report_T& Report) { m_Report = Report; }

    // One line, written at once.
    void WriteLine(const std::string& Text);
    // Size bytes of lines as another program wrote them: its whole lines
    // are written, and the start of a line whose end has not come yet,
    // which a later call ends (a move waits for that end).
    void Write(const char* Text, size_t Size);
    // True while the file cannot be written (since the failure said).
    bool Failing() const { return m_Failing; }
    // The moves aside this writer made (or found another had made).
    uint32_t Moves() const { return m_Moves; }

    // The name a file is moved to at its limit: "<Path>.1".
    static std::string MovedName(const std::string& Path);

private:
    // A descriptor for appending to Path; -1 with *Error set when it
    // cannot be opened.
    static int OpenAppending(const std::string& Path, std::string* Error);
    // Moves the file aside unless another writer did, and goes on in the
    // file at the path.
    void MoveAside();
    // Moves the file aside first where a line of Size bytes would take it
    // past its limit, or another writer moved it.
    // The room left before the limit.
    off_t MakeRoomFor(size_t Size);
    // Writes Size bytes that end at a line end (or are the start of one
    // that a later call ends) at the file's end, or takes back what of them
    // went out past their last whole line.
    void Append(const char* Text, size_t Size);
    void Say(const std::string& Line) const;
    void Close();

    int m_Fd = -1;
    std::string m_Path;
    off_t m_Limit = DEFAULT_LIMIT_BYTES;
    Report_T m_Report;
    // The file ends inside a line of this writer's (its end yet to come).
    bool m_InLine = false;
    off_t m_InLineBytes = 0;  // of that line, written
    // A write failed and left the file without its line end.
    bool m_Torn = false;
    // The start of a line was lost: its rest is dropped.
    bool m_Dropping = false;
    bool m_Failing = false;
    uint64_t m_LostLines = 0;  // in the current spell of failures
    uint32_t m_Moves = 0;
};

#endif
