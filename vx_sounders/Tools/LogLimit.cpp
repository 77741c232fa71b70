#include "LogLimit.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

CProgramLog::~CProgramLog()
{
    for (int fd : m_Pipe)
    {
        if (fd >= 0)
        {
            ::close(fd);
        }
    }
}

bool CProgramLog::Open(const std::string& Path, off_t Limit, std::string* Error)
{
    if (!m_File.Open(Path, Error, Limit))
    {
        return false;
    }
    // Only the run's end waits for nothing; the programs' end blocks.
    if (::pipe2(m_Pipe, O_CLOEXEC) != 0 || ::fcntl(m_Pipe[0], F_SETFL, O_NONBLOCK) != 0)
    {
        *Error = Path + ": no pipe for it: " + std::strerror(errno);
        return false;
    }
    // Best effort: a smaller pipe only makes a fast writer wait sooner.
    ::fcntl(m_Pipe[0], F_SETPIPE_SZ, PIPE_BYTES);
    m_Limit = Limit;
    m_Piece.reset(new char[PIECE_BYTES]);
    return true;
}

bool CProgramLog::Take(std::vector<std::string>* Lines)
{
    if (m_Pipe[0] < 0)
    {
        return false;
    }
    // A piece of at most half the limit moves the file at most once, so a
    // follower that looks after each Take reads the moved file to its end.
    const size_t piece = static_cast<size_t>(std::max<off_t>(1, std::min<off_t>(PIECE_BYTES, m_Limit / 2)));
    const uint32_t moves = m_File.Moves();
    for (size_t taken = 0; taken < TAKE_BYTES && m_File.Moves() == moves;)
    {
        const ssize_t got = ::read(m_Pipe[0], m_Piece.get(), std::min(piece, TAKE_BYTES - taken));
        if (got < 0 && errno == EINTR)
        {
            continue;
        }
        if (got <= 0)
        {
            return false;
        }
        m_File.Write(m_Piece.get(), static_cast<size_t>(got));
        if (Lines != nullptr)
        {
            m_Lines.Add(m_Piece.get(), static_cast<size_t>(got), Lines);
        }
        taken += static_cast<size_t>(got);
    }
    return true;
}

void CProgramLog::TakeAll(std::vector<std::string>* Lines)
{
    while (Take(Lines))
    {
    }
}
