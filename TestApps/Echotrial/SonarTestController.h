#ifndef SONAR_TEST_CONTROLLER_H
#define SONAR_TEST_CONTROLLER_H

// Echotrial's controller: sets the product environment the FPGA layer
// reads, stops the sounder where it would hold the FPGA, powers the sonar,
// loads the FPGA image, reads the version, the sensors and the speed
// counter, and fires the three test pings. Every FPGA operation makes its
// own factory and facade and destroys them before it returns.

#include "FPGAIF.h"
#include "IOSSFactory.h"
#include "PingMetaData.h"
#include "TestControllerBase.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// Where the controller finds the unit and its hardware. On the unit every
// member keeps its default; tests hand in factories with simulated devices,
// fake facades and a sleep that does not wait.
struct SonarTestSeams_T
{
    TestControllerSeams_T m_Unit;
    std::function<std::unique_ptr<IOSSFactory>()> m_CreateFactory;  // null: the quiet COSSLinuxFactory
    std::function<std::unique_ptr<CFPGAIF>(IOSSFactory* Factory, unsigned char Channel)> m_CreateFpga;  // null: CFPGAIF
    std::function<void(unsigned Seconds)> m_Sleep;  // null: sleep(3)
};

class CSonarTestController : public TestControllerBase
{
public:
    explicit CSonarTestController(const SonarTestSeams_T& Seams = SonarTestSeams_T());
    ~CSonarTestController() override;

    void ShowValidArguments(std::string* Text) override;

    // ---- Set-up, power, image, version, sensors ----

    // 2: the program may go on; 1: the sonar power could not be switched on.
    int EnableSonar(std::string* Text);
    // 0 loaded (and, with CheckVersion, a plausible version read back); 1 failed.
    int LoadFPGABinary(std::string& Text, bool CheckVersion);
    // 0 when a plausible version was read; with Fpga null a factory and
    // facade of its own serve the call.
    int ReadSonarVersionEnsureValid(std::string& Text, CFPGAIF* Fpga, unsigned char Channel);
    TestResult_T BatteryVoltage(std::string& Text);
    TestResult_T LCDTemperature(std::string& Text);
    TestResult_T SensePin(std::string& Text);
    TestResult_T WaterTemperature(std::string& Text);
    // DurationSeconds + 1 readings a second apart; 0 reads until the
    // process is stopped, a negative duration reads nothing.
    TestResult_T GetWaterSpeed(std::string& Text, int DurationSeconds);

    // ---- Test pings ----

    // The legacy ping of the two-channel TR front end.
    TestResult_T Ping(std::string* Text, double StartFrequency, double EndFrequency, unsigned Depth, unsigned Period,
                      unsigned Channel, const QString& GainWord);
    TestResult_T LumekoPing(std::string* Text, const QString& FrequencyWord);
    // Programs and fires one Lumeko ping.
    TestResult_T Ping(std::string* Text, CPingMetaData& Settings);
    // Replays a captured x70 configuration; prints every Step-th sample
    // (Step 0 or more).
    TestResult_T x70Ping(std::string* Text, const QString& CaptureFile, unsigned char Channel, int Step);
    void HandleReturn(int Code, TestResult_T& Result);
    // The three-digit block; 1 when a sample did not give three digits.
    int OutputAsString(const float* Samples, int Count);
    // Every step-th sample, comma-separated; always 0.
    int OutputAsStringShort(const unsigned short* Samples, int Count, int Step);
    static unsigned char GetAppropriateAnalogueGainLevel(const QString& Word);

    // ---- FPGA capture file ----

    int GetValue(const QString& Path, const QString& StartKey, const QString& EndKey);
    int GetSize(const QString& Content, const QString& StartKey);
    QStringList GetPairs(const QString& Content, const QString& StartKey, const QString& EndKey);
    // 2 when all three tables were read (entries appended), 1 otherwise.
    int LoadTables(std::vector<ChirpTableEntry_T>& Chirp, std::vector<TVGTableEntry_T>& Tvg,
                   std::vector<CorrelationFilterCoefficientSet_T>& Correlation, std::string* Text,
                   const QString& Path);

    // A new NUL-terminated Latin-1 copy of Text for putenv, kept for the
    // life of the process.
    static char* StringFromQString(const QString& Text);

    ProductId_T Platform() const { return m_Platform; }

    QString m_FpgaSetUpHint;

    // The most samples one x70 ping may ask for.
    static const int X70_MAX_SAMPLES;
    // The largest capture file a sounder writes: its three tables at their
    // largest (4096 chirp, 1024 TVG and 4096 correlation entries, two
    // values each, every value with its separators in at most 16
    // characters, about 300 KB) and the scalar lines, well within 1 MiB. A
    // larger file is no capture and is not read.
    static const qint64 X70_MAX_CAPTURE_BYTES = 1024 * 1024;

private:
    // The rows of a platform Echotrial knows: its product environment, sonar
    // power, FPGA image and what its pings may do.
    struct SonarPlatform_T
    {
        typedef QString TestControllerBase::*PathMember_T;

        ProductId_T m_Platform;
        const char* m_ProductId;
        bool m_SkeldaSonar;  // PLATFORM_TYPE="1" first
        PathMember_T m_Channel0;  // FPGA_CHANNEL_0_COMMS; null: not set
        PathMember_T m_Channel1;  // FPGA_CHANNEL_1_COMMS; null: not set
        std::vector<std::pair<const char*, const char*>> m_Further;
        bool m_StopSounder;
        PathMember_T m_PowerFile;    // null: nothing to switch
        const char* m_ImagePattern;  // null: no image
        bool m_EnableFpgaFirst;      // "1\n" to the FPGA device before the image
        bool m_LegacyPing;           // the two-channel TR ping may run
        bool m_LumekoReload;         // the Lumeko ping loads the image first
        bool m_SonarChannel;         // the Lumeko ping may use channel 0
        int m_X70AdcCode;            // ADC frequency code of an x70; 0: not an x70
    };
    static const std::vector<SonarPlatform_T>& SonarPlatforms();
    static const SonarPlatform_T* FindSonarPlatform(ProductId_T Platform);

    void SetProductEnvironment();
    void StopSounder();
    void PutEnv(const QString& Name, const QString& Value);

    std::unique_ptr<IOSSFactory> CreateFactory() const;
    std::unique_ptr<CFPGAIF> CreateFpga(IOSSFactory* Factory, unsigned char Channel) const;
    void Sleep(unsigned Seconds) const;
    // Writes the image files matching Pattern to the FPGA device, in the
    // shell's sorted order; false when none matched or a write failed.
    bool CopyFirmware(const QString& Pattern) const;

    // Parts of the x70 ping.
    struct X70Capture_T;
    // The capture file's text up to its first NUL byte with every CR
    // removed, read only when it is a regular file that gives no more bytes
    // than any capture holds; empty otherwise (no text in it too), with
    // *Refusal (when given) saying why.
    QString ReadCaptureFile(const QString& Path, QString* Refusal);
    bool ReadX70Capture(std::string* Text, const QString& CaptureFile, X70Capture_T& Capture);
    TestResult_T ProgramX70(std::string* Text, CFPGAIF& Fpga, const X70Capture_T& Capture, unsigned char Channel,
                            int Step);
    // The three-digit block of Count samples; false when one did not fit.
    bool PrintThreeDigitBlock(const float* Samples, int Count, bool LegacyMessage);

    ProductId_T m_Platform;
    const SonarPlatform_T* m_SonarPlatform;  // null: not a sonar platform Echotrial knows
    SonarTestSeams_T m_Seams;
};

#endif
