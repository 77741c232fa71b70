#ifndef BACKUP_MARKS_H
#define BACKUP_MARKS_H

// The database task's backup marks as they pass, each a backup made or one
// that failed, counted on what the unit shows, never on the time gone by.
// A backup made shows as its tag put in place (its counter may repeat one
// that a failed backup took away). A failed one is said once a spell: the
// first failure ("Back Up database Failed"), then one count line ("...:
// failed N times (...), then ...") when the spell ends or changes, none
// where the task dies and none for a spell of one. The repeats show on the
// flash instead: each backup copies every record into the untagged backup,
// and a copy the full flash refuses removes its temporary again; a record
// refused twice is two backups. A spell's first failure is counted at its
// line (the backup done, its failure marked); its repeats as their copies
// are refused (the spell's marks on the backups stand meanwhile), and its
// count line makes up any repeat that did not reach the copy.

#include "FileReplace.h"
#include "FlashWrites.h"

#include <sys/inotify.h>

#include <cstdlib>
#include <set>
#include <string>

namespace weather
{

class BackupMarks
{
public:
    // The flash of the database task at Flash.
    explicit BackupMarks(const std::string& Flash) : m_Writes(Flash) {}

    // Backup marks so far, and backups made among them.
    unsigned int Count() const { return m_Made + m_Failed; }
    unsigned int Made() const { return m_Made; }

    // Takes in what the database task did on the flash.
    void Look() { TakeFlash(); }

    // A line of the database task.
    void DatabaseLine(const std::string& Text)
    {
        const std::string FAILED = "Back Up database Failed";
        const std::string COUNTED = FAILED + ": failed ";
        const size_t counted = Text.find(COUNTED);
        if (counted != std::string::npos)
        {
            // The spell's failures in all, its first among them.
            const unsigned int total =
                static_cast<unsigned int>(std::strtoul(Text.c_str() + counted + COUNTED.size(), nullptr, 10));
            m_Failed += total > m_SpellCounted ? total - m_SpellCounted : 0;
            m_SpellCounted = 0;
            m_SpellOpen = false;
            return;
        }
        if (Text.find(FAILED) != std::string::npos)
        {
            // The refusals of this backup's copy came before its line.
            TakeFlash();
            ++m_Failed;
            m_SpellCounted = 1;
            m_SpellOpen = true;
            // Where its copy was refused, those refusals are this backup;
            // where none was, the next refusal is the next backup's.
            m_RefusedCounted = !m_Refused.empty();
        }
    }

    // The database task is about to start again (the one before it is
    // dead): its temporaries left are removed at the start, not refused,
    // and the spell it died in is never counted up.
    void DatabaseStarts()
    {
        TakeFlash();
        m_Temporaries.clear();
        m_Refused.clear();
        m_SpellOpen = false;
        m_SpellCounted = 0;
    }

private:
    // A backup's tag below the flash: "backup1" or "backup2", then TAG.
    static constexpr size_t ROOT_LENGTH = 7;
    const std::string TAG = "/TagFile.txt";

    void TakeFlash()
    {
        m_Writes.Await(
            [this](const FlashWrites::Event_T& Event) {
                Write(Event);
                return false;
            },
            0);
    }

    void Write(const FlashWrites::Event_T& Event)
    {
        if (Event.m_Path.compare(0, 6, "backup") != 0)
        {
            return;
        }
        if ((Event.m_Mask & IN_MOVED_TO) != 0 && Event.m_Path.size() == ROOT_LENGTH + TAG.size() &&
            Event.m_Path.compare(ROOT_LENGTH, std::string::npos, TAG) == 0)
        {
            // A backup made: its tag put in place. It ends a spell; the
            // next refusal is another backup's.
            ++m_Made;
            m_SpellOpen = false;
            m_Refused.clear();
            return;
        }
        const size_t slash = Event.m_Path.rfind('/');
        const std::string record =
            slash == std::string::npos ? std::string() : FileIO::TemporaryOf(Event.m_Path.substr(slash + 1));
        if (record.empty())
        {
            return;
        }
        if ((Event.m_Mask & IN_CREATE) != 0)
        {
            m_Temporaries.insert(Event.m_Path);
            return;
        }
        if ((Event.m_Mask & IN_DELETE) == 0 || m_Temporaries.erase(Event.m_Path) == 0)
        {
            return;
        }
        // A copy refused: a backup that fails. A record refused again is
        // the next backup's.
        const std::string destination = Event.m_Path.substr(0, slash + 1) + record;
        if (m_Refused.count(destination) != 0)
        {
            m_Refused.clear();
            m_RefusedCounted = false;
        }
        m_Refused.insert(destination);
        if (m_SpellOpen && !m_RefusedCounted)
        {
            ++m_Failed;
            ++m_SpellCounted;
            m_RefusedCounted = true;
        }
    }

    FlashWrites m_Writes;
    unsigned int m_Made = 0;
    unsigned int m_Failed = 0;
    // A spell said and not yet counted out, and its failures counted.
    bool m_SpellOpen = false;
    unsigned int m_SpellCounted = 0;
    // Temporaries made in the backups by this life of the database task.
    std::set<std::string> m_Temporaries;
    // The records whose copies the current backup had refused, and
    // whether that backup is counted.
    std::set<std::string> m_Refused;
    bool m_RefusedCounted = false;
};

}  // namespace weather

#endif
