#ifndef DATABASE_H
#define DATABASE_H

#include "ElapsedTimer.h"
#include "FileTreeOperations.h"
#include "IOSSFactory.h"
#include "KoraEventCode.h"
#include "PersistedWatch.h"

#include <cstdint>
#include <memory>
#include <functional>
#include <string>
#include <vector>

// The persisted part of the sounder database (the record files that must
// survive a power cycle) kept in two alternating backups. At construction
// the newer verified backup (the higher counter in its tag file) is
// restored; then each backup copies the persisted root into the current
// backup, and only once the copy is checked and on disk does that backup get
// the next counter, so one complete older copy always remains. The copy
// never deletes, but a ping-parameter record that persisted no longer
// holds (a reset took it) goes from the backup being made: the backup
// holds the reset whether or not the tasks made the records again from
// their defaults by then, and a start that restores it whole (its markers
// gone) never puts the old ones back. The system data's records (counts
// among them) stay in the backup whatever persisted lacks.
//
// A restore puts the backup's records in place all together or not at all.
// Where a full disk leaves no room for its copies and every record due
// stands as long as its backup's, they all go back in place instead, so
// that the tasks never work on records that a restore puts back from under
// them once room returns. When it cannot (a full disk at start, a record
// missing or of another length), the tagged backups hold the only
// copy of the user's settings: no backup is made, and the restore waits,
// tried again at each backup mark and whenever a record is made. While it
// waits, a record whose backup is still to come back says so itself: it
// carries RECORD_DEFAULTS_TIME (the mark). A record a task makes from its
// defaults carries it from its birth (the record layer gives it to the file
// before the file takes its name); the records that stood at the start and
// are due are given it then, on disk before the marker that makes marks
// count. Any write takes the mark away, with the bytes it brings: while the
// marker stands (and over a marked record) the record layer replaces a
// record whole. A record written while the restore waits (a display's
// change, whether it rewrote a record or made a missing one; an hour
// counted) is never restored over, now or after a restart; nor are ping
// parameters reset meanwhile (PING_RESET_WAITS_NAME says so after a
// restart). The marker RESTORE_WAITS_NAME, an empty file in the persisted
// root, says that marks count, across a power cut too. It stands whenever
// persisted holds records newer than every backup (a restore waits, a
// backup failed, on a full disk for one, or a restore kept records written
// since), and goes only once a backup holding them is tagged on disk: a
// start meanwhile keeps the records written since the newest backup. It
// lives beside the records it speaks of, so a read-only or damaged backup
// never loses it, and no backup being written leaves a window without it.
// Counts kept in a record (operating hours, distance) never go backwards:
// a record made afresh, whose counts are below its backup's, gets the
// backup's added, and a restore puts a record back with the higher counts
// the whole persisted one held. The trip's start (the total at its last
// zero) is one of them: a trip zeroed since the backup stays zeroed.
// A restore takes no copy of a record of a known kind that is not whole
// (its size and header as a read checks them) over a whole one: the whole
// persisted record is kept, or else the older backup's whole copy comes
// back; only where none is whole is the copy put back as it stands.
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
    // In the persisted root (RECORDS_AHEAD_MARKER) while persisted holds
    // records no backup holds: the marks of the persisted records count.
    static const char* const RESTORE_WAITS_NAME;
    // Beside it once "PingDefaults" came since the last backup made: the
    // ping parameters are left as the reset and the tasks made them.
    static const char* const PING_RESET_WAITS_NAME;

    // IntervalMs: time between backups (whole seconds count). Clock
    // replaces the monotonic clock of the backup timer (tests). Between is
    // SetBetweenSteps's, given here so that the restore at construction
    // answers the supervision between its steps too.
    CDatabase(IOSSFactory* Factory, unsigned int IntervalMs, CElapsedTimer::Clock_T Clock = nullptr,
              const std::function<void()>& Between = nullptr);
    ~CDatabase();
    CDatabase(const CDatabase&) = delete;
    CDatabase& operator=(const CDatabase&) = delete;

    // Called between the steps of long flash work (a backup, a restore,
    // the defaults), so that the task answers its supervision meanwhile
    // however slow the flash (CTaskCommandLoop::AnswerBetweenSteps).
    void SetBetweenSteps(const std::function<void()>& Between) { m_Between = Between; }

    // The backup to restore (0 or 1), the counter set from its tag.
    unsigned int ChooseDatabase();
    // One backup, when due or forced: 0, or the first failing step's code
    // (the current backup then stays current and untagged). While the
    // restore waits, the restore first: its failure is the result, and no
    // backup is made. A backup made ends BACKUP_SPELL. It costs four
    // syncs, however many records: the tag's removal made durable (its
    // directory's), the copies written without syncs of their own and made
    // durable together by one sync, then the tag put in place durably (its
    // file's and its directory's); a cut anywhere leaves the backup
    // untagged or whole. Between its steps and records BetweenSteps runs.
    KoraEventCode_T Backup(bool Force);
    // Removes the persisted ping parameters.
    KoraEventCode_T PingDefaults();
    // While the restore waits: the descriptor that tells of changes to the
    // persisted records (poll it for input); -1 when there is none.
    int GetWatchDescriptor() const { return m_Watch.GetFileDescriptor(); }
    // The persisted records changed (the descriptor is readable): takes up
    // counts, and tries the restore once a record was made (room may have
    // returned).
    void PersistedChanged();
    // Takes the in-place marks that a writer kept as the restore marker was
    // made (each pass of the task's loop): a write goes in place beside
    // the marker no longer than till then.
    void TakeOwedMarks();
    bool IsRestoreWaiting() const { return m_RestoreWaiting; }
    // The task's last backup is made and no other will be (the unit is
    // being taken down, the task only waits to be stopped): persisted is
    // marked as ahead of the backups, as while a backup fails, so that a
    // change the other tasks store from now on is kept over the backups at
    // the next start instead of being taken back by its restore. Under
    // Function; a failure said.
    void KeepLaterChanges(const char* Function);
    // Removes the ping parameters, the system data but the environment
    // data's lifetime counts, and both backups (so no restore waits any
    // more), then makes a fresh backup.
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
    // Copies the record files of the persisted root into the backup root
    // To; Copy gets what was done. Entries that are not regular files are
    // left out and named in one warning of Function, records of 0 bytes
    // (being made) in one line.
    KoraEventCode_T CopyDatabase(const char* To, const char* Function, FileTreeOperations::RecordCopy_T& Copy);
    KoraEventCode_T SyncFileSystem();

    KoraEventCode_T GetErrorCode() const { return m_Status; }
    // The backup the next backup goes to. A tagged backup restored at the
    // start is never that one: it keeps its tag until a newer backup has
    // its own, so that a backup cut off at any step leaves the newest made
    // to the next start, never an older one alone.
    unsigned int GetBackupIndex() const { return m_BackupIndex; }
    uint32_t GetTagCounter() const { return m_TagCounter; }

private:
    KoraEventCode_T RemoveAllButTheCounts(const char* SystemData);
    KoraEventCode_T CheckRoots();
    void RemoveBackupsOnReset();
    void RestoreAtStart(unsigned int Chosen);
    // One restore pass from the backup m_RestoreSource, reported under
    // Function: 0 when every record due came back (the wait, if any, ends),
    // else the failure, persisted left as it was. Marked: only missing,
    // empty and marked records (RECORD_DEFAULTS_TIME) that differ from the
    // backup's are due; otherwise every record that differs. AtStart, a
    // record that still carries its in-place mark beside the marker (a
    // write may have gone in place, and a cut torn it) is due as well.
    KoraEventCode_T Restore(const char* Function, bool Marked, bool AtStart = false);
    void BeginWait();
    // The restore waits no more (its markers are left as they are).
    void StopWaiting();
    // The marker Name in the persisted root.
    std::string WaitMarkerPath(const char* Name) const;
    bool HasWaitMarker(const char* Name) const;
    // Makes the marker Name, an empty file put in place whole and durably
    // (it takes no room on a full disk): 0 or the errno value.
    int MakeWaitMarker(const char* Name);
    // Takes the in-place marks from the persisted records, durably, as
    // RESTORE_WAITS_NAME is to be made or stands; a failure said. A record
    // whose writer held it past the moment waited keeps its mark: the marks
    // are then owed (m_MarksOwed) and TakeOwedMarks takes them at the next
    // pass, and a start meanwhile puts such a record back from the backup.
    void TakeInPlaceMarksBeforeMarker();
    // Removes both markers durably (a failure said under Function);
    // Unlinked, where given, is called once their names are gone, before
    // the sync that makes that durable.
    void RemoveWaitMarkers(const char* Function, const std::function<void()>& Unlinked = nullptr);
    // After a backup into BackupRoot, the markers removed only where every
    // persisted record still holds what the backup copied: each is compared
    // under its own write lock, then all the locks are taken again on the
    // descriptors kept and held while each is seen unwritten since (its
    // version, or its bytes where the version cannot tell) and the markers
    // go (not through their sync), so no change a writer made while the
    // markers stood is left to a backup that lacks it, and readers wait
    // for no more than a lock and an fstat a record. Otherwise the markers
    // stay until the next backup (said once).
    void RemoveWaitMarkersAfterBackup(const std::string& BackupRoot);
    // The marker RESTORE_WAITS_NAME where persisted holds records newer
    // than every backup (a backup failed, or a restore kept records written
    // since): a start goes by the marks. PING_RESET_WAITS_NAME too where
    // "PingDefaults" came since the last backup made.
    void MarkBackupBehind(const char* Function);
    // Where no marker can be made for want of room (no inode left, and no
    // tag to give a second name), a restart restores the backup Index
    // whole: the persisted records that hold what it holds are marked, so
    // that a change of one is stored only by a whole replacement, which
    // the same want refuses. Put back over them, the backup changes
    // nothing.
    void MarkRecordsAsBackedUp(unsigned int Index);
    // Marks the persisted record Path under its write lock, when it is
    // still the file Planned describes (nothing wrote it since).
    void Mark(const std::string& Path, const struct stat& Planned);
    bool IsResetWhileWaiting(const std::string& Path) const;
    // Counts of the persisted records that fell below those of BackupRoot's
    // copies get them added (under Function).
    void TakeUpCounts(const std::string& BackupRoot, const char* Function);
    // The late restore succeeded (under Function).
    void ReportResumed(const char* Function);
    // The restore's outcome: a failure said once a spell of the backup
    // (EventSpell.h), with its count when a pass restores it.
    void NoteRestore(const char* Function, KoraEventCode_T Result, const std::string& Reason);
    // The lines of a copy's entries that are no regular files (Skipped) and
    // records of 0 bytes (Empty), under Function.
    void ReportLeftOut(const char* Function, const std::vector<std::string>& Skipped,
                       const std::vector<std::string>& Empty);
    // Record, a persisted record due to be restored from its backup (at
    // Relative in both), a whole record whose counts went on since: it is
    // put back with the higher counts (named in Raised), so that a restore
    // never takes a count back.
    void KeepHigherCounts(const std::string& Relative, FileTreeOperations::RecordRestore_T& Record,
                          std::vector<std::string>& Raised) const;
    // From, the backup's copy of the record at Relative (relative to the
    // database roots), as the restore is to take it: false where it is not
    // a whole record of its kind and the persisted one is (kept; From named
    // in NotWhole); From the older backup's copy where that one is whole
    // and the persisted one is not (named in FromOlder).
    bool TakeWholeCopy(const std::string& Relative, std::string& From, std::vector<std::string>& NotWhole,
                       std::vector<std::string>& FromOlder);
    // Path is a persisted record that keeps counts.
    bool IsCountedRecord(const std::string& Path) const;
    // True when a record file at Path stays at 0 bytes under its read lock.
    bool IsZeroLengthRecord(const std::string& Path);
    bool IsTagged(unsigned int Index);
    // A directory variable that PingDefaults or FactoryDefaults empties: 0
    // when it may be emptied, else reported (Function; none where null) and
    // refused.
    KoraEventCode_T CheckEmptiedDirectory(const char* Variable, const char* Function, const char** Path);
    KoraEventCode_T RemoveCurrentTag();
    // The ping-parameter records of the backup at BackupRoot (being made,
    // untagged) that the persisted root no longer holds, removed: 0, or
    // the first failure. A reset of the ping parameters (their records
    // gone) is then held by the backup as any change is, though the tasks
    // have not made them again from their defaults yet, so that no start
    // that restores the backup whole puts the old ones back.
    KoraEventCode_T RemovePingParametersGone(const char* BackupRoot);
    void BetweenSteps() const;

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
    unsigned int m_NewestBackup;   // the backup persisted descends from: restored or last made
    std::vector<std::string> m_ResetWhileWaiting;  // directories "PingDefaults" emptied meanwhile
    bool m_BackupsBehind;            // persisted holds records no backup holds (MarkBackupBehind)
    bool m_MarksOwed;                // a record kept its in-place mark at the last walk
    std::string m_ResetSinceBackup;  // the directory "PingDefaults" emptied since the last backup made
    CPersistedWatch m_Watch;
    std::function<void()> m_Between;  // SetBetweenSteps
};

#endif
