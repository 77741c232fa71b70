#ifndef ETH_TX_TASK_H
#define ETH_TX_TASK_H

#include "ElapsedTimer.h"
#include "IOSSFactory.h"
#include "KoraEventCode.h"
#include "KoraTask.h"
#include "RecordLockWait.h"
#include "SendHistory.h"
#include "TaskCommandLoop.h"
#include "TaskRunner.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

class CLiveRecordFilter;
class CRecordLockWait;
class CRuved4;
class CRuved4ServiceInfoMessage;
class CTaskPidFile;

// The sounder's voice on the boat network: once a second, after the ping
// task's "StartPeriodicMessages", it encodes the records through the codec
// and sends them as Ruved4 datagrams (announcements to port 5800, the rest
// to the data group and port of the service information); a ping-parameter
// or settings record that a display changed is sent back at once. On the
// bridged VX370 it sends to the Vodoz2 bridge on 127.0.0.1 instead (3003
// announcements, 3004 the rest), except the error status. It never
// receives a datagram. The bottom, environment readings and load figures
// of a record whose writer has stopped go out as no value
// (CLiveRecordFilter).
class EthTxTask : public IKoraTask, public ITaskCommandHandler
{
public:
    static const char* const TASK_NAME;  // "EthTxTask"
    static const unsigned int ANNOUNCEMENT_PORT = 5800;
    static const unsigned int BRIDGED_ANNOUNCEMENT_PORT = 3003;
    static const unsigned int BRIDGED_DATA_PORT = 3004;
    static const char* const BRIDGED_ADDRESS;  // "127.0.0.1"
    static const size_t TRANSMIT_BUFFER_SIZE = 1400;
    static const int POLL_TIMEOUT_MS = 1000;
    static const unsigned int PERIOD_SECONDS = 1;
    // How long a pass (or a send outside one) waits in all for records that
    // other tasks hold for a moment (CRecordLockWait).
    static const unsigned int LOCK_WAIT_MS = CRecordLockWait::MOMENT_MS;
    // How long the creations of missing records may take a pass in all
    // (CRecordCreationPass): on a full flash whose failing writes are slow,
    // or a flash slow to sync the records made, a pass still ends far
    // within the error handler's check period (10 s), and the task answers
    // its question.
    static constexpr unsigned int CREATION_BUDGET_MS = 1000;
    // Ping index of an "UpdatePingParameters" text that names none.
    static const uint8_t NO_PING_INDEX = 32;

    // Clock gives whole seconds for the send history, the period timer and
    // the ages of the records whose writers must be alive; null:
    // CLOCK_MONOTONIC (tests pass their own).
    explicit EthTxTask(IOSSFactory* Factory, CElapsedTimer::Clock_T Clock = nullptr);
    ~EthTxTask() override;
    EthTxTask(const EthTxTask&) = delete;
    EthTxTask& operator=(const EthTxTask&) = delete;

    // This task's texts for main's reports.
    static KoraTaskStartOptions_T StartOptions();

    KoraEventCode_T Start(int ForkResult) override;
    KoraEventCode_T GetErrorCode() const override { return m_ErrorStatus; }

    // One pipe command: 0, -135 for "Shutdown", -127 for anything it does
    // not take, or the result of a forced send.
    KoraEventCode_T CommandDecoder(const char* Text);
    // Encodes the record of MessageId (PingIndex for ping parameters),
    // through CLiveRecordFilter, and sends it to Address and Port. Unless
    // Force, a key already attempted in this second is skipped (0). Returns
    // 0, the encode error or the socket's error (reported).
    KoraEventCode_T TransmitRuved4PeriodicMessage(uint32_t MessageId, const char* Address, unsigned int Port,
                                                  uint8_t PingIndex, bool Force);
    // The whole schedule, unforced, in its order. A failing step does not
    // stop the later ones; the first error is returned.
    KoraEventCode_T TransmitAllRuved4PeriodicMessage();

    // Restarts the period timer when the period has passed; whether it had.
    bool PeriodHasPassed();
    // The ping index of an "UpdatePingParameters" text: the number after
    // the first 's', cut to its low 8 bits; NO_PING_INDEX for no text, no
    // 's', no number, a number beyond 32 bits or text after it.
    static uint8_t PingIndexOf(const char* Text);

    // The command loop's hand-over: the commands beyond liveness and shutdown.
    // A record a display changed is noted here and sent once per pass by
    // DoPeriodicWork, however many times it was named.
    KoraEventCode_T HandleCommand(int CommandId, const char* Text) override;
    // Every pass: takes in every command waiting in the pipe, sends each
    // changed record once, then the once-a-second cycle (or the waiting
    // line). A missing record is tried at most once a pass, within
    // CREATION_BUDGET_MS of creations.
    KoraEventCode_T DoPeriodicWork() override;

    const std::string& GetDestinationAddress() const { return m_DestinationAddress; }
    unsigned int GetDataPort() const { return m_DataPort; }
    unsigned int GetAnnouncementPort() const { return m_AnnouncementPort; }
    bool PeriodicMessagesEnabled() const { return m_PeriodicMessagesEnabled; }
    bool UnitInformationSuppressed() const { return m_UnitInformationSuppressed; }

private:
    // Commands from the pipe without waiting, in blocks, until none is left
    // (at most DRAIN_LIMIT bytes a pass, so the cycle still comes): -135
    // after "Shutdown", else 0.
    static const size_t DRAIN_LIMIT = 65536;
    KoraEventCode_T DrainPipe();
    // One drained message (Length bytes with its terminator, if it has one)
    // through the command loop, or refused as too long.
    KoraEventCode_T DispatchDrained(char* Message, size_t Length);
    // The forced sends noted since the last pass, each once. One that fails
    // stays noted for the next pass: the display that changed the record
    // is owed its echo. Its failures are said once a spell (EventSpell.h).
    void SendNotedUpdates();
    // Notes the change of MessageId (PingIndex for ping parameters) for the
    // next pass.
    void NoteUpdate(uint32_t MessageId, uint8_t PingIndex);
    // What a noted update's send did, said as its spell takes it.
    void ReportUpdateOutcome(uint32_t MessageId, uint8_t PingIndex, KoraEventCode_T Result);
    KoraEventCode_T Dispatch(int CommandId, const char* Text, bool Coalesce);
    KoraEventCode_T Construct();
    time_t Now() const;

    std::string m_TaskName;
    IOSSFactory* m_Factory;  // not owned
    std::unique_ptr<IOSSFile> m_CommandPipe;
    std::unique_ptr<IOSSNetwork> m_Socket;  // every send
    std::unique_ptr<CRuved4> m_Codec;
    KoraEventCode_T m_ErrorStatus;  // first construction error, later the last command's result
    uint8_t m_TransmitBuffer[TRANSMIT_BUFFER_SIZE];  // one encoded message at a time
    CTaskCommandLoop m_CommandLoop;
    std::unique_ptr<CTaskPidFile> m_PidFile;
    CElapsedTimer::Clock_T m_Clock;
    std::unique_ptr<CElapsedTimer> m_PeriodTimer;
    bool m_PeriodicMessagesEnabled;  // for good, after "StartPeriodicMessages"
    bool m_UnitInformationSuppressed;  // INTERNAL_MFD_SOUNDER non-zero
    std::unique_ptr<CRuved4ServiceInfoMessage> m_ServiceInfo;  // read at construction
    std::string m_DestinationAddress;
    unsigned int m_DataPort;
    unsigned int m_AnnouncementPort;
    CSendHistory m_SendHistory;
    // Changed records named on the pipe and not sent yet: under a flood of
    // display messages each is sent once a pass instead of once a datagram.
    bool m_SystemSettingsNoted;
    uint32_t m_PingParametersNoted;  // bit n: ping index n
    std::unique_ptr<CLiveRecordFilter> m_LiveRecords;
    CRecordLockWait* m_PassLockWait;  // the running pass's, else null
};

#endif
