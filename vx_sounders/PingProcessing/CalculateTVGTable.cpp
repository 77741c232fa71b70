/*
 * Turns a time-varied-gain level into a table of counted gain steps and stores it in the ping
 * record. The Calculate overloads settle the manual level and pass it to Build, which returns 0
 * when the inputs match those kept from earlier builds. Otherwise Build works out the step length,
 * chooses the manual or automatic level, and hands the table that FlatTable makes through
 * BuildTable to SetTVGTable. The inputs are remembered after that call, for the comparison at the
 * next ping.
 */
#include "CalculateTVGTable.h"

#include "DatabaseAlgorithmSettings.h"
#include "DatabaseFPGACache.h"
#include "DatabaseVX570PingMetaData.h"
#include "PingMath.h"
#include "Ruved4PingParameters.h"

#include <algorithm>
#include <cmath>

namespace
{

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
            // Between the points (0, 10) and (10, 30), an X of 5 gives 10 + 20 * 5 / 10 = 20.
            return span > 0.0 ? a.m_Gain + (b.m_Gain - a.m_Gain) * (X - a.m_X_m) / span : b.m_Gain;
        }
    }
    return Curve.back().m_Gain;
}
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
    // The first entry carries the start gain itself; later entries carry the change from one step
    // to the next.
    TVGTableEntry_T current{1, uint8_t(first)};
    int32_t previous = int32_t(first);
    // A step length of 0 or NaN gives no steps past the first.
    const int32_t n = StepLength_m > 0.0 ? PingMath::ToInt(Curve.back().m_X_m / StepLength_m + 0.5) : 0;
    for (int32_t i = 1;; ++i)
    {
        const int32_t g = PingMath::ToInt(CurveAt(Curve, i * StepLength_m) + 0.5);
        const uint32_t delta = uint32_t(g - previous);
        // The test for an empty table keeps the start gain out of a run: with a start gain of 0, a
        // first change of 0 would otherwise be merged into it. A count ends at 255 and a new entry
        // begins.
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
            // The change is kept modulo 256, so a fall of 1 is stored as 255.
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
    // NaN has to be caught before the clamp, because std::max and std::min in this argument order
    // would pass it on.
    const double t = std::isnan(Percent) ? 0.0 : std::min(std::max(Percent, 0.0), 100.0);
    // The percent lowers the gain: 0 gives 255, 40 gives 60 * 2.55 = 153 and 100 gives 0. The
    // single point at 0 m makes the step count 0, so the result is the start gain followed by one
    // step of change 0.
    return BuildTable({{0.0, (100 - t) * 2.55}}, StepLength_m);
}

template <typename RECORD>
int CCalculateTVGTable::Build(uint16_t SpeedCount, const Ruved4PingParameters_T& Parameters,
                                    const CDatabaseAlgorithmSettings* Algorithm, uint8_t Manual, RECORD* Record)
{
    // The index addresses m_Inputs, so one outside the array ends here with no change reported.
    if (Parameters.PCI >= CONFIGURATION_COUNT)
    {
        return 0;
    }
    Inputs_T& stored = m_Inputs[Parameters.PCI];
    const double speed = SpeedCount * 0.1;
    const int32_t w = Record->GetWorkingDepth();
    const uint8_t a = Parameters.AutoTVG;
    // A configuration not built before differs by its initial working depth of INT32_MIN, even
    // after another one has cleared m_Force.
    const bool rebuild = w != stored.m_WorkingDepth || Record->HasTVGTableChanged() || Manual != stored.m_Manual ||
                         a != stored.m_Auto || speed != m_Speed || Record->HasFilterBandChanged() || m_Force;
    if (!rebuild)
    {
        return 0;
    }
    const double clock = Record->GetFpgaClockFrequency();
    // The 2 accounts for the way down and back. At 1500 m/s, divisor 4, sub-sample 10 and a clock
    // of 48,000,000 this is 960,000 / 96,000,000 = 0.01 m.
    m_StepLength_m = clock > 0.0 ? speed * 16 * Record->GetADCFrequencyDivisor() *
                                       Record->GetBasebandFilterSubSample() / (clock * 2)
                                 : 0.0;
    const AlgorithmSettings_T& settings = Algorithm->Settings();
    double percent = Manual;
    if (a != 0)
    {
        // Automatic mode replaces the manual level; a depth equal to the threshold still counts as
        // shallow.
        percent = w <= settings.m_AutoTVGDepthThreshold_cm ? settings.m_AutoTVGShallowLevelPercent
                                                           : settings.m_AutoTVGDeepLevelPercent;
    }
    // The level is kept within 0..100 % whatever a rescale made of it.
    const double t = std::min(std::max(percent, 0.0), 100.0);
    const int changed = Record->SetTVGTable(FlatTable(t, m_StepLength_m), uint8_t(t));
    stored.m_Manual = Manual;
    stored.m_Auto = a;
    stored.m_WorkingDepth = w;
    m_Speed = speed;
    m_Force = false;
    return changed;
}

int CCalculateTVGTable::Calculate(uint16_t SpeedCount, const Ruved4PingParameters_T& Parameters,
                                        const CDatabaseAlgorithmSettings* Algorithm, int ConverterMode,
                                        CDatabaseFPGACache* Cache)
{
    uint8_t manual = Parameters.ManualTVG;
    if (ConverterMode == CONVERTER_MODE_ON)
    {
        // Turns a level of 0..255 into a percent with integer division: 255 gives 100 and 128
        // gives 50.
        manual = uint8_t(manual * 100 / 255);
    }
    return Build(SpeedCount, Parameters, Algorithm, manual, Cache);
}

int CCalculateTVGTable::Calculate(uint16_t SpeedCount, const Ruved4PingParameters_T& Parameters,
                                        const CDatabaseAlgorithmSettings* Algorithm,
                                        CDatabaseVX570PingMetaData* MetaData)
{
    return Build(SpeedCount, Parameters, Algorithm, Parameters.ManualTVG, MetaData);
}
