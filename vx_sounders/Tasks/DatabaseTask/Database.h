#ifndef DATABASE_H
#define DATABASE_H

#include "ElapsedTimer.h"
#include "FileTreeOperations.h"
#include "IOSSFactory.h"
#include "KoraEventCode.h"
#include "PersistedSnapshot.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The persisted part of the sounder database (the record files that must
// survive a power cycle) kept in two alternating backups. At construction
// the newer verified backup (the higher counter in its tag file) is
// restored; then each backup copies the persisted root into the current
// backup, and only once the copy is checked and on disk does that backup get
// the next counter, so one complete older copy always remains.
//
// Until the restore has succeeded (a full disk at start fails it), the
// tagged backups hold the only copy of the user's settings: no backup is
// made, and each backup mark tries the restore again. That late restore
// puts back what the start would have: it restores over the records the
// tasks made from their defaults meanwhile (a record is made only where it
// is missing), but keeps a record that stood at the start and was written
// since (a display's change, made on top of it) and the ping parameters
// that "PingDefaults" reset meanwhile, and names both kinds in its lines.
class CDatabase
{
public:
    static const char* const TAG_FILE_NAME;        // "TagFile.txt", in each backup root
    static const char* const PING_PARAMETERS_DIR;  // "PingParameters", in each database root
    static const char* const SYSTEM_DATA_DIR;      // "SystemData", in each database root
    static const unsigned int BACKUP_COUNT = 2;
    // The spell (EventSpell.h) of the backups that fail pass after pass,
    // said by the task; a backup made ends it.
    static const char* const BACKUP_SPELL;

    // IntervalMs: time between backups (whole seconds count). Clock
    // replaces the monotonic clock of the backup timer (tests).
    CDatabase(IOSSFactory* Factory, unsigned int IntervalMs, CElapsedTimer::Clock_T Clock = nullptr);
    ~CDatabase();
    CDatabase(const CDatabase&) = delete;
    CDatabase& operator=(const CDatabase&) = delete;

    // The backup to restore (0 or 1), the counter set from its tag.
    unsigned int ChooseDatabase();
    // One backup, when due or forced: 0, or the first failing step's code
    // (the current backup then stays current and untagged). While the
    // restore waits, the restore first: its failure is the result, and no
    // backup is made. A backup made ends BACKUP_SPELL.
    KoraEventCode_T Backup(bool Force);
    // Removes the persisted ping parameters.
    KoraEventCode_T PingDefaults();
    // Removes the ping parameters, the system data and both backups (so no
    // restore waits any more), then makes a fresh backup.
    KoraEventCode_T FactoryDefaults();

    // -158 when the PingParameters or SystemData directory of Root holds a
    // record file of zero length (each reported), else 0. Each file is
    // looked at under its read lock, as readers do: one whose writer holds
    // its lock is being written and is passed over this time.
    KoraEventCode_T CheckForZeroLengthFiles(const char* Root);
    KoraEventCode_T CheckForZeroFilesInDirectory(const char* Path);

    // Writes the next counter into the current backup's tag file: 0, or the
    // error of the open or the write (the counter then stays).
    KoraEventCode_T WriteTagFile();
    KoraEventCode_T SyncTagFile();
    // The counter in the tag file at Path; 0 when it cannot be read.
    uint32_t ReadTagFile(const char* Path);
    void ToggleBackup() { m_BackupIndex = 1 - m_BackupIndex; }
    // True, with the timer restarted, when the interval has passed.
    bool IsBackupDue();
    // Copies the record files of database root From into To (into a backup
    // root: PRIVATE_DESTINATION; into the persisted root, whose files other
    // tasks hold: SHARED_DESTINATION), as Copy's m_Keep allows; Copy gets
    // what was done. Entries that are not regular files are left out and
    // named in one warning of Function, records of 0 bytes (being made)
    // in one line.
    KoraEventCode_T CopyDatabase(const char* From, const char* To, FileTreeOperations::RecordDestination_T Destination,
                                 const char* Function, FileTreeOperations::RecordCopy_T& Copy);
    KoraEventCode_T SyncFileSystem();

    KoraEventCode_T GetErrorCode() const { return m_Status; }
    unsigned int GetBackupIndex() const { return m_BackupIndex; }
    uint32_t GetTagCounter() const { return m_TagCounter; }

private:
    KoraEventCode_T CheckRoots();
    void RemoveBackupsOnReset();
    void RestoreAtStart(unsigned int Chosen);
    // Copies the restored backup into the persisted root, but for the
    // records kept (see the class); reports under Function. *Written (when
    // not null): the files restored.
    KoraEventCode_T Restore(const char* Function, unsigned int* Written);
    // True when a record file at Path stays at 0 bytes under its read lock.
    bool IsZeroLengthRecord(const std::string& Path);
    bool IsTagged(unsigned int Index);
    // A directory variable that PingDefaults or FactoryDefaults empties: 0
    // when it may be emptied, else reported (Function) and refused.
    KoraEventCode_T CheckEmptiedDirectory(const char* Variable, const char* Function, const char** Path);
    KoraEventCode_T RemoveCurrentTag();

    KoraEventCode_T m_Status;
    IOSSFactory* m_Factory;  // not owned
    std::string m_PersistedRoot;
    unsigned int m_BackupIndex;  // 0 or 1
    std::string m_BackupRoots[BACKUP_COUNT];
    const char* m_TagFiles[BACKUP_COUNT];  // values of the tag file variables; null when unset
    unsigned int m_IntervalSeconds;
    std::unique_ptr<CElapsedTimer> m_BackupTimer;
    uint32_t m_TagCounter;
    bool m_RestoreWaiting;         // a backup is to be restored and no restore has succeeded yet
    unsigned int m_RestoreSource;  // that backup, 0 or 1
    CPersistedSnapshot m_AtStart;  // the persisted records when the restore was first tried
    std::vector<std::string> m_ResetWhileWaiting;  // directories "PingDefaults" emptied meanwhile
};

#endif
