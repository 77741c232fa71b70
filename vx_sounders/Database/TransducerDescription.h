#ifndef TRANSDUCER_DESCRIPTION_H
#define TRANSDUCER_DESCRIPTION_H

#include "ByteOrder.h"

#include <cstddef>
#include <cstdint>

// The 39-byte summary of one transducer that the SupportedTransducers and
// TransducersFitted messages carry, byte for byte; its multi-byte fields
// are little-endian on the wire. Held in host form here and turned into
// bytes only by Encode/DecodeTransducerDescription.
constexpr size_t TRANSDUCER_DESCRIPTION_SIZE = 39;
constexpr size_t TRANSDUCER_DESCRIPTION_NAME_SIZE = 25;  // NUL-terminated, at most 23 characters used

struct TransducerDescription_T
{
    char m_Name[TRANSDUCER_DESCRIPTION_NAME_SIZE];  // rest of the field zero
    uint8_t m_SpeedSensor;                          // 1: the transducer has a speed sensor
    uint16_t m_FrequencyA;                          // nominal frequency, 100 Hz units; 0 = none
    uint16_t m_FrequencyB;
    uint8_t m_BeamAngle2A;                          // degrees
    uint8_t m_BeamAngle1A;
    uint8_t m_BeamAngle2B;
    uint8_t m_BeamAngle1B;
    uint16_t m_PowerA;                              // transmit power, watts; 0 = no such element
    uint16_t m_PowerB;
    uint8_t m_Broadband;                            // 1 when broadband
};

namespace TransducerDescriptionLayout
{
constexpr size_t NAME = 0;  // TRANSDUCER_DESCRIPTION_NAME_SIZE bytes
constexpr ByteOrder::Field_T<uint8_t> SPEED_SENSOR{25};
constexpr ByteOrder::Field_T<uint16_t> FREQUENCY_A{26};
constexpr ByteOrder::Field_T<uint16_t> FREQUENCY_B{28};
constexpr ByteOrder::Field_T<uint8_t> BEAM_ANGLE_2_A{30};
constexpr ByteOrder::Field_T<uint8_t> BEAM_ANGLE_1_A{31};
constexpr ByteOrder::Field_T<uint8_t> BEAM_ANGLE_2_B{32};
constexpr ByteOrder::Field_T<uint8_t> BEAM_ANGLE_1_B{33};
constexpr ByteOrder::Field_T<uint16_t> POWER_A{34};
constexpr ByteOrder::Field_T<uint16_t> POWER_B{36};
constexpr ByteOrder::Field_T<uint8_t> BROADBAND{38};
static_assert(BROADBAND.End() == TRANSDUCER_DESCRIPTION_SIZE, "description layout is 39 bytes");
}

// All fields zero.
void ClearTransducerDescription(TransducerDescription_T& Description);

// Writes the 39 wire bytes at Data; false (nothing written) when Size < 39.
// The name is written up to its first NUL, the rest of the field zero, and
// byte 24 is always NUL.
bool EncodeTransducerDescription(const TransducerDescription_T& Description, uint8_t* Data, size_t Size);

// Reads 39 wire bytes; false (Description untouched) when Size < 39.
// The name is always NUL-terminated.
bool DecodeTransducerDescription(const uint8_t* Data, size_t Size, TransducerDescription_T& Description);

#endif
