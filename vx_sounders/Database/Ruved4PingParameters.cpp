#include "Ruved4PingParameters.h"

#include <cstring>

namespace
{

// Walks every field once in layout order with one visitor, so encode,
// decode and compare cannot disagree about the layout.
template <typename P, typename V>
void ForEachPingParametersField(P& p, V&& v)
{
    using namespace PingParametersLayout;
    v(CHANGE_COUNTER, p.ChangeCounter);
    v(PCI, p.PCI);
    v(BYTE37, p.Byte37);
    v(XDCR_E, p.XdcrE);
    v(CONFIG_ENABLED, p.ConfigEnabled);
    v(AUTO_FREQ, p.AutoFreq);
    v(MANUAL_FREQ, p.ManualFreq);
    v(CHANNEL_FILTER, p.ChannelFilter);
    v(FM, p.FM);
    v(AUTO_BANDWIDTH, p.AutoBandwidth);
    v(MANUAL_BANDWIDTH, p.ManualBandwidth);
    v(AUTO_RANGE, p.AutoRange);
    v(WORD47, p.Word47);
    v(RANGE_DEPTH, p.RangeDepth);
    v(BYTE55, p.Byte55);
    v(BYTE56, p.Byte56);
    v(FLAG57, p.Flag57);
    v(AUTO_BOOST, p.AutoBoost);
    v(MANUAL_BOOST, p.ManualBoost);
    v(AUTO_COLOUR_GAIN, p.AutoColourGain);
    v(MANUAL_COLOUR_GAIN, p.ManualColourGain);
    v(AUTO_GAIN, p.AutoGain);
    v(MANUAL_GAIN, p.ManualGain);
    v(AUTO_TVG, p.AutoTVG);
    v(MANUAL_TVG, p.ManualTVG);
    v(AUTO_BURST, p.AutoBurst);
    v(MANUAL_BURST, p.ManualBurst);
    v(AUTO_INTERFERENCE, p.AutoInterference);
    v(MANUAL_INTERFERENCE, p.ManualInterference);
    v(AUTO_GAIN_ADJUST, p.AutoGainAdjust);
    v(AUTO_COLOUR_GAIN_ADJUST, p.AutoColourGainAdjust);
    v(BYTE72, p.Byte72);
    v(BYTE73, p.Byte73);
    v(BYTE74, p.Byte74);
    v(BYTE75, p.Byte75);
    v(AUTO_CLUTTER, p.AutoClutter);
    v(MANUAL_CLUTTER, p.ManualClutter);
}

}

bool EncodePingParameters(const Ruved4PingParameters_T& Parameters, uint8_t* Data, size_t Size)
{
    if (Data == nullptr || Size < RUVED4_PING_PARAMETERS_SIZE)
    {
        return false;
    }
    ForEachPingParametersField(Parameters, [Data](auto Field, auto Value) {
        ByteOrder::Put(Data, RUVED4_PING_PARAMETERS_SIZE, Field, Value);
    });
    std::memcpy(Data + PingParametersLayout::NAME_OFFSET, Parameters.Name, RUVED4_PING_PARAMETERS_NAME_SIZE);
    return true;
}

bool DecodePingParameters(const uint8_t* Data, size_t Size, Ruved4PingParameters_T& Parameters)
{
    if (Data == nullptr || Size < RUVED4_PING_PARAMETERS_SIZE)
    {
        return false;
    }
    ForEachPingParametersField(Parameters, [Data](auto Field, auto& Value) {
        ByteOrder::Get(Data, RUVED4_PING_PARAMETERS_SIZE, Field, Value);
    });
    std::memcpy(Parameters.Name, Data + PingParametersLayout::NAME_OFFSET, RUVED4_PING_PARAMETERS_NAME_SIZE);
    return true;
}

bool operator==(const Ruved4PingParameters_T& A, const Ruved4PingParameters_T& B)
{
    uint8_t a[RUVED4_PING_PARAMETERS_SIZE];
    uint8_t b[RUVED4_PING_PARAMETERS_SIZE];
    EncodePingParameters(A, a, sizeof(a));
    EncodePingParameters(B, b, sizeof(b));
    return std::memcmp(a, b, sizeof(a)) == 0;
}
