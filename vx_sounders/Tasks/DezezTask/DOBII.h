#ifndef DOBII_H
#define DOBII_H

#include "DezezPacket.h"
#include "DezezSettings.h"
#include "ElapsedTimer.h"
#include "IOSSFactory.h"
#include "KoraEventCode.h"

#include <cstdint>
#include <memory>

class CDOBIICommandPacket;
class CDOBIIDataPacket;
class CDOBIIDataRequestPacket;

// The sounder's side of the DEZEZ upgrade protocol: keeps the upgrade state
// and hands each accepted packet to its handler. One upgrade tool at a
// time: the first host whose packet is accepted is the peer for the life of
// the object, and packets from any other address are refused.
class CDOBII
{
public:
    enum DownloadStatus_T
    {
        DOWNLOAD_SUCCEEDED = 0,
        DOWNLOAD_FAILED = 1,
        DOWNLOAD_PENDING = 2
    };
    static const char* const VERSION_FILE_NAME;  // "DobVersion.txt"
    // The version line written when the application holds none.
    static const int INITIAL_DOB_VERSION = 3;
    // Silence after which the peer's transfer is open to other hosts.
    static const unsigned int PEER_SILENCE_SECONDS = 30;

    // Socket and factory not owned. Clock replaces the monotonic clock of
    // the peer's silence (tests).
    CDOBII(IOSSNetwork* Socket, IOSSFactory* Factory, const DezezSettings_T& Settings = DezezSettings_T(),
           CElapsedTimer::Clock_T Clock = nullptr);
    virtual ~CDOBII();
    CDOBII(const CDOBII&) = delete;
    CDOBII& operator=(const CDOBII&) = delete;

    // One received datagram from Sender (IPv4, network byte order). 0 when
    // handled; -103 when refused without answer or effect: a packet shorter
    // than its header or than its data length, a type the protocol does not
    // take, or a sender other than the peer while the peer is being served.
    KoraEventCode_T ProcessPacket(const Buffer_Bytes_T* Packet, uint32_t Sender);

    // 0 once installed, 1 after a failed verification, unpacking or
    // install, 2 otherwise.
    int GetDownloadStatus() const;
    int GetState() const { return m_State; }
    bool HasPeer() const { return m_HavePeer; }

    // Writes "3" and a newline into DobVersion.txt in the application
    // directory when the directory holds no such file.
    KoraEventCode_T CheckVersionFile();

private:
    KoraEventCode_T Refuse(const char* Reason, uint32_t Sender);
    // After an accepted packet from Sender: takes the peer slot when a
    // transfer or install is under way and has no peer, frees it when what
    // the peer came for is over.
    void FollowPeer(uint32_t Sender);
    // Frees the peer slot; a transfer not yet ended is given up with it.
    void ReleasePeer();
    bool TransferUnderWay() const;

    IOSSFactory* m_Factory;
    DezezSettings_T m_Settings;
    std::unique_ptr<CDOBIICommandPacket> m_CommandPacket;
    std::unique_ptr<CDOBIIDataRequestPacket> m_DataRequestPacket;
    std::unique_ptr<CDOBIIDataPacket> m_DataPacket;
    int m_State;
    bool m_HavePeer;
    uint32_t m_Peer;  // IPv4, network byte order
    CElapsedTimer m_PeerSilence;  // since the peer's last accepted packet
};

#endif
