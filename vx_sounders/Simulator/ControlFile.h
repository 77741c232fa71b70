#ifndef CONTROL_FILE_H
#define CONTROL_FILE_H

// A control file that steers a simulated front end while a program runs
// (scene, faults): a test writes it whole, the run command appends a line at
// a time as they are typed. Each line is applied once. What was applied is
// kept as what was read: the file (device and inode) and its first bytes up
// to the end of the last whole line given (their count, and their first and
// last CHECK_BYTES). The same file that still begins with those bytes gives
// only the whole lines after them, and only those are read: a file that
// grew for weeks costs a look what was appended, not all of it. Another
// file, or one whose beginning changed (rewritten, shortened), is given
// whole again; a rewrite is told by its size or by the bytes kept, so one
// that changes only bytes between the first and last CHECK_BYTES of what
// was given, at no smaller a size, is taken for an append. A look whose
// stat finds the file as at the last look (its identity, size and change
// times) reads nothing: the stat only says when to read, never what was
// applied, so a stat that shows an append's new time with the old size
// costs a read and gives nothing twice.

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

class CControlFile
{
public:
    // The bytes kept of each end of what was given.
    static constexpr size_t CHECK_BYTES = 4096;

    explicit CControlFile(const std::string& Path = std::string()) : m_Path(Path) {}

    void SetPath(const std::string& Path)
    {
        m_Path = Path;
        m_Read = false;
        m_Applied = 0;
        m_Head.clear();
        m_Tail.clear();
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
    // True when the open file Fd still holds the bytes kept of what was
    // given, where they were.
    bool BeginsAsGiven(int Fd) const;
    // Keeps the ends of what was given after the Size bytes at Given.
    void Keep(const char* Given, size_t Size);

    std::string m_Path;
    bool m_Read = false;
    // The file read last.
    dev_t m_Device = 0;
    ino_t m_Inode = 0;
    // Its first m_Applied bytes were given: their first and last bytes
    // (CHECK_BYTES of each at most).
    off_t m_Applied = 0;
    std::string m_Head;
    std::string m_Tail;
    // What its stat showed at the last look.
    off_t m_LookedSize = 0;
    struct timespec m_LookedModified = {0, 0};
    struct timespec m_LookedChanged = {0, 0};
};

#endif
