#ifndef RUVED4_PING_PARAMETERS_MESSAGE_H
#define RUVED4_PING_PARAMETERS_MESSAGE_H

#include "DatabasePingParametersMessage.h"
#include "Ruved4MessageAdapter.h"

#include <cstdint>

// The adapter of one ping configuration (channel 0..31). The codec keeps
// the 32 of them in a table by ping configuration index.
class CRuved4PingParametersMessage : public CRuved4RecordMessage<CDatabasePingParametersMessage>
{
public:
    CRuved4PingParametersMessage(IOSSFactory* Factory, int Channel);

    KoraEventCode_T readDB() { return m_Record.readDB(); }
    // The image as last read (no re-read); -113 when Buffer is too small.
    KoraEventCode_T EncodeImage(Buffer_Bytes_T* Buffer) const { return m_Record.EncodeImage(Buffer); }
    // The ping configuration index of the image as it stands (no re-read).
    uint8_t GetPCI() const;
};

#endif
