#ifndef DOBII_DATA_PACKET_H
#define DOBII_DATA_PACKET_H

#include "DOBIITransmit.h"
#include "DezezPacket.h"
#include "DobFiles.h"
#include "IOSSFactory.h"

#include <memory>
#include <string>

// Data packets: the pieces of the .dob file, written one after the other
// into a replacement of the dump file, which a packet without data puts in
// place once what came passes the file's checks: a transfer that fails,
// ends early or is given up leaves the earlier dump file as it was, never
// one cut short.
class CDOBIIDataPacket
{
public:
    enum TransferStatus_T
    {
        TRANSFER_NONE = 0,
        TRANSFER_ENDED = 1,
        TRANSFER_WRITE_FAILURE = 2
    };

    // Socket and factory not owned.
    CDOBIIDataPacket(IOSSNetwork* Socket, IOSSFactory* Factory, const DobFileLocations_T& Locations,
                     const std::string& Address, unsigned int Port);
    virtual ~CDOBIIDataPacket();
    CDOBIIDataPacket(const CDOBIIDataPacket&) = delete;
    CDOBIIDataPacket& operator=(const CDOBIIDataPacket&) = delete;

    // Handled in the receive and install states only (no answer in the
    // others); returns the new state.
    int ProcessPacket(const DEZEZPacket_T& Packet, int State);
    // Acknowledges; a repeat of the last sequence is ignored; no data ends
    // the transfer (install state; failed when its data could not all be
    // stored) or, before any data, goes back to idle; data is written in the
    // receive state and not used in the install state.
    int RecieveDOBPacket(const DEZEZPacket_T& Packet, int State);
    // Gives up a transfer that has not ended: drops what it wrote (the dump
    // file stays as it was) and forgets its packets, so the next transfer
    // starts afresh.
    void Abandon();

    // 2 once any write failed (the dump never opened, a write failed, the
    // dump could not be put in place) or what came failed the file's
    // checks, even after the transfer ended; else
    // 1 after the end; else 0.
    int GetTransferStatus() const;
    // Why the transfer failed, in words (the first failure: the dump could
    // not be opened, written or put in place, or what came failed the
    // file's checks and which); empty while none did.
    const std::string& GetTransferFault() const { return m_Fault; }
    unsigned long GetPacketsWritten() const { return m_PacketsWritten; }

private:
    void WriteData(const DEZEZPacket_T& Packet);
    // Puts the transfer's dump file in place, or drops it after a failure.
    void EndDump();
    // The transfer failed for Fault (kept when it is the first).
    void Failed(const std::string& Fault);

    IOSSFactory* m_Factory;
    DobFileLocations_T m_Locations;
    // From the first data to the end of the transfer: the dump file's
    // replacement, and the file written through.
    std::unique_ptr<DobFiles::Replacement> m_Dump;
    IOSSFile* m_DumpFile;
    std::unique_ptr<CDOBIITransmit> m_Transmit;
    unsigned long m_PacketsWritten;
    unsigned long m_BytesWritten;
    bool m_TransferEnded;
    bool m_WriteFailed;
    uint8_t m_LastSequence;
    bool m_AnyPacketSeen;
    std::string m_Fault;
};

#endif
