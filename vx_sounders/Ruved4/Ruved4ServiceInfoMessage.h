#ifndef RUVED4_SERVICE_INFO_MESSAGE_H
#define RUVED4_SERVICE_INFO_MESSAGE_H

#include "DatabaseServiceInfoMessage.h"
#include "Ruved4MessageAdapter.h"

#include <cstdint>
#include <string>

// Service information (identifier 0). The link tasks also construct it on
// its own to learn their ports and the data group address. The getters read
// the image as it stands; nothing is re-read.
class CRuved4ServiceInfoMessage : public CRuved4RecordMessage<CDatabaseServiceInfoMessage>
{
public:
    explicit CRuved4ServiceInfoMessage(IOSSFactory* Factory);

    uint32_t GetControlPort() const { return m_Record.GetControlPort(); }
    uint32_t GetDataPort() const { return m_Record.GetDataPort(); }
    // Dotted text of the data group address (224.0.0.1 by default).
    std::string GetDataAddress() const { return m_Record.GetGroupText(); }
    uint32_t GetUnitAddress() const { return m_Record.GetUnitAddress(); }  // host byte order
    // True once another sounder made this one move its ports.
    bool GetPortsChanged() const { return m_Record.GetPortsChanged(); }
};

#endif
