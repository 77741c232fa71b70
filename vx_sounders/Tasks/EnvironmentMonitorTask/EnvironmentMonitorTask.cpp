/*
 * Runs the environment monitor as a task that reads two stored records, updates them from the
 * collector and writes them back. Construction opens the command pipe and builds the collector;
 * Start fills the fixed parts once and then hands control to the command loop. Periodic work
 * updates the environment record first and the system status second. Operating hours and distances
 * live both in the record and in the collector, so an environment pass reads, reconciles the
 * counts, fills and writes, in that order. The counts last read and the last two written are kept
 * to tell the task's own figures from those put there by others.
 */
#include "EnvironmentMonitorTask.h"

#include "DatabaseEnvironmentDataMessage.h"
#include "DatabaseHeartbeatMessage.h"
#include "DatabaseSystemStatusDataMessage.h"
#include "EnvMonDataCollector.h"
#include "EventCodes.h"
#include "EventSpell.h"
#include "PipeCommands.h"
#include "RecordLockWait.h"
#include "TaskPidFile.h"

#include <string>

namespace
{

const char* const FUNCTION_START = "EnvironmentMonitorTask::Start";
const char* const FUNCTION_STATIC_ENVIRONMENT = "EnvironmentMonitorTask::CollectStaticEnvironmentData";
const char* const FUNCTION_DYNAMIC_ENVIRONMENT = "EnvironmentMonitorTask::CollectDynamicEnvironmentData";
const char* const FUNCTION_STATIC_SYSTEM = "EnvironmentMonitorTask::CollectStaticSystemData";
const char* const FUNCTION_DYNAMIC_SYSTEM = "EnvironmentMonitorTask::CollectDynamicSystemData";

const char* const ENVIRONMENT_READ_FAILED = "Failed to read Environment Data from Database";

typedef CDatabaseEnvironmentDataMessage Env;
typedef CDatabaseSystemStatusDataMessage Status;

}

const char* const EnvironmentMonitorTask::TASK_NAME = "EnvironmentMonitorTask";

EnvironmentMonitorTask::EnvironmentMonitorTask(IOSSFactory* Factory, CElapsedTimer::Clock_T Clock)
    : m_TaskName(TASK_NAME),
      m_Factory(Factory),
      m_ErrorStatus(SUCCESS),
      m_CommandLoop(Factory, this, FUNCTION_START),
      m_Written(),
      m_Writes(0),
      m_Read()
{
    // A constructor returns no status, so the outcome of the set-up is left in m_ErrorStatus.
    m_ErrorStatus = Construct(Clock);
}

KoraEventCode_T EnvironmentMonitorTask::Construct(CElapsedTimer::Clock_T Clock)
{
    if (m_Factory == nullptr)
    {
        return NO_FACTORY_PRESENT;
    }
    m_EnvironmentData.reset(new CDatabaseEnvironmentDataMessage(m_Factory));
    m_EnvironmentData->KeepCountsWhenMissing();
    m_SystemStatus.reset(new CDatabaseSystemStatusDataMessage(m_Factory));
    m_Factory->SetTaskName(TASK_NAME);
    const KoraEventCode_T result = OpenTaskPipe(m_Factory, IPC_ENVIRONMENT_MONITOR_TASK, &m_CommandPipe);
    // Without the pipe the set-up stops here and the pid file, timer and collector stay null;
    // Start, ZeroTripCounter and IsCollectionDue test for that.
    if (result != SUCCESS)
    {
        return result;
    }
    m_PidFile.reset(new CTaskPidFile(m_Factory, IPC_ENVIRONMENT_MONITOR_TASK));
    // The timer and the collector get the same clock, so a test clock moves the collection period
    // and the operating hours together.
    m_CollectionTimer.reset(new CElapsedTimer(Clock));
    m_Collector.reset(new CEnvMonDataCollector(m_Factory, Clock));
    return SUCCESS;
}

EnvironmentMonitorTask::~EnvironmentMonitorTask()
{
    // Released by hand so that the pipe goes before the other members, which are destroyed only
    // after this body has run.
    m_CommandPipe.reset();
    m_Factory = nullptr;
}

KoraTaskStartOptions_T EnvironmentMonitorTask::StartOptions()
{
    KoraTaskStartOptions_T options;
    options.m_ConstructionFailedFunction = "main()";
    options.m_ConstructionFailedText = "Failed to create Environment Task";
    options.m_NoPidFunction = "EnvironmentTask main()";
    options.m_ConstructionFailedExit = -1;
    return options;
}

KoraEventCode_T EnvironmentMonitorTask::Start(int)
{
    return RunTaskLife(m_Factory, m_PidFile.get(), FUNCTION_START, "EnvironmentMonitor Task starting",
                       "EnvironmentMonitor Task ending", [this]() -> KoraEventCode_T {
                           // Either is null when Construct returned early. The collection steps
                           // below use m_Collector without a test of their own, so they must not
                           // be reached then.
                           if (m_CommandPipe == nullptr || m_Collector == nullptr)
                           {
                               return FILE_HANDLE_UNINITIALISED;
                           }
                           // The results of both static steps are left untested: a record that
                           // cannot be read now does not keep the task from running, and the
                           // counter bases are then taken up by the first periodic pass that can
                           // read them.
                           CollectStaticEnvironmentData();
                           CollectStaticSystemData();
                           return m_CommandLoop.Run(m_CommandPipe.get(), POLL_TIMEOUT_MS);
                       });
}

KoraEventCode_T EnvironmentMonitorTask::HandleCommand(int CommandId, const char*)
{
    if (CommandId == PIPE_COMMAND_ZERO_TRIP_COUNTER)
    {
        return ZeroTripCounter();
    }
    // Kept in the task as well as returned, so an unknown command stays visible in m_ErrorStatus.
    m_ErrorStatus = PIPE_COMMAND_UNKNOWN;
    return PIPE_COMMAND_UNKNOWN;
}

KoraEventCode_T EnvironmentMonitorTask::ZeroTripCounter()
{
    if (m_Collector != nullptr)
    {
        // Only the collector restarts its trip here; the record follows at the next pass that
        // fills the fields. If the record still holds 500 m, that pass finds the counts equal to
        // its own last write, does not take the 500 m up as a base, and overwrites it with the
        // restarted trip.
        m_Collector->ResetTripDistance();
    }
    return SUCCESS;
}

bool EnvironmentMonitorTask::IsCollectionDue()
{
    // Asking also restarts the timer once the period has elapsed, so ask once per pass: a second
    // question would find the period just begun.
    return m_CollectionTimer != nullptr && m_CollectionTimer->RestartIfElapsed(COLLECTION_PERIOD_S);
}

KoraEventCode_T EnvironmentMonitorTask::DoPeriodicWork()
{
    if (IsCollectionDue())
    {
        // The environment pass goes first. The system pass reads the environment cache again for
        // itself and does not depend on the result of the first. Failures of either are reported
        // inside them and do not reach the caller.
        CollectDynamicEnvironmentData();
        CollectDynamicSystemData();
    }
    return SUCCESS;
}

KoraEventCode_T EnvironmentMonitorTask::CollectStaticEnvironmentData()
{
    KoraEventCode_T result = ReadEnvironmentData();
    if (result != SUCCESS)
    {
        m_Factory->SendEvent(EVENT_LEVEL_INFORMATION, result, FUNCTION_STATIC_ENVIRONMENT, ENVIRONMENT_READ_FAILED);
        // Leaving here keeps m_Writes at 0, which makes TakeUpReplacedCounters start the collector
        // from the record at the first successful periodic read.
        return result;
    }
    NoteRead();
    // The counts of earlier runs are the bases of this one.
    const Counters_T stored = RecordCounters();
    m_Collector->StartCounters(stored.m_Total_m, stored.m_Trip_m, stored.m_Hours);
    result = m_Collector->ReadEnvironmentCache();
    // Without the cache the two fitted fields keep what the record held. The record is written
    // either way, and a successful write gives m_Written its first entry.
    if (result == SUCCESS)
    {
        m_EnvironmentData->Set(Env::SPEED_SENSOR_FITTED, m_Collector->IsSpeedSensorFitted());
        m_EnvironmentData->Set(Env::WATER_TEMPERATURE_SENSOR_FITTED, m_Collector->IsWaterTempSensorFitted());
    }
    WriteEnvironmentData();
    return result;
}

EnvironmentMonitorTask::Counters_T EnvironmentMonitorTask::RecordCounters() const
{
    return m_EnvironmentData->GetCounts();
}

void EnvironmentMonitorTask::NoteRead()
{
    // The counts as they stood in the record, needed later by the write; this has to run straight
    // after a read, before the fields are changed.
    m_Read = RecordCounters();
}

void EnvironmentMonitorTask::TakeUpReplacedCounters()
{
    const Counters_T found = RecordCounters();
    if (m_Writes == 0)
    {
        // Nothing stored yet (the start's read or write failed): the bases
        // are what the record holds.
        m_Collector->StartCounters(found.m_Total_m, found.m_Trip_m, found.m_Hours);
        return;
    }
    // Counts equal to either of the last two writes are the task's own, and the collector simply
    // counts on. Only m_Writes entries are compared, so one that was never filled cannot match.
    for (unsigned int i = 0; i < m_Writes; ++i)
    {
        if (found == m_Written[i])
        {
            return;
        }
    }
    // A record put under the task may raise the counts (a backup restored
    // late), never lower them: one made afresh (FactoryDefaults removes the
    // system data) holds none of the unit's hours and distance, and the
    // task writes back what it counted. Only "ZeroTripCounter" restarts the
    // trip: a record older than its zero (a backup made before it) never
    // brings the trip back.
    const Counters_T kept = Counters_T::Later(found, m_Written[0]);
    const std::string foundText = std::to_string(found.m_Hours) + " operating hours, " +
                                  std::to_string(found.m_Total_m) + " m total and " + std::to_string(found.m_Trip_m) +
                                  " m trip distance";
    std::string reason = "Environment data replaced under the task: counting on from its " + foundText;
    // When the counts found are the ones kept, the record needs no change and only the collector
    // is given new bases.
    if (!(kept == found))
    {
        // Written so even when this second's readings cannot be had.
        m_EnvironmentData->Set(Env::OPERATING_HOURS, kept.m_Hours);
        m_EnvironmentData->Set(Env::TOTAL_DISTANCE, kept.m_Total_m);
        m_EnvironmentData->Set(Env::TRIP_DISTANCE, kept.m_Trip_m);
        reason = "Environment data replaced under the task with lower counts (" + foundText +
                 "): counting on from " + std::to_string(kept.m_Hours) + " operating hours, " +
                 std::to_string(kept.m_Total_m) + " m total and " + std::to_string(kept.m_Trip_m) +
                 " m trip distance";
    }
    m_Collector->StartCounters(kept.m_Total_m, kept.m_Trip_m, kept.m_Hours);
    m_Factory->SendEvent(EVENT_LEVEL_INFORMATION, SUCCESS, FUNCTION_DYNAMIC_ENVIRONMENT, reason.c_str());
}

void EnvironmentMonitorTask::WriteEnvironmentData()
{
    // A reader that holds the record for a moment (the transmit task's
    // send) is waited out: the second's counts are not lost for it.
    const Counters_T counted = RecordCounters();
    CRecordLockWait lockWait(WRITE_LOCK_WAIT_MS);
    // The write gets the counts as read, not the ones about to be stored, so that a raise made by
    // another writer since the read can be told apart from the task's own counting.
    if (lockWait.Retry([this]() { return m_EnvironmentData->WriteKeepingRaisedCounts(m_Read, 1); }) != SUCCESS)
    {
        // The history stays untouched after a failed write: the record may still hold the earlier
        // counts, and the next read has to recognise them as the task's own.
        return;
    }
    const Counters_T written = RecordCounters();
    // The write can change the counts in the message object. If 100 operating hours went in and
    // 150 came out, the collector has to go on from 150, or the next pass would offer the lower
    // figure again.
    if (!(written == counted))
    {
        m_Collector->StartCounters(written.m_Total_m, written.m_Trip_m, written.m_Hours);
        const std::string reason = "Environment data counts raised under the task's write: counting on from its " +
                                   std::to_string(written.m_Hours) + " operating hours, " +
                                   std::to_string(written.m_Total_m) + " m total and " +
                                   std::to_string(written.m_Trip_m) + " m trip distance";
        m_Factory->SendEvent(EVENT_LEVEL_INFORMATION, SUCCESS, FUNCTION_DYNAMIC_ENVIRONMENT, reason.c_str());
    }
    // The older entry is saved before the newer one is replaced. m_Writes goes from 0 to 1 to 2
    // and stays there, matching the two entries.
    m_Written[1] = m_Written[0];
    m_Written[0] = written;
    m_Writes = m_Writes < 2 ? m_Writes + 1 : 2;
}

// The order matters: readings update the extremes and run the threshold
// machines, and the distances are those of the speeds read before.
void EnvironmentMonitorTask::FillEnvironmentFields()
{
    CEnvMonDataCollector& c = *m_Collector;
    Env& e = *m_EnvironmentData;
    e.Set(Env::OPERATING_HOURS, c.GetOperatingHours());
    e.Set(Env::TOTAL_DISTANCE, c.GetLogDistance());
    e.Set(Env::TRIP_DISTANCE, c.GetTripDistance());
    e.Set(Env::SPEED_SENSOR_FITTED, c.IsSpeedSensorFitted());
    e.Set(Env::WATER_TEMPERATURE_SENSOR_FITTED, c.IsWaterTempSensorFitted());
    e.Set(Env::AMBIENT_TEMPERATURE, c.GetAmbientTemp());
    e.Set(Env::SUPPLY_VOLTAGE, c.GetBatteryVolts());
    e.Set(Env::INPUT_CURRENT, c.GetInputCurrent());
    e.Set(Env::PA1_TEMPERATURE, c.GetPA1Temp());
    e.Set(Env::PA2_TEMPERATURE, c.GetPA2Temp());
    e.Set(Env::WATER_SPEED, c.GetSpeed());
    e.Set(Env::WATER_TEMPERATURE, c.GetWaterTemp());
    // The extremes are asked for after the readings above, so a new maximum appears in the same
    // record as the reading that caused it.
    e.Set(Env::MAXIMUM_TEMPERATURE, c.GetMaxTemp());
    e.Set(Env::MINIMUM_TEMPERATURE, c.GetMinTemp());
    e.Set(Env::MINIMUM_SUPPLY_VOLTAGE, c.GetMinBatteryVolts());
    e.Set(Env::MAXIMUM_SUPPLY_VOLTAGE, c.GetMaxBatteryVolts());
    e.Set(Env::MINIMUM_INPUT_CURRENT, c.GetMinInputCurrent());
    e.Set(Env::MAXIMUM_INPUT_CURRENT, c.GetMaxInputCurrent());
    e.Set(Env::TRANSDUCER_POWER_CLASS, c.GetSensePowerClass());
    e.Set(Env::ELEMENT_A_TEMPERATURE, c.GetTransducerTemp1());
    e.Set(Env::ELEMENT_B_TEMPERATURE, c.GetTransducerTemp2());
    // The spare fields are written as no reading, so that they do not carry over whatever the
    // record held.
    e.Set(Env::SPARE_1, Env::NO_READING_U16);
    e.Set(Env::SPARE_2, Env::NO_READING_U16);
    e.Set(Env::SPARE_3, Env::NO_READING_U16);
}

KoraEventCode_T EnvironmentMonitorTask::ReadEnvironmentData()
{
    // Other tasks read the record and the ping task stores its power class
    // in it: a lock met for a moment is waited out, not a second's update
    // skipped for it.
    return CRecordLockWait::Moment([this]() { return m_EnvironmentData->readDB(); });
}

KoraEventCode_T EnvironmentMonitorTask::CollectDynamicEnvironmentData()
{
    const KoraEventCode_T readResult = ReadEnvironmentData();
    NoteOutcome(m_Factory, EVENT_LEVEL_INFORMATION, readResult, FUNCTION_DYNAMIC_ENVIRONMENT, ENVIRONMENT_READ_FAILED);
    if (readResult != SUCCESS)
    {
        // The heat state is told at every reading, whatever became of it.
        m_Collector->TellHeatState();
        return readResult;
    }
    // Noted before TakeUpReplacedCounters and FillEnvironmentFields, both of which may change the
    // counts in the message object.
    NoteRead();
    TakeUpReplacedCounters();
    const KoraEventCode_T result = m_Collector->ReadEnvironmentCache();
    // Without the cache no readings are taken in this pass: the threshold machines do not run, and
    // the other fields keep the values just read from the record.
    if (result == SUCCESS)
    {
        FillEnvironmentFields();
    }
    // Before the record that shows the readings.
    m_Collector->TellHeatState();
    // Also reached when the cache could not be read, so that counts corrected by
    // TakeUpReplacedCounters are still stored.
    WriteEnvironmentData();
    return result;
}

KoraEventCode_T EnvironmentMonitorTask::CollectStaticSystemData()
{
    const KoraEventCode_T result = CRecordLockWait::Moment([this]() { return m_SystemStatus->readDB(); });
    if (result != SUCCESS)
    {
        m_Factory->SendEvent(EVENT_LEVEL_INFORMATION, result, FUNCTION_STATIC_SYSTEM,
                             "Failed to read System Status Data from Database");
        return result;
    }
    // Set on top of the record just read, so the fields not touched here go back as they were.
    m_SystemStatus->SetStaticFields();
    m_SystemStatus->LoadProductionTestRecord();
    return m_SystemStatus->writeDB();
}

KoraEventCode_T EnvironmentMonitorTask::CollectDynamicSystemData()
{
    const KoraEventCode_T readResult = CRecordLockWait::Moment([this]() { return m_SystemStatus->readDB(); });
    NoteOutcome(m_Factory, EVENT_LEVEL_INFORMATION, readResult, FUNCTION_DYNAMIC_SYSTEM,
                "Failed to read System Status from Database");
    if (readResult != SUCCESS)
    {
        return readResult;
    }
    // Sampled before the cache is read, so the sample is complete whatever the cache gives; a
    // cache failure then replaces just the three load figures, while the rest of the sample is
    // still stored.
    SystemStatusSample_T sample = m_Collector->CollectSystemStatus();
    const KoraEventCode_T cacheResult = m_Collector->ReadEnvironmentCache();
    NoteOutcome(m_Factory, EVENT_LEVEL_INFORMATION, cacheResult, FUNCTION_DYNAMIC_SYSTEM,
                "Failed to read Environment Cache from Database");
    if (cacheResult != SUCCESS)
    {
        // Load figures keep what the record holds.
        sample.m_ProcessorLoadPercent = m_SystemStatus->Get(Status::PROCESSOR_LOAD_PERCENT);
        sample.m_MemoryUsedPercent = m_SystemStatus->Get(Status::MEMORY_USED_PERCENT);
        sample.m_StorageUsedPercent = m_SystemStatus->Get(Status::STORAGE_USED_PERCENT);
    }
    // The record's own load figures must be fetched before this call, since it overwrites the
    // fields they come from.
    m_SystemStatus->SetDynamicFields(sample);
    // Made anew in each pass, so the override is asked for again each time and noted before the
    // record is written.
    CDatabaseHeartbeatMessage heartbeat(m_Factory);
    m_SystemStatus->NoteProductionTestOverride(heartbeat.GetProductionTestOverride());
    m_SystemStatus->writeDB();
    return SUCCESS;
}
