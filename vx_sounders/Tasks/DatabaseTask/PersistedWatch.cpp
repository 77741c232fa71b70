/*
 * Turns inotify events on a root and its direct subdirectories into changes handed to a handler.
 * Start sets the watches and fills m_Directories, by which Drain finds the directory of an event,
 * since the event itself carries only a bare name. Stop empties that map but leaves the descriptor
 * open, so events still queued from the old watches match nothing and are dropped by the next
 * Drain.
 */
#include "PersistedWatch.h"

#include "FileTreeOperations.h"

#include <dirent.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace
{

const uint32_t RECORD_EVENTS = IN_CREATE | IN_MOVED_TO | IN_MODIFY | IN_DELETE | IN_MOVED_FROM;

}

CPersistedWatch::CPersistedWatch() : m_Fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
{
}

CPersistedWatch::~CPersistedWatch()
{
    if (m_Fd >= 0)
    {
        ::close(m_Fd);
    }
}

int CPersistedWatch::AddDirectory(const std::string& Path)
{
    // A path that is no directory, or is a symbolic link, is refused. Adding a directory already
    // watched returns the same descriptor, so the map keeps one entry for it.
    const int watch = ::inotify_add_watch(m_Fd, Path.c_str(), RECORD_EVENTS | IN_ONLYDIR | IN_DONT_FOLLOW);
    if (watch < 0)
    {
        return errno;
    }
    m_Directories[watch] = Path;
    return 0;
}

int CPersistedWatch::Start(const std::string& Root)
{
    if (m_Fd < 0)
    {
        return EBADF;
    }
    Stop();
    m_Root = Root;
    // The root is watched before it is listed, so a directory made during the listing is caught by
    // the listing or by an event.
    int error = AddDirectory(Root);
    DIR* root = ::opendir(Root.c_str());
    if (root == nullptr)
    {
        return errno;
    }
    while (const struct dirent* entry = ::readdir(root))
    {
        struct stat info;
        const std::string path = FileTreeOperations::JoinPath(Root, entry->d_name);
        // After the first failure no more watches are added, and that errno is returned.
        if (error == 0 && FileTreeOperations::IsRecordName(entry->d_name) && ::lstat(path.c_str(), &info) == 0 &&
            S_ISDIR(info.st_mode))
        {
            error = AddDirectory(path);
        }
    }
    ::closedir(root);
    return error;
}

void CPersistedWatch::Stop()
{
    for (const auto& directory : m_Directories)
    {
        ::inotify_rm_watch(m_Fd, directory.first);
    }
    m_Directories.clear();
}

void CPersistedWatch::Drain(const Handler_T& Handler)
{
    if (m_Fd < 0)
    {
        return;
    }
    alignas(struct inotify_event) char buffer[4096];
    for (;;)
    {
        const ssize_t length = ::read(m_Fd, buffer, sizeof(buffer));
        if (length <= 0)
        {
            return;  // EAGAIN: nothing more queued
        }
        for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(struct inotify_event)) <= length;)
        {
            const struct inotify_event* event = reinterpret_cast<const struct inotify_event*>(buffer + at);
            // Advanced before any continue below, or the loop would stay on one event. The length
            // includes padding: a 16-byte header with "a.bin" padded to 16 puts the next event 32
            // bytes on.
            at += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
            // Tested before the lookup, because an overflow event belongs to no watch and would be
            // dropped there.
            if ((event->mask & IN_Q_OVERFLOW) != 0)
            {
                Handler(CHANGES_LOST, std::string());
                continue;
            }
            const auto directory = m_Directories.find(event->wd);
            if (directory == m_Directories.end() || event->len == 0)
            {
                continue;
            }
            const std::string name(event->name, strnlen(event->name, event->len));
            if (!FileTreeOperations::IsRecordName(name))
            {
                continue;  // the writers' hidden temporaries
            }
            const std::string path = FileTreeOperations::JoinPath(directory->second, name);
            if ((event->mask & IN_ISDIR) != 0)
            {
                // A record directory made in the root: its records are watched too.
                if ((event->mask & (IN_CREATE | IN_MOVED_TO)) != 0 && directory->second == m_Root)
                {
                    AddDirectory(path);
                }
                continue;
            }
            if ((event->mask & (IN_CREATE | IN_MOVED_TO)) != 0)
            {
                Handler(RECORD_MADE, path);
            }
            else if ((event->mask & IN_MODIFY) != 0)
            {
                Handler(RECORD_WRITTEN, path);
            }
            else
            {
                // What remains is a delete or a move away. A rename between two record names
                // therefore gives RECORD_GONE for the old and RECORD_MADE for the new.
                Handler(RECORD_GONE, path);
            }
        }
    }
}
