#ifndef CONTROL_FILE_H
#define CONTROL_FILE_H

// A control file that steers a simulated front end while a program runs
// (scene, faults): a test writes it whole, the run command appends a line at
// a time as they are typed. It is read again whenever it changes (its file,
// modification time or size), and each line is applied once: lines added
// to the end of what was read before are given alone, while a file that was
// replaced or rewritten is given whole again.

#include <sys/types.h>

#include <ctime>
#include <string>
#include <vector>

class CControlFile
{
public:
    explicit CControlFile(const std::string& Path = std::string()) : m_Path(Path) {}

    void SetPath(const std::string& Path)
    {
        m_Path = Path;
        m_Read = false;
        m_Taken.clear();
    }
    const std::string& Path() const { return m_Path; }

    // True when the file has changed since the last call that returned true
    // (the first time: when it exists), with the lines to apply in Lines:
    // those appended since, or every line of a file replaced or rewritten.
    // An appended line counts once its line end is there (one being written
    // is given at the next change); the last line of a file written whole
    // counts without one.
    bool Changed(std::vector<std::string>* Lines);

private:
    std::string m_Path;
    bool m_Read = false;
    // What was read last: the file, its modification time and size.
    dev_t m_Device = 0;
    ino_t m_Inode = 0;
    struct timespec m_Modified = {0, 0};
    off_t m_Size = 0;
    // The file's text up to the end of the last whole line given.
    std::string m_Taken;
};

#endif
