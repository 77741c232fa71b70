/*
 * Drives the status LED from two sources, pipe commands and the error-status word, which both end
 * as changes to the pattern table made through the controller. The command loop calls back into
 * HandleCommand and DoPeriodicWork; the latter brings the table into line with the word and then
 * steps the controller, at most once per update period. A failed construction is kept as the error
 * code and leaves the working members null, which the entry points test for.
 */
#include "LEDTask.h"

#include "DatabaseErrorStatusMessage.h"
#include "EventCodes.h"
#include "LedController.h"
#include "LedPatternMessage.h"
#include "PipeCommands.h"
#include "TaskPidFile.h"

namespace
{

const char* const FUNCTION_START = "LEDTask::Start";

}

const char* const LEDTask::TASK_NAME = "LEDTask";

LEDTask::LEDTask(IOSSFactory* Factory, CElapsedTimer::Clock_T Clock)
    : m_TaskName(TASK_NAME),
      m_Factory(Factory),
      m_ErrorStatus(SUCCESS),
      m_CommandLoop(Factory, this, FUNCTION_START),
      m_StandingSeen(0)
{
    m_ErrorStatus = Construct(Clock);
}

// Each early return leaves the members set up after it null. The timer is made after the
// controller, so a timer that exists implies a controller that does.
KoraEventCode_T LEDTask::Construct(CElapsedTimer::Clock_T Clock)
{
    if (m_Factory == nullptr)
    {
        return NO_FACTORY_PRESENT;
    }
    m_Factory->SetTaskName(TASK_NAME);
    const KoraEventCode_T result = OpenTaskPipe(m_Factory, IPC_LED_TASK, &m_CommandPipe);
    if (result != SUCCESS)
    {
        return result;
    }
    m_PidFile.reset(new CTaskPidFile(m_Factory, IPC_LED_TASK));
    m_CommandLoop.SetReadFailureText("failed to read command pipe");
    m_Controller.reset(new CLedController(m_Factory));
    m_PatternMessage.reset(new CLedPatternMessage(m_Factory));
    m_UpdateTimer.reset(new CElapsedTimer(Clock));
    m_ErrorStatusRecord.reset(new CDatabaseErrorStatusMessage(m_Factory));
    return SUCCESS;
}

LEDTask::~LEDTask()
{
    // Closed here by hand: as the first member declared, the pipe would otherwise be the last one
    // destroyed.
    m_CommandPipe.reset();
    m_Factory = nullptr;
}

KoraTaskStartOptions_T LEDTask::StartOptions()
{
    KoraTaskStartOptions_T options;
    options.m_ConstructionFailedFunction = "main()";
    options.m_ConstructionFailedText = "Failed to create LEDTask Task";
    options.m_NoPidFunction = "LEDTask main()";
    options.m_ConstructionFailedExit = -1;
    return options;
}

KoraEventCode_T LEDTask::Start(int)
{
    return RunTaskLife(m_Factory, m_PidFile.get(), FUNCTION_START, "LED Task starting", "LED Task ending",
                       [this]() -> KoraEventCode_T {
                           if (m_CommandPipe == nullptr)
                           {
                               return FILE_HANDLE_UNINITIALISED;
                           }
                           return m_CommandLoop.Run(m_CommandPipe.get(), POLL_TIMEOUT_MS);
                       });
}

bool LEDTask::IsUpdateDue()
{
    // Without a timer no update is ever due, which keeps DoPeriodicWork from using a null
    // controller after a failed construction.
    return m_UpdateTimer != nullptr && m_UpdateTimer->RestartIfElapsed(UPDATE_PERIOD_S);
}

KoraEventCode_T LEDTask::HandleCommand(int CommandId, const char* Text)
{
    if (m_Controller == nullptr || m_PatternMessage == nullptr)
    {
        return FILE_HANDLE_UNINITIALISED;
    }
    // Out-of-range and negative numbers are ignored unreported; the
    // controller refuses them.
    const int number = m_PatternMessage->GetPatternNumber(Text);
    // LED_PATTERN_COUNT is the lowest number the controller refuses, so -1 becomes a number that
    // leaves the table unchanged.
    const unsigned int pattern = number < 0 ? static_cast<unsigned int>(LED_PATTERN_COUNT) : static_cast<unsigned int>(number);
    switch (CommandId)
    {
    case PIPE_COMMAND_LED_SET_PATTERN:
        m_Controller->SetPattern(pattern);
        return SUCCESS;
    case PIPE_COMMAND_LED_CLR_PATTERN:
        m_Controller->ClearPattern(pattern);
        return SUCCESS;
    default:
        // Kept for GetErrorCode; a later good command does not reset it.
        m_ErrorStatus = PIPE_COMMAND_UNKNOWN;
        return PIPE_COMMAND_UNKNOWN;
    }
}

KoraEventCode_T LEDTask::DoPeriodicWork()
{
    if (IsUpdateDue())
    {
        // Runs before the step so that a pattern raised here can already be chosen by this Update.
        FollowStandingConditions();
        m_Controller->Update();
    }
    return SUCCESS;
}

void LEDTask::FollowStandingConditions()
{
    if (m_ErrorStatusRecord == nullptr)
    {
        return;
    }
    // An unreadable record gives the word last read: nothing changes.
    const uint32_t standing = m_ErrorStatusRecord->GetErrorStatus();
    const LedPattern_T* table = LedPatternTable();
    for (unsigned int pattern = LED_PATTERN_DEFAULT + 1; pattern < LED_PATTERN_COUNT; ++pattern)
    {
        // With bit n - 1 for pattern n, a change from 0x6 to 0x4 keeps pattern 3 raised and clears
        // pattern 2.
        const uint32_t bit = ErrorStatusBitOfPattern(pattern);
        if ((standing & bit) != 0)
        {
            // Raised again while it stands: a start step raises the
            // default beside it, which must not play while a condition
            // stands.
            if (table[pattern].m_Active == 0 || table[LED_PATTERN_DEFAULT].m_Active != 0)
            {
                m_Controller->SetPattern(pattern);
            }
        }
        else if ((m_StandingSeen & bit) != 0)
        {
            // Cleared just when the bit was set at the last look, so a pattern raised by command
            // whose bit has not been seen keeps playing.
            m_Controller->ClearPattern(pattern);
        }
    }
    // Stored after the loop, which needs the old word: set earlier, no ended condition would be
    // noticed.
    m_StandingSeen = standing;
}
