/*
 * Runs one ping task: it builds the task's records and links, then repeats passes that take
 * commands, fetch parameters, ping or read sensors, and write the bottom record, until a pass
 * returns something other than SUCCESS. Conditions for pinging are bits of m_EnableFlags, set by
 * commands, heat, records and sensor readings, and PingOrIdle refreshes many of them before asking
 * whether a ping may go out. Construct must come before Start, since it opens the pipe and leaves
 * its first failure in m_ErrorCode, which RunTask returns instead of looping. The variant selects
 * a primary task, which identifies the transducer and reads speed and temperatures, or a secondary
 * one, which waits for an enable command and reuses the primary's records. Without hardware the
 * same loop runs with a forced transducer and simulated sensor values.
 */
#include "PingTaskTsl.h"

#include "ADCInterface.h"
#include "CalculatePingSettings.h"
#include "DatabaseAlgorithmSettings.h"
#include "DatabaseEnvironmentCache.h"
#include "DatabaseEnvironmentDataMessage.h"
#include "DatabaseHeartbeatMessage.h"
#include "DatabaseMasterBottomRecordMessage.h"
#include "DatabasePingParametersMessage.h"
#include "DatabasePingResultsMessage.h"
#include "DatabasePotentialBottoms.h"
#include "DatabaseRecordingStatusMessage.h"
#include "DatabaseRxParamCache.h"
#include "DatabaseServiceInfoMessage.h"
#include "DatabaseSupportedTransducersMessage.h"
#include "DatabaseSystemLimitsMessage.h"
#include "DatabaseSystemSettingsMessage.h"
#include "DatabaseTransducerIdMessage.h"
#include "DatabaseTransducersFittedMessage.h"
#include "DatabaseVX370PingStatistics.h"
#include "DecimalText.h"
#include "EventCodes.h"
#include "EventSpell.h"
#include "IOSSFile.h"
#include "IOSSNetwork.h"
#include "PingDataTransmitter.h"
#include "PingIntervalCalculator.h"
#include "PingTaskSupport.h"
#include "PipeCommands.h"
#include "PipeSender.h"
#include "ProcessPingData.h"
#include "Ruved4.h"
#include "TaskPidFile.h"
#include "TaskRunner.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <limits>

namespace
{

using PingTaskSupport::START_PERIODIC_MESSAGES;

// The peer's command loop has to know this text as PIPE_COMMAND_SECONDARY_PING_ENABLE, the command
// that ends the wait in SecondaryStartUp.
const char* const SECONDARY_PING_ENABLE = "SecondaryPingEnable";

// The file of the FPGA version until a facade has read it.
const uint8_t NO_VERSION = 0xFF;

// FPGA registers at set-up: the PSU synchronisation byte, and the command
// register idle and then selecting the ping slot.
const bFpgaPSUSyncRegister PSU_SYNC_AT_SET_UP = 0xFF;
const bFpgaCommandByte COMMAND_IDLE = 0;

// The transducer forced without hardware: library entry 0 on a VX370, 1
// on the other models.
const uint8_t FORCED_SELECTION_VX370 = 0;
const uint8_t FORCED_SELECTION = 1;

// Sense value (kOhm) and power class (W) without hardware: a VX370 shows a
// 600 W transducer, the other models a 1000 W one (power class 2000 in the
// environment data).
const double SIMULATED_SENSE_VX370 = 0.0;
const double SIMULATED_SENSE = 3.0;
const uint16_t SIMULATED_POWER_CLASS_VX370 = 600;
const uint16_t SIMULATED_POWER_CLASS = 2000;

// Seconds between two speed readings and between two temperature readings.
const unsigned SENSOR_PERIOD_S = 1;

// A ping-parameter record is enabled by exactly this value of its byte.
const uint8_t PING_INDEX_ENABLED = 1;

// Threshold averages: every ping index starts from divisor 10, weight 9.
const double THRESHOLD_DIVISOR = 10.0;
const double THRESHOLD_WEIGHT = 9.0;

// Indexed like the temperatures in IsTransducerTempOk: 0 is the first transducer temperature, 1
// the second.
const char* const HOT_TEXT[2] = {"Transducer1 is too Hot", "Transducer2 is too Hot"};
const char* const COOL_TEXT[2] = {"Transducer1 is cool again", "Transducer2 is cool again"};

// Both arguments are evaluated before the call, so an action passed as Next is carried out even
// when First already failed. StartUp and Report rely on this: their pipe messages go out after an
// earlier failure, and the earlier code is still the one returned.
KoraEventCode_T FirstFailure(KoraEventCode_T First, KoraEventCode_T Next)
{
    return First != SUCCESS ? First : Next;
}

// The sum and the remainder are taken as int, before the cast, so the last index goes back to 0
// and the sum cannot overflow the byte.
uint8_t Next(uint8_t Index)
{
    return static_cast<uint8_t>((Index + 1) % PingTaskTsl::PING_INDEX_COUNT);
}

}

// Only sets starting values; the records, pipe, socket and facade stay empty until Construct. The
// fill and process buffer indexes start out different, so the two uses do not begin on the same
// buffer.
PingTaskTsl::PingTaskTsl(IOSSFactory* Factory, const Variant_T& Variant, const Seams_T& Seams)
    : m_Factory(Factory),
      m_Variant(Variant),
      m_ProductType(PRODUCT_TYPE_UNKNOWN),
      m_BottomHint(INT32_MIN),
      m_CurrentPingIndex(0),
      m_FpgaPingInFlight(0),
      m_TaskName(Variant.m_TaskName),
      m_HasExtension(false),
      m_Seams(Seams),
      m_ErrorCode(SUCCESS),
      m_CommandLoop(Factory, this, (std::string(Variant.m_LogName) + "::PollOnCommandPipe").c_str()),
      m_PingRateMeter(Seams.m_RateClock),
      m_DestinationPort(0),
      m_FillBufferIndex(0),
      m_ProcessBufferIndex(1),
      m_TransducerIdentified(0),
      m_EnableFlags(ENABLE_AT_CONSTRUCTION),
      m_PingRate(0),
      m_ConverterMode(2),
      m_RecorderMode(RECORDER_MODE_NORMAL),
      m_ForceFpgaConfigure(1),
      m_SecondaryPingEnabled(0),
      m_ElementAPower(0),
      m_TransducerHot{0, 0},
      m_BasePollMs(BASE_POLL_MS),
      m_PollTimeoutMs(FIRST_POLL_MS),
      m_PingSamples(CDatabaseRxParamCache::MAX_SAMPLES),
      m_SampleCount(0),
      m_SampleSpan(0),
      m_PingsWithoutData(0),
      m_NothingPlayed(false),
      m_RecordingSaved(1)
{
    m_CommandLoop.SetRefusalNamesCommand(Variant.m_RefusalNamesCommand);
    for (unsigned index = 0; index < PING_INDEX_COUNT; ++index)
    {
        // Only budgets above zero are counted down by SelectNextPingIndex, and a budget of exactly
        // 0 stops an index, so this start value must be neither.
        m_PingCounts[index] = UNLIMITED_PINGS;
        m_ThresholdAverages[index].divisor = THRESHOLD_DIVISOR;
        m_ThresholdAverages[index].weight = THRESHOLD_WEIGHT;
    }
}

PingTaskTsl::~PingTaskTsl()
{
    // A worker still at work uses the link, a receive buffer or the
    // recorder, which go with the task.
    IsFpgaInterfaceAvailable();
}

// Copies the heat state into the two enable bits, inverted: a heat that stops pinging clears its
// bit. It runs at construction, at each heat command and in PingOrIdle, so a command already
// counts in the pass that received it. Before m_Heat is made the bits stay as they are.
void PingTaskTsl::TakeHeat()
{
    if (m_Heat == nullptr)
    {
        return;
    }
    SetEnableFlag(ENABLE_AMBIENT_TEMPERATURE, !m_Heat->Stops(CToldHeat::AMBIENT));
    SetEnableFlag(ENABLE_PA_TEMPERATURE, !m_Heat->Stops(CToldHeat::AMPLIFIERS));
}

// Returns a temporary string. Callers take c_str() of it inside the call that uses it, where it
// lives until that full expression ends; a pointer kept longer would dangle.
std::string PingTaskTsl::Function(const char* Method) const
{
    return std::string(m_Variant.m_LogName) + "::" + Method;
}

// Null means that the variable was unset. m_FileExtension alone cannot tell, as it is empty both
// for an unset variable and for one set to an empty text. The pointer belongs to the task's
// string.
const char* PingTaskTsl::GetFileExtension() const
{
    return m_HasExtension ? m_FileExtension.c_str() : nullptr;
}

uint32_t PingTaskTsl::PingNeeds() const
{
    return HardwarePresent() ? PING_NEEDS_WITH_HARDWARE : PING_NEEDS_WITHOUT_HARDWARE;
}

// Bits outside Bit keep their value, so each condition can be updated on its own.
void PingTaskTsl::SetEnableFlag(uint32_t Bit, bool On)
{
    m_EnableFlags = On ? (m_EnableFlags | Bit) : (m_EnableFlags & ~Bit);
}

// A reference has to name something, so an index out of range gets the average of index 0, where
// PingParameters can answer null.
const RunningMean_T& PingTaskTsl::GetThresholdAverage(unsigned Index) const
{
    return m_ThresholdAverages[Index < PING_INDEX_COUNT ? Index : 0];
}

// Null has two causes, an index out of range and a slot that holds no record, so a caller has to
// test the result in either case.
CDatabasePingParametersMessage* PingTaskTsl::PingParameters(unsigned Index) const
{
    return Index < PING_INDEX_COUNT ? m_PingParameters[Index].get() : nullptr;
}

// The index is signed, so negative values are ruled out before it is used as a subscript.
CDatabaseRxParamCache* PingTaskTsl::RxParamCache(int Index) const
{
    return Index >= 0 && Index < RX_CACHE_COUNT ? m_RxParamCaches[Index].get() : nullptr;
}

// ---- construction ----

void PingTaskTsl::Construct(const std::function<void()>& MakeOwnRecords)
{
    // Later steps, event reporting included, go through the factory, so this failure can only be
    // kept in m_ErrorCode for RunTask to return.
    if (m_Factory == nullptr)
    {
        m_ErrorCode = NO_FACTORY_PRESENT;
        return;
    }
    const char* extension = m_Factory->GetEnv(m_Variant.m_ExtensionVariable);
    // Whether the variable was set is kept apart from its text, because the null pointer must not
    // be assigned to a std::string and is therefore turned into an empty one.
    m_HasExtension = extension != nullptr;
    m_FileExtension = extension != nullptr ? extension : "";
    if (extension == nullptr && m_Variant.m_ExtensionRequired)
    {
        // Without its own extension the task would share its record files
        // with the other element's task.
        m_ErrorCode = NO_ROOT_DIR_ENVVAR_PRESENT;
        m_Factory->SendEvent(EVENT_LEVEL_ERROR, m_ErrorCode, Function("Construct").c_str(),
                             (std::string(m_Variant.m_ExtensionVariable) + " not set").c_str());
        return;
    }
    // The records come first: the links read the system limits, the service information, the
    // product type and the hardware flag that this step sets up. A failure here leaves the links
    // unmade.
    m_ErrorCode = ConstructRecords(MakeOwnRecords);
    if (m_ErrorCode == SUCCESS)
    {
        m_ErrorCode = ConstructLinks();
    }
}

KoraEventCode_T PingTaskTsl::ConstructRecords(const std::function<void()>& MakeOwnRecords)
{
    // Needed first, since the heat set-up below, the forced transducer, the simulated sensors and
    // the destination address are all chosen by product type.
    m_ProductType = SounderInfo::GetSounderType(m_Factory);
    m_ServiceInfo.reset(new CDatabaseServiceInfoMessage(m_Factory));
    m_Heartbeat.reset(new CDatabaseHeartbeatMessage(m_Factory));
    m_SystemLimits.reset(new CDatabaseSystemLimitsMessage(m_Factory));
    m_SystemSettings.reset(new CDatabaseSystemSettingsMessage(m_Factory));
    m_AlgorithmSettings.reset(new CDatabaseAlgorithmSettings(m_Factory, Extension()));
    m_TransducerId.reset(new CDatabaseTransducerIdMessage(m_Factory));
    for (unsigned index = 0; index < PING_INDEX_COUNT; ++index)
    {
        m_PingResults[index].reset(new CDatabasePingResultsMessage(m_Factory, static_cast<int>(index), Extension()));
        m_PingStatistics[index].reset(new DatabaseVX370PingStatistics(m_Factory, static_cast<int>(index)));
    }
    m_MasterBottom.reset(new CDatabaseMasterBottomRecordMessage(m_Factory));
    m_EnvironmentCache.reset(new CDatabaseEnvironmentCache(m_Factory));
    m_TransducersFitted.reset(new CDatabaseTransducersFittedMessage(m_Factory));
    m_PotentialBottoms.reset(new CDatabasePotentialBottoms(m_Factory, Extension()));
    m_RecordingStatus.reset(new CDatabaseRecordingStatusMessage(m_Factory));
    m_SupportedTransducers.reset(new CDatabaseSupportedTransducersMessage(m_Factory));
    // The caller's own records are made here, where they can use the shared records above. The
    // calculator, the recorder, the converter interface and the pipe do not exist yet at this
    // point.
    MakeOwnRecords();
    m_Calculator.reset(new CCalculatePingSettings(m_Factory));
    m_Processing.reset(new CProcessPingData());
    m_Recorder.reset(new CDataRecorder(m_Factory));
    m_Adc.reset(new CADCInterface(m_Factory));

    m_Factory->SetTaskName(m_TaskName);
    // A failure returns before the heat state, the timers and the facade are made, which is why
    // code that uses m_Heat or a timer tests it for null.
    const KoraEventCode_T opened = OpenTaskPipe(m_Factory, m_Variant.m_OwnPipeVariable, &m_CommandPipe);
    if (opened != SUCCESS)
    {
        return opened;
    }
    // Now that the pipe takes what the environment monitor tells, at every
    // reading: only the primary stops for heat.
    const bool toldHeat = std::string(m_Variant.m_OwnPipeVariable) == IPC_PING_TASK;
    m_Heat.reset(new CToldHeat(m_Factory, Function("Construct")));
    m_Heat->Start(toldHeat && CHeatState::AmbientTold(m_ProductType),
                  toldHeat && CHeatState::AmplifiersTold(m_ProductType));
    TakeHeat();
    if (m_Variant.m_Primary)
    {
        // Only a primary task gets these timers. Without them ReadSpeedValues and
        // ReadTransducerTemperatureValues return at once. They have to exist before
        // SetUpHardwareEnvironment, which takes a first reading.
        m_SpeedTimer.reset(new CElapsedTimer(m_Seams.m_TimerClock));
        m_TemperatureTimer.reset(new CElapsedTimer(m_Seams.m_TimerClock));
    }
    SetEnableFlag(ENABLE_HARDWARE_PRESENT, PingTaskSupport::HardwarePresent(m_Factory));
    return HardwarePresent() ? SetUpHardwareEnvironment() : SUCCESS;
}

KoraEventCode_T PingTaskTsl::ConstructLinks()
{
    m_Codec.reset(new CRuved4(m_Factory));
    m_PidFile.reset(new CTaskPidFile(m_Factory, m_Variant.m_OwnPipeVariable));
    KoraEventCode_T result = m_SystemLimits->readDB();
    if (result != SUCCESS)
    {
        return result;
    }
    for (int index = 0; index < RX_CACHE_COUNT; ++index)
    {
        m_RxParamCaches[index].reset(new CDatabaseRxParamCache(m_Factory, index, Extension()));
    }
    m_PingInterval.reset(new CPingIntervalCalculator());
    m_DestinationAddress = m_ServiceInfo->GetGroupText();
    m_DestinationPort = m_ServiceInfo->GetDataPort();
    // A VX370 with hardware sends to the bridge instead of the group address and port of the
    // service information. This has to be settled before the transmitter is made, which is given
    // both values.
    if (m_ProductType == PRODUCT_TYPE_VX370 && HardwarePresent())
    {
        m_DestinationAddress = BRIDGE_ADDRESS;
        m_DestinationPort = BRIDGE_PORT;
    }
    result = PingTaskSupport::OpenDataSocket(m_Factory, NETWORK_INTERFACE_10, &m_Socket);
    if (result != SUCCESS)
    {
        return result;
    }
    // The transmitter gets plain pointers to the socket and the codec, while the task keeps
    // ownership. Whoever replaces either one has to make the transmitter anew.
    m_Transmitter.reset(new CPingDataTransmitter(m_Factory, m_Socket.get(), m_Codec.get(), m_DestinationAddress,
                                                 m_DestinationPort));
    return SUCCESS;
}

// ---- hardware ----

KoraEventCode_T PingTaskTsl::SetUpHardwareEnvironment()
{
    // A factory function in the seams replaces the real facade. Only that function can yield null
    // here, as plain new throws when it fails.
    m_Fpga.reset(m_Seams.m_MakeFacade ? m_Seams.m_MakeFacade(m_Factory, m_Variant.m_Element)
                                      : new CFPGAIF(m_Factory, m_Variant.m_Element));
    if (m_Fpga == nullptr)
    {
        return NO_FPGA_INTERFACE_INSTALLED;
    }
    // A link that could not be opened or configured fails the task now,
    // not at its first ping (the facade has reported why).
    const KoraEventCode_T status = m_Fpga->GetErrorCode();
    if (status != SUCCESS)
    {
        return status;
    }
    // Preset to 0xFF in both parts, so a GetVersion that leaves the structure untouched shows up
    // as no version rather than as 0.0.
    SWVersion_T version = {NO_VERSION, NO_VERSION};
    m_Fpga->GetVersion(&version);
    WriteVersionFile(PingTaskSupport::NonPersistedPath(m_Factory, m_Variant.m_FpgaVersionFile), version.m_Major,
                     version.m_Minor);
    // The event text does not pad the minor number as the version file does: version 2, 5 is
    // reported as "V2.5" and written as "2.05". to_string takes the bytes as integers, so they
    // print as digits and not as characters.
    const std::string text = "V" + std::to_string(version.m_Major) + "." + std::to_string(version.m_Minor);
    if (m_Variant.m_VersionLineWithTaskName)
    {
        m_Factory->SendEvent(EVENT_LEVEL_INFORMATION, SUCCESS, Function("SetUpHardwareEnvironment").c_str(),
                             ("PingTask FPGA Version: " + text).c_str());
    }
    else
    {
        m_Factory->SendEvent(EVENT_LEVEL_INFORMATION, SUCCESS, "PingTask FPGA Version", text.c_str());
    }
    // The facade and the link report their own failures.
    m_Fpga->SetSyncRegister(PSU_SYNC_AT_SET_UP);
    if (m_Variant.m_CommandRegisterSetUp)
    {
        m_Fpga->SetCommandRegister(COMMAND_IDLE);
        m_Fpga->SetOutputDataToLog();
        m_Fpga->SetCommandRegister(FPGA_COMMAND_SLOT_INDEX);
    }
    m_Fpga->SetOutputDataToLog();
    // Gives the environment cache a first reading before start-up. No transducer is identified
    // yet, so element A's power is still 0 and no temperatures are read.
    ReadADCValues();
    return SUCCESS;
}

KoraEventCode_T PingTaskTsl::WriteVersionFile(const std::string& Path, uint8_t Major, uint8_t Minor)
{
    return PingTaskSupport::WriteVersionFile(m_Factory, Path, Major, Minor);
}

// ---- sensors ----

KoraEventCode_T PingTaskTsl::ReadADCValues()
{
    if (!HardwarePresent())
    {
        return ReadSimulatedSensors();
    }
    // Each call reads the sense value, while the speed and temperature readings below are held to
    // one a second by their timers. m_ElementAPower goes along with the resistance, so it has to
    // match the fitted transducer by then.
    const double sense = m_Adc->ReadXdcrSense();
    m_EnvironmentCache->SetTransducerSenseResistance(&sense, m_ElementAPower);
    if (!m_Variant.m_Primary)
    {
        // The primary task reads speed and temperatures for both.
        m_EnvironmentCache->readDB();
        return SUCCESS;
    }
    ReadSpeedValues();
    ReadTransducerTemperatureValues();
    // One write carries whatever the steps above put into the cache. A record locked by another
    // process (-140) still gives 0, so the pass goes on and the next call writes again.
    const KoraEventCode_T written = m_EnvironmentCache->writeDB();
    return PingTaskSupport::ReportUnlessTolerated(m_Factory, written, Function("ReadADCValues").c_str(),
                                                  "Failed to write data");
}

KoraEventCode_T PingTaskTsl::ReadSimulatedSensors()
{
    // Both values depend on the model: a VX370 gets 0.0 kOhm and 600, any other product type 3.0
    // kOhm and 2000. The result is SUCCESS whatever happens to the stored values, so a simulation
    // does not stop over them.
    const bool vx370 = m_ProductType == PRODUCT_TYPE_VX370;
    CDatabaseEnvironmentDataMessage environment(m_Factory);
    const double sense = vx370 ? SIMULATED_SENSE_VX370 : SIMULATED_SENSE;
    m_EnvironmentCache->SetTransducerSenseResistance(&sense, 0);
    environment.StorePowerClass(vx370 ? SIMULATED_POWER_CLASS_VX370 : SIMULATED_POWER_CLASS);
    return SUCCESS;
}

void PingTaskTsl::ReadSpeedValues()
{
    if (m_SpeedTimer == nullptr || !m_SpeedTimer->HasElapsed(SENSOR_PERIOD_S))
    {
        return;
    }
    // Starts at zero, so that without a facade the cache gets no pulses, only the calibration, the
    // ticks and the period filled in below.
    FPGASpeedReading_T reading = {0, 0, 0, 0};
    if (m_Fpga != nullptr)
    {
        const KoraEventCode_T result = m_Fpga->GetSpeedReading(&reading);
        // Read again at the next call, and said once a spell.
        NoteOutcome(m_Factory, EVENT_LEVEL_WARNING, result, Function("ReadSpeedValues").c_str(),
                    "Failed to read data, ignoring error");
        if (result != SUCCESS)
        {
            // Meanwhile the cache holds no reading (no pulses per nautical
            // mile: no speed, no distance), not the last second's pulses,
            // which the environment monitor would count again every second
            // as distance run.
            const FPGASpeedReading_T none = {0, 0, 0, m_SystemSettings->Get(SystemSettingsLayout::SPEED_CALIBRATION)};
            m_EnvironmentCache->SetSpeedReading(&none);
            return;
        }
    }
    using namespace SystemSettingsLayout;
    reading.m_SpeedSetting = m_SystemSettings->Get(SPEED_CALIBRATION);
    const uint8_t speedSelection = m_SystemSettings->Get(SPEED_TRANSDUCER_SELECTION);
    if (speedSelection == XidPresence_T::TRANSDUCER_SELECTION_AUTO)
    {
        // In automatic selection the ticks come from the transducer record. For a variant with
        // m_TicksOnlyWhenIdentified they count only after identification: an unidentified
        // transducer then gives 0 ticks, which means no speed and no distance. Other variants take
        // the record's ticks in either case.
        const bool known = m_TransducerIdentified != 0 || !m_Variant.m_TicksOnlyWhenIdentified;
        reading.m_PulsesPerNM = known ? m_TransducerId->GetTicksPerNM() : 0;
    }
    else
    {
        reading.m_PulsesPerNM = CDatabaseSupportedTransducersMessage::GetSpeedTransducerTicksPerNM(speedSelection);
    }
    // Set after the reading, so the variant's period replaces whatever the facade put there.
    reading.m_Period = m_Variant.m_SpeedPeriod_us;
    m_EnvironmentCache->SetSpeedReading(&reading);
    // Restarted only once a reading is stored. The failure path above returns without it, so the
    // period stays elapsed and the next call tries again at once, unlike the temperatures, which
    // wait for the next second.
    m_SpeedTimer->Restart();
}

void PingTaskTsl::ReadTransducerTemperatureValues()
{
    if (m_TemperatureTimer == nullptr || !m_TemperatureTimer->HasElapsed(SENSOR_PERIOD_S))
    {
        return;
    }
    // Until a transducer is identified nothing is read, but the timer still restarts below.
    if (m_TransducerIdentified != 0)
    {
        short temperatures[2] = {CDatabaseEnvironmentCache::TEMPERATURE_NONE,
                                 CDatabaseEnvironmentCache::TEMPERATURE_NONE};
        const KoraEventCode_T result = m_XidPresence.ReadTransducerTemperatures(m_Factory, m_TransducerId.get(),
                                                                                m_Fpga.get(), temperatures);
        // Only a good read changes the cache and the transducer record; after a failed one both
        // keep the last temperatures. Speed is handled the other way round, since old pulses would
        // be counted again as distance.
        if (result == SUCCESS)
        {
            m_EnvironmentCache->SetTransducerTemperatures(temperatures);
            m_TransducerId->SetTemperatures(temperatures[0], temperatures[1]);
        }
        // A transducer without identification data is no failure worth reporting, so it is not
        // noted at all. Success is noted as well as failure, so that a spell of failures can end.
        if (result != NO_TRANSDUCER_ID_DATA)
        {
            // Read every second: a failure is said once a spell.
            NoteOutcome(m_Factory, EVENT_LEVEL_WARNING, result, Function("ReadTransducerTemperatureValues").c_str(),
                        "Failed to read data, ignoring error");
        }
    }
    // A failed read waits for the next second.
    m_TemperatureTimer->Restart();
}

// Returns 1 when neither transducer counts as hot. A state is set above TOO_HOT and cleared below
// COOL_AGAIN; a temperature that is neither leaves the state alone, which keeps pinging from
// switching on and off around one limit. An event goes out only when a state changes.
int PingTaskTsl::IsTransducerTempOk()
{
    const int16_t temperatures[2] = {m_EnvironmentCache->GetFirstTransducerTemperature(),
                                     m_EnvironmentCache->GetSecondTransducerTemperature()};
    const bool noneHot = m_TransducerHot[0] == 0 && m_TransducerHot[1] == 0;
    // One missing reading of the two is enough to leave both states untouched.
    if (temperatures[0] == CDatabaseEnvironmentCache::TEMPERATURE_NONE ||
        temperatures[1] == CDatabaseEnvironmentCache::TEMPERATURE_NONE)
    {
        // No reading neither sets nor clears a state: a hot transducer
        // stays stopped until a reading shows it cool.
        return noneHot ? 1 : 0;
    }
    const std::string function = Function("IsTransducerTempOk");
    // Taken before the loop, so both temperatures are judged by the state at entry. When both
    // exceed TOO_HOT in the same call both are marked, although marking the first has already
    // changed m_TransducerHot.
    const bool anyHot = !noneHot;
    for (int i = 0; i < 2; ++i)
    {
        // While one is hot only cooling is looked at.
        if (!anyHot && temperatures[i] > TOO_HOT)
        {
            m_Factory->SendEvent(EVENT_LEVEL_INFORMATION, TRANSDUCER_TOO_HOT, function.c_str(), HOT_TEXT[i]);
            m_TransducerHot[i] = 1;
        }
        else if (anyHot && temperatures[i] < COOL_AGAIN && m_TransducerHot[i] != 0)
        {
            m_Factory->SendEvent(EVENT_LEVEL_INFORMATION, TRANSDUCER_COOLED_DOWN, function.c_str(), COOL_TEXT[i]);
            m_TransducerHot[i] = 0;
        }
    }
    return m_TransducerHot[0] == 0 && m_TransducerHot[1] == 0 ? 1 : 0;
}

// ---- task life ----

KoraEventCode_T PingTaskTsl::Start(int)
{
    return RunTaskLife(m_Factory, m_PidFile.get(), Function("Start").c_str(), "Ping Task starting",
                       "Ping Task ending", [this]() { return RunTask(); });
}

KoraEventCode_T PingTaskTsl::RunTask()
{
    // If Construct was never called, m_ErrorCode is still SUCCESS, and only the empty pipe shows
    // that the task cannot run; the second code covers that case.
    if (m_ErrorCode != SUCCESS || m_CommandPipe == nullptr)
    {
        return m_ErrorCode != SUCCESS ? m_ErrorCode : FILE_HANDLE_UNINITIALISED;
    }
    KoraEventCode_T result = StartUp();
    // Any code but SUCCESS ends the task, a shutdown request included, and is handed to
    // RunTaskLife as the result. What should not stop the task has to be turned into SUCCESS
    // within the pass.
    while (result == SUCCESS)
    {
        result = RunPass();
    }
    return result;
}

// A shutdown request returns at once, without messages or the log line. Any other failure still
// goes through both and then keeps RunTask from entering its loop.
KoraEventCode_T PingTaskTsl::StartUp()
{
    KoraEventCode_T result = m_Variant.m_Primary ? PrimaryStartUp() : SecondaryStartUp();
    if (result == SHUTDOWN_TASK_REQUEST)
    {
        return result;
    }
    // A failed fetch only skips the sensor reading. It is not kept in result, because each pass
    // fetches the parameters again.
    if (result == SUCCESS && FetchParameters() == SUCCESS)
    {
        ReadADCValues();
    }
    // The messages go out in any case; the first failure keeps the loop
    // from starting.
    result = FirstFailure(result, PipeSender::Send(m_Factory, IPC_ETH_TX_TASK, START_PERIODIC_MESSAGES));
    // A secondary task waits for this command, so it is sent only when there is a transducer for
    // it to use. Report repeats it, which also reaches a peer that started later.
    if (m_Variant.m_Primary && m_Variant.m_PeerPipeVariable != nullptr && m_TransducerIdentified != 0)
    {
        result = FirstFailure(result, PipeSender::Send(m_Factory, m_Variant.m_PeerPipeVariable, SECONDARY_PING_ENABLE));
    }
    const char* hardware = HardwarePresent() ? "running on correct hardware"
                                             : "Running on incorrect hardware simulation only";
    m_Factory->SendEvent(EVENT_LEVEL_INFORMATION, result, Function("RunTask").c_str(),
                         (std::string("Going into ping loop : ") + hardware).c_str());
    return result;
}

// Turns the override on at most once: when it is active the method returns before it reads the
// heartbeat, so the warning is not repeated. A heartbeat that cannot be read counts as no
// override, and a primary's next pass asks again.
void PingTaskTsl::CheckProductionOverride()
{
    if (OverrideActive() || m_Heartbeat->readDB() != SUCCESS ||
        m_Heartbeat->GetProductionTestOverride() != CDatabaseHeartbeatMessage::PRODUCTION_TEST_OVERRIDE_FORCED)
    {
        return;
    }
    m_Factory->SendEvent(EVENT_LEVEL_WARNING, SUCCESS, Function("RunTask").c_str(),
                         "WARNING: PRODUCTION TEST OVERRIDE FORCED BY DISPLAY! you MUST ensure you have a "
                         "Transducer or Dummy-Load connected!");
    SetEnableFlag(ENABLE_PRODUCTION_OVERRIDE, true);
    // This only changes what the list may contain. The callers enumerate the transducers
    // afterwards, which is what brings the test transducers in.
    m_SupportedTransducers->SetIncludeTestTransducers(true);
    m_BasePollMs = OVERRIDE_POLL_MS;
}

KoraEventCode_T PingTaskTsl::PrimaryStartUp()
{
    // Checked before the enumeration below, so an override that is already set has its test
    // transducers in the first list.
    CheckProductionOverride();
    m_SupportedTransducers->EnumerateTransducers(*m_TransducerId);
    if (!HardwarePresent())
    {
        // A failure to store the forced transducer ends start-up here, before the fitted record is
        // written. With hardware, a failed identification is only reported and start-up goes on
        // with the transducer marked as not identified.
        const KoraEventCode_T forced = ForceTransducerSelection();
        if (forced != SUCCESS)
        {
            return forced;
        }
    }
    else
    {
        const KoraEventCode_T identified =
            m_XidPresence.ReadTransducerId(m_Factory, m_SystemSettings.get(), m_TransducerId.get(), m_Fpga.get());
        m_TransducerIdentified = identified == SUCCESS ? 1 : 0;
        if (identified != SUCCESS)
        {
            m_Factory->SendEvent(EVENT_LEVEL_INFORMATION, identified, m_Variant.m_TransducerFailureFunction,
                                 "TransducerId failed but PingTask is carrying on");
        }
        // Set on the class, not on one object, so it holds for all ping parameter records of the
        // process. It depends on the identification just made and has to be in place before
        // StartUp fetches the parameters.
        CDatabasePingParametersMessage::SetLegacyTransducerFitted(CDatabaseTransducerIdMessage::IsBroadband() == 0);
    }
    return WriteTransducersFitted();
}

KoraEventCode_T PingTaskTsl::ForceTransducerSelection()
{
    // Without hardware there is no facade to ask, so the version file gets 0xFF in both parts
    // instead of keeping the number of an earlier run.
    WriteVersionFile(PingTaskSupport::NonPersistedPath(m_Factory, m_Variant.m_FpgaVersionFile), NO_VERSION,
                     NO_VERSION);
    const uint8_t selection = m_ProductType == PRODUCT_TYPE_VX370 ? FORCED_SELECTION_VX370 : FORCED_SELECTION;
    m_SystemSettings->Set(SystemSettingsLayout::DEPTH_TRANSDUCER_SELECTION, selection);
    m_SystemSettings->writeDB();
    m_TransducerId->SelectLegacyTransducer(selection);
    // Only this write decides the method's result; the outcome of the settings write above is not
    // used. The steps below run in either case, and PrimaryStartUp then stops on the failure.
    const KoraEventCode_T written = m_TransducerId->writeDB();
    m_TransducerIdentified = 1;
    TransducerDescription_T description = {};
    m_TransducerId->GetTransducerInfo(description);
    const int broadband = CDatabaseTransducerIdMessage::IsBroadband();
    // The name may fill its whole array without a closing NUL, so its length is bounded by the
    // array's size.
    const std::string name(description.m_Name, strnlen(description.m_Name, sizeof(description.m_Name)));
    std::printf("Forcing Selection of Transducer to %s [%d, %d, %d, %d, %d, %d]\n", name.c_str(),
                static_cast<int>(description.m_Broadband), static_cast<int>(description.m_FrequencyA),
                static_cast<int>(description.m_PowerA), static_cast<int>(description.m_FrequencyB),
                static_cast<int>(description.m_PowerB), broadband);
    std::fflush(stdout);
    CDatabasePingParametersMessage::SetLegacyTransducerFitted(broadband == 0);
    return written;
}

KoraEventCode_T PingTaskTsl::WriteTransducersFitted()
{
    typedef CDatabaseTransducersFittedMessage Fitted;
    // Three outcomes are published: none selected, selected by the user, and identified.
    // m_ElementAPower is updated in step with them, 0 when nothing is selected, because
    // ReadADCValues hands it on with each sense resistance.
    if (m_TransducerId->GetSelection() == XidPresence_T::TRANSDUCER_SELECTION_NONE)
    {
        m_TransducersFitted->SetTransducerFitted(0);
        m_TransducersFitted->ClearTransducer();
        m_TransducersFitted->SetFittedStatus(Fitted::FITTED_STATUS_NONE_SELECTED);
        m_ElementAPower = 0;
    }
    else
    {
        TransducerDescription_T description = {};
        m_TransducerId->GetTransducerInfo(description);
        m_TransducersFitted->SetTransducerFitted(1);
        m_TransducersFitted->SetTransducer(description);
        m_TransducersFitted->SetFittedStatus(m_TransducerIdentified != 0 ? Fitted::FITTED_STATUS_IDENTIFIED
                                                                         : Fitted::FITTED_STATUS_SELECTED);
        m_ElementAPower = description.m_PowerA;
    }
    return m_TransducersFitted->writeDB();
}

KoraEventCode_T PingTaskTsl::SecondaryStartUp()
{
    KoraEventCode_T result = SUCCESS;
    do
    {
        // Waits in slices, without an overall limit, until HandleCommand sets the flag while a
        // command is served. A failed wait other than a shutdown request just leads to the next
        // slice. HandleCommand refuses the enable command when the variant names no peer pipe, so
        // a secondary variant has to name one to get out of this loop.
        result = WaitForCommands(BASE_POLL_MS);
        if (result == SHUTDOWN_TASK_REQUEST)
        {
            return result;
        }
    } while (m_SecondaryPingEnabled == 0);
    // The primary task has written both records.
    m_TransducerId->readDB();
    m_TransducersFitted->readDB();
    // Uses what the two reads above brought in, so it has to follow them.
    m_TransducerId->UseFittedTransducer();
    m_TransducerIdentified = 1;
    TransducerDescription_T description = {};
    m_TransducersFitted->GetTransducer(description);
    const std::string name(description.m_Name, strnlen(description.m_Name, sizeof(description.m_Name)));
    m_Factory->SendEvent(EVENT_LEVEL_INFORMATION, SUCCESS, Function("RunTask").c_str(),
                         ("CHANNEL 1: Received transducer info: " + name).c_str());
    return result;
}

// ---- the loop ----

KoraEventCode_T PingTaskTsl::RunPass()
{
    // The display may force the override while the task is running. The transducers are enumerated
    // again only in the pass that switches it on.
    if (m_Variant.m_Primary && !OverrideActive())
    {
        CheckProductionOverride();
        if (OverrideActive())
        {
            m_SupportedTransducers->EnumerateTransducers(*m_TransducerId);
        }
    }
    KoraEventCode_T result = SUCCESS;
    // The variant decides which side of the fetch the wait falls on. Waiting first means that the
    // ping uses parameters fetched after the wait; waiting second means that any failure of the
    // wait, not just a shutdown request, skips this pass's ping.
    if (m_Variant.m_CommandsFirst && WaitForCommands(m_PollTimeoutMs) == SHUTDOWN_TASK_REQUEST)
    {
        // Any other failure of the wait is left for the next pass.
        result = SHUTDOWN_TASK_REQUEST;
    }
    if (result == SUCCESS)
    {
        result = FetchParameters();
        // Fetched at every pass: a failure is said once a spell.
        NoteOutcome(m_Factory, EVENT_LEVEL_WARNING, result, Function("RunTask").c_str(), "Fetch Parameters Failed");
        if (result == SUCCESS && !m_Variant.m_CommandsFirst)
        {
            result = WaitForCommands(m_PollTimeoutMs);
        }
    }
    if (result == SUCCESS)
    {
        AfterCommands();
        result = PingOrIdle();
    }
    // Both steps also run after a failed pass or a shutdown request, so the bottom record and the
    // periodic report do not depend on a ping having been made.
    result = WriteBottom(result, IsComplete());
    return Report(result);
}

// Brings the enable bits up to date for this pass, then pings if they are complete, or reads the
// sensors if not. The bits come before the first IsComplete(), which would otherwise judge the
// previous pass's state.
KoraEventCode_T PingTaskTsl::PingOrIdle()
{
    const unsigned short power = m_EnvironmentCache->GetTransducerSensePower();
    const bool identified = m_TransducerIdentified != 0;
    KoraEventCode_T result = m_XidPresence.SetTransducerFitted(m_Factory, m_SystemSettings.get(), power,
                                                               m_TransducerId.get(), m_TransducersFitted.get(),
                                                               OverrideActive());
    // The override stands in for a matching sense reading and for a connected transducer, but not
    // for the confirmation of the user's selection below.
    SetEnableFlag(ENABLE_SENSE_POWER_MATCHES,
                  m_XidPresence.DoesSensePowerMatch(identified, power, m_TransducerId.get()) || OverrideActive());
    SetEnableFlag(ENABLE_TRANSDUCER_CONNECTED, m_XidPresence.IsTransducerConnected(power) || OverrideActive());
    SetEnableFlag(ENABLE_SELECTION_CONFIRMED,
                  m_XidPresence.IsUserTransducerSelectionConfirmed(
                      identified, CDatabaseSupportedTransducersMessage::GetNumberOfTransducers(), m_TransducerId.get(),
                      m_SystemSettings->Get(SystemSettingsLayout::DEPTH_TRANSDUCER_SELECTION)));
    const bool allowed = m_SystemSettings->Get(SystemSettingsLayout::PING_ENABLE) != 0;
    SetEnableFlag(ENABLE_SYSTEM_SETTINGS, allowed);
    // At first this bit only says that some index is active, a question without side effects.
    // SelectNextPingIndex moves the index and spends its ping budget, so it runs only once
    // everything else allows a ping; a task stopped for heat, for example, uses up no budget.
    SetEnableFlag(ENABLE_PING_INDEX_READY, allowed && IsAnyPingIndexActive());
    SetEnableFlag(ENABLE_TRANSDUCER_TEMPERATURE, IsTransducerTempOk() != 0);
    TakeHeat();
    if (IsComplete())
    {
        SetEnableFlag(ENABLE_PING_INDEX_READY, SelectNextPingIndex());
        m_RecorderMode = m_Recorder->SelectMode(m_SystemSettings->Get(SystemSettingsLayout::REQUESTED_RECORDER_MODE),
                                                *m_AlgorithmSettings);
        // Asked again because the selection may have cleared the ready bit, for instance when the
        // chosen index has no pings left.
        if (IsComplete())
        {
            // Variants count differently: without m_CountPingsMade each attempt counts, before its
            // outcome is known; with it only a ping that returned SUCCESS does.
            if (!m_Variant.m_CountPingsMade)
            {
                m_PingRateMeter.CountPing();
            }
            result = PingState();
            if (m_Variant.m_CountPingsMade && result == SUCCESS)
            {
                m_PingRateMeter.CountPing();
            }
        }
    }
    else
    {
        // The answer is not used, as in the destructor: a worker may still be using the link that
        // ReadADCValues is about to read.
        IsFpgaInterfaceAvailable();
        result = ReadADCValues();
    }
    // The next pass waits for commands this long, so the command wait is also what spaces the
    // pings.
    m_PollTimeoutMs = NextPollTimeoutMs();
    return result;
}

// Takes the time to the next ping while pinging is possible, and the base period otherwise.
// Resetting the timer when stopped keeps the idle time out of the next interval.
int PingTaskTsl::NextPollTimeoutMs()
{
    if (IsComplete())
    {
        return PingTaskSupport::TimeToNextPingMs(*m_PingInterval, WorkingDepth(), *m_SystemSettings);
    }
    m_PingInterval->ResetTimer();
    return m_BasePollMs;
}

uint32_t PingTaskTsl::PingIndexMask() const
{
    // The display protocol word is the ping index mask of these tasks
    // (bit n: ping index n): -1, a Ruved4 display, uses all 32, and 3, a
    // Vodoz2 display, the first two.
    return static_cast<uint32_t>(m_SystemSettings->Get(SystemSettingsLayout::DISPLAY_PROTOCOL));
}

bool PingTaskTsl::IsAnyPingIndexActive() const
{
    const uint32_t mask = PingIndexMask();
    for (unsigned index = 0; index < PING_INDEX_COUNT; ++index)
    {
        // Both the display's mask and the record have to allow the index. With mask 3 and index 2,
        // 3 & 4 is 0, so the index does not count whatever its record says. Any nonzero enable
        // byte passes here, while SelectNextPingIndex takes only PING_INDEX_ENABLED.
        if ((mask & (1u << index)) != 0 && m_PingParameters[index] != nullptr &&
            m_PingParameters[index]->GetPingParameters().ConfigEnabled != 0)
        {
            return true;
        }
    }
    return false;
}

// Goes round the indexes starting one past the last one used, so enabled indexes take turns. With
// only 2 and 4 enabled and 4 used last, the search wraps past 0 and 1 to 2, and the next call
// finds 4 again. True means that m_CurrentPingIndex names the index to ping.
bool PingTaskTsl::SelectNextPingIndex()
{
    for (unsigned tries = 0; tries < PING_INDEX_COUNT; ++tries)
    {
        // The index the search started from is the last candidate.
        m_CurrentPingIndex = Next(m_CurrentPingIndex);
        const CDatabasePingParametersMessage* record = m_PingParameters[m_CurrentPingIndex].get();
        if (record == nullptr)
        {
            continue;
        }
        const Ruved4PingParameters_T parameters = record->GetPingParameters();
        if (parameters.ConfigEnabled != PING_INDEX_ENABLED || !MayPing(m_CurrentPingIndex, parameters))
        {
            continue;
        }
        int32_t& budget = m_PingCounts[m_CurrentPingIndex];
        // A spent budget ends the search for this pass instead of trying further indexes.
        // m_CurrentPingIndex stays here, so the next search starts one past it and the others
        // still get their turn.
        if (budget == 0)
        {
            return false;
        }
        // The reference changes the stored count: a budget of 1 becomes 0 and allows this last
        // ping. Negative budgets are not counted down.
        if (budget > 0)
        {
            --budget;
        }
        return true;
    }
    // None: the next search starts one past where this one did.
    m_CurrentPingIndex = Next(m_CurrentPingIndex);
    return false;
}

// Returns the shallowest bottom in centimetres, with INT32_MIN standing for none. Found needs both
// a shallow and a strong bottom, so a depth can be returned while Found is false; callers have to
// look at Found.
int32_t PingTaskTsl::TakeBottoms(bool& Found)
{
    // In this order: the shallow bottom's selection is the selected one.
    const int32_t shallow_cm = m_PotentialBottoms->SelectShallowestBottom();
    const int32_t strong_cm = m_PotentialBottoms->GetStrongestBottom();
    m_BottomHint = m_PotentialBottoms->GetSelectedBottom();
    // After too many pings without data the bottoms held in the record no longer count, whatever
    // they say. m_BottomHint has been updated by then all the same.
    if (m_PingsWithoutData >= PINGS_WITHOUT_DATA_LIMIT)
    {
        Found = false;
        return INT32_MIN;
    }
    Found = shallow_cm != INT32_MIN && strong_cm != INT32_MIN;
    return shallow_cm;
}

// Does nothing but pass Result through until the rate meter says that a report is due. The meter
// works on m_PingRate, which WritePingRateFile then writes, so the file has to come after it.
// Failures of the file or of the recording status are dropped, while a failed send becomes the
// result of a pass that was good so far.
KoraEventCode_T PingTaskTsl::Report(KoraEventCode_T Result)
{
    if (!m_PingRateMeter.ReportDue(m_PingRate))
    {
        return Result;
    }
    WritePingRateFile();
    // A failure of the pass stays the result.
    KoraEventCode_T result = FirstFailure(Result, PipeSender::Send(m_Factory, IPC_ETH_TX_TASK, START_PERIODIC_MESSAGES));
    if (m_Variant.m_Primary && m_Variant.m_PeerPipeVariable != nullptr && m_TransducerIdentified != 0)
    {
        result = FirstFailure(result, PipeSender::Send(m_Factory, m_Variant.m_PeerPipeVariable, SECONDARY_PING_ENABLE));
    }
    TransmitRecordingStatus();
    return result;
}

// ---- commands and periodic files ----

KoraEventCode_T PingTaskTsl::WaitForCommands(int Milliseconds)
{
    // Commands read during the wait are handed to HandleCommand, so flags it changes are up to
    // date when this returns.
    return m_CommandLoop.ServeFor(m_CommandPipe.get(), Milliseconds);
}

// Returns PIPE_COMMAND_UNKNOWN for whatever this task does not take, so a command that is accepted
// without any effect still needs a case of its own.
KoraEventCode_T PingTaskTsl::HandleCommand(int CommandId, const char* Text)
{
    switch (CommandId)
    {
    case PIPE_COMMAND_DISABLE_PINGING:
    case PIPE_COMMAND_ENABLE_PINGING:
        SetEnableFlag(ENABLE_DISPLAY, CommandId == PIPE_COMMAND_ENABLE_PINGING);
        return SUCCESS;
    // Accepted without any action, so that it does not count as unknown.
    case PIPE_COMMAND_DISCHARGE:
        return SUCCESS;
    case PIPE_COMMAND_START_CONVERTER_MESSAGES:
        TakeConverterMode(Text);
        return SUCCESS;
    case PIPE_COMMAND_AMBIENT_TOO_HOT:
    case PIPE_COMMAND_AMBIENT_OK:
        if (m_Heat != nullptr)
        {
            m_Heat->Told(CToldHeat::AMBIENT, CommandId == PIPE_COMMAND_AMBIENT_TOO_HOT);
        }
        TakeHeat();
        return SUCCESS;
    case PIPE_COMMAND_PA_TEMP_TOO_HOT:
    case PIPE_COMMAND_PA_TEMP_OK:
        if (m_Heat != nullptr)
        {
            m_Heat->Told(CToldHeat::AMPLIFIERS, CommandId == PIPE_COMMAND_PA_TEMP_TOO_HOT);
        }
        TakeHeat();
        return SUCCESS;
    case PIPE_COMMAND_SECONDARY_PING_ENABLE:
        if (m_Variant.m_PeerPipeVariable == nullptr)
        {
            return PIPE_COMMAND_UNKNOWN;
        }
        m_SecondaryPingEnabled = 1;
        return SUCCESS;
    case PIPE_COMMAND_DELETE_ALL_RECORDINGS:
        m_Recorder->DeleteAllRecordings();
        return SUCCESS;
    default:
        return PIPE_COMMAND_UNKNOWN;
    }
}

void PingTaskTsl::TakeConverterMode(const char* Text)
{
    // The mode is what follows the first underscore: a text ending in "_2" with no other
    // underscore gives 2, while one ending in "_1_2" gives "1_2" and is refused. Without an
    // underscore the current mode is kept and nothing is reported.
    const char* separator = std::strchr(Text, '_');
    if (separator == nullptr)
    {
        return;
    }
    const char* number = separator + 1;
    // An empty number is refused, and so is one with any character that is not a digit, such as a
    // sign or a space, before the parser sees it.
    bool digits = *number != '\0';
    for (const char* c = number; *c != '\0'; ++c)
    {
        digits = digits && DecimalText::IsDigit(*c);
    }
    uint32_t mode = 0;
    // The upper limit makes the cast to a signed value below exact: 2147483647 is taken, while
    // 2147483648 would not fit and is refused. A refusal leaves the old mode in force.
    if (!digits || !DecimalText::ParseUInt32(number, mode, 0, static_cast<uint32_t>(INT32_MAX)))
    {
        m_Factory->SendEvent(EVENT_LEVEL_WARNING, EINVAL, Function("DecodeCommand").c_str(),
                             (std::string("Converter mode is not a number from 0 to 2147483647: ") + Text).c_str());
        return;
    }
    m_ConverterMode = static_cast<int32_t>(mode);
}

KoraEventCode_T PingTaskTsl::WritePingRateFile()
{
    // Variants without m_RateFileWithExtension write to the plain file name even when an extension
    // is set, so two such tasks with the same environment would share the file.
    return PingTaskSupport::WritePingRateFile(m_Factory, m_Variant.m_RateFileWithExtension ? m_FileExtension : "",
                                              m_PingRate);
}
