#ifndef RX_PARAMETERS_H
#define RX_PARAMETERS_H

// The receive settings that were programmed for one ping of the VX370,
// VX470 and VX570 (RxParameters_T): carried with the ping's samples from
// the receive thread to processing and stored unchanged in recordings as a
// 59-byte little-endian image. The host struct is never copied onto bytes:
// EncodeRxParameters and DecodeRxParameters convert field by field.

#include "ByteOrder.h"
#include "MetaDataBlockFields.h"

#include <climits>
#include <cstddef>
#include <cstdint>

constexpr size_t RX_PARAMETERS_SIZE = 59;

struct RxParameters_T
{
    int32_t SampleDelay = 0;              //  1 index of the first sample to process
    int32_t SamplesToProcess = 0;         //  2
    double CorrelationScaleFactor = 0.0;  //  3
    uint8_t ColourGainPercent = 0;        //  4 what the display mapping used
    uint8_t GainPercent = 0;              //  5 what the display mapping used
    uint8_t SelectedElement = 2;          //  6 transducer element; 2 = none yet
    uint8_t FilterSelection = 0;          //  7
    uint8_t FrequencyPercent = 0;         //  8 position in the transducer band
    uint8_t BandwidthPercent = 0;         //  9
    uint8_t TransmitPowerPercent = 0;     // 10
    uint8_t BurstLengthPercent = 0;       // 11
    double DistancePerSample_m = 0.0;     // 12
    int32_t SamplesToReceive = 0;         // 13
    uint8_t SettingsFlags = 4;            // 14 system-settings flag byte
    uint8_t TVGGainLevel = 0;             // 15
    uint8_t AuxScalePercent = 100;        // 16
    uint8_t PowerScalePercent = 100;      // 17
    uint8_t BurstLengthScalePercent = 100;  // 18
    uint16_t TransducerImpedance = 0;     // 19
    int32_t BurstLengthInSamples = 0;     // 20
    int32_t BasebandFilterSelection = 0;  // 21
    int32_t RequestedDepth_cm = INT32_MIN;  // 22 INT32_MIN = none
    uint16_t StartFreq = 65535;           // 23 100 Hz units, 65535 = none
    uint16_t EndFreq = 65535;             // 24 100 Hz units, 65535 = none
};

// Image layout (offsets within the 59 bytes), in field order.
namespace RxParametersLayout
{
constexpr ByteOrder::Field_T<int32_t> SAMPLE_DELAY{0};
constexpr ByteOrder::Field_T<int32_t> SAMPLES_TO_PROCESS{4};
constexpr MetaDataBlock::F64Field_T CORRELATION_SCALE_FACTOR{8};
constexpr ByteOrder::Field_T<uint8_t> COLOUR_GAIN_PERCENT{16};
constexpr ByteOrder::Field_T<uint8_t> GAIN_PERCENT{17};
constexpr ByteOrder::Field_T<uint8_t> SELECTED_ELEMENT{18};
constexpr ByteOrder::Field_T<uint8_t> FILTER_SELECTION{19};
constexpr ByteOrder::Field_T<uint8_t> FREQUENCY_PERCENT{20};
constexpr ByteOrder::Field_T<uint8_t> BANDWIDTH_PERCENT{21};
constexpr ByteOrder::Field_T<uint8_t> TRANSMIT_POWER_PERCENT{22};
constexpr ByteOrder::Field_T<uint8_t> BURST_LENGTH_PERCENT{23};
constexpr MetaDataBlock::F64Field_T DISTANCE_PER_SAMPLE{24};  // m
constexpr ByteOrder::Field_T<int32_t> SAMPLES_TO_RECEIVE{32};
constexpr ByteOrder::Field_T<uint8_t> SETTINGS_FLAGS{36};
constexpr ByteOrder::Field_T<uint8_t> TVG_GAIN_LEVEL{37};
constexpr ByteOrder::Field_T<uint8_t> AUX_SCALE_PERCENT{38};
constexpr ByteOrder::Field_T<uint8_t> POWER_SCALE_PERCENT{39};
constexpr ByteOrder::Field_T<uint8_t> BURST_LENGTH_SCALE_PERCENT{40};
constexpr ByteOrder::Field_T<uint16_t> TRANSDUCER_IMPEDANCE{41};
constexpr ByteOrder::Field_T<int32_t> BURST_LENGTH_IN_SAMPLES{43};
constexpr ByteOrder::Field_T<int32_t> BASEBAND_FILTER_SELECTION{47};
constexpr ByteOrder::Field_T<int32_t> REQUESTED_DEPTH{51};  // cm
constexpr ByteOrder::Field_T<uint16_t> START_FREQ{55};      // 100 Hz units
constexpr ByteOrder::Field_T<uint16_t> END_FREQ{57};        // 100 Hz units
static_assert(END_FREQ.End() == RX_PARAMETERS_SIZE, "the fields fill the image");
}

// Writes the 59 bytes at Data (Size bytes available). False, and nothing
// written, when Size is below 59.
bool EncodeRxParameters(const RxParameters_T& Parameters, uint8_t* Data, size_t Size);

// Reads the 59 bytes at Data. False, and Parameters untouched, when Size is
// below 59.
bool DecodeRxParameters(const uint8_t* Data, size_t Size, RxParameters_T& Parameters);

// Equal when the two images are equal byte for byte.
bool operator==(const RxParameters_T& A, const RxParameters_T& B);
inline bool operator!=(const RxParameters_T& A, const RxParameters_T& B) { return !(A == B); }

#endif
