#include "RxParameters.h"

namespace
{

// Walks every field once in layout order with one visitor, so encode,
// decode and compare cannot disagree about the layout.
template <typename P, typename V>
void ForEachRxParametersField(P& p, V&& v)
{
    using namespace RxParametersLayout;
    v(SAMPLE_DELAY, p.SampleDelay);
    v(SAMPLES_TO_PROCESS, p.SamplesToProcess);
    v(CORRELATION_SCALE_FACTOR, p.CorrelationScaleFactor);
    v(COLOUR_GAIN_PERCENT, p.ColourGainPercent);
    v(GAIN_PERCENT, p.GainPercent);
    v(SELECTED_ELEMENT, p.SelectedElement);
    v(FILTER_SELECTION, p.FilterSelection);
    v(FREQUENCY_PERCENT, p.FrequencyPercent);
    v(BANDWIDTH_PERCENT, p.BandwidthPercent);
    v(TRANSMIT_POWER_PERCENT, p.TransmitPowerPercent);
    v(BURST_LENGTH_PERCENT, p.BurstLengthPercent);
    v(DISTANCE_PER_SAMPLE, p.DistancePerSample_m);
    v(SAMPLES_TO_RECEIVE, p.SamplesToReceive);
    v(SETTINGS_FLAGS, p.SettingsFlags);
    v(TVG_GAIN_LEVEL, p.TVGGainLevel);
    v(AUX_SCALE_PERCENT, p.AuxScalePercent);
    v(POWER_SCALE_PERCENT, p.PowerScalePercent);
    v(BURST_LENGTH_SCALE_PERCENT, p.BurstLengthScalePercent);
    v(TRANSDUCER_IMPEDANCE, p.TransducerImpedance);
    v(BURST_LENGTH_IN_SAMPLES, p.BurstLengthInSamples);
    v(BASEBAND_FILTER_SELECTION, p.BasebandFilterSelection);
    v(REQUESTED_DEPTH, p.RequestedDepth_cm);
    v(START_FREQ, p.StartFreq);
    v(END_FREQ, p.EndFreq);
}

}

bool EncodeRxParameters(const RxParameters_T& Parameters, uint8_t* Data, size_t Size)
{
    if (Data == nullptr || Size < RX_PARAMETERS_SIZE)
    {
        return false;
    }
    ForEachRxParametersField(Parameters, [Data](auto Field, auto Value) { MetaDataBlock::Put(Data, RX_PARAMETERS_SIZE, Field, Value); });
    return true;
}

bool DecodeRxParameters(const uint8_t* Data, size_t Size, RxParameters_T& Parameters)
{
    if (Data == nullptr || Size < RX_PARAMETERS_SIZE)
    {
        return false;
    }
    ForEachRxParametersField(Parameters,
                 [Data](auto Field, auto& Value) { Value = MetaDataBlock::Get(Data, RX_PARAMETERS_SIZE, Field); });
    return true;
}

bool operator==(const RxParameters_T& A, const RxParameters_T& B)
{
    uint8_t a[RX_PARAMETERS_SIZE] = {};
    uint8_t b[RX_PARAMETERS_SIZE] = {};
    EncodeRxParameters(A, a, sizeof(a));
    EncodeRxParameters(B, b, sizeof(b));
    for (size_t i = 0; i < RX_PARAMETERS_SIZE; ++i)
    {
        if (a[i] != b[i])
        {
            return false;
        }
    }
    return true;
}
