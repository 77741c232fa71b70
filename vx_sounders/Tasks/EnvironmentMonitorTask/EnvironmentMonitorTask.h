#ifndef ENVIRONMENT_MONITOR_TASK_H
#define ENVIRONMENT_MONITOR_TASK_H

#include "DatabaseEnvironmentDataMessage.h"
#include "ElapsedTimer.h"
#include "IOSSFactory.h"
#include "KoraEventCode.h"
#include "KoraTask.h"
#include "RecordLockWait.h"
#include "TaskCommandLoop.h"
#include "TaskRunner.h"

#include <cstdint>
#include <memory>
#include <string>

class CDatabaseSystemStatusDataMessage;
class CEnvMonDataCollector;
class CTaskPidFile;

// Once a second fills the EnvironmentData record (speed, distances,
// temperatures, supply, current, operating hours) and the SystemStatusData
// record (versions, CPU, memory and disk use, ping rate) from the
// collector; the distance and hour counters continue from the stored
// record after a restart, and from a record put back under the running task
// (a backup restored late by the database task). "ZeroTripCounter"
// restarts the trip.
class EnvironmentMonitorTask : public IKoraTask, public ITaskCommandHandler
{
public:
    static const char* const TASK_NAME;  // "EnvironmentMonitorTask"
    static const int POLL_TIMEOUT_MS = 1000;
    static const unsigned int COLLECTION_PERIOD_S = 1;
    // How long the EnvironmentData write waits for a reader that holds the
    // record for a moment (CRecordLockWait).
    static const unsigned int WRITE_LOCK_WAIT_MS = CRecordLockWait::MOMENT_MS;

    // Clock paces the collections and the operating hours (tests); null:
    // the monotonic clock.
    explicit EnvironmentMonitorTask(IOSSFactory* Factory, CElapsedTimer::Clock_T Clock = nullptr);
    ~EnvironmentMonitorTask() override;
    EnvironmentMonitorTask(const EnvironmentMonitorTask&) = delete;
    EnvironmentMonitorTask& operator=(const EnvironmentMonitorTask&) = delete;

    static KoraTaskStartOptions_T StartOptions();

    KoraEventCode_T Start(int ForkResult) override;
    KoraEventCode_T GetErrorCode() const override { return m_ErrorStatus; }

    KoraEventCode_T ZeroTripCounter();
    bool IsCollectionDue();

    // Each returns the environment cache's (or the ping rate's) result, or
    // the record's read error, reported at level 6.
    KoraEventCode_T CollectStaticEnvironmentData();
    KoraEventCode_T CollectDynamicEnvironmentData();
    KoraEventCode_T CollectStaticSystemData();
    KoraEventCode_T CollectDynamicSystemData();

    KoraEventCode_T HandleCommand(int CommandId, const char* Text) override;
    KoraEventCode_T DoPeriodicWork() override;

    CEnvMonDataCollector* Collector() { return m_Collector.get(); }

private:
    // Operating hours, total and trip distance as the record holds them.
    typedef CDatabaseEnvironmentDataMessage::Counts_T Counters_T;

    KoraEventCode_T Construct(CElapsedTimer::Clock_T Clock);
    KoraEventCode_T ReadEnvironmentData();
    void FillEnvironmentFields();
    Counters_T RecordCounters() const;
    // Once the record has been read: its counters are those the write
    // measures rises in the file against.
    void NoteRead();
    // Once the record has been read: counters that none of this task's
    // last writes stored were put there by another (a restore, the
    // defaults). Each becomes the base the task counts on from where it is
    // above the task's own count, never below it; those of a record read
    // before the task stored any are taken as they are.
    void TakeUpReplacedCounters();
    // Writes the record and notes the counters it stored. Counters that
    // rose in the file since it was read (the database task adds a
    // backup's to a record made afresh) rise as much in what is written,
    // under the one write lock, and the task counts on from there.
    void WriteEnvironmentData();

    std::unique_ptr<IOSSFile> m_CommandPipe;
    std::string m_TaskName;
    IOSSFactory* m_Factory;  // not owned
    KoraEventCode_T m_ErrorStatus;  // construction error, later the last loop error
    std::unique_ptr<CTaskPidFile> m_PidFile;
    CTaskCommandLoop m_CommandLoop;
    std::unique_ptr<CElapsedTimer> m_CollectionTimer;
    std::unique_ptr<CEnvMonDataCollector> m_Collector;
    std::unique_ptr<CDatabaseEnvironmentDataMessage> m_EnvironmentData;
    std::unique_ptr<CDatabaseSystemStatusDataMessage> m_SystemStatus;
    // The counters this task's last two writes stored, the last first: a
    // task that read the record before the last write and wrote its own
    // field after it puts back those of the one before, which are no
    // restore.
    Counters_T m_Written[2];
    unsigned int m_Writes;
    Counters_T m_Read;  // as the record's last read found them
};

#endif
