#ifndef LED_TASK_H
#define LED_TASK_H

#include "ElapsedTimer.h"
#include "IOSSFactory.h"
#include "KoraEventCode.h"
#include "KoraTask.h"
#include "TaskCommandLoop.h"
#include "TaskRunner.h"

#include <cstdint>
#include <memory>
#include <string>

class CDatabaseErrorStatusMessage;
class CLedController;
class CLedPatternMessage;
class CTaskPidFile;

// The status LED: takes "LedSetPattern:<n>" and "LedClrPattern:<n>" from
// the event reporters of every task and steps the LED controller once a
// second. The conditions those commands tell stand in the error-status
// word too (bit n - 1 for pattern n), which the task reads before each
// step: a condition standing is raised as its command would raise it, and
// one that ended since the last look is cleared, so a task started late or
// one that missed a command shows what stands within a step, and the
// default green does not play beside it.
class LEDTask : public IKoraTask, public ITaskCommandHandler
{
public:
    static const char* const TASK_NAME;  // "LEDTask"
    static const int POLL_TIMEOUT_MS = 1000;
    static const unsigned int UPDATE_PERIOD_S = 1;

    // Clock paces the steps (tests); null: the monotonic clock.
    explicit LEDTask(IOSSFactory* Factory, CElapsedTimer::Clock_T Clock = nullptr);
    ~LEDTask() override;
    LEDTask(const LEDTask&) = delete;
    LEDTask& operator=(const LEDTask&) = delete;

    static KoraTaskStartOptions_T StartOptions();

    KoraEventCode_T Start(int ForkResult) override;
    KoraEventCode_T GetErrorCode() const override { return m_ErrorStatus; }

    // True once a second has passed, restarting the timer.
    bool IsUpdateDue();

    KoraEventCode_T HandleCommand(int CommandId, const char* Text) override;
    KoraEventCode_T DoPeriodicWork() override;

    CLedController* Controller() { return m_Controller.get(); }

private:
    KoraEventCode_T Construct(CElapsedTimer::Clock_T Clock);
    // The patterns of the conditions standing in the error-status word
    // raised, of those that ended since the last look cleared.
    void FollowStandingConditions();

    std::unique_ptr<IOSSFile> m_CommandPipe;
    std::string m_TaskName;
    IOSSFactory* m_Factory;  // not owned
    KoraEventCode_T m_ErrorStatus;  // construction error, later the last loop error
    std::unique_ptr<CTaskPidFile> m_PidFile;
    CTaskCommandLoop m_CommandLoop;
    std::unique_ptr<CLedController> m_Controller;
    std::unique_ptr<CLedPatternMessage> m_PatternMessage;
    std::unique_ptr<CElapsedTimer> m_UpdateTimer;
    std::unique_ptr<CDatabaseErrorStatusMessage> m_ErrorStatusRecord;
    uint32_t m_StandingSeen;  // the error-status word at the last look; 0 before the first
};

#endif
