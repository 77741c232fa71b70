#include "CachedTransmitSteps.h"

#include "DatabaseEnvironmentCache.h"
#include "DatabaseFPGACache.h"
#include "DatabaseTransducerIdMessage.h"
#include "DatabaseVX570PingMetaData.h"
#include "PingMath.h"
#include "Ruved4PingParameters.h"

#include <algorithm>
#include <cmath>

namespace
{

template <typename RECORD>
int TransmitPower(const CDatabaseEnvironmentCache* Environment, const CDatabaseTransducerIdMessage* Transducer,
                  RECORD* Record)
{
    return Record->SetTransmitPower(CCalculateTransmitPower::Compute(
        Record->GetPowerScalePercent(), Transducer->GetPower(Record->GetSelectedElement()),
        Environment->GetTransducerSensePower()));
}

template <typename RECORD>
int DriveLevel(uint8_t HeartbeatMode, const Ruved4PingParameters_T& Parameters,
               const CDatabaseTransducerIdMessage* Transducer, int ConverterMode, RECORD* Record)
{
    const uint8_t c = CCalculateDriveLevel::DrivePercent(HeartbeatMode, Record->GetWorkingDepth(),
                                                         Parameters.AutoBoost, Parameters.ManualBoost, ConverterMode);
    const uint8_t element = Record->GetSelectedElement();
    const uint32_t power = Transducer->GetPower(element);
    double start = 0.0;
    double end = 0.0;
    Record->GetStartAndEndFreq(&start, &end);
    const uint16_t impedance = Transducer->GetAverageImpedance(element, PingMath::ToUnsigned16(start * 0.01),
                                                               PingMath::ToUnsigned16(end * 0.01));
    Record->SetTransducerImpedance(impedance);
    Record->SetTransmitPowerPercent(c);
    return Record->SetCalculatedBoostLevel(CCalculateDriveLevel::BoostByte(c, power, impedance));
}

}

uint16_t CCalculateTransmitPower::Compute(uint8_t PowerScalePercent, uint32_t ElementPower, uint32_t SensedPower)
{
    const uint16_t p = PingMath::ToUnsigned16(PowerScalePercent * double(std::min(ElementPower, SensedPower)) / 100);
    return p != 0 ? p : 1;
}

int CCalculateTransmitPower::Calculate(const CDatabaseEnvironmentCache* Environment,
                                       const CDatabaseTransducerIdMessage* Transducer, CDatabaseFPGACache* Cache)
{
    return TransmitPower(Environment, Transducer, Cache);
}

int CCalculateTransmitPower::Calculate(const CDatabaseEnvironmentCache* Environment,
                                       const CDatabaseTransducerIdMessage* Transducer,
                                       CDatabaseVX570PingMetaData* MetaData)
{
    return TransmitPower(Environment, Transducer, MetaData);
}

uint8_t CCalculateDriveLevel::DrivePercent(uint8_t HeartbeatMode, int32_t WorkingDepth, uint8_t BoostMode,
                                           uint8_t BoostLevel, int ConverterMode)
{
    uint8_t c = HeartbeatMode == HEARTBEAT_MODE_FULL_POWER
                    ? 100
                    : PingMath::ToByte(std::min(20 + WorkingDepth * 0.0016, 100.0));
    if (BoostMode != BOOST_AUTOMATIC)
    {
        c = ConverterMode == CONVERTER_MODE_ON ? uint8_t(BoostLevel * 100 / 255) : std::min(c, BoostLevel);
    }
    return std::max<uint8_t>(c, 1);
}

uint8_t CCalculateDriveLevel::BoostByte(uint8_t DrivePercent, uint32_t Power, uint16_t Impedance)
{
    const double v = std::sqrt(std::max<uint8_t>(DrivePercent, 1) * 0.02 * Power * Impedance) / 6;
    if (v < 3)
    {
        return BOOST_BYTE_LOW;
    }
    if (v > 120)
    {
        return BOOST_BYTE_HIGH;
    }
    return PingMath::ToByte(std::min(v / 164, 0.9) * 256);
}

int CCalculateDriveLevel::Calculate(uint8_t HeartbeatMode, const Ruved4PingParameters_T& Parameters,
                                    const CDatabaseTransducerIdMessage* Transducer, int ConverterMode,
                                    CDatabaseFPGACache* Cache)
{
    return DriveLevel(HeartbeatMode, Parameters, Transducer, ConverterMode, Cache);
}

int CCalculateDriveLevel::Calculate(uint8_t HeartbeatMode, const Ruved4PingParameters_T& Parameters,
                                    const CDatabaseTransducerIdMessage* Transducer, int ConverterMode,
                                    CDatabaseVX570PingMetaData* MetaData)
{
    return DriveLevel(HeartbeatMode, Parameters, Transducer, ConverterMode, MetaData);
}
