#ifndef LED_TASK_H
#define LED_TASK_H

#include "ElapsedTimer.h"
#include "IOSSFactory.h"
#include "KoraEventCode.h"
#include "KoraTask.h"
#include "TaskCommandLoop.h"
#include "TaskRunner.h"

#include <memory>
#include <string>

class CLedController;
class CLedPatternMessage;
class CTaskPidFile;

// The status LED: takes "LedSetPattern:<n>" and "LedClrPattern:<n>" from
// the event reporters of every task and steps the LED controller once a
// second.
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

    std::unique_ptr<IOSSFile> m_CommandPipe;
    std::string m_TaskName;
    IOSSFactory* m_Factory;  // not owned
    KoraEventCode_T m_ErrorStatus;  // construction error, later the last loop error
    std::unique_ptr<CTaskPidFile> m_PidFile;
    CTaskCommandLoop m_CommandLoop;
    std::unique_ptr<CLedController> m_Controller;
    std::unique_ptr<CLedPatternMessage> m_PatternMessage;
    std::unique_ptr<CElapsedTimer> m_UpdateTimer;
};

#endif
