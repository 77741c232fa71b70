#ifndef VX_FIFO_READER_H
#define VX_FIFO_READER_H

#include <functional>
#include <string>

namespace vxtest
{

class ProgressDeadline;

// The test's end of what a task writes into, read without blocking.
class ReadEnd
{
public:
    virtual ~ReadEnd() = default;
    ReadEnd(const ReadEnd&) = delete;
    ReadEnd& operator=(const ReadEnd&) = delete;

    // The path the task is given.
    const std::string& Path() const { return m_Path; }
    // Everything waiting (NULs included); empty when nothing is.
    std::string ReadAvailable();
    // What comes until Expected is among it, or the wait's deadline passes
    // (ProgressDeadline): what else comes meanwhile is no progress toward
    // it (a pattern played again, a command told again), so without a
    // deadline the wait is for one sign of life, the default idle time.
    std::string ReadUntil(const std::string& Expected);
    // The same for at most TimeoutSeconds.
    std::string ReadUntil(const std::string& Expected, int TimeoutSeconds);
    // The same until Deadline passes.
    std::string ReadUntil(const std::string& Expected, ProgressDeadline& Deadline);
    // What comes until Done holds for all that came (or the deadline
    // passes): a wait that a wrong thing coming ends at once.
    std::string ReadUntil(const std::function<bool(const std::string& Received)>& Done, ProgressDeadline& Deadline);

protected:
    ReadEnd() = default;

    std::string m_Path;
    int m_ReadFd = -1;  // non-blocking
};

// A FIFO made at Path with a non-blocking read end held open, so what
// senders write stays in it until the test reads it; removed on destruction.
class FifoReader : public ReadEnd
{
public:
    explicit FifoReader(const std::string& Path);
    ~FifoReader() override;

    // Writes into the FIFO until it is full; returns the bytes written.
    size_t Fill();

private:
    int m_WriteFd = -1;
};

}

#endif
