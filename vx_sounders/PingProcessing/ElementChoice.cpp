#include "ElementChoice.h"

#include "CachedSamplingSteps.h"
#include "DatabaseAlgorithmSettings.h"
#include "DatabaseFPGACache.h"
#include "DatabaseSystemSettingsMessage.h"
#include "DatabaseTransducerIdMessage.h"
#include "DatabaseVX570PingMetaData.h"
#include "FrequencySteps.h"
#include "PingMath.h"
#include "Ruved4PingParameters.h"

#include <algorithm>

namespace
{

const uint8_t CHOICE_FM_CHIRP = 1;
const uint8_t AUTO_ON = 1;

bool ValidBand(uint16_t Low, uint16_t High)
{
    return Low != 0 && High != 0 && Low != NO_FREQUENCY && High != NO_FREQUENCY;
}

}

void CElementChoice::Survey(const CDatabaseTransducerIdMessage* Transducer, int32_t WorkingDepth, double Factor)
{
    m_Reaching = 0;
    m_Larger = NO_ELEMENT;
    m_FirstReaching = NO_ELEMENT;
    for (int e = 0; e < 2; ++e)
    {
        Element_T& element = m_Elements[e];
        element = Element_T();
        uint16_t low = 0;
        uint16_t high = 0;
        Transducer->GetFrequencyRange(e, low, high);
        if (!ValidBand(low, high))
        {
            continue;
        }
        element.m_Centre = uint16_t((uint32_t(low) + high) >> 1);
        element.m_Power = Transducer->GetPower(e);
        element.m_Range = CCalculateDetectionRange::Calculate(element.m_Centre, element.m_Power, Factor);
        if (element.m_Range > WorkingDepth)
        {
            ++m_Reaching;
            if (m_FirstReaching == NO_ELEMENT)
            {
                m_FirstReaching = uint8_t(e);
            }
        }
    }
    if (m_Elements[0].m_Range > 0)
    {
        m_Larger = 0;
    }
    if (m_Elements[1].m_Range > m_Elements[0].m_Range)
    {
        m_Larger = 1;
    }
}

uint8_t CElementChoice::Choose(uint8_t Pci, uint8_t AutoFreq, uint8_t ManualElement, uint8_t RecordElement,
                               uint16_t RecordCentre, int32_t DepthChange, int32_t WorkingDepth,
                               const CDatabaseTransducerIdMessage* Transducer, double Factor)
{
    const int slot = Pci < CONFIGURATION_COUNT ? Pci : 0;
    if (AutoFreq != AUTO_ON)
    {
        m_Automatic[slot] = 0;
        return ManualElement;
    }
    if (RecordElement != 255 && RecordCentre != NO_CENTRE && m_Automatic[slot] != 0)
    {
        const int32_t r = CCalculateDetectionRange::Calculate(RecordCentre, Transducer->GetPower(RecordElement), Factor);
        const bool deeperThanReach = DepthChange < 0 && int64_t(r) + HYSTERESIS_CM < WorkingDepth;
        const bool shallowerThanReach = DepthChange > 0 && WorkingDepth < int64_t(r) - HYSTERESIS_CM;
        if (!deeperThanReach && !shallowerThanReach)
        {
            return RecordElement;
        }
    }
    m_Automatic[slot] = 1;
    if (m_Reaching == 0)
    {
        return m_Larger;
    }
    if (m_Reaching == 1)
    {
        return m_FirstReaching;
    }
    return m_Elements[0].m_Centre > m_Elements[1].m_Centre ? 0 : 1;  // element 1 on equal centres
}

bool ComputeCachedBand(uint16_t Low, uint16_t High, uint8_t Position, uint16_t Bandwidth, bool Fm,
                       CachedBand_T& Band)
{
    if (High <= Low)
    {
        return false;  // an empty band has no position within it
    }
    const uint32_t diff = uint32_t(High) - Low;
    const uint32_t cf = Low + Position * diff / 100;
    const uint32_t f = std::min<uint32_t>(std::max<uint32_t>(cf, Low), High);
    const uint8_t g = uint8_t((f - Low) * 100 / diff);
    const uint8_t h = uint8_t(g <= 50 ? 2 * g : 2 * (100 - g));
    const uint16_t l = h != 0 ? std::min<uint16_t>(uint16_t(h * diff / 100), Bandwidth) : 0;
    const uint16_t m = uint16_t(l >> 1);
    int32_t start = 0;
    int32_t end = 0;
    if (Fm)
    {
        start = Low;
        Band.m_Centre = uint16_t(Low + m);
        end = Low + l;
    }
    else
    {
        start = int32_t(f) - m;
        Band.m_Centre = uint16_t(f);
        end = int32_t(f) + m;
    }
    Band.m_Start = uint16_t(std::max<int32_t>(start, Low));
    Band.m_End = uint16_t(std::min<int32_t>(end, High));
    Band.m_Bandwidth = l;
    Band.m_FrequencyPercent = g;
    Band.m_BandwidthPercent = uint8_t(l != 0 ? l * 100 / diff : 0);
    return true;
}

template <typename RECORD>
int CCalculateFrequencies::Frequencies(const CDatabaseSystemSettingsMessage* Settings,
                                             const CDatabaseTransducerIdMessage* Transducer,
                                             const Ruved4PingParameters_T& Parameters,
                                             const CDatabaseAlgorithmSettings* Algorithm, uint8_t Element,
                                             RECORD* Record, IOSSFactory* Factory)
{
    uint16_t low = NO_FREQUENCY;
    uint16_t high = NO_FREQUENCY;
    Transducer->GetFrequencyRange(Element, low, high);
    if (!ValidBand(low, high))
    {
        // No usable element: the previous frequencies stay.
        m_Fault.Report(Factory, "CCalculateFrequencies::Calculate", "No element with a frequency band, frequencies kept");
        return 0;
    }
    const int band = PickFilterBand(low, high);
    int changed = Record->SetFilterBandSettings(BASEBAND_FILTER_BANDS[band]);
    const uint16_t diff = PingMath::BandClamp(int32_t(high) - int32_t(low));
    uint8_t position = 0;
    uint16_t bandwidth = 0;
    const bool fm = Parameters.FM == CHOICE_FM_CHIRP;
    if (fm)
    {
        position = 50;
        if (CDatabaseTransducerIdMessage::IsBroadband())
        {
            if (Parameters.AutoBandwidth == AUTO_ON)
            {
                const double depth = std::min<double>(Record->GetWorkingDepth(), 25000);
                const uint16_t span = PingMath::ToUnsigned16(std::max(1 - depth * 4e-5, 0.05) * diff);
                bandwidth = PingMath::ToUnsigned16(Algorithm->Settings().m_BandwidthPercent * 0.01 * span);
            }
            else
            {
                bandwidth = uint16_t(Parameters.ManualBandwidth * uint32_t(diff) / 100);
            }
        }
    }
    else
    {
        position = Settings->Get(Element == 1 ? SystemSettingsLayout::FREQUENCY_POSITION_B
                                              : SystemSettingsLayout::FREQUENCY_POSITION_A);
    }
    CachedBand_T result{};
    if (!ComputeCachedBand(low, high, position, bandwidth, fm, result))
    {
        m_Fault.Report(Factory, "CCalculateFrequencies::Calculate", "Element band is empty, frequencies kept");
        return changed;
    }
    m_Fault.Clear();
    changed |= Record->SetFrequencies(result.m_Centre, result.m_Bandwidth, result.m_Start, result.m_End,
                                      result.m_FrequencyPercent, result.m_BandwidthPercent);
    return changed != 0 ? 1 : 0;
}

int CCalculateFrequencies::Calculate(const CDatabaseSystemSettingsMessage* Settings,
                                           const CDatabaseTransducerIdMessage* Transducer,
                                           const Ruved4PingParameters_T& Parameters,
                                           const CDatabaseAlgorithmSettings* Algorithm, VXSounderType_T SounderType,
                                           CDatabaseFPGACache* Cache, IOSSFactory* Factory)
{
    const double factor = SounderType == PRODUCT_TYPE_VX370 ? VX370_RANGE_FACTOR : OTHER_RANGE_FACTOR;
    const int32_t depth = Cache->GetWorkingDepth();
    m_Choice.Survey(Transducer, depth, factor);
    const uint8_t element =
        m_Choice.Choose(Parameters.PCI, Parameters.AutoFreq, Parameters.XdcrE, Cache->GetSelectedElement(),
                        Cache->GetBasebandCentreFreq(), Cache->GetWorkingDepthChange(), depth, Transducer, factor);
    int changed = Cache->SetSelectedElement(Parameters.PCI, element, Transducer->GetElementChannel(element));
    changed |= Frequencies(Settings, Transducer, Parameters, Algorithm, element, Cache, Factory);
    return changed != 0 ? 1 : 0;
}

int CCalculateFrequencies::Calculate(const CDatabaseSystemSettingsMessage* Settings,
                                           const CDatabaseTransducerIdMessage* Transducer,
                                           const Ruved4PingParameters_T& Parameters,
                                           const CDatabaseAlgorithmSettings* Algorithm,
                                           CDatabaseVX570PingMetaData* MetaData, IOSSFactory* Factory)
{
    const int32_t depth = MetaData->GetWorkingDepth();
    m_Choice.Survey(Transducer, depth, OTHER_RANGE_FACTOR);
    const uint8_t element = m_Choice.Choose(Parameters.PCI, Parameters.AutoFreq, Parameters.XdcrE,
                                            MetaData->GetSelectedElement(), MetaData->GetBasebandCentreFreq(),
                                            MetaData->GetWorkingDepthChange(), depth, Transducer, OTHER_RANGE_FACTOR);
    MetaData->SetSelectedElement(element);
    return Frequencies(Settings, Transducer, Parameters, Algorithm, element, MetaData, Factory);
}
