#ifndef IMPEDANCE_GRAPH_H
#define IMPEDANCE_GRAPH_H

#include <cstdint>

// One element's impedance over frequency at four temperatures: 6 points x
// 4 columns (0, 20, 40, 60 degrees C); point p of column c is entry
// p * 4 + c. Point 0 is the lower -3 dB frequency, point 5 the upper one.
constexpr unsigned IMPEDANCE_GRAPH_POINTS = 6;
constexpr unsigned IMPEDANCE_GRAPH_COLUMNS = 4;

// A frequency that is not there: a point the graph does not have, and what
// the transducer record gives for an element without a frequency or range.
constexpr uint16_t NO_FREQUENCY = 65535;

struct ImpedancePoint_T
{
    uint16_t m_Frequency;  // 100 Hz units
    uint16_t m_Impedance;  // ohms
};

struct ImpedanceGraph_T
{
    ImpedancePoint_T m_Points[IMPEDANCE_GRAPH_POINTS * IMPEDANCE_GRAPH_COLUMNS];

    ImpedancePoint_T& At(unsigned Point, unsigned Column) { return m_Points[Point * IMPEDANCE_GRAPH_COLUMNS + Column]; }
    const ImpedancePoint_T& At(unsigned Point, unsigned Column) const
    {
        return m_Points[Point * IMPEDANCE_GRAPH_COLUMNS + Column];
    }
};

namespace ImpedanceGraph
{
// Impedance at Frequency (100 Hz units) and Temperature (0.01 degrees C,
// clamped to 0..60 degrees), interpolated linearly in frequency within each
// bracketing column and then in temperature; extrapolated below point 0,
// held at point 5 above it. Saturates to 0..65535.
uint16_t Interpolate(const ImpedanceGraph_T& Graph, unsigned Frequency, int Temperature);

// The -3 dB band that holds at every temperature: the highest lower point
// and the lowest upper point; NO_FREQUENCY entries are skipped.
void FrequencyRange(const ImpedanceGraph_T& Graph, uint16_t& Low, uint16_t& High);

// True when the centre frequency is less than five times the bandwidth.
bool IsBroadbandRange(uint16_t Low, uint16_t High);
}

#endif
