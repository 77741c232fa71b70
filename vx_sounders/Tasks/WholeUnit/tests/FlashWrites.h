#ifndef FLASH_WRITES_H
#define FLASH_WRITES_H

// What the unit does on its flash as it happens: names made, removed and
// moved in the database's directories, watched with inotify, so that the
// weather can strike at the moment of a write (a cut while a file is being
// replaced, changes while a backup runs).

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace weather
{

class FlashWrites
{
public:
    struct Event_T
    {
        std::string m_Path;  // below the flash
        uint32_t m_Mask;     // IN_CREATE, IN_DELETE, IN_MOVED_TO
    };

    // Watches the persisted database and both backups below Flash.
    explicit FlashWrites(const std::string& Flash)
    {
        m_Inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (m_Inotify < 0)
        {
            throw std::runtime_error(std::string("inotify_init1: ") + std::strerror(errno));
        }
        for (const char* root : {"persisted", "backup1", "backup2"})
        {
            for (const std::string& directory :
                 {std::string(root), std::string(root) + "/SystemData", std::string(root) + "/PingParameters"})
            {
                const int watch = ::inotify_add_watch(m_Inotify, (Flash + "/" + directory).c_str(),
                                                      IN_CREATE | IN_DELETE | IN_MOVED_TO);
                if (watch < 0)
                {
                    throw std::runtime_error("inotify_add_watch " + directory + ": " + std::strerror(errno));
                }
                m_Watches[watch] = directory;
            }
        }
    }

    ~FlashWrites() { ::close(m_Inotify); }
    FlashWrites(const FlashWrites&) = delete;
    FlashWrites& operator=(const FlashWrites&) = delete;

    // Waits up to WaitMs for the first event Match takes (true); every event
    // until then is passed over.
    bool Await(const std::function<bool(const Event_T&)>& Match, int WaitMs)
    {
        struct pollfd watch = {m_Inotify, POLLIN, 0};
        if (::poll(&watch, 1, WaitMs) <= 0)
        {
            return false;
        }
        alignas(struct inotify_event) char events[8192];
        ssize_t got = 0;
        bool matched = false;
        while (!matched && (got = ::read(m_Inotify, events, sizeof(events))) > 0)
        {
            for (const char* at = events; at < events + got && !matched;)
            {
                const struct inotify_event* event = reinterpret_cast<const struct inotify_event*>(at);
                const auto directory = m_Watches.find(event->wd);
                if (event->len > 0 && directory != m_Watches.end())
                {
                    matched = Match(Event_T{directory->second + "/" + event->name, event->mask});
                }
                at += sizeof(struct inotify_event) + event->len;
            }
        }
        return matched;
    }

    // Forgets what happened so far.
    void Drain()
    {
        Await([](const Event_T&) { return false; }, 0);
    }

private:
    int m_Inotify = -1;
    std::map<int, std::string> m_Watches;
};

}  // namespace weather

#endif
