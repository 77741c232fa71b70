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
// The kernel pads every name to a multiple of the header size; the longest
// event is a header and NAME_MAX + 1 bytes so padded.
const size_t EVENT_STEP_BYTES = sizeof(struct inotify_event);
const size_t LONGEST_EVENT_BYTES =
    EVENT_HEADER_BYTES + ((NAME_MAX + 1 + EVENT_STEP_BYTES - 1) / EVENT_STEP_BYTES) * EVENT_STEP_BYTES;

}

COSSLinuxNotify::COSSLinuxNotify() : m_EventHeader(), m_NotifyFd(-1), m_ErrorCode(0)
{
    m_NotifyFd = ::inotify_init1(IN_CLOEXEC);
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

bool COSSLinuxNotify::ReadOneEvent()
{
    if (m_NotifyFd < 0)
    {
        m_ErrorCode = EBADF;
        return false;
    }
    // Events stay queued in the kernel until they are handed out, so that
    // poll on the descriptor shows every one not yet read. A read takes as
    // many whole events as fit and refuses (EINVAL) a buffer too small for
    // the first: the smallest buffer that succeeds holds exactly one.
    alignas(struct inotify_event) char buffer[LONGEST_EVENT_BYTES];
    ssize_t count = -1;
    for (size_t size = EVENT_HEADER_BYTES; size <= sizeof(buffer); size += EVENT_STEP_BYTES)
    {
        count = ::read(m_NotifyFd, buffer, size);
        if (count >= 0 || errno != EINVAL)
        {
            break;
        }
    }
    if (count < 0)
    {
        m_ErrorCode = errno;
        return false;
    }
    const size_t total = static_cast<size_t>(count);
    struct inotify_event raw;
    if (total < EVENT_HEADER_BYTES)
    {
        m_ErrorCode = EIO;
        return false;
    }
    std::memcpy(&raw, buffer, EVENT_HEADER_BYTES);
    if (raw.len > total - EVENT_HEADER_BYTES)
    {
        m_ErrorCode = EIO;  // the kernel only returns whole events; refuse a cut one
        return false;
    }
    m_EventHeader.WatchDescriptor = raw.wd;
    m_EventHeader.Mask = raw.mask;
    m_EventHeader.Cookie = raw.cookie;
    m_EventHeader.NameLength = raw.len;
    // The name is padded with NULs up to len.
    const char* name = buffer + EVENT_HEADER_BYTES;
    size_t nameLength = 0;
    while (nameLength < raw.len && name[nameLength] != '\0')
    {
        ++nameLength;
    }
    m_LastName.assign(name, nameLength);
    return true;
}

uint32_t COSSLinuxNotify::ReadEvent()
{
    if (!ReadOneEvent())
    {
        return 0;
    }
    return m_EventHeader.Mask;
}

int COSSLinuxNotify::GetErrorCode()
{
    return m_ErrorCode;
}
