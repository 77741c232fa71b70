#ifndef SPC_H
#define SPC_H

#include "ByteBuffer.h"
#include "ConvertToRuved4Helper.h"
#include "ConvertToVodoz2Helper.h"
#include "DatabaseServiceInfoMessage.h"
#include "IOSSFactory.h"
#include "IOSSNetwork.h"

#include <cstdint>

// The protocol bridge between a display that speaks Vodoz2 or Ruved4 and
// the sounder's own Ruved4 tasks. Display side: detects the display's
// protocol from what it sends and routes each datagram to eth_rx_task on
// the loopback interface, converted when the display speaks Vodoz2. Sounder
// side: routes the sounder's Ruved4 messages to the group address, converted
// in the Vodoz2 mode. While a Vodoz2 display is served, the settings
// record's ping-index mask holds 3 (ping indexes 0 and 1, all the Vodoz2
// display shows); a later Ruved4 display gets -1 (all) back.
class CSPC
{
public:
    static constexpr int32_t PROTOCOL_UNKNOWN = 0;
    static constexpr int32_t PROTOCOL_VODOZ2 = 1;
    static constexpr int32_t PROTOCOL_RUVED4 = 2;
    // DetectDisplayProtocol: the datagram takes no part in detection.
    static constexpr int32_t NOT_DETECTED = -1;

    explicit CSPC(IOSSFactory* Factory);
    virtual ~CSPC() = default;
    CSPC(const CSPC&) = delete;
    CSPC& operator=(const CSPC&) = delete;

    int32_t GetDisplayProtocol() const { return m_DisplayProtocol; }
    // The datagram's second word, or NOT_DETECTED. A first word of 2
    // (display presence) needs only 4 bytes; a first word of 1 takes part
    // only with its second word, so from 8 bytes.
    int32_t DetectDisplayProtocol(const Buffer_Bytes_T* Buffer);
    static int IsVodoz2DisplayMessage(uint32_t SecondWord);

    // One datagram from a display; under 4 bytes it is dropped.
    void ProcessDisplayMessage(const Buffer_Bytes_T* Buffer, IOSSNetwork* Forward, IP_Port_T Port);
    void ConvertVodoz2ToRuved4(const Buffer_Bytes_T* Buffer, IOSSNetwork* Forward, IP_Port_T Port);
    void ConvertVodoz2ToRuved4(const Buffer_Bytes_T* Buffer, IOSSNetwork* Forward, IP_Port_T Port,
                               IP_Address_str_T Address);
    void PassRuved4Message(const Buffer_Bytes_T* Buffer, IOSSNetwork* Socket, IP_Port_T Port,
                           IP_Address_str_T Address);

    // One Ruved4 message of the sounder's tasks; Mode is the one announced
    // by the receive task (0 unknown, 2 Ruved4, anything else Vodoz2).
    // Always 0.
    int ProcessSounderMessage(const Buffer_Bytes_T* Buffer, IOSSNetwork* Socket, IP_Port_T Port, int Mode);
    int ConvertRuved4ToVodoz2(const Buffer_Bytes_T* Buffer, IOSSNetwork* Socket, IP_Port_T Port,
                              IP_Address_str_T Address);
    void SendVodoz2PingData(const Buffer_Bytes_T* Buffer, IOSSNetwork* Socket, IP_Port_T Port,
                            IP_Address_str_T Address);

    // The number after the first '_' of "StartConverterMessages_<n>"
    // (leading blanks and a sign accepted, up to the first non-digit); 0
    // for null or a text without '_'.
    static int GetConverterMode(const char* PipeText);

private:
    // Ruved4 identifiers a Ruved4 peer may exchange with the sounder.
    static bool IsPassedRuved4(uint32_t Identifier);
    // The settings record's ping-index mask := Mask (and the word beside it
    // := 0) unless it holds Mask already; true when the record was written.
    bool WritePingIndexMask(int32_t Mask);
    // Unchanged on to Address:Port by the Ruved4 rule; false when dropped.
    bool RouteRuved4(const Buffer_Bytes_T* Buffer, IOSSNetwork* Socket, IP_Port_T Port, IP_Address_str_T Address);

    IOSSFactory* m_Factory;  // not owned
    int32_t m_DisplayProtocol;
    CConvertToVodoz2Helper m_ToVodoz2;
    CConvertToRuved4Helper m_ToRuved4;
    CDatabaseServiceInfoMessage m_ServiceInfo;
    std::string m_GroupAddress;   // dotted; where everything for displays goes
    uint8_t m_SettingsMarkedVodoz2;  // 1 while this object wrote the Vodoz2 mask
};

#endif
