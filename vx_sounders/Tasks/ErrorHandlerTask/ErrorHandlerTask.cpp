/*
 * Runs a supervision loop on the task's own pipe. The command loop hands incoming words to
 * HandleCommand and, through DoPeriodicWork, lets a due timer start a liveness check. Both sides
 * meet in the task monitor's table: a check marks each task it asks as pending, and an ACK command
 * clears that mark before the next check. A failed check stops the loop with the same code as a
 * shutdown command, so m_CheckFailure carries the real reason out to Supervise. Start wraps this
 * in the task's life and runs the closing steps afterwards.
 */
#include "ErrorHandlerTask.h"

#include "EventCodes.h"
#include "PipeCommandMap.h"
#include "PipeCommands.h"
#include "PipeSender.h"
#include "TaskMonitor.h"
#include "TaskPidFile.h"

#include <cstring>

namespace
{

const char* const FUNCTION_START = "ErrorHandlerTask::Start";
const char* const FUNCTION_DECODER = "ErrorHandlerTask::CommandDecoder";
const char* const FUNCTION_CHECK = "ErrorHandlerTask::CheckTasks";
const char* const FUNCTION_LOG_FAILED = "ErrorHandlerTask::LogFailedTask";

}

const char* const ErrorHandlerTask::TASK_NAME = "ErrorHandlerTask";

// When the factory is null or the pipe does not open, construction stops early with the cause in
// m_ErrorStatus. The monitor, PID file and timer then stay null, which the later methods test for.
ErrorHandlerTask::ErrorHandlerTask(IOSSFactory* Factory, CElapsedTimer::Clock_T CheckClock)
    : m_Factory(Factory),
      m_ErrorStatus(SUCCESS),
      m_CommandLoop(Factory, this, FUNCTION_START),
      m_CheckPeriodSeconds(0),
      m_CheckFailure(SUCCESS)
{
    if (m_Factory == nullptr)
    {
        m_ErrorStatus = NO_FACTORY_PRESENT;
        return;
    }
    m_Factory->SetTaskName(TASK_NAME);
    m_ErrorStatus = OpenTaskPipe(m_Factory, IPC_ERROR_HANDLER_TASK, &m_CommandPipe);
    if (m_ErrorStatus != SUCCESS)
    {
        return;
    }
    m_PidFile.reset(new CTaskPidFile(m_Factory, IPC_ERROR_HANDLER_TASK));
    m_TaskMonitor.reset(new CTaskMonitor(m_Factory));
    // Here, in main before the fork and before this task's own PID file
    // exists: the supervised set is the tasks running now, for good. A scan
    // that stopped early is seen again by the first check (-120) or
    // supervises what it read.
    m_TaskMonitor->ScanTasks();
    m_CheckTimer.reset(new CElapsedTimer(CheckClock));
    m_CheckPeriodSeconds = CHECK_PERIOD_SECONDS;
}

// The explicit resets close the command pipe first; implicit destruction goes in reverse order of
// declaration and would close it after the others. The factory is borrowed, so its pointer is only
// cleared.
ErrorHandlerTask::~ErrorHandlerTask()
{
    m_CommandPipe.reset();
    m_PidFile.reset();
    m_TaskMonitor.reset();
    m_CheckTimer.reset();
    m_Factory = nullptr;
}

KoraTaskStartOptions_T ErrorHandlerTask::StartOptions()
{
    KoraTaskStartOptions_T options;
    options.m_ConstructionFailedFunction = "main()";
    options.m_ConstructionFailedText = "Failed to create Error Handler Task";
    options.m_NoPidFunction = "ErrorHandlerTask main()";
    return options;
}

KoraEventCode_T ErrorHandlerTask::Start(int)
{
    return RunTaskLife(m_Factory, m_PidFile.get(), FUNCTION_START, "ErrorHandler Task starting",
                       "ERROR HANDLER ENDING SOMETHING HAS GONE WRONG", [this]() {
                           // The result is taken before CloseDown, so nothing in the closing steps
                           // can change the code that Start returns.
                           const KoraEventCode_T ended = Supervise();
                           CloseDown();
                           return ended;
                       });
}

KoraEventCode_T ErrorHandlerTask::Supervise()
{
    if (m_Factory == nullptr || !m_CommandPipe)
    {
        // The fallback code keeps a missing pipe or factory from being returned as SUCCESS.
        return m_ErrorStatus != SUCCESS ? m_ErrorStatus : NO_FACTORY_PRESENT;
    }
    // Cleared on entry, as a value left by an earlier run would be taken for this run's failure.
    m_CheckFailure = SUCCESS;
    m_CommandLoop.Run(m_CommandPipe.get(), POLL_TIMEOUT_MS);
    if (m_CheckFailure != SUCCESS)
    {
        return m_CheckFailure;
    }
    // Only "Shutdown" ends the loop otherwise.
    ReportShuttingDown();
    return SHUTDOWN_TASK_REQUEST;
}

KoraEventCode_T ErrorHandlerTask::ServePipe(int TimeoutMs)
{
    return m_CommandLoop.PollOnce(m_CommandPipe.get(), TimeoutMs);
}

void ErrorHandlerTask::ReportShuttingDown()
{
    m_Factory->SendEvent(EVENT_LEVEL_INFORMATION, SUCCESS, FUNCTION_DECODER, "Shutting Down");
}

// "LedTask:ACK_LedTask" gives "ACK_LedTask"; text without a colon, or null, comes back unchanged.
// The result points into Received and is valid only as long as that buffer.
const char* ErrorHandlerTask::CommandWithin(const char* Received)
{
    // Acknowledgements come as "<task>:ACK_<task>": the command follows the
    // first ':'.
    const char* colon = Received != nullptr ? std::strchr(Received, ':') : nullptr;
    return colon != nullptr ? colon + 1 : Received;
}

KoraEventCode_T ErrorHandlerTask::CommandDecoder(const char* Text)
{
    if (m_Factory == nullptr)
    {
        return NO_FACTORY_PRESENT;
    }
    const int commandId = CPipeCommandMap().GetCommandId(Text);
    if (commandId == PIPE_COMMAND_SHUTDOWN)
    {
        ReportShuttingDown();
        return SHUTDOWN_TASK_REQUEST;
    }
    if (commandId == PIPE_COMMAND_ARE_YOU_ALIVE)
    {
        m_Factory->SendAckToErrorHandler(CTaskCommandLoop::AckText(TASK_NAME).c_str());
        return SUCCESS;
    }
    if (commandId == PIPE_COMMAND_NONE)
    {
        return PIPE_COMMAND_UNKNOWN;
    }
    return HandleCommand(commandId, Text);
}

KoraEventCode_T ErrorHandlerTask::HandleCommand(int CommandId, const char* Text)
{
    m_ErrorStatus = SUCCESS;
    if (CommandId == PIPE_COMMAND_ACK && m_TaskMonitor)
    {
        // The first underscore ends the "ACK" word, so "ACK_LedTask" passes "LedTask" and a name
        // with underscores of its own stays whole. The name must equal the one read from the PID
        // file for the pending mark to be cleared.
        const char* underscore = Text != nullptr ? std::strchr(Text, '_') : nullptr;
        if (underscore != nullptr)
        {
            m_TaskMonitor->AckReceived(underscore + 1);
        }
    }
    else if (CommandId == PIPE_COMMAND_EXTEND_WATCHDOG_TIMEOUT)
    {
        m_Factory->SendEvent(EVENT_LEVEL_INFORMATION, SUCCESS, FUNCTION_DECODER, "Extending the WATCHDOG period");
    }
    // Every other command word is not this task's business and is ignored.
    return SUCCESS;
}

void ErrorHandlerTask::CommandRefused(KoraEventCode_T Result, const char* Text)
{
    // GetErrorCode gives this refusal until the next HandleCommand resets it to SUCCESS.
    m_ErrorStatus = Result;
    m_Factory->SendEvent(EVENT_LEVEL_ERROR, Result, FUNCTION_START, Text != nullptr ? Text : "");
}

bool ErrorHandlerTask::CheckTimerStep()
{
    if (!m_CheckTimer || !m_CheckTimer->HasElapsed(m_CheckPeriodSeconds))
    {
        return false;
    }
    m_CheckTimer->Restart();
    return true;
}

// A silent task is found one check late: asked at one check, it fails at the next because its
// pending mark is still set.
KoraEventCode_T ErrorHandlerTask::CheckTasks()
{
    return m_TaskMonitor ? m_TaskMonitor->CheckTasks() : SUCCESS;
}

KoraEventCode_T ErrorHandlerTask::PeriodicCheck()
{
    // The timer restarts before the check runs, so time spent checking counts towards the next
    // period. SUCCESS here means either not yet due or passed.
    if (!CheckTimerStep())
    {
        return SUCCESS;
    }
    const KoraEventCode_T result = CheckTasks();
    if (result != SUCCESS)
    {
        m_Factory->SendEvent(EVENT_LEVEL_INFORMATION, result, FUNCTION_CHECK, "Error Detected While Checking Tasks");
    }
    return result;
}

KoraEventCode_T ErrorHandlerTask::DoPeriodicWork()
{
    const KoraEventCode_T result = PeriodicCheck();
    if (result == SUCCESS)
    {
        return SUCCESS;
    }
    // Stored before leaving, because the returned code alone looks the same as a "Shutdown"
    // command.
    m_CheckFailure = result;
    return SHUTDOWN_TASK_REQUEST;  // leaves the loop; Supervise gives the check's result
}

void ErrorHandlerTask::LogFailedTask()
{
    // Null after a plain shutdown, so nothing is logged then. Otherwise m_CheckResult gives the
    // task's own cause, where the check itself returned only TASK_FAILURE_DETECTED.
    const TaskInfo_T* failed = m_TaskMonitor ? m_TaskMonitor->GetFailedTask() : nullptr;
    if (failed != nullptr)
    {
        m_Factory->SendEvent(EVENT_LEVEL_INFORMATION, failed->m_CheckResult, FUNCTION_LOG_FAILED, failed->m_TaskName);
    }
}

void ErrorHandlerTask::CloseDown()
{
    // The database task backs up and ends; whether it heard is not this
    // task's concern any more.
    PipeSender::Send(m_Factory, IPC_DATABASE_TASK, PIPE_WORD_SHUTDOWN);
    LogFailedTask();
}
