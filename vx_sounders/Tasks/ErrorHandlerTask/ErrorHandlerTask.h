#ifndef ERROR_HANDLER_TASK_H
#define ERROR_HANDLER_TASK_H

#include "ElapsedTimer.h"
#include "IOSSFactory.h"
#include "KoraEventCode.h"
#include "KoraTask.h"
#include "TaskCommandLoop.h"
#include "TaskRunner.h"

#include <memory>

class CTaskMonitor;
class CTaskPidFile;

// Watches that the other sounder tasks are alive. The tasks whose PID files
// exist when it is constructed are asked "Are You Alive?" every 10 seconds
// and must answer on this task's pipe before the next check. The first that
// has not, or whose pipe cannot be written, ends the supervision: the
// database task is told "Shutdown", the failed task is reported and this
// task ends. "Shutdown" on its own pipe (a display's restart) ends it the
// same way. Restarting the tasks is left to the start-up scripts.
class ErrorHandlerTask : public IKoraTask, public ITaskCommandHandler
{
public:
    static const char* const TASK_NAME;  // "ErrorHandlerTask"
    static const unsigned int CHECK_PERIOD_SECONDS = 10;
    static const int POLL_TIMEOUT_MS = 10000;

    // CheckClock replaces the monotonic clock of the check timer (tests).
    explicit ErrorHandlerTask(IOSSFactory* Factory, CElapsedTimer::Clock_T CheckClock = nullptr);
    ~ErrorHandlerTask() override;
    ErrorHandlerTask(const ErrorHandlerTask&) = delete;
    ErrorHandlerTask& operator=(const ErrorHandlerTask&) = delete;

    // This task's texts for main's reports.
    static KoraTaskStartOptions_T StartOptions();

    // The whole life: PID file, supervision, closing steps, PID file
    // removed; returns the code that ended the supervision (-135 for
    // "Shutdown", else the failed check's result).
    KoraEventCode_T Start(int ForkResult) override;
    KoraEventCode_T GetErrorCode() const override { return m_ErrorStatus; }

    // The supervision loop alone; returns what ended it, as Start does.
    KoraEventCode_T Supervise();

    // Waits up to TimeoutMs for one message on the pipe and handles it, as
    // the loop does: 0, -135 for "Shutdown", or a poll or read failure.
    KoraEventCode_T ServePipe(int TimeoutMs);

    // One pipe command (the sender's prefix already dropped): 0, -135 for
    // "Shutdown", -127 for a text that is no command word.
    KoraEventCode_T CommandDecoder(const char* Text);

    // The timer step: true, with the timer restarted, when the period has
    // passed.
    bool CheckTimerStep();
    // Timer step and, when due, the liveness check; a failure is reported
    // and returned.
    KoraEventCode_T PeriodicCheck();
    // The liveness check itself.
    KoraEventCode_T CheckTasks();
    // Reports the task that failed the check, if any.
    void LogFailedTask();
    // "Shutdown" to the database task, then LogFailedTask.
    void CloseDown();

    const CTaskMonitor* Monitor() const { return m_TaskMonitor.get(); }

    // ITaskCommandHandler
    KoraEventCode_T HandleCommand(int CommandId, const char* Text) override;
    KoraEventCode_T DoPeriodicWork() override;
    const char* CommandWithin(const char* Received) override;
    void CommandRefused(KoraEventCode_T Result, const char* Text) override;

private:
    void ReportShuttingDown();

    IOSSFactory* m_Factory;  // not owned
    std::unique_ptr<IOSSFile> m_CommandPipe;
    KoraEventCode_T m_ErrorStatus;  // construction error, then the last loop error
    CTaskCommandLoop m_CommandLoop;  // pipe reading and decoding
    std::unique_ptr<CTaskMonitor> m_TaskMonitor;
    std::unique_ptr<CTaskPidFile> m_PidFile;
    std::unique_ptr<CElapsedTimer> m_CheckTimer;
    unsigned int m_CheckPeriodSeconds;
    KoraEventCode_T m_CheckFailure;  // the failed check that ended the loop; 0 none
};

#endif
