#ifndef PERSISTED_WATCH_H
#define PERSISTED_WATCH_H

#include <cstdint>
#include <functional>
#include <map>
#include <string>

// What the other tasks do to the record files of a database tree while the
// database task waits to restore a backup into it: an inotify instance on
// the root and on each directory directly in it. The kernel queues the
// events in the order the changes were made, so a record seen made and
// then written is told from one made and left as it was made, however late
// the queue is read.
class CPersistedWatch
{
public:
    enum Change_T
    {
        RECORD_MADE,     // a record file appeared at its name (made whole, or renamed there)
        RECORD_WRITTEN,  // a record file was written in place
        RECORD_GONE,     // a record file was removed or renamed away
        CHANGES_LOST     // the queue overflowed: changes were not seen
    };
    // Path is the record file's full path (empty for CHANGES_LOST).
    typedef std::function<void(Change_T Change, const std::string& Path)> Handler_T;

    CPersistedWatch();
    ~CPersistedWatch();
    CPersistedWatch(const CPersistedWatch&) = delete;
    CPersistedWatch& operator=(const CPersistedWatch&) = delete;

    // Watches Root and the directories directly in it (and any made there
    // later): 0, or the errno value.
    int Start(const std::string& Root);
    // Watches nothing any more; the descriptor stays, idle.
    void Stop();
    bool Watching() const { return !m_Directories.empty(); }

    // The descriptor to poll for input, for the task's whole life; -1 when
    // no instance could be made.
    int GetFileDescriptor() const { return m_Fd; }

    // Hands every queued change to Handler, in order, without waiting.
    void Drain(const Handler_T& Handler);

private:
    int AddDirectory(const std::string& Path);

    int m_Fd;
    std::string m_Root;
    std::map<int, std::string> m_Directories;  // watch descriptor -> directory
};

#endif
