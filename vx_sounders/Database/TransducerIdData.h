#ifndef TRANSDUCER_ID_DATA_H
#define TRANSDUCER_ID_DATA_H

#include "ByteOrder.h"

#include <cstddef>
#include <cstdint>

// The transducer identification block as the transducer's chip, the
// supported-transducer library files and TransducerId.bin hold it: 234 raw
// bytes, no header, multi-byte fields big-endian. Bytes that no field below
// names are kept and copied unchanged.
constexpr size_t TRANSDUCER_ID_DATA_SIZE = 234;

struct TransducerIdData_T
{
    uint8_t m_Bytes[TRANSDUCER_ID_DATA_SIZE];
};

// Transducer selections (the record's selection byte and the users'
// selections in the system settings): 0 to 253 a library file.
constexpr uint8_t TRANSDUCER_SELECTION_AUTO = 254;  // the fitted transducer's own block
constexpr uint8_t TRANSDUCER_SELECTION_NONE = 255;  // no transducer

namespace TransducerIdLayout
{
constexpr size_t NAME_SUFFIX = 2;  // 12 ASCII bytes, ends at the first NUL or blank
constexpr size_t NAME_SUFFIX_SIZE = 12;
constexpr size_t NAME_MAIN = 14;  // 10 ASCII bytes, ends at the first NUL or blank
constexpr size_t NAME_MAIN_SIZE = 10;
constexpr ByteOrder::Field_T<uint16_t, ByteOrder::BIG_ENDIAN_FIELD> RECORD_VARIANT{38};  // <= 6: single channel; 32: combined
constexpr ByteOrder::Field_T<uint8_t> TRANSDUCER_TYPE{41};  // 2, 3, 5: single channel
constexpr ByteOrder::Field_T<uint16_t, ByteOrder::BIG_ENDIAN_FIELD> TICKS_PER_NM_HUNDREDS{43};  // pulses/NM / 100; 0 = no speed sensor

// Element blocks: element A at 45, element B at 68, 23 bytes each.
constexpr size_t ELEMENT_A = 45;
constexpr size_t ELEMENT_B = 68;
constexpr size_t ELEMENT_BLOCK_SIZE = 23;
// Offsets inside an element block.
constexpr size_t NOMINAL_FREQUENCY = 0;  // x frequency multiplier, 100 Hz units; 0 = none
constexpr size_t GRAPH_20C = 1;          // 12 bytes: six {frequency, impedance} points
constexpr size_t TRANSMIT_POWER = 16;    // x 20 W
constexpr size_t BEAM_ANGLE_1 = 17;      // x 2 degrees
constexpr size_t BEAM_ANGLE_2 = 18;      // x 2 degrees

// Three temperature channels of 3 bytes: element letter, 2 bytes unused.
constexpr size_t TEMPERATURE_SENSORS = 114;
constexpr size_t TEMPERATURE_SENSOR_SIZE = 3;
constexpr size_t TEMPERATURE_SENSOR_COUNT = 3;

constexpr size_t GRAPH_A_0C = 123;
constexpr size_t GRAPH_A_40C = 135;
constexpr size_t GRAPH_A_60C = 147;
constexpr size_t GRAPH_B_0C = 159;
constexpr size_t GRAPH_B_40C = 171;
constexpr size_t GRAPH_B_60C = 183;
constexpr size_t GRAPH_SIZE = 12;  // point p: byte 2p frequency (x multiplier), 2p+1 impedance (x 10 ohm)
constexpr size_t GRAPH_POINTS = 6;  // point 0 lower -3 dB, point 5 upper -3 dB

static_assert(GRAPH_B_60C + GRAPH_SIZE <= TRANSDUCER_ID_DATA_SIZE, "graphs inside the block");

// Offset of the element block of Element (0 = A, 1 = B).
constexpr size_t ElementBlock(unsigned Element)
{
    return Element == 0 ? ELEMENT_A : ELEMENT_B;
}

// Source of impedance column Column (0, 20, 40, 60 degrees C) of Element.
constexpr size_t GraphSource(unsigned Element, unsigned Column)
{
    return Column == 1 ? ElementBlock(Element) + GRAPH_20C
                       : (Element == 0 ? (Column == 0 ? GRAPH_A_0C : Column == 2 ? GRAPH_A_40C : GRAPH_A_60C)
                                       : (Column == 0 ? GRAPH_B_0C : Column == 2 ? GRAPH_B_40C : GRAPH_B_60C));
}
}

#endif
