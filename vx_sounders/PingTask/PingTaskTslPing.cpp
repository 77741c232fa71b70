// The ping step of the Tsl-link tasks: the settings of the new ping, the
// wait for the previous reception and the swap of the two receive buffers,
// the sensors, the FPGA programmed with what changed, the receive worker of
// the new ping started, and then the previous ping recorded, processed and
// sent from the other buffer.

#include "PingTaskTsl.h"

#include "CalculatePingSettings.h"
#include "DatabaseAlgorithmSettings.h"
#include "DatabaseEnvironmentCache.h"
#include "DatabaseFPGACache.h"
#include "DatabaseHeartbeatMessage.h"
#include "DatabaseMasterBottomRecordMessage.h"
#include "DatabasePingParametersMessage.h"
#include "DatabaseRxParamCache.h"
#include "DatabaseSystemSettingsMessage.h"
#include "DatabaseTransducerIdMessage.h"
#include "DatabaseVX370PingStatistics.h"
#include "DatabaseVX570PingMetaData.h"
#include "EventCodes.h"

KoraEventCode_T PingTaskTsl::PingState()
{
    if (m_PingParameters[m_CurrentPingIndex] == nullptr)
    {
        // The index choice only stops at ping indexes with a record.
        return PING_PARAM_NO_FILES_FOUND;
    }
    KoraEventCode_T result = PreparePing();
    if (result != SUCCESS)
    {
        return result;
    }
    IsFpgaInterfaceAvailable();
    SwapRxBuffers();
    result = ReadADCValues();
    // Without a transducer nothing is programmed and no worker starts; the
    // force stays for the next programming.
    const bool connected = m_XidPresence.IsTransducerConnected(m_EnvironmentCache->GetTransducerSensePower());
    if (connected && result == SUCCESS)
    {
        if (HardwarePresent() && m_RecorderMode != RECORDER_MODE_PLAYBACK)
        {
            result = SpiFaultResult(ConfigureFpga(m_ForceFpgaConfigure != 0));
            // Tried, so a worker may have to be waited for.
            m_ForceFpgaConfigure = 0;
            m_FpgaPingInFlight = 1;
        }
        else
        {
            // The first programming after playback or simulation sends all.
            m_ForceFpgaConfigure = 1;
        }
    }
    if (result != SUCCESS)
    {
        return result;
    }
    // The receive settings go in before the worker starts: the player
    // reads the ping index and element of its buffer.
    result = PopulateFillBuffer();
    if (result != SUCCESS)
    {
        return result;
    }
    if (connected)
    {
        result = StartReceiveThread();
        if (result != SUCCESS)
        {
            return result;
        }
    }
    if (HardwarePresent())
    {
        result = RecordData();
        if (result != SUCCESS)
        {
            return result;
        }
    }
    result = ProcessPing();
    if (result != SUCCESS)
    {
        return result;
    }
    // The ping is made whatever its transmission gave.
    TransmitDataAndResults();
    return SUCCESS;
}

KoraEventCode_T PingTaskTsl::SpiFaultResult(KoraEventCode_T LinkResult)
{
    return LinkResult == NO_FPGA_DATA_OVER_SPI ? SUCCESS : LinkResult;
}

KoraEventCode_T PingTaskTsl::CalculateSettings(uint8_t LocalBottomState)
{
    CDatabasePingParametersMessage* parameters = m_PingParameters[m_CurrentPingIndex].get();
    const int32_t playbackDepth_cm = m_Recorder->GetRecordedRangeDepth(m_CurrentPingIndex);
    const FpgaSettings_T settings = FpgaSettings();
    if (settings.m_Cache != nullptr)
    {
        return m_Calculator->Calculate(m_Heartbeat.get(), m_SystemSettings.get(), m_TransducerId.get(), parameters,
                                       m_AlgorithmSettings.get(), m_EnvironmentCache.get(), m_MasterBottom.get(),
                                       m_BottomHint, m_ProductType, settings.m_Cache, m_ConverterMode,
                                       static_cast<unsigned char>(m_RecorderMode), playbackDepth_cm);
    }
    return m_Calculator->Calculate(m_Heartbeat.get(), m_SystemSettings.get(), m_TransducerId.get(), parameters,
                                   m_AlgorithmSettings.get(), m_EnvironmentCache.get(),
                                   static_cast<signed char>(LocalBottomState), m_BottomHint, m_ProductType,
                                   settings.m_MetaData, m_ConverterMode, static_cast<unsigned char>(m_RecorderMode),
                                   playbackDepth_cm);
}

KoraEventCode_T PingTaskTsl::ConfigureFpga(bool Force)
{
    const FpgaSettings_T settings = FpgaSettings();
    if (settings.m_Cache != nullptr)
    {
        return m_ConfigureFpga.Configure(m_PingParameters[m_CurrentPingIndex].get(), settings.m_Cache, m_Fpga.get(),
                                         Force);
    }
    return m_ConfigureFpga.Configure(settings.m_MetaData, m_Fpga.get(), Force);
}

KoraEventCode_T PingTaskTsl::PopulateFillBuffer()
{
    const Ruved4PingParameters_T parameters = m_PingParameters[m_CurrentPingIndex]->GetPingParameters();
    DatabaseVX370PingStatistics* statistics = m_PingStatistics[m_CurrentPingIndex].get();
    CDatabaseRxParamCache& buffer = *m_RxParamCaches[m_FillBufferIndex];
    const FpgaSettings_T settings = FpgaSettings();
    if (settings.m_Cache != nullptr)
    {
        return m_PopulateRxParamCache.Populate(parameters, *settings.m_Cache, statistics, buffer);
    }
    return m_PopulateRxParamCache.Populate(parameters, *settings.m_MetaData, statistics, buffer);
}
