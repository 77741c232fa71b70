#ifndef RUVED4_PING_RESULTS_MESSAGE_H
#define RUVED4_PING_RESULTS_MESSAGE_H

#include "ByteBuffer.h"
#include "IOSSFactory.h"
#include "IRuved4Message.h"

// Ping results (0x0027010B) hold the identifier's place in the codec only:
// the ping tasks fill and send ping-results datagrams from their own
// per-channel records. Every operation does nothing and succeeds.
class CRuved4PingResultsMessage : public IRuved4Message
{
public:
    explicit CRuved4PingResultsMessage(IOSSFactory* Factory);
    ~CRuved4PingResultsMessage() override;
    CRuved4PingResultsMessage(const CRuved4PingResultsMessage&) = delete;
    CRuved4PingResultsMessage& operator=(const CRuved4PingResultsMessage&) = delete;

    unsigned MessageSize_Bytes() override { return 0; }
    KoraEventCode_T DecodeMessage(Buffer_Bytes_T*) override { return 0; }
    KoraEventCode_T EncodeMessage(Buffer_Bytes_T*) override { return 0; }
    const char* GetDBFilePath() override { return nullptr; }

private:
    IOSSFactory* m_Factory;  // not owned
};

#endif
