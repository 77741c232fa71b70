#ifndef ETH_RX_TASK_H
#define ETH_RX_TASK_H

#include "DisplaySenderFilter.h"
#include "ElapsedTimer.h"
#include "IOSSFactory.h"
#include "KoraEventCode.h"
#include "KoraTask.h"
#include "RecordLockWait.h"
#include "TaskCommandLoop.h"
#include "TaskRunner.h"

#include <cstdint>
#include <memory>

class CRuved4;
class CRuved4HeartbeatStateMachine;
class CTaskPidFile;

// The sounder's ear on the boat network: receives the displays' Ruved4
// datagrams on the control port and announcements on port 5800 (on the
// bridged VX370, what the Vodoz2 bridge forwards on 127.0.0.1 ports 3002 and
// 3000), stores them through the codec and turns them into pipe commands for
// the tasks that own the work. It never sends a datagram itself.
class EthRxTask : public IKoraTask, public ITaskCommandHandler
{
public:
    static const char* const TASK_NAME;  // "EthRxTask"
    // Display heartbeat silence after which pinging is stopped, in seconds.
    static const unsigned int HEARTBEAT_TIMEOUT_SECONDS = 10;
    static const unsigned int ANNOUNCEMENT_PORT = 5800;
    static const unsigned int BRIDGED_CONTROL_PORT = 3002;
    static const unsigned int BRIDGED_ANNOUNCEMENT_PORT = 3000;
    static const size_t DATAGRAM_CAPACITY = 1500;
    static const int POLL_TIMEOUT_MS = 1000;
    // How long a datagram's decode waits for a record that another task
    // holds for a moment (CRecordLockWait).
    static const unsigned int DECODE_LOCK_WAIT_MS = CRecordLockWait::MOMENT_MS;

    // HeartbeatClock replaces the monotonic clock of the heartbeat timer
    // (tests).
    explicit EthRxTask(IOSSFactory* Factory, CElapsedTimer::Clock_T HeartbeatClock = nullptr);
    ~EthRxTask() override;
    EthRxTask(const EthRxTask&) = delete;
    EthRxTask& operator=(const EthRxTask&) = delete;

    // This task's texts for main's reports.
    static KoraTaskStartOptions_T StartOptions();

    KoraEventCode_T Start(int ForkResult) override;
    KoraEventCode_T GetErrorCode() const override { return m_ErrorStatus; }

    // Binds the sockets and serves the pipe and the sockets until
    // "Shutdown" (-135, returned).
    KoraEventCode_T ReceiveDataFromPort();

    // Pipe commands beyond liveness and shutdown: none are this task's.
    KoraEventCode_T HandleCommand(int CommandId, const char* Text) override;
    // A datagram waits on the control (0) or the announcement socket (1).
    KoraEventCode_T HandleSourceReady(size_t Source) override;
    // The heartbeat check, at least once a second.
    KoraEventCode_T DoPeriodicWork() override;

    // Decodes one datagram from an accepted sender and acts on it; a
    // failure is reported with the message id and returned.
    KoraEventCode_T ProcessReceivedBuffer(Buffer_Bytes_T* Datagram);
    // The reaction to a decoded ping-parameter, settings or heartbeat message.
    KoraEventCode_T GenerateResponse(uint32_t MessageId, const Buffer_Bytes_T* Datagram);
    // "UpdatePingParameters" and the ping index (byte 20) to the transmit task.
    KoraEventCode_T SendUpdatePingParameters(const Buffer_Bytes_T* Datagram);
    // Executes the display command of a decoded Command message: 0, 1 for a
    // code above 6, or the pipe's error.
    KoraEventCode_T ExecuteCommand(const Buffer_Bytes_T* Command);

    // The two heartbeat steps of the loop: the lost event once the display
    // has been silent for 10 s (raised again on every call until a heartbeat
    // comes), and the found event with the timer restarted.
    void CheckHeartbeatTimeout();
    void HeartbeatReceived();

    // Whether a datagram from Sender (network byte order) is decoded.
    bool AcceptsSender(uint32_t Sender) const { return m_SenderFilter.Accepts(Sender); }
    // Decides the subnet of accepted displays from the sockets' interface.
    void ChooseAcceptedSenders(bool Bridged);

private:
    struct Ports_T;
    void ChoosePorts(Ports_T* Ports);
    void BindSocket(IOSSNetwork* Socket, const Ports_T& Ports, unsigned int Port);
    // Positions of the sockets among the loop's sources.
    static const size_t CONTROL_SOURCE = 0;
    static const size_t ANNOUNCEMENT_SOURCE = 1;

    // Receives one datagram from Socket and passes it on when its sender is
    // accepted; an empty one only where AllowEmpty.
    void ServeSocket(IOSSNetwork* Socket, bool AllowEmpty);
    KoraEventCode_T NoticePortsChanged();
    KoraEventCode_T SendPipeCommand(const char* Variable, const char* Command) const;

    IOSSFactory* m_Factory;  // not owned
    std::unique_ptr<IOSSFile> m_CommandPipe;
    CTaskCommandLoop m_CommandLoop;  // pipe command decoding, liveness answer, shutdown
    std::unique_ptr<IOSSNetwork> m_ControlSocket;
    std::unique_ptr<IOSSNetwork> m_AnnouncementSocket;
    std::unique_ptr<CRuved4> m_Codec;
    KoraEventCode_T m_ErrorStatus;  // first construction error; main reads it before forking
    std::unique_ptr<CTaskPidFile> m_PidFile;
    std::unique_ptr<CElapsedTimer> m_HeartbeatTimer;  // since the last display heartbeat
    std::unique_ptr<CRuved4HeartbeatStateMachine> m_HeartbeatMachine;
    bool m_PortsChangedNoticeSent;  // "SyncAndShutdown" attempted once in the life of the process
    CDisplaySenderFilter m_SenderFilter;
    CElapsedTimer::Clock_T m_HeartbeatClock;
    uint8_t m_DatagramStorage[DATAGRAM_CAPACITY];  // one received datagram
};

#endif
