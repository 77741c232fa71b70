#include "DOBIIDataRequestPacket.h"

#include "DOBIIDataExtractor.h"
#include "DOBIIDataPacket.h"
#include "EventCodes.h"
#include "FileRefusal.h"
#include "FileReplace.h"
#include "ProgramLauncher.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace
{

const char* const FUNCTION_HANDLE = "CDOBIIDataRequestPacket::HandleDataRequest";
// The name the install's unpacking reports under, as the tools' logs know it.
const char* const FUNCTION_PROCESS_DATA = "CDOBIIDataPacket::ProcessData";
const mode_t RESULT_FILE_MODE = 0640;

}

const char* const CDOBIIDataRequestPacket::RESULT_FILE_VARIABLE = "VX_SOUNDER_UPGRADE_INFO";

namespace
{

// The install thread: runs the script and records how it ended. Argument is
// a heap copy of the run's shared pointer, so the run outlives the request
// object if the task ends first.
void* RunInstallScript(void* Argument)
{
    std::unique_ptr<std::shared_ptr<DobInstallRun_T>> holder(static_cast<std::shared_ptr<DobInstallRun_T>*>(Argument));
    DobInstallRun_T& run = **holder;

    // The install goes before anything else the unit does.
    int policy = 0;
    sched_param parameters;
    if (::pthread_getschedparam(::pthread_self(), &policy, &parameters) == 0)
    {
        parameters.sched_priority = ::sched_get_priority_max(policy);
        ::pthread_setschedparam(::pthread_self(), policy, &parameters);
    }

    std::string reason;
    int error = ProgramLauncher::CheckTrusted(run.m_Script, &reason);
    int status = 0;
    pid_t child = -1;
    if (error == 0)
    {
        error = ProgramLauncher::Start(run.m_Script, "DobInstall.sh", &child);
        if (error == 0)
        {
            error = ProgramLauncher::Wait(child, &status);
        }
        if (error != 0)
        {
            reason = run.m_Script + " could not be run: " + std::strerror(error);
        }
    }
    if (error == 0 && !(WIFEXITED(status) && WEXITSTATUS(status) == 0))
    {
        error = ECHILD;
        reason = run.m_Script + " failed: " + ProgramLauncher::DescribeStatus(status);
    }
    run.m_Reason = reason;
    run.m_Result.store(error == 0 ? DobInstallRun_T::SUCCEEDED : DobInstallRun_T::FAILED);
    return nullptr;
}

}

CDOBIIDataRequestPacket::CDOBIIDataRequestPacket(IOSSNetwork* Socket, IOSSFactory* Factory,
                                                 const DobFileLocations_T& Locations, const DezezSettings_T& Settings)
    : m_Factory(Factory),
      m_Locations(Locations),
      m_Settings(Settings),
      m_Transmit(new CDOBIITransmit(Socket, Settings.m_AnswerAddress, Settings.m_AnswerPort)),
      m_TargetInfo(new CDOBIITargetInfo(Factory)),
      m_TargetInfoSent(false),
      m_TargetInfoHost(0),
      m_Processed(false),
      m_InstallStatus(INSTALL_NOT_UNPACKED),
      m_RunStarted(false),
      m_Progress(PROGRESS_INSTALL_FIRST),
      m_RequestCounter(0),
      m_ResultSaved(false)
{
}

CDOBIIDataRequestPacket::~CDOBIIDataRequestPacket() = default;

int CDOBIIDataRequestPacket::ProcessRequest(const DEZEZPacket_T& Packet, int State, int TransferStatus,
                                            const std::string& TransferFault, uint32_t Sender)
{
    const uint8_t sequence = Packet.m_Header.m_Sequence;
    if (State == DOBII_STATE_IDENTIFY)
    {
        if (m_TargetInfoSent && Sender == m_TargetInfoHost)
        {
            m_Transmit->SendData(sequence, nullptr, 0);
            m_TargetInfoSent = false;
        }
        else
        {
            m_Transmit->SendData(sequence, m_TargetInfo->GetRecord(), CDOBIITargetInfo::RECORD_SIZE);
            m_TargetInfoSent = true;
            m_TargetInfoHost = Sender;
        }
    }
    else if (State == DOBII_STATE_INSTALL)
    {
        HandleDataRequest(sequence, TransferStatus, TransferFault);
    }
    return State;
}

void CDOBIIDataRequestPacket::HandleDataRequest(uint8_t Sequence, int TransferStatus,
                                                const std::string& TransferFault)
{
    m_Transmit->SendAck(Sequence);
    if (!m_Processed)
    {
        m_Factory->SendEvent(EVENT_LEVEL_INFORMATION, SUCCESS, FUNCTION_HANDLE, "INSTALL_STATE_PROCESS");
        m_Processed = true;
        ProcessData(Sequence, TransferStatus, TransferFault);
        return;
    }
    if (m_InstallStatus != INSTALL_UNPACKED && m_InstallStatus != INSTALL_DONE)
    {
        return;  // nothing to install
    }
    if (!m_RunStarted)
    {
        StartInstallRun();
        return;
    }
    FollowInstallRun(Sequence);
}

bool CDOBIIDataRequestPacket::StartAfresh()
{
    if (m_RunStarted && m_Run->m_Result.load() != DobInstallRun_T::FAILED)
    {
        return false;
    }
    // The new start's first identify request gets the target information.
    m_TargetInfoSent = false;
    m_Processed = false;
    m_InstallStatus = INSTALL_NOT_UNPACKED;
    m_Run.reset();
    m_RunStarted = false;
    m_Progress = PROGRESS_INSTALL_FIRST;
    m_RequestCounter = 0;
    m_ResultSaved = false;
    return true;
}

bool CDOBIIDataRequestPacket::StartInstallRun()
{
    m_Factory->SendEvent(EVENT_LEVEL_INFORMATION, SUCCESS, FUNCTION_HANDLE,
                         "m_InstallState == INSTALL_STATE_INSTALL Starting Thread");
    std::shared_ptr<DobInstallRun_T> run(new DobInstallRun_T(m_Settings.m_InstallScript));
    pthread_attr_t attributes;
    if (m_Factory->InitThreadAttributes(&attributes) != SUCCESS)
    {
        return false;
    }
    std::shared_ptr<DobInstallRun_T>* argument = new std::shared_ptr<DobInstallRun_T>(run);
    unsigned long thread = 0;
    const KoraEventCode_T created = m_Factory->CreateThread(&thread, &attributes, RunInstallScript, argument);
    ::pthread_attr_destroy(&attributes);
    if (created != SUCCESS)
    {
        // The next request tries again.
        delete argument;
        m_Factory->SendEvent(EVENT_LEVEL_ERROR, created, FUNCTION_HANDLE, "failed to start the install thread");
        return false;
    }
    m_Factory->DetachThread(thread);
    m_Run = run;
    m_RunStarted = true;
    return true;
}

void CDOBIIDataRequestPacket::FollowInstallRun(uint8_t Sequence)
{
    const int32_t result = m_Run->m_Result.load();
    if (result == DobInstallRun_T::RUNNING)
    {
        if (m_RequestCounter >= REQUESTS_PER_PROGRESS)
        {
            m_RequestCounter = 0;
            m_Factory->SendEvent(EVENT_LEVEL_INFORMATION, SUCCESS, FUNCTION_HANDLE, "Installing Sending Progress");
            m_Transmit->SendProgress(Sequence, m_Progress++);
        }
        else
        {
            ++m_RequestCounter;
        }
        return;
    }
    if (result == DobInstallRun_T::FAILED)
    {
        const std::string reason = "Install script failed: " + m_Run->m_Reason;
        m_Factory->SendEvent(EVENT_LEVEL_ERROR, FAILED_TO_DOWNLOAD_AND_INSTALL_DOB, FUNCTION_HANDLE, reason.c_str());
        m_InstallStatus = INSTALL_FAILED;
        return;
    }
    m_Factory->SendEvent(EVENT_LEVEL_INFORMATION, SUCCESS, FUNCTION_HANDLE, "Install complete Sending Progress ");
    m_Transmit->SendProgress(Sequence, m_Progress++);
    if (!m_ResultSaved)
    {
        m_Factory->SendEvent(EVENT_LEVEL_INFORMATION, SUCCESS, FUNCTION_HANDLE, "Install complete Saving File");
        SaveResult(Sequence);
        m_ResultSaved = true;
    }
    m_InstallStatus = INSTALL_DONE;
}

void CDOBIIDataRequestPacket::SaveResult(uint8_t Sequence)
{
    const char* path = m_Factory->GetEnv(RESULT_FILE_VARIABLE);
    if (path == nullptr || *path == '\0')
    {
        m_Factory->SendEvent(EVENT_LEVEL_ERROR, FAILED_TO_CREATE_FILE_POINTER, FUNCTION_HANDLE,
                             "failed to create file access");
        return;
    }
    char text[32];
    const int length = std::snprintf(text, sizeof(text), "%d\n%d", static_cast<int>(m_Progress),
                                     static_cast<int>(Sequence));
    // Replaced whole and durably: a failed write leaves the earlier result
    // as it was, never a cut one, and a link or FIFO at the name is refused.
    FileIO::ReplaceOptions_T options;
    options.m_Mode = RESULT_FILE_MODE;
    const int code = FileIO::Replace(path, text, static_cast<size_t>(length), options);
    if (code != 0 && !ReportFileRefusal(*m_Factory, FUNCTION_HANDLE, "", "Upgrade result file", FileIO::KIND_REGULAR,
                                        code, path))
    {
        m_Factory->SendEvent(EVENT_LEVEL_ERROR, code, FUNCTION_HANDLE, "failed to save state of DOB upgrade");
    }
}

void CDOBIIDataRequestPacket::Failed(KoraEventCode_T Code, const char* Reason)
{
    m_Factory->SendEvent(EVENT_LEVEL_ERROR, Code, FUNCTION_PROCESS_DATA, Reason);
    m_InstallStatus = INSTALL_FAILED;
}

IOSSFile* CDOBIIDataRequestPacket::OpenFile(const std::string& Path, mode_t Mode)
{
    KoraEventCode_T error = SUCCESS;
    std::string reason;
    IOSSFile* file = DobFiles::Open(m_Factory, Path, O_RDWR | O_NONBLOCK, Mode, &error, &reason);
    if (file == nullptr)
    {
        Failed(error, reason.c_str());
    }
    return file;
}

void CDOBIIDataRequestPacket::ProcessData(uint8_t Sequence, int TransferStatus, const std::string& TransferFault)
{
    m_InstallStatus = INSTALL_NOT_UNPACKED;
    m_Transmit->SendProgress(Sequence, PROGRESS_UNPACKING);
    // Unpacking what was not stored whole could install a file that happens
    // to pass its checks with stale bytes in it.
    if (TransferStatus != CDOBIIDataPacket::TRANSFER_ENDED)
    {
        const std::string reason = std::string("DOB transfer failed: the file was not stored whole") +
                                   (TransferFault.empty() ? "" : " (" + TransferFault + ")");
        Failed(FAILED_TO_WRITE_FILE_CONTENTS, reason.c_str());
        return;
    }

    std::unique_ptr<IOSSFile> dump(OpenFile(m_Locations.m_Dump, DobFiles::PRIVATE_MODE));
    if (dump == nullptr)
    {
        return;
    }
    CDOBIIDataExtractor extractor(dump.get());
    if (extractor.GetErrorCode() != SUCCESS)
    {
        const std::string reason = "Failed to verify dob: " + extractor.GetReason();
        Failed(extractor.GetErrorCode(), reason.c_str());
        return;
    }
    m_Transmit->SendProgress(Sequence, PROGRESS_VERIFIED);

    // Unpacked beside the files in use and switched to in one step, only
    // from a verified file: what was cut short, or one new file beside an
    // old one, never stands at their names.
    DobFiles::UnpackedPair pair(m_Factory, m_Locations);
    std::string reason;
    if (pair.Begin(&reason) != 0)
    {
        Failed(FAILED_TO_CREATE_FILE_POINTER, reason.c_str());
        return;
    }
    KoraEventCode_T result = extractor.ExtractExe(pair.Executable());
    if (result != SUCCESS)
    {
        Failed(result, "Exe Extraction Failure");
        return;
    }
    m_Transmit->SendProgress(Sequence, PROGRESS_EXE_EXTRACTED);
    m_Factory->SendEvent(EVENT_LEVEL_INFORMATION, SUCCESS, FUNCTION_PROCESS_DATA, "Executable Extracted Successfully");

    result = extractor.ExtractPayload(pair.Payload());
    if (result != SUCCESS)
    {
        Failed(result, "Payload Extraction Failure");
        return;
    }
    if (pair.Commit(&reason) != 0)
    {
        Failed(FAILED_TO_EXTRACT_DATA_FROM_FILE, reason.c_str());
        return;
    }
    m_Transmit->SendProgress(Sequence, PROGRESS_PAYLOAD_EXTRACTED);
    m_Factory->SendEvent(EVENT_LEVEL_INFORMATION, SUCCESS, FUNCTION_PROCESS_DATA, "Payload Extracted Successfully");
    m_InstallStatus = INSTALL_UNPACKED;
}
