#ifndef DOBII_DATA_REQUEST_PACKET_H
#define DOBII_DATA_REQUEST_PACKET_H

#include "DOBIITargetInfo.h"
#include "DOBIITransmit.h"
#include "DezezPacket.h"
#include "DezezSettings.h"
#include "DobFiles.h"
#include "IOSSFactory.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

// What the install thread and the loop share: the thread writes the
// reason, then the result, once; the loop reads the result and, once it is
// final, the reason.
struct DobInstallRun_T
{
    enum Result_T
    {
        RUNNING = 0,
        SUCCEEDED = 1,
        FAILED = 2
    };

    explicit DobInstallRun_T(const std::string& Script) : m_Script(Script), m_Result(RUNNING) {}

    const std::string m_Script;
    std::string m_Reason;  // why the run failed
    std::atomic<int32_t> m_Result;
};

// Data requests: in the identify state they fetch the target information;
// in the install state they drive the install and fetch its progress.
class CDOBIIDataRequestPacket
{
public:
    enum InstallStatus_T
    {
        INSTALL_NOT_UNPACKED = 0,
        INSTALL_UNPACKED = 1,
        INSTALL_FAILED = 2,
        INSTALL_DONE = 3
    };
    // Progress values of the unpacking, and the first of the install phase.
    static const unsigned int PROGRESS_UNPACKING = 1;
    static const unsigned int PROGRESS_VERIFIED = 3;
    static const unsigned int PROGRESS_EXE_EXTRACTED = 7;
    static const unsigned int PROGRESS_PAYLOAD_EXTRACTED = 10;
    static const unsigned int PROGRESS_INSTALL_FIRST = 11;
    // While the script runs, one progress answer after this many requests.
    static const unsigned int REQUESTS_PER_PROGRESS = 10;
    // Names the file the result is saved in.
    static const char* const RESULT_FILE_VARIABLE;  // "VX_SOUNDER_UPGRADE_INFO"

    // Socket and factory not owned.
    CDOBIIDataRequestPacket(IOSSNetwork* Socket, IOSSFactory* Factory, const DobFileLocations_T& Locations,
                            const DezezSettings_T& Settings);
    virtual ~CDOBIIDataRequestPacket();
    CDOBIIDataRequestPacket(const CDOBIIDataRequestPacket&) = delete;
    CDOBIIDataRequestPacket& operator=(const CDOBIIDataRequestPacket&) = delete;

    // TransferStatus and TransferFault are the data packets'
    // (CDOBIIDataPacket: its status and why it failed); Sender the
    // request's host (IPv4, network byte order). Returns the state, which
    // requests never change.
    int ProcessRequest(const DEZEZPacket_T& Packet, int State, int TransferStatus, const std::string& TransferFault,
                       uint32_t Sender);

    // One request of the install state: the first unpacks, the next starts
    // the install script (only after a clean unpacking), later ones report
    // progress and, once the script has succeeded, save the result.
    void HandleDataRequest(uint8_t Sequence, int TransferStatus, const std::string& TransferFault);
    // Verifies the dump file and unpacks it, when the transfer stored it
    // whole (else the failure names TransferFault); progress answers on the
    // way.
    void ProcessData(uint8_t Sequence, int TransferStatus, const std::string& TransferFault);

    // A tool that starts (again) begins a new upgrade: unless an install
    // script runs or has succeeded, what an earlier attempt left (its
    // unpacking, its failure, a failed script's run) is forgotten, the next
    // identify request gets the target information and the next install
    // request unpacks again. False, changing nothing, while a
    // script runs or once one has succeeded.
    bool StartAfresh();

    int GetInstallStatus() const { return m_InstallStatus; }
    bool InstallRunStarted() const { return m_RunStarted; }

private:
    bool StartInstallRun();
    void FollowInstallRun(uint8_t Sequence);
    void SaveResult(uint8_t Sequence);
    // Opens an upgrade file; null after reporting the failure.
    IOSSFile* OpenFile(const std::string& Path, mode_t Mode);
    // Reports a failed unpacking step and sets the failed status.
    void Failed(KoraEventCode_T Code, const char* Reason);

    IOSSFactory* m_Factory;
    DobFileLocations_T m_Locations;
    DezezSettings_T m_Settings;
    std::unique_ptr<CDOBIITransmit> m_Transmit;
    std::unique_ptr<CDOBIITargetInfo> m_TargetInfo;
    // The toggle: target information and empty packets alternate for one
    // host; a request from another host starts with the target information.
    bool m_TargetInfoSent;
    uint32_t m_TargetInfoHost;
    bool m_Processed;
    int32_t m_InstallStatus;
    // The install run: at most one per object, which the task holds for its life.
    std::shared_ptr<DobInstallRun_T> m_Run;
    bool m_RunStarted;
    unsigned int m_Progress;
    unsigned int m_RequestCounter;
    bool m_ResultSaved;
};

#endif
