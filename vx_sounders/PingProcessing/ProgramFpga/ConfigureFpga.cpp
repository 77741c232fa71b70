/*
 * Carries finished ping settings from the metadata or cache records to the FPGA facade. A pair of
 * two-channel records is packed into one structure by BuildCompleteConfigure and goes out in a
 * single setUpForPing call. The cached and VX570 records get a status read and their ungated
 * registers first, then pass through the shared SendChangedGroups and end with UpdateFPGA. Lumeko
 * records are written channel by channel before the same closing call. Little is worked out here
 * beyond the filter byte, the combined gain and the choice of source channel, so the records must
 * be complete beforehand.
 */
#include "ConfigureFpga.h"

#include "DatabaseFPGACache.h"
#include "DatabaseLumekoPingMetaData.h"
#include "DatabasePingMetaData.h"
#include "DatabaseVX570PingMetaData.h"

namespace
{

const uint8_t SETTINGS_FLAG_CHANNEL_FILTER = 0x08;  // clears bit 2 of the channel filter byte

// Own supplies just the active state and the cycle count, Source all the rest; for an active
// channel the caller passes the same record as both. Neither may be null.
void FillChannel(TRChannelConfigure_T& Block, uint8_t Channel, const CDatabasePingMetaData* Own,
                 const CDatabasePingMetaData* Source)
{
    Block.m_Channel = Channel;
    // An inactive channel is told to the FPGA by a cycle count of 0; its
    // other fields come from the active channel so that they stay valid.
    Block.m_Period = Own->GetActive() ? Own->GetNumberOfFullCycles() : 0;
    Block.m_StartFrequency = Source->GetStartFreq();
    Block.m_EndFrequency = Source->GetEndFreq();
    // The two sample values are the sample count first and the sample delay second; swapping them
    // would still compile.
    Block.m_FirstSampleValue = Source->GetNumberOfSamples();
    Block.m_SecondSampleValue = Source->GetSampleDelay();
    Block.m_DecimationRate = Source->GetDecimationRate();
    Block.m_Gain = Source->GetGain();
    Block.m_ColourGain = Source->GetColourGain();
    // Taken from Source so that an inactive channel's own gain bits stay out of the OR made in
    // BuildCompleteConfigure.
    Block.m_ChannelAnalogueGain = Source->GetCalculatedSteppedAnalogueGain();
}

// The gated groups the VX370, VX470 and VX570 share, in their order.
template <typename RECORD>
void SendChangedGroups(RECORD* Record, CFPGAIF* Fpga, bool Force)
{
    // The change flags are read here but not cleared, so a changed group goes out again on the
    // next call while its flag stays set. Force sends every group whatever the flags say.
    const unsigned char bound = CConfigureFpga::BOUND_CHANNEL;
    if (Force || Record->HasADCFrequencyChanged())
    {
        Fpga->SetADCFrequencyRegister(static_cast<eFpgaAdcFrequency_T>(Record->GetADCFrequency()));
    }
    if (Force || Record->HasNumberOfSamplesToReceiveChanged())
    {
        Fpga->SetNumberOfSamplesToReceive(static_cast<unsigned int>(Record->GetNumberOfSamplesToReceive()), bound);
    }
    // One flag gates both rate and mode, so a mode altered alone is sent only if the record raises
    // this flag for it.
    if (Force || Record->HasSubSampleRateChanged())
    {
        Fpga->SetSubSampleRate(static_cast<unsigned char>(Record->GetSubSampleRate()));
        Fpga->SetSubSampleMode(static_cast<FpgaSubSampleMode_T>(Record->GetSubSampleMode()));
    }
    if (Force || Record->HasSubSampleThresholdChanged())
    {
        Fpga->SetSubSampleThreshold(Record->GetSubSampleThreshold());
    }
    if (Force || Record->HasCalculatedBoostLevelChanged())
    {
        Fpga->SetBoostLevel(Record->GetCalculatedBoostLevel());
    }
    if (Force || Record->HasChirpTableChanged())
    {
        Fpga->SetChirpTable(Record->GetChirpTable());
    }
    if (Force || Record->HasTVGTableChanged())
    {
        Fpga->SetTVGTable(Record->GetTVGTable());
    }
    if (Force || Record->HasBasebandFilterChanged())
    {
        Fpga->SetBasebandFilterSubSample(Record->GetBasebandFilterSubSampleReg());
        Fpga->SetBaseBandFilterSelection(static_cast<unsigned char>(Record->GetBasebandFilterSelection()));
        Fpga->SetBaseBandFilterScalingReg(Record->GetBasebandFilterScaling());
    }
    // Of the frequencies behind this flag, the centre frequency alone is sent from here.
    if (Force || Record->HasFrequenciesChanged())
    {
        const unsigned int centre = Record->GetBasebandCentreFreq();
        Fpga->SetBaseBandFilterCentreFreq(centre, bound);
    }
    // Coefficients, down shift and scaling belong to one table and go out together, so the FPGA is
    // not left with new coefficients under an old scaling.
    if (Force || Record->HasCorrelationTableChanged())
    {
        Fpga->SetCorrelationFilter(Record->GetCorrelationFilterTable(), bound);
        Fpga->SetCorralationDownShift(Record->GetCorrelationDownShift(), bound);
        Fpga->SetCorralationScaling(Record->GetCorrelationScaling(), bound);
    }
}

}

// Works active low: it starts from all ones and clears one bit per choice. Element 1, selection 2
// and flags 0x08 clear bits 0, 4 and 2, which gives 0xEA.
FpgaChnlFltByte_T CConfigureFpga::ChannelFilterByte(uint8_t ElementChannel, uint8_t FilterSelection,
                                                    uint8_t SettingsFlags)
{
    // Codes without a branch below leave their bits set: element 5 with selection 0 and no flag
    // stays 0xFF.
    uint8_t value = 0xFF;
    if (ElementChannel == 1)
    {
        value &= uint8_t(~0x01);
    }
    else if (ElementChannel == 0)
    {
        value &= uint8_t(~0x02);
    }
    if (FilterSelection == 1)
    {
        value &= uint8_t(~0x08);
    }
    else if (FilterSelection == 2)
    {
        value &= uint8_t(~0x10);
    }
    else if (FilterSelection == 3)
    {
        value &= uint8_t(~0x20);
    }
    // The flag is bit 3 of the settings byte but drives bit 2 of the register. Flags 0xF7 hold
    // every other bit, so bit 2 stays set.
    if ((SettingsFlags & SETTINGS_FLAG_CHANNEL_FILTER) != 0)
    {
        value &= uint8_t(~0x04);
    }
    else
    {
        value |= 0x04;
    }
    return value;
}

// Both records must exist, even for a channel that is not in use. With neither active, each block
// copies the other record and both periods are 0.
TRFpgaCompleteConfigure_T CConfigureFpga::BuildCompleteConfigure(CDatabasePingMetaData** MetaData, bool Boost)
{
    TRFpgaCompleteConfigure_T config{};
    const CDatabasePingMetaData* first = MetaData[0];
    const CDatabasePingMetaData* second = MetaData[1];
    FillChannel(config.m_Channels[0], 0, first, first->GetActive() ? first : second);
    const CDatabasePingMetaData* secondSource = second->GetActive() ? second : first;
    FillChannel(config.m_Channels[1], 1, second, secondSource);
    // The common level joins the bits of both blocks: gains 8 and 2 give 10. With one channel
    // active both blocks hold its gain, so the OR returns it unchanged.
    config.m_AnalogueGainLevel =
        uint8_t(config.m_Channels[0].m_ChannelAnalogueGain | config.m_Channels[1].m_ChannelAnalogueGain);
    // There is one boost level for both channels; the second channel's wins when both are active,
    // the first's when it alone is.
    config.m_BoostLevel = secondSource->GetCalculatedBoostLevel();
    config.m_BoostFlag = Boost ? 1 : 0;
    return config;
}

KoraEventCode_T CConfigureFpga::Configure(CDatabasePingMetaData** MetaData, CFPGAIF* Fpga, bool Boost)
{
    return Fpga->setUpForPing(BuildCompleteConfigure(MetaData, Boost));
}

KoraEventCode_T CConfigureFpga::Configure(const CDatabasePingParametersMessage*, CDatabaseFPGACache* Cache,
                                          CFPGAIF* Fpga, bool Force)
{
    // The cache answers for its selected depth slot, so SetWorkingDepth must have been called
    // before this.
    const FpgaChnlFltByte_T filter =
        ChannelFilterByte(Cache->GetElementChannel(), Cache->GetFilterSelection(), Cache->GetSettingsFlags());
    bFpgaStatusByte status = 0;
    Fpga->GetStatusRegister(&status);  // read for the link's sake; not used
    // The command and channel filter registers have no change flag and are written on every call,
    // forced or not.
    Fpga->SetCommandRegister(Cache->GetFpgaCommandByte());
    Fpga->SetChannelFilterRegister(&filter);
    SendChangedGroups(Cache, Fpga, Force);
    return Fpga->UpdateFPGA();
}

KoraEventCode_T CConfigureFpga::Configure(CDatabaseVX570PingMetaData* MetaData, CFPGAIF* Fpga, bool Force)
{
    bFpgaStatusByte status = 0;
    Fpga->GetStatusRegister(&status);
    // Written on every call, outside the gated groups.
    Fpga->SetFilterSelectionRegister(MetaData->GetFilterSelection());
    SendChangedGroups(MetaData, Fpga, Force);
    return Fpga->UpdateFPGA();
}

KoraEventCode_T CConfigureFpga::Configure(CDatabaseLumekoPingMetaData** MetaData, CFPGAIF* Fpga)
{
    bLumekoStatusByte status{};
    Fpga->GetStatusRegister(&status);
    for (unsigned char channel = 0; channel < CHANNEL_COUNT; ++channel)
    {
        CDatabaseLumekoPingMetaData* record = MetaData[channel];
        // A null or inactive channel is left out altogether. With both left out, the status read
        // and UpdateFPGA still take place.
        if (record == nullptr || !record->GetActive())
        {
            continue;
        }
        const CorrelationFilterSettings_T& correlation = record->GetCorrelationTable();
        const unsigned int centre = record->GetBasebandCentreFreq();
        Fpga->SetNumberOfSamplesToReceive(record->GetNumberOfSamples(), channel);
        Fpga->SetSteppedAnalogueGain(record->GetCalculatedSteppedAnalogueGain(), channel);
        Fpga->SetBaseBandFilterCentreFreq(centre, channel);
        Fpga->SetCorrelationFilter(correlation.m_Coefficients, channel);
        Fpga->SetCorralationDownShift(correlation.m_DownShift, channel);
        Fpga->SetSubSampleRate(record->GetSubSampleRate(), channel);
        Fpga->SetStartFreq(record->GetChirpStartFreq(), channel);
        Fpga->SetChirpIncrement(record->GetChirpIncrement(), channel);
        Fpga->SetBurstLength(record->GetBurstLengthInFullCycles(), channel);
        Fpga->SetCorralationScaling(correlation.m_Scaling, channel);
        // This setting takes no channel: with both channels active it is sent twice, and channel
        // 1's level is the last one sent.
        Fpga->SetBoostLevel(record->GetCalculatedBoostLevel());
        Fpga->SetFifoCntrlRegister(0, channel);
    }
    return Fpga->UpdateFPGA();
}
