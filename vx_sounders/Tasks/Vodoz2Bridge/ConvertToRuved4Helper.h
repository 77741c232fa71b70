#ifndef CONVERT_TO_RUVED4_HELPER_H
#define CONVERT_TO_RUVED4_HELPER_H

#include "ByteBuffer.h"
#include "DatabasePingParametersMessage.h"
#include "IOSSFactory.h"
#include "IOSSNetwork.h"

#include <cstdint>
#include <functional>
#include <memory>

// Turns what a Vodoz2 display sends into what eth_rx_task understands:
// Ruved4 ping-parameter, settings and command messages built from the
// current record files with one field changed. Ping-parameter edits are
// sent here (both ping indexes, result 0); settings edits and commands are
// left in the output for the caller to send (result 1). Global settings
// that only the Vodoz2 global configuration holds are relayed to the
// bridge transmit task on 127.0.0.1:3004. A datagram too short for the
// fields its kind uses is refused with a warning and changes nothing.
class CConvertToRuved4Helper
{
public:
    static const unsigned PING_INDEX_COUNT = 2;
    static const uint8_t DEPTH_TRANSDUCER_NONE = 255;
    static const uint8_t SPEED_TRANSDUCER_NONE = 255;

    explicit CConvertToRuved4Helper(IOSSFactory* Factory);
    ~CConvertToRuved4Helper();
    CConvertToRuved4Helper(const CConvertToRuved4Helper&) = delete;
    CConvertToRuved4Helper& operator=(const CConvertToRuved4Helper&) = delete;

    // The last Heartbeat a display sent (or the record's defaults) into
    // Output; 1 when Output holds it, 0 otherwise.
    int SendStoredHeartbeat(Buffer_Bytes_T* Output);

    int ConvertGlobalChange(const Buffer_Bytes_T* Input, Buffer_Bytes_T* Output, IOSSNetwork* Forward,
                            IP_Port_T Port, IP_Address_str_T Address);
    int ConvertXdcrChange(const Buffer_Bytes_T* Input, Buffer_Bytes_T* Output, IOSSNetwork* Forward,
                          IP_Port_T Port, IP_Address_str_T Address);
    int ConvertPingChange(const Buffer_Bytes_T* Input, Buffer_Bytes_T* Output, IOSSNetwork* Forward,
                          IP_Port_T Port, IP_Address_str_T Address);

    // Settings with the manual frequency position of the element the ping
    // index uses; 0 (nothing to send) for another element, a ping index
    // other than 0 and 1, or a position outside 0..255.
    int CreateManualFreqRuved4Message(unsigned PingIndex, uint32_t Frequency_Hz, Buffer_Bytes_T* Output);

    // Range scale row in the current depth unit, in cm; 0x80000000 for an
    // unknown unit or a row above 30.
    int32_t GetRangeInCm(uint32_t Row) const;
    uint8_t GetDepthUnit() const { return m_DepthUnit; }

    static uint8_t MapDepthTransducer(uint8_t Vodoz2Index);
    static uint8_t MapSpeedTransducer(uint8_t Vodoz2Index);
    // x 5.555555555555556 (0.01 degC per 0.018 degF step), truncated, as 16-bit.
    static int16_t ScaleTemperatureOffset(int16_t Value);

private:
    // Changes one payload; false: this index is not sent.
    typedef std::function<bool(unsigned Index, uint8_t* Payload)> PayloadEdit_T;
    typedef std::function<void(uint8_t* Message)> MessageEdit_T;

    // Encodes each ping index's message into Output, applies Edit and sends
    // what Edit accepts. Always 0.
    int EditPingParameters(Buffer_Bytes_T* Output, IOSSNetwork* Forward, IP_Port_T Port, IP_Address_str_T Address,
                           const PayloadEdit_T& Edit);
    // One byte of both payloads := Value; OnlyWhenChanged skips an index that holds it already.
    int EditPingByte(Buffer_Bytes_T* Output, IOSSNetwork* Forward, IP_Port_T Port, IP_Address_str_T Address,
                     size_t PayloadOffset, uint8_t Value, bool OnlyWhenChanged);
    int EditSettings(Buffer_Bytes_T* Output, const MessageEdit_T& Edit);
    int Command(Buffer_Bytes_T* Output, uint32_t Code);
    void Relay(uint32_t SubCommand, uint32_t Value);

    IOSSFactory* m_Factory;
    uint8_t m_DepthUnit;  // 0 metres, 1 feet, 2 fathoms
    std::unique_ptr<IOSSNetwork> m_RelaySocket;
    std::unique_ptr<CDatabasePingParametersMessage> m_PingParameters[PING_INDEX_COUNT];
    int32_t m_AutoFrequency;  // last value of global change 11
};

#endif
