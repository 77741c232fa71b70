/*
 * Inline builders of fixed cache and filter metadata values. Correlation gets its coefficient list
 * from Coefficients; the other builders stand alone. Each parameter changes one value and the rest
 * stays constant, so two calls with different arguments give inputs that differ in a known place.
 */
#ifndef FPGA_CACHE_TEST_SUPPORT_H
#define FPGA_CACHE_TEST_SUPPORT_H

// Shared inputs of the FPGA cache and VX570 metadata tests.

#include "PingProcessingTypes.h"
#include "RecordFixtures.h"

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace fpgatest
{

// Band 1 of the receive filter band table.
inline BasebandFilterBand_T MiddleBand()
{
    BasebandFilterBand_T band;
    // Any field not assigned below reads as zero instead of an indeterminate value.
    std::memset(&band, 0, sizeof(band));
    band.m_BandIndex = 1;
    band.m_FilterNumber = 2;
    band.m_InputSampleRate_Hz = 1082000.0;
    band.m_Decimation = 12;
    band.m_OutputSampleRate_Hz = 90166.5;
    band.m_BandEdge1_Hz = 20000.0;
    band.m_BandEdge2_Hz = 30000.25;
    band.m_Scaling = 3;
    band.m_Factor = 1.0;
    band.m_FilterLength = 126;
    return band;
}

inline std::vector<ChirpTableEntry_T> Chirp(int16_t FirstPulse)
{
    return {{FirstPulse, 7}, {100, 0}};
}

inline std::vector<TVGTableEntry_T> Tvg(uint8_t FirstValue)
{
    return {{1, FirstValue}, {255, 254}};
}

inline std::vector<CorrelationFilterCoefficientSet_T> Coefficients(int16_t FirstQ)
{
    // Both ends of the int16_t range are present, so a lost sign or width would show.
    return {{-32768, FirstQ}, {32767, -1}};
}

inline CorrelationFilterSettings_T Correlation(int16_t FirstQ, uint8_t DownShift, double ScaleFactor, uint8_t Scaling)
{
    CorrelationFilterSettings_T settings;
    settings.m_Coefficients = Coefficients(FirstQ);
    settings.m_DownShift = DownShift;
    settings.m_ScaleFactor = ScaleFactor;
    settings.m_Scaling = Scaling;
    return settings;
}

using dbtest::Lines;

}

#endif
