#ifndef DEZEZ_TASK_H
#define DEZEZ_TASK_H

#include "DezezSettings.h"
#include "ElapsedTimer.h"
#include "IOSSFactory.h"
#include "KoraEventCode.h"
#include "KoraTask.h"
#include "TaskCommandLoop.h"
#include "TaskRunner.h"

#include <cstdint>
#include <memory>
#include <string>

class CDOBII;

// The software upgrade task: serves an upgrade tool over DEZEZ on UDP port
// 61627 and reboots the unit once an upgrade has been installed. It lives
// for five minutes after the last accepted packet, writes no PID file and
// is not supervised by the error handler.
class DEZEZTask : public IKoraTask, public ITaskCommandHandler
{
public:
    static const char* const TASK_NAME;  // "DEZEZTask"
    static const unsigned int PORT = 61627;
    // Life without an accepted packet in finite mode, in seconds.
    static const int32_t LIFE_TIME_SECONDS = 300;
    static const int POLL_TIMEOUT_MS = 1000;
    static const size_t DATAGRAM_CAPACITY = 1500;

    // Clock replaces the monotonic clock of the life timer and the upgrade
    // tool's silence (tests); Settings replaces the fixed paths (null: the
    // defaults with the environment's replacements).
    explicit DEZEZTask(IOSSFactory* Factory, CElapsedTimer::Clock_T Clock = nullptr,
                       const DezezSettings_T* Settings = nullptr);
    ~DEZEZTask() override;
    DEZEZTask(const DEZEZTask&) = delete;
    DEZEZTask& operator=(const DEZEZTask&) = delete;

    // This program's start: the child runs Start(1), the parent does not
    // wait for a PID file, a construction failure exits with -1.
    static KoraTaskStartOptions_T StartOptions();

    // Flag not 0: finite life. Returns the loop's end: -135 "Shutdown",
    // -127 an unknown pipe command, -119 the life ran out, or the socket's
    // error when the port could not be bound.
    KoraEventCode_T Start(int Flag) override;
    KoraEventCode_T GetErrorCode() const override { return m_Status; }

    KoraEventCode_T BindToAddress(unsigned int Port);
    KoraEventCode_T ReceiveDataFromPort();
    // One pipe command: -135 "Shutdown", 0 "Are You Alive?" (answered) and
    // other known words, -127 a text that is no command.
    KoraEventCode_T HandlePipeCommand(const char* Text);
    // After a handled packet: reports the download's outcome and starts
    // the reboot once the install is done.
    void CheckForDownload();

    KoraEventCode_T HandleCommand(int CommandId, const char* Text) override;

    bool IsBound() const { return m_Bound; }
    bool RebootStarted() const { return m_RebootStarted; }

private:
    void ServeSocket();
    void StartReboot();

    std::unique_ptr<IOSSFile> m_CommandPipe;
    std::string m_TaskName;
    IOSSFactory* m_Factory;  // not owned
    KoraEventCode_T m_Status;
    std::unique_ptr<IOSSNetwork> m_Socket;
    std::unique_ptr<CDOBII> m_Dobii;
    bool m_Finite;
    int32_t m_LifeTime;
    bool m_Bound;
    CTaskCommandLoop m_CommandLoop;  // pipe reading, decoding, liveness answer
    std::unique_ptr<CElapsedTimer> m_LifeTimer;
    DezezSettings_T m_Settings;
    bool m_RebootStarted;
    uint8_t m_Datagram[DATAGRAM_CAPACITY];
};

#endif
