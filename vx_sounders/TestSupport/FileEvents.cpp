/*
 * Turns the inotify events of whole directories into an ordered list of opens and writes of chosen
 * files. The constructor watches the directory of each path, Take empties the kernel's queue and
 * keeps the events whose rebuilt path is in m_Paths, and MarkedAtEveryStep calls Take in a loop to
 * check the order of two files' events. Both draw on the same queue, so an event taken by one call
 * is gone for the next.
 */
#include "FileEvents.h"

#include "ProgressDeadline.h"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace vxtest
{

namespace
{

std::string DirectoryOf(const std::string& Path)
{
    const size_t slash = Path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : Path.substr(0, slash);
}

}

FileEvents::FileEvents(const std::vector<std::string>& Paths) : m_Paths(Paths)
{
    m_Fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_Fd < 0)
    {
        throw std::runtime_error(std::string("inotify_init1: ") + std::strerror(errno));
    }
    for (const std::string& path : Paths)
    {
        const std::string directory = DirectoryOf(path);
        // A close without a write is watched too: two opens of a file in a
        // row would otherwise be told as one.
        const int watch = ::inotify_add_watch(m_Fd, directory.c_str(), IN_OPEN | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE);
        if (watch < 0)
        {
            // The close may change errno, and the destructor does not run when a constructor
            // throws, so the descriptor is closed here.
            const int error = errno;
            ::close(m_Fd);
            throw std::runtime_error("inotify_add_watch " + directory + ": " + std::strerror(error));
        }
        // Paths in one directory get the same watch number, so equal pairs can stand here; the
        // break in Take keeps one event from being told twice.
        m_Directories.emplace_back(watch, directory);
    }
}

FileEvents::~FileEvents()
{
    ::close(m_Fd);
}

std::vector<FileEvents::Event_T> FileEvents::Take()
{
    std::vector<Event_T> events;
    alignas(struct inotify_event) char buffer[16384];
    for (;;)
    {
        const ssize_t count = ::read(m_Fd, buffer, sizeof(buffer));
        if (count <= 0)
        {
            if (count < 0 && errno == EINTR)
            {
                continue;
            }
            return events;
        }
        for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(struct inotify_event)) <= count;)
        {
            const struct inotify_event* event = reinterpret_cast<const struct inotify_event*>(buffer + at);
            // len counts the name with its padding. The step is made before the filters, so that a
            // skipped event is not looked at again.
            at += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
            if (event->len == 0 || (event->mask & (IN_OPEN | IN_CLOSE_WRITE)) == 0)
            {
                continue;
            }
            for (const auto& directory : m_Directories)
            {
                const std::string path = directory.second + "/" + event->name;
                if (directory.first == event->wd && std::find(m_Paths.begin(), m_Paths.end(), path) != m_Paths.end())
                {
                    events.push_back(Event_T{(event->mask & IN_OPEN) != 0 ? OPENED : WRITTEN, path});
                    break;
                }
            }
        }
    }
}

std::string FileEvents::MarkedAtEveryStep(const std::string& Step, const std::string& Mark, int Steps)
{
    Take();
    int opens = 0;
    bool marked = false;
    ProgressDeadline deadline;
    while (!deadline.Passed())
    {
        for (const Event_T& event : Take())
        {
            if (event.m_Kind == OPENED && event.m_Path == Step)
            {
                if (opens > 0 && !marked)
                {
                    return "step " + std::to_string(opens) + " of " + Step + " (from the wait's start) and no " +
                           Mark + " written before the next";
                }
                // With Steps 2, the third open makes opens 3 and ends the wait: two gaps between
                // opens were checked, the last of them just above.
                if (++opens > Steps)
                {
                    return std::string();
                }
                // A mark written before the first open, or in an earlier gap, does not count for
                // the gap that begins here.
                marked = false;
                deadline.Progress("step " + std::to_string(opens) + " of " + Step);
            }
            marked = marked || (event.m_Kind == WRITTEN && event.m_Path == Mark);
        }
        // This is only a pause until something comes: the next Take reads whatever is there, so
        // the result of poll is not needed.
        struct pollfd member = {m_Fd, POLLIN, 0};
        ::poll(&member, 1, deadline.RemainingMs(100));
    }
    return std::to_string(opens) + " of the " + std::to_string(Steps + 1) + " steps of " + Step +
           " waited for came: " + deadline.Describe();
}

}
