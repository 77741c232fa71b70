/*
 * Declares the record of cached settings, its flag numbers and the class that guards them. A ping
 * task stores new settings through the setters, then asks the Has...Changed getters which register
 * groups to program and reads the values back from the plain getters. A flag describes the latest
 * setter call for its group and this class has no call to clear it, so the hardware should be
 * programmed between two rounds of setters: a second call with the same value would hide the
 * change made by the first. Several getters return references into the record, and writing through
 * those changes a value without touching its flag.
 */
#ifndef DATABASE_VX570_PING_META_DATA_H
#define DATABASE_VX570_PING_META_DATA_H

// The FPGA settings cache of one VX570 ping task (one task per transducer
// element): one value per FPGA setting and one change flag per register
// group, so that only changed groups are programmed.
// NONPERSISTED_DATABASE_ROOT/PingMetaData<element>.txt is a text dump for
// inspection; it is never read back.

#include "ChangeFlagCache.h"
#include "FpgaTypes.h"
#include "IOSSFactory.h"
#include "KoraEventCode.h"
#include "PingProcessingTypes.h"
#include "TextRecordFile.h"

#include <cstdint>
#include <vector>

// The change flags, each following its setter's last answer.
enum VX570MetaDataFlag_T
{
    // These are bit numbers in GetChangeFlags: a word of 0x84 has bits 2 and 7 set, which are the
    // frequencies and the ADC frequency. Inserting an entry renumbers those after it.
    VX570_FLAG_WORKING_DEPTH = 0,
    VX570_FLAG_REQUESTED_DEPTH,
    VX570_FLAG_FREQUENCIES,
    VX570_FLAG_BOOST_LEVEL,
    VX570_FLAG_SAMPLES_TO_RECEIVE,
    VX570_FLAG_CHIRP_TABLE,
    VX570_FLAG_CORRELATION,
    VX570_FLAG_ADC_FREQUENCY,
    VX570_FLAG_BASEBAND_DECIMATION,
    VX570_FLAG_BASEBAND_SCALING,
    VX570_FLAG_FILTER_BAND,
    VX570_FLAG_TVG_TABLE,
    VX570_FLAG_BURST_LENGTH,
    VX570_FLAG_SUBSAMPLE_THRESHOLD,
    VX570_FLAG_SUBSAMPLE_RATE,
    // Must stay last, since it sizes the flag set. It is 15 now; GetChangeFlags returns 32 bits,
    // which is the limit for new flags.
    VX570_FLAG_COUNT
};

// Scalars here have no default values; DefaultRecord in the source file supplies them and has to
// be extended together with this struct.
struct VX570PingMetaData_T
{
    // Covers only the groups named in VX570MetaDataFlag_T. Fields without a flag, such as the
    // transmit power, report a change through their setter's return value or not at all.
    ChangeFlagCache::CChangeFlags<VX570_FLAG_COUNT> m_Flags;
    int32_t m_WorkingDepth;             // cm; INT32_MIN: none
    // Negative when the new depth is the larger one, and 0 after a call that changed nothing.
    int32_t m_WorkingDepthChange;       // old minus new of the last SetWorkingDepth
    int32_t m_RequestedDepth;           // cm; INT32_MIN: none
    // 2000 means 200 kHz, while the start and end frequencies below are held in Hz.
    uint16_t m_CentreFreq;              // 100 Hz units
    uint16_t m_Bandwidth;               // 100 Hz units
    uint8_t m_CurrentFrequencyPercent;
    uint8_t m_CurrentBandwidthPercent;
    double m_StartFreq_Hz;              // transmit
    double m_EndFreq_Hz;
    // Starts as the element index of the task but can be changed, unlike m_ElementIndex.
    uint8_t m_SelectedElement;
    uint8_t m_SettingsFlags;            // from the system settings; bit 6 read by the ping task
    uint8_t m_CalculatedBoostLevel;
    int32_t m_NumberOfSamplesToReceive;
    int32_t m_ADCFrequency;             // eFpgaAdcFrequency_T as programmed
    uint16_t m_TransmitPower;
    uint8_t m_TransmitPowerPercent;
    uint16_t m_TransducerImpedance;
    int32_t m_SampleDelay;              // samples
    double m_CurrentBurstLengthValueInSec;
    // Set separately from m_ChirpTable, so it need not equal the size of the vector.
    int32_t m_ChirpTableEntryCount;
    uint8_t m_CurrentBurstLengthAsPercent;
    int32_t m_NumberOfSamplesToProcess;
    int32_t m_FilterDelay;              // samples
    int32_t m_BurstLengthInSamples;
    uint8_t m_AuxScalePercent;
    uint8_t m_PowerScalePercent;
    uint8_t m_BurstLengthScalePercent;
    // The divisor is one more than this value: 24 stands for 25, 12 for 13 and 6 for 7.
    int32_t m_BasebandFilterSubSample;  // decimation 24, 12, 6
    uint8_t m_FilterSelection;          // channel filter 1..3
    uint8_t m_CorrelationDownShift;
    uint8_t m_BasebandFilterScaling;
    double m_CorrelationScaleFactor;
    double m_BandFactor;
    int32_t m_BasebandFilterSelection;  // band index 0..2; -1 none
    double m_SampleRate_Hz;             // ADC input rate of the band
    double m_BandOutputRate_Hz;
    double m_BandEdge1_Hz;
    double m_BandEdge2_Hz;
    int32_t m_BasebandFilterLength;     // taps
    uint8_t m_CorrelationScaling;
    double m_DistancePerSample_m;
    uint8_t m_TVGGainLevel;
    std::vector<ChirpTableEntry_T> m_ChirpTable;
    std::vector<CorrelationFilterCoefficientSet_T> m_CorrelationFilterTable;
    std::vector<TVGTableEntry_T> m_TVGTable;
    uint8_t m_SubSampleRate;
    int32_t m_SubSampleMode;            // FpgaSubSampleMode_T
    uint16_t m_SubSampleThreshold;
};

// Wraps one record so that stored values and change flags move together. The base class supplies
// the dump file, and writeDB decides what goes into it.
class CDatabaseVX570PingMetaData : public CTextDumpRecord
{
public:
    static const char* const CLASS_NAME;
    // A fixed number, not derived from the record, so it does not follow changes to the struct or
    // the length of the tables.
    static constexpr unsigned MESSAGE_SIZE = 224;
    static constexpr uint32_t FPGA_CLOCK_HZ = 86560000;

    CDatabaseVX570PingMetaData(IOSSFactory* Factory, unsigned ElementIndex);
    ~CDatabaseVX570PingMetaData();
    // Copying is barred because two copies would each keep their own flags, and a change seen by
    // one would be unknown to the other.
    CDatabaseVX570PingMetaData(const CDatabaseVX570PingMetaData&) = delete;
    CDatabaseVX570PingMetaData& operator=(const CDatabaseVX570PingMetaData&) = delete;

    unsigned MessageSize_Bytes() const { return MESSAGE_SIZE; }
    KoraEventCode_T writeDB();
    uint32_t GetFpgaClockFrequency() const { return m_FpgaClock_Hz; }
    // Returned by reference, so bits a caller alters stay altered for the next caller.
    bFpgaCommandByte& GetFpgaCommandByte() { return m_FpgaCommandByte; }
    // The flags as a word, bit n for VX570MetaDataFlag_T n.
    uint32_t GetChangeFlags() const { return m_Record.m_Flags.Bits(); }

    int SetWorkingDepth(int32_t Depth_cm);
    int SetRequestedDepth(int32_t Depth_cm);
    int32_t GetWorkingDepth() const { return m_Record.m_WorkingDepth; }
    int32_t GetRequestedDepth() const { return m_Record.m_RequestedDepth; }
    // Describes the last SetWorkingDepth call only. After the first depth it is measured from
    // INT32_MIN and is no real distance.
    int32_t GetWorkingDepthChange() const { return m_Record.m_WorkingDepthChange; }

    // Centre and bandwidth decide the change; start and end are in 100 Hz.
    int SetFrequencies(uint16_t CentreFreq, uint16_t Bandwidth, int StartFreq, uint16_t EndFreq,
                       uint8_t FrequencyPercent, uint8_t BandwidthPercent);
    // Stays as it is when only the start or end frequency differs, because those do not count as a
    // change.
    bool HasFrequenciesChanged() const { return m_Record.m_Flags.Test(VX570_FLAG_FREQUENCIES); }
    bool GetStartAndEndFreq(double* StartFreq_Hz, double* EndFreq_Hz) const;
    // In 100 Hz units, whereas GetStartAndEndFreq delivers Hz.
    uint16_t GetBasebandCentreFreq() const { return m_Record.m_CentreFreq; }
    uint8_t GetCurrentFrequencyPercent() const { return m_Record.m_CurrentFrequencyPercent; }
    uint8_t GetCurrentBandwidthPercent() const { return m_Record.m_CurrentBandwidthPercent; }

    // A plain store: no comparison is made and no flag is touched, so the caller has to know by
    // itself whether the element is new.
    void SetSelectedElement(uint8_t Element) { m_Record.m_SelectedElement = Element; }
    uint8_t GetSelectedElement() const { return m_Record.m_SelectedElement; }
    // The transducer element this process was started for.
    uint8_t GetElementIndex() const { return m_ElementIndex; }
    void SetSettingsFlags(uint8_t Flags) { m_Record.m_SettingsFlags = Flags; }
    uint8_t GetSettingsFlags() const { return m_Record.m_SettingsFlags; }

    int SetCalculatedBoostLevel(const uint8_t& Level);
    // Gives write access to the cached value. Assigning through it leaves
    // HasCalculatedBoostLevelChanged at its old answer, so new values belong in
    // SetCalculatedBoostLevel.
    uint8_t& GetCalculatedBoostLevel() { return m_Record.m_CalculatedBoostLevel; }
    bool HasCalculatedBoostLevelChanged() const { return m_Record.m_Flags.Test(VX570_FLAG_BOOST_LEVEL); }

    int SetNumberOfSamplesToReceive(const int32_t& Samples);
    int32_t& GetNumberOfSamplesToReceive() { return m_Record.m_NumberOfSamplesToReceive; }
    bool HasNumberOfSamplesToReceiveChanged() const { return m_Record.m_Flags.Test(VX570_FLAG_SAMPLES_TO_RECEIVE); }

    int SetADCFrequency(const int32_t& Frequency);
    int32_t& GetADCFrequency() { return m_Record.m_ADCFrequency; }
    bool HasADCFrequencyChanged() const { return m_Record.m_Flags.Test(VX570_FLAG_ADC_FREQUENCY); }
    // The code counts up from a divisor of 2, so a code of 1 gives 3. The result has meaning only
    // once a real code has replaced FPGA_ADC_FREQUENCY_NOT_SET.
    int32_t GetADCFrequencyDivisor() const { return m_Record.m_ADCFrequency + 2; }

    int SetBasebandFilterSubSample(const int32_t& SubSample);
    int32_t& GetBasebandFilterSubSample() { return m_Record.m_BasebandFilterSubSample; }
    // Reports the decimation alone; scaling and band selection have flags of their own.
    bool HasBasebandFilterChanged() const { return m_Record.m_Flags.Test(VX570_FLAG_BASEBAND_DECIMATION); }
    // The register form keeps the low 8 bits, which is enough for the decimation values 24, 12 and
    // 6.
    uint8_t GetBasebandFilterSubSampleReg() const { return static_cast<uint8_t>(m_Record.m_BasebandFilterSubSample); }
    // The register value is one less than the divisor, so 24 gives 25. Use this for rate
    // calculations and GetBasebandFilterSubSampleReg for the register.
    int32_t GetDecimationDivisor() const { return m_Record.m_BasebandFilterSubSample + 1; }

    int SetFilterSelection(const uint8_t& Selection);
    uint8_t& GetFilterSelection() { return m_Record.m_FilterSelection; }
    int SetCorrelationDownShift(const uint8_t& DownShift);
    uint8_t& GetCorrelationDownShift() { return m_Record.m_CorrelationDownShift; }

    int SetBasebandFilterScaling(const uint8_t& Scaling);
    uint8_t& GetBasebandFilterScaling() { return m_Record.m_BasebandFilterScaling; }
    bool HasBasebandFilterScalingChanged() const { return m_Record.m_Flags.Test(VX570_FLAG_BASEBAND_SCALING); }

    int SetBandFactor(const double& Factor);
    double GetBandFactor() const { return m_Record.m_BandFactor; }

    // Can affect four flags in one call: ADC frequency, decimation, scaling and filter band. The
    // band index, rates, edges and filter length have no setters of their own.
    int SetFilterBandSettings(const BasebandFilterBand_T& Band);
    int32_t GetBasebandFilterSelection() const { return m_Record.m_BasebandFilterSelection; }
    double GetSampleRate() const { return m_Record.m_SampleRate_Hz; }
    double GetBandOutputRate() const { return m_Record.m_BandOutputRate_Hz; }
    double GetBandEdge1() const { return m_Record.m_BandEdge1_Hz; }
    double GetBandEdge2() const { return m_Record.m_BandEdge2_Hz; }
    int32_t GetBasebandFilterLength() const { return m_Record.m_BasebandFilterLength; }
    bool HasFilterBandChanged() const { return m_Record.m_Flags.Test(VX570_FLAG_FILTER_BAND); }

    // The scale factor, the scaling and the coefficient table have no separate setters;
    // correlation settings come in as a whole through SetCorrelationTable.
    double GetCorrelationScaleFactor() const { return m_Record.m_CorrelationScaleFactor; }
    uint8_t GetCorrelationScaling() const { return m_Record.m_CorrelationScaling; }

    int SetTransmitPower(uint16_t Power);
    uint16_t GetTransmitPower() const { return m_Record.m_TransmitPower; }
    int SetTransmitPowerPercent(uint8_t Percent);
    uint8_t GetTransmitPowerPercent() const { return m_Record.m_TransmitPowerPercent; }
    // Set together with the table by SetTVGTable, so that gain and table belong to the same ping.
    uint8_t GetTVGGainLevel() const { return m_Record.m_TVGGainLevel; }

    int SetAuxScalePercent(uint8_t Percent);
    int SetPowerScalePercent(uint8_t Percent);
    int SetBurstLengthScalePercent(uint8_t Percent);
    uint8_t GetAuxScalePercent() const { return m_Record.m_AuxScalePercent; }
    uint8_t GetPowerScalePercent() const { return m_Record.m_PowerScalePercent; }
    uint8_t GetBurstLengthScalePercent() const { return m_Record.m_BurstLengthScalePercent; }

    // Impedance and distance per sample are stored without comparison, so a change in them cannot
    // be seen from this class.
    void SetTransducerImpedance(uint16_t Impedance) { m_Record.m_TransducerImpedance = Impedance; }
    uint16_t GetTransducerImpedance() const { return m_Record.m_TransducerImpedance; }
    void SetDistancePerSample(double Distance_m) { m_Record.m_DistancePerSample_m = Distance_m; }
    double GetDistancePerSample() const { return m_Record.m_DistancePerSample_m; }

    // None of these five setters has a flag, so the caller must act on the return value at once.
    int SetSampleDelay(int32_t Delay);
    int SetChirpTableEntryCount(uint32_t Count);
    int SetNumberOfSamplesToProcess(int32_t Samples);
    int SetFilterDelay(int32_t Delay);
    int SetBurstLengthInSamples(int32_t Samples);
    int32_t GetSampleDelay() const { return m_Record.m_SampleDelay; }
    int32_t GetChirpTableEntryCount() const { return m_Record.m_ChirpTableEntryCount; }
    int32_t GetNumberOfSamplesToProcess() const { return m_Record.m_NumberOfSamplesToProcess; }
    int32_t GetFilterDelay() const { return m_Record.m_FilterDelay; }
    int32_t GetBurstLengthInSamples() const { return m_Record.m_BurstLengthInSamples; }

    int SetCurrentBurstLengthValueInSec(double Seconds);
    double GetCurrentBurstLengthValueInSec() const { return m_Record.m_CurrentBurstLengthValueInSec; }
    // Follows the length in seconds only. Setting the length in samples or as a percentage leaves
    // this answer unchanged.
    bool HasBurstLengthChanged() const { return m_Record.m_Flags.Test(VX570_FLAG_BURST_LENGTH); }

    void SetCurrentBurstLengthAsPercent(uint8_t Percent) { m_Record.m_CurrentBurstLengthAsPercent = Percent; }
    uint8_t GetCurrentBurstLengthAsPercent() const { return m_Record.m_CurrentBurstLengthAsPercent; }

    void SetSubSampleRate(uint8_t Rate);
    uint8_t GetSubSampleRate() const { return m_Record.m_SubSampleRate; }
    bool HasSubSampleRateChanged() const { return m_Record.m_Flags.Test(VX570_FLAG_SUBSAMPLE_RATE); }
    // Rate and threshold have flags but the mode has none, so a caller that needs to react to a
    // new mode must compare with GetSubSampleMode before setting it.
    void SetSubSampleMode(int32_t Mode) { m_Record.m_SubSampleMode = Mode; }
    int32_t GetSubSampleMode() const { return m_Record.m_SubSampleMode; }
    void SetSubSampleThreshold(uint16_t Threshold);
    uint16_t GetSubSampleThreshold() const { return m_Record.m_SubSampleThreshold; }
    bool HasSubSampleThresholdChanged() const { return m_Record.m_Flags.Test(VX570_FLAG_SUBSAMPLE_THRESHOLD); }

    int SetChirpTable(const std::vector<ChirpTableEntry_T>& Table);
    int SetTVGTable(const std::vector<TVGTableEntry_T>& Table, uint8_t GainLevel);
    int SetCorrelationTable(const CorrelationFilterSettings_T& Settings);
    // The tables are returned as references into the record, so a later call of the matching
    // setter may alter or reallocate what the caller holds. Copy a table that has to outlive the
    // next setter call.
    const std::vector<ChirpTableEntry_T>& GetChirpTable() const { return m_Record.m_ChirpTable; }
    const std::vector<TVGTableEntry_T>& GetTVGTable() const { return m_Record.m_TVGTable; }
    const std::vector<CorrelationFilterCoefficientSet_T>& GetCorrelationFilterTable() const { return m_Record.m_CorrelationFilterTable; }
    bool HasChirpTableChanged() const { return m_Record.m_Flags.Test(VX570_FLAG_CHIRP_TABLE); }
    bool HasTVGTableChanged() const { return m_Record.m_Flags.Test(VX570_FLAG_TVG_TABLE); }
    bool HasCorrelationTableChanged() const { return m_Record.m_Flags.Test(VX570_FLAG_CORRELATION); }

private:
    // Not owned; the destructor only clears the pointer.
    IOSSFactory* m_Factory;
    VX570PingMetaData_T m_Record;
    // Fixed at construction and handed to the helper in SetFilterBandSettings. It is separate from
    // m_Record.m_ADCFrequency, which changes with the settings.
    int32_t m_UnitADCFrequency;  // eFpgaAdcFrequency_T of the 86560000 Hz clock
    uint32_t m_FpgaClock_Hz;
    // Starts at 0 and is changed by callers through GetFpgaCommandByte; it has no change flag.
    bFpgaCommandByte m_FpgaCommandByte;
    // Written once, in the constructor, and so still names the task's own element after
    // SetSelectedElement has chosen another.
    uint8_t m_ElementIndex;
};

#endif
