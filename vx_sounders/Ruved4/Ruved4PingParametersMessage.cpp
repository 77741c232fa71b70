/*
 * Ties one record to its channel and reads the configuration index straight from that record's
 * image.
 */
#include "Ruved4PingParametersMessage.h"

#include "ByteOrder.h"
#include "Ruved4PingParameters.h"

CRuved4PingParametersMessage::CRuved4PingParametersMessage(IOSSFactory* Factory, int Channel)
    : CRuved4RecordMessage(Factory, Channel)
{
}

uint8_t CRuved4PingParametersMessage::GetPCI() const
{
    // The layout counts PCI from the payload, so the payload's start is added to index the whole
    // image.
    const ByteOrder::Field_T<uint8_t> pci{CDatabasePingParametersMessage::PAYLOAD_OFFSET + PingParametersLayout::PCI.m_Offset};
    uint8_t value = 0;
    ByteOrder::Get(m_Record.GetMessageImage(), m_Record.MessageSize_Bytes(), pci, value);
    return value;
}
