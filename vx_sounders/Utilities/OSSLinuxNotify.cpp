#include "OSSLinuxNotify.h"

#include "EventCodes.h"

#include <limits.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace
{

// Size of the kernel's fixed event header: wd, mask, cookie, len.
const size_t EVENT_HEADER_BYTES = sizeof(struct inotify_event);
// Room for several events; never less than one event with the longest name,
// below which the kernel refuses the read (EINVAL).
const size_t READ_BUFFER_BYTES = 16 * (sizeof(struct inotify_event) + NAME_MAX + 1);

}

COSSLinuxNotify::COSSLinuxNotify() : m_EventHeader(), m_NotifyFd(-1), m_ErrorCode(0)
{
    m_NotifyFd = ::inotify_init();
    if (m_NotifyFd < 0)
    {
        m_ErrorCode = errno;
        m_NotifyFd = -1;
    }
}

COSSLinuxNotify::~COSSLinuxNotify()
{
    if (m_NotifyFd != -1)
    {
        ::close(m_NotifyFd);
        m_NotifyFd = -1;
    }
}

int COSSLinuxNotify::AddWatch(const char* Path, int EventMask)
{
    if (m_NotifyFd < 0)
    {
        return 0;
    }
    if (Path == nullptr)
    {
        m_ErrorCode = OSS_FILE_FAILURE;
        return -1;
    }
    int watch = ::inotify_add_watch(m_NotifyFd, Path, static_cast<uint32_t>(EventMask));
    if (watch < 0)
    {
        m_ErrorCode = errno;
    }
    return watch;
}

int COSSLinuxNotify::GetFileDescriptor()
{
    return m_NotifyFd;
}

bool COSSLinuxNotify::ReadIntoQueue()
{
    if (m_NotifyFd < 0)
    {
        m_ErrorCode = EBADF;
        return false;
    }
    alignas(struct inotify_event) char buffer[READ_BUFFER_BYTES];
    ssize_t count = ::read(m_NotifyFd, buffer, sizeof(buffer));
    if (count < 0)
    {
        m_ErrorCode = errno;
        return false;
    }
    const size_t total = static_cast<size_t>(count);
    size_t offset = 0;
    while (total - offset >= EVENT_HEADER_BYTES)
    {
        struct inotify_event raw;
        std::memcpy(&raw, buffer + offset, EVENT_HEADER_BYTES);
        offset += EVENT_HEADER_BYTES;
        if (raw.len > total - offset)
        {
            break;  // the kernel only returns whole events; refuse a cut one
        }
        Event_T event;
        event.Header.WatchDescriptor = raw.wd;
        event.Header.Mask = raw.mask;
        event.Header.Cookie = raw.cookie;
        event.Header.NameLength = raw.len;
        // The name is padded with NULs up to len.
        const char* name = buffer + offset;
        size_t nameLength = 0;
        while (nameLength < raw.len && name[nameLength] != '\0')
        {
            ++nameLength;
        }
        event.Name.assign(name, nameLength);
        offset += raw.len;
        m_Pending.push_back(event);
    }
    if (m_Pending.empty())
    {
        m_ErrorCode = EIO;
        return false;
    }
    return true;
}

uint32_t COSSLinuxNotify::ReadEvent()
{
    if (m_Pending.empty() && !ReadIntoQueue())
    {
        return 0;
    }
    m_EventHeader = m_Pending.front().Header;
    m_LastName = m_Pending.front().Name;
    m_Pending.pop_front();
    return m_EventHeader.Mask;
}

int COSSLinuxNotify::GetErrorCode()
{
    return m_ErrorCode;
}
