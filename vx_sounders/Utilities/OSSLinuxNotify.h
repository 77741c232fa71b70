#ifndef OSS_LINUX_NOTIFY_H
#define OSS_LINUX_NOTIFY_H

#include "IOSSNotify.h"

#include <cstdint>
#include <string>

// inotify instance. Events are read one at a time and whole (header and
// name), so a watch on a directory stays in step and every event not yet
// handed out keeps the descriptor readable for poll. The descriptor is
// close-on-exec.
class COSSLinuxNotify : public IOSSNotify
{
public:
    COSSLinuxNotify();
    ~COSSLinuxNotify() override;
    COSSLinuxNotify(const COSSLinuxNotify&) = delete;
    COSSLinuxNotify& operator=(const COSSLinuxNotify&) = delete;

    // 0 when the instance does not exist; -1 with error code -101 for a null path.
    int AddWatch(const char* Path, int EventMask) override;
    int GetFileDescriptor() override;
    // Mask of the next event; waits when none is queued (blocking descriptor).
    // A failed read sets the error code to errno (EBADF without instance) and
    // returns 0, which no real event carries.
    uint32_t ReadEvent() override;
    int GetErrorCode() override;

    // Details of the event the last successful ReadEvent returned.
    int GetLastWatchDescriptor() const { return m_EventHeader.WatchDescriptor; }
    uint32_t GetLastCookie() const { return m_EventHeader.Cookie; }
    // Name of the entry inside a watched directory; empty for a file watch.
    const std::string& GetLastName() const { return m_LastName; }

private:
    struct EventHeader_T
    {
        int32_t WatchDescriptor;
        uint32_t Mask;
        uint32_t Cookie;
        uint32_t NameLength;  // bytes of name (with padding) that followed the header
    };
    // One event from the descriptor into the header and name; false (error
    // code set) on failure.
    bool ReadOneEvent();

    EventHeader_T m_EventHeader;
    int m_NotifyFd;
    int m_ErrorCode;
    std::string m_LastName;
};

#endif
