#ifndef PING_TASK_TWO_CHANNEL_H
#define PING_TASK_TWO_CHANNEL_H

// What the ping tasks of the VX100 family (PingTaskVX100) and the Lumeko
// family (PingTaskLumeko) share: one ping at a time on up to two receive
// channels, each described by a ping metadata record of the family
// (METADATA). The task re-reads its records, serves its command pipe for
// the time left until the next ping, decides from its enable flags whether
// to ping, pings (settings, FPGA programming, echo, processing, results and
// data to the displays, master bottom) or clears the master bottom, and
// every ten seconds publishes its ping rate and the recording status. Where
// the families differ the class asks its family (the virtual steps below).

#include "CalculatePingSettings.h"
#include "ConfigureFpga.h"
#include "DataRecorder.h"
#include "FPGAIF.h"
#include "IOSSFactory.h"
#include "KoraEventCode.h"
#include "KoraTask.h"
#include "MonotonicClock.h"
#include "PingRateMeter.h"
#include "SounderInfo.h"
#include "TaskCommandLoop.h"
#include "ToldHeat.h"
#include "XidPresence.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class CADCInterface;
class CDatabaseAlgorithmSettings;
class CDatabaseEnvironmentCache;
class CDatabaseHeartbeatMessage;
class CDatabaseMasterBottomRecordMessage;
class CDatabasePingParametersMessage;
class CDatabasePingResultsMessage;
class CDatabasePotentialBottoms;
class CDatabaseRecordingStatusMessage;
class CDatabaseServiceInfoMessage;
class CDatabaseSupportedTransducersMessage;
class CDatabaseSystemLimitsMessage;
class CDatabaseSystemSettingsMessage;
class CDatabaseTransducerIdMessage;
class CDatabaseTransducersFittedMessage;
class CDatabaseVX100PingStatistics;
class CPingDataTransmitter;
class CPingIntervalCalculator;
class CProcessPingData;
class CRuved4;
class CTaskPidFile;
class IOSSFile;
class IOSSNetwork;

template <typename METADATA>
class PingTaskTwoChannel : public IKoraTask, public ITaskCommandHandler
{
public:
    static const char* const TASK_NAME;  // "PingTask"
    static constexpr int CHANNEL_COUNT = 2;
    static constexpr unsigned PING_INDEX_COUNT = 32;
    // Only these ping configurations are ever read and pinged.
    static constexpr unsigned PINGED_INDEX_COUNT = 2;

    // Bits of the enable-flag word.
    static constexpr uint32_t ENABLE_CONFIGURATION_ACTIVE = 0x01;  // index 0 or 1 enabled
    static constexpr uint32_t ENABLE_SYSTEM_SETTINGS = 0x02;       // pinging allowed in the settings
    static constexpr uint32_t ENABLE_TRANSDUCER_CONNECTED = 0x04;
    static constexpr uint32_t ENABLE_DISPLAY_PRESENT = 0x08;       // "EnablePinging" / "DisablePinging"
    static constexpr uint32_t ENABLE_AMBIENT_AND_BATTERY = 0x10;   // temperature and battery acceptable
    static constexpr uint32_t ENABLE_RESERVED = 0x20;              // never cleared by these families
    static constexpr uint32_t ENABLE_PLAYBACK = 0x40;              // the recorder plays back
    static constexpr uint32_t ENABLE_AT_CONSTRUCTION = ENABLE_AMBIENT_AND_BATTERY | ENABLE_RESERVED;
    // Bits a ping needs, normally and while the recorder plays back.
    static constexpr uint32_t PING_NEEDS = 0x3F;
    static constexpr uint32_t PLAYBACK_PING_NEEDS =
        ENABLE_CONFIGURATION_ACTIVE | ENABLE_SYSTEM_SETTINGS | ENABLE_DISPLAY_PRESENT;

    // Playback files by active channels.
    static const char* const PLAYBACK_FILE_DUAL_VARIABLE;
    static const char* const PLAYBACK_FILE_SOUNDER_VARIABLE;
    static const char* const PLAYBACK_FILE_DOWNSCAN_VARIABLE;

    static constexpr int IDLE_POLL_MS = 1000;

    // What a family states about itself.
    struct Family_T
    {
        // Product types whose socket chooses its local address itself, and
        // the line that says so.
        uint32_t m_AutoNetworkTypeMask;  // bit n: product type n
        const char* m_AutoNetworkText;
        // A transmission slower than SLOW_TRANSMISSION_S, or failing, is
        // reported (Lumeko family).
        bool m_ReportSlowTransmission;
    };

    // Makes the FPGA facade (tests hand in a fake); the task owns it.
    typedef std::function<CFPGAIF*(IOSSFactory*)> FacadeMaker_T;

    ~PingTaskTwoChannel() override;
    PingTaskTwoChannel(const PingTaskTwoChannel&) = delete;
    PingTaskTwoChannel& operator=(const PingTaskTwoChannel&) = delete;

    KoraEventCode_T Start(int ForkResult) override;
    KoraEventCode_T GetErrorCode() const override { return m_ErrorCode; }

    // The loop: StartUp, then RunPass until a pass gives a result other
    // than 0, which is returned.
    KoraEventCode_T RunTask();
    // Version files, transducer records, "StartPeriodicMessages" to the
    // transmit task (its failure is returned and no ping is made).
    KoraEventCode_T StartUp();
    // One pass: records, commands until the ping is due, enable flags, ping
    // or idle, next wait, the ten-second duties. 0 or the pass's failure
    // (-135 after "Shutdown").
    KoraEventCode_T RunPass();
    // Re-reads the records of the pass. 0, the first failure other than
    // -140 (reported), or the master bottom record's read failure.
    KoraEventCode_T FetchParameters();
    // Gives each channel the first enabled ping configuration of its
    // element; true when one was given.
    bool AssignActiveChannels();

    // Serves the command pipe for Milliseconds in all. 0, -135 after
    // "Shutdown", or the pipe's error when a poll failed.
    KoraEventCode_T WaitForCommands(int Milliseconds);
    // The command loop's hand-over (every command but "Are You Alive?" and
    // "Shutdown"): 0, or -127 for a command these tasks do not act on.
    KoraEventCode_T HandleCommand(int CommandId, const char* Text) override;
    KoraEventCode_T WritePingRateFile();
    KoraEventCode_T WriteVersionFile(const std::string& Path, uint8_t Major, uint8_t Minor);
    KoraEventCode_T SendRecordingStatus();

    // One ping: 0 or the first failure.
    KoraEventCode_T PingState();
    // Fires the ping and reads the echo, recording it when the recorder
    // records. 0, or the recorder's failure.
    KoraEventCode_T RecieveData();
    // The ping to the recorder while it records; otherwise its Save, which
    // finishes a recording that has just stopped.
    KoraEventCode_T RecordData();
    // The next recorded ping into the channels' records, from the file the
    // active channels name; a change of file closes the previous one; an
    // active channel the ping did not fill is left out of this ping. False
    // when no whole ping was played (or none can be shown): the records
    // hold none to send.
    bool PlayRecordedPing();
    // The ping cycle's end when playback played nothing: no results, no
    // ping data, and no bottom, as for a writer gone.
    KoraEventCode_T NothingPlayed();
    CDataRecorder* Recorder() const { return m_Recorder.get(); }
    // Results and data of each active channel, then the master bottom
    // record. 0, or the failure that decides the cycle.
    KoraEventCode_T TransmitDataAndResults();
    // Fills and writes the PingResults record of the channel's ping
    // configuration. 0 (also when another process held the file), or the
    // write failure (reported).
    KoraEventCode_T PopulateResults(METADATA* MetaData);
    // The bottom of this ping into the master bottom record, which is
    // written. 0 (also when another process held it), or the write failure.
    KoraEventCode_T SetMasterBottomRecord();
    // No bottom: state 0, no depth, the sign of the depth offset. 0 or the
    // write failure (reported).
    KoraEventCode_T ClearMasterBottomRecord();

    // (Re)creates the FPGA facade; its status becomes the task's.
    KoraEventCode_T SetUpFPGAInterface();
    // The sense resistance, stored in the environment cache, lies within
    // the connection limits (a value that is not a number counts as inside).
    bool GetTransducerConnected();

    // State for the tests.
    uint32_t GetEnableFlags() const { return m_EnableFlags; }
    uint16_t GetPingRate() const { return m_PingRate; }
    int32_t GetTrackedDepth() const { return m_TrackedDepth; }
    bool HardwarePresent() const { return m_HardwarePresent; }
    METADATA* MetaData(int Channel) const { return Channel == 0 || Channel == 1 ? m_MetaData[Channel] : nullptr; }
    CFPGAIF* Facade() const { return m_Fpga.get(); }
    CDatabasePingParametersMessage* PingParameters(unsigned Index) const;
    int GetPollTimeoutMs() const { return m_PollTimeoutMs; }
    const std::string& GetDestinationAddress() const;
    unsigned int GetDestinationPort() const;
    double GetSenseUpperLimit() const { return m_SenseUpperLimit; }
    double GetSenseLowerLimit() const { return m_SenseLowerLimit; }

protected:
    static constexpr double SLOW_TRANSMISSION_S = 0.5;
    // Connection limits of the sense resistor (kOhm), and the VX200's.
    static constexpr double SENSE_UPPER_LIMIT = 12.499;
    static constexpr double SENSE_LOWER_LIMIT = 8.4;
    static constexpr double VX200_SENSE_UPPER_LIMIT = 5.749;
    static constexpr double VX200_SENSE_LOWER_LIMIT = 3.7;
    // Raw-data states of a ping metadata record.
    static constexpr uint8_t RAW_DATA_NOT_READ = 0;
    static constexpr uint8_t RAW_DATA_READ = 1;
    static constexpr uint8_t RAW_DATA_FAILED = 2;

    // Clock replaces the monotonic clock of the task's periods: the
    // sensor reads, the ten-second report and the transmission's timing
    // (tests).
    PingTaskTwoChannel(IOSSFactory* Factory, const Family_T& Family, const FacadeMaker_T& MakeFacade,
                       const MicrosecondClock_T& Clock);
    // The construction steps that may call the family: the derived
    // constructor ends with it.
    void Construct();

    // Family steps.
    // The transducer's sense resistance (kilo-ohms) as the family reads it.
    virtual double ReadSenseValue() = 0;
    // RunTask's sense-resistor start-up, with hardware present.
    virtual void SenseResistorStartUp() = 0;
    // After "StartPeriodicMessages".
    virtual void FamilyStartUp() {}
    // May rewrite the transducer-connected bit (pass step 4).
    virtual void TransducerCheck() = 0;
    // After the master bottom record was cleared on a pass without a ping.
    virtual KoraEventCode_T IdleDuty() { return 0; }
    // After the facade was made (its status 0 or not).
    virtual void FacadeCreated() {}
    // The display-present bit is about to change to Present.
    virtual void DisplayPresenceChanging(bool Present) { (void)Present; }
    // Fires the ping and reads the active channels' samples; 0 when the
    // ping counts as made.
    virtual KoraEventCode_T FirePing() = 0;
    // The last step of a ping cycle, whose result is the cycle's.
    virtual KoraEventCode_T AfterPing() { return 0; }
    // RunTask ends with Result.
    virtual void RunTaskEnding(KoraEventCode_T Result) { (void)Result; }

    // The data recorder's mode for this ping, from the settings' requested
    // mode and the algorithm settings.
    RecorderMode_T SelectRecorderMode();
    void SetEnableFlag(uint32_t Bit, bool On);
    // ENABLE_AMBIENT_AND_BATTERY from what the monitor told and the
    // battery commands.
    void TakeAmbientAndBattery();
    // "<text><value> kOhms" with the value as a stream prints a double.
    static std::string KiloOhmsText(const char* Text, double Value);
    // Time since the sensor update time, in seconds.
    double SecondsSinceSensorUpdate() const;
    void SetSensorUpdateSecondsAgo(double Seconds);

    IOSSFactory* m_Factory;  // not owned
    VXSounderType_T m_ProductType;
    bool m_HardwarePresent;
    std::unique_ptr<CFPGAIF> m_Fpga;  // only with hardware
    std::unique_ptr<CDatabaseEnvironmentCache> m_EnvironmentCache;
    std::unique_ptr<CADCInterface> m_Adc;
    std::unique_ptr<CDatabaseAlgorithmSettings> m_AlgorithmSettings;
    METADATA* m_MetaData[CHANNEL_COUNT];  // the two records below, as the steps take them
    CConfigureFpga m_ConfigureFpga;
    double m_SenseUpperLimit;  // kOhm
    double m_SenseLowerLimit;

private:
    KoraEventCode_T ConstructRecordsAndLinks();
    KoraEventCode_T OpenSocket();
    // Step 5 of a pass: bits 1, 0 and 6.
    void UpdateEnableFlags();
    bool PingAllowed() const;
    // Step 7: ping, or clear the master bottom and do the family's idle duty.
    KoraEventCode_T PingOrIdle();
    int NextPollTimeoutMs();
    // Step 9, every CPingRateMeter::PERIOD_S.
    void EvaluatePingRate();
    KoraEventCode_T WriteTransducerRecords();
    KoraEventCode_T TimedTransmission();
    KoraEventCode_T ProgramFpga();
    void ProcessPing();
    int64_t Now_us() const;

    std::string m_TaskName;
    KoraEventCode_T m_ErrorCode;  // construction status
    FacadeMaker_T m_MakeFacade;
    Family_T m_Family;
    CTaskCommandLoop m_CommandLoop;
    std::unique_ptr<IOSSFile> m_CommandPipe;
    std::unique_ptr<IOSSNetwork> m_Socket;
    std::unique_ptr<CRuved4> m_Codec;
    std::unique_ptr<CTaskPidFile> m_PidFile;
    std::unique_ptr<CPingDataTransmitter> m_Transmitter;
    std::unique_ptr<CDatabaseServiceInfoMessage> m_ServiceInfo;
    std::unique_ptr<CDatabaseHeartbeatMessage> m_Heartbeat;
    std::unique_ptr<CDatabaseSystemLimitsMessage> m_SystemLimits;
    std::unique_ptr<CDatabaseSystemSettingsMessage> m_SystemSettings;
    std::unique_ptr<CDatabasePingParametersMessage> m_PingParameters[PING_INDEX_COUNT];
    std::unique_ptr<CDatabaseTransducerIdMessage> m_TransducerId;
    std::unique_ptr<CDatabasePingResultsMessage> m_PingResults[PING_INDEX_COUNT];
    std::unique_ptr<CDatabaseMasterBottomRecordMessage> m_MasterBottom;
    std::unique_ptr<CDatabaseVX100PingStatistics> m_PingStatistics[PING_INDEX_COUNT];
    std::unique_ptr<CDatabaseTransducersFittedMessage> m_TransducersFitted;
    std::unique_ptr<CDatabasePotentialBottoms> m_PotentialBottoms;
    std::unique_ptr<CDatabaseRecordingStatusMessage> m_RecordingStatus;
    std::unique_ptr<CDatabaseSupportedTransducersMessage> m_SupportedTransducers;  // during RunTask
    std::unique_ptr<CPingIntervalCalculator> m_PingInterval;
    std::unique_ptr<CCalculatePingSettings> m_Calculator;
    std::unique_ptr<CProcessPingData> m_Processing;
    std::unique_ptr<CDataRecorder> m_Recorder;
    std::unique_ptr<METADATA> m_MetaDataRecords[CHANNEL_COUNT];
    XidPresence_T m_XidPresence;

    uint32_t m_EnableFlags;
    std::unique_ptr<CToldHeat> m_Heat;
    bool m_BatteryBad;  // "BatteryBad" the last battery word
    uint16_t m_PingRate;       // pings per ten seconds
    int32_t m_TrackedDepth;    // cm, 0x80000000 none
    uint8_t m_BoostFailureReported;
    uint8_t m_TransducerUnpluggedReported;
    uint8_t m_PlaybackSelection;  // channel selection of the file being played, 0 none yet
    bool m_NothingPlayed;         // this ping's playback played no whole ping
    int m_PollTimeoutMs;
    MicrosecondClock_T m_Clock;
    CPingRateMeter m_PingRateMeter;  // pings counted, the rate every ten seconds
    int64_t m_SensorUpdate_us;       // on m_Clock
};

#endif
