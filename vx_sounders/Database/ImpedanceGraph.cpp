#include "ImpedanceGraph.h"

namespace
{

// Impedance of one column at Frequency: linear between the bracketing
// points, extrapolated below point 0, point 5's value above point 5.
double ColumnImpedance(const ImpedanceGraph_T& Graph, unsigned Column, unsigned Frequency)
{
    unsigned upper = IMPEDANCE_GRAPH_POINTS - 1;
    unsigned lower = upper;
    for (unsigned k = 1; k < IMPEDANCE_GRAPH_POINTS; ++k)
    {
        if (Graph.At(k, Column).m_Frequency >= Frequency)
        {
            lower = k - 1;
            upper = k;
            break;
        }
    }
    const ImpedancePoint_T& lo = Graph.At(lower, Column);
    const ImpedancePoint_T& hi = Graph.At(upper, Column);
    if (lo.m_Frequency == hi.m_Frequency)
    {
        return lo.m_Impedance;
    }
    const double zLo = lo.m_Impedance;
    const double zHi = hi.m_Impedance;
    const double fLo = lo.m_Frequency;
    const double fHi = hi.m_Frequency;
    return zLo + (zHi - zLo) * (static_cast<double>(Frequency) - fLo) / (fHi - fLo);
}

}

namespace ImpedanceGraph
{

uint16_t Interpolate(const ImpedanceGraph_T& Graph, unsigned Frequency, int Temperature)
{
    // Columns hold 0, 20, 40 and 60 degrees C (0.01 degree units).
    unsigned lowerColumn = 0;
    int lowerTemperature = 0;
    int working = Temperature;
    if (Temperature < 0)
    {
        working = 0;
    }
    else if (Temperature < 2000)
    {
        lowerColumn = 0;
        lowerTemperature = 0;
    }
    else if (Temperature < 4000)
    {
        lowerColumn = 1;
        lowerTemperature = 2000;
    }
    else
    {
        lowerColumn = 2;
        lowerTemperature = 4000;
        if (Temperature > 6000)
        {
            working = 6000;
        }
    }
    const double zLower = ColumnImpedance(Graph, lowerColumn, Frequency);
    const double zUpper = ColumnImpedance(Graph, lowerColumn + 1, Frequency);
    const double value = zLower + (zUpper - zLower) * (working - lowerTemperature) / 2000.0 + 0.5;

    // An extrapolation can leave the 16-bit range: saturate, never wrap.
    if (!(value > 0.0))
    {
        return 0;
    }
    if (value >= 65535.0)
    {
        return 65535;
    }
    return static_cast<uint16_t>(value);
}

void FrequencyRange(const ImpedanceGraph_T& Graph, uint16_t& Low, uint16_t& High)
{
    Low = Graph.At(0, 0).m_Frequency;
    High = Graph.At(IMPEDANCE_GRAPH_POINTS - 1, 0).m_Frequency;
    for (unsigned c = 1; c < IMPEDANCE_GRAPH_COLUMNS; ++c)
    {
        const uint16_t low = Graph.At(0, c).m_Frequency;
        const uint16_t high = Graph.At(IMPEDANCE_GRAPH_POINTS - 1, c).m_Frequency;
        if (low != NO_FREQUENCY && (Low == NO_FREQUENCY || low >= Low))
        {
            Low = low;
        }
        if (high != NO_FREQUENCY && (High == NO_FREQUENCY || high < High))
        {
            High = high;
        }
    }
}

bool IsBroadbandRange(uint16_t Low, uint16_t High)
{
    uint16_t width = static_cast<uint16_t>(High - Low);
    if (width == 0)
    {
        width = 1;
    }
    const uint16_t centre = static_cast<uint16_t>(Low + width / 2);
    return centre / width <= 4;
}

}
