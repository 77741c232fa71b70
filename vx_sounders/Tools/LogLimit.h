#ifndef LOG_LIMIT_H
#define LOG_LIMIT_H

// The log of one of the run's programs: the program writes its output into
// a pipe, and the run writes what comes out of it into the log file, which
// it keeps within a limit however long the run goes on: a log that a line
// would take past it is moved aside by rename to "<log>.1" (in place of the
// one before) and started anew, between two lines (CTransactionLogFile).
// No line is lost at a move, and a follower of the file (CLogFollower) that
// looks after each Take reads every line once. The run's memory does not
// follow the program's pace: each Take reads at most TAKE_BYTES, and a
// writer faster than the run's looks waits on the full pipe.

#include "LineSplitter.h"
#include "TransactionLogFile.h"

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

class CProgramLog
{
public:
    // What a Take reads at most, in reads of PIECE_BYTES at most.
    static constexpr size_t TAKE_BYTES = size_t(1) << 20;
    static constexpr size_t PIECE_BYTES = size_t(64) << 10;
    // A line given to the run longer than this is cut (the file keeps it
    // whole).
    static constexpr size_t LONGEST_LINE = size_t(64) << 10;
    // What the pipe is asked to hold, so that a program seldom waits for
    // the run's next look.
    static constexpr int PIPE_BYTES = 1 << 20;

    CProgramLog() = default;
    ~CProgramLog();
    CProgramLog(const CProgramLog&) = delete;
    CProgramLog& operator=(const CProgramLog&) = delete;

    // Makes the pipe and opens the log at Path (appended to), moved aside
    // at Limit; false, with *Error set, when either cannot be made.
    bool Open(const std::string& Path, off_t Limit, std::string* Error);
    const std::string& Path() const { return m_File.Path(); }
    // Where the file's failures to write are said.
    void SetReport(const CTransactionLogFile::Report_T& Report) { m_File.SetReport(Report); }
    // The pipe's end for the programs' output (close-on-exec: a child gets
    // it as its standard output and error).
    int Input() const { return m_Pipe[1]; }
    // The pipe's end the run reads (non-blocking), to wait on.
    int Output() const { return m_Pipe[0]; }

    // What the programs wrote since the last Take, up to TAKE_BYTES and at
    // most one move aside, into the file; the lines it completes appended
    // to *Lines (nullptr: none wanted). True when more may be waiting.
    bool Take(std::vector<std::string>* Lines);
    // Takes until the pipe is empty (its programs have ended).
    void TakeAll(std::vector<std::string>* Lines);

private:
    int m_Pipe[2] = {-1, -1};
    off_t m_Limit = 0;
    CTransactionLogFile m_File;
    CLineSplitter m_Lines{LONGEST_LINE};
    std::unique_ptr<char[]> m_Piece;
};

#endif
