#ifndef CONTROL_FILE_H
#define CONTROL_FILE_H

// A control file that a test writes to steer a simulated front end while a
// program runs (scene, faults): its lines are read again whenever the file
// changes (its modification time or size).

#include <string>
#include <vector>

class CControlFile
{
public:
    explicit CControlFile(const std::string& Path = std::string()) : m_Path(Path) {}

    void SetPath(const std::string& Path)
    {
        m_Path = Path;
        m_Stamp = -1;
    }
    const std::string& Path() const { return m_Path; }

    // True, with every line of the file in Lines, when it has changed since
    // the last call that returned true (the first time: when it exists).
    bool Changed(std::vector<std::string>* Lines);

private:
    std::string m_Path;
    long long m_Stamp = -1;
};

#endif
