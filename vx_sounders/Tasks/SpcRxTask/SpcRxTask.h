#ifndef SPC_RX_TASK_H
#define SPC_RX_TASK_H

#include "DisplaySenderFilter.h"
#include "IOSSFactory.h"
#include "KoraEventCode.h"
#include "KoraTask.h"
#include "TaskCommandLoop.h"
#include "TaskRunner.h"

#include <cstdint>
#include <memory>

class CSPC;
class CTaskPidFile;

// The display-side half of the Vodoz2 bridge on the VX370: receives what a
// display sends to the sounder's control port and to port 5800, hands it to
// the bridge, which forwards it (converted for a Vodoz2 display) to
// eth_rx_task on 127.0.0.1 ports 3002 and 3000, and tells spc_tx_task and
// the ping task the display's protocol ("StartConverterMessages_<mode>").
// Only the unit itself and the displays on its own subnet are heard; the
// bridge transmit task's own announcements, which multicast loops back to
// port 5800, are not taken for a display's.
class SpcRxTask : public IKoraTask, public ITaskCommandHandler
{
public:
    static const char* const TASK_NAME;  // "SpcRxTask"
    static const unsigned int ANNOUNCEMENT_PORT = 5800;
    static const unsigned int FORWARD_CONTROL_PORT = 3002;
    static const unsigned int FORWARD_ANNOUNCEMENT_PORT = 3000;
    static const size_t DATAGRAM_CAPACITY = 1500;
    static const int POLL_TIMEOUT_MS = 1000;
    // Passes with input during which the mode is announced on every pass.
    static const unsigned int UNCONDITIONAL_ANNOUNCEMENT_PASSES = 100;
    static const char* const VODOZ2_ACTIVE_FILE_NAME;  // "Vodoz2InterfaceActive.bin"

    explicit SpcRxTask(IOSSFactory* Factory);
    ~SpcRxTask() override;
    SpcRxTask(const SpcRxTask&) = delete;
    SpcRxTask& operator=(const SpcRxTask&) = delete;

    // This task's texts for main's reports.
    static KoraTaskStartOptions_T StartOptions();

    KoraEventCode_T Start(int ForkResult) override;
    KoraEventCode_T GetErrorCode() const override { return m_ErrorStatus; }

    // Binds the sockets and serves the pipe and the sockets until
    // "Shutdown" (-135, returned).
    KoraEventCode_T ReceiveDataFromPort();

    KoraEventCode_T HandleCommand(int CommandId, const char* Text) override;
    KoraEventCode_T HandleSourceReady(size_t Source) override;
    // The mode announcement, after every pass.
    KoraEventCode_T DoPeriodicWork() override;
    // Counts a pass that served the pipe.
    const char* CommandWithin(const char* Received) override;

    // The empty flag file that tells records rebuilt from defaults a Vodoz2
    // display was seen; what stands at its name otherwise is left as it is
    // and refused with one line. Always 0.
    KoraEventCode_T CreateVodoz2ActiveFile();
    // One received datagram to the bridge.
    void ForwardToBridge(const Buffer_Bytes_T* Datagram, IOSSNetwork* Forward, unsigned int Port);
    // Whether a datagram from Sender (network byte order) goes to the bridge.
    bool AcceptsSender(uint32_t Sender);
    // The subnet of accepted displays and the own address, from the
    // interface of the control socket.
    void ChooseAcceptedSenders();

    const CSPC* Bridge() const { return m_Bridge.get(); }

private:
    static const size_t CONTROL_SOURCE = 0;
    static const size_t ANNOUNCEMENT_SOURCE = 1;

    void ServeSocket(IOSSNetwork* Socket, IOSSNetwork* Forward, unsigned int Port);
    void AnnounceMode();

    IOSSFactory* m_Factory;  // not owned
    std::unique_ptr<IOSSFile> m_CommandPipe;
    CTaskCommandLoop m_CommandLoop;
    std::unique_ptr<IOSSNetwork> m_ControlSocket;
    std::unique_ptr<IOSSNetwork> m_AnnouncementSocket;
    std::unique_ptr<IOSSNetwork> m_ControlForwardSocket;
    std::unique_ptr<IOSSNetwork> m_AnnouncementForwardSocket;
    KoraEventCode_T m_ErrorStatus;  // first construction error; main reads it before forking
    std::unique_ptr<CTaskPidFile> m_PidFile;
    std::unique_ptr<CSPC> m_Bridge;
    CDisplaySenderFilter m_SenderFilter;
    uint32_t m_OwnAddress;         // network byte order; 0 unknown
    bool m_OwnDatagramReported;    // the level-6 line about our own announcements, once
    unsigned int m_ServedPasses;   // passes that served the pipe or a socket
    int32_t m_LastAnnouncedMode;
    uint8_t m_DatagramStorage[DATAGRAM_CAPACITY];
};

#endif
