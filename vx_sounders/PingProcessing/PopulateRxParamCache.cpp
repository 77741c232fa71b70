#include "PopulateRxParamCache.h"

#include "PingMath.h"

namespace
{

// Frequencies in Hz to the 16-bit 100 Hz units of the receive parameters.
uint16_t ToHundredHz(double Frequency_Hz)
{
    return static_cast<uint16_t>(PingMath::ToUnsigned(Frequency_Hz * 0.01));
}

// The burst step counts the decimated samples, of which the FPGA delivers
// every (sub-sample rate + 1)-th: the burst in the samples the processing
// gets, rounded up, so that the bottom search's clearance of the pulse
// stays the pulse's length at every sampling.
int32_t DeliveredSamples(int32_t Decimated, uint8_t SubSampleRate)
{
    const int32_t factor = static_cast<int32_t>(SubSampleRate) + 1;
    return Decimated > 0 ? (Decimated - 1) / factor + 1 : Decimated;
}

// The two sources have the same getters; the order is the one the
// settings records are read in.
template <typename SOURCE>
KoraEventCode_T Fill(const Ruved4PingParameters_T& Params, SOURCE& Source, DatabaseVX370PingStatistics* Statistics,
                     CDatabaseRxParamCache& Cache)
{
    Cache.SetPingParams(Params);
    Cache.SetRxParam3(Source.GetCorrelationScaleFactor());
    Cache.SetRxParam2(Source.GetNumberOfSamplesToProcess());
    Cache.SetRxParam1(Source.GetSampleDelay());
    Cache.SetPingStatistics(Statistics);
    Cache.SetRxParam6(Source.GetSelectedElement());
    Cache.SetRxParam9(Source.GetCurrentBandwidthPercent());
    Cache.SetRxParam8(Source.GetCurrentFrequencyPercent());
    Cache.SetRxParam7(Source.GetFilterSelection());
    Cache.SetRxParam10(Source.GetTransmitPowerPercent());
    Cache.SetRxParam11(Source.GetCurrentBurstLengthAsPercent());
    Cache.SetRxParam12(Source.GetDistancePerSample());
    Cache.SetRxParam13(Source.GetNumberOfSamplesToReceive());
    Cache.SetRxParam14(Source.GetSettingsFlags());
    Cache.SetRxParam15(Source.GetTVGGainLevel());
    Cache.SetRxParam17(Source.GetPowerScalePercent());
    Cache.SetRxParam16(Source.GetAuxScalePercent());
    Cache.SetRxParam18(Source.GetBurstLengthScalePercent());
    Cache.SetRxParam19(Source.GetTransducerImpedance());
    Cache.SetRxParam20(DeliveredSamples(Source.GetBurstLengthInSamples(), Source.GetSubSampleRate()));
    Cache.SetRxParam21(Source.GetBasebandFilterSelection());
    Cache.SetRxParam22(Source.GetRequestedDepth());
    double start_Hz = 0.0;
    double end_Hz = 0.0;
    Source.GetStartAndEndFreq(&start_Hz, &end_Hz);
    Cache.SetRxParam23(ToHundredHz(start_Hz));
    Cache.SetRxParam24(ToHundredHz(end_Hz));
    return 0;
}

}

KoraEventCode_T CPopulateRxParamCache::Populate(const Ruved4PingParameters_T& Params, CDatabaseFPGACache& Source,
                                                DatabaseVX370PingStatistics* Statistics, CDatabaseRxParamCache& Cache)
{
    return Fill(Params, Source, Statistics, Cache);
}

KoraEventCode_T CPopulateRxParamCache::Populate(const Ruved4PingParameters_T& Params,
                                                CDatabaseVX570PingMetaData& Source,
                                                DatabaseVX370PingStatistics* Statistics, CDatabaseRxParamCache& Cache)
{
    return Fill(Params, Source, Statistics, Cache);
}
