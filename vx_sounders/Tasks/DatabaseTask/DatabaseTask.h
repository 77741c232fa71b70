#ifndef DATABASE_TASK_H
#define DATABASE_TASK_H

#include "ElapsedTimer.h"
#include "IOSSFactory.h"
#include "KoraEventCode.h"
#include "KoraTask.h"
#include "TaskCommandLoop.h"
#include "TaskRunner.h"

#include <memory>

class CDatabase;
class CTaskPidFile;

// Keeps the persisted database backed up (CDatabase) every 10 seconds and
// restores factory or ping defaults on command; while a restore waits, it
// follows the changes to the persisted records as they come. "Shutdown" and
// "SyncAndShutdown" make a last backup and end its loop; from then on it
// tells the error handler "Shutdown" once a second until it is stopped,
// and what the other tasks store meanwhile is kept over the backups at the
// next start (CDatabase::KeepLaterChanges).
class DatabaseTask : public IKoraTask, public ITaskCommandHandler
{
public:
    static const char* const TASK_NAME;  // "DatabaseTask"
    static const unsigned int BACKUP_INTERVAL_MS = 10000;
    static const int POLL_TIMEOUT_MS = 10000;

    // BackupClock replaces the monotonic clock of the backup timer (tests).
    explicit DatabaseTask(IOSSFactory* Factory, CElapsedTimer::Clock_T BackupClock = nullptr);
    ~DatabaseTask() override;
    DatabaseTask(const DatabaseTask&) = delete;
    DatabaseTask& operator=(const DatabaseTask&) = delete;

    // This task's texts for main's reports.
    static KoraTaskStartOptions_T StartOptions();

    // Never returns: Serve, then WhileWaitingToBeStopped once a second.
    KoraEventCode_T Start(int ForkResult) override;
    KoraEventCode_T GetErrorCode() const override { return m_Status; }

    // The start report, the PID file and the loop until "Shutdown" or
    // "SyncAndShutdown", with the last backup, after which persisted is
    // marked as ahead of the backups; returns -135.
    KoraEventCode_T Serve();
    // One command as the loop decodes it (reports included).
    KoraEventCode_T CommandDecoder(const char* Text);
    // "Shutdown" to the error handler's pipe.
    KoraEventCode_T SendShutdownToErrorHandler();
    // One pass of the wait to be stopped, after Serve: the in-place marks
    // that writers kept as persisted was marked ahead of the backups are
    // taken (the loop that took them at each pass has ended, and a start
    // puts a record that keeps its mark back from the backup), then
    // "Shutdown" to the error handler (its result).
    KoraEventCode_T WhileWaitingToBeStopped();

    KoraEventCode_T PingDefaults();
    KoraEventCode_T FactoryDefaults();
    CDatabase* Database() { return m_Database.get(); }

    // ITaskCommandHandler
    KoraEventCode_T HandleCommand(int CommandId, const char* Text) override;
    // The backup when it is due.
    KoraEventCode_T DoPeriodicWork() override;
    // The persisted records changed while a restore waits.
    KoraEventCode_T HandleSourceReady(size_t Source) override;

private:
    void ReportFailedBackup(KoraEventCode_T Result);

    IOSSFactory* m_Factory;  // not owned
    std::unique_ptr<IOSSFile> m_CommandPipe;
    KoraEventCode_T m_Status;  // construction error, then the last loop error
    CTaskCommandLoop m_CommandLoop;  // pipe reading and decoding
    std::unique_ptr<CDatabase> m_Database;
    std::unique_ptr<CTaskPidFile> m_PidFile;
    bool m_BackedUpForShutdown;  // "SyncAndShutdown" made the last backup
};

#endif
