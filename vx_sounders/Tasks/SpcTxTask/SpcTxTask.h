#ifndef SPC_TX_TASK_H
#define SPC_TX_TASK_H

#include "IOSSFactory.h"
#include "KoraEventCode.h"
#include "KoraTask.h"
#include "TaskCommandLoop.h"
#include "TaskRunner.h"

#include <cstdint>
#include <memory>

class CSPC;
class CTaskPidFile;

// The sounder-side half of the Vodoz2 bridge on the VX370: receives what the
// sounder's own senders address to the displays on 127.0.0.1 (3004 data and
// status, 3005 control, 3003 service and unit information) and hands it to
// the bridge with the converter mode spc_rx_task announced; the bridge sends
// it on to the group address, unchanged or converted to Vodoz2. The input
// ports are bound to the loopback address only, so nothing on the boat
// network can put messages into the displays' stream.
class SpcTxTask : public IKoraTask, public ITaskCommandHandler
{
public:
    static const char* const TASK_NAME;  // "SpcTxTask"
    static const unsigned int DATA_INPUT_PORT = 3004;
    static const unsigned int CONTROL_INPUT_PORT = 3005;
    static const unsigned int ANNOUNCEMENT_INPUT_PORT = 3003;
    static const unsigned int ANNOUNCEMENT_PORT = 5800;
    static const size_t DATAGRAM_CAPACITY = 1500;
    static const int POLL_TIMEOUT_MS = 1000;

    explicit SpcTxTask(IOSSFactory* Factory);
    ~SpcTxTask() override;
    SpcTxTask(const SpcTxTask&) = delete;
    SpcTxTask& operator=(const SpcTxTask&) = delete;

    static KoraTaskStartOptions_T StartOptions();

    KoraEventCode_T Start(int ForkResult) override;
    KoraEventCode_T GetErrorCode() const override { return m_ErrorStatus; }

    // Binds the input sockets and serves them and the pipe until
    // "Shutdown" (-135, returned).
    KoraEventCode_T ReceiveDataFromPort();

    // "StartConverterMessages_<mode>" sets the converter mode.
    KoraEventCode_T HandleCommand(int CommandId, const char* Text) override;
    KoraEventCode_T HandleSourceReady(size_t Source) override;

    void ForwardToBridge(const Buffer_Bytes_T* Datagram, IOSSNetwork* Socket, unsigned int Port);
    int GetConverterMode() const { return m_ConverterMode; }

private:
    void BindInput(IOSSNetwork* Socket, unsigned int Port);

    IOSSFactory* m_Factory;  // not owned
    std::unique_ptr<IOSSFile> m_CommandPipe;
    CTaskCommandLoop m_CommandLoop;
    std::unique_ptr<IOSSNetwork> m_SendSocket;
    std::unique_ptr<IOSSNetwork> m_ControlInputSocket;
    std::unique_ptr<IOSSNetwork> m_DataInputSocket;
    std::unique_ptr<IOSSNetwork> m_AnnouncementInputSocket;
    KoraEventCode_T m_ErrorStatus;
    std::unique_ptr<CTaskPidFile> m_PidFile;
    std::unique_ptr<CSPC> m_Bridge;
    int m_ConverterMode;  // 0 until spc_rx_task announces one
    unsigned int m_DestinationPort[3];  // by input source: data, control, announcement
    uint8_t m_DatagramStorage[DATAGRAM_CAPACITY];
};

#endif
