#ifndef ELEMENT_CHOICE_H
#define ELEMENT_CHOICE_H

// Element choice of the VX370, VX470 and VX570 frequency step: which
// transducer element pings (automatically by detection range, with
// hysteresis), and the start, centre and end frequency and bandwidth within
// the element's band. Frequencies in band units (100 Hz).

#include <cstdint>

class CDatabaseTransducerIdMessage;

class CElementChoice
{
public:
    static constexpr int CONFIGURATION_COUNT = 32;
    static constexpr uint8_t NO_ELEMENT = 2;
    static constexpr uint16_t NO_CENTRE = 0xFFFF;
    static constexpr int32_t HYSTERESIS_CM = 1000;

    struct Element_T
    {
        uint16_t m_Centre = NO_CENTRE;  // band units
        uint32_t m_Power = 0;           // W
        int32_t m_Range = 0;            // cm
    };

    // The element band statistics from the transducer for a working depth.
    void Survey(const CDatabaseTransducerIdMessage* Transducer, int32_t WorkingDepth, double Factor);
    // The element to ping: kept from the last automatic choice unless the
    // depth moved past its range with hysteresis, else chosen afresh.
    uint8_t Choose(uint8_t Pci, uint8_t AutoFreq, uint8_t ManualElement, uint8_t RecordElement,
                   uint16_t RecordCentre, int32_t DepthChange, int32_t WorkingDepth,
                   const CDatabaseTransducerIdMessage* Transducer, double Factor);

    const Element_T& GetElement(int Index) const { return m_Elements[Index]; }

private:
    Element_T m_Elements[2];
    int m_Reaching = 0;               // elements whose range exceeds the working depth
    uint8_t m_Larger = NO_ELEMENT;    // element with the larger range
    uint8_t m_FirstReaching = NO_ELEMENT;
    uint8_t m_Automatic[CONFIGURATION_COUNT] = {};
};

// Start, centre, end, bandwidth and percents within [Low, High].
struct CachedBand_T
{
    uint16_t m_Start;
    uint16_t m_Centre;
    uint16_t m_End;
    uint16_t m_Bandwidth;
    uint8_t m_FrequencyPercent;
    uint8_t m_BandwidthPercent;
};

// FM: the sweep from the bottom of the band over at most Bandwidth; CW:
// the single frequency at Position percent of the band. False when the band
// is empty (High not above Low).
bool ComputeCachedBand(uint16_t Low, uint16_t High, uint8_t Position, uint16_t Bandwidth, bool Fm,
                       CachedBand_T& Band);

#endif
