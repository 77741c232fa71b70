#ifndef CALCULATE_CORRELATION_FILTER_H
#define CALCULATE_CORRELATION_FILTER_H

// Matched-filter replica of the transmitted pulse at baseband, windowed,
// quantised to 16-bit pairs and time-reversed, with the shift and scale that
// normalise the filter output by the replica's energy.

#include "IOSSFactory.h"
#include "StepFault.h"
#include "PingProcessingTypes.h"

#include <cstdint>

class CDatabaseFPGACache;
class CDatabaseLumekoPingMetaData;
class CDatabaseVX570PingMetaData;

enum WindowType_T
{
    WINDOW_RECTANGULAR = 0,
    WINDOW_RECTANGULAR_1 = 1,
    WINDOW_HANN = 2,
    WINDOW_SINE = 3,
    WINDOW_COSINE_TAPER_10 = 4,
    WINDOW_HAMMING = 5,
    WINDOW_BLACKMAN = 6,
    WINDOW_KAISER = 9
};

// Window value at X in [0, 1]; Parameter is the Kaiser attenuation in dB.
double CalculateWindow(int Type, double Parameter, double X);
// Kaiser beta of an attenuation in dB (its absolute value used).
double KaiserBeta(double Attenuation_dB);

class CCalculateCorrelationFilter
{
public:
    static constexpr double KAISER_ATTENUATION_DB = 55.0;
    static constexpr int LUMEKO_STEP = 18;
    static constexpr double LUMEKO_SAMPLE_RATE_HZ = 2958333.3333333335;  // 71 MHz / 24
    static constexpr uint8_t SILENT_DOWN_SHIFT = 36;  // k = 49: the smallest energies
    static constexpr int FIRST_SHIFT_EXPONENT = 49;
    static constexpr int SHIFT_BIAS = 13;

    // Step: decimation; frequencies in Hz; burst in s. A burst of 0 or
    // less, a step of 0 or a sample rate of 0 is refused: false, Result
    // untouched.
    static bool BuildReplica(int Step, double StartHz, double EndHz, double SampleRate_Hz, double Burst_s,
                             CorrelationFilterSettings_T& Result);

    // Lumeko: built on every call from the metadata; a refused replica
    // keeps the stored table and is reported. Returns 1.
    int Calculate(CDatabaseLumekoPingMetaData* MetaData, IOSSFactory* Factory);
    // VX370, VX470, VX570: rebuilt when the frequencies, filter band, table
    // or burst changed; the change result of SetCorrelationTable, else 0.
    int Calculate(CDatabaseFPGACache* Cache, IOSSFactory* Factory);
    int Calculate(CDatabaseVX570PingMetaData* MetaData, IOSSFactory* Factory);

private:
    CStepFault m_Fault;
    // Each replica is built here and copied into the record; both keep
    // their capacity, so a ping allocates nothing once the longest replica
    // was built.
    CorrelationFilterSettings_T m_Replica{};
};

#endif
