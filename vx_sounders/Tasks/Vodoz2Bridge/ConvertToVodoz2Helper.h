#ifndef CONVERT_TO_VODOZ2_HELPER_H
#define CONVERT_TO_VODOZ2_HELPER_H

#include "ByteBuffer.h"
#include "DatabaseLocalRangeIndexRecord.h"
#include "DatabaseMasterBottomRecordMessage.h"
#include "IOSSFactory.h"
#include "IOSSNetwork.h"
#include "Ruved4PingParameters.h"
#include "Vodoz2DatabaseGlobalConfigMessage.h"
#include "Vodoz2Messages.h"

#include <cstdint>
#include <memory>

// Turns the sounder's Ruved4 output into Vodoz2 messages: service and unit
// information, the 340-byte global configuration assembled from several
// Ruved4 messages (kept in its record file) and ping data cut into 496-byte
// pieces. A message shorter than the last field its kind uses is refused
// with a warning and changes nothing.
class CConvertToVodoz2Helper
{
public:
    static const unsigned PING_INDEX_COUNT = 32;
    static const size_t SUPPORTED_TRANSDUCERS_OFFSET = 16;
    static const size_t SUPPORTED_TRANSDUCERS_SIZE = 1367;  // bytes 16..1382
    static const size_t PING_DATA_SAMPLES_OFFSET = 37;
    static const size_t PING_DATA_MAX_SAMPLES = 1432;       // per Ruved4 message

    explicit CConvertToVodoz2Helper(IOSSFactory* Factory);
    CConvertToVodoz2Helper(const CConvertToVodoz2Helper&) = delete;
    CConvertToVodoz2Helper& operator=(const CConvertToVodoz2Helper&) = delete;

    // Each returns 1 when Output holds a message to send, else 0.
    int ConvertServiceInfo(const Buffer_Bytes_T* Input, Buffer_Bytes_T* Output);
    int ConvertUnitInfo(const Buffer_Bytes_T* Input, Buffer_Bytes_T* Output);
    // Settings, ping parameters, environment data, transducers fitted: the
    // working image is updated and the record rewritten (once service
    // information has been seen); 1 (the configuration in Output) when all
    // of service information, transducers, environment, ping index 0 and
    // settings have been seen.
    int UpdateGlobalConfig(uint32_t Identifier, const Buffer_Bytes_T* Input, Buffer_Bytes_T* Output);
    // A relayed global setting (the bridge receive task's 12-byte message).
    int ApplyGlobalConfigUpdate(const Buffer_Bytes_T* Input, Buffer_Bytes_T* Output);
    void StoreSupportedTransducers(const Buffer_Bytes_T* Input);
    void StorePingResults(const Buffer_Bytes_T* Input);
    // Sends the Vodoz2 pieces that this Ruved4 ping data message fills.
    void ConstructVodoz2PingDataMessage(const Buffer_Bytes_T* Input, IOSSNetwork* Socket, IP_Port_T Port,
                                        IP_Address_str_T Address);

    const uint8_t* GetWorkingImage() const { return m_Image; }
    uint32_t GetPingCounter() const { return m_PingCounter; }

private:
    struct PingState_T
    {
        bool m_Active = false;
        uint32_t m_Samples = 0;        // N, of the whole ping
        uint32_t m_SamplesCopied = 0;  // into pieces so far
        uint32_t m_SamplesBefore = 0;  // in the pieces already sent
        size_t m_WritePosition = 0;    // in the data area
        unsigned m_PieceNumber = 0;
        unsigned m_PieceCount = 0;
        uint8_t m_Byte33 = 0;
    };

    int BuildGlobalConfig(Buffer_Bytes_T* Output);
    void ApplySettings(const uint8_t* Message);
    void ApplyEnvironment(const uint8_t* Message);
    void ApplyTransducersFitted(const uint8_t* Message);
    void ExtractPingParameters(const uint8_t* Message);
    bool StartPing(const uint8_t* Message, size_t Size);
    void FillPingHeader(uint8_t* Header, uint32_t Samples);
    uint16_t WorkingRangeIndex(uint8_t PingIndex, const char* FailureText);
    // PingEnded: the last piece even where the ping carried fewer samples
    // than it announced.
    void SendPiece(IOSSNetwork* Socket, IP_Port_T Port, IP_Address_str_T Address, bool PingEnded);

    IOSSFactory* m_Factory;
    CVodoz2DatabaseGlobalConfigMessage m_GlobalConfig;
    uint8_t m_Image[Vodoz2::GlobalConfig::SIZE];
    uint8_t m_Piece[Vodoz2::PingData::DATAGRAM_SIZE];
    uint16_t m_ElementFrequency[2];  // transducers-fitted 43 and 45
    int32_t m_DepthOffset_cm;
    uint8_t m_ResultsPingParameters[RUVED4_PING_PARAMETERS_SIZE];
    uint8_t m_ResultsByte16;
    uint8_t m_ResultsElement;  // chosen automatically
    uint32_t m_ResultsRange_cm;
    uint8_t m_ResultsByte103;
    uint32_t m_SerialNumber;
    uint32_t m_PingCounter;
    PingState_T m_Ping;
    uint8_t m_SupportedTransducers[SUPPORTED_TRANSDUCERS_SIZE];
    CDatabaseMasterBottomRecordMessage m_MasterBottom;
    std::unique_ptr<CDatabaseLocalRangeIndexRecord> m_RangeIndex[PING_INDEX_COUNT];
    uint8_t m_PingIndexMaskBits;   // the two lowest set bits of the settings' ping-index mask
    uint16_t m_EnvironmentWord52;  // kept, not sent
    uint8_t m_Payload39[2];        // ping indexes 0 and 1
    bool m_ServiceInfoSeen;
    bool m_SettingsSeen;
    bool m_EnvironmentSeen;
    bool m_PingIndexSeen[2];
    bool m_TransducersSeen;
    bool m_SupportedTransducersSeen;
};

#endif
