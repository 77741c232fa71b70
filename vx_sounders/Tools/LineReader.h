#ifndef LINE_READER_H
#define LINE_READER_H

#include "LineSplitter.h"

#include <cstddef>
#include <string>
#include <vector>

// The lines of a descriptor read when poll finds it readable: the run's
// standard input. The wait for input is poll's, and no state of the
// reader depends on it: what a read brought stays until its line is whole,
// whatever time passes before the next. At the end of the input a last line
// without its line end is still a line. A line longer than LongestLine (0:
// no limit) is given cut at once, as CLineSplitter says.
class CLineReader
{
public:
    explicit CLineReader(int Fd, size_t LongestLine = 0) : m_Fd(Fd), m_Splitter(LongestLine) {}

    int Fd() const { return m_Fd; }
    bool Ended() const { return m_Ended; }

    // One read of what is there, for when poll found the descriptor
    // readable or hung up; the lines it completes are appended to *Lines.
    // False once the input has ended (or failed), its last line given.
    bool Read(std::vector<std::string>* Lines);

private:
    int m_Fd;
    bool m_Ended = false;
    CLineSplitter m_Splitter;
};

// How one wait of the run's loop ended.
enum AwaitInput_T
{
    AWAIT_TIMED_OUT,  // nothing came within the time
    AWAIT_INPUT,      // input was read (its lines, if any, given)
    AWAIT_ENDED,      // the input ended (its last line, if any, given)
    AWAIT_WOKEN       // WakeFd is readable (a signal came)
};

// One wait of the run's loop: up to TimeoutMs for input on Input (unless it
// has ended) or for WakeFd (-1: none) to be readable; input that came is read
// and the lines it completes are appended to *Lines.
AwaitInput_T AwaitInput(CLineReader& Input, int WakeFd, int TimeoutMs, std::vector<std::string>* Lines);

#endif
