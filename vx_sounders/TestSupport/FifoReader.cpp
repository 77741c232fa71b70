/*
 * Gathers what programs write into a pipe, piece by piece. The ReadUntil forms all end in the one
 * that takes a condition, which polls ReadAvailable until the condition holds or the deadline
 * passes. FifoReader makes the FIFO and holds its read end open for its whole life, and Fill
 * relies on that read end when it stuffs the FIFO full.
 */
#include "FifoReader.h"

#include "ProgressDeadline.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace vxtest
{

FifoReader::FifoReader(const std::string& Path)
{
    m_Path = Path;
    if (::mkfifo(Path.c_str(), 0600) != 0)
    {
        throw std::runtime_error("mkfifo " + Path + ": " + std::strerror(errno));
    }
    m_ReadFd = ::open(Path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (m_ReadFd < 0)
    {
        throw std::runtime_error("open " + Path + ": " + std::strerror(errno));
    }
}

FifoReader::~FifoReader()
{
    if (m_WriteFd >= 0)
    {
        ::close(m_WriteFd);
    }
    if (m_ReadFd >= 0)
    {
        ::close(m_ReadFd);
    }
    ::unlink(m_Path.c_str());
}

std::string ReadEnd::ReadAvailable()
{
    std::string text;
    char block[4096];
    for (;;)
    {
        const ssize_t count = ::read(m_ReadFd, block, sizeof(block));
        // Zero means that no writer holds the FIFO open, EAGAIN that it is empty for now. Both end
        // the look with what was gathered, so writers may come and go between reads.
        if (count <= 0)
        {
            if (count < 0 && errno == EINTR)
            {
                continue;
            }
            return text;
        }
        text.append(block, static_cast<size_t>(count));
    }
}

std::string ReadEnd::ReadUntil(const std::string& Expected)
{
    ProgressDeadline deadline;
    return ReadUntil(Expected, deadline);
}

std::string ReadEnd::ReadUntil(const std::string& Expected, int TimeoutSeconds)
{
    ProgressDeadline deadline = ProgressDeadline::Fixed(std::chrono::seconds(TimeoutSeconds));
    return ReadUntil(Expected, deadline);
}

std::string ReadEnd::ReadUntil(const std::string& Expected, ProgressDeadline& Deadline)
{
    // Expected is searched for in all that came so far, so it is found even when two reads split
    // it.
    return ReadUntil([&Expected](const std::string& Received) { return Received.find(Expected) != std::string::npos; },
                     Deadline);
}

std::string ReadEnd::ReadUntil(const std::function<bool(const std::string& Received)>& Done, ProgressDeadline& Deadline)
{
    std::string received;
    while (!Done(received) && !Deadline.Passed())
    {
        const std::string more = ReadAvailable();
        if (more.empty())
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        received += more;
    }
    // One last look.
    return Done(received) ? received : received + ReadAvailable();
}

size_t FifoReader::Fill()
{
    if (m_WriteFd < 0)
    {
        // A non-blocking open for writing fails with ENXIO unless the FIFO has a reader; m_ReadFd
        // is that reader.
        m_WriteFd = ::open(m_Path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (m_WriteFd < 0)
        {
            throw std::runtime_error("open for writing " + m_Path + ": " + std::strerror(errno));
        }
    }
    size_t total = 0;
    const char block[256] = {'x'};
    size_t size = sizeof(block);
    // Large blocks first, then single bytes for the last few free bytes.
    while (size > 0)
    {
        const ssize_t count = ::write(m_WriteFd, block, size);
        if (count > 0)
        {
            total += static_cast<size_t>(count);
        }
        else if (errno == EAGAIN)
        {
            // A pipe takes a write this small whole or not at all. With 100 bytes free, 256 are
            // refused, 100 single bytes go in, and the next refusal sets size to 0, which ends the
            // loop.
            size = size > 1 ? 1 : 0;
        }
        else if (errno != EINTR)
        {
            throw std::runtime_error("write " + m_Path + ": " + std::strerror(errno));
        }
    }
    return total;
}

}
