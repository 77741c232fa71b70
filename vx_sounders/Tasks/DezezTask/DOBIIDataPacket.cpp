#include "DOBIIDataPacket.h"

#include "DOBIIDataExtractor.h"
#include "EventCodes.h"

#include <fcntl.h>

#include <cstring>
#include <string>

namespace
{

const char* const FUNCTION_RECEIVE_DOB_PACKET = "CDOBIIDataPacket::RecieveDOBPacket";
const char* const FUNCTION_WRITE = "CDOBIIDataPacket::WriteData";

}

CDOBIIDataPacket::CDOBIIDataPacket(IOSSNetwork* Socket, IOSSFactory* Factory, const DobFileLocations_T& Locations,
                                   const std::string& Address, unsigned int Port)
    : m_Factory(Factory),
      m_Locations(Locations),
      m_DumpFile(nullptr),
      m_Transmit(new CDOBIITransmit(Socket, Address, Port)),
      m_PacketsWritten(0),
      m_BytesWritten(0),
      m_TransferEnded(false),
      m_WriteFailed(false),
      m_LastSequence(0),
      m_AnyPacketSeen(false),
      m_Fault()
{
}

CDOBIIDataPacket::~CDOBIIDataPacket() = default;

int CDOBIIDataPacket::GetTransferStatus() const
{
    if (m_WriteFailed)
    {
        return TRANSFER_WRITE_FAILURE;
    }
    return m_TransferEnded ? TRANSFER_ENDED : TRANSFER_NONE;
}

void CDOBIIDataPacket::Failed(const std::string& Fault)
{
    if (!m_WriteFailed)
    {
        m_Fault = Fault;
    }
    m_WriteFailed = true;
}

int CDOBIIDataPacket::ProcessPacket(const DEZEZPacket_T& Packet, int State)
{
    if (State != DOBII_STATE_RECEIVE && State != DOBII_STATE_INSTALL)
    {
        return State;
    }
    return RecieveDOBPacket(Packet, State);
}

int CDOBIIDataPacket::RecieveDOBPacket(const DEZEZPacket_T& Packet, int State)
{
    m_Transmit->SendAck(Packet.m_Header.m_Sequence);
    if (m_AnyPacketSeen && Packet.m_Header.m_Sequence == m_LastSequence)
    {
        return State;  // the tool repeated a packet whose answer it missed
    }
    m_AnyPacketSeen = true;
    m_LastSequence = Packet.m_Header.m_Sequence;

    if (Packet.m_DataLength == 0)
    {
        // Data that came but could not all be stored ends the transfer too,
        // as a failed one: the install is refused, not silently skipped.
        if (m_DumpFile != nullptr || m_WriteFailed)
        {
            EndDump();
            m_TransferEnded = true;
        }
        if (m_TransferEnded)
        {
            m_Factory->SendEvent(EVENT_LEVEL_INFORMATION, SUCCESS, FUNCTION_RECEIVE_DOB_PACKET, "0 length DETECTED transfer OVER");
            return DOBII_STATE_INSTALL;
        }
        return DOBII_STATE_IDLE;
    }
    // Once the transfer has ended its file is what the install works on.
    if (State == DOBII_STATE_RECEIVE && !m_TransferEnded)
    {
        WriteData(Packet);
    }
    return State;
}

void CDOBIIDataPacket::Abandon()
{
    m_DumpFile = nullptr;
    m_Dump.reset();
    m_PacketsWritten = 0;
    m_BytesWritten = 0;
    m_TransferEnded = false;
    m_WriteFailed = false;
    m_Fault.clear();
    m_LastSequence = 0;
    m_AnyPacketSeen = false;
}

void CDOBIIDataPacket::WriteData(const DEZEZPacket_T& Packet)
{
    if (m_DumpFile == nullptr && !m_WriteFailed)
    {
        // The first data of a transfer starts the file afresh.
        KoraEventCode_T error = SUCCESS;
        std::string reason;
        m_Dump.reset(new DobFiles::Replacement(m_Factory, m_Locations.m_Dump, DobFiles::PRIVATE_MODE));
        m_DumpFile = m_Dump->Begin(&error, &reason);
        if (m_DumpFile == nullptr)
        {
            m_Dump.reset();
            m_Factory->SendEvent(EVENT_LEVEL_ERROR, error, FUNCTION_WRITE, reason.c_str());
            Failed(reason);
        }
    }
    if (m_DumpFile == nullptr)
    {
        m_WriteFailed = true;
        return;
    }
    Buffer_Bytes_T data(const_cast<uint8_t*>(Packet.m_Data), Packet.m_DataLength);
    if (!m_DumpFile->Write(&data) || data.size() != Packet.m_DataLength)
    {
        if (!m_WriteFailed)
        {
            m_Factory->SendEvent(EVENT_LEVEL_ERROR, FAILED_TO_WRITE_FILE_CONTENTS, FUNCTION_WRITE,
                                 "failed to write DOB data");
        }
        Failed("its data could not all be written");
        return;
    }
    ++m_PacketsWritten;
    m_BytesWritten += Packet.m_DataLength;
}

void CDOBIIDataPacket::EndDump()
{
    // A transfer that ended early (a packet without data before the last
    // one) or brought a damaged file never takes the place of a whole one.
    if (m_Dump != nullptr && !m_WriteFailed)
    {
        const CDOBIIDataExtractor received(m_DumpFile);
        if (received.GetErrorCode() != SUCCESS)
        {
            const std::string reason = "DOB transfer ended with no whole file (" + std::to_string(m_BytesWritten) +
                                       " bytes in " + std::to_string(m_PacketsWritten) + " packets; " +
                                       received.GetReason() + "): not stored, the earlier file kept";
            m_Factory->SendEvent(EVENT_LEVEL_ERROR, received.GetErrorCode(), FUNCTION_RECEIVE_DOB_PACKET,
                                 reason.c_str());
            Failed(received.GetReason());
        }
    }
    m_DumpFile = nullptr;
    if (m_Dump != nullptr && !m_WriteFailed)
    {
        const int error = m_Dump->Commit();
        if (error != 0)
        {
            const std::string reason = "failed to store DOB data: " + std::string(std::strerror(error));
            m_Factory->SendEvent(EVENT_LEVEL_ERROR, FAILED_TO_WRITE_FILE_CONTENTS, FUNCTION_RECEIVE_DOB_PACKET,
                                 reason.c_str());
            Failed(reason);
        }
    }
    m_Dump.reset();
}
