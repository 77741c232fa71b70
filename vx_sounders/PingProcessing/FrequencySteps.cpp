#include "FrequencySteps.h"

#include "DatabaseAlgorithmSettings.h"
#include "DatabaseLumekoPingMetaData.h"
#include "DatabasePingMetaData.h"
#include "DatabaseTransducerIdMessage.h"
#include "PingMath.h"

#include <algorithm>
#include <cmath>

namespace
{

const int32_t NO_DEPTH = INT32_MIN;
const double HZ_PER_BAND_UNIT = 100.0;

template <typename RECORD>
bool ComputeFor(const CDatabaseTransducerIdMessage* Transducer, const RECORD* MetaData, VXSounderType_T SounderType,
                const CDatabaseAlgorithmSettings* Algorithm, uint16_t SpeedCount,
                CCalculateFrequencies::Band_T& Band)
{
    const Ruved4PingParameters_T params = MetaData->GetPingParams();
    uint16_t low = 0;
    uint16_t high = 0;
    Transducer->GetFrequencyRange(params.XdcrE, low, high);
    bool downSweep = false;
    bool travelTime = false;
    if (SounderType == PRODUCT_TYPE_VX200)
    {
        downSweep = params.PCI == 0 && Algorithm->Settings().m_VX200FrequencySplit;
        travelTime = Algorithm->Settings().m_VX200DepthLimitedBandwidth;
    }
    return CCalculateFrequencies::Compute(low, high, MetaData->GetWorkingDepth(), params.AutoBandwidth,
                                          params.ManualBandwidth, params.ManualFreq, downSweep, travelTime,
                                          SpeedCount, Band);
}

template <typename RECORD>
int BurstFor(RECORD* MetaData, double StartHz, double EndHz, uint16_t SpeedCount, IOSSFactory* Factory,
             CStepFault& Fault, CCalculateBurstLength::Burst_T& Burst)
{
    const Ruved4PingParameters_T params = MetaData->GetPingParams();
    if (!CCalculateBurstLength::Compute(StartHz, EndHz, params.AutoBurst, params.ManualBurst,
                                        MetaData->GetRequestedDepth(), SpeedCount, Burst))
    {
        Fault.Report(Factory, "CCalculateBurstLength::Calculate", "Frequencies or speed of sound are 0, burst kept",
                     MetaData->GetChannel());
        return 0;
    }
    Fault.Clear(MetaData->GetChannel());
    return 1;
}

}

int32_t CCalculateDetectionRange::Calculate(uint16_t CentreFrequency, uint32_t Power, double Factor)
{
    const unsigned kHz = CentreFrequency / 10u;
    if (kHz == 0)
    {
        return 0;
    }
    return PingMath::ToInt(Factor * RANGE_CONSTANT * std::pow(std::sin(Power * RADIANS_PER_POWER_UNIT), 0.6) / kHz);
}

bool CCalculateFrequencies::Compute(uint16_t Low, uint16_t High, int32_t WorkingDepth, uint8_t AutoBandwidth,
                                    uint8_t ManualBandwidth, uint8_t Position, bool DownSweep, bool TravelTime,
                                    uint16_t SpeedCount, Band_T& Band)
{
    const uint16_t diff = PingMath::BandClamp(int32_t(High) - int32_t(Low));
    if (WorkingDepth != NO_DEPTH && AutoBandwidth == 1)
    {
        double o = 0.0;
        double m = 0.0;
        if (TravelTime)
        {
            if (SpeedCount == 0)
            {
                return false;
            }
            const double t = WorkingDepth * 0.02 / (SpeedCount * 0.1);  // two-way travel time, s
            m = std::min(double(diff), 84000 / (t * 5000));
            o = diff != 0 ? m / diff : 0.0;
        }
        else
        {
            o = std::max(0.0, 1 - WorkingDepth * 1e-4);
            m = o * diff;
        }
        const int32_t span = int32_t(PingMath::ToUnsigned16(m));
        if (!DownSweep)
        {
            Band.m_Start = Low;
            Band.m_End = PingMath::BandClamp(Low + span);
        }
        else if (o < 0.5)
        {
            Band.m_Start = PingMath::BandClamp(Low + 2 * span);
            Band.m_End = PingMath::BandClamp(Low + span);
        }
        else
        {
            Band.m_Start = High;
            Band.m_End = PingMath::BandClamp(High - span);
        }
        Band.m_BandwidthPercent = PingMath::ToByte(o * 100);
        return true;
    }
    const double b = std::max(0.0, ManualBandwidth * 0.01);
    const int32_t centre = int32_t(Low) + (int32_t(diff) * Position) / 100;
    const int32_t w = int32_t(PingMath::ToUnsigned16(diff * 0.5 * b));
    Band.m_Start = PingMath::BandClamp(centre - w);
    Band.m_End = PingMath::BandClamp(centre + w);
    if (DownSweep)
    {
        std::swap(Band.m_Start, Band.m_End);
    }
    Band.m_BandwidthPercent = PingMath::ToByte(b * 100);
    return true;
}

int CCalculateFrequencies::Calculate(const CDatabaseTransducerIdMessage* Transducer, CDatabasePingMetaData* MetaData,
                                     VXSounderType_T SounderType, const CDatabaseAlgorithmSettings* Algorithm,
                                     uint16_t SpeedCount, IOSSFactory* Factory)
{
    Band_T band{};
    if (!ComputeFor(Transducer, MetaData, SounderType, Algorithm, SpeedCount, band))
    {
        m_Fault.Report(Factory, "CCalculateFrequencies::Calculate", "Speed of sound is 0, frequencies kept",
                       MetaData->GetChannel());
        return 1;
    }
    m_Fault.Clear(MetaData->GetChannel());
    MetaData->SetStartFreq(band.m_Start * HZ_PER_BAND_UNIT);
    MetaData->SetEndFreq(band.m_End * HZ_PER_BAND_UNIT);
    MetaData->SetCurrentBandwidthPercent(band.m_BandwidthPercent);
    return 1;
}

int CCalculateFrequencies::Calculate(const CDatabaseTransducerIdMessage* Transducer,
                                     CDatabaseLumekoPingMetaData* MetaData, VXSounderType_T SounderType,
                                     const CDatabaseAlgorithmSettings* Algorithm, uint16_t SpeedCount,
                                     IOSSFactory* Factory)
{
    Band_T band{};
    if (!ComputeFor(Transducer, MetaData, SounderType, Algorithm, SpeedCount, band))
    {
        m_Fault.Report(Factory, "CCalculateFrequencies::Calculate", "Speed of sound is 0, frequencies kept",
                       MetaData->GetChannel());
        return 1;
    }
    m_Fault.Clear(MetaData->GetChannel());
    MetaData->SetStartFreq(band.m_Start);
    MetaData->SetEndFreq(band.m_End);
    MetaData->SetCurrentBandwidthPercent(band.m_BandwidthPercent);
    return 1;
}

int CCalculateBasebandFilter::Calculate(CDatabaseLumekoPingMetaData* MetaData, IOSSFactory* Factory)
{
    const double start = MetaData->GetStartFreq();
    const double end = MetaData->GetEndFreq();
    const uint16_t centre = PingMath::ToUnsigned16(start + (end - start) / 2);
    if (centre == 0)
    {
        m_Fault.Report(Factory, "CCalculateBasebandFilter::Calculate", "Band centre is 0, baseband centre kept",
                       MetaData->GetChannel());
        return 1;
    }
    m_Fault.Clear(MetaData->GetChannel());
    const uint32_t q = LUMEKO_CLOCK_HZ / (uint32_t(centre) * 100u);
    MetaData->SetBasebandCentreFreq(PingMath::ToUnsigned(4294967296.0 / q));
    return 1;
}

bool CCalculateBurstLength::Compute(double StartHz, double EndHz, uint8_t BurstMode, uint8_t BurstByte,
                                    int32_t RequestedDepth, uint16_t SpeedCount, Burst_T& Burst)
{
    const double sum = StartHz + EndHz;
    if (!(StartHz > 0.0) || !(EndHz > 0.0) || (BurstMode != 0 && SpeedCount == 0))
    {
        return false;
    }
    const double shortest = 4 / (StartHz + (EndHz - StartHz) * 0.5);  // four cycles at the centre
    double d = 0.0;
    if (BurstMode != 0)
    {
        d = RequestedDepth * 1e-4 / (SpeedCount * 0.1);
    }
    else
    {
        d = shortest + BurstByte * 0.01 * (LONGEST_BURST_S - shortest);
    }
    const double burst = std::min(std::max(shortest, d), LONGEST_BURST_S);
    uint32_t n = PingMath::ToUnsigned(0.5 + burst * sum);
    if (n % 2 != 0)
    {
        ++n;
    }
    Burst.m_HalfCycles = n;
    Burst.m_Seconds = n / sum;
    Burst.m_Percent = PingMath::ToByte(Burst.m_Seconds * 97656.25);
    return true;
}

int CCalculateBurstLength::Calculate(CDatabasePingMetaData* MetaData, uint16_t SpeedCount, IOSSFactory* Factory)
{
    Burst_T burst{};
    if (BurstFor(MetaData, MetaData->GetStartFreq(), MetaData->GetEndFreq(), SpeedCount, Factory, m_Fault, burst) != 0)
    {
        MetaData->SetNumberOfFullCycles(std::min(burst.m_HalfCycles, MAX_HALF_CYCLES) >> 1);
        MetaData->SetCurrentBurstLengthValueInSec(float(burst.m_Seconds));
        MetaData->SetCurrentBurstLengthAsPercent(burst.m_Percent);
    }
    return 1;
}

int CCalculateBurstLength::Calculate(CDatabaseLumekoPingMetaData* MetaData, uint16_t SpeedCount, IOSSFactory* Factory)
{
    Burst_T burst{};
    if (BurstFor(MetaData, MetaData->GetStartFreq() * HZ_PER_BAND_UNIT, MetaData->GetEndFreq() * HZ_PER_BAND_UNIT,
                 SpeedCount, Factory, m_Fault, burst) != 0)
    {
        MetaData->SetBurstLengthInFullCycles(std::min(burst.m_HalfCycles, MAX_HALF_CYCLES) >> 1);
        MetaData->SetCurrentBurstLengthValueInSec(float(burst.m_Seconds));
        MetaData->SetCurrentBurstLengthAsPercent(burst.m_Percent);
    }
    return 1;
}
