#ifndef PLANTED_PATH_PROOF_H
#define PLANTED_PATH_PROOF_H

// What shows that a task reached the entry planted at one of its paths,
// watched from the test with inotify: an open, read, change of attributes
// or close of the planted FIFO or directory, or of a planted link's target
// (a task that follows a link opens its target; a refused link shows
// nothing, its refusal line is the task's to say). The link itself is
// watched without following it. A FIFO gets a reader held by the test
// before the watch starts, so that a task that opens it to write without
// waiting opens it (and is seen) rather than failing with no reader; what
// a task wrote into it is kept for the test to see.

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace plantedtest
{

class PlantedPathProof
{
public:
    // Planted: the entry planted (a link, a FIFO or a directory); Target:
    // a link's target (empty for the others).
    PlantedPathProof(const std::string& Planted, const std::string& Target, bool Fifo)
    {
        if (Fifo)
        {
            m_FifoReader = ::open(Planted.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            if (m_FifoReader < 0)
            {
                throw std::runtime_error("cannot hold a reader on " + Planted + ": " + std::strerror(errno));
            }
        }
        m_Inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        const uint32_t USED = IN_OPEN | IN_ACCESS | IN_ATTRIB | IN_MODIFY | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE;
        m_PlantedWatch = m_Inotify < 0 ? -1 : ::inotify_add_watch(m_Inotify, Planted.c_str(), USED | IN_DONT_FOLLOW);
        m_TargetWatch = Target.empty() || m_Inotify < 0 ? -2 : ::inotify_add_watch(m_Inotify, Target.c_str(), USED);
        if (m_PlantedWatch < 0 || m_TargetWatch == -1)
        {
            throw std::runtime_error("cannot watch " + Planted + ": " + std::strerror(errno));
        }
    }

    ~PlantedPathProof()
    {
        if (m_FifoReader >= 0)
        {
            ::close(m_FifoReader);
        }
        if (m_Inotify >= 0)
        {
            ::close(m_Inotify);
        }
    }

    PlantedPathProof(const PlantedPathProof&) = delete;
    PlantedPathProof& operator=(const PlantedPathProof&) = delete;

    // Takes in what happened within WaitMs; true once the planted entry or
    // the link's target was used.
    bool Seen(int WaitMs)
    {
        struct pollfd watch = {m_Inotify, POLLIN, 0};
        if (::poll(&watch, 1, WaitMs) > 0)
        {
            alignas(struct inotify_event) char events[4096];
            ssize_t got = 0;
            while ((got = ::read(m_Inotify, events, sizeof(events))) > 0)
            {
                for (const char* at = events; at < events + got;)
                {
                    const struct inotify_event* event = reinterpret_cast<const struct inotify_event*>(at);
                    Note(*event);
                    at += sizeof(struct inotify_event) + event->len;
                }
            }
        }
        TakeFifoBytes();
        return !m_What.empty();
    }

    // The first use seen ("IN_OPEN of the planted entry"), or empty.
    const std::string& What() const { return m_What; }
    bool TargetUsed() const { return m_TargetUsed; }
    // What the task wrote into a planted FIFO.
    const std::string& WrittenIntoFifo() const { return m_FifoBytes; }

private:
    void Note(const struct inotify_event& Event)
    {
        const bool target = Event.wd == m_TargetWatch;
        // A planted directory's own events, not those of names in it.
        if (!target && (Event.wd != m_PlantedWatch || Event.len != 0))
        {
            return;
        }
        m_TargetUsed = m_TargetUsed || target;
        if (m_What.empty())
        {
            const char* kind = (Event.mask & IN_OPEN) != 0            ? "IN_OPEN"
                               : (Event.mask & IN_ACCESS) != 0        ? "IN_ACCESS"
                               : (Event.mask & IN_ATTRIB) != 0        ? "IN_ATTRIB"
                               : (Event.mask & IN_MODIFY) != 0        ? "IN_MODIFY"
                               : (Event.mask & IN_CLOSE_WRITE) != 0   ? "IN_CLOSE_WRITE"
                               : (Event.mask & IN_CLOSE_NOWRITE) != 0 ? "IN_CLOSE_NOWRITE"
                                                                      : nullptr;
            if (kind != nullptr)
            {
                m_What = std::string(kind) + (target ? " of the link's target" : " of the planted entry");
            }
        }
    }

    void TakeFifoBytes()
    {
        char bytes[4096];
        ssize_t got = 0;
        while (m_FifoReader >= 0 && (got = ::read(m_FifoReader, bytes, sizeof(bytes))) > 0)
        {
            m_FifoBytes.append(bytes, static_cast<size_t>(got));
        }
    }

    int m_FifoReader = -1;
    int m_Inotify = -1;
    int m_PlantedWatch = -1;
    int m_TargetWatch = -2;
    std::string m_What;
    bool m_TargetUsed = false;
    std::string m_FifoBytes;
};

}

#endif
