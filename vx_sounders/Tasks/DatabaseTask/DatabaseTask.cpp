#include "DatabaseTask.h"

#include "Database.h"
#include "EventCodes.h"
#include "EventSpell.h"
#include "PipeCommands.h"
#include "PipeSender.h"
#include "TaskPidFile.h"

#include <poll.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <vector>

namespace
{

const char* const FUNCTION_START = "DatabaseTask::Start";
// The shutdown notice is repeated at this interval until the process ends.
const time_t SHUTDOWN_REPEAT_SECONDS = 1;

}

const char* const DatabaseTask::TASK_NAME = "DatabaseTask";

DatabaseTask::DatabaseTask(IOSSFactory* Factory, CElapsedTimer::Clock_T BackupClock)
    : m_Factory(Factory), m_Status(SUCCESS), m_CommandLoop(Factory, this, FUNCTION_START), m_BackedUpForShutdown(false)
{
    if (m_Factory == nullptr)
    {
        m_Status = NO_FACTORY_PRESENT;
        return;
    }
    m_Factory->SetTaskName(TASK_NAME);
    m_CommandLoop.SetReadFailureText("failed to read from Database command pipe");
    m_Status = OpenTaskPipe(m_Factory, IPC_DATABASE_TASK, &m_CommandPipe);
    if (m_Status != SUCCESS)
    {
        return;
    }
    m_PidFile.reset(new CTaskPidFile(m_Factory, IPC_DATABASE_TASK));
    // A backup or a restore on a slow flash takes many seconds, the restore
    // at the start too: the error handler's question is answered between
    // its steps, every other command once it is done.
    m_Database.reset(new CDatabase(m_Factory, BACKUP_INTERVAL_MS, BackupClock,
                                   [this]() { m_CommandLoop.AnswerBetweenSteps(m_CommandPipe.get()); }));
    m_Status = m_Database->GetErrorCode();
}

DatabaseTask::~DatabaseTask()
{
    m_CommandPipe.reset();
    m_Database.reset();
    m_PidFile.reset();
    m_Factory = nullptr;
}

KoraTaskStartOptions_T DatabaseTask::StartOptions()
{
    KoraTaskStartOptions_T options;
    options.m_ConstructionFailedFunction = "main()";
    options.m_ConstructionFailedText = "Failed to create Database Task";
    options.m_NoPidFunction = "DatabaseTask main()";
    return options;
}

KoraEventCode_T DatabaseTask::Start(int)
{
    Serve();
    // The PID file stays and no ending is reported: the start-up scripts
    // stop this process once the error handler has ended.
    for (;;)
    {
        WhileWaitingToBeStopped();
        struct timespec pause = {SHUTDOWN_REPEAT_SECONDS, 0};
        while (::nanosleep(&pause, &pause) != 0 && errno == EINTR)
        {
        }
    }
}

KoraEventCode_T DatabaseTask::Serve()
{
    if (m_Factory == nullptr || !m_CommandPipe || !m_Database)
    {
        return m_Status != SUCCESS ? m_Status : NO_FACTORY_PRESENT;
    }
    m_Factory->SendEvent(EVENT_LEVEL_INFORMATION, SUCCESS, FUNCTION_START, "Database Task starting");
    m_Status = m_PidFile->WritePidFile();
    m_BackedUpForShutdown = false;
    PollMembers_T sources;
    if (m_Database->GetWatchDescriptor() >= 0)
    {
        sources.push_back(PollMember_T{m_Database->GetWatchDescriptor(), POLLIN});
    }
    m_CommandLoop.Run(m_CommandPipe.get(), sources, POLL_TIMEOUT_MS, "failed to create Database command pipe");
    // The loop that takes the in-place marks writers kept, at each pass,
    // ended with "Shutdown" before its pass: taken now, ahead of the slow
    // backup, since the scripts may stop this process at any moment from
    // here on.
    m_Database->TakeOwedMarks();
    if (!m_BackedUpForShutdown)
    {
        // Ended by "Shutdown": what the other tasks wrote since the last
        // backup is kept too. A failure does not keep the task from ending.
        const KoraEventCode_T result = m_Database->Backup(true);
        if (result != SUCCESS)
        {
            ReportFailedBackup(result);
        }
    }
    // The other tasks go on until they are stopped, and a display is still
    // told its changes were stored: no backup holds those, so the next
    // start must keep them over the backups rather than restore them away.
    m_Database->KeepLaterChanges(FUNCTION_START);
    // Failures that still last are said once more with their counts.
    FlushFailures(m_Factory);
    return SHUTDOWN_TASK_REQUEST;
}

KoraEventCode_T DatabaseTask::CommandDecoder(const char* Text)
{
    std::vector<uint8_t> bytes;
    if (Text != nullptr)
    {
        bytes.assign(Text, Text + std::strlen(Text) + 1);
    }
    Buffer_Bytes_T message(bytes.data(), bytes.size());
    return m_CommandLoop.DispatchMessage(&message);
}

KoraEventCode_T DatabaseTask::HandleCommand(int CommandId, const char*)
{
    KoraEventCode_T result = PIPE_COMMAND_UNKNOWN;
    switch (CommandId)
    {
    case PIPE_COMMAND_FACTORY_DEFAULTS:
        result = FactoryDefaults();
        break;
    case PIPE_COMMAND_PING_DEFAULTS:
        result = PingDefaults();
        break;
    case PIPE_COMMAND_SYNC_AND_SHUTDOWN:
        result = m_Database->Backup(true);
        if (result == SUCCESS)
        {
            m_BackedUpForShutdown = true;
            result = SHUTDOWN_TASK_REQUEST;
        }
        break;
    default:
        break;  // "SyncDatabase" included: nothing here handles it
    }
    if (result != SUCCESS)
    {
        m_Status = result;
    }
    return result;
}

void DatabaseTask::ReportFailedBackup(KoraEventCode_T Result)
{
    m_Status = Result;
    // Failing pass after pass (a full disk): said once a spell, which the
    // next backup made ends.
    NoteFailure(m_Factory, CDatabase::BACKUP_SPELL, EVENT_LEVEL_ERROR, Result, FUNCTION_START, "Back Up database Failed");
}

KoraEventCode_T DatabaseTask::DoPeriodicWork()
{
    m_Database->TakeOwedMarks();
    const KoraEventCode_T result = m_Database->Backup(false);
    if (result != SUCCESS)
    {
        ReportFailedBackup(result);
    }
    return SUCCESS;
}

KoraEventCode_T DatabaseTask::HandleSourceReady(size_t)
{
    m_Database->PersistedChanged();
    return SUCCESS;
}

KoraEventCode_T DatabaseTask::SendShutdownToErrorHandler()
{
    return PipeSender::Send(m_Factory, IPC_ERROR_HANDLER_TASK, PIPE_WORD_SHUTDOWN);
}

KoraEventCode_T DatabaseTask::WhileWaitingToBeStopped()
{
    if (m_Database)
    {
        m_Database->TakeOwedMarks();
    }
    return SendShutdownToErrorHandler();
}

KoraEventCode_T DatabaseTask::PingDefaults()
{
    return m_Database ? m_Database->PingDefaults() : m_Status;
}

KoraEventCode_T DatabaseTask::FactoryDefaults()
{
    return m_Database ? m_Database->FactoryDefaults() : m_Status;
}
