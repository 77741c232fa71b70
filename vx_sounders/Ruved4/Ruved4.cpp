#include "Ruved4.h"

#include "ByteOrder.h"
#include "EventCodes.h"
#include "RecordFile.h"
#include "Ruved4MessageAdapter.h"
#include "Ruved4MessageHeader.h"
#include "Ruved4PingData.h"
#include "Ruved4PingParametersMessage.h"
#include "Ruved4PingResultsMessage.h"
#include "Ruved4ServiceInfoMessage.h"
#include "Ruved4SupportedTransducersMessage.h"

#include <algorithm>
#include <iterator>

CRuved4::CRuved4(IOSSFactory* Factory)
    : m_Factory(Factory), m_Registry(), m_PingParameters(), m_PingData(nullptr), m_ServiceInfo(nullptr)
{
    Register(RUVED4_MSG_ID_SYSTEM_SETTINGS, new CRuved4SystemSettingsMessage(Factory));
    Register(RUVED4_MSG_ID_PING_RESULTS, new CRuved4PingResultsMessage(Factory));
    for (unsigned channel = 0; channel < PING_CONFIGURATION_COUNT; ++channel)
    {
        m_PingParameters[channel] = new CRuved4PingParametersMessage(Factory, static_cast<int>(channel));
        Register(RUVED4_MSG_ID_PING_PARAMETERS, m_PingParameters[channel]);
    }
    Register(RUVED4_MSG_ID_HEARTBEAT, new CRuved4HeartbeatMessage(Factory));
    m_PingData = new CRuved4PingData(Factory);
    Register(RUVED4_MSG_ID_PING_DATA, m_PingData);
    Register(RUVED4_MSG_ID_SYSTEM_STATUS_DATA, new CRuved4SystemStatusDataMessage(Factory));
    Register(RUVED4_MSG_ID_ENVIRONMENT_DATA, new CRuved4EnvironmentDataMessage(Factory));
    Register(RUVED4_MSG_ID_ENVIRONMENT_LIMITS, new CRuved4EnvironmentLimitsMessage(Factory));
    Register(RUVED4_MSG_ID_SYSTEM_LIMITS, new CRuved4SystemLimitsMessage(Factory));
    Register(RUVED4_MSG_ID_MASTER_BOTTOM_RECORD, new CRuved4MasterBottomRecordMessage(Factory));
    Register(RUVED4_MSG_ID_SUPPORTED_TRANSDUCERS, new CRuved4SupportedTransducersMessage(Factory));
    Register(RUVED4_MSG_ID_TRANSDUCERS_FITTED, new CRuved4TransducersFittedMessage(Factory));
    Register(RUVED4_MSG_ID_COMMAND, new CRuved4CommandMessage(Factory));
    Register(RUVED4_MSG_ID_ERROR_STATUS, new CRuved4ErrorStatusMessage(Factory));
    // The unit-information record needs the unit address that the
    // service-information record knows, so that one comes first.
    std::unique_ptr<CRuved4ServiceInfoMessage> serviceInfo(new CRuved4ServiceInfoMessage(Factory));
    Register(RUVED4_MSG_ID_UNIT_INFO, new CRuved4UnitInfoMessage(Factory, serviceInfo->GetUnitAddress()));
    m_ServiceInfo = serviceInfo.release();
    Register(RUVED4_MSG_ID_SERVICE_INFO, m_ServiceInfo);
    Register(RUVED4_MSG_ID_RECORDING_STATUS, new CRuved4RecordingStatusMessage(Factory));
}

CRuved4::~CRuved4()
{
    m_PingData = nullptr;
    m_ServiceInfo = nullptr;
    std::fill(std::begin(m_PingParameters), std::end(m_PingParameters), nullptr);
    m_Registry.clear();
    m_Factory = nullptr;
}

void CRuved4::Register(uint32_t Id, IRuved4Message* Message)
{
    // Entries of equal keys stay in insertion order (inserted at the upper bound).
    m_Registry.emplace(Id, std::unique_ptr<IRuved4Message>(Message));
}

IRuved4Message* CRuved4::FindMessage(uint32_t Id) const
{
    Registry_T::const_iterator entry = m_Registry.find(Id);
    return entry == m_Registry.end() ? nullptr : entry->second.get();
}

KoraEventCode_T CRuved4::Encode(uint32_t Id, Buffer_Bytes_T* Out, int Channel)
{
    if (Id == RUVED4_MSG_ID_PING_PARAMETERS)
    {
        // A configuration is found by its PCI. A read leaves in each record
        // its own ping index as the PCI (the read corrects any other), so
        // only the channel's own record can hold it, and only it is read: a
        // read of the records before it would find nothing, and would make
        // each of them anew where it is missing.
        CRuved4PingParametersMessage* parameters = PingParameters(Channel);
        if (parameters != nullptr && parameters->readDB() == 0 && static_cast<int>(parameters->GetPCI()) == Channel)
        {
            return parameters->EncodeImage(Out);
        }
        return FAILED_TO_SEND_ALL_DATA;
    }
    IRuved4Message* message = FindMessage(Id);
    if (message == nullptr)
    {
        return FAILED_TO_SEND_ALL_DATA;
    }
    return message->EncodeMessage(Out);
}

KoraEventCode_T CRuved4::EncodePingData(Buffer_Bytes_T* Out, Buffer_Bytes_T* Ping, uint8_t Sequence, uint8_t Kind,
                                        uint8_t Index)
{
    if (m_PingData == nullptr)
    {
        return FAILED_TO_SEND_ALL_DATA;
    }
    if (Ping != nullptr && Ping->size() != 0)
    {
        m_PingData->SetPingData(Ping, Sequence, Kind, Index);
    }
    return m_PingData->EncodeMessage(Out);
}

KoraEventCode_T CRuved4::Decode(Buffer_Bytes_T* In, uint32_t* Id)
{
    uint32_t messageId = 0;
    if (In == nullptr || !ByteOrder::Get(In->data(), In->size(), Ruved4HeaderLayout::MESSAGE_ID, messageId))
    {
        return RECORD_MESSAGE_REFUSED;
    }
    if (Id != nullptr)
    {
        *Id = messageId;
    }

    switch (messageId)
    {
    case RUVED4_MSG_ID_PING_PARAMETERS:
    {
        uint8_t pingIndex = 0;
        if (!ByteOrder::Get(In->data(), In->size(), ByteOrder::Field_T<uint8_t>{PING_INDEX_OFFSET}, pingIndex))
        {
            return RECORD_MESSAGE_REFUSED;
        }
        CRuved4PingParametersMessage* parameters = PingParameters(pingIndex);
        if (parameters != nullptr)
        {
            return parameters->DecodeMessage(In);
        }
        return FAILED_TO_FIND_PING;
    }
    case RUVED4_MSG_ID_SYSTEM_SETTINGS:
    {
        // The settings are checked against the supported transducers, whose
        // counts this re-read fills; its result does not stop the decode.
        CRuved4SupportedTransducersMessage* transducers =
            Find<CRuved4SupportedTransducersMessage>(RUVED4_MSG_ID_SUPPORTED_TRANSDUCERS);
        if (transducers != nullptr)
        {
            transducers->readDB();
        }
        return DecodeWith(messageId, In);
    }
    case RUVED4_MSG_ID_SERVICE_INFO:
    case RUVED4_MSG_ID_HEARTBEAT:
    case RUVED4_MSG_ID_COMMAND:
        return DecodeWith(messageId, In);
    default:
        // Unit information, a display's presence word, ping data and what
        // only the sounder sends.
        return 0;
    }
}

CRuved4PingParametersMessage* CRuved4::PingParameters(int PingIndex) const
{
    return PingIndex >= 0 && PingIndex < static_cast<int>(PING_CONFIGURATION_COUNT) ? m_PingParameters[PingIndex]
                                                                                     : nullptr;
}

KoraEventCode_T CRuved4::DecodeWith(uint32_t Id, Buffer_Bytes_T* In)
{
    IRuved4Message* message = FindMessage(Id);
    return message == nullptr ? 0 : message->DecodeMessage(In);
}

const void* CRuved4::GetCommandMessage()
{
    CRuved4CommandMessage* command = Find<CRuved4CommandMessage>(RUVED4_MSG_ID_COMMAND);
    return command == nullptr ? nullptr : command->GetMessage();
}

bool CRuved4::GetPortsChanged()
{
    CRuved4ServiceInfoMessage* serviceInfo = Find<CRuved4ServiceInfoMessage>(RUVED4_MSG_ID_SERVICE_INFO);
    return serviceInfo != nullptr && serviceInfo->GetPortsChanged();
}
