/*
 * Runs a two-channel sounder's ping task as one template over the ping record type, with small
 * overloads hiding where the VX100 and Lumeko records differ. Construct must succeed before Start,
 * which leads to RunTask: one StartUp, then RunPass until a step returns something other than
 * SUCCESS. A pass reads the shared records, serves pipe commands for the time left to the next
 * ping, refreshes the enable flags and then pings or idles. A ping calculates settings, programs
 * the FPGA, takes samples from the hardware or a recording, processes them, transmits them and
 * stores the bottom found. The enable flags, the two metadata records and the tracked depth carry
 * state from step to step and from one pass to the next.
 */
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
#include "EventCodes.h"
#include "EventSpell.h"
#include "IOSSFile.h"
#include "IOSSNetwork.h"
#include "PingDataTransmitter.h"
#include "PingIntervalCalculator.h"
#include "PingTaskSupport.h"
#include "PipeCommands.h"
#include "ProcessPingData.h"
#include "PipeSender.h"
#include "Ruved4.h"
#include "TaskPidFile.h"
#include "TaskRunner.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <sstream>

namespace
{

// Function names given to the event log and the command loop. They are plain text and not tied to
// the methods, so renaming a method does not change what the log shows.
const char* const FUNCTION_START = "PingTask::Start";
const char* const FUNCTION_POLL = "PingTask::PollOnCommandPipe";
const char* const FUNCTION_RUN_TASK = "PingTask::RunTask()";
const char* const FUNCTION_FETCH = "PingTask::FetchParameters";
const char* const FUNCTION_SET_MASTER_BOTTOM = "PingTask::SetMasterBottomRecord";
const char* const FUNCTION_SET_UP_TWO_CHANNEL_FPGA = "PingTask::SetUpFPGAInterface";
const char* const FUNCTION_CONNECTED = "PingTask::GetTransducerConnected";
const char* const FUNCTION_RECEIVE = "PingTask::RecieveData";
const char* const FUNCTION_PING_STATE = "PingTask::PingState";
const char* const FUNCTION_CONSTRUCT = "PingTask::PingTask";
const char* const FUNCTION_POPULATE = "PingTask::PopulateResults";
const char* const FUNCTION_PROGRAM_FPGA = "PingTask::ProgramFPGA";

// Bare file names; StartUp turns them into full paths with NonPersistedPath.
const char* const FPGA_VERSION_FILE = "fpga-version.txt";
const char* const SOFTWARE_VERSION_FILE = "VodedarUva-version.txt";

// The settings calculation's converter mode on these families.
const int CONVERTER_MODE = 2;

// TransducersFitted status byte: none fitted, or the description holds one.
const uint8_t FITTED_NONE = 0;
const uint8_t FITTED_ONE = 1;

using PingTaskSupport::START_PERIODIC_MESSAGES;
using PingTaskSupport::ReportUnlessTolerated;
using PingTaskSupport::Tolerated;

// The facade the VX100 family's records ping through; the Lumeko records
// keep none (the task's own facade is used).
void KeepFacade(CDatabasePingMetaData* Record, CFPGAIF* Fpga)
{
    // The record gets a plain pointer while m_Fpga keeps ownership, so the pointer must be cleared
    // before the facade is destroyed, as SetUpFPGAInterface does.
    Record->SetTiderunInterface(Fpga);
}

// Deliberately empty: the overload lets SetUpFPGAInterface treat both record types alike.
void KeepFacade(CDatabaseLumekoPingMetaData*, CFPGAIF*)
{
}

// Value truncated towards zero, limited to the field's range (a value
// that is not a number gives 0).
template <typename FIELD>
FIELD TruncatedInRange(double Value)
{
    // Tested first because a NaN passes through std::max and std::min unchanged here, and
    // converting it to an integer is undefined behaviour.
    if (std::isnan(Value))
    {
        return 0;
    }
    // Limiting before the cast keeps the conversion defined. For uint16_t, 1999.9 gives 1999, -3
    // gives 0 and 70000 gives 65535.
    const double low = static_cast<double>(std::numeric_limits<FIELD>::min());
    const double high = static_cast<double>(std::numeric_limits<FIELD>::max());
    return static_cast<FIELD>(std::trunc(std::min(std::max(Value, low), high)));
}

// The Lumeko's one-byte sub-sample rate stops its 1024 samples at 1190.6 m
// whatever range is asked beyond: told the range asked, a display would
// draw a 1000 m echo at 2519.5 m of a 3000 m range.
template <typename METADATA>
int32_t RangeSampled_cm(const METADATA& Record)
{
    // The sample count has the same MAX_SAMPLES limit that TransmitDataAndResults puts on the
    // samples it sends, so the range reported and the data sent agree. Change both together.
    return PingTaskSupport::RangeSampled_cm(Record.GetRequestedDepth(),
                                            std::min(Record.GetNumberOfSamplesToDisplay(), METADATA::MAX_SAMPLES),
                                            Record.GetDistancePerSample());
}

// PingResults' start and end frequency (100 Hz) of the channel: the VX100
// records hold Hz, the Lumeko records already 100 Hz counts.
void ResultsFrequencies(const CDatabasePingMetaData& Record, uint16_t& Start, uint16_t& End)
{
    // 200000 Hz becomes 2000 and 50050 Hz becomes 500, the fraction being dropped. From 6553500 Hz
    // upwards the field stays at 65535.
    const double HUNDREDS_PER_HZ = 0.01;
    Start = TruncatedInRange<uint16_t>(Record.GetStartFreq() * HUNDREDS_PER_HZ);
    End = TruncatedInRange<uint16_t>(Record.GetEndFreq() * HUNDREDS_PER_HZ);
}

// The counts are copied unscaled; applying the VX100 factor here would make them a hundred times
// too small.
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

// This overload passes no force argument. ProgramFpga calls both families by the same name, and
// the record type picks the overload.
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

// The product type is accepted and dropped only so that ProcessPing can make the same call for
// both families.
int Process(CProcessPingData& Processing, const CDatabaseAlgorithmSettings& Settings,
            CDatabaseLumekoPingMetaData** Records, CDatabasePotentialBottoms& Bottoms, VXSounderType_T)
{
    return Processing.Process(Settings, Records, Bottoms);
}

// Channels is a mask of CHANNEL_SELECTION bits saying which of the two records take part in this
// ping. RecordData builds it from the active flags.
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

// Static members of a class template need a templated definition; the explicit instantiations at
// the end of the file create one for each record type.
template <typename METADATA>
const char* const PingTaskTwoChannel<METADATA>::TASK_NAME = "PingTask";
// PlayRecordedPing chooses one of these three names by the channels that are active and has the
// recorder turn it into a path.
template <typename METADATA>
const char* const PingTaskTwoChannel<METADATA>::PLAYBACK_FILE_DUAL_VARIABLE = "VX100_RECORDED_DATA_PLAYBACK_FILE_DUAL";
template <typename METADATA>
const char* const PingTaskTwoChannel<METADATA>::PLAYBACK_FILE_SOUNDER_VARIABLE =
    "VX100_RECORDED_DATA_PLAYBACK_FILE_SOUNDER";
template <typename METADATA>
const char* const PingTaskTwoChannel<METADATA>::PLAYBACK_FILE_DOWNSCAN_VARIABLE =
    "VX100_RECORDED_DATA_PLAYBACK_FILE_DOWNSCAN";

// Only stores what it is given and sets starting values; the work that can fail is left to
// Construct, which reports through m_ErrorCode. m_PingRateMeter and m_SensorUpdate_us use m_Clock
// while being initialised, and members are initialised in the order the class declares them, so
// m_Clock must be declared before both.
template <typename METADATA>
PingTaskTwoChannel<METADATA>::PingTaskTwoChannel(IOSSFactory* Factory, const Family_T& Family,
                                                 const FacadeMaker_T& MakeFacade, const MicrosecondClock_T& Clock)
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
      m_BatteryBad(false),
      m_PingRate(0),
      m_TrackedDepth(CDatabaseMasterBottomRecordMessage::NO_DEPTH),
      m_BoostFailureReported(0),
      m_TransducerUnpluggedReported(0),
      m_PlaybackSelection(CDataRecorder::CHANNEL_SELECTION_NONE),
      m_NothingPlayed(false),
      m_PollTimeoutMs(IDLE_POLL_MS),
      m_Clock(Clock ? Clock : MicrosecondClock_T(&MonotonicMicroseconds)),
      m_PingRateMeter(m_Clock),
      m_SensorUpdate_us(m_Clock())
{
    // An empty maker means the ordinary facade. A caller can pass its own maker to put another
    // CFPGAIF in its place.
    if (!m_MakeFacade)
    {
        m_MakeFacade = [](IOSSFactory* OwnFactory) { return new CFPGAIF(OwnFactory, 0); };
    }
}

// The order is spelled out here so that it does not depend on how the class declares its members.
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

// Second stage of construction. Each step runs only while m_ErrorCode is SUCCESS, and RunTask
// refuses to run with any other value, so a failure here surfaces when the task is started.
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
    m_HardwarePresent = PingTaskSupport::HardwarePresent(m_Factory);
    if (m_HardwarePresent)
    {
        // The return value can be ignored because SetUpFPGAInterface stores the same code in
        // m_ErrorCode, which is tested next.
        SetUpFPGAInterface();
    }
    if (m_ErrorCode == SUCCESS)
    {
        m_ErrorCode = m_SystemLimits->readDB();
        if (m_ErrorCode == SUCCESS)
        {
            // Created last, so it exists only after a full success. NextPollTimeoutMs handles its
            // absence by using the idle wait.
            m_PingInterval.reset(new CPingIntervalCalculator());
        }
    }
}

// Builds the records first and then the links that can fail: the command pipe and the data socket.
// The first failure returns at once and leaves the later members null, which is why accessors such
// as GetDestinationAddress test for null.
template <typename METADATA>
KoraEventCode_T PingTaskTwoChannel<METADATA>::ConstructRecordsAndLinks()
{
    // Read before anything else because the heat state and the choice of network interface below
    // both depend on it.
    m_ProductType = SounderInfo::GetSounderType(m_Factory);
    // The same extension goes to the algorithm settings, the ping results and the potential
    // bottoms, so that these three agree on it.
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
    // Now that the pipe takes what the environment monitor tells, at every
    // reading.
    m_Heat.reset(new CToldHeat(m_Factory, FUNCTION_CONSTRUCT));
    m_Heat->Start(CHeatState::AmbientTold(m_ProductType), false);
    // Gives the ambient and battery flag a value from the starting heat state, before any pipe
    // command has arrived.
    TakeAmbientAndBattery();
    result = OpenSocket();
    if (result != SUCCESS)
    {
        return result;
    }
    m_Codec.reset(new CRuved4(m_Factory));
    m_PidFile.reset(new CTaskPidFile(m_Factory, IPC_PING_TASK));
    // The transmitter is handed plain pointers to the socket and the codec, which this task owns,
    // so both must be created before it.
    m_Transmitter.reset(new CPingDataTransmitter(m_Factory, m_Socket.get(), m_Codec.get(),
                                                 m_ServiceInfo->GetGroupText(), m_ServiceInfo->GetDataPort()));
    for (int channel = 0; channel < CHANNEL_COUNT; ++channel)
    {
        m_MetaDataRecords[channel].reset(new METADATA(m_Factory, static_cast<unsigned>(channel)));
        // m_MetaDataRecords owns the records; m_MetaData repeats them as plain pointers because
        // the calculation, configuration, processing and playback calls take an array of pointers.
        m_MetaData[channel] = m_MetaDataRecords[channel].get();
    }
    return SUCCESS;
}

// Picks the network interface for the data socket by product type, then leaves the opening to
// PingTaskSupport.
template <typename METADATA>
KoraEventCode_T PingTaskTwoChannel<METADATA>::OpenSocket()
{
    NetworkInterface_T choice = NETWORK_INTERFACE_10;
    // The mask has one bit for each product type: a type numbered 3 tests the bit of value 8. A
    // set bit selects the private interface instead of NETWORK_INTERFACE_10 and logs the family's
    // text.
    if ((m_Family.m_AutoNetworkTypeMask & (1u << m_ProductType)) != 0)
    {
        choice = NETWORK_INTERFACE_PRIVATE;
        m_Factory->SendEvent(EVENT_LEVEL_INFORMATION, SUCCESS, FUNCTION_CONSTRUCT, m_Family.m_AutoNetworkText);
    }
    return PingTaskSupport::OpenDataSocket(m_Factory, choice, &m_Socket);
}

// Replaces the facade, so it can also be called when one already exists. The result is returned
// and kept in m_ErrorCode as well.
template <typename METADATA>
KoraEventCode_T PingTaskTwoChannel<METADATA>::SetUpFPGAInterface()
{
    for (METADATA* record : m_MetaData)
    {
        if (record != nullptr)
        {
            // Detach the records first: resetting m_Fpga below would otherwise leave them pointing
            // at a destroyed facade.
            KeepFacade(record, nullptr);
        }
    }
    m_Fpga.reset();
    m_Factory->SendEvent(EVENT_LEVEL_INFORMATION, SUCCESS, FUNCTION_SET_UP_TWO_CHANNEL_FPGA, "Creating interface");
    m_Fpga.reset(m_MakeFacade(m_Factory));
    m_Factory->SendEvent(EVENT_LEVEL_INFORMATION, SUCCESS, FUNCTION_SET_UP_TWO_CHANNEL_FPGA, "Created Interface");
    // A maker that returns null is reported as a missing interface. A facade that exists but
    // carries an error is kept in m_Fpga, yet the records are not pointed at it.
    m_ErrorCode = m_Fpga != nullptr ? m_Fpga->GetErrorCode() : NO_FPGA_INTERFACE_INSTALLED;
    m_Factory->SendEvent(EVENT_LEVEL_INFORMATION, SUCCESS, FUNCTION_SET_UP_TWO_CHANNEL_FPGA, "Fetched Error Code");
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
    // The hook runs for any facade that exists, also one reporting an error, so FacadeCreated must
    // not take a working facade for granted.
    if (m_Fpga != nullptr)
    {
        FacadeCreated();
    }
    return m_ErrorCode;
}

// Puts the value between the text and its unit: "Sense Resistor detected " with 12.5 gives "Sense
// Resistor detected 12.5 kOhms".
template <typename METADATA>
std::string PingTaskTwoChannel<METADATA>::KiloOhmsText(const char* Text, double Value)
{
    std::ostringstream text;
    text << Text << Value << " kOhms";
    return text.str();
}

// Reads the sense resistance, publishes it and judges it against the two limits, both of which
// count as connected. The reading is written to the cache before it is judged, so out-of-range
// values are published too.
template <typename METADATA>
bool PingTaskTwoChannel<METADATA>::GetTransducerConnected()
{
    const double value = ReadSenseValue();
    m_EnvironmentCache->SetTransducerSenseResistance(&value, 0);
    m_EnvironmentCache->writeDB();
    // A value that is not a number (no reading of the front end's ADC yet,
    // or one without a reference) is no transducer, not one in range.
    // Said once a spell of checks that find it unplugged; each still sets
    // the condition's pattern and bit, as each line of it did.
    static const char* const UNPLUGGED = "PingTask::GetTransducerConnected unplugged";
    // Written as a negated range test because every comparison with NaN is false: NaN lands in
    // this branch, which it would not do with "value < lower || value > upper".
    if (!(value >= m_SenseLowerLimit && value <= m_SenseUpperLimit))
    {
        NoteFailure(m_Factory, UNPLUGGED, EVENT_LEVEL_INFORMATION, DEPTH_TRANSDUCER_UNPLUGGED, FUNCTION_CONNECTED,
                    KiloOhmsText("No Sense Resistor value detected ", value).c_str());
        m_TransducerUnpluggedReported = 1;
        return false;
    }
    // Ends the unplugged spell, so the next time the transducer is found missing the event is
    // logged again.
    NoteSuccess(m_Factory, UNPLUGGED);
    // The flag remembers that an unplugged state was found, so the reconnect event goes out once
    // on the change back and not at each good reading.
    if (m_TransducerUnpluggedReported != 0)
    {
        m_Factory->SendEvent(EVENT_LEVEL_INFORMATION, TRANSDUCER_RECONNECTED, FUNCTION_CONNECTED,
                             (KiloOhmsText("Sense Resistor detected ", value) + " restarting Pinging").c_str());
        m_TransducerUnpluggedReported = 0;
    }
    return true;
}

template <typename METADATA>
int64_t PingTaskTwoChannel<METADATA>::Now_us() const
{
    return m_Clock();
}

// The clock counts microseconds, so a difference of 2500000 gives 2.5 seconds.
template <typename METADATA>
double PingTaskTwoChannel<METADATA>::SecondsSinceSensorUpdate() const
{
    return static_cast<double>(Now_us() - m_SensorUpdate_us) * 1e-6;
}

// Moves the stamp into the past instead of storing an age: with 2.5 the stamp is set 2500000
// microseconds back, and SecondsSinceSensorUpdate then counts up from 2.5.
template <typename METADATA>
void PingTaskTwoChannel<METADATA>::SetSensorUpdateSecondsAgo(double Seconds)
{
    m_SensorUpdate_us = Now_us() - std::llround(Seconds * 1e6);
}

// Changes only the given bits. With flags 0x5 and bit 0x2, switching on gives 0x7 and switching
// off again gives 0x5.
template <typename METADATA>
void PingTaskTwoChannel<METADATA>::SetEnableFlag(uint32_t Bit, bool On)
{
    m_EnableFlags = On ? (m_EnableFlags | Bit) : (m_EnableFlags & ~Bit);
}

// Returns null for an index out of range and also for a slot that holds no record, as before the
// first FetchParameters, so callers must test the result. The task keeps ownership.
template <typename METADATA>
CDatabasePingParametersMessage* PingTaskTwoChannel<METADATA>::PingParameters(unsigned Index) const
{
    return Index < PING_INDEX_COUNT ? m_PingParameters[Index].get() : nullptr;
}

// Returns a reference, so the fallback used before a transmitter exists has to be a static string;
// a local one would be gone when the caller reads it.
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
    // The integer argument is not used. RunTaskLife takes the PID file and the starting and ending
    // texts, and is given the task's body as a callback.
    return RunTaskLife(m_Factory, m_PidFile.get(), FUNCTION_START, "Ping Task starting", "Ping Task ending",
                       [this]() { return RunTask(); });
}

// The loop has no exit test of its own: whatever code makes a pass return other than SUCCESS ends
// the task, a shutdown command included. A condition the task is meant to survive must therefore
// be turned into SUCCESS before it reaches RunPass's result.
template <typename METADATA>
KoraEventCode_T PingTaskTwoChannel<METADATA>::RunTask()
{
    // A missing pipe can go with an m_ErrorCode of SUCCESS, for instance when Construct was not
    // called, so it gets its own error code.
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

// Writes the version files and the transducer records, then asks the transmit task to begin its
// periodic messages. Only a failure of that request stops the start-up; the other failures are
// passed over so that the loop can still run.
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
            // The version is written only after a successful read, so the 0xFF presets do not
            // reach the file.
            status = WriteVersionFile(PingTaskSupport::NonPersistedPath(m_Factory, FPGA_VERSION_FILE), version.m_Major, version.m_Minor);
        }
        else
        {
            m_Factory->SendEvent(EVENT_LEVEL_INFORMATION, status, FUNCTION_RUN_TASK, " Failed to get FPGA Version ");
        }
    }
    // Without hardware the status is still SUCCESS, so the software version is written there too.
    // A failed FPGA version read or write skips it.
    if (status == SUCCESS)
    {
        WriteVersionFile(PingTaskSupport::NonPersistedPath(m_Factory, SOFTWARE_VERSION_FILE), CTaskPidFile::SOFTWARE_VERSION_MAJOR,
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

// Applies the user's transducer selection and publishes the result as the fitted-transducer record
// and the power class. If the selection cannot be applied, the fitted record is not written.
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
    // Placed before the status test so that the setting is made on a failed selection as well.
    CDatabasePingParametersMessage::SetLegacyTransducerFitted(CDatabaseTransducerIdMessage::IsBroadband() == 0);
    if (status != SUCCESS)
    {
        return status;
    }
    // Zeroed because the "none" branch does not fill it: the powers then stay 0, and 0 is what
    // StorePowerClass receives below.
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
    // The larger of the two powers decides the class: 3 and 5 store 5.
    CDatabaseEnvironmentDataMessage environment(m_Factory);
    return environment.StorePowerClass(std::max(description.m_PowerA, description.m_PowerB));
}

// One turn of the loop. Each step runs only if those before it succeeded, and the first failure
// becomes the result that ends the task. The ping rate is evaluated regardless, also in the last
// pass.
template <typename METADATA>
KoraEventCode_T PingTaskTwoChannel<METADATA>::RunPass()
{
    KoraEventCode_T result = FetchParameters();
    if (result == SUCCESS)
    {
        // This wait paces the pings: it lasts as long as the previous pass worked out in
        // NextPollTimeoutMs, or the idle time in the first pass.
        result = WaitForCommands(m_PollTimeoutMs);
    }
    if (result == SUCCESS)
    {
        const KoraEventCode_T fitted = m_XidPresence.SetTransducerFitted(
            m_Factory, m_SystemSettings->Get(SystemSettingsLayout::DEPTH_TRANSDUCER_SELECTION),
            m_EnvironmentCache->GetTransducerSensePower(), m_TransducerId.get(), m_TransducersFitted.get(), false);
        // Tolerated codes are turned into SUCCESS here; returned as they are, they would end the
        // task's loop.
        result = Tolerated(fitted) ? SUCCESS : fitted;
    }
    if (result == SUCCESS)
    {
        // The order matters: the transducer check and the flags must be up to date before
        // PingOrIdle decides, and the next wait depends on the flags and the working depth that
        // the ping leaves behind.
        TransducerCheck();
        UpdateEnableFlags();
        result = PingOrIdle();
        m_PollTimeoutMs = NextPollTimeoutMs();
    }
    EvaluatePingRate();
    return result;
}

// Refreshes the records the rest of the pass works from. A failed result from either ReadRecords
// call ends the pass, while trouble with a single ping parameters record does not.
template <typename METADATA>
KoraEventCode_T PingTaskTwoChannel<METADATA>::FetchParameters()
{
    KoraEventCode_T result = PingTaskSupport::ReadRecords(
        m_Factory, FUNCTION_FETCH,
        {{[this]() { return m_Heartbeat->readDB(); }, "Heartbeat"},
         {[this]() { return m_SystemSettings->readDB(); }, "SystemSettings"},
         {[this]() { return m_TransducerId->readDB(); }, "TransducerId"}});
    if (result != SUCCESS)
    {
        return result;
    }
    for (unsigned index = 0; index < PING_INDEX_COUNT; ++index)
    {
        std::unique_ptr<CDatabasePingParametersMessage>& slot = m_PingParameters[index];
        // Indexes from PINGED_INDEX_COUNT upwards are kept empty, and AssignActiveChannels skips
        // them because their slots are null.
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
        // Tried again at every pass: said once a spell of each index.
        PingTaskSupport::MakePingParameters(m_Factory,
                                            std::string(FUNCTION_FETCH) + " new Ping params " + std::to_string(index),
                                            FUNCTION_FETCH, index, slot);
    }
    return PingTaskSupport::ReadRecords(m_Factory, FUNCTION_FETCH,
                                        {{[this]() { return m_AlgorithmSettings->readDB(); }, "AlgorithmSettings"},
                                         {[this]() { return m_MasterBottom->readDB(); }, "MasterBottomRecord"}});
}

// Recomputes the flags that depend on settings, configurations and recorder mode at each pass, so
// a change in any of them takes effect without a command.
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
    // Needs the system-wide permission as well as an enabled configuration, so switching
    // PING_ENABLE off clears both flags together.
    SetEnableFlag(ENABLE_CONFIGURATION_ACTIVE, allowed && configured);
    SetEnableFlag(ENABLE_PLAYBACK, SelectRecorderMode() == RECORDER_MODE_PLAYBACK);
    TakeAmbientAndBattery();
}

// One flag stands for two conditions, so it is worked out from both each time. If the battery is
// bad and an "ambient OK" arrives, the flag stays off; setting it straight from the command would
// lose the battery's stop.
template <typename METADATA>
void PingTaskTwoChannel<METADATA>::TakeAmbientAndBattery()
{
    const bool hot = m_Heat != nullptr && m_Heat->Stops(CToldHeat::AMBIENT);
    SetEnableFlag(ENABLE_AMBIENT_AND_BATTERY, !hot && !m_BatteryBad);
}

// Each comparison asks for all the needed bits and not just some: with needs 0x7 and flags 0x5 the
// masked value is 0x5, so pinging is refused.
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

// Either carries out one ping or does the idle duty. Both paths return a result that can end the
// loop.
template <typename METADATA>
KoraEventCode_T PingTaskTwoChannel<METADATA>::PingOrIdle()
{
    if (PingAllowed())
    {
        // Replaces the flag set by UpdateEnableFlags with what was really assigned;
        // NextPollTimeoutMs tests the flags again after the ping and sees this value.
        SetEnableFlag(ENABLE_CONFIGURATION_ACTIVE, AssignActiveChannels());
        // Counted before the ping runs, so attempts that fail are part of the rate.
        m_PingRateMeter.CountPing();
        return PingState();
    }
    // Done at every idle pass, so that a depth from the last ping does not stay in the record
    // while no pings are made.
    const KoraEventCode_T result = ClearMasterBottomRecord();
    if (result != SUCCESS)
    {
        return result;
    }
    return IdleDuty();
}

// Works out the wait before the next pass, using the flags as this pass left them.
template <typename METADATA>
int PingTaskTwoChannel<METADATA>::NextPollTimeoutMs()
{
    if (m_PingInterval == nullptr)
    {
        return IDLE_POLL_MS;
    }
    if (PingAllowed())
    {
        // The working depth of channel 0's record sets the interval, whichever channels are
        // active.
        return PingTaskSupport::TimeToNextPingMs(*m_PingInterval, m_MetaData[0]->GetWorkingDepth(),
                                                 *m_SystemSettings);
    }
    // Restarting the timer at each idle pass keeps the idle time from counting towards the
    // interval when pinging resumes.
    m_PingInterval->ResetTimer();
    return IDLE_POLL_MS;
}

// The ping rate file and the recording status share one period: both go out only when the meter
// says a report is due.
template <typename METADATA>
void PingTaskTwoChannel<METADATA>::EvaluatePingRate()
{
    if (!m_PingRateMeter.ReportDue(m_PingRate))
    {
        return;
    }
    WritePingRateFile();
    SendRecordingStatus();
}

// Maps the enabled configurations onto the two channels by transducer element, the lowest index
// first. Returns whether an enabled configuration was found, which PingOrIdle stores as the
// configuration flag.
template <typename METADATA>
bool PingTaskTwoChannel<METADATA>::AssignActiveChannels()
{
    for (METADATA* record : m_MetaData)
    {
        // Both records are cleared first; otherwise a channel whose configuration was switched off
        // since the last ping would stay active.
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
        // Duplicates count towards the limit too. If indexes 0 and 1 both name element 0, the loop
        // stops after them: channel 0 pings with index 0's parameters and channel 1 stays
        // inactive.
        ++active;
        assigned = true;
        // Element 0 is channel 0 and any other value is channel 1, which keeps the index into
        // m_MetaData within its two entries.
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
        // The statistics follow the configuration's index and not the channel: a configuration at
        // index 1 for element 0 gives channel 0 the statistics of index 1.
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

// Called back by the command loop while WaitForCommands runs, so between pings and not during one.
// Commands mostly just record state; the following UpdateEnableFlags and PingOrIdle act on it in
// the same pass.
template <typename METADATA>
KoraEventCode_T PingTaskTwoChannel<METADATA>::HandleCommand(int CommandId, const char*)
{
    switch (CommandId)
    {
    case PIPE_COMMAND_DISABLE_PINGING:
    case PIPE_COMMAND_ENABLE_PINGING:
    {
        const bool present = CommandId == PIPE_COMMAND_ENABLE_PINGING;
        // The hook is called only on a real change, so repeated commands do nothing more. It runs
        // before the flag is updated and therefore still sees the old state.
        if (((m_EnableFlags & ENABLE_DISPLAY_PRESENT) != 0) != present)
        {
            DisplayPresenceChanging(present);
        }
        SetEnableFlag(ENABLE_DISPLAY_PRESENT, present);
        return SUCCESS;
    }
    // Accepted without action, so that it is not answered as an unknown command.
    case PIPE_COMMAND_DISCHARGE:
        return SUCCESS;
    case PIPE_COMMAND_AMBIENT_TOO_HOT:
    case PIPE_COMMAND_AMBIENT_OK:
        if (m_Heat != nullptr)
        {
            // Only the heat state is told here; TakeAmbientAndBattery then asks it whether the
            // ambient stops pinging, so the command does not set the flag directly.
            m_Heat->Told(CToldHeat::AMBIENT, CommandId == PIPE_COMMAND_AMBIENT_TOO_HOT);
        }
        TakeAmbientAndBattery();
        return SUCCESS;
    case PIPE_COMMAND_BATTERY_BAD:
    case PIPE_COMMAND_BATTERY_OK:
        m_BatteryBad = CommandId == PIPE_COMMAND_BATTERY_BAD;
        TakeAmbientAndBattery();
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
    return PingTaskSupport::WritePingRateFile(m_Factory, std::string(), m_PingRate);
}

template <typename METADATA>
KoraEventCode_T PingTaskTwoChannel<METADATA>::WriteVersionFile(const std::string& Path, uint8_t Major, uint8_t Minor)
{
    return PingTaskSupport::WriteVersionFile(m_Factory, Path, Major, Minor);
}

template <typename METADATA>
KoraEventCode_T PingTaskTwoChannel<METADATA>::SendRecordingStatus()
{
    return PingTaskSupport::SendRecordingStatus(*m_Recorder, *m_RecordingStatus, *m_Transmitter);
}

// Combines the requested mode from the system settings with the algorithm settings. Both
// UpdateEnableFlags and RecieveData ask here, so they decide by the same rule.
template <typename METADATA>
RecorderMode_T PingTaskTwoChannel<METADATA>::SelectRecorderMode()
{
    return m_Recorder->SelectMode(m_SystemSettings->Get(SystemSettingsLayout::REQUESTED_RECORDER_MODE), *m_AlgorithmSettings);
}

// ---- the ping cycle ----

template <typename METADATA>
KoraEventCode_T PingTaskTwoChannel<METADATA>::PingState()
{
    // Taken from the flag that UpdateEnableFlags set earlier in this pass.
    const bool playback = (m_EnableFlags & ENABLE_PLAYBACK) != 0;
    // m_TrackedDepth is the bottom selected at the previous ping, or NO_DEPTH after a clear, so
    // each ping's settings can follow the last bottom found.
    KoraEventCode_T result = m_Calculator->Calculate(m_Heartbeat.get(), m_SystemSettings.get(), m_TransducerId.get(),
                                                     m_MasterBottom.get(), m_AlgorithmSettings.get(), m_TrackedDepth,
                                                     m_MetaData, playback, m_ProductType, CONVERTER_MODE);
    if (result != SUCCESS)
    {
        return result;
    }
    if (m_HardwarePresent)
    {
        // Must follow Calculate, because the registers are configured from the metadata records it
        // has just been given. With hardware present this is done for playback too.
        result = ProgramFpga();
        // Called for success as well as failure, so that a good ping ends the failure's spell and
        // a later failure is reported anew.
        NoteOutcome(m_Factory, EVENT_LEVEL_ERROR, result, FUNCTION_PROGRAM_FPGA, "Failed to Program FPGA For Ping Settings");
        if (result != SUCCESS)
        {
            return result;
        }
    }
    result = RecieveData();
    if (result != SUCCESS)
    {
        return result;
    }
    // RecieveData returns SUCCESS even when nothing was played, so that the loop goes on; this
    // member carries the difference.
    if (m_NothingPlayed)
    {
        return NothingPlayed();
    }
    ProcessPing();
    // Transmission comes before the new bottom is stored, so the master bottom record sent with a
    // ping does not yet hold that ping's own bottom.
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
KoraEventCode_T PingTaskTwoChannel<METADATA>::NothingPlayed()
{
    // As for a writer gone: no bottom, and the displays told so at once.
    const KoraEventCode_T result = ClearMasterBottomRecord();
    if (result != SUCCESS)
    {
        return result;
    }
    // TransmitDataAndResults, which normally sends this record, is skipped on this path, so it is
    // sent here, after the clear. The send's result is not used.
    m_Transmitter->TransmitMasterBottomRecord();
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

// Measures the transmission and logs it when it fails or is slow. The transmission's own result is
// returned unchanged, so slowness alone does not fail the ping.
template <typename METADATA>
KoraEventCode_T PingTaskTwoChannel<METADATA>::TimedTransmission()
{
    const int64_t start_us = Now_us();
    const KoraEventCode_T result = TransmitDataAndResults();
    // Microseconds to seconds: 250000 gives 0.25, the unit SLOW_TRANSMISSION_S is compared in.
    const double took_s = static_cast<double>(Now_us() - start_us) * 1e-6;
    // A failure or slowness at every ping is said once a spell.
    static const char* const SLOW = "PingTask::PingState TransmitDataAndResults";
    // Families that do not report slow transmission take the other branch at every ping, even
    // after a failure; the failure still reaches the caller through the result.
    if (m_Family.m_ReportSlowTransmission && (result != SUCCESS || took_s > SLOW_TRANSMISSION_S))
    {
        std::ostringstream text;
        text << "TransmitDataAndResults took " << took_s;
        NoteFailure(m_Factory, SLOW, EVENT_LEVEL_ERROR, result, FUNCTION_PING_STATE, text.str().c_str());
    }
    else
    {
        NoteSuccess(m_Factory, SLOW);
    }
    return result;
}

// Gets the samples of one ping into the records: from a recording in playback mode, otherwise by
// firing the hardware, and without hardware not at all. A failed boost is logged but returned as
// SUCCESS.
template <typename METADATA>
KoraEventCode_T PingTaskTwoChannel<METADATA>::RecieveData()
{
    m_NothingPlayed = false;
    if (SelectRecorderMode() == RECORDER_MODE_PLAYBACK)
    {
        m_NothingPlayed = !PlayRecordedPing();
        return SUCCESS;
    }
    if (!m_HardwarePresent)
    {
        return SUCCESS;
    }
    for (METADATA* record : m_MetaData)
    {
        // Marked unread before firing, so that a ping that fails to fire does not leave the
        // records claiming the previous ping's data.
        record->SetRawPingDataState(RAW_DATA_NOT_READ);
    }
    if (FirePing() != SUCCESS)
    {
        // Logged once until a ping fires again. SUCCESS is returned below because an error code
        // would end the task's loop, while this way the next pass simply tries again.
        if (m_BoostFailureReported == 0)
        {
            m_BoostFailureReported = 1;
            m_Factory->SendEvent(EVENT_LEVEL_INFORMATION, FPGA_BOOST_TIMEOUT, FUNCTION_RECEIVE, "Boosting Failure");
        }
        return SUCCESS;
    }
    // The result is held back until the recovery has been logged, so a recording error does not
    // hide the "ok again" event.
    const KoraEventCode_T recorded = RecordData();
    if (m_BoostFailureReported != 0)
    {
        m_BoostFailureReported = 0;
        m_Factory->SendEvent(EVENT_LEVEL_INFORMATION, FPGA_PINGING_AGAIN, FUNCTION_RECEIVE, "Boosting ok again");
    }
    return recorded;
}

// Plays one recorded ping into the records of the active channels. Returns true only if at least
// one active channel was really filled, so that RecieveData can mark the ping as empty otherwise.
template <typename METADATA>
bool PingTaskTwoChannel<METADATA>::PlayRecordedPing()
{
    const bool first = m_MetaData[0]->GetActive();
    const bool second = m_MetaData[1]->GetActive();
    // If neither channel is active the previous selection stays, so the open playback file is not
    // closed for that reason.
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
    // Each selection has its own recording, so the file of the old one is closed before Playback
    // is called with the new path.
    if (selection != m_PlaybackSelection)
    {
        m_Recorder->ClosePlaybackFile();
        m_PlaybackSelection = selection;
    }
    // A failed ping leaves the records' previous samples (or part of a
    // ping): nothing of it is processed or sent.
    const KoraEventCode_T played = m_Recorder->Playback(m_Recorder->PlaybackPath(variable), m_MetaData);
    // Asked before the result is tested, so that a status change caused by a failed playback is
    // sent as well.
    if (m_Recorder->TakePlaybackStatusChange())
    {
        SendRecordingStatus();
    }
    if (played != SUCCESS)
    {
        return false;
    }
    // A channel the recorded ping did not fill holds no ping of it: it is
    // neither processed nor sent this ping (the next pass assigns the
    // channels afresh).
    bool any = false;
    for (int channel = 0; channel < CHANNEL_COUNT; ++channel)
    {
        // The played channels are a bit mask: a value of 1 means that channel 0 was filled and
        // channel 1 was not, so an active channel 1 is switched off.
        const bool filled = (m_Recorder->GetPlayedChannels() & (1u << channel)) != 0;
        if (m_MetaData[channel]->GetActive() && !filled)
        {
            m_MetaData[channel]->SetActive(false);
        }
        any = any || m_MetaData[channel]->GetActive();
    }
    return any;
}

// Outside recording mode the call goes to the recorder's Save; in recording mode the ping is
// written together with copies of the settings, heartbeat and master bottom. Either result goes
// back through RecieveData and can end the loop.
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
    // Copied before this ping is processed, so the recorded master bottom is the one known before
    // the ping and not the one it finds.
    const PingTaskSupport::RecordedImages_T images =
        PingTaskSupport::CopyRecordedImages(*m_SystemSettings, *m_Heartbeat, *m_MasterBottom);
    return WritePing(*m_Recorder, channels, m_MetaData, images.m_SystemSettings, images.m_Heartbeat,
                     images.m_MasterBottom);
}

// Sends the results and then the samples of each active channel, followed by the master bottom
// record. Samples are sent only if their results record was written and sent.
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
        // Advanced for each active channel and before PopulateResults, which copies the current
        // number into the results, so the two channels of one ping have separate sequence steps.
        m_Transmitter->NextPingSequence();
        // Not range-checked here: PopulateResults rejects an index of PING_INDEX_COUNT or more, so
        // m_PingResults is indexed below only after that check.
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
    // Channel 1's outcome replaces channel 0's, so this catches a failure of channel 0 only when
    // channel 1 was inactive.
    if (result != SUCCESS)
    {
        return result;
    }
    // A failed send of the master bottom record never fails the ping.
    m_Transmitter->TransmitMasterBottomRecord();
    return SUCCESS;
}

// Gathers the values the ping really used from the metadata record and writes them into the
// results record of the configuration's index.
template <typename METADATA>
KoraEventCode_T PingTaskTwoChannel<METADATA>::PopulateResults(METADATA* MetaData)
{
    const Ruved4PingParameters_T parameters = MetaData->GetPingParams();
    if (parameters.PCI >= PING_INDEX_COUNT)
    {
        return FAILED_TO_FIND_PING;
    }
    PingTaskSupport::PingResultsFields_T fields = {};
    fields.m_Sequence = m_Transmitter->GetPingSequence();
    fields.m_Element = parameters.XdcrE;
    fields.m_BandwidthPercent = MetaData->GetCurrentBandwidthPercent();
    fields.m_TransmitPowerPercent = 100;
    fields.m_ColourGainPercent = MetaData->GetCurrentColourGainLevelPercent();
    fields.m_GainPercent = MetaData->GetCurrentGainLevelPercent();
    fields.m_ClutterOrTvgLevel = MetaData->GetCurrentClutterLevelPercent();
    fields.m_BurstLengthPercent = MetaData->GetCurrentBurstLengthAsPercent();
    // Distance per sample times 100 gives centimetres: 0.25 with a start sample of 7 gives 175.
    fields.m_StartDepth_cm =
        TruncatedInRange<int32_t>(MetaData->GetDistancePerSample() * 100.0 * MetaData->GetStartSample());
    // Holds the range that the samples cover, not simply the depth asked for.
    fields.m_RequestedDepth_cm = RangeSampled_cm(*MetaData);
    ResultsFrequencies(*MetaData, fields.m_StartFrequency, fields.m_EndFrequency);
    return PingTaskSupport::WritePingResults(m_Factory, *m_PingResults[parameters.PCI], parameters, *m_TransducerId,
                                             fields, FUNCTION_POPULATE);
}

// Stores "no bottom" while still passing on the current depth offset. Used when idle, when a
// recording yields nothing, and after every completed VX200 ping.
template <typename METADATA>
KoraEventCode_T PingTaskTwoChannel<METADATA>::ClearMasterBottomRecord()
{
    const int32_t offset_cm = m_SystemSettings->Get(SystemSettingsLayout::DEPTH_OFFSET);
    m_MasterBottom->SetPingBottom(false, CDatabaseMasterBottomRecordMessage::NO_DEPTH, offset_cm);
    // Cleared along with the record, so the next settings calculation does not follow a bottom
    // that is no longer reported.
    m_TrackedDepth = CDatabaseMasterBottomRecordMessage::NO_DEPTH;
    return ReportUnlessTolerated(m_Factory, m_MasterBottom->writeDB(), FUNCTION_SET_MASTER_BOTTOM,
                                 "Failed to write MasterBottomRecord");
}

// Stores the bottom found by ProcessPing and remembers the selected depth for the next settings
// calculation. Write errors that are tolerated do not end the loop.
template <typename METADATA>
KoraEventCode_T PingTaskTwoChannel<METADATA>::SetMasterBottomRecord()
{
    typedef CDatabaseMasterBottomRecordMessage MasterBottom;
    // In this order: the shallow bottom's selection is the selected one.
    const int32_t shallow_cm = m_PotentialBottoms->SelectShallowestBottom();
    const int32_t strong_cm = m_PotentialBottoms->GetStrongestBottom();
    const int32_t selected_cm = m_PotentialBottoms->GetSelectedBottom();
    const int32_t offset_cm = m_SystemSettings->Get(SystemSettingsLayout::DEPTH_OFFSET);
    // Both bottoms are needed for "found": a shallow one at 1250 without a strong one stores the
    // depth from 1250 but the state "none".
    const bool found = shallow_cm != MasterBottom::NO_DEPTH && strong_cm != MasterBottom::NO_DEPTH;
    // Kept without the depth offset, which goes only into the stored record.
    m_TrackedDepth = selected_cm;
    // The depth is the shallow bottom's with the offset also when the
    // strong bottom is missing and the state says "none".
    m_MasterBottom->SetMergedBottom(shallow_cm, offset_cm);
    // Set after SetMergedBottom, so this is the state that gets written.
    m_MasterBottom->Set(MasterBottom::BOTTOM_STATE, found ? MasterBottom::BOTTOM_STATE_FOUND : MasterBottom::BOTTOM_STATE_NONE);
    return ReportUnlessTolerated(m_Factory, m_MasterBottom->writeDB(), FUNCTION_SET_MASTER_BOTTOM,
                                 "Failed to write MasterBottomRecord");
}

// The member definitions are in this source file, so the record types used elsewhere must be
// instantiated here. A further type needs a line here and its own overloads of KeepFacade,
// ResultsFrequencies, Configure, Process and WritePing, unless an existing overload accepts it.
template class PingTaskTwoChannel<CDatabasePingMetaData>;
template class PingTaskTwoChannel<CDatabaseLumekoPingMetaData>;
