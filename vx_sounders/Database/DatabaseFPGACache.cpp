/*
 * Holds the FPGA settings of up to two channels, one per slot, and dumps them as text. Selecting a
 * channel, directly or by setting its working depth, makes its slot current, and the other setters
 * then store into that slot, so a selection has to come first. Many setters also pass a
 * change-flag bit along with the value, so that a reader can tell which groups of settings differ.
 * A third channel takes over the slot that is not current. The dump covers both slots, whether or
 * not a channel has been assigned to them.
 */
#include "DatabaseFPGACache.h"

#include "EventCodes.h"
#include "FpgaTableDump.h"

#include <climits>
#include <cstdlib>
#include <string>

using ChangeFlagCache::CompareAndStore;
using ChangeFlagCache::StoreFollowing;
using ChangeFlagCache::StoreSticky;
using ChangeFlagCache::WrappingDifference;
using AllPings_T = FpgaCacheAllPingsParameters_T;
using OnePing_T = FpgaCacheOnePingParameters_T;

const char* const CDatabaseFPGACache::CLASS_NAME = "CDatabaseFPGACache";

// Builds the state of a slot that holds no channel's settings yet. All change flags start set, so
// everything counts as changed until the flags are dealt with. ResetSlot, Mutable and the
// constructor all start from this one state, so a new slot field needs its starting value here.
FpgaCacheSlot_T CDatabaseFPGACache::ConstructionSlot()
{
    FpgaCacheSlot_T slot;

    FpgaCacheInputParameters_T& input = slot.m_Input;
    input.m_Channel = UNASSIGNED_CHANNEL;
    input.m_SelectedElement = 255;
    input.m_ElementChannel = 255;
    input.m_Flags.SetAll();
    input.m_CentreFreq = 65535;
    input.m_Bandwidth = 65535;
    input.m_UnassignedByte1 = 0;
    input.m_CurrentFrequencyPercent = 0;
    input.m_CurrentBandwidthPercent = 0;
    input.m_UnassignedByte2 = 0;
    // INT32_MIN stands for no depth yet, so the first depth given to a slot differs from the held
    // one and is seen as a change, even a depth of 0.
    input.m_WorkingDepth = INT32_MIN;
    input.m_RequestedDepth = INT32_MIN;
    input.m_WorkingDepthChange = 0;
    input.m_StartFreq_Hz = 0.0;
    input.m_EndFreq_Hz = 0.0;
    input.m_UnassignedWord = 0;
    input.m_UnassignedByte3 = 1;
    input.m_UnassignedByte4 = 0;
    input.m_UnassignedByte5 = 0;

    FpgaCacheAllPingsParameters_T& all = slot.m_AllPings;
    all.m_Flags.SetAll();
    all.m_SpareByte = 1;
    all.m_SpareWord1 = 0;
    all.m_SpareWord2 = 0;
    all.m_SpareWord3 = 0;
    all.m_NumberOfSamplesToReceive = 0;
    // No code is chosen here; one arrives through SetADCFrequency or with a filter band, for which
    // the unit's own code is passed along.
    all.m_ADCFrequency = FPGA_ADC_FREQUENCY_NOT_SET;
    all.m_BasebandFilterSubSample = 9;
    all.m_FilterSelection = 0;
    all.m_FpgaCommandByte = 0;
    all.m_CorrelationDownShift = 0;
    all.m_BasebandFilterScaling = 0;
    all.m_CorrelationScaleFactor = 0.0;
    all.m_BandFactor = 0.0;
    all.m_TransmitPower = 0;
    all.m_TransmitPowerPercent = 0;
    all.m_SettingsFlags = 4;
    all.m_TVGGainLevel = 0;
    all.m_AuxScalePercent = 100;
    all.m_PowerScalePercent = 100;
    all.m_BurstLengthScalePercent = 100;
    all.m_TransducerImpedance = 0;

    FpgaCacheOnePingParameters_T& one = slot.m_OnePing;
    one.m_Flags.SetAll();
    one.m_CalculatedBoostLevel = 0;
    one.m_ChirpTable.clear();
    one.m_TVGTable.clear();
    one.m_CorrelationFilterTable.clear();
    one.m_BasebandFilterSelection = -1;
    one.m_SampleRate_Hz = 0.0;
    one.m_BandOutputRate_Hz = 0.0;
    one.m_BandEdge1_Hz = 0.0;
    one.m_BandEdge2_Hz = 0.0;
    one.m_BasebandFilterLength = 0;
    one.m_CorrelationScaling = 0;
    one.m_DistancePerSample_m = 0.0;
    one.m_SampleDelay = 0;
    one.m_CurrentBurstLengthValueInSec = 0.0;
    one.m_ChirpTableEntryCount = 0;
    one.m_CurrentBurstLengthAsPercent = 0;
    one.m_NumberOfSamplesToProcess = 0;
    one.m_SpareByte1 = 0;
    one.m_SpareByte2 = 0;
    one.m_FilterDelay = 0;
    one.m_BurstLengthInSamples = 0;
    one.m_SubSampleRate = 255;
    one.m_SubSampleMode = FPGA_SUBSAMPLE_MODE_DEFAULT;
    one.m_SubSampleThreshold = 32767;

    return slot;
}

CDatabaseFPGACache::CDatabaseFPGACache(IOSSFactory* Factory, const char* FileExtension)
    : CTextDumpRecord(Factory, CLASS_NAME, CTextRecordFile::FileName("FPGA_Cache", FileExtension)),
      m_Factory(Factory),
      m_CurrentSlot(NO_SLOT),
      m_Slots{ConstructionSlot(), ConstructionSlot()},
      m_Unselected(ConstructionSlot()),
      m_UnitADCFrequency(FPGA_ADC_FREQUENCY_CODE_2),
      m_FpgaClock_Hz(FPGA_CLOCK_HZ)
{
    // The callback dumps m_Slots, so this has to wait until the slots are initialised. A file
    // created here shows both slots in their construction state. The clock and ADC code set below
    // are not part of the dump, so their order against this call does not matter.
    CreateIfMissing([this]() { return writeDB(); });

    // Both clocks give the same ADC sample clock, clock / (code + 2) = 17312000 Hz.
    if (FpgaClock::IsLargeFpga(m_Factory))
    {
        // Clock and code have to change together: either one alone would shift the ADC sample
        // clock.
        m_FpgaClock_Hz = LARGE_FPGA_CLOCK_HZ;
        m_UnitADCFrequency = FPGA_ADC_FREQUENCY_CODE_3;
    }
}

CDatabaseFPGACache::~CDatabaseFPGACache()
{
    // The factory is not deleted here, so it belongs to the caller.
    m_Factory = nullptr;
}

// Gives the current slot for writing, or a scratch slot while no channel is selected. The scratch
// slot is put back to its construction state on each such call, so values written to it do not
// carry over to the next call and do not reach the dump.
FpgaCacheSlot_T& CDatabaseFPGACache::Mutable()
{
    if (HasSlot())
    {
        return m_Slots[m_CurrentSlot];
    }
    m_Unselected = ConstructionSlot();
    return m_Unselected;
}

// Hands a slot to a new channel. The start and end frequencies of the previous owner survive,
// while everything else returns to the construction state, including the centre frequency,
// bandwidth, tables and set change flags.
void CDatabaseFPGACache::ResetSlot(unsigned Slot, uint8_t Channel)
{
    FpgaCacheSlot_T& slot = m_Slots[Slot];
    // Saved before the assignment below replaces the whole slot.
    double start = slot.m_Input.m_StartFreq_Hz;
    double end = slot.m_Input.m_EndFreq_Hz;
    slot = ConstructionSlot();
    slot.m_Input.m_Channel = Channel;
    slot.m_Input.m_StartFreq_Hz = start;
    slot.m_Input.m_EndFreq_Hz = end;
    // Differs from the construction state, where this byte is 1, so an assigned slot can be told
    // from one never used until SetSpareByte changes it.
    slot.m_AllPings.m_SpareByte = 0;
}

// Makes the channel's slot current and returns 1 when a slot had to be assigned, else 0. Channels
// 3, 5, 3, 7 in turn use slots 0, 1, 0, 1 and return 1, 1, 0, 1: the last call replaces channel 5,
// because slot 0 was current. Channel must not be UNASSIGNED_CHANNEL, which unused slots hold and
// would therefore match.
int CDatabaseFPGACache::Select(uint8_t Channel)
{
    int assigned = 0;
    if (m_Slots[0].m_Input.m_Channel == Channel)
    {
        m_CurrentSlot = 0;
    }
    else if (m_Slots[1].m_Input.m_Channel == Channel)
    {
        m_CurrentSlot = 1;
    }
    else
    {
        // First assignment takes slot 0, later ones alternate.
        uint8_t next = m_CurrentSlot == 0 ? 1 : 0;
        // The reset comes before the flag is stuck and before the command byte is adjusted below,
        // since it overwrites both.
        ResetSlot(next, Channel);
        m_CurrentSlot = next;
        m_Slots[next].m_Input.m_Flags.Stick(FPGA_INPUT_SLOT_ASSIGNED, 1);
        assigned = 1;
    }
    // The command byte carries the slot number as one bit, brought up to date on every selection.
    // The other bits stay as they are. A slot just reset has the byte at 0, so slot 1 needs the
    // bit put back.
    bFpgaCommandByte& command = m_Slots[m_CurrentSlot].m_AllPings.m_FpgaCommandByte;
    if (m_CurrentSlot == 1)
    {
        command = static_cast<bFpgaCommandByte>(command | FPGA_COMMAND_SLOT_INDEX);
    }
    else
    {
        command = static_cast<bFpgaCommandByte>(command & ~FPGA_COMMAND_SLOT_INDEX);
    }
    return assigned;
}

int CDatabaseFPGACache::SelectChannel(uint8_t Channel)
{
    return Select(Channel);
}

// Selects the channel first, so this call can itself assign a slot. Returns 1 when the depth
// differs from the held one. On a newly assigned slot the held depth is INT32_MIN, so any ordinary
// depth returns 1.
int CDatabaseFPGACache::SetWorkingDepth(uint8_t Channel, int32_t Depth_cm)
{
    int assigned = Select(Channel);
    FpgaCacheInputParameters_T& input = m_Slots[m_CurrentSlot].m_Input;
    if (input.m_WorkingDepth != Depth_cm)
    {
        // Taken before the held depth is overwritten. From the INT32_MIN of a new slot to a depth
        // of 500 the plain difference does not fit in 32 bits, hence the wrapping form.
        input.m_WorkingDepthChange = WrappingDifference(input.m_WorkingDepth, Depth_cm);
        input.m_WorkingDepth = Depth_cm;
        input.m_Flags.Stick(FPGA_INPUT_WORKING_DEPTH_CHANGED, 1);
        return 1;
    }
    // An equal depth clears the stored difference but not the change flag, so the flag from an
    // earlier change is still there to be read.
    input.m_WorkingDepthChange = 0;
    return assigned;
}

// The channel argument is ignored: the depth goes to the current slot, whichever channel that is.
// With no slot selected nothing is stored and 0 is returned.
int CDatabaseFPGACache::SetRequestedDepth(uint8_t /*Channel*/, int32_t Depth_cm)
{
    if (!HasSlot())
    {
        return 0;
    }
    FpgaCacheInputParameters_T& input = m_Slots[m_CurrentSlot].m_Input;
    return StoreSticky(input.m_RequestedDepth, Depth_cm, input.m_Flags, FPGA_INPUT_REQUESTED_DEPTH_CHANGED);
}

int CDatabaseFPGACache::SetFrequencies(uint16_t CentreFreq, uint16_t Bandwidth, int StartFreq, uint16_t EndFreq,
                                       uint8_t FrequencyPercent, uint8_t BandwidthPercent)
{
    if (!HasSlot())
    {
        return 0;
    }
    FpgaCacheInputParameters_T& input = m_Slots[m_CurrentSlot].m_Input;
    // The shared helper gets the whole input block because the six values land in several of its
    // fields, under a single change flag.
    return ChangeFlagCache::StoreFrequencies(input, input.m_Flags, FPGA_INPUT_FREQUENCIES_CHANGED, CentreFreq, Bandwidth,
                                             StartFreq, EndFreq, FrequencyPercent, BandwidthPercent);
}

// Copies the range out whether or not it has changed; the result only reports the frequencies flag
// and does not clear it.
bool CDatabaseFPGACache::GetStartAndEndFreq(double* StartFreq_Hz, double* EndFreq_Hz) const
{
    const FpgaCacheInputParameters_T& input = Current().m_Input;
    ChangeFlagCache::CopyFrequencyRange(input, StartFreq_Hz, EndFreq_Hz);
    return input.m_Flags.Test(FPGA_INPUT_FREQUENCIES_CHANGED);
}

// Works on the current slot and ignores the channel argument. The element alone decides: going
// from element 2, channel 0 to element 2, channel 1 returns 0 and keeps channel 0. A reset slot
// holds element 255, so passing 255 then counts as no change.
int CDatabaseFPGACache::SetSelectedElement(uint8_t /*Channel*/, uint8_t Element, uint8_t ElementChannel)
{
    if (!HasSlot())
    {
        return 0;
    }
    FpgaCacheInputParameters_T& input = m_Slots[m_CurrentSlot].m_Input;
    if (input.m_SelectedElement == Element)
    {
        // A new element channel for the same element is not taken.
        return 0;
    }
    input.m_ElementChannel = ElementChannel;
    input.m_SelectedElement = Element;
    return input.m_Flags.Stick(FPGA_INPUT_ELEMENT_CHANGED, 1);
}

// Stores without a change flag or a result, so a reader cannot learn from the flags that this
// value moved.
void CDatabaseFPGACache::SetSettingsFlags(uint8_t Flags)
{
    if (HasSlot())
    {
        m_Slots[m_CurrentSlot].m_AllPings.m_SettingsFlags = Flags;
    }
}

int CDatabaseFPGACache::SetCalculatedBoostLevel(const uint8_t& Level)
{
    if (!HasSlot())
    {
        return 0;
    }
    FpgaCacheOnePingParameters_T& one = m_Slots[m_CurrentSlot].m_OnePing;
    return StoreFollowing(one.m_CalculatedBoostLevel, Level, one.m_Flags, FPGA_ONE_PING_BOOST_LEVEL_CHANGED);
}

int CDatabaseFPGACache::SetNumberOfSamplesToReceive(const int32_t& Samples)
{
    if (!HasSlot())
    {
        return 0;
    }
    FpgaCacheAllPingsParameters_T& all = m_Slots[m_CurrentSlot].m_AllPings;
    return StoreFollowing(all.m_NumberOfSamplesToReceive, Samples, all.m_Flags, FPGA_ALL_PINGS_SAMPLES_TO_RECEIVE_CHANGED);
}

int CDatabaseFPGACache::SetADCFrequency(const int32_t& Frequency)
{
    if (!HasSlot())
    {
        return 0;
    }
    FpgaCacheAllPingsParameters_T& all = m_Slots[m_CurrentSlot].m_AllPings;
    return StoreFollowing(all.m_ADCFrequency, Frequency, all.m_Flags, FPGA_ALL_PINGS_ADC_FREQUENCY_CHANGED);
}

int CDatabaseFPGACache::SetBasebandFilterSubSample(const int32_t& SubSample)
{
    if (!HasSlot())
    {
        return 0;
    }
    FpgaCacheAllPingsParameters_T& all = m_Slots[m_CurrentSlot].m_AllPings;
    // Shares the decimation flag with SetFilterBandSettings, as the ADC frequency and filter
    // scaling setters share theirs. A set flag therefore does not tell which of the two calls
    // caused it.
    return StoreFollowing(all.m_BasebandFilterSubSample, SubSample, all.m_Flags, FPGA_ALL_PINGS_DECIMATION_CHANGED);
}

int CDatabaseFPGACache::SetBasebandFilterScaling(const uint8_t& Scaling)
{
    if (!HasSlot())
    {
        return 0;
    }
    FpgaCacheAllPingsParameters_T& all = m_Slots[m_CurrentSlot].m_AllPings;
    return StoreFollowing(all.m_BasebandFilterScaling, Scaling, all.m_Flags, FPGA_ALL_PINGS_FILTER_SCALING_CHANGED);
}

// The setters from here to SetOnePingSpareByte2 differ only in the member they name. They pass no
// change-flag bit, unlike the ones above, so a value that needs a flag must use StoreFollowing or
// StoreSticky instead.
int CDatabaseFPGACache::SetFilterSelection(const uint8_t& Selection) { return StoreInSlot(&AllPings_T::m_FilterSelection, Selection); }
int CDatabaseFPGACache::SetCorrelationDownShift(const uint8_t& DownShift) { return StoreInSlot(&AllPings_T::m_CorrelationDownShift, DownShift); }
int CDatabaseFPGACache::SetBandFactor(const double& Factor) { return StoreInSlot(&AllPings_T::m_BandFactor, Factor); }
int CDatabaseFPGACache::SetTransmitPower(uint16_t Power) { return StoreInSlot(&AllPings_T::m_TransmitPower, Power); }
int CDatabaseFPGACache::SetTransmitPowerPercent(uint8_t Percent) { return StoreInSlot(&AllPings_T::m_TransmitPowerPercent, Percent); }
int CDatabaseFPGACache::SetAuxScalePercent(uint8_t Percent) { return StoreInSlot(&AllPings_T::m_AuxScalePercent, Percent); }
int CDatabaseFPGACache::SetPowerScalePercent(uint8_t Percent) { return StoreInSlot(&AllPings_T::m_PowerScalePercent, Percent); }
int CDatabaseFPGACache::SetBurstLengthScalePercent(uint8_t Percent) { return StoreInSlot(&AllPings_T::m_BurstLengthScalePercent, Percent); }
int CDatabaseFPGACache::SetSampleDelay(int32_t Delay) { return StoreInSlot(&OnePing_T::m_SampleDelay, Delay); }
int CDatabaseFPGACache::SetChirpTableEntryCount(int32_t Count) { return StoreInSlot(&OnePing_T::m_ChirpTableEntryCount, Count); }
int CDatabaseFPGACache::SetNumberOfSamplesToProcess(int32_t Samples) { return StoreInSlot(&OnePing_T::m_NumberOfSamplesToProcess, Samples); }
int CDatabaseFPGACache::SetFilterDelay(int32_t Delay) { return StoreInSlot(&OnePing_T::m_FilterDelay, Delay); }
int CDatabaseFPGACache::SetBurstLengthInSamples(int32_t Samples) { return StoreInSlot(&OnePing_T::m_BurstLengthInSamples, Samples); }
int CDatabaseFPGACache::SetSpareByte(const uint8_t& Value) { return StoreInSlot(&AllPings_T::m_SpareByte, Value); }
int CDatabaseFPGACache::SetSpareWord1(const int32_t& Value) { return StoreInSlot(&AllPings_T::m_SpareWord1, Value); }
int CDatabaseFPGACache::SetSpareWord2(const int32_t& Value) { return StoreInSlot(&AllPings_T::m_SpareWord2, Value); }
int CDatabaseFPGACache::SetSpareWord3(const int32_t& Value) { return StoreInSlot(&AllPings_T::m_SpareWord3, Value); }
int CDatabaseFPGACache::SetOnePingSpareByte1(uint8_t Value) { return StoreInSlot(&OnePing_T::m_SpareByte1, Value); }
int CDatabaseFPGACache::SetOnePingSpareByte2(uint8_t Value) { return StoreInSlot(&OnePing_T::m_SpareByte2, Value); }

void CDatabaseFPGACache::SetTransducerImpedance(uint16_t Impedance)
{
    if (HasSlot())
    {
        m_Slots[m_CurrentSlot].m_AllPings.m_TransducerImpedance = Impedance;
    }
}

void CDatabaseFPGACache::SetDistancePerSample(double Distance_m)
{
    if (HasSlot())
    {
        m_Slots[m_CurrentSlot].m_OnePing.m_DistancePerSample_m = Distance_m;
    }
}

int CDatabaseFPGACache::SetCurrentBurstLengthValueInSec(double Seconds)
{
    if (!HasSlot())
    {
        return 0;
    }
    FpgaCacheSlot_T& slot = m_Slots[m_CurrentSlot];
    // The value sits in the one-ping block but its flag is in the input block, so a reader looking
    // for a new burst length has to test the input flags.
    return StoreFollowing(slot.m_OnePing.m_CurrentBurstLengthValueInSec, Seconds, slot.m_Input.m_Flags,
                          FPGA_INPUT_BURST_LENGTH_CHANGED);
}

void CDatabaseFPGACache::SetCurrentBurstLengthAsPercent(uint8_t Percent)
{
    if (HasSlot())
    {
        m_Slots[m_CurrentSlot].m_OnePing.m_CurrentBurstLengthAsPercent = Percent;
    }
}

void CDatabaseFPGACache::SetSubSampleRate(uint8_t Rate)
{
    if (HasSlot())
    {
        FpgaCacheOnePingParameters_T& one = m_Slots[m_CurrentSlot].m_OnePing;
        // The store's result is dropped, so callers learn of a new rate only from the one-ping
        // flags.
        StoreFollowing(one.m_SubSampleRate, Rate, one.m_Flags, FPGA_ONE_PING_SUBSAMPLE_RATE_CHANGED);
    }
}

void CDatabaseFPGACache::SetSubSampleMode(int32_t Mode)
{
    if (HasSlot())
    {
        m_Slots[m_CurrentSlot].m_OnePing.m_SubSampleMode = Mode;
    }
}

void CDatabaseFPGACache::SetSubSampleThreshold(uint16_t Threshold)
{
    if (HasSlot())
    {
        FpgaCacheSlot_T& slot = m_Slots[m_CurrentSlot];
        // Here the value is in the one-ping block and the flag in the all-pings block. Both must
        // come from the same slot, hence the reference to the whole slot.
        StoreFollowing(slot.m_OnePing.m_SubSampleThreshold, Threshold, slot.m_AllPings.m_Flags,
                       FPGA_ALL_PINGS_SUBSAMPLE_THRESHOLD_CHANGED);
    }
}

// Applies one filter band as a unit, touching both the all-pings and one-ping blocks. The ADC code
// that the constructor picked for this unit's clock goes in along with the band.
int CDatabaseFPGACache::SetFilterBandSettings(const BasebandFilterBand_T& Band)
{
    if (!HasSlot())
    {
        return 0;
    }
    // The order follows the fields of FilterBandBits_T: three all-pings bits, then one one-ping
    // bit. Swapping entries would still compile, but would mark the wrong group as changed.
    static const ChangeFlagCache::FilterBandBits_T BITS = {
        FPGA_ALL_PINGS_ADC_FREQUENCY_CHANGED, FPGA_ALL_PINGS_DECIMATION_CHANGED, FPGA_ALL_PINGS_FILTER_SCALING_CHANGED,
        FPGA_ONE_PING_FILTER_BAND_CHANGED};
    FpgaCacheSlot_T& slot = m_Slots[m_CurrentSlot];
    return ChangeFlagCache::StoreFilterBand(slot.m_AllPings, slot.m_OnePing, Band, m_UnitADCFrequency, BITS);
}

int CDatabaseFPGACache::SetChirpTable(const std::vector<ChirpTableEntry_T>& Table)
{
    if (!HasSlot())
    {
        return 0;
    }
    FpgaCacheOnePingParameters_T& one = m_Slots[m_CurrentSlot].m_OnePing;
    // The table is handled as a whole: one flag covers all its entries, so a change in a single
    // entry marks the entire table.
    return StoreFollowing(one.m_ChirpTable, Table, one.m_Flags, FPGA_ONE_PING_CHIRP_TABLE_CHANGED);
}

int CDatabaseFPGACache::SetTVGTable(const std::vector<TVGTableEntry_T>& Table, uint8_t GainLevel)
{
    if (!HasSlot())
    {
        return 0;
    }
    FpgaCacheSlot_T& slot = m_Slots[m_CurrentSlot];
    // The gain level is held in the all-pings block and the table in the one-ping block, but the
    // only flag passed is the table's.
    return ChangeFlagCache::StoreTVGTable(slot.m_AllPings, slot.m_OnePing, Table, GainLevel,
                                          FPGA_ONE_PING_TVG_TABLE_CHANGED);
}

int CDatabaseFPGACache::SetCorrelationTable(const CorrelationFilterSettings_T& Settings)
{
    if (!HasSlot())
    {
        return 0;
    }
    FpgaCacheSlot_T& slot = m_Slots[m_CurrentSlot];
    return ChangeFlagCache::StoreCorrelation(slot.m_AllPings, slot.m_OnePing, Settings,
                                             FPGA_ONE_PING_CORRELATION_CHANGED);
}

// Replaces the coefficient sets alone, while SetCorrelationTable also works on the all-pings
// block. Both use the same correlation flag, so it cannot tell a reader which of the two was
// called.
int CDatabaseFPGACache::SetCorrelationCoefficients(const std::vector<CorrelationFilterCoefficientSet_T>& Coefficients)
{
    if (!HasSlot())
    {
        return 0;
    }
    FpgaCacheOnePingParameters_T& one = m_Slots[m_CurrentSlot].m_OnePing;
    return StoreFollowing(one.m_CorrelationFilterTable, Coefficients, one.m_Flags, FPGA_ONE_PING_CORRELATION_CHANGED);
}

// Compares the current slot's input with the given one, field by field. The change flags, both
// percentages and the start and end frequencies are left out, so inputs that differ only in those
// still count as unchanged. A new input field has to be added here if it should count.
bool CDatabaseFPGACache::IsInputUnchanged(const FpgaCacheInputParameters_T& Input) const
{
    const FpgaCacheInputParameters_T& held = Current().m_Input;
    return held.m_Channel == Input.m_Channel && held.m_SelectedElement == Input.m_SelectedElement &&
           held.m_ElementChannel == Input.m_ElementChannel && held.m_CentreFreq == Input.m_CentreFreq &&
           held.m_Bandwidth == Input.m_Bandwidth && held.m_UnassignedByte1 == Input.m_UnassignedByte1 &&
           held.m_UnassignedByte2 == Input.m_UnassignedByte2 && held.m_WorkingDepth == Input.m_WorkingDepth &&
           held.m_RequestedDepth == Input.m_RequestedDepth &&
           held.m_WorkingDepthChange == Input.m_WorkingDepthChange &&
           held.m_UnassignedWord == Input.m_UnassignedWord && held.m_UnassignedByte3 == Input.m_UnassignedByte3 &&
           held.m_UnassignedByte4 == Input.m_UnassignedByte4 && held.m_UnassignedByte5 == Input.m_UnassignedByte5;
}

void CDatabaseFPGACache::DumpSlotInput(CTextRecordWriter& Writer, unsigned Slot) const
{
    const FpgaCacheInputParameters_T& in = m_Slots[Slot].m_Input;
    Writer.Append("FPGA Channel %zu Input Parameters\n", static_cast<size_t>(Slot));
    // The 18 values are positional, without labels, so their order is the file's format. The flags
    // are not written here. Each conversion must match its argument, which is why the 32-bit
    // fields are cast to int.
    Writer.Append("%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%f,%f,%d,%d,%d,%d\n", in.m_Channel, in.m_SelectedElement,
                  in.m_ElementChannel, in.m_CentreFreq, in.m_Bandwidth, in.m_UnassignedByte1,
                  in.m_CurrentFrequencyPercent, in.m_CurrentBandwidthPercent, in.m_UnassignedByte2,
                  static_cast<int>(in.m_WorkingDepth), static_cast<int>(in.m_RequestedDepth),
                  static_cast<int>(in.m_WorkingDepthChange), in.m_StartFreq_Hz, in.m_EndFreq_Hz,
                  static_cast<int>(in.m_UnassignedWord), in.m_UnassignedByte3, in.m_UnassignedByte4,
                  in.m_UnassignedByte5);
}

// Writes a slot's all-pings line, its one-ping line and then its tables. The sub-sample mode and
// threshold are not part of the dump.
void CDatabaseFPGACache::DumpSlotSettings(CTextRecordWriter& Writer, unsigned Slot) const
{
    const FpgaCacheAllPingsParameters_T& all = m_Slots[Slot].m_AllPings;
    const FpgaCacheOnePingParameters_T& one = m_Slots[Slot].m_OnePing;
    const size_t slot = Slot;

    Writer.Append("FPGA Channel %zu All Pings parameters\n", slot);
    // The first five of the 26 values are the all-pings flags, bits 0 to 4. In the one-ping line
    // below, the boost level comes before its five flags.
    Writer.Append("%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%f,%f,%d,%d,%d,%u,%u,%u,%u,%u\n",
                  all.m_Flags.Bit(0), all.m_Flags.Bit(1), all.m_Flags.Bit(2), all.m_Flags.Bit(3),
                  all.m_Flags.Bit(4), static_cast<int>(all.m_NumberOfSamplesToReceive), all.m_SpareByte,
                  static_cast<int>(all.m_SpareWord1), static_cast<int>(all.m_SpareWord2),
                  static_cast<int>(all.m_SpareWord3), static_cast<int>(all.m_ADCFrequency),
                  static_cast<int>(all.m_BasebandFilterSubSample), all.m_FilterSelection, all.m_FpgaCommandByte,
                  all.m_CorrelationDownShift, all.m_BasebandFilterScaling, all.m_CorrelationScaleFactor,
                  all.m_BandFactor, all.m_TransmitPower, all.m_TransmitPowerPercent, all.m_SettingsFlags,
                  static_cast<unsigned>(all.m_TVGGainLevel), static_cast<unsigned>(all.m_AuxScalePercent),
                  static_cast<unsigned>(all.m_PowerScalePercent),
                  static_cast<unsigned>(all.m_BurstLengthScalePercent),
                  static_cast<unsigned>(all.m_TransducerImpedance));

    Writer.Append("FPGA Channel %zu one Ping parameters\n", slot);
    Writer.Append("%d,%d,%d,%d,%d,%d,%d,%f,%f,%f,%f,%d,%d,%f,%d,%f,%d,%d,%d,%d,%d,%d,%d,%d\n",
                  one.m_CalculatedBoostLevel, one.m_Flags.Bit(0), one.m_Flags.Bit(1), one.m_Flags.Bit(2),
                  one.m_Flags.Bit(3), one.m_Flags.Bit(4), static_cast<int>(one.m_BasebandFilterSelection),
                  one.m_SampleRate_Hz, one.m_BandOutputRate_Hz, one.m_BandEdge1_Hz, one.m_BandEdge2_Hz,
                  static_cast<int>(one.m_BasebandFilterLength), one.m_CorrelationScaling, one.m_DistancePerSample_m,
                  static_cast<int>(one.m_SampleDelay), one.m_CurrentBurstLengthValueInSec,
                  static_cast<int>(one.m_ChirpTableEntryCount), one.m_CurrentBurstLengthAsPercent,
                  static_cast<int>(one.m_NumberOfSamplesToProcess), one.m_SpareByte1, one.m_SpareByte2,
                  static_cast<int>(one.m_FilterDelay), static_cast<int>(one.m_BurstLengthInSamples),
                  one.m_SubSampleRate);

    // Kept in a named string so that the pointer from c_str stays valid during the whole call.
    // Slot 1 gives "FPGA Channel 1 " with a trailing space, ready for a table's title.
    const std::string prefix = "FPGA Channel " + std::to_string(slot) + " ";
    AppendFpgaTables(Writer, prefix.c_str(), one.m_ChirpTable, one.m_TVGTable, one.m_CorrelationFilterTable);
}

// Dumps the slots as they stand in memory and returns the result of the file write. Nothing is
// written by the setters, so their changes reach the file only through this call.
KoraEventCode_T CDatabaseFPGACache::writeDB()
{
    return m_File.Write([this](CTextRecordWriter& Writer) {
        // Both input blocks come before the first settings block, giving the order input 0, input
        // 1, settings 0, settings 1. Merging the two loops would change the file's layout.
        for (unsigned slot = 0; slot < SLOT_COUNT; ++slot)
        {
            DumpSlotInput(Writer, slot);
        }
        for (unsigned slot = 0; slot < SLOT_COUNT; ++slot)
        {
            DumpSlotSettings(Writer, slot);
        }
    });
}
