#ifndef PERSISTED_SNAPSHOT_H
#define PERSISTED_SNAPSHOT_H

#include <sys/stat.h>
#include <sys/types.h>

#include <map>
#include <string>

// The record files of a database root as they stood at one moment (file,
// length, modification time). A restore done later tells by it a record
// made since then (a task makes a missing record from its defaults) from
// one that stood then, and one written since (by a display, through the
// receive task, or by a task) from one left as it stood.
class CPersistedSnapshot
{
public:
    // The record files of Root now: those directly in it and those in each
    // directory directly in it, named as the record copy names them.
    void Take(const std::string& Root);
    void Clear() { m_Files.clear(); }

    // Path is a regular file now that did not stand at the snapshot, or
    // stands as another file (removed and made again).
    bool MadeSince(const std::string& Path) const;
    // Path is the file that stood at the snapshot, written since (another
    // length or modification time); one of 0 bytes does not count, as it
    // holds no record.
    bool WrittenSince(const std::string& Path) const;

private:
    struct File_T
    {
        dev_t m_Device;
        ino_t m_Inode;
        off_t m_Length;
        struct timespec m_Modified;
    };

    void Add(const std::string& Path, const struct stat& Info);

    std::map<std::string, File_T> m_Files;
};

#endif
