#ifndef FLASH_WATCH_H
#define FLASH_WATCH_H

// The flash after a start: every record file in the persisted database and
// in each tagged (complete) backup is whole, and no temporary of the file
// layer (".<name>.XXXXXX", which a kill or a power cut in the middle of a
// replacement leaves beside the file) that was there when the database task
// died is still there once it has started again: whoever owns a directory
// removes the layer's temporaries there at its start.

#include "WeatherFaults.h"
#include "WeatherRecords.h"
#include "TestSupport.h"

#include <sys/stat.h>

#include <cctype>
#include <map>
#include <string>
#include <vector>

namespace weather
{

class FlashWatch
{
public:
    FlashWatch(Faults& Sink, const vxtest::TempTree& Tree, const std::string& FlashRelative)
        : m_Faults(Sink), m_Tree(Tree), m_Flash(FlashRelative)
    {
    }

    // ".<name>.XXXXXX": a hidden name that ends in a dot and six letters or
    // digits.
    static bool IsTemporary(const std::string& Name)
    {
        const size_t slash = Name.rfind('/');
        const std::string base = slash == std::string::npos ? Name : Name.substr(slash + 1);
        const size_t SUFFIX = 6;
        if (base.size() < 1 + 1 + 1 + SUFFIX || base[0] != '.' || base[base.size() - SUFFIX - 1] != '.')
        {
            return false;
        }
        for (size_t i = base.size() - SUFFIX; i < base.size(); ++i)
        {
            if (std::isalnum(static_cast<unsigned char>(base[i])) == 0)
            {
                return false;
            }
        }
        return true;
    }

    // The database task died (killed, or the power cut): the temporaries
    // there now are left for its next start to remove.
    void DatabaseDied()
    {
        for (const auto& temporary : Temporaries())
        {
            m_Left.insert(temporary);
        }
    }

    // Its next life has started (its PID file is written, so its start-up
    // work is done): the temporaries left before are gone, and the records
    // are whole.
    void DatabaseStarted()
    {
        const std::map<std::string, ino_t> now = Temporaries();
        for (const auto& left : m_Left)
        {
            const auto still = now.find(left.first);
            if (still != now.end() && still->second == left.second)
            {
                m_Faults.Add(TEMPORARY_LEFT, left.first + " was left by the database task's death and is still "
                                                          "there after its start");
            }
        }
        m_Left.clear();
        CheckRecords("persisted");
        for (const char* backup : {"backup1", "backup2"})
        {
            if (m_Tree.Exists(m_Flash + "/" + backup + "/TagFile.txt"))
            {
                CheckRecords(backup);
            }
        }
    }

    // The temporaries on the flash now, by path below it, with their inodes
    // (a temporary made anew under the same name is another one).
    std::map<std::string, ino_t> Temporaries() const
    {
        std::map<std::string, ino_t> found;
        for (const auto& entry : vxtest::EntryKinds(m_Tree.Path(m_Flash)))
        {
            struct stat status;
            if (entry.second == 'f' && IsTemporary(entry.first) &&
                ::lstat(m_Tree.Path(m_Flash + "/" + entry.first).c_str(), &status) == 0)
            {
                found[entry.first] = status.st_ino;
            }
        }
        return found;
    }

private:
    void CheckRecords(const std::string& Root)
    {
        for (const char* directory : {"SystemData", "PingParameters"})
        {
            const std::string relative = m_Flash + "/" + Root + "/" + directory;
            for (const auto& entry : vxtest::EntryKinds(m_Tree.Path(relative)))
            {
                if (entry.second != 'f' || IsTemporary(entry.first))
                {
                    continue;
                }
                const std::string name = std::string(directory) + "/" + entry.first;
                const std::string fault = WholeRecordFault(name, m_Tree.ReadRecordFile(relative + "/" + entry.first));
                if (!fault.empty())
                {
                    m_Faults.Add(RECORD_NOT_WHOLE, Root + "/" + name + ": " + fault);
                }
            }
        }
    }

    Faults& m_Faults;
    const vxtest::TempTree& m_Tree;
    std::string m_Flash;
    std::map<std::string, ino_t> m_Left;
};

}  // namespace weather

#endif
