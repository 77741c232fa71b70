#include "DOBII.h"

#include "DOBIICommandPacket.h"
#include "DOBIIDataPacket.h"
#include "DOBIIDataRequestPacket.h"
#include "EventCodes.h"
#include "EventSpell.h"
#include "FileRefusal.h"
#include "FileReplace.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace
{

const char* const FUNCTION_PROCESS = "CDOBII::ProcessPacket";
const char* const ANOTHER_TOOL_SERVED = "packet refused: another upgrade tool is being served";
const char* const FUNCTION_VERSION = "CDOBII::CheckVersionFile";
const mode_t VERSION_FILE_MODE = 0644;

std::string Dotted(uint32_t Address)
{
    in_addr value;
    value.s_addr = Address;
    char text[INET_ADDRSTRLEN] = {0};
    return ::inet_ntop(AF_INET, &value, text, sizeof(text)) != nullptr ? text : "?";
}

}

const char* const CDOBII::VERSION_FILE_NAME = "DobVersion.txt";

CDOBII::CDOBII(IOSSNetwork* Socket, IOSSFactory* Factory, const DezezSettings_T& Settings,
               CElapsedTimer::Clock_T Clock)
    : m_Factory(Factory),
      m_Settings(Settings),
      m_State(DOBII_STATE_IDLE),
      m_HavePeer(false),
      m_Peer(0),
      m_PeerSilence(Clock)
{
    const DobFileLocations_T locations = DobFileLocations_T::FromEnvironment(Factory);
    m_CommandPacket.reset(new CDOBIICommandPacket(Socket, Settings.m_AnswerAddress, Settings.m_AnswerPort));
    m_DataRequestPacket.reset(new CDOBIIDataRequestPacket(Socket, Factory, locations, Settings));
    m_DataPacket.reset(
        new CDOBIIDataPacket(Socket, Factory, locations, Settings.m_AnswerAddress, Settings.m_AnswerPort));
    // The upgrade's files are this task's alone: what a power cut or a kill
    // left in the middle of replacing one goes before anything is written.
    const char* result = Factory != nullptr ? Factory->GetEnv(CDOBIIDataRequestPacket::RESULT_FILE_VARIABLE) : nullptr;
    for (const std::string& path : {m_Settings.m_ApplicationDir + "/" + VERSION_FILE_NAME, locations.m_Dump,
                                    locations.m_Exe, locations.m_Payload, std::string(result != nullptr ? result : "")})
    {
        FileIO::RemoveTemporaries(path, FileIO::TEMPORARIES_OF_THE_FILE);
    }
    DobFiles::UnpackedPair pair(Factory, locations);
    pair.RemoveLeftovers();
    // Said at the start too: a tool's download would be in vain.
    std::string refused;
    if (Factory != nullptr && pair.LinksRefused(&refused))
    {
        Factory->SendEvent(EVENT_LEVEL_WARNING, FAILED_TO_CREATE_FILE_POINTER, "CDOBII::CDOBII", refused.c_str());
    }
    CheckVersionFile();
}

CDOBII::~CDOBII() = default;

KoraEventCode_T CDOBII::CheckVersionFile()
{
    if (m_Factory == nullptr)
    {
        return NO_FACTORY_PRESENT;
    }
    if (m_Factory->CheckForFile(m_Settings.m_ApplicationDir.c_str(), VERSION_FILE_NAME))
    {
        return SUCCESS;
    }
    const std::string path = m_Settings.m_ApplicationDir + "/" + VERSION_FILE_NAME;
    char text[16];
    const int length = std::snprintf(text, sizeof(text), "%d\n", INITIAL_DOB_VERSION);
    // Made whole under a hidden name and put in place: never an empty or cut
    // version to be read, never written into a FIFO or through a link found
    // at the name (those are refused).
    FileIO::ReplaceOptions_T options;
    options.m_Mode = VERSION_FILE_MODE;
    const int error = FileIO::Replace(path, text, static_cast<size_t>(length), options);
    if (error != 0 &&
        !ReportFileRefusal(*m_Factory, FUNCTION_VERSION, "", "Version file", FileIO::KIND_REGULAR, error, path.c_str()))
    {
        const std::string reason = "failed to write " + path;
        m_Factory->SendEvent(EVENT_LEVEL_ERROR, error, FUNCTION_VERSION, reason.c_str());
    }
    return error;
}

KoraEventCode_T CDOBII::Refuse(const char* Reason, uint32_t Sender)
{
    const std::string text = std::string(Reason) + " (from " + Dotted(Sender) + ")";
    // Said at the packet it refuses, within the task's burst limit of events:
    // a tool that keeps sending what is refused is counted past it.
    NoteEvent(m_Factory, std::string(FUNCTION_PROCESS) + " " + Reason, EVENT_LEVEL_WARNING, DEZEZ_FAILURE,
              FUNCTION_PROCESS, text.c_str());
    return DEZEZ_FAILURE;
}

KoraEventCode_T CDOBII::ProcessPacket(const Buffer_Bytes_T* Packet, uint32_t Sender)
{
    if (m_Factory == nullptr || Packet == nullptr)
    {
        return DEZEZ_FAILURE;
    }
    DEZEZPacket_T packet;
    const DezezParse_T parsed = ParseDEZEZPacket(Packet->data(), Packet->size(), packet);
    if (parsed != DEZEZ_PARSED)
    {
        return Refuse(DezezParseText(parsed), Sender);
    }
    for (const DezezParse_T refusal : {DEZEZ_TOO_SHORT, DEZEZ_DATA_TRUNCATED, DEZEZ_TYPE_REFUSED})
    {
        NoteSuccess(m_Factory, FUNCTION_PROCESS, DezezParseText(refusal));
    }
    if (m_HavePeer && Sender != m_Peer)
    {
        if (!m_PeerSilence.HasElapsed(PEER_SILENCE_SECONDS))
        {
            return Refuse(ANOTHER_TOOL_SERVED, Sender);
        }
        const std::string text = "upgrade tool " + Dotted(m_Peer) + " silent for " +
                                 std::to_string(PEER_SILENCE_SECONDS) + " s: no longer served";
        m_Factory->SendEvent(EVENT_LEVEL_WARNING, DEZEZ_FAILURE, FUNCTION_PROCESS, text.c_str());
        ReleasePeer();
    }

    switch (packet.m_Header.m_Type)
    {
    case DEZEZ_PACKET_COMMAND:
        // The tool's start begins a new upgrade, whatever an earlier
        // attempt left: a transfer cut off, a file that failed its checks, a
        // failed install. Only a running or finished install goes on.
        if (packet.m_Header.m_Word == CDOBIICommandPacket::COMMAND_IDENTIFY && m_DataRequestPacket->StartAfresh())
        {
            m_DataPacket->Abandon();
            m_State = DOBII_STATE_IDLE;
        }
        m_State = m_CommandPacket->HandleCommand(packet, m_State);
        break;
    case DEZEZ_PACKET_DATA_REQUEST:
        m_State = m_DataRequestPacket->ProcessRequest(packet, m_State, m_DataPacket->GetTransferStatus(),
                                                      m_DataPacket->GetTransferFault(), Sender);
        break;
    case DEZEZ_PACKET_DATA:
        m_State = m_DataPacket->ProcessPacket(packet, m_State);
        break;
    default:
        break;  // an acknowledgement from the tool: nothing to do
    }
    FollowPeer(Sender);
    return SUCCESS;
}

bool CDOBII::TransferUnderWay() const
{
    return (m_State == DOBII_STATE_RECEIVE || m_State == DOBII_STATE_INSTALL) &&
           GetDownloadStatus() == DOWNLOAD_PENDING;
}

void CDOBII::FollowPeer(uint32_t Sender)
{
    if (!m_HavePeer)
    {
        if (TransferUnderWay())
        {
            m_HavePeer = true;
            m_Peer = Sender;
            m_PeerSilence.Restart();
            const std::string text = "serving upgrade tool " + Dotted(Sender);
            m_Factory->SendEvent(EVENT_LEVEL_INFORMATION, SUCCESS, FUNCTION_PROCESS, text.c_str());
        }
        return;
    }
    m_PeerSilence.Restart();
    // The peer may go back to identifying in the middle of its transfer;
    // only giving it up (idle) or the install's end frees the slot.
    if (m_State == DOBII_STATE_IDLE || GetDownloadStatus() != DOWNLOAD_PENDING)
    {
        const std::string text = "upgrade tool " + Dotted(m_Peer) + " no longer served: transfer over";
        m_Factory->SendEvent(EVENT_LEVEL_INFORMATION, SUCCESS, FUNCTION_PROCESS, text.c_str());
        ReleasePeer();
    }
}

void CDOBII::ReleasePeer()
{
    m_HavePeer = false;
    NoteSuccess(m_Factory, FUNCTION_PROCESS, ANOTHER_TOOL_SERVED);
    // A transfer is given up with its tool, so the next one starts its file
    // afresh and no packet of it is taken for a repeat of the old one's. An
    // ended transfer stays: its install goes on for any tool that follows it.
    if (m_State != DOBII_STATE_INSTALL)
    {
        m_DataPacket->Abandon();
        m_State = DOBII_STATE_IDLE;
    }
}

int CDOBII::GetDownloadStatus() const
{
    switch (m_DataRequestPacket->GetInstallStatus())
    {
    case CDOBIIDataRequestPacket::INSTALL_DONE:
        return DOWNLOAD_SUCCEEDED;
    case CDOBIIDataRequestPacket::INSTALL_FAILED:
        return DOWNLOAD_FAILED;
    default:
        return DOWNLOAD_PENDING;
    }
}
