#ifndef RUVED4_H
#define RUVED4_H

#include "ByteBuffer.h"
#include "IOSSFactory.h"
#include "IRuved4Message.h"
#include "KoraEventCode.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>

class CRuved4PingData;
class CRuved4PingParametersMessage;
class CRuved4ServiceInfoMessage;

// The Ruved4 message registry and codec: turns records into datagrams and
// received datagrams into records. It knows no sockets; its user sends and
// receives the buffers, from one thread.
class CRuved4
{
public:
    typedef std::multimap<uint32_t, std::unique_ptr<IRuved4Message>> Registry_T;

    // Bytes a datagram needs for its identifier word, and for the ping
    // configuration index of a ping-parameters datagram (image offset 20).
    static const size_t IDENTIFIER_SIZE = 4;
    static const size_t PING_INDEX_OFFSET = 20;
    // Ping configurations 0..31, one record each.
    static const unsigned PING_CONFIGURATION_COUNT = 32;

    // Builds every adapter, and so opens or creates every record file.
    // Records that fail keep their own error codes.
    explicit CRuved4(IOSSFactory* Factory);
    virtual ~CRuved4();
    CRuved4(const CRuved4&) = delete;
    CRuved4& operator=(const CRuved4&) = delete;

    // Fills Out with the current message of Id, reading its record once;
    // Channel picks the ping configuration of ping parameters (only its own
    // record is read) and is ignored otherwise. -109 when nothing encodes
    // Id, or when the configuration cannot be read; another record's
    // failure is passed through.
    KoraEventCode_T Encode(uint32_t Id, Buffer_Bytes_T* Out, int Channel);
    // Next ping-data datagram into Out (size 0 when the ping is done). A Ping
    // of non-zero size starts a new ping.
    KoraEventCode_T EncodePingData(Buffer_Bytes_T* Out, Buffer_Bytes_T* Ping, uint8_t Sequence, uint8_t Kind,
                                   uint8_t Index);
    // Stores the datagram's identifier in *Id and decodes the messages that
    // displays send into their records. 7 (nothing changed, *Id untouched)
    // for a datagram too short for its identifier, 7 for a ping-parameters
    // datagram too short for its ping index, -143 when no configuration has
    // that index, 0 for identifiers the sounder does not take.
    KoraEventCode_T Decode(Buffer_Bytes_T* In, uint32_t* Id);

    // The command record's 24-byte image as last decoded or read; null
    // when no command adapter is registered.
    const void* GetCommandMessage();
    // True once another sounder made this one move its ports.
    bool GetPortsChanged();

    // The first adapter registered under Id (null when none).
    IRuved4Message* FindMessage(uint32_t Id) const;
    const Registry_T& GetRegistry() const { return m_Registry; }

private:
    void Register(uint32_t Id, IRuved4Message* Message);
    KoraEventCode_T DecodeWith(uint32_t Id, Buffer_Bytes_T* In);
    template <typename AdapterT>
    AdapterT* Find(uint32_t Id) const
    {
        return dynamic_cast<AdapterT*>(FindMessage(Id));
    }

    // The ping configuration's adapter (also in the registry); null outside 0..31.
    CRuved4PingParametersMessage* PingParameters(int PingIndex) const;

    IOSSFactory* m_Factory;  // not owned
    Registry_T m_Registry;
    // The ping-parameter adapters by ping index (also in the registry).
    CRuved4PingParametersMessage* m_PingParameters[PING_CONFIGURATION_COUNT];
    CRuved4PingData* m_PingData;                // also in the registry
    CRuved4ServiceInfoMessage* m_ServiceInfo;   // also in the registry
};

#endif
