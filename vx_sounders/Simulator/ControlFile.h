#ifndef CONTROL_FILE_H
#define CONTROL_FILE_H

// A control file that steers a simulated front end while a program runs
// (scene, faults): a test writes it whole, the run command appends a line at
// a time as they are typed. Each line is applied once. What was applied is
// kept as what was read: the file (device and inode) and its first bytes up
// to the end of the last whole line given (their count and digest). The
// same file that still begins with those bytes gives only the whole lines
// after them; another file, or one whose beginning changed (rewritten,
// shortened), is given whole again. A look whose stat finds the file as at
// the last look (its identity, size and change times) reads nothing: the
// stat only says when to read, never what was applied, so a stat that shows
// an append's new time with the old size costs a read and gives nothing
// twice.

#include <sys/types.h>

#include <cstdint>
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
        m_Applied = 0;
    }
    const std::string& Path() const { return m_Path; }

    // True when the file holds lines not given before, in Lines: those
    // appended since, or every line of a file replaced or rewritten (the
    // first time: every line). An appended line counts once its line end is
    // there (one being written is given at a later look); the last line of
    // a file given whole counts without one, and is given again once its
    // end comes.
    bool Changed(std::vector<std::string>* Lines);

private:
    std::string m_Path;
    bool m_Read = false;
    // The file read last.
    dev_t m_Device = 0;
    ino_t m_Inode = 0;
    // Its first m_Applied bytes were given, m_Digest their digest.
    off_t m_Applied = 0;
    uint64_t m_Digest = 0;
    // What its stat showed at the last look.
    off_t m_LookedSize = 0;
    struct timespec m_LookedModified = {0, 0};
    struct timespec m_LookedChanged = {0, 0};
};

#endif
