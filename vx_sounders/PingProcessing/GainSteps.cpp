#include "GainSteps.h"

#include "DatabaseLumekoPingMetaData.h"
#include "DatabasePingMetaData.h"
#include "PingMath.h"

#include <algorithm>
#include <cmath>

namespace
{

template <typename RECORD>
void StoreCorrections(RECORD* MetaData, double Total, double Stepped, double Burst)
{
    MetaData->SetCorrectionFactor(float(Total));
    MetaData->SetSteppedGainCorrectionFactor(float(Stepped));
    MetaData->SetBurstLengthCorrectionFactor(float(Burst));
}


}

int CCalculateGain::Calculate(CDatabasePingMetaData* MetaData)
{
    MetaData->SetGain(0.0);
    return 1;
}

int CCalculateColourGain::Calculate(CDatabasePingMetaData* MetaData)
{
    MetaData->SetColourGain(1.0);
    return 1;
}

int CCalculateBoostLevel::Calculate(CDatabasePingMetaData* MetaData)
{
    const Ruved4PingParameters_T params = MetaData->GetPingParams();
    MetaData->SetCalculatedBoostLevel(params.AutoBoost == 1 ? VX100_AUTOMATIC
                                                           : PingMath::ToByte(params.ManualBoost * 1.81));
    return 1;
}

int CCalculateBoostLevel::Calculate(CDatabaseLumekoPingMetaData* MetaData)
{
    const Ruved4PingParameters_T params = MetaData->GetPingParams();
    MetaData->SetCalculatedBoostLevel(params.AutoBoost == 1 ? LUMEKO_AUTOMATIC
                                                           : PingMath::ToByte(params.ManualBoost * 0.91));
    return 1;
}

int CCalculateSteppedAnalogueGain::Calculate(CDatabasePingMetaData* MetaData)
{
    const int32_t w = MetaData->GetWorkingDepth();
    const bool first = MetaData->GetChannel() == 0;
    uint8_t gain = 0;
    if (w <= 100)
    {
        gain = first ? 16 : 4;
    }
    else if (w <= 1200)
    {
        gain = first ? 8 : 2;
    }
    else
    {
        gain = first ? 24 : 6;
    }
    MetaData->SetCalculatedSteppedAnalogueGain(gain);
    return 1;
}

int CCalculateSteppedAnalogueGain::Calculate(CDatabaseLumekoPingMetaData* MetaData)
{
    MetaData->SetCalculatedSteppedAnalogueGain(MetaData->GetWorkingDepth() > 10000 ? 1 : 0);
    return 1;
}

double CCalculateCorrectionFactors::BurstLengthCorrection(double Seconds)
{
    return -26.6 * std::log10(Seconds * PER_REFERENCE_BURST);
}

double CCalculateCorrectionFactors::SteppedGainCorrection(uint8_t SteppedGain)
{
    if (SteppedGain == 4 || SteppedGain == 16)
    {
        return STEPPED_GAIN_DB;
    }
    if (SteppedGain == 6 || SteppedGain == 24)
    {
        return -STEPPED_GAIN_DB;
    }
    return 0.0;
}

template <typename RECORD>
double CCalculateCorrectionFactors::BurstCorrectionOf(const RECORD* MetaData, IOSSFactory* Factory)
{
    const double x = BurstLengthCorrection(MetaData->GetCurrentBurstLengthValueInSec());
    if (std::isfinite(x))
    {
        m_Fault.Clear(MetaData->GetChannel());
        return x;
    }
    m_Fault.Report(Factory, "CCalculateCorrectionFactors::Calculate",
                   "Burst length is 0, burst-length correction kept", MetaData->GetChannel());
    const double kept = MetaData->GetBurstLengthCorrectionFactor();
    return std::isfinite(kept) ? kept : 0.0;
}

int CCalculateCorrectionFactors::Calculate(CDatabasePingMetaData* MetaData, IOSSFactory* Factory)
{
    const double x = BurstCorrectionOf(MetaData, Factory);
    const double s = SteppedGainCorrection(MetaData->GetCalculatedSteppedAnalogueGain());
    StoreCorrections(MetaData, s + x, s, x);
    return 1;
}

int CCalculateCorrectionFactors::Calculate(CDatabaseLumekoPingMetaData* MetaData, IOSSFactory* Factory)
{
    const double x = BurstCorrectionOf(MetaData, Factory);
    const double s = SteppedGainCorrection(MetaData->GetCalculatedSteppedAnalogueGain());
    StoreCorrections(MetaData, s, s, x);
    return 1;
}
