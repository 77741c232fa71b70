#include "PingDataTransmitter.h"

#include "DatabasePingResultsMessage.h"
#include "EventCodes.h"
#include "EventSpell.h"
#include "LiveRecordFilter.h"
#include "Ruved4.h"
#include "Ruved4MessageHeader.h"

#include <cerrno>

namespace
{

// The codec's ping-configuration argument where the message has none.
const int NO_CHANNEL_ARGUMENT = 0;

}

CPingDataTransmitter::CPingDataTransmitter(IOSSFactory* Factory, IOSSNetwork* Socket, CRuved4* Codec,
                                           const std::string& Address, unsigned int Port)
    : m_Factory(Factory),
      m_Socket(Socket),
      m_Codec(Codec),
      m_LiveRecords(new CLiveRecordFilter(Factory, "PingTask::TransmitMasterBottomRecord")),
      m_Address(Address),
      m_Port(Port),
      m_PingSequence(0),
      m_GeneralBuffer(),
      m_PingDataBuffer()
{
}

CPingDataTransmitter::~CPingDataTransmitter() = default;

KoraEventCode_T CPingDataTransmitter::Send(const Buffer_Bytes_T& Buffer)
{
    if (m_Socket == nullptr)
    {
        return FILE_HANDLE_UNINITIALISED;
    }
    if (m_Socket->Send(&Buffer, m_Address.c_str(), m_Port))
    {
        return SUCCESS;
    }
    // A failure that names no error must still stop the caller's loop.
    return m_Socket->GetErrorCode() != 0 ? m_Socket->GetErrorCode() : EIO;
}

KoraEventCode_T CPingDataTransmitter::ReportedSendFailure(KoraEventCode_T Result, const char* Function,
                                                          const char* Reason)
{
    // A send that fails at every ping (the link down) is said once a spell.
    NoteOutcome(m_Factory, EVENT_LEVEL_ERROR, Result, Function, Reason);
    return Result;
}

KoraEventCode_T CPingDataTransmitter::TransmitPingResults(CDatabasePingResultsMessage* Results)
{
    if (Results == nullptr)
    {
        return FILE_HANDLE_UNINITIALISED;
    }
    Buffer_Bytes_T buffer(m_GeneralBuffer, GENERAL_BUFFER_SIZE);
    // What this ping put into the record, also when another process held
    // its file so that the write had to be skipped.
    const KoraEventCode_T encoded = Results->EncodeCurrentImage(&buffer);
    if (encoded != SUCCESS)
    {
        return encoded;
    }
    return ReportedSendFailure(Send(buffer), "PingTask::TransmitPingResults", "Failed to send Ping Results");
}

KoraEventCode_T CPingDataTransmitter::TransmitPingData(const uint8_t* Samples, size_t Count, uint8_t Index,
                                                       uint8_t Kind)
{
    if (m_Codec == nullptr)
    {
        return FILE_HANDLE_UNINITIALISED;
    }
    if (Samples == nullptr || Count == 0)
    {
        // An empty view would make the codec go on with the run it cut
        // last, whose bytes may be gone since.
        return SUCCESS;
    }
    Buffer_Bytes_T output(m_PingDataBuffer, PING_DATA_BUFFER_SIZE);
    // The codec only reads the samples; the view is not const for its sake.
    Buffer_Bytes_T source(const_cast<uint8_t*>(Samples), Count);
    while (output.size() != 0)
    {
        const KoraEventCode_T encoded = m_Codec->EncodePingData(&output, &source, m_PingSequence, Kind, Index);
        if (encoded != SUCCESS)
        {
            return encoded;
        }
        if (output.size() == 0)
        {
            return SUCCESS;
        }
        const KoraEventCode_T sent = Send(output);
        if (sent != SUCCESS)
        {
            return ReportedSendFailure(sent, "PingTask::TransmitPingData", "Failed to send Ping Data");
        }
        // Size 0: the codec goes on with the segments of the same ping.
        source.size(0);
        output.size(PING_DATA_BUFFER_SIZE);
    }
    return SUCCESS;
}

KoraEventCode_T CPingDataTransmitter::TransmitMasterBottomRecord()
{
    if (m_Codec == nullptr)
    {
        return FILE_HANDLE_UNINITIALISED;
    }
    Buffer_Bytes_T buffer(m_GeneralBuffer, GENERAL_BUFFER_SIZE);
    const KoraEventCode_T encoded = m_Codec->Encode(RUVED4_MSG_ID_MASTER_BOTTOM_RECORD, &buffer, NO_CHANNEL_ARGUMENT);
    if (encoded != SUCCESS)
    {
        return encoded;
    }
    IRuved4Message* record = m_Codec->FindMessage(RUVED4_MSG_ID_MASTER_BOTTOM_RECORD);
    m_LiveRecords->Filter(RUVED4_MSG_ID_MASTER_BOTTOM_RECORD, record != nullptr ? record->GetDBFilePath() : nullptr,
                          buffer.data(), buffer.size());
    return Send(buffer);
}

KoraEventCode_T CPingDataTransmitter::TransmitRecordingStatus()
{
    if (m_Codec == nullptr)
    {
        return FILE_HANDLE_UNINITIALISED;
    }
    Buffer_Bytes_T buffer(m_GeneralBuffer, GENERAL_BUFFER_SIZE);
    const KoraEventCode_T encoded = m_Codec->Encode(RUVED4_MSG_ID_RECORDING_STATUS, &buffer, NO_CHANNEL_ARGUMENT);
    if (encoded != SUCCESS)
    {
        return encoded;
    }
    return Send(buffer);
}
