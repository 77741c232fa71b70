/*
 * Abstract interface through which callers watch paths with inotify and wait for events on its
 * file descriptor.
 */
#ifndef IOSS_NOTIFY_H
#define IOSS_NOTIFY_H

#include <cstdint>

// An inotify instance with its watches.
class IOSSNotify
{
public:
    virtual ~IOSSNotify() = default;

    virtual int AddWatch(const char* Path, int EventMask) = 0;
    virtual int GetFileDescriptor() = 0;
    virtual uint32_t ReadEvent() = 0;
    virtual int GetErrorCode() = 0;
};

#endif
