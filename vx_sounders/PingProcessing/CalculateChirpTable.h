#ifndef CALCULATE_CHIRP_TABLE_H
#define CALCULATE_CHIRP_TABLE_H

// Transmit pulse descriptions: the half-cycle table of the switched
// transmitters and the Lumeko phase-accumulator words.

#include "IOSSFactory.h"
#include "StepFault.h"
#include "PingProcessingTypes.h"

#include <cstdint>
#include <vector>

class CDatabaseFPGACache;
class CDatabaseLumekoPingMetaData;
class CDatabaseVX570PingMetaData;
struct Ruved4PingParameters_T;

class CCalculateChirpTable
{
public:
    static constexpr double PULSE_WIDTH_FRACTION = 0.6;
    static constexpr uint16_t NEGATIVE_HALF_CYCLE = 0x0800;  // bit 11 of the pulse word
    static constexpr int32_t MIN_PULSE_WORD = 2;             // a pulse lasts at least 3 ticks
    static constexpr int32_t MAX_PULSE_WORD = 2047;
    static constexpr double LUMEKO_CLOCK_HZ = 71000000.0;

    // The table of HalfCycles half-cycles (at most CHIRP_TABLE_MAX_ENTRIES)
    // of a sweep StartHz..EndHz (constant StartHz when EndHz <= StartHz)
    // lasting Burst_s, in ticks of Clock_Hz. A start frequency, burst or
    // clock of 0 or less is refused: false, Table untouched.
    static bool BuildTable(double StartHz, double EndHz, uint32_t HalfCycles, double Burst_s, double Clock_Hz,
                           int WindowType, std::vector<ChirpTableEntry_T>& Table);

    struct LumekoWords_T
    {
        uint32_t m_StartFreq;  // phase step per 71 MHz tick of a 32-bit accumulator
        uint32_t m_Increment;  // change of that step per tick, scaled by 2^16
    };
    // Start and End in band units (100 Hz); FullCycles of the burst. A
    // frequency of 0 is refused: false, Words untouched.
    static bool LumekoWords(uint16_t Start, uint16_t End, uint32_t FullCycles, LumekoWords_T& Words);

    // Lumeko: the two words into the metadata; a refused computation keeps
    // the stored words and is reported. Returns 1.
    int Calculate(CDatabaseLumekoPingMetaData* MetaData, IOSSFactory* Factory);
    // VX370, VX470, VX570: rebuilt when the frequencies, the burst or the
    // table changed (Kaiser window for FM pings); the change result of
    // SetChirpTable, 0 when nothing was rebuilt.
    int Calculate(const Ruved4PingParameters_T& Parameters, CDatabaseFPGACache* Cache, IOSSFactory* Factory);
    int Calculate(const Ruved4PingParameters_T& Parameters, CDatabaseVX570PingMetaData* MetaData,
                  IOSSFactory* Factory);

private:
    CStepFault m_Fault;
};

#endif
