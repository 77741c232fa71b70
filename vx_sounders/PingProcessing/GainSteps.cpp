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

// Gain of the curve at X: linear between the points around X, the last
// point's gain beyond it, the first point's before it.
double CurveAt(const std::vector<CCalculateTVGTable::CurvePoint_T>& Curve, double X)
{
    if (X <= Curve.front().m_X_m)
    {
        return Curve.front().m_Gain;
    }
    for (size_t i = 1; i < Curve.size(); ++i)
    {
        if (X <= Curve[i].m_X_m)
        {
            const auto& a = Curve[i - 1];
            const auto& b = Curve[i];
            const double span = b.m_X_m - a.m_X_m;
            return span > 0.0 ? a.m_Gain + (b.m_Gain - a.m_Gain) * (X - a.m_X_m) / span : b.m_Gain;
        }
    }
    return Curve.back().m_Gain;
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

int CCalculateCorrectionFactors::Calculate(CDatabasePingMetaData* MetaData)
{
    const double x = BurstLengthCorrection(MetaData->GetCurrentBurstLengthValueInSec());
    const double s = SteppedGainCorrection(MetaData->GetCalculatedSteppedAnalogueGain());
    StoreCorrections(MetaData, s + x, s, x);
    return 1;
}

int CCalculateCorrectionFactors::Calculate(CDatabaseLumekoPingMetaData* MetaData)
{
    const double x = BurstLengthCorrection(MetaData->GetCurrentBurstLengthValueInSec());
    const double s = SteppedGainCorrection(MetaData->GetCalculatedSteppedAnalogueGain());
    StoreCorrections(MetaData, s, s, x);
    return 1;
}

std::vector<TVGTableEntry_T> CCalculateTVGTable::BuildTable(const std::vector<CurvePoint_T>& Curve,
                                                            double StepLength_m)
{
    std::vector<TVGTableEntry_T> table;
    if (Curve.empty())
    {
        return table;
    }
    table.reserve(TVG_TABLE_MAX_ENTRIES);
    const uint32_t first = PingMath::ToUnsigned(Curve.front().m_Gain + 0.5);
    TVGTableEntry_T current{1, uint8_t(first)};
    int32_t previous = int32_t(first);
    // A step length of 0 or NaN gives no steps past the first.
    const int32_t n = StepLength_m > 0.0 ? PingMath::ToInt(Curve.back().m_X_m / StepLength_m + 0.5) : 0;
    for (int32_t i = 1;; ++i)
    {
        const int32_t g = PingMath::ToInt(CurveAt(Curve, i * StepLength_m) + 0.5);
        const uint32_t delta = uint32_t(g - previous);
        if (delta == current.m_Value && current.m_Count < 255 && !table.empty())
        {
            ++current.m_Count;
        }
        else
        {
            table.push_back(current);
            if (table.size() >= TVG_TABLE_MAX_ENTRIES)
            {
                break;
            }
            current = TVGTableEntry_T{1, uint8_t(delta & 0xFF)};
        }
        // The count is honoured as a bound: a count of 0 ends after the
        // first step instead of running to the table limit.
        if (i >= n || table.size() >= TVG_TABLE_MAX_ENTRIES)
        {
            table.push_back(current);
            break;
        }
        previous = g;
    }
    return table;
}

std::vector<TVGTableEntry_T> CCalculateTVGTable::FlatTable(double Percent, double StepLength_m)
{
    const double t = std::isnan(Percent) ? 0.0 : std::min(std::max(Percent, 0.0), 100.0);
    return BuildTable({{0.0, (100 - t) * 2.55}}, StepLength_m);
}
