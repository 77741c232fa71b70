#ifndef VX_FILE_EVENTS_H
#define VX_FILE_EVENTS_H

// What programs do to files, in the order they did it, as the kernel tells
// it (inotify): each open of a file, and each close of one that was opened
// for writing, whichever process did it. A test counts a program's own
// steps with it (a sensor file read at every reading, a FIFO a message is
// written into) without asking the program, so the count is the program's,
// whatever the machine's pace.

#include <string>
#include <utility>
#include <vector>

namespace vxtest
{

class FileEvents
{
public:
    // Watches the files at Paths (each may be missing yet, or replaced:
    // its directory is watched). Throws when inotify cannot.
    explicit FileEvents(const std::vector<std::string>& Paths);
    ~FileEvents();
    FileEvents(const FileEvents&) = delete;
    FileEvents& operator=(const FileEvents&) = delete;

    enum Kind_T
    {
        OPENED,
        WRITTEN  // closed after it was opened for writing (a message written, or tried)
    };
    struct Event_T
    {
        Kind_T m_Kind;
        std::string m_Path;
    };

    // What happened to the watched files since the last look, in order,
    // without waiting.
    std::vector<Event_T> Take();

    // From now on, until Step has been opened Steps + 1 times: whether Mark
    // was written between each two opens of Step in a row (a monitor that
    // tells at every reading). Empty when it was, else what was not (or how
    // the wait for the opens ended: each open of Step is its progress). The
    // first step without its mark ends the wait.
    std::string MarkedAtEveryStep(const std::string& Step, const std::string& Mark, int Steps);

private:
    int m_Fd = -1;
    std::vector<std::pair<int, std::string>> m_Directories;  // watch and directory
    std::vector<std::string> m_Paths;
};

}

#endif
