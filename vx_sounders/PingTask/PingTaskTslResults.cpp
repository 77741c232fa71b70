// The two ends of a ping of the Tsl-link tasks: the records re-read before
// it, and after its reception the recording (or the save of a finished
// recording), the processing and the messages to the display: ping
// results, the TVG table when asked for, the processed samples and the
// master bottom record. The recording status goes out every ten seconds.

#include "PingTaskTsl.h"

#include "DisplayLevels.h"

#include "DatabaseAlgorithmSettings.h"
#include "DatabaseEnvironmentCache.h"
#include "DatabaseFPGACache.h"
#include "DatabaseHeartbeatMessage.h"
#include "DatabaseMasterBottomRecordMessage.h"
#include "DatabasePingParametersMessage.h"
#include "DatabasePingResultsMessage.h"
#include "DatabasePotentialBottoms.h"
#include "DatabaseRecordingStatusMessage.h"
#include "DatabaseRxParamCache.h"
#include "DatabaseSystemSettingsMessage.h"
#include "DatabaseTransducerIdMessage.h"
#include "DatabaseVX370PingStatistics.h"
#include "DatabaseVX570PingMetaData.h"
#include "EventCodes.h"
#include "EventSpell.h"
#include "PingDataTransmitter.h"
#include "PingMath.h"
#include "PingTaskSupport.h"
#include "ProcessPingData.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <thread>

namespace
{

// Settings flag byte of the FPGA settings record: send the TVG table with
// the ping results.
const uint8_t SETTINGS_FLAG_SEND_TVG_TABLE = 0x40;

// Converter mode of the depth-limited display: a ping shallower than
// SHALLOW_DISPLAY_CM sends only the samples down to its requested depth.
const int32_t CONVERTER_MODE_DEPTH_LIMITED = 2;
// Converter mode of the legacy display: the picture of a long ping holds
// every second processed sample.
const int32_t CONVERTER_MODE_LEGACY = 1;
const int32_t SHALLOW_DISPLAY_CM = 610;
const double METRES_PER_CM = 0.01;

// Other converter modes: a ping of fewer samples is stretched to at least
// this many, and one of more than HALVED_ABOVE samples sends its first half.
const uint32_t STRETCH_BELOW = 4096;
const uint32_t HALVED_ABOVE = 100000;

// A quiet-sector noise floor feeds the sub-sampling threshold only strictly
// between 0 and this (FLT_MAX: no sector had a positive floor).
const float NOISE_FLOOR_LIMIT = 65535.0f;

// Each of the six spare bytes of the results record.
const uint8_t RESULTS_SPARE = 0xFF;

// Pause between two tests of a busy SPI link before a save.
const unsigned SAVE_WAIT_STEP_S = 1;

}

// ---- records ----

uint8_t PingTaskTsl::FpgaSettingsFlags() const
{
    const FpgaSettings_T settings = FpgaSettings();
    return settings.m_Cache != nullptr ? settings.m_Cache->GetSettingsFlags()
                                       : settings.m_MetaData->GetSettingsFlags();
}

const std::vector<TVGTableEntry_T>& PingTaskTsl::FpgaTVGTable() const
{
    const FpgaSettings_T settings = FpgaSettings();
    return settings.m_Cache != nullptr ? settings.m_Cache->GetTVGTable() : settings.m_MetaData->GetTVGTable();
}

void PingTaskTsl::SetFpgaSubSampleThreshold(uint16_t Threshold)
{
    const FpgaSettings_T settings = FpgaSettings();
    if (settings.m_Cache != nullptr)
    {
        settings.m_Cache->SetSubSampleThreshold(Threshold);
    }
    else
    {
        settings.m_MetaData->SetSubSampleThreshold(Threshold);
    }
}

KoraEventCode_T PingTaskTsl::FetchParameters()
{
    const std::string function = Function("FetchParameters");
    KoraEventCode_T result = PingTaskSupport::ReadRecords(
        m_Factory, function,
        {{[this]() { return m_Heartbeat->readDB(); }, "Heartbeat"},
         {[this]() { return m_SystemSettings->readDB(); }, "SystemSettings"},
         {[this]() { return m_TransducerId->readDB(); }, "TransducerId"}});
    if (result != SUCCESS)
    {
        return result;
    }
    const uint32_t mask = PingIndexMask();
    for (unsigned index = 0; index < PING_INDEX_COUNT; ++index)
    {
        if ((mask & (1u << index)) == 0)
        {
            m_PingParameters[index].reset();
            continue;
        }
        LoadPingIndexRecord(index);
    }
    return PingTaskSupport::ReadRecords(m_Factory, function,
                                        {{[this]() { return m_AlgorithmSettings->readDB(); }, "AlgorithmSettings"},
                                         {[this]() { return m_MasterBottom->readDB(); }, "MasterBottomRecord"}});
}

void PingTaskTsl::LoadPingIndexRecord(unsigned Index)
{
    const char* const FAILED = "Failed to read new Ping params leaving as is";
    // Tried again at every pass: said once a spell of each index.
    const std::string function = Function("FetchParameters");
    const std::string spell = function + " new Ping params " + std::to_string(Index);
    std::unique_ptr<CDatabasePingParametersMessage>& slot = m_PingParameters[Index];
    if (slot == nullptr)
    {
        if (!PingTaskSupport::MakePingParameters(m_Factory, spell, function.c_str(), Index, slot))
        {
            return;
        }
    }
    else if (slot->readDB() != SUCCESS)
    {
        if (m_Variant.m_ReportPingParameterReads)
        {
            NoteFailure(m_Factory, spell, EVENT_LEVEL_INFORMATION, SUCCESS, function.c_str(), FAILED);
        }
    }
    else
    {
        NoteSuccess(m_Factory, spell);
    }
    const Ruved4PingParameters_T parameters = slot->GetPingParameters();
    if (parameters.ConfigEnabled == 0)
    {
        // While the index is disabled its budget (payload bytes 55-56, 0
        // meaning no limit) is loaded afresh into its own slot; once it is
        // enabled its pings spend what was loaded last.
        const int32_t budget = parameters.Byte55 | (parameters.Byte56 << 8);
        m_PingCounts[Index] = budget != 0 ? budget : UNLIMITED_PINGS;
    }
}

// ---- recording ----

KoraEventCode_T PingTaskTsl::RecordData()
{
    if (m_RecorderMode == RECORDER_MODE_RECORDING)
    {
        const PingTaskSupport::RecordedImages_T images =
            PingTaskSupport::CopyRecordedImages(*m_SystemSettings, *m_Heartbeat, *m_MasterBottom);
        m_RecordingSaved = 0;
        return m_Recorder->WriteVX370Ping(RxParamCache(static_cast<int>(m_ProcessBufferIndex)), images.m_SystemSettings,
                                          images.m_Heartbeat, images.m_MasterBottom);
    }
    if (m_RecordingSaved == 0)
    {
        WaitForSpiBeforeSave();
    }
    // Outside recording every ping saves; the recorder has nothing to do
    // when no recording is pending.
    const KoraEventCode_T saved = m_Recorder->Save();
    m_RecordingSaved = 1;
    return saved;
}

void PingTaskTsl::WaitForSpiBeforeSave()
{
    if (m_Fpga == nullptr)
    {
        return;
    }
    const unsigned limit = m_Variant.m_SpiTestsBeforeSave;
    for (unsigned tests = 1; m_Fpga->IsSpiBusy() != 0; ++tests)
    {
        if (m_Seams.m_Sleep)
        {
            m_Seams.m_Sleep(SAVE_WAIT_STEP_S);
        }
        else
        {
            std::this_thread::sleep_for(std::chrono::seconds(SAVE_WAIT_STEP_S));
        }
        if (limit != 0 && tests >= limit)
        {
            // The save goes ahead regardless.
            m_Factory->SendEvent(EVENT_LEVEL_ERROR, SUCCESS, m_Variant.m_SaveWaitFunction,
                                 "timed out waiting for SPI interface");
            return;
        }
    }
}

// ---- processing ----

KoraEventCode_T PingTaskTsl::ProcessPing()
{
    m_SampleCount = 0;
    m_SampleSpan = 0;
    CDatabaseRxParamCache* buffer = RxParamCache(static_cast<int>(m_ProcessBufferIndex));
    if (buffer == nullptr)
    {
        return SUCCESS;
    }
    // Processing takes and clears the flag: a ping whose transfer failed
    // never set it.
    const bool received = buffer->GetPingDataReady() != 0;
    if (m_Recorder->TakePlaybackStatusChange())
    {
        TransmitRecordingStatus();
    }
    // A recording that played nothing is no ping at all: nothing is
    // processed or sent, and no bottom is kept from before.
    m_NothingPlayed = !received && m_RecorderMode == RECORDER_MODE_PLAYBACK;
    if (received)
    {
        m_PingsWithoutData = 0;
    }
    else if (m_NothingPlayed)
    {
        m_PingsWithoutData = PINGS_WITHOUT_DATA_LIMIT;
        return SUCCESS;
    }
    else if (m_PingsWithoutData < PINGS_WITHOUT_DATA_LIMIT)
    {
        ++m_PingsWithoutData;
    }
    const KoraEventCode_T result = m_Processing->Process(*m_AlgorithmSettings, *buffer, *m_PotentialBottoms,
                                                         m_PingSamples.data(), m_ConverterMode, m_ProductType);
    // A ping without samples sends none: the output still holds the ping
    // before, which would reach the displays as a new echo.
    m_SampleCount = received ? DisplayedSampleCount(*buffer) : 0;
    FeedBackNoiseFloor(*buffer);
    return result;
}

uint32_t PingTaskTsl::DisplayedSampleCount(const CDatabaseRxParamCache& Buffer)
{
    const uint32_t processed = static_cast<uint32_t>(
        std::min<int64_t>(std::max<int32_t>(Buffer.GetRxParam2(), 0), CDatabaseRxParamCache::MAX_SAMPLES));
    uint32_t count = 0;
    // Processed samples the samples sent reach (see m_SampleSpan).
    uint32_t span = 0;
    if (m_ConverterMode == CONVERTER_MODE_DEPTH_LIMITED)
    {
        const int32_t depth_cm = Buffer.GetRxParam22();
        const double metresPerSample = Buffer.GetRxParam12();
        if (depth_cm >= SHALLOW_DISPLAY_CM)
        {
            count = processed;
        }
        else if (depth_cm > 0 && metresPerSample > 0.0)
        {
            count = PingMath::ToUnsigned(depth_cm * METRES_PER_CM / metresPerSample);
        }
        // No depth (INT_MIN, 0 or less) or no sample spacing: no samples.
        span = count;
    }
    else
    {
        count = StretchSamples(processed);
        span = processed;
        if (count > HALVED_ABOVE)
        {
            count /= 2;
            // The first half goes: the whole ping where the picture holds
            // every second processed sample, else the first half of it.
            const size_t pictured = DisplayLevels::VXOutputCount(processed, m_ConverterMode == CONVERTER_MODE_LEGACY);
            span = pictured < processed ? count * 2 : count;
        }
    }
    count = std::min(count, CDatabaseRxParamCache::MAX_SAMPLES);
    m_SampleSpan = std::min(span, processed);
    return count;
}

uint32_t PingTaskTsl::StretchSamples(uint32_t Count)
{
    if (Count == 0 || Count >= STRETCH_BELOW)
    {
        return Count;
    }
    // Below 8192 samples in all, well inside the buffer.
    const uint32_t factor = static_cast<uint32_t>(STRETCH_BELOW / static_cast<double>(Count) + 1.0);
    // From the last sample back, so that no sample is overwritten before
    // it has been repeated.
    for (uint32_t i = Count; i-- > 0;)
    {
        const uint8_t sample = m_PingSamples[i];
        std::fill_n(m_PingSamples.begin() + static_cast<std::ptrdiff_t>(i * factor), factor, sample);
    }
    return Count * factor;
}

void PingTaskTsl::FeedBackNoiseFloor(const CDatabaseRxParamCache& Buffer)
{
    const DatabaseVX370PingStatistics* statistics = Buffer.GetPingStatistics();
    if (statistics == nullptr)
    {
        return;
    }
    const float floor = statistics->GetQuietSectorNoiseFloor();
    if (!(floor > 0.0f && floor < NOISE_FLOOR_LIMIT))
    {
        return;
    }
    // The average of the ping index about to be pinged, which the next
    // programming of that index sends.
    RunningMean_T& average = m_ThresholdAverages[m_CurrentPingIndex % PING_INDEX_COUNT];
    SetFpgaSubSampleThreshold(PingMath::ToUnsigned16(average.Update(floor)));
}

// ---- results and messages ----

uint8_t PingTaskTsl::GetPingSequence() const
{
    return m_Transmitter != nullptr ? m_Transmitter->GetPingSequence() : 0;
}

KoraEventCode_T PingTaskTsl::TransmitDataAndResults()
{
    const CDatabaseRxParamCache* buffer = RxParamCache(static_cast<int>(m_ProcessBufferIndex));
    if (buffer == nullptr || m_Transmitter == nullptr)
    {
        return SUCCESS;
    }
    if (m_NothingPlayed)
    {
        return TransmitMasterBottomRecord();
    }
    // A buffer no ping was put into carries no ping index.
    const uint8_t index = buffer->GetPingConfigurationIndex();
    if (index >= PING_INDEX_COUNT)
    {
        return SUCCESS;
    }
    m_Transmitter->NextPingSequence();
    KoraEventCode_T result = PopulateResults(*buffer);
    if (result == SUCCESS)
    {
        result = TransmitPingResults(index);
    }
    if (result == SUCCESS)
    {
        result = TransmitPingData(index);
    }
    if (result != SUCCESS)
    {
        return result;
    }
    return TransmitMasterBottomRecord();
}

KoraEventCode_T PingTaskTsl::PopulateResults(const CDatabaseRxParamCache& Buffer)
{
    const Ruved4PingParameters_T parameters = Buffer.GetPingParams();
    if (parameters.PCI >= PING_INDEX_COUNT)
    {
        return FAILED_TO_FIND_PING;
    }
    const RxParameters_T rx = Buffer.GetRxParams();
    PingTaskSupport::PingResultsFields_T fields = {};
    fields.m_Sequence = GetPingSequence();
    fields.m_Element = rx.SelectedElement;
    fields.m_FilterSelection = rx.FilterSelection;
    fields.m_FrequencyPercent = rx.FrequencyPercent;
    fields.m_BandwidthPercent = rx.BandwidthPercent;
    fields.m_TransmitPowerPercent = rx.TransmitPowerPercent;
    fields.m_ColourGainPercent = rx.ColourGainPercent;
    fields.m_GainPercent = rx.GainPercent;
    fields.m_ClutterOrTvgLevel = rx.TVGGainLevel;
    fields.m_BurstLengthPercent = rx.BurstLengthPercent;
    fields.m_StartDepth_cm = PingMath::ToInt(rx.DistancePerSample_m * 100.0 * rx.SampleDelay);
    // A ping that sends no samples has no picture to misplace.
    fields.m_RequestedDepth_cm =
        m_SampleCount == 0 ? rx.RequestedDepth_cm
                           : PingTaskSupport::RangeSampled_cm(rx.RequestedDepth_cm, m_SampleSpan, rx.DistancePerSample_m);
    // The identification chip of the ping's element.
    fields.m_Temperature = parameters.XdcrE == 0   ? m_EnvironmentCache->GetFirstTransducerTemperature()
                           : parameters.XdcrE == 1 ? m_EnvironmentCache->GetSecondTransducerTemperature()
                                                   : CDatabaseEnvironmentCache::TEMPERATURE_NONE;
    fields.m_Impedance = rx.TransducerImpedance;
    fields.m_Spare = RESULTS_SPARE;
    fields.m_StartFrequency = rx.StartFreq;
    fields.m_EndFrequency = rx.EndFreq;
    return PingTaskSupport::WritePingResults(m_Factory, *m_PingResults[parameters.PCI], parameters, *m_TransducerId,
                                             fields, Function(m_Variant.m_ResultsMethod).c_str());
}

KoraEventCode_T PingTaskTsl::TransmitPingResults(uint8_t Index)
{
    if (Index >= PING_INDEX_COUNT)
    {
        return FAILED_TO_FIND_PING;
    }
    const KoraEventCode_T result = m_Transmitter->TransmitPingResults(m_PingResults[Index].get());
    if (result != SUCCESS || (FpgaSettingsFlags() & SETTINGS_FLAG_SEND_TVG_TABLE) == 0)
    {
        return result;
    }
    // Every fragment of the table goes out: the largest table (1023
    // entries, 2046 bytes) takes two.
    const std::vector<uint8_t> table = TVGTableBytes(FpgaTVGTable());
    return m_Transmitter->TransmitPingData(table.data(), table.size(), Index,
                                           CPingDataTransmitter::PING_DATA_KIND_TVG_TABLE);
}

KoraEventCode_T PingTaskTsl::TransmitPingData(uint8_t Index)
{
    const uint32_t count = std::min<uint32_t>(m_SampleCount, static_cast<uint32_t>(m_PingSamples.size()));
    return m_Transmitter->TransmitPingData(m_PingSamples.data(), count, Index);
}

KoraEventCode_T PingTaskTsl::TransmitMasterBottomRecord()
{
    return m_Transmitter->TransmitMasterBottomRecord();
}

KoraEventCode_T PingTaskTsl::TransmitRecordingStatus()
{
    return PingTaskSupport::SendRecordingStatus(*m_Recorder, *m_RecordingStatus, *m_Transmitter);
}
