#ifndef PING_TASK_TSL_H
#define PING_TASK_TSL_H

// What the ping tasks of the units whose FPGA sits behind the Tsl packet
// SPI link share: the VX370 and VX470 (PingTaskVX370_470, one task) and
// the VX570 (PingTaskVX570, one task per transducer element: the primary
// "PingTask1" and the secondary "PingTask0"). The task brings up its FPGA,
// settles its transducer (identified from the chips, forced without
// hardware, or taken over from the primary), then loops: serve the
// command pipe until the next ping is due, re-read the records, evaluate
// the enable-flag word, ping the next ping index or refresh the sensors,
// write the bottom, and every ten seconds publish the ping rate and tell
// the other tasks it is alive. Where the two classes differ the class
// says so in its Variant_T (or in the few steps it implements itself).

#include "ConfigureFpga.h"
#include "DataRecorder.h"
#include "ElapsedTimer.h"
#include "FPGAIF.h"
#include "IOSSFactory.h"
#include "KoraEventCode.h"
#include "KoraTask.h"
#include "MonotonicClock.h"
#include "PingProcessingTypes.h"
#include "PingRateMeter.h"
#include "PopulateRxParamCache.h"
#include "Ruved4PingParameters.h"
#include "RunningMean.h"
#include "SounderInfo.h"
#include "TaskCommandLoop.h"
#include "ToldHeat.h"
#include "XidPresence.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class CADCInterface;
class CCalculatePingSettings;
class CDatabaseAlgorithmSettings;
class CDatabaseEnvironmentCache;
class CDatabaseFPGACache;
class CDatabaseHeartbeatMessage;
class CDatabaseMasterBottomRecordMessage;
class CDatabasePingParametersMessage;
class CDatabasePingResultsMessage;
class CDatabasePotentialBottoms;
class CDatabaseRecordingStatusMessage;
class CDatabaseRxParamCache;
class CDatabaseServiceInfoMessage;
class CDatabaseSupportedTransducersMessage;
class CDatabaseSystemLimitsMessage;
class CDatabaseSystemSettingsMessage;
class CDatabaseTransducerIdMessage;
class CDatabaseTransducersFittedMessage;
class CDatabaseVX570PingMetaData;
class CPingDataTransmitter;
class CPingIntervalCalculator;
class CProcessPingData;
class CRuved4;
class CTaskPidFile;
class DatabaseVX370PingStatistics;
class IOSSFile;
class IOSSNetwork;

class PingTaskTsl : public IKoraTask, public ITaskCommandHandler
{
public:
    static constexpr unsigned PING_INDEX_COUNT = 32;
    static constexpr int RX_CACHE_COUNT = 2;
    // Pings in a row without their samples (a failing transfer) after
    // which no bottom is published: one or two lost transfers keep the
    // bottom followed so far, a link that keeps failing measures nothing.
    static constexpr uint32_t PINGS_WITHOUT_DATA_LIMIT = 3;

    // Bits of the enable-flag word; a ping needs every bit of its mask.
    static constexpr uint32_t ENABLE_PING_INDEX_READY = 0x001;      // an enabled ping index to ping
    static constexpr uint32_t ENABLE_SYSTEM_SETTINGS = 0x002;       // pinging allowed in the settings
    static constexpr uint32_t ENABLE_TRANSDUCER_CONNECTED = 0x004;  // the sense resistor shows one
    static constexpr uint32_t ENABLE_SENSE_POWER_MATCHES = 0x008;   // and its power fits the record
    static constexpr uint32_t ENABLE_SELECTION_CONFIRMED = 0x010;   // the user's selection is in use
    static constexpr uint32_t ENABLE_DISPLAY = 0x020;               // "EnablePinging" / "DisablePinging"
    static constexpr uint32_t ENABLE_PRODUCTION_OVERRIDE = 0x080;   // forced by a display; never cleared
    static constexpr uint32_t ENABLE_TRANSDUCER_TEMPERATURE = 0x100;
    static constexpr uint32_t ENABLE_PA_TEMPERATURE = 0x200;        // "PATempOK" / "PATempTooHot"
    static constexpr uint32_t ENABLE_AMBIENT_TEMPERATURE = 0x400;   // "AmbientOK" / "AmbientTooHot"
    static constexpr uint32_t ENABLE_HARDWARE_PRESENT = 0x800;      // HARDWARE_PRESENT, fixed at construction
    static constexpr uint32_t ENABLE_AT_CONSTRUCTION =
        ENABLE_TRANSDUCER_TEMPERATURE | ENABLE_PA_TEMPERATURE | ENABLE_AMBIENT_TEMPERATURE;
    // What a ping needs with sonar hardware, and without (the recorder
    // plays back in place of the FPGA).
    static constexpr uint32_t PING_NEEDS_WITH_HARDWARE = 0x73F;
    static constexpr uint32_t PING_NEEDS_WITHOUT_HARDWARE = 0x023;

    // Command pipe waits: the first pass, an idle pass, an idle pass under
    // the production-test override.
    static constexpr int FIRST_POLL_MS = 1000;
    static constexpr int BASE_POLL_MS = 1000;
    static constexpr int OVERRIDE_POLL_MS = 10;

    // Transducer temperatures, 0.01 degC: above TOO_HOT pinging stops,
    // below COOL_AGAIN it may go on.
    static constexpr int16_t TOO_HOT = 6000;
    static constexpr int16_t COOL_AGAIN = 5000;

    // Where a VX370 with hardware sends its ping data: the Vodoz2 bridge's
    // transmit task on this unit.
    static constexpr const char* BRIDGE_ADDRESS = "127.0.0.1";
    static constexpr unsigned int BRIDGE_PORT = 3004;

    // Makes the FPGA facade for a channel (the VX570 element, else 0); the
    // task owns it.
    typedef std::function<CFPGAIF*(IOSSFactory*, unsigned char Channel)> FacadeMaker_T;

    // What tests put in place of the real thing; null members keep it.
    struct Seams_T
    {
        FacadeMaker_T m_MakeFacade;
        MicrosecondClock_T m_RateClock;       // the ten-second report
        CElapsedTimer::Clock_T m_TimerClock;  // the speed and temperature timers
        std::function<void(unsigned Seconds)> m_Sleep;  // the waits for the SPI link before a save
    };

    // Where the classes differ, one row each.
    struct Variant_T
    {
        const char* m_TaskName;           // factory task name, PID file, liveness answer
        const char* m_LogName;            // before "::<method>" in the function of log lines
        const char* m_OwnPipeVariable;
        const char* m_PeerPipeVariable;   // the other VX570 task's pipe; null: no other task
        const char* m_ExtensionVariable;  // record file-name extension
        bool m_ExtensionRequired;         // unset: the construction fails (-106)
        uint8_t m_Element;                // the facade's channel
        bool m_Primary;                   // identifies the transducer, reads speed and temperatures
        const char* m_FpgaVersionFile;
        const char* m_FpgaWaitFunction;
        const char* m_TransducerFailureFunction;
        bool m_CommandsFirst;             // a pass serves commands before it reads the records
        bool m_CountPingsMade;            // a ping counts when the ping step succeeded (else: when started)
        bool m_RateFileWithExtension;
        bool m_RefusalNamesCommand;       // "Command decode Unknown <command>"
        bool m_ReportPingParameterReads;  // a failed re-read of a ping-parameter record is logged
        uint32_t m_SpeedPeriod_us;        // the speed reading's period field
        bool m_TicksOnlyWhenIdentified;   // pulses per NM of the transducer's own sensor
        bool m_VersionLineWithTaskName;
        bool m_CommandRegisterSetUp;      // command register 0, output, 2 at set-up
        const char* m_ResultsMethod;      // the method in the results write's log line
        unsigned m_SpiTestsBeforeSave;    // tests of a busy link before a save; 0: until free
        const char* m_SaveWaitFunction;   // the function of the line when they ran out
    };

    ~PingTaskTsl() override;
    PingTaskTsl(const PingTaskTsl&) = delete;
    PingTaskTsl& operator=(const PingTaskTsl&) = delete;

    KoraEventCode_T Start(int ForkResult) override;
    KoraEventCode_T GetErrorCode() const override { return m_ErrorCode; }

    // Start-up, then passes until one gives a result other than 0, which
    // is returned.
    KoraEventCode_T RunTask();
    // The transducer, the first records and the messages to the other
    // tasks; 0 lets the loop begin.
    KoraEventCode_T StartUp();
    // One pass of the loop: 0, or the result that ends the loop.
    KoraEventCode_T RunPass();

    // The FPGA facade, its version file and line and its first registers,
    // and a first sensor reading. 0, or the facade's open error.
    KoraEventCode_T SetUpHardwareEnvironment();
    KoraEventCode_T WriteVersionFile(const std::string& Path, uint8_t Major, uint8_t Minor);

    // The sense value, speed and transducer temperatures into the
    // environment cache, which is written. 0, or the cache's write failure.
    KoraEventCode_T ReadADCValues();
    // 1 while the transducer temperatures allow pinging, else 0.
    int IsTransducerTempOk();

    // Re-reads the records and the ping-parameter records of the ping
    // index mask. 0, or the first failure (reported).
    KoraEventCode_T FetchParameters();
    // Advances to the next ping index this task may ping; true when it may
    // ping it now (its budget allows).
    bool SelectNextPingIndex();
    // One ping of the current ping index.
    KoraEventCode_T PingState();
    // The end of the previous ping (the receive cache at the process
    // index): handed to the recorder (or a finished recording saved),
    // processed, and its results, samples and bottom sent to the display.
    KoraEventCode_T RecordData();
    KoraEventCode_T ProcessPing();
    KoraEventCode_T TransmitDataAndResults();
    // Waits while the ping in flight occupies the FPGA link. Always 0.
    KoraEventCode_T IsFpgaInterfaceAvailable();
    // What a fault of the FPGA link does to the ping step, alike in every
    // family: the result of a link operation of the step (a programming, a
    // read whose value the step does not use) as the step takes it. A
    // request that could not be sent (-109), or any failure other than of
    // the reply, ends the loop with its code; a reply that did not come,
    // came short or with a wrong sum (-178) does not: the link reports it,
    // nothing read is used, and the ping goes on (whether its samples came
    // is the transfer's own check).
    static KoraEventCode_T SpiFaultResult(KoraEventCode_T LinkResult);

    // Serves the command pipe for Milliseconds: 0, -135 after "Shutdown",
    // or the pipe's error after a failed poll.
    KoraEventCode_T WaitForCommands(int Milliseconds);
    KoraEventCode_T HandleCommand(int CommandId, const char* Text) override;
    KoraEventCode_T WritePingRateFile();
    KoraEventCode_T TransmitRecordingStatus();

    // ---- results, ping data and recording of the processed ping ----
    // A ping index's budget without limit (0 in its record).
    static constexpr int32_t UNLIMITED_PINGS = -1;
    // Fills and writes the ping results record of Buffer's ping index. 0
    // (also when another process held the file), or the write failure
    // (reported).
    KoraEventCode_T PopulateResults(const CDatabaseRxParamCache& Buffer);
    // The ping results record of Index, and when the FPGA settings ask for
    // it the TVG table; the processed samples; the master bottom record.
    // 0, or the encoder's or the socket's failure.
    KoraEventCode_T TransmitPingResults(uint8_t Index);
    KoraEventCode_T TransmitPingData(uint8_t Index);
    KoraEventCode_T TransmitMasterBottomRecord();
    // Bytes of the processed ping that its PingData messages carry.
    uint32_t GetSampleCount() const { return m_SampleCount; }
    const std::vector<uint8_t>& GetPingSamples() const { return m_PingSamples; }
    // The sequence number of the last transmitted ping.
    uint8_t GetPingSequence() const;
    // False from the first recorded ping until the next save.
    bool IsRecordingSaved() const { return m_RecordingSaved != 0; }

    // State for the tests.
    const std::string& GetTaskName() const { return m_TaskName; }
    const char* GetOwnPipeVariable() const { return m_Variant.m_OwnPipeVariable; }
    const char* GetFileExtension() const;  // null when unset
    uint32_t GetEnableFlags() const { return m_EnableFlags; }
    bool HardwarePresent() const { return (m_EnableFlags & ENABLE_HARDWARE_PRESENT) != 0; }
    uint32_t PingNeeds() const;
    uint8_t GetCurrentPingIndex() const { return m_CurrentPingIndex; }
    int32_t GetPingCount(unsigned Index) const { return Index < PING_INDEX_COUNT ? m_PingCounts[Index] : 0; }
    uint16_t GetPingRate() const { return m_PingRate; }
    int32_t GetConverterMode() const { return m_ConverterMode; }
    bool IsTransducerIdentified() const { return m_TransducerIdentified != 0; }
    bool IsSecondaryPingEnabled() const { return m_SecondaryPingEnabled != 0; }
    int GetPollTimeoutMs() const { return m_PollTimeoutMs; }
    uint16_t GetElementAPower() const { return m_ElementAPower; }
    int32_t GetBottomHint() const { return m_BottomHint; }
    const std::string& GetDestinationAddress() const { return m_DestinationAddress; }
    unsigned int GetDestinationPort() const { return m_DestinationPort; }
    const RunningMean_T& GetThresholdAverage(unsigned Index) const;
    CFPGAIF* Facade() const { return m_Fpga.get(); }
    CDatabasePingParametersMessage* PingParameters(unsigned Index) const;
    CDatabaseRxParamCache* RxParamCache(int Index) const;
    CDatabasePotentialBottoms* PotentialBottoms() const { return m_PotentialBottoms.get(); }

protected:
    PingTaskTsl(IOSSFactory* Factory, const Variant_T& Variant, const Seams_T& Seams);

    // The construction; the derived constructor ends with it, passing the
    // making of its own records, which runs with the other records.
    void Construct(const std::function<void()>& MakeOwnRecords);

    // The class's own steps.
    // Working depth of the ping settings (cm) for the ping interval.
    virtual int32_t WorkingDepth() const = 0;
    // Once a pass, after the commands were served, before the ping.
    virtual void AfterCommands() {}
    // Whether this task pings a ping index the search reached (enabled).
    virtual bool MayPing(uint8_t Index, const Ruved4PingParameters_T& Parameters) const
    {
        (void)Index;
        (void)Parameters;
        return true;
    }
    // The bottom output after a pass whose result is Result; returns the
    // pass result from then on.
    virtual KoraEventCode_T WriteBottom(KoraEventCode_T Result, bool Complete) = 0;

    // The FPGA settings record (FpgaSettings()), as the results side uses
    // it: its settings flag byte (bit 6: send the TVG table), its TVG table,
    // and the sub-sampling threshold the next programming sends.
    uint8_t FpgaSettingsFlags() const;
    const std::vector<TVGTableEntry_T>& FpgaTVGTable() const;
    void SetFpgaSubSampleThreshold(uint16_t Threshold);

    // "<log name>::<Method>".
    std::string Function(const char* Method) const;
    // The heat flags from what the environment monitor told.
    void TakeHeat();
    const char* Extension() const { return GetFileExtension(); }
    void SetEnableFlag(uint32_t Bit, bool On);
    bool IsComplete() const { return (m_EnableFlags & PingNeeds()) == PingNeeds(); }
    // The bottoms of this ping: the shallowest, and whether both searches
    // found one; the selected bottom becomes the hint of the next ping.
    // After PINGS_WITHOUT_DATA_LIMIT pings in a row whose samples did not
    // arrive, no bottom (INT_MIN, not found) until a ping's samples do:
    // the candidates kept from before were measured where the bottom was.
    int32_t TakeBottoms(bool& Found);

    IOSSFactory* m_Factory;  // not owned
    Variant_T m_Variant;
    VXSounderType_T m_ProductType;
    std::unique_ptr<CDatabaseSystemSettingsMessage> m_SystemSettings;
    std::unique_ptr<CDatabaseMasterBottomRecordMessage> m_MasterBottom;
    std::unique_ptr<CDatabasePotentialBottoms> m_PotentialBottoms;
    std::unique_ptr<CDatabasePingParametersMessage> m_PingParameters[PING_INDEX_COUNT];
    int32_t m_BottomHint;  // cm, INT_MIN: none
    uint8_t m_CurrentPingIndex;
    uint8_t m_FpgaPingInFlight;  // a programmed ping may still occupy the FPGA link

private:
    KoraEventCode_T ConstructRecords(const std::function<void()>& MakeOwnRecords);
    KoraEventCode_T ConstructLinks();
    // Start-up of the task that settles the transducer, and of the one
    // that waits for it.
    KoraEventCode_T PrimaryStartUp();
    KoraEventCode_T SecondaryStartUp();
    KoraEventCode_T ForceTransducerSelection();
    KoraEventCode_T WriteTransducersFitted();
    // Activates the production-test override when the heartbeat asks for
    // it (once; it stays active).
    void CheckProductionOverride();
    bool OverrideActive() const { return (m_EnableFlags & ENABLE_PRODUCTION_OVERRIDE) != 0; }
    // Pass steps 4 to 8: transducer records, enable flags, ping or sensors,
    // the next wait.
    KoraEventCode_T PingOrIdle();
    bool IsAnyPingIndexActive() const;
    uint32_t PingIndexMask() const;
    int NextPollTimeoutMs();
    // The ten-second report; Result is the pass result so far.
    KoraEventCode_T Report(KoraEventCode_T Result);
    KoraEventCode_T ReadSimulatedSensors();
    void ReadSpeedValues();
    void ReadTransducerTemperatureValues();
    void LoadPingIndexRecord(unsigned Index);
    // The StartConverterMessages argument (all digits, 0..2147483647).
    void TakeConverterMode(const char* Text);
    // Results side of the processed ping: how many of its processed bytes
    // go out, the stretch of a short ping, the noise floor fed back into
    // the sub-sampling threshold, and the wait for the SPI link before a
    // save.
    uint32_t DisplayedSampleCount(const CDatabaseRxParamCache& Buffer);
    uint32_t StretchSamples(uint32_t Count);
    void FeedBackNoiseFloor(const CDatabaseRxParamCache& Buffer);
    void WaitForSpiBeforeSave();

    std::string m_TaskName;
    std::string m_FileExtension;
    bool m_HasExtension;
    Seams_T m_Seams;
    KoraEventCode_T m_ErrorCode;  // construction status
    CTaskCommandLoop m_CommandLoop;
    std::unique_ptr<IOSSFile> m_CommandPipe;
    std::unique_ptr<IOSSNetwork> m_Socket;
    std::unique_ptr<CRuved4> m_Codec;
    std::unique_ptr<CTaskPidFile> m_PidFile;
    std::unique_ptr<CPingDataTransmitter> m_Transmitter;
    std::unique_ptr<CFPGAIF> m_Fpga;  // only with hardware
    std::unique_ptr<CDatabaseServiceInfoMessage> m_ServiceInfo;
    std::unique_ptr<CDatabaseHeartbeatMessage> m_Heartbeat;
    std::unique_ptr<CDatabaseSystemLimitsMessage> m_SystemLimits;
    std::unique_ptr<CDatabaseAlgorithmSettings> m_AlgorithmSettings;
    std::unique_ptr<CDatabaseTransducerIdMessage> m_TransducerId;
    std::unique_ptr<CDatabasePingResultsMessage> m_PingResults[PING_INDEX_COUNT];
    std::unique_ptr<CDatabaseEnvironmentCache> m_EnvironmentCache;
    std::unique_ptr<DatabaseVX370PingStatistics> m_PingStatistics[PING_INDEX_COUNT];
    std::unique_ptr<CDatabaseTransducersFittedMessage> m_TransducersFitted;
    std::unique_ptr<CDatabaseRecordingStatusMessage> m_RecordingStatus;
    std::unique_ptr<CDatabaseSupportedTransducersMessage> m_SupportedTransducers;
    std::unique_ptr<CDatabaseRxParamCache> m_RxParamCaches[RX_CACHE_COUNT];
    std::unique_ptr<CPingIntervalCalculator> m_PingInterval;
    std::unique_ptr<CCalculatePingSettings> m_Calculator;
    std::unique_ptr<CProcessPingData> m_Processing;
    CConfigureFpga m_ConfigureFpga;
    XidPresence_T m_XidPresence;
    CPopulateRxParamCache m_PopulateRxParamCache;
    std::unique_ptr<CDataRecorder> m_Recorder;
    std::unique_ptr<CToldHeat> m_Heat;
    std::unique_ptr<CADCInterface> m_Adc;
    std::unique_ptr<CElapsedTimer> m_SpeedTimer;        // primary only
    std::unique_ptr<CElapsedTimer> m_TemperatureTimer;  // primary only
    CPingRateMeter m_PingRateMeter;

    std::string m_DestinationAddress;  // of the ping data
    unsigned int m_DestinationPort;
    int32_t m_PingCounts[PING_INDEX_COUNT];  // budgets: -1 unlimited, 0 none left
    uint32_t m_FillBufferIndex;     // the receive cache the next ping fills
    uint32_t m_ProcessBufferIndex;  // the one processed meanwhile
    uint8_t m_TransducerIdentified;
    uint32_t m_EnableFlags;
    uint16_t m_PingRate;       // pings per ten seconds
    int32_t m_ConverterMode;   // of the last "StartConverterMessages_<n>"
    RecorderMode_T m_RecorderMode;
    uint8_t m_ForceFpgaConfigure;
    uint8_t m_SecondaryPingEnabled;
    uint16_t m_ElementAPower;  // W, the sense value's fallback power class
    RunningMean_T m_ThresholdAverages[PING_INDEX_COUNT];
    uint8_t m_TransducerHot[2];  // hysteresis of the two transducer temperatures
    int m_BasePollMs;
    int m_PollTimeoutMs;
    // Results side of the processed ping.
    std::vector<uint8_t> m_PingSamples;  // processed samples, one byte each, MAX_SAMPLES
    uint32_t m_SampleCount;              // of m_PingSamples to send
    uint32_t m_SampleSpan;               // processed samples those reach: the range PingResults tell
    uint32_t m_PingsWithoutData;         // processed in a row without their samples
    bool m_NothingPlayed;                // the ping processed last had nothing played into it
    uint8_t m_RecordingSaved;            // 0 from the first recorded ping until the next save

    // ---- the ping step's settings and its receive worker ----
public:
    // The arguments of the FPGA worker: it fires the ping and reads its
    // samples into the buffer.
    struct FpgaReceiveThreadArgs_T
    {
        CFPGAIF* m_Fpga = nullptr;
        uint32_t m_ByteCount = 0;  // 2 per 16-bit sample to receive
        bFpgaCommandByte m_CommandByte = 0;  // the ping's, bit 0 set: fire
        CDatabaseRxParamCache* m_Buffer = nullptr;
    };
    // The arguments of the playback worker: it plays the next recorded ping
    // of the buffer's ping index into the buffer.
    struct PlaybackReceiveThreadArgs_T
    {
        CDataRecorder* m_Recorder = nullptr;
        CDatabaseRxParamCache* m_Buffer = nullptr;
        // 1 from before the worker exists until its last action (release);
        // the waits read it with acquire order.
        std::atomic<uint8_t> m_Running{0};
    };
    // The two worker bodies (thread entries, argument: their record).
    // Each ends by clearing its flag (the link's busy flag, or running).
    static void* FpgaReceiveThread(void* Arguments);
    static void* PlaybackReceiveThread(void* Arguments);

    // Starts the worker of the ping: the FPGA's when the ping step
    // programmed the FPGA, else in playback the player's, else none. 0, or
    // the failure of the FPGA worker's start.
    KoraEventCode_T StartReceiveThread();
    // The fill and process buffers change roles; an index outside 0..1
    // becomes 0. Always 0.
    KoraEventCode_T SwapRxBuffers();

    // State for the tests.
    uint32_t GetFillBufferIndex() const { return m_FillBufferIndex; }
    uint32_t GetProcessBufferIndex() const { return m_ProcessBufferIndex; }
    uint8_t GetForceFpgaConfigure() const { return m_ForceFpgaConfigure; }
    bool IsPingInFlight() const { return m_FpgaPingInFlight != 0; }
    RecorderMode_T GetRecorderMode() const { return m_RecorderMode; }
    bool IsPlaybackWorkerRunning() const
    {
        return m_PlaybackReceiveArgs.m_Running.load(std::memory_order_acquire) != 0;
    }

protected:
    // The class's FPGA settings record: the FPGA cache (VX370, VX470) or
    // the element's ping metadata (VX570); exactly one is set.
    struct FpgaSettings_T
    {
        CDatabaseFPGACache* m_Cache;
        CDatabaseVX570PingMetaData* m_MetaData;
    };
    virtual FpgaSettings_T FpgaSettings() const = 0;
    // Step 1 of the ping step: the settings of the ping at
    // m_CurrentPingIndex. 0, -111 when the ping index went to the other
    // VX570 task, or the calculation's failure.
    virtual KoraEventCode_T PreparePing() = 0;
    // The settings calculation of the current ping index into the FPGA
    // settings record: the VX370/VX470 form (its bottom state from the
    // master bottom record), or the VX570 form given the local bottom
    // record's state byte.
    KoraEventCode_T CalculateSettings(uint8_t LocalBottomState = 0);
    const Variant_T& Variant() const { return m_Variant; }
    void SetRecorderMode(RecorderMode_T Mode) { m_RecorderMode = Mode; }
    void SetBufferIndexes(uint32_t Fill, uint32_t Process)
    {
        m_FillBufferIndex = Fill;
        m_ProcessBufferIndex = Process;
    }

private:
    KoraEventCode_T StartFpgaReceiveThread();
    void StartPlaybackReceiveThread();
    // Creates and detaches a worker on Entry with Arguments: 0, or the
    // failure of the set-up, the creation (reported with -172 under
    // "<log name>::<Method>"; Created false) or the detach.
    KoraEventCode_T StartWorker(void* (*Entry)(void*), void* Arguments, const char* Method, bool& Created);
    // The busy flag of the link until it clears, reporting a long wait once.
    void WaitForFpgaLink();
    // The running flag of the playback worker until it clears.
    void WaitForPlaybackWorker();
    // Programs the FPGA from the FPGA settings record (forced: everything,
    // else only what changed).
    KoraEventCode_T ConfigureFpga(bool Force);
    // The ping parameters and receive settings of the ping into the fill
    // buffer.
    KoraEventCode_T PopulateFillBuffer();

    FpgaReceiveThreadArgs_T m_FpgaReceiveArgs;
    PlaybackReceiveThreadArgs_T m_PlaybackReceiveArgs;
};

#endif
