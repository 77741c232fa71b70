#ifndef RUVED4_MESSAGE_ADAPTER_H
#define RUVED4_MESSAGE_ADAPTER_H

#include "ByteBuffer.h"
#include "DatabaseCommandMessage.h"
#include "DatabaseEnvironmentDataMessage.h"
#include "DatabaseEnvironmentLimitsMessage.h"
#include "DatabaseErrorStatusMessage.h"
#include "DatabaseHeartbeatMessage.h"
#include "DatabaseMasterBottomRecordMessage.h"
#include "DatabaseRecordingStatusMessage.h"
#include "DatabaseSystemLimitsMessage.h"
#include "DatabaseSystemSettingsMessage.h"
#include "DatabaseSystemStatusDataMessage.h"
#include "DatabaseTransducersFittedMessage.h"
#include "DatabaseUnitInfoMessage.h"
#include "IOSSFactory.h"
#include "IRuved4Message.h"
#include "KoraEventCode.h"

// The message adapter of one record class: owns the record and forwards
// every operation to it unchanged (no checks, no logging of its own).
// Constructing it constructs the record, which reads or creates its file.
template <typename RecordT>
class CRuved4RecordMessage : public IRuved4Message
{
public:
    typedef RecordT Record_T;

    // Extra arguments (channel, unit address) go to the record after the factory.
    template <typename... RecordArgs_T>
    explicit CRuved4RecordMessage(IOSSFactory* Factory, RecordArgs_T... RecordArgs)
        : m_Factory(Factory), m_Record(Factory, RecordArgs...)
    {
    }
    ~CRuved4RecordMessage() override { m_Factory = nullptr; }
    CRuved4RecordMessage(const CRuved4RecordMessage&) = delete;
    CRuved4RecordMessage& operator=(const CRuved4RecordMessage&) = delete;

    unsigned MessageSize_Bytes() override { return m_Record.MessageSize_Bytes(); }
    KoraEventCode_T DecodeMessage(Buffer_Bytes_T* Buffer) override { return m_Record.DecodeMessage(Buffer); }
    KoraEventCode_T EncodeMessage(Buffer_Bytes_T* Buffer) override { return m_Record.EncodeMessage(Buffer); }
    const char* GetDBFilePath() override { return m_Record.GetDBFilePath(); }

    RecordT& Record() { return m_Record; }

protected:
    IOSSFactory* m_Factory;  // not owned
    RecordT m_Record;
};

// An adapter whose users read the record's image directly (the receive task
// reads the command code right after a decode).
template <typename RecordT>
class CRuved4ImageMessage : public CRuved4RecordMessage<RecordT>
{
public:
    using CRuved4RecordMessage<RecordT>::CRuved4RecordMessage;

    // The record's image from its first header byte, as last read, decoded
    // or set; valid as long as the adapter lives.
    virtual const void* GetMessage() { return this->m_Record.GetMessageImage(); }
};

// The adapters that add nothing to their record.
typedef CRuved4RecordMessage<CDatabaseHeartbeatMessage> CRuved4HeartbeatMessage;
typedef CRuved4RecordMessage<CDatabaseSystemStatusDataMessage> CRuved4SystemStatusDataMessage;
typedef CRuved4RecordMessage<CDatabaseEnvironmentDataMessage> CRuved4EnvironmentDataMessage;
typedef CRuved4RecordMessage<CDatabaseEnvironmentLimitsMessage> CRuved4EnvironmentLimitsMessage;
typedef CRuved4RecordMessage<CDatabaseSystemSettingsMessage> CRuved4SystemSettingsMessage;
typedef CRuved4RecordMessage<CDatabaseSystemLimitsMessage> CRuved4SystemLimitsMessage;
typedef CRuved4RecordMessage<CDatabaseMasterBottomRecordMessage> CRuved4MasterBottomRecordMessage;
typedef CRuved4RecordMessage<CDatabaseTransducersFittedMessage> CRuved4TransducersFittedMessage;
// Constructed with the unit's IPv4 address (host byte order) after the factory.
typedef CRuved4RecordMessage<CDatabaseUnitInfoMessage> CRuved4UnitInfoMessage;

// The adapters that also show their record's image.
typedef CRuved4ImageMessage<CDatabaseCommandMessage> CRuved4CommandMessage;
typedef CRuved4ImageMessage<CDatabaseErrorStatusMessage> CRuved4ErrorStatusMessage;
typedef CRuved4ImageMessage<CDatabaseRecordingStatusMessage> CRuved4RecordingStatusMessage;

#endif
