#ifndef RUVED4_SUPPORTED_TRANSDUCERS_MESSAGE_H
#define RUVED4_SUPPORTED_TRANSDUCERS_MESSAGE_H

#include "DatabaseSupportedTransducersMessage.h"
#include "Ruved4MessageAdapter.h"

// The codec re-reads this record before it decodes system settings, so the
// process-wide transducer counts that the settings check against are filled.
class CRuved4SupportedTransducersMessage : public CRuved4RecordMessage<CDatabaseSupportedTransducersMessage>
{
public:
    explicit CRuved4SupportedTransducersMessage(IOSSFactory* Factory) : CRuved4RecordMessage(Factory) {}

    virtual KoraEventCode_T readDB() { return m_Record.readDB(); }
};

#endif
