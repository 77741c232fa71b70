#ifndef CALCULATE_TVG_TABLE_H
#define CALCULATE_TVG_TABLE_H

// The time-varied-gain table: the builder from a gain curve, and the step of
// the VX370, VX470 (FPGA cache) and VX570 (ping metadata), which keeps the
// inputs of the last table per ping configuration index.

#include "PingProcessingTypes.h"

#include <cstdint>
#include <vector>

class CDatabaseAlgorithmSettings;
class CDatabaseFPGACache;
class CDatabaseVX570PingMetaData;
struct Ruved4PingParameters_T;

class CCalculateTVGTable
{
public:
    struct CurvePoint_T
    {
        double m_X_m;   // metres
        double m_Gain;  // 0..255
    };
    // The table of a piecewise-linear gain curve (points sorted by x) in
    // steps of StepLength_m, at most TVG_TABLE_MAX_ENTRIES entries. The step
    // count comes from the last point and is honoured even when it is 0.
    static std::vector<TVGTableEntry_T> BuildTable(const std::vector<CurvePoint_T>& Curve, double StepLength_m);
    // The flat table of a TVG percent (0..100, clamped).
    static std::vector<TVGTableEntry_T> FlatTable(double Percent, double StepLength_m);

    static constexpr int CONFIGURATION_COUNT = 32;
    static constexpr int CONVERTER_MODE_ON = 1;

    // RescaleManual: the VX370 and VX470 rescale the manual level in
    // converter mode 1. Returns the change result of SetTVGTable, 0 when
    // nothing needed a new table.
    int Calculate(uint16_t SpeedCount, const Ruved4PingParameters_T& Parameters,
                  const CDatabaseAlgorithmSettings* Algorithm, int ConverterMode, CDatabaseFPGACache* Cache);
    int Calculate(uint16_t SpeedCount, const Ruved4PingParameters_T& Parameters,
                  const CDatabaseAlgorithmSettings* Algorithm, CDatabaseVX570PingMetaData* MetaData);

    double GetStepLength() const { return m_StepLength_m; }

private:
    template <typename RECORD>
    int Build(uint16_t SpeedCount, const Ruved4PingParameters_T& Parameters,
              const CDatabaseAlgorithmSettings* Algorithm, uint8_t Manual, RECORD* Record);

    struct Inputs_T
    {
        uint8_t m_Manual = 0;
        uint8_t m_Auto = 1;
        int32_t m_WorkingDepth = INT32_MIN;  // cm
    };
    Inputs_T m_Inputs[CONFIGURATION_COUNT];
    double m_Speed = 0.0;         // m/s of the last table
    double m_StepLength_m = 0.0;  // TVG step
    bool m_Force = true;          // the first call builds a table
};

#endif
