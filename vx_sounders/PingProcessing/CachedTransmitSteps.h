#ifndef CACHED_TRANSMIT_STEPS_H
#define CACHED_TRANSMIT_STEPS_H

// Transmit level and receive gain steps of the VX370, VX470 (FPGA cache)
// and VX570 (ping metadata): transmit power, and drive level with boost byte
// and transducer impedance. Each returns 1 when it changed a cached value.


#include <cstdint>

class CDatabaseEnvironmentCache;
class CDatabaseFPGACache;
class CDatabaseTransducerIdMessage;
class CDatabaseVX570PingMetaData;
struct Ruved4PingParameters_T;

class CCalculateTransmitPower
{
public:
    int Calculate(const CDatabaseEnvironmentCache* Environment, const CDatabaseTransducerIdMessage* Transducer,
                  CDatabaseFPGACache* Cache);
    int Calculate(const CDatabaseEnvironmentCache* Environment, const CDatabaseTransducerIdMessage* Transducer,
                  CDatabaseVX570PingMetaData* MetaData);
    // p := PowerScalePercent x min(element, sensed) / 100, 1 for 0 (W).
    static uint16_t Compute(uint8_t PowerScalePercent, uint32_t ElementPower, uint32_t SensedPower);
};

class CCalculateDriveLevel
{
public:
    static constexpr uint8_t HEARTBEAT_MODE_FULL_POWER = 2;
    static constexpr uint8_t BOOST_AUTOMATIC = 1;
    static constexpr int CONVERTER_MODE_ON = 1;
    static constexpr uint8_t BOOST_BYTE_LOW = 4;     // V below 3
    static constexpr uint8_t BOOST_BYTE_HIGH = 187;  // V above 120

    // Drive percent c (1..100) from the depth and the display's choices.
    static uint8_t DrivePercent(uint8_t HeartbeatMode, int32_t WorkingDepth, uint8_t BoostMode, uint8_t BoostLevel,
                                int ConverterMode);
    // The boost byte of a drive percent, element power (W) and impedance.
    static uint8_t BoostByte(uint8_t DrivePercent, uint32_t Power, uint16_t Impedance);

    int Calculate(uint8_t HeartbeatMode, const Ruved4PingParameters_T& Parameters,
                  const CDatabaseTransducerIdMessage* Transducer, int ConverterMode, CDatabaseFPGACache* Cache);
    int Calculate(uint8_t HeartbeatMode, const Ruved4PingParameters_T& Parameters,
                  const CDatabaseTransducerIdMessage* Transducer, int ConverterMode,
                  CDatabaseVX570PingMetaData* MetaData);
};


#endif
