#ifndef DATABASE_SERVICE_INFO_MESSAGE_H
#define DATABASE_SERVICE_INFO_MESSAGE_H

#include "ByteBuffer.h"
#include "IOSSFactory.h"
#include "RecordFile.h"

#include <cstdint>
#include <string>

// The service information message (identifier 0, no Ruved4 header): where
// this sounder talks (data group and port, own address, control port) and
// its software root, kept in DATABASE_DIR_SYSTEM_DATA/ServiceInfo.bin. When
// another sounder with a larger serial number announces one of our ports,
// this sounder moves to the next free ports of 3200..3219 and raises the
// ports-changed flag, after which it no longer encodes the old announcement.
class CDatabaseServiceInfoMessage : public CRecordInterface<CDatabaseServiceInfoMessage>
{
public:
    static const char* const CLASS_NAME;
    static const char* const FILE_NAME;
    static constexpr uint32_t MESSAGE_SIZE = 550;
    static constexpr uint32_t SENT_HEADER_SIZE = 38;      // bytes before the root directory text
    static constexpr uint32_t ROOT_DIR_FIELD_SIZE = 512;
    static constexpr uint32_t MIN_ANNOUNCEMENT_SIZE = 36;  // up to and including the control port
    static constexpr uint32_t FORMAT_WORD = 39;            // at offset 8; anything else is ignored
    static constexpr uint32_t DEFAULT_CONTROL_PORT = 3200;
    static constexpr uint32_t DEFAULT_DATA_PORT = 3201;
    static constexpr uint32_t FIRST_SOUNDER_PORT = 3200;
    static constexpr uint32_t LAST_SOUNDER_PORT = 3219;
    static constexpr uint32_t MAX_PORT = 65535;
    static constexpr uint32_t DEFAULT_GROUP_ADDRESS = 0xE0000001u;  // 224.0.0.1, host order
    static const RecordDescription_T DESCRIPTION;

    explicit CDatabaseServiceInfoMessage(IOSSFactory* Factory);
    ~CDatabaseServiceInfoMessage() = default;
    CDatabaseServiceInfoMessage(const CDatabaseServiceInfoMessage&) = delete;
    CDatabaseServiceInfoMessage& operator=(const CDatabaseServiceInfoMessage&) = delete;

    // Raises the ports-changed flag when the file's ports differ from the
    // ones held before (another process moved them). A short file is
    // reported (-141) and kept; the image is then unchanged.
    KoraEventCode_T readDB();
    void SetDefaultValues();
    // -102 once the ports have moved; -113 when Buffer cannot take 550 bytes.
    // Buffer's size becomes the length of the message that is sent.
    KoraEventCode_T EncodeMessage(Buffer_Bytes_T* Buffer);
    // An announcement of another sounder; see the class comment.
    KoraEventCode_T DecodeMessage(Buffer_Bytes_T* Buffer);
    void CheckSerialNumber();

    uint32_t GetControlPort() const;
    uint32_t GetDataPort() const;
    std::string GetGroupText() const { return m_GroupText; }
    uint32_t GetUnitAddress() const;  // host byte order
    bool GetPortsChanged() const { return m_PortsChanged; }
    uint32_t GetUsedPortMask() const { return m_UsedPortMask; }

    // The next port after Current: the first of 3200..3219 above Current
    // that is clear in Mask (its bit is then set), else the first above
    // both Current and 3219; never Avoid and never above 65535.
    static uint32_t NextFreePort(uint32_t Current, uint32_t& Mask, uint32_t Avoid);

private:
    friend class CRecordInterface<CDatabaseServiceInfoMessage>;

    // The unit's address (network byte order) from the interface the
    // product uses; false when none is known.
    bool GetSystemAddress(uint32_t& Address);
    uint32_t OwnSerialNumber();
    void SetDefaultPayload();

    IOSSFactory* m_Factory;  // not owned
    CRecordFile m_Record;
    uint32_t m_UsedPortMask;  // bit n: port 3200 + n seen in use
    bool m_PortsChanged;
    std::string m_GroupText;  // dotted group address
};

#endif
