#ifndef RUVED4_PING_PARAMETERS_MESSAGE_H
#define RUVED4_PING_PARAMETERS_MESSAGE_H

#include "DatabasePingParametersMessage.h"
#include "Ruved4MessageAdapter.h"

#include <cstdint>

// The adapter of one ping configuration (channel 0..31). The codec picks
// among the 32 of them by the ping configuration index in the image.
class CRuved4PingParametersMessage : public CRuved4RecordMessage<CDatabasePingParametersMessage>
{
public:
    CRuved4PingParametersMessage(IOSSFactory* Factory, int Channel);

    KoraEventCode_T readDB() { return m_Record.readDB(); }
    // The ping configuration index of the image as it stands (no re-read).
    uint8_t GetPCI() const;
};

#endif
