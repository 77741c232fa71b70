#ifndef TR_PING_SET_UP_H
#define TR_PING_SET_UP_H

// The register set of one ping of the two-channel TR front end, as the link
// tests program it.

#include "FpgaTypes.h"

#include <cstring>

// The decimation the link tests ping at unless they say otherwise.
constexpr unsigned int TR_TEST_DECIMATION = 20;

// Channel 0 delivering Samples0 samples and channel 1 Samples1 (0: channel
// 1 without transmit cycles), both at Decimation, with a falling chirp, the
// gains and the boost on.
inline TRFpgaCompleteConfigure_T TRPingSetUp(unsigned int Samples0, unsigned int Samples1,
                                             unsigned int Decimation = TR_TEST_DECIMATION)
{
    TRFpgaCompleteConfigure_T config;
    std::memset(&config, 0, sizeof(config));
    for (unsigned int i = 0; i < 2; ++i)
    {
        TRChannelConfigure_T& channel = config.m_Channels[i];
        channel.m_Channel = static_cast<TRChannel_T>(i);
        channel.m_Period = (i == 0 || Samples1 != 0) ? 10 : 0;
        channel.m_StartFrequency = 200000.0;
        channel.m_EndFrequency = 160000.0;
        channel.m_FirstSampleValue = i == 0 ? Samples0 : Samples1;
        channel.m_SecondSampleValue = 12;
        channel.m_DecimationRate = Decimation;
        channel.m_Gain = 10.0;
        channel.m_ColourGain = 1.0;
    }
    config.m_AnalogueGainLevel = 3;
    config.m_BoostLevel = 7;
    config.m_BoostFlag = 1;
    return config;
}

#endif
