/*
 * Holds the default values, the setters and the text dump of the settings record. A setter passes
 * its new value to a ChangeFlagCache helper, which compares it with the cached one, stores it and
 * reports whether it changed. Setters of a flagged register group also pass the flag bit, so that
 * the Has...Changed getters can be asked later. The constructor starts from defaults with the
 * flags set and has the dump file created through writeDB. No setter calls writeDB, so the file
 * shows later settings only after another writeDB call.
 */
#include "DatabaseVX570PingMetaData.h"

#include "EventCodes.h"
#include "PingMetaDataCommon.h"
#include "FpgaTableDump.h"

#include <climits>
#include <string>

using ChangeFlagCache::CompareAndStore;
using ChangeFlagCache::StoreFollowing;
using ChangeFlagCache::WrappingDifference;

namespace
{

// The struct gives its scalars no initial values, so each one must be assigned here. A new scalar
// field left out would be indeterminate when a setter compares it or writeDB prints it. The three
// tables need no line because a vector starts empty.
VX570PingMetaData_T DefaultRecord(uint8_t Element)
{
    VX570PingMetaData_T r;
    // With the flags set from the start, the Has...Changed getters answer true before a setter has
    // run, so the first programming pass covers those groups too.
    r.m_Flags.SetAll();
    // INT32_MIN marks "no depth yet"; 0 could be mistaken for a depth of 0 cm.
    r.m_WorkingDepth = INT32_MIN;
    r.m_WorkingDepthChange = 0;
    r.m_RequestedDepth = INT32_MIN;
    // The uint16_t maximum, 6553.5 kHz in 100 Hz units, so a first SetFrequencies with a usual
    // centre or bandwidth differs from it.
    r.m_CentreFreq = 65535;
    r.m_Bandwidth = 65535;
    r.m_CurrentFrequencyPercent = 0;
    r.m_CurrentBandwidthPercent = 0;
    r.m_StartFreq_Hz = 0.0;
    r.m_EndFreq_Hz = 0.0;
    r.m_SelectedElement = Element;
    // 4 sets bit 2 alone, so bit 6, which the ping task reads, starts clear.
    r.m_SettingsFlags = 4;
    r.m_CalculatedBoostLevel = 0;
    r.m_NumberOfSamplesToReceive = 0;
    r.m_ADCFrequency = FPGA_ADC_FREQUENCY_NOT_SET;
    r.m_TransmitPower = 0;
    r.m_TransmitPowerPercent = 0;
    r.m_TransducerImpedance = 0;
    r.m_SampleDelay = 0;
    r.m_CurrentBurstLengthValueInSec = 0.0;
    r.m_ChirpTableEntryCount = 0;
    r.m_CurrentBurstLengthAsPercent = 0;
    r.m_NumberOfSamplesToProcess = 0;
    r.m_FilterDelay = 0;
    r.m_BurstLengthInSamples = 0;
    // The three scales start at 100 percent, the neutral value, where 0 would mean nothing at all.
    r.m_AuxScalePercent = 100;
    r.m_PowerScalePercent = 100;
    r.m_BurstLengthScalePercent = 100;
    // GetDecimationDivisor turns 9 into 10. The filter bands use 24, 12 or 6, so the first band
    // selected differs from this default.
    r.m_BasebandFilterSubSample = 9;
    r.m_FilterSelection = 0;
    r.m_CorrelationDownShift = 0;
    r.m_BasebandFilterScaling = 0;
    r.m_CorrelationScaleFactor = 0.0;
    r.m_BandFactor = 0.0;
    // Band indexes start at 0, so "none" needs a negative value.
    r.m_BasebandFilterSelection = -1;
    r.m_SampleRate_Hz = 0.0;
    r.m_BandOutputRate_Hz = 0.0;
    r.m_BandEdge1_Hz = 0.0;
    r.m_BandEdge2_Hz = 0.0;
    r.m_BasebandFilterLength = 0;
    r.m_CorrelationScaling = 0;
    r.m_DistancePerSample_m = 0.0;
    r.m_TVGGainLevel = 0;
    r.m_SubSampleRate = 0;
    r.m_SubSampleMode = FPGA_SUBSAMPLE_MODE_DEFAULT;
    r.m_SubSampleThreshold = 32767;
    return r;
}

}

const char* const CDatabaseVX570PingMetaData::CLASS_NAME = "CDatabaseVX570PingMetaData";

// ElementIndex must be below 256: the file name is made from the full value, while the record and
// m_ElementIndex keep its low 8 bits, so 257 would be stored as 1.
CDatabaseVX570PingMetaData::CDatabaseVX570PingMetaData(IOSSFactory* Factory, unsigned ElementIndex)
    : CTextDumpRecord(Factory, CLASS_NAME, PingMetaDataText::FileName(ElementIndex)),
      m_Factory(Factory),
      m_Record(DefaultRecord(static_cast<uint8_t>(ElementIndex))),
      m_UnitADCFrequency(FPGA_ADC_FREQUENCY_CODE_3),
      m_FpgaClock_Hz(FPGA_CLOCK_HZ),
      m_FpgaCommandByte(0),
      m_ElementIndex(static_cast<uint8_t>(ElementIndex))
{
    // Runs in the body because writeDB reads m_Record, which is initialised only after the base
    // class.
    CreateIfMissing([this]() { return writeDB(); });
}

CDatabaseVX570PingMetaData::~CDatabaseVX570PingMetaData()
{
    // The factory belongs to the caller, so the pointer is dropped and nothing is deleted.
    m_Factory = nullptr;
}

int CDatabaseVX570PingMetaData::SetWorkingDepth(int32_t Depth_cm)
{
    // The old depth must be read before StoreFollowing overwrites it.
    int32_t old = m_Record.m_WorkingDepth;
    int changed = StoreFollowing(m_Record.m_WorkingDepth, Depth_cm, m_Record.m_Flags, VX570_FLAG_WORKING_DEPTH);
    // Going from 1000 to 1200 cm gives -200, and repeating 1200 gives 0. Before the first depth
    // the old value is INT32_MIN, and subtracting a positive depth from that does not fit an
    // int32_t, hence the wrapping helper.
    m_Record.m_WorkingDepthChange = changed != 0 ? WrappingDifference(old, Depth_cm) : 0;
    return changed;
}

int CDatabaseVX570PingMetaData::SetRequestedDepth(int32_t Depth_cm)
{
    return StoreFollowing(m_Record.m_RequestedDepth, Depth_cm, m_Record.m_Flags, VX570_FLAG_REQUESTED_DEPTH);
}

int CDatabaseVX570PingMetaData::SetFrequencies(uint16_t CentreFreq, uint16_t Bandwidth, int StartFreq,
                                               uint16_t EndFreq, uint8_t FrequencyPercent, uint8_t BandwidthPercent)
{
    return ChangeFlagCache::StoreFrequencies(m_Record, m_Record.m_Flags, VX570_FLAG_FREQUENCIES, CentreFreq, Bandwidth,
                                             StartFreq, EndFreq, FrequencyPercent, BandwidthPercent);
}

// The result tells whether the frequencies changed, not whether the outputs were filled: the copy
// is made before the flag is tested, in both cases.
bool CDatabaseVX570PingMetaData::GetStartAndEndFreq(double* StartFreq_Hz, double* EndFreq_Hz) const
{
    ChangeFlagCache::CopyFrequencyRange(m_Record, StartFreq_Hz, EndFreq_Hz);
    return m_Record.m_Flags.Test(VX570_FLAG_FREQUENCIES);
}

int CDatabaseVX570PingMetaData::SetCalculatedBoostLevel(const uint8_t& Level)
{
    return StoreFollowing(m_Record.m_CalculatedBoostLevel, Level, m_Record.m_Flags, VX570_FLAG_BOOST_LEVEL);
}

int CDatabaseVX570PingMetaData::SetNumberOfSamplesToReceive(const int32_t& Samples)
{
    return StoreFollowing(m_Record.m_NumberOfSamplesToReceive, Samples, m_Record.m_Flags,
                          VX570_FLAG_SAMPLES_TO_RECEIVE);
}

// Shares its flag with SetFilterBandSettings, so the flag reflects whichever of the two ran last.
// The same goes for the decimation and scaling setters below.
int CDatabaseVX570PingMetaData::SetADCFrequency(const int32_t& Frequency)
{
    return StoreFollowing(m_Record.m_ADCFrequency, Frequency, m_Record.m_Flags, VX570_FLAG_ADC_FREQUENCY);
}

int CDatabaseVX570PingMetaData::SetBasebandFilterSubSample(const int32_t& SubSample)
{
    return StoreFollowing(m_Record.m_BasebandFilterSubSample, SubSample, m_Record.m_Flags,
                          VX570_FLAG_BASEBAND_DECIMATION);
}

int CDatabaseVX570PingMetaData::SetBasebandFilterScaling(const uint8_t& Scaling)
{
    return StoreFollowing(m_Record.m_BasebandFilterScaling, Scaling, m_Record.m_Flags, VX570_FLAG_BASEBAND_SCALING);
}

// The setters in this block have no change flag. Their return value is the only sign of a change,
// so a caller that ignores it cannot ask again later.
int CDatabaseVX570PingMetaData::SetFilterSelection(const uint8_t& Selection) { return CompareAndStore(m_Record.m_FilterSelection, Selection); }
int CDatabaseVX570PingMetaData::SetCorrelationDownShift(const uint8_t& DownShift) { return CompareAndStore(m_Record.m_CorrelationDownShift, DownShift); }
int CDatabaseVX570PingMetaData::SetBandFactor(const double& Factor) { return CompareAndStore(m_Record.m_BandFactor, Factor); }
int CDatabaseVX570PingMetaData::SetTransmitPower(uint16_t Power) { return CompareAndStore(m_Record.m_TransmitPower, Power); }
int CDatabaseVX570PingMetaData::SetTransmitPowerPercent(uint8_t Percent) { return CompareAndStore(m_Record.m_TransmitPowerPercent, Percent); }
int CDatabaseVX570PingMetaData::SetAuxScalePercent(uint8_t Percent) { return CompareAndStore(m_Record.m_AuxScalePercent, Percent); }
int CDatabaseVX570PingMetaData::SetPowerScalePercent(uint8_t Percent) { return CompareAndStore(m_Record.m_PowerScalePercent, Percent); }
int CDatabaseVX570PingMetaData::SetBurstLengthScalePercent(uint8_t Percent) { return CompareAndStore(m_Record.m_BurstLengthScalePercent, Percent); }
int CDatabaseVX570PingMetaData::SetSampleDelay(int32_t Delay) { return CompareAndStore(m_Record.m_SampleDelay, Delay); }
// The cast brings Count to the type of the field. Counts above INT32_MAX would be stored as
// negative numbers.
int CDatabaseVX570PingMetaData::SetChirpTableEntryCount(uint32_t Count) { return CompareAndStore(m_Record.m_ChirpTableEntryCount, static_cast<int32_t>(Count)); }
int CDatabaseVX570PingMetaData::SetNumberOfSamplesToProcess(int32_t Samples) { return CompareAndStore(m_Record.m_NumberOfSamplesToProcess, Samples); }
int CDatabaseVX570PingMetaData::SetFilterDelay(int32_t Delay) { return CompareAndStore(m_Record.m_FilterDelay, Delay); }
int CDatabaseVX570PingMetaData::SetBurstLengthInSamples(int32_t Samples) { return CompareAndStore(m_Record.m_BurstLengthInSamples, Samples); }

int CDatabaseVX570PingMetaData::SetCurrentBurstLengthValueInSec(double Seconds)
{
    return StoreFollowing(m_Record.m_CurrentBurstLengthValueInSec, Seconds, m_Record.m_Flags, VX570_FLAG_BURST_LENGTH);
}

// Returns nothing, unlike most setters here; callers learn of a change from
// HasSubSampleRateChanged.
void CDatabaseVX570PingMetaData::SetSubSampleRate(uint8_t Rate)
{
    StoreFollowing(m_Record.m_SubSampleRate, Rate, m_Record.m_Flags, VX570_FLAG_SUBSAMPLE_RATE);
}

void CDatabaseVX570PingMetaData::SetSubSampleThreshold(uint16_t Threshold)
{
    StoreFollowing(m_Record.m_SubSampleThreshold, Threshold, m_Record.m_Flags, VX570_FLAG_SUBSAMPLE_THRESHOLD);
}

int CDatabaseVX570PingMetaData::SetFilterBandSettings(const BasebandFilterBand_T& Band)
{
    // Filled by position, so the order must match the members of FilterBandBits_T; swapped entries
    // would compile and raise the wrong register group's flag.
    static const ChangeFlagCache::FilterBandBits_T BITS = {VX570_FLAG_ADC_FREQUENCY, VX570_FLAG_BASEBAND_DECIMATION,
                                                           VX570_FLAG_BASEBAND_SCALING, VX570_FLAG_FILTER_BAND};
    return ChangeFlagCache::StoreFilterBand(m_Record, m_Record, Band, m_UnitADCFrequency, BITS);
}

// Leaves m_ChirpTableEntryCount alone; the count has its own setter, and the caller keeps the two
// in step.
int CDatabaseVX570PingMetaData::SetChirpTable(const std::vector<ChirpTableEntry_T>& Table)
{
    return StoreFollowing(m_Record.m_ChirpTable, Table, m_Record.m_Flags, VX570_FLAG_CHIRP_TABLE);
}

// Table and gain level share one flag, so a reader of HasTVGTableChanged cannot tell which of them
// differed.
int CDatabaseVX570PingMetaData::SetTVGTable(const std::vector<TVGTableEntry_T>& Table, uint8_t GainLevel)
{
    return ChangeFlagCache::StoreTVGTable(m_Record, m_Record, Table, GainLevel, VX570_FLAG_TVG_TABLE);
}

int CDatabaseVX570PingMetaData::SetCorrelationTable(const CorrelationFilterSettings_T& Settings)
{
    return ChangeFlagCache::StoreCorrelation(m_Record, m_Record, Settings, VX570_FLAG_CORRELATION);
}

// Returns the event code of the file write. The change flags, the two current frequency and
// bandwidth percentages, the chirp entry count and the burst length in samples and as a percentage
// are not printed.
KoraEventCode_T CDatabaseVX570PingMetaData::writeDB()
{
    return m_File.Write([this](CTextRecordWriter& Writer) {
        const VX570PingMetaData_T& r = m_Record;
        // Formats and arguments pair up by position, 40 of each, one value per line without a
        // label, so a new field needs both in the same place. The small unsigned fields promote to
        // int by themselves; int32_t is cast so that %d fits even where it is a long.
        Writer.Append("%d\n%d\n%d\n%d\n%d\n%f\n%f\n%d\n%d\n%d\n%d\n%d\n%d\n%d\n%d\n%d\n%f\n%d\n%d\n%d\n%d\n%d\n%d\n%d\n"
                      "%d\n%d\n%f\n%f\n%d\n%f\n%f\n%f\n%f\n%d\n%d\n%f\n%d\n%d\n%d\n%d\n",
                      static_cast<int>(r.m_WorkingDepth), static_cast<int>(r.m_WorkingDepthChange),
                      static_cast<int>(r.m_RequestedDepth), r.m_CentreFreq, r.m_Bandwidth, r.m_StartFreq_Hz,
                      r.m_EndFreq_Hz, r.m_SelectedElement, r.m_SettingsFlags, r.m_CalculatedBoostLevel,
                      static_cast<int>(r.m_NumberOfSamplesToReceive), static_cast<int>(r.m_ADCFrequency),
                      r.m_TransmitPower, r.m_TransmitPowerPercent, r.m_TransducerImpedance,
                      static_cast<int>(r.m_SampleDelay), r.m_CurrentBurstLengthValueInSec,
                      static_cast<int>(r.m_NumberOfSamplesToProcess), static_cast<int>(r.m_FilterDelay),
                      r.m_AuxScalePercent, r.m_PowerScalePercent, r.m_BurstLengthScalePercent,
                      static_cast<int>(r.m_BasebandFilterSubSample), r.m_FilterSelection, r.m_CorrelationDownShift,
                      r.m_BasebandFilterScaling, r.m_CorrelationScaleFactor, r.m_BandFactor,
                      static_cast<int>(r.m_BasebandFilterSelection), r.m_SampleRate_Hz, r.m_BandOutputRate_Hz,
                      r.m_BandEdge1_Hz, r.m_BandEdge2_Hz, static_cast<int>(r.m_BasebandFilterLength),
                      r.m_CorrelationScaling, r.m_DistancePerSample_m, r.m_TVGGainLevel, r.m_SubSampleRate,
                      static_cast<int>(r.m_SubSampleMode), r.m_SubSampleThreshold);

        // The tables vary in length, so they follow the fixed lines and leave the line numbers of
        // the scalar values unchanged.
        AppendFpgaTables(Writer, "", r.m_ChirpTable, r.m_TVGTable, r.m_CorrelationFilterTable);
    });
}
