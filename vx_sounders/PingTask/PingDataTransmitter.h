#ifndef PING_DATA_TRANSMITTER_H
#define PING_DATA_TRANSMITTER_H

// The datagrams every ping task sends itself: a ping's PingResults and the
// run of PingData messages that carry its processed samples (on the VX370,
// VX470 and VX570 also its TVG table), the MasterBottomRecord after every
// ping and the RecordingStatus every ten seconds, each one UDP datagram
// from the task's socket to its data destination.

#include "ByteBuffer.h"
#include "IOSSFactory.h"
#include "IOSSNetwork.h"
#include "KoraEventCode.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

class CDatabasePingResultsMessage;
class CLiveRecordFilter;
class CRuved4;

class CPingDataTransmitter
{
public:
    // PingResults, MasterBottomRecord and RecordingStatus are encoded here.
    static constexpr size_t GENERAL_BUFFER_SIZE = 1400;
    // One PingData message: 37 header bytes and up to 1432 sample bytes.
    static constexpr size_t PING_DATA_BUFFER_SIZE = 1470;
    // Data type of a PingData message carrying echo samples.
    static constexpr uint8_t PING_DATA_KIND_ECHO = 4;
    // Data type of a PingData message carrying the TVG table (two bytes an
    // entry).
    static constexpr uint8_t PING_DATA_KIND_TVG_TABLE = 0x40;

    // Socket and Codec are the task's (not owned). A failed send of results
    // or data is reported, so a channel whose failure the next channel's
    // success hides from the cycle's result still leaves a line.
    CPingDataTransmitter(IOSSFactory* Factory, IOSSNetwork* Socket, CRuved4* Codec, const std::string& Address,
                         unsigned int Port);
    ~CPingDataTransmitter();
    CPingDataTransmitter(const CPingDataTransmitter&) = delete;
    CPingDataTransmitter& operator=(const CPingDataTransmitter&) = delete;

    // The sequence number of the next channel's results and data (wraps
    // after 255).
    uint8_t NextPingSequence() { return ++m_PingSequence; }
    uint8_t GetPingSequence() const { return m_PingSequence; }

    // The record's message as this ping filled it. 0, or the socket's error.
    KoraEventCode_T TransmitPingResults(CDatabasePingResultsMessage* Results);
    // Count bytes of Samples as PingData messages of data type Kind, the
    // current sequence number and ping configuration Index, back to back;
    // no bytes, no message. 0, the codec's error, or the socket's error of
    // the first failed send.
    KoraEventCode_T TransmitPingData(const uint8_t* Samples, size_t Count, uint8_t Index,
                                     uint8_t Kind = PING_DATA_KIND_ECHO);
    // The MasterBottomRecord as its file holds it, or as no bottom once its
    // writer (the master bottom task on the VX570) has stopped rewriting it
    // (CLiveRecordFilter). 0, the codec's error or the socket's error (the
    // VX100 and Lumeko tasks go on regardless).
    KoraEventCode_T TransmitMasterBottomRecord();
    // The RecordingStatus as its file holds it. 0, the codec's error or the
    // socket's error.
    KoraEventCode_T TransmitRecordingStatus();

    const std::string& GetAddress() const { return m_Address; }
    unsigned int GetPort() const { return m_Port; }

private:
    // One datagram of Buffer's size. 0, or the socket's error (EIO when it
    // reports none).
    KoraEventCode_T Send(const Buffer_Bytes_T& Buffer);
    KoraEventCode_T ReportedSendFailure(KoraEventCode_T Result, const char* Function, const char* Reason);

    IOSSFactory* m_Factory;  // not owned
    IOSSNetwork* m_Socket;   // not owned
    CRuved4* m_Codec;        // not owned
    std::unique_ptr<CLiveRecordFilter> m_LiveRecords;
    std::string m_Address;   // dotted data group
    unsigned int m_Port;     // data port
    uint8_t m_PingSequence;
    uint8_t m_GeneralBuffer[GENERAL_BUFFER_SIZE];
    uint8_t m_PingDataBuffer[PING_DATA_BUFFER_SIZE];
};

#endif
