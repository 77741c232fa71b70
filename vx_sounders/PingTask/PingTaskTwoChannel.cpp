#include "PingTaskTwoChannel.h"

#include "ADCInterface.h"
#include "DatabaseAlgorithmSettings.h"
#include "DatabaseEnvironmentCache.h"
#include "DatabaseEnvironmentDataMessage.h"
#include "DatabaseHeartbeatMessage.h"
#include "DatabaseLumekoPingMetaData.h"
#include "DatabaseMasterBottomRecordMessage.h"
#include "DatabasePingMetaData.h"
#include "DatabasePingParametersMessage.h"
#include "DatabasePingResultsMessage.h"
#include "DatabasePotentialBottoms.h"
#include "DatabaseRecordingStatusMessage.h"
#include "DatabaseServiceInfoMessage.h"
#include "DatabaseSupportedTransducersMessage.h"
#include "DatabaseSystemLimitsMessage.h"
#include "DatabaseSystemSettingsMessage.h"
#include "DatabaseTransducerIdMessage.h"
#include "DatabaseTransducersFittedMessage.h"
#include "DatabaseVX100PingStatistics.h"
#include "DecimalText.h"
#include "EventCodes.h"
#include "IOSSFile.h"
#include "IOSSNetwork.h"
#include "PingDataTransmitter.h"
#include "PingIntervalCalculator.h"
#include "PipeCommands.h"
#include "ProcessPingData.h"
#include "PipeSender.h"
#include "Ruved4.h"
#include "TaskPidFile.h"
#include "TaskRunner.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <sstream>

namespace
{

const char* const FUNCTION_START = "PingTask::Start";
const char* const FUNCTION_POLL = "PingTask::PollOnCommandPipe";
const char* const FUNCTION_RUN_TASK = "PingTask::RunTask()";
const char* const FUNCTION_FETCH = "PingTask::FetchParameters";
const char* const FUNCTION_SET_MASTER_BOTTOM = "PingTask::SetMasterBottomRecord";
const char* const FUNCTION_SET_UP_FPGA = "PingTask::SetUpFPGAInterface";
const char* const FUNCTION_CONNECTED = "PingTask::GetTransducerConnected";
const char* const FUNCTION_RECEIVE = "PingTask::RecieveData";
const char* const FUNCTION_PING_STATE = "PingTask::PingState";
const char* const FUNCTION_CONSTRUCT = "PingTask::PingTask";
const char* const FUNCTION_POPULATE = "PingTask::PopulateResults";
const char* const FUNCTION_PROGRAM_FPGA = "PingTask::ProgramFPGA";

const char* const HARDWARE_PRESENT_VARIABLE = "HARDWARE_PRESENT";
const char* const PING_RATE_FILE_VARIABLE = "PING_RATE_FILE";
const char* const VERSION_DIRECTORY_VARIABLE = "NONPERSISTED_DATABASE_ROOT";
// The version files' directory where NONPERSISTED_DATABASE_ROOT is unset.
const char* const DEFAULT_VERSION_DIRECTORY = "/tmp/vx_sounder/Database/NonPersisted";
const char* const FPGA_VERSION_FILE = "fpga-version.txt";
const char* const SOFTWARE_VERSION_FILE = "VodedarUva-version.txt";
const char* const START_PERIODIC_MESSAGES = "StartPeriodicMessages";

// Ping-rate, version and ping-rate files: O_WRONLY | O_CREAT, no
// truncation (a shorter text leaves the older text's tail behind its NUL).
const int SMALL_FILE_FLAGS = O_WRONLY | O_CREAT;
const int SMALL_FILE_MODE = 0600;

// The settings calculation's converter mode on these families.
const int CONVERTER_MODE = 2;

// TransducersFitted status byte: none fitted, or the description holds one.
const uint8_t FITTED_NONE = 0;
const uint8_t FITTED_ONE = 1;

// A record access that another process's lock refused costs this pass only.
bool Tolerated(KoraEventCode_T Result)
{
    return Result == SUCCESS || Result == FILE_ACCESS_DENIED;
}

// 0 for a tolerated record access; any other result is reported (level 3)
// and returned.
KoraEventCode_T ReportUnlessTolerated(IOSSFactory* Factory, KoraEventCode_T Result, const char* Function,
                                      const char* Text)
{
    if (Tolerated(Result))
    {
        return SUCCESS;
    }
    Factory->SendEvent(EVENT_LEVEL_ERROR, Result, Function, Text);
    return Result;
}

// Writes Text with its NUL from the start of the file at Path, which is
// created when missing and not truncated. 0 or the file's error.
KoraEventCode_T WriteTextFromStart(IOSSFactory* Factory, const char* Path, const std::string& Text)
{
    std::unique_ptr<IOSSFile> file(Factory->CreateFile(Path, SMALL_FILE_FLAGS, SMALL_FILE_MODE));
    if (file == nullptr)
    {
        return OSS_FILE_FAILURE;
    }
    if (file->GetErrorCode() != SUCCESS)
    {
        return file->GetErrorCode();
    }
    std::string bytes = Text;
    bytes.push_back('\0');
    Buffer_Bytes_T buffer(reinterpret_cast<uint8_t*>(&bytes[0]), bytes.size());
    if (!file->Lseek(0, SEEK_SET) || !file->Write(&buffer))
    {
        return file->GetErrorCode() != SUCCESS ? file->GetErrorCode() : OSS_FILE_FAILURE;
    }
    if (buffer.size() != bytes.size())
    {
        return FAILED_TO_WRITE_FILE_CONTENTS;
    }
    return file->GetErrorCode();
}

// The facade the VX100 family's records ping through; the Lumeko records
// keep none (the task's own facade is used).
void KeepFacade(CDatabasePingMetaData* Record, CFPGAIF* Fpga)
{
    Record->SetTiderunInterface(Fpga);
}

void KeepFacade(CDatabaseLumekoPingMetaData*, CFPGAIF*)
{
}

// Value truncated towards zero, limited to the field's range (a value
// that is not a number gives 0).
template <typename FIELD>
FIELD TruncatedInRange(double Value)
{
    if (std::isnan(Value))
    {
        return 0;
    }
    const double low = static_cast<double>(std::numeric_limits<FIELD>::min());
    const double high = static_cast<double>(std::numeric_limits<FIELD>::max());
    return static_cast<FIELD>(std::trunc(std::min(std::max(Value, low), high)));
}

// PingResults' start and end frequency (100 Hz) of the channel: the VX100
// records hold Hz, the Lumeko records already 100 Hz counts.
void ResultsFrequencies(const CDatabasePingMetaData& Record, uint16_t& Start, uint16_t& End)
{
    const double HUNDREDS_PER_HZ = 0.01;
    Start = TruncatedInRange<uint16_t>(Record.GetStartFreq() * HUNDREDS_PER_HZ);
    End = TruncatedInRange<uint16_t>(Record.GetEndFreq() * HUNDREDS_PER_HZ);
}

void ResultsFrequencies(const CDatabaseLumekoPingMetaData& Record, uint16_t& Start, uint16_t& End)
{
    Start = Record.GetStartFreq();
    End = Record.GetEndFreq();
}

// The whole TR register set of the VX100 family, always sent.
KoraEventCode_T Configure(CConfigureFpga& Step, CDatabasePingMetaData** Records, CFPGAIF* Fpga)
{
    const bool FORCE = true;
    return Step.Configure(Records, Fpga, FORCE);
}

KoraEventCode_T Configure(CConfigureFpga& Step, CDatabaseLumekoPingMetaData** Records, CFPGAIF* Fpga)
{
    return Step.Configure(Records, Fpga);
}

// The family's processing of the two channels' samples (always 0).
int Process(CProcessPingData& Processing, const CDatabaseAlgorithmSettings& Settings, CDatabasePingMetaData** Records,
            CDatabasePotentialBottoms& Bottoms, VXSounderType_T ProductType)
{
    return Processing.Process(Settings, Records, Bottoms, ProductType);
}

int Process(CProcessPingData& Processing, const CDatabaseAlgorithmSettings& Settings,
            CDatabaseLumekoPingMetaData** Records, CDatabasePotentialBottoms& Bottoms, VXSounderType_T)
{
    return Processing.Process(Settings, Records, Bottoms);
}

KoraEventCode_T WritePing(CDataRecorder& Recorder, uint8_t Channels, CDatabasePingMetaData* const Records[2],
                          const CDataRecorder::SystemSettingsImage_T& Settings,
                          const CDataRecorder::HeartbeatImage_T& Heartbeat,
                          const CDataRecorder::MasterBottomImage_T& MasterBottom)
{
    return Recorder.WriteVX100Ping(Channels, Records, Settings, Heartbeat, MasterBottom);
}

KoraEventCode_T WritePing(CDataRecorder& Recorder, uint8_t Channels, CDatabaseLumekoPingMetaData* const Records[2],
                          const CDataRecorder::SystemSettingsImage_T& Settings,
                          const CDataRecorder::HeartbeatImage_T& Heartbeat,
                          const CDataRecorder::MasterBottomImage_T& MasterBottom)
{
    return Recorder.WriteLumekoPing(Channels, Records, Settings, Heartbeat, MasterBottom);
}

}

template <typename METADATA>
const char* const PingTaskTwoChannel<METADATA>::TASK_NAME = "PingTask";
template <typename METADATA>
const char* const PingTaskTwoChannel<METADATA>::PLAYBACK_FILE_DUAL_VARIABLE = "VX100_RECORDED_DATA_PLAYBACK_FILE_DUAL";
template <typename METADATA>
const char* const PingTaskTwoChannel<METADATA>::PLAYBACK_FILE_SOUNDER_VARIABLE =
    "VX100_RECORDED_DATA_PLAYBACK_FILE_SOUNDER";
template <typename METADATA>
const char* const PingTaskTwoChannel<METADATA>::PLAYBACK_FILE_DOWNSCAN_VARIABLE =
    "VX100_RECORDED_DATA_PLAYBACK_FILE_DOWNSCAN";

template <typename METADATA>
PingTaskTwoChannel<METADATA>::PingTaskTwoChannel(IOSSFactory* Factory, const Family_T& Family,
                                                 const FacadeMaker_T& MakeFacade)
    : m_Factory(Factory),
      m_ProductType(PRODUCT_TYPE_UNKNOWN),
      m_HardwarePresent(false),
      m_MetaData{nullptr, nullptr},
      m_SenseUpperLimit(SENSE_UPPER_LIMIT),
      m_SenseLowerLimit(SENSE_LOWER_LIMIT),
      m_TaskName(TASK_NAME),
      m_ErrorCode(SUCCESS),
      m_MakeFacade(MakeFacade),
      m_Family(Family),
      m_CommandLoop(Factory, this, FUNCTION_POLL),
      m_EnableFlags(ENABLE_AT_CONSTRUCTION),
      m_PingRate(0),
      m_TrackedDepth(CDatabaseMasterBottomRecordMessage::NO_DEPTH),
      m_BoostFailureReported(0),
      m_TransducerUnpluggedReported(0),
      m_PlaybackSelection(CDataRecorder::CHANNEL_SELECTION_NONE),
      m_PollTimeoutMs(IDLE_POLL_MS),
      m_PingCount(0),
      m_PingRateEvaluated(false),
      m_PingRateEvaluation(),
      m_SensorUpdate(std::chrono::steady_clock::now())
{
    if (!m_MakeFacade)
    {
        m_MakeFacade = [](IOSSFactory* OwnFactory) { return new CFPGAIF(OwnFactory, 0); };
    }
}

template <typename METADATA>
PingTaskTwoChannel<METADATA>::~PingTaskTwoChannel()
{
    // The records keep the facade and the statistics; they go first.
    for (auto& record : m_MetaDataRecords)
    {
        record.reset();
    }
    m_Fpga.reset();
}

template <typename METADATA>
void PingTaskTwoChannel<METADATA>::Construct()
{
    if (m_Factory == nullptr)
    {
        m_ErrorCode = NO_FACTORY_PRESENT;
        return;
    }
    m_ErrorCode = ConstructRecordsAndLinks();
    if (m_ErrorCode != SUCCESS)
    {
        return;
    }
    int32_t hardware = 0;
    // HARDWARE_PRESENT that is not one number counts as 0 (no hardware).
    DecimalText::ParseInt32(m_Factory->GetEnv(HARDWARE_PRESENT_VARIABLE), hardware);
    m_HardwarePresent = hardware != 0;
    if (m_HardwarePresent)
    {
        SetUpFPGAInterface();
    }
    if (m_ErrorCode == SUCCESS)
    {
        m_ErrorCode = m_SystemLimits->readDB();
        if (m_ErrorCode == SUCCESS)
        {
            m_PingInterval.reset(new CPingIntervalCalculator());
        }
    }
}

template <typename METADATA>
KoraEventCode_T PingTaskTwoChannel<METADATA>::ConstructRecordsAndLinks()
{
    m_ProductType = SounderInfo::GetSounderType(m_Factory);
    const char* extension = m_Factory->GetEnv(CDatabasePingResultsMessage::PRIMARY_EXTENSION_VARIABLE);
    m_ServiceInfo.reset(new CDatabaseServiceInfoMessage(m_Factory));
    m_Heartbeat.reset(new CDatabaseHeartbeatMessage(m_Factory));
    m_SystemLimits.reset(new CDatabaseSystemLimitsMessage(m_Factory));
    m_SystemSettings.reset(new CDatabaseSystemSettingsMessage(m_Factory));
    m_AlgorithmSettings.reset(new CDatabaseAlgorithmSettings(m_Factory, extension));
    m_TransducerId.reset(new CDatabaseTransducerIdMessage(m_Factory));
    for (unsigned index = 0; index < PING_INDEX_COUNT; ++index)
    {
        m_PingResults[index].reset(new CDatabasePingResultsMessage(m_Factory, static_cast<int>(index), extension));
        m_PingStatistics[index].reset(new CDatabaseVX100PingStatistics(m_Factory, static_cast<int>(index)));
    }
    m_MasterBottom.reset(new CDatabaseMasterBottomRecordMessage(m_Factory));
    m_EnvironmentCache.reset(new CDatabaseEnvironmentCache(m_Factory));
    m_TransducersFitted.reset(new CDatabaseTransducersFittedMessage(m_Factory));
    m_PotentialBottoms.reset(new CDatabasePotentialBottoms(m_Factory, extension));
    m_RecordingStatus.reset(new CDatabaseRecordingStatusMessage(m_Factory));
    m_Calculator.reset(new CCalculatePingSettings(m_Factory));
    m_Processing.reset(new CProcessPingData());
    m_Recorder.reset(new CDataRecorder(m_Factory));
    m_Adc.reset(new CADCInterface(m_Factory));

    m_Factory->SetTaskName(m_TaskName);
    KoraEventCode_T result = OpenTaskPipe(m_Factory, IPC_PING_TASK, &m_CommandPipe);
    if (result != SUCCESS)
    {
        return result;
    }
    result = OpenSocket();
    if (result != SUCCESS)
    {
        return result;
    }
    m_Codec.reset(new CRuved4(m_Factory));
    m_PidFile.reset(new CTaskPidFile(m_Factory, IPC_PING_TASK));
    m_Transmitter.reset(new CPingDataTransmitter(m_Factory, m_Socket.get(), m_Codec.get(),
                                                 m_ServiceInfo->GetGroupText(), m_ServiceInfo->GetDataPort()));
    for (int channel = 0; channel < CHANNEL_COUNT; ++channel)
    {
        m_MetaDataRecords[channel].reset(new METADATA(m_Factory, static_cast<unsigned>(channel)));
        m_MetaData[channel] = m_MetaDataRecords[channel].get();
    }
    return SUCCESS;
}

template <typename METADATA>
KoraEventCode_T PingTaskTwoChannel<METADATA>::OpenSocket()
{
    NetworkInterface_T choice = NETWORK_INTERFACE_10;
    if ((m_Family.m_AutoNetworkTypeMask & (1u << m_ProductType)) != 0)
    {
        choice = NETWORK_INTERFACE_PRIVATE;
        m_Factory->SendEvent(EVENT_LEVEL_INFORMATION, SUCCESS, FUNCTION_CONSTRUCT, m_Family.m_AutoNetworkText);
    }
    m_Socket.reset(m_Factory->CreateSocket(AF_INET, SOCK_DGRAM, IPPROTO_UDP, choice));
    if (m_Socket == nullptr)
    {
        return OSS_NETWORK_FAILURE;
    }
    if (m_Socket->GetErrorCode() != SUCCESS)
    {
        return m_Socket->GetErrorCode();
    }
    if (!m_Socket->EnableTxMulticast())
    {
        return m_Socket->GetErrorCode() != SUCCESS ? m_Socket->GetErrorCode() : OSS_NETWORK_FAILURE;
    }
    return SUCCESS;
}

template <typename METADATA>
KoraEventCode_T PingTaskTwoChannel<METADATA>::SetUpFPGAInterface()
{
    for (METADATA* record : m_MetaData)
    {
        if (record != nullptr)
        {
            KeepFacade(record, nullptr);
        }
    }
    m_Fpga.reset();
    m_Factory->SendEvent(EVENT_LEVEL_INFORMATION, SUCCESS, FUNCTION_SET_UP_FPGA, "Creating interface");
    m_Fpga.reset(m_MakeFacade(m_Factory));
    m_Factory->SendEvent(EVENT_LEVEL_INFORMATION, SUCCESS, FUNCTION_SET_UP_FPGA, "Created Interface");
    m_ErrorCode = m_Fpga != nullptr ? m_Fpga->GetErrorCode() : NO_FPGA_INTERFACE_INSTALLED;
    m_Factory->SendEvent(EVENT_LEVEL_INFORMATION, SUCCESS, FUNCTION_SET_UP_FPGA, "Fetched Error Code");
    if (m_ErrorCode == SUCCESS)
    {
        for (METADATA* record : m_MetaData)
        {
            if (record != nullptr)
            {
                KeepFacade(record, m_Fpga.get());
            }
        }
    }
    if (m_Fpga != nullptr)
    {
        FacadeCreated();
    }
    return m_ErrorCode;
}

template <typename METADATA>
std::string PingTaskTwoChannel<METADATA>::KiloOhmsText(const char* Text, double Value)
{
    std::ostringstream text;
    text << Text << Value << " kOhms";
    return text.str();
}

template <typename METADATA>
bool PingTaskTwoChannel<METADATA>::GetTransducerConnected()
{
    const double value = ReadSenseValue();
    m_EnvironmentCache->SetTransducerSenseResistance(&value, 0);
    m_EnvironmentCache->writeDB();
    if (value > m_SenseUpperLimit || value < m_SenseLowerLimit)
    {
        m_Factory->SendEvent(EVENT_LEVEL_INFORMATION, DEPTH_TRANSDUCER_UNPLUGGED, FUNCTION_CONNECTED,
                             KiloOhmsText("No Sense Resistor value detected ", value).c_str());
        m_TransducerUnpluggedReported = 1;
        return false;
    }
    if (m_TransducerUnpluggedReported != 0)
    {
        m_Factory->SendEvent(EVENT_LEVEL_INFORMATION, TRANSDUCER_RECONNECTED, FUNCTION_CONNECTED,
                             (KiloOhmsText("Sense Resistor detected ", value) + " restarting Pinging").c_str());
        m_TransducerUnpluggedReported = 0;
    }
    return true;
}

template <typename METADATA>
double PingTaskTwoChannel<METADATA>::SecondsSinceSensorUpdate() const
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - m_SensorUpdate).count();
}

template <typename METADATA>
void PingTaskTwoChannel<METADATA>::SetSensorUpdateSecondsAgo(double Seconds)
{
    m_SensorUpdate = std::chrono::steady_clock::now() -
                     std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(Seconds));
}

template <typename METADATA>
void PingTaskTwoChannel<METADATA>::SetEnableFlag(uint32_t Bit, bool On)
{
    m_EnableFlags = On ? (m_EnableFlags | Bit) : (m_EnableFlags & ~Bit);
}

template <typename METADATA>
CDatabasePingParametersMessage* PingTaskTwoChannel<METADATA>::PingParameters(unsigned Index) const
{
    return Index < PING_INDEX_COUNT ? m_PingParameters[Index].get() : nullptr;
}

template <typename METADATA>
const std::string& PingTaskTwoChannel<METADATA>::GetDestinationAddress() const
{
    static const std::string none;
    return m_Transmitter != nullptr ? m_Transmitter->GetAddress() : none;
}

template <typename METADATA>
unsigned int PingTaskTwoChannel<METADATA>::GetDestinationPort() const
{
    return m_Transmitter != nullptr ? m_Transmitter->GetPort() : 0;
}

// ---- task life and loop ----

template <typename METADATA>
KoraEventCode_T PingTaskTwoChannel<METADATA>::Start(int)
{
    return RunTaskLife(m_Factory, m_PidFile.get(), FUNCTION_START, "Ping Task starting", "Ping Task ending",
                       [this]() { return RunTask(); });
}

template <typename METADATA>
KoraEventCode_T PingTaskTwoChannel<METADATA>::RunTask()
{
    if (m_ErrorCode != SUCCESS || m_CommandPipe == nullptr)
    {
        return m_ErrorCode != SUCCESS ? m_ErrorCode : FILE_HANDLE_UNINITIALISED;
    }
    KoraEventCode_T result = StartUp();
    while (result == SUCCESS)
    {
        result = RunPass();
    }
    m_SupportedTransducers.reset();
    RunTaskEnding(result);
    return result;
}

template <typename METADATA>
std::string PingTaskTwoChannel<METADATA>::VersionFilePath(const char* Name) const
{
    const char* directory = m_Factory->GetEnv(VERSION_DIRECTORY_VARIABLE);
    return std::string(directory != nullptr ? directory : DEFAULT_VERSION_DIRECTORY) + "/" + Name;
}

template <typename METADATA>
KoraEventCode_T PingTaskTwoChannel<METADATA>::StartUp()
{
    SetEnableFlag(ENABLE_TRANSDUCER_CONNECTED, true);
    KoraEventCode_T status = SUCCESS;
    if (m_HardwarePresent && m_Fpga != nullptr)
    {
        SenseResistorStartUp();
        SWVersion_T version = {0xFF, 0xFF};
        status = m_Fpga->GetVersion(&version);
        if (status == SUCCESS)
        {
            status = WriteVersionFile(VersionFilePath(FPGA_VERSION_FILE), version.m_Major, version.m_Minor);
        }
        else
        {
            m_Factory->SendEvent(EVENT_LEVEL_INFORMATION, status, FUNCTION_RUN_TASK, " Failed to get FPGA Version ");
        }
    }
    if (status == SUCCESS)
    {
        WriteVersionFile(VersionFilePath(SOFTWARE_VERSION_FILE), CTaskPidFile::SOFTWARE_VERSION_MAJOR,
                         CTaskPidFile::SOFTWARE_VERSION_MINOR);
    }
    WriteTransducerRecords();
    const KoraEventCode_T sent = PipeSender::Send(m_Factory, IPC_ETH_TX_TASK, START_PERIODIC_MESSAGES);
    if (sent != SUCCESS)
    {
        return sent;
    }
    FamilyStartUp();
    return SUCCESS;
}

template <typename METADATA>
KoraEventCode_T PingTaskTwoChannel<METADATA>::WriteTransducerRecords()
{
    m_SupportedTransducers.reset(new CDatabaseSupportedTransducersMessage(m_Factory));
    m_SupportedTransducers->EnumerateTransducers(*m_TransducerId);
    const KoraEventCode_T status = m_XidPresence.ApplyUserTransducerSelection(m_SystemSettings.get(), m_TransducerId.get());
    if (status != SUCCESS)
    {
        m_Factory->SendEvent(EVENT_LEVEL_INFORMATION, status, FUNCTION_RUN_TASK, "Transducer file failed to read ");
    }
    CDatabasePingParametersMessage::SetLegacyTransducerFitted(CDatabaseTransducerIdMessage::IsBroadband() == 0);
    if (status != SUCCESS)
    {
        return status;
    }
    TransducerDescription_T description = {};
    if (m_TransducerId->GetSelection() == XidPresence_T::TRANSDUCER_SELECTION_NONE)
    {
        m_TransducersFitted->SetTransducerFitted(FITTED_NONE);
        m_TransducersFitted->ClearTransducer();
        m_TransducersFitted->SetFittedStatus(CDatabaseTransducersFittedMessage::FITTED_STATUS_NONE_SELECTED);
    }
    else
    {
        m_TransducerId->GetTransducerInfo(description);
        m_TransducersFitted->SetTransducerFitted(FITTED_ONE);
        m_TransducersFitted->SetTransducer(description);
        m_TransducersFitted->SetFittedStatus(CDatabaseTransducersFittedMessage::FITTED_STATUS_SELECTED);
    }
    const KoraEventCode_T written = m_TransducersFitted->writeDB();
    if (written != SUCCESS)
    {
        return written;
    }
    CDatabaseEnvironmentDataMessage environment(m_Factory);
    environment.Set(CDatabaseEnvironmentDataMessage::TRANSDUCER_POWER_CLASS,
                    std::max(description.m_PowerA, description.m_PowerB));
    return environment.writeDB();
}

template <typename METADATA>
KoraEventCode_T PingTaskTwoChannel<METADATA>::RunPass()
{
    KoraEventCode_T result = FetchParameters();
    if (result == SUCCESS)
    {
        result = WaitForCommands(m_PollTimeoutMs);
    }
    if (result == SUCCESS)
    {
        const KoraEventCode_T fitted = m_XidPresence.SetTransducerFitted(
            m_Factory, m_SystemSettings->Get(SystemSettingsLayout::DEPTH_TRANSDUCER_SELECTION),
            m_EnvironmentCache->GetTransducerSensePower(), m_TransducerId.get(), m_TransducersFitted.get(), false);
        result = Tolerated(fitted) ? SUCCESS : fitted;
    }
    if (result == SUCCESS)
    {
        TransducerCheck();
        UpdateEnableFlags();
        result = PingOrIdle();
        m_PollTimeoutMs = NextPollTimeoutMs();
    }
    EvaluatePingRate();
    return result;
}

template <typename METADATA>
KoraEventCode_T PingTaskTwoChannel<METADATA>::ReadRecord(KoraEventCode_T Result, const char* Failure)
{
    return ReportUnlessTolerated(m_Factory, Result, FUNCTION_FETCH, Failure);
}

template <typename METADATA>
KoraEventCode_T PingTaskTwoChannel<METADATA>::FetchParameters()
{
    KoraEventCode_T result = ReadRecord(m_Heartbeat->readDB(), "Failed to read Heartbeat Database");
    if (result == SUCCESS)
    {
        result = ReadRecord(m_SystemSettings->readDB(), "Failed to read SystemSettings Database");
    }
    if (result == SUCCESS)
    {
        result = ReadRecord(m_TransducerId->readDB(), "Failed to read TransducerId Database");
    }
    if (result != SUCCESS)
    {
        return result;
    }
    for (unsigned index = 0; index < PING_INDEX_COUNT; ++index)
    {
        std::unique_ptr<CDatabasePingParametersMessage>& slot = m_PingParameters[index];
        if (index >= PINGED_INDEX_COUNT)
        {
            slot.reset();
            continue;
        }
        if (slot != nullptr)
        {
            // A failed read keeps what the record held.
            slot->readDB();
            continue;
        }
        slot.reset(new CDatabasePingParametersMessage(m_Factory, static_cast<int>(index)));
        if (slot->GetErrorCode() != SUCCESS)
        {
            slot.reset();
            m_Factory->SendEvent(EVENT_LEVEL_INFORMATION, SUCCESS, FUNCTION_FETCH,
                                 "Failed to read new Ping params leaving as is");
        }
    }
    result = ReadRecord(m_AlgorithmSettings->readDB(), "Failed to read AlgorithmSettings Database");
    if (result != SUCCESS)
    {
        return result;
    }
    return ReadRecord(m_MasterBottom->readDB(), "Failed to read MasterBottomRecord Database");
}

template <typename METADATA>
void PingTaskTwoChannel<METADATA>::UpdateEnableFlags()
{
    const bool allowed = m_SystemSettings->Get(SystemSettingsLayout::PING_ENABLE) != 0;
    SetEnableFlag(ENABLE_SYSTEM_SETTINGS, allowed);
    bool configured = false;
    for (unsigned index = 0; index < PINGED_INDEX_COUNT; ++index)
    {
        configured = configured ||
                     (m_PingParameters[index] != nullptr && m_PingParameters[index]->GetPingParameters().ConfigEnabled != 0);
    }
    SetEnableFlag(ENABLE_CONFIGURATION_ACTIVE, allowed && configured);
    SetEnableFlag(ENABLE_PLAYBACK, SelectRecorderMode() == RECORDER_MODE_PLAYBACK);
}

template <typename METADATA>
bool PingTaskTwoChannel<METADATA>::PingAllowed() const
{
    if ((m_EnableFlags & ENABLE_PLAYBACK) != 0)
    {
        // A recording needs no transducer, ambient check or FPGA.
        return (m_EnableFlags & PLAYBACK_PING_NEEDS) == PLAYBACK_PING_NEEDS;
    }
    return (m_EnableFlags & PING_NEEDS) == PING_NEEDS;
}

template <typename METADATA>
KoraEventCode_T PingTaskTwoChannel<METADATA>::PingOrIdle()
{
    if (PingAllowed())
    {
        SetEnableFlag(ENABLE_CONFIGURATION_ACTIVE, AssignActiveChannels());
        ++m_PingCount;
        return PingState();
    }
    const KoraEventCode_T result = ClearMasterBottomRecord();
    if (result != SUCCESS)
    {
        return result;
    }
    return IdleDuty();
}

template <typename METADATA>
int PingTaskTwoChannel<METADATA>::NextPollTimeoutMs()
{
    if (m_PingInterval == nullptr)
    {
        return IDLE_POLL_MS;
    }
    if (PingAllowed())
    {
        const uint32_t wait_ms =
            m_PingInterval->GetTimeToNextPing(m_MetaData[0]->GetWorkingDepth(), m_SystemSettings.get());
        return static_cast<int>(std::min<uint32_t>(wait_ms, static_cast<uint32_t>(std::numeric_limits<int>::max())));
    }
    m_PingInterval->ResetTimer();
    return IDLE_POLL_MS;
}

template <typename METADATA>
void PingTaskTwoChannel<METADATA>::EvaluatePingRate()
{
    const std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
    const double elapsed_s = std::chrono::duration<double>(now - m_PingRateEvaluation).count();
    if (m_PingRateEvaluated && elapsed_s <= PING_RATE_PERIOD_S)
    {
        return;
    }
    // The first evaluation counts from the epoch: its rate is 0.
    const double rate = m_PingRateEvaluated ? m_PingCount * 10.0 / elapsed_s + 0.5 : 0.0;
    m_PingRate = TruncatedInRange<uint16_t>(rate);
    m_PingCount = 0;
    m_PingRateEvaluated = true;
    m_PingRateEvaluation = now;
    WritePingRateFile();
    SendRecordingStatus();
}

template <typename METADATA>
bool PingTaskTwoChannel<METADATA>::AssignActiveChannels()
{
    for (METADATA* record : m_MetaData)
    {
        record->SetActive(false);
        record->SetChannel(METADATA::NO_CHANNEL);
    }
    const uint8_t CONFIGURATION_ENABLED = 1;
    bool assigned = false;
    unsigned active = 0;
    for (unsigned index = 0; index < PING_INDEX_COUNT && active < CHANNEL_COUNT; ++index)
    {
        if (m_PingParameters[index] == nullptr)
        {
            continue;
        }
        const Ruved4PingParameters_T parameters = m_PingParameters[index]->GetPingParameters();
        if (parameters.ConfigEnabled != CONFIGURATION_ENABLED)
        {
            continue;
        }
        ++active;
        assigned = true;
        const uint8_t channel = parameters.XdcrE != 0 ? 1 : 0;
        METADATA* record = m_MetaData[channel];
        if (record->GetActive())
        {
            // A second configuration for the same element is not pinged.
            continue;
        }
        record->SetActive(true);
        record->SetChannel(channel);
        record->SetPingParams(parameters);
        record->SetPingStatistics(m_PingStatistics[index].get());
    }
    return assigned;
}

// ---- commands and periodic duties ----

template <typename METADATA>
KoraEventCode_T PingTaskTwoChannel<METADATA>::WaitForCommands(int Milliseconds)
{
    // "Shutdown" ends the wait and, with it, the loop.
    return m_CommandLoop.ServeFor(m_CommandPipe.get(), Milliseconds);
}

template <typename METADATA>
KoraEventCode_T PingTaskTwoChannel<METADATA>::HandleCommand(int CommandId, const char*)
{
    switch (CommandId)
    {
    case PIPE_COMMAND_DISABLE_PINGING:
    case PIPE_COMMAND_ENABLE_PINGING:
    {
        const bool present = CommandId == PIPE_COMMAND_ENABLE_PINGING;
        if (((m_EnableFlags & ENABLE_DISPLAY_PRESENT) != 0) != present)
        {
            DisplayPresenceChanging(present);
        }
        SetEnableFlag(ENABLE_DISPLAY_PRESENT, present);
        return SUCCESS;
    }
    case PIPE_COMMAND_DISCHARGE:
        return SUCCESS;
    case PIPE_COMMAND_AMBIENT_TOO_HOT:
    case PIPE_COMMAND_BATTERY_BAD:
        SetEnableFlag(ENABLE_AMBIENT_AND_BATTERY, false);
        return SUCCESS;
    case PIPE_COMMAND_AMBIENT_OK:
    case PIPE_COMMAND_BATTERY_OK:
        SetEnableFlag(ENABLE_AMBIENT_AND_BATTERY, true);
        return SUCCESS;
    case PIPE_COMMAND_DELETE_ALL_RECORDINGS:
        m_Recorder->DeleteAllRecordings();
        return SUCCESS;
    default:
        return PIPE_COMMAND_UNKNOWN;
    }
}

template <typename METADATA>
KoraEventCode_T PingTaskTwoChannel<METADATA>::WritePingRateFile()
{
    char text[16];
    std::snprintf(text, sizeof(text), "%d\n", static_cast<int>(m_PingRate));
    return WriteTextFromStart(m_Factory, m_Factory->GetEnv(PING_RATE_FILE_VARIABLE), text);
}

template <typename METADATA>
KoraEventCode_T PingTaskTwoChannel<METADATA>::WriteVersionFile(const std::string& Path, uint8_t Major, uint8_t Minor)
{
    char text[16];
    std::snprintf(text, sizeof(text), "%d.%02d", static_cast<int>(Major), static_cast<int>(Minor));
    return WriteTextFromStart(m_Factory, Path.c_str(), text);
}

template <typename METADATA>
KoraEventCode_T PingTaskTwoChannel<METADATA>::SendRecordingStatus()
{
    typedef CDatabaseRecordingStatusMessage Status;
    const RecordingStoreUsage_T usage = m_Recorder->GetStoreUsage();
    m_RecordingStatus->Set(Status::STORE_USED_PERCENT, usage.m_PercentUsed);
    m_RecordingStatus->Set(Status::STORE_SIZE_BLOCKS, usage.m_StoreSizeBlocks);
    // A longer text is cut to the field, its NUL kept.
    m_RecordingStatus->SetStatusText(m_Recorder->GetStatusText().c_str());
    m_RecordingStatus->writeDB();
    return m_Transmitter->TransmitRecordingStatus();
}

template <typename METADATA>
RecorderMode_T PingTaskTwoChannel<METADATA>::SelectRecorderMode()
{
    return m_Recorder->SelectMode(m_SystemSettings->Get(SystemSettingsLayout::REQUESTED_RECORDER_MODE), *m_AlgorithmSettings);
}

// ---- the ping cycle ----

template <typename METADATA>
KoraEventCode_T PingTaskTwoChannel<METADATA>::PingState()
{
    const bool playback = (m_EnableFlags & ENABLE_PLAYBACK) != 0;
    KoraEventCode_T result = m_Calculator->Calculate(m_Heartbeat.get(), m_SystemSettings.get(), m_TransducerId.get(),
                                                     m_MasterBottom.get(), m_AlgorithmSettings.get(), m_TrackedDepth,
                                                     m_MetaData, playback, m_ProductType, CONVERTER_MODE);
    if (result != SUCCESS)
    {
        return result;
    }
    if (m_HardwarePresent)
    {
        result = ProgramFpga();
        if (result != SUCCESS)
        {
            m_Factory->SendEvent(EVENT_LEVEL_ERROR, result, FUNCTION_PROGRAM_FPGA,
                                 "Failed to Program FPGA For Ping Settings");
            return result;
        }
    }
    result = RecieveData();
    if (result != SUCCESS)
    {
        return result;
    }
    ProcessPing();
    result = TimedTransmission();
    if (result != SUCCESS)
    {
        return result;
    }
    // The VX200 never reports a bottom.
    result = m_ProductType == PRODUCT_TYPE_VX200 ? ClearMasterBottomRecord() : SetMasterBottomRecord();
    if (result != SUCCESS)
    {
        return result;
    }
    return AfterPing();
}

template <typename METADATA>
KoraEventCode_T PingTaskTwoChannel<METADATA>::ProgramFpga()
{
    return Configure(m_ConfigureFpga, m_MetaData, m_Fpga.get());
}

template <typename METADATA>
void PingTaskTwoChannel<METADATA>::ProcessPing()
{
    Process(*m_Processing, *m_AlgorithmSettings, m_MetaData, *m_PotentialBottoms, m_ProductType);
}

template <typename METADATA>
KoraEventCode_T PingTaskTwoChannel<METADATA>::TimedTransmission()
{
    const std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    const KoraEventCode_T result = TransmitDataAndResults();
    const double took_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (m_Family.m_ReportSlowTransmission && (result != SUCCESS || took_s > SLOW_TRANSMISSION_S))
    {
        std::ostringstream text;
        text << "TransmitDataAndResults took " << took_s;
        m_Factory->SendEvent(EVENT_LEVEL_ERROR, result, FUNCTION_PING_STATE, text.str().c_str());
    }
    return result;
}

template <typename METADATA>
KoraEventCode_T PingTaskTwoChannel<METADATA>::RecieveData()
{
    if (SelectRecorderMode() == RECORDER_MODE_PLAYBACK)
    {
        PlayRecordedPing();
        return SUCCESS;
    }
    if (!m_HardwarePresent)
    {
        return SUCCESS;
    }
    for (METADATA* record : m_MetaData)
    {
        record->SetRawPingDataState(RAW_DATA_NOT_READ);
    }
    if (FirePing() != SUCCESS)
    {
        if (m_BoostFailureReported == 0)
        {
            m_BoostFailureReported = 1;
            m_Factory->SendEvent(EVENT_LEVEL_INFORMATION, FPGA_BOOST_TIMEOUT, FUNCTION_RECEIVE, "Boosting Failure");
        }
        return SUCCESS;
    }
    const KoraEventCode_T recorded = RecordData();
    if (m_BoostFailureReported != 0)
    {
        m_BoostFailureReported = 0;
        m_Factory->SendEvent(EVENT_LEVEL_INFORMATION, FPGA_PINGING_AGAIN, FUNCTION_RECEIVE, "Boosting ok again");
    }
    return recorded;
}

template <typename METADATA>
void PingTaskTwoChannel<METADATA>::PlayRecordedPing()
{
    const bool first = m_MetaData[0]->GetActive();
    const bool second = m_MetaData[1]->GetActive();
    uint8_t selection = m_PlaybackSelection;
    const char* variable = PLAYBACK_FILE_DOWNSCAN_VARIABLE;
    if (first && second)
    {
        selection = CDataRecorder::CHANNEL_SELECTION_BOTH;
        variable = PLAYBACK_FILE_DUAL_VARIABLE;
    }
    else if (first)
    {
        selection = CDataRecorder::CHANNEL_SELECTION_FIRST;
        variable = PLAYBACK_FILE_SOUNDER_VARIABLE;
    }
    else if (second)
    {
        selection = CDataRecorder::CHANNEL_SELECTION_SECOND;
    }
    if (selection != m_PlaybackSelection)
    {
        m_Recorder->ClosePlaybackFile();
        m_PlaybackSelection = selection;
    }
    // A failed ping keeps the records' previous samples; the next ping
    // starts the file again.
    m_Recorder->Playback(m_Recorder->PlaybackPath(variable), m_MetaData);
}

template <typename METADATA>
KoraEventCode_T PingTaskTwoChannel<METADATA>::RecordData()
{
    if (m_Recorder->GetMode() != RECORDER_MODE_RECORDING)
    {
        return m_Recorder->Save();
    }
    uint8_t channels = CDataRecorder::CHANNEL_SELECTION_NONE;
    channels |= m_MetaData[0]->GetActive() ? CDataRecorder::CHANNEL_SELECTION_FIRST : 0;
    channels |= m_MetaData[1]->GetActive() ? CDataRecorder::CHANNEL_SELECTION_SECOND : 0;
    CDataRecorder::SystemSettingsImage_T settings;
    CDataRecorder::HeartbeatImage_T heartbeat;
    CDataRecorder::MasterBottomImage_T masterBottom;
    std::copy_n(m_SystemSettings->GetMessageImage(), settings.size(), settings.begin());
    std::copy_n(m_Heartbeat->GetMessageImage(), heartbeat.size(), heartbeat.begin());
    std::copy_n(m_MasterBottom->GetMessageImage(), masterBottom.size(), masterBottom.begin());
    return WritePing(*m_Recorder, channels, m_MetaData, settings, heartbeat, masterBottom);
}

template <typename METADATA>
KoraEventCode_T PingTaskTwoChannel<METADATA>::TransmitDataAndResults()
{
    KoraEventCode_T result = SUCCESS;
    for (int channel = 0; channel < CHANNEL_COUNT; ++channel)
    {
        METADATA* record = m_MetaData[channel];
        if (!record->GetActive())
        {
            continue;
        }
        m_Transmitter->NextPingSequence();
        const uint8_t index = record->GetPingParams().PCI;
        result = PopulateResults(record);
        if (result == SUCCESS)
        {
            result = m_Transmitter->TransmitPingResults(m_PingResults[index].get());
        }
        if (result == SUCCESS)
        {
            const uint32_t count = std::min(record->GetNumberOfSamplesToDisplay(), METADATA::MAX_SAMPLES);
            result = m_Transmitter->TransmitPingData(record->GetProcessedPingDataPtr(), count, index);
        }
        // A failure of channel 0 does not keep channel 1 from being sent;
        // one of channel 1 ends the transmission.
        if (channel > 0 && result != SUCCESS)
        {
            return result;
        }
    }
    if (result != SUCCESS)
    {
        return result;
    }
    return m_Transmitter->TransmitMasterBottomRecord();
}

template <typename METADATA>
KoraEventCode_T PingTaskTwoChannel<METADATA>::PopulateResults(METADATA* MetaData)
{
    typedef CDatabasePingResultsMessage Results;
    const Ruved4PingParameters_T parameters = MetaData->GetPingParams();
    if (parameters.PCI >= PING_INDEX_COUNT)
    {
        return FAILED_TO_FIND_PING;
    }
    Results* results = m_PingResults[parameters.PCI].get();
    const int element = parameters.XdcrE;
    uint16_t startFrequency = 0;
    uint16_t endFrequency = 0;
    ResultsFrequencies(*MetaData, startFrequency, endFrequency);
    results->Set(Results::PING_NUMBER, m_Transmitter->GetPingSequence());
    results->SetPingParameters(parameters);
    results->Set(Results::TRANSDUCER_ELEMENT, parameters.XdcrE);
    results->Set(Results::FILTER_SELECTION, 0);
    results->Set(Results::FREQUENCY_PERCENT, 0);
    results->Set(Results::BANDWIDTH_PERCENT, MetaData->GetCurrentBandwidthPercent());
    results->Set(Results::TRANSMIT_POWER_PERCENT, 100);
    results->Set(Results::COLOUR_GAIN_PERCENT, MetaData->GetCurrentColourGainLevelPercent());
    results->Set(Results::GAIN_PERCENT, MetaData->GetCurrentGainLevelPercent());
    results->Set(Results::CLUTTER_OR_TVG_LEVEL, MetaData->GetCurrentClutterLevelPercent());
    results->Set(Results::BURST_LENGTH_PERCENT, MetaData->GetCurrentBurstLengthAsPercent());
    results->Set(Results::START_DEPTH, TruncatedInRange<int32_t>(MetaData->GetDistancePerSample() * 100.0 *
                                                                  MetaData->GetStartSample()));
    results->Set(Results::REQUESTED_DEPTH, MetaData->GetRequestedDepth());
    results->Set(Results::BEAM_ANGLE_2, m_TransducerId->GetBeamAngle2(element));
    results->Set(Results::BEAM_ANGLE_1, m_TransducerId->GetBeamAngle1(element));
    results->Set(Results::ELEMENT_TEMPERATURE, 0);
    results->Set(Results::TRANSDUCER_IMPEDANCE, 0);
    results->SetSpare(0);
    results->Set(Results::START_FREQUENCY, startFrequency);
    results->Set(Results::END_FREQUENCY, endFrequency);
    return ReportUnlessTolerated(m_Factory, results->writeDB(), FUNCTION_POPULATE, "Failed to write Ping Results");
}

template <typename METADATA>
KoraEventCode_T PingTaskTwoChannel<METADATA>::ClearMasterBottomRecord()
{
    const int32_t offset_cm = m_SystemSettings->Get(SystemSettingsLayout::DEPTH_OFFSET);
    m_MasterBottom->SetPingBottom(false, CDatabaseMasterBottomRecordMessage::NO_DEPTH, offset_cm);
    m_TrackedDepth = CDatabaseMasterBottomRecordMessage::NO_DEPTH;
    return ReportUnlessTolerated(m_Factory, m_MasterBottom->writeDB(), FUNCTION_SET_MASTER_BOTTOM,
                                 "Failed to write MasterBottomRecord");
}

template <typename METADATA>
KoraEventCode_T PingTaskTwoChannel<METADATA>::SetMasterBottomRecord()
{
    typedef CDatabaseMasterBottomRecordMessage MasterBottom;
    // In this order: the shallow bottom's selection is the selected one.
    const int32_t shallow_cm = m_PotentialBottoms->SelectShallowestBottom();
    const int32_t strong_cm = m_PotentialBottoms->GetStrongestBottom();
    const int32_t selected_cm = m_PotentialBottoms->GetSelectedBottom();
    const int32_t offset_cm = m_SystemSettings->Get(SystemSettingsLayout::DEPTH_OFFSET);
    const bool found = shallow_cm != MasterBottom::NO_DEPTH && strong_cm != MasterBottom::NO_DEPTH;
    m_TrackedDepth = selected_cm;
    // The depth is the shallow bottom's with the offset also when the
    // strong bottom is missing and the state says "none".
    m_MasterBottom->SetMergedBottom(shallow_cm, offset_cm);
    m_MasterBottom->Set(MasterBottom::BOTTOM_STATE, found ? MasterBottom::BOTTOM_STATE_FOUND : MasterBottom::BOTTOM_STATE_NONE);
    return ReportUnlessTolerated(m_Factory, m_MasterBottom->writeDB(), FUNCTION_SET_MASTER_BOTTOM,
                                 "Failed to write MasterBottomRecord");
}

template class PingTaskTwoChannel<CDatabasePingMetaData>;
template class PingTaskTwoChannel<CDatabaseLumekoPingMetaData>;
