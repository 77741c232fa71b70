#ifndef MASTER_BOTTOM_TASK_H
#define MASTER_BOTTOM_TASK_H

#include "IOSSFactory.h"
#include "KoraEventCode.h"
#include "KoraTask.h"
#include "RecordFreshness.h"
#include "TaskCommandLoop.h"
#include "TaskRunner.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

class CDatabaseLocalBottomRecord;
class CDatabaseMasterBottomRecordMessage;
class CDatabaseServiceInfoMessage;
class CDatabaseSystemSettingsMessage;
class CRuved4;
class CTaskPidFile;

// The one bottom the displays see on a VX570, where two ping tasks (the
// primary and the secondary element) each publish a local bottom: every
// 20 ms, and after every command, it merges the two with the depth offset
// of the system settings into the master bottom record and sends that as
// the MasterBottomRecord message to the data group and port. Other
// products do not run it. A local bottom that has not been rewritten for
// longer than the bound of CRecordFreshness (5 s, or three ping intervals at
// slower rates, set or kept) counts as no bottom (state 0): a
// ping task that died, stopped or hangs leaves its last bottom in its file,
// and a display must not show it as measured.
class MasterBottomTask : public IKoraTask, public ITaskCommandHandler
{
public:
    static const char* const TASK_NAME;  // "MasterBottomTask"
    static const int POLL_TIMEOUT_MS = 20;
    static const size_t TRANSMIT_BUFFER_SIZE = 1400;

    // Clock times the local bottoms' updates (null: CLOCK_MONOTONIC).
    explicit MasterBottomTask(IOSSFactory* Factory, CRecordFreshness::Clock_T Clock = nullptr);
    ~MasterBottomTask() override;
    MasterBottomTask(const MasterBottomTask&) = delete;
    MasterBottomTask& operator=(const MasterBottomTask&) = delete;

    // This task's texts for main's reports.
    static KoraTaskStartOptions_T StartOptions();

    KoraEventCode_T Start(int ForkResult) override;
    KoraEventCode_T GetErrorCode() const override { return m_ErrorStatus; }

    // Reads both local bottoms and the settings (a failed read keeps the
    // values held), merges and writes the master bottom record. 0, also
    // when another process held the record's lock; else the write error.
    KoraEventCode_T SetMasterBottomRecord();
    // Encodes the record as written and sends it; failures go unreported
    // (the next pass is 20 ms away). Always 0.
    KoraEventCode_T SendMasterBottomRecord();
    // "Shutdown" -135, "Are You Alive?" answered and 0, anything else -127.
    KoraEventCode_T HandlePipeCommand(const char* Text);

    // The bottom depth before the offset (cm) from the secondary's and the
    // primary's local bottom: the shallower of two present bottoms (a tie
    // takes the secondary's), the one present while the other reports no
    // bottom, and no depth (0x80000000) in every other case.
    static int32_t MergeLocalBottoms(int32_t SecondaryDepth_cm, uint8_t SecondaryState, int32_t PrimaryDepth_cm,
                                     uint8_t PrimaryState);

    // The command loop's hand-over: no command beyond liveness and shutdown.
    KoraEventCode_T HandleCommand(int CommandId, const char* Text) override;
    // Merge, write and send, on every pass of the loop.
    KoraEventCode_T DoPeriodicWork() override;

    const std::string& GetDestinationAddress() const { return m_DestinationAddress; }
    unsigned int GetDestinationPort() const { return m_DestinationPort; }

private:
    KoraEventCode_T Construct(CRecordFreshness::Clock_T Clock);
    // The state the merge takes from Record: its own, or no bottom when it
    // was not rewritten within its bound (a bottom dropped so is reported
    // once each time).
    uint8_t CurrentState(CDatabaseLocalBottomRecord& Record, const char* Name);

    std::unique_ptr<IOSSFile> m_CommandPipe;
    std::string m_TaskName;
    IOSSFactory* m_Factory;  // not owned
    KoraEventCode_T m_ErrorStatus;  // first construction error, later the last loop error
    std::unique_ptr<CTaskPidFile> m_PidFile;
    CTaskCommandLoop m_CommandLoop;
    std::unique_ptr<CDatabaseMasterBottomRecordMessage> m_MasterBottom;
    std::unique_ptr<CDatabaseSystemSettingsMessage> m_SystemSettings;
    std::unique_ptr<CDatabaseLocalBottomRecord> m_PrimaryLocalBottom;
    std::unique_ptr<CDatabaseLocalBottomRecord> m_SecondaryLocalBottom;
    uint8_t m_TransmitBuffer[TRANSMIT_BUFFER_SIZE];
    std::unique_ptr<CRuved4> m_Codec;
    std::unique_ptr<IOSSNetwork> m_Socket;
    std::unique_ptr<CDatabaseServiceInfoMessage> m_ServiceInfo;  // read at construction
    std::string m_DestinationAddress;
    unsigned int m_DestinationPort;
};

#endif
