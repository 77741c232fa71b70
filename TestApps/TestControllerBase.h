#ifndef TEST_CONTROLLER_BASE_H
#define TEST_CONTROLLER_BASE_H

// The test-controller base of both production test programs (Unittrial and
// Echotrial): device and file paths, the catalogue of output texts, the
// message and process helpers, the unit files on the configuration
// partition, platform identification and the final report. Defined wholly
// in this header and compiled into each program.
//
// Every command appends its report to one output text (std::string, 8-bit);
// a helper that receives no text prints its message at once instead.

#include "TestProcessRunner.h"

#include "FileOpen.h"
#include "FileReplace.h"
#include "RetryIO.h"
#include "SerialNumberStandardForm.h"

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QVector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

typedef int TestResult_T;
const TestResult_T TEST_RESULT_PASSED = 0;
const TestResult_T TEST_RESULT_FAILED = 1;
const TestResult_T TEST_RESULT_PERFORMED = 2;  // a read or a write was carried out
const TestResult_T TEST_RESULT_UNKNOWN_PARAMETER = 3;

// Keys of the output-text catalogue. 48 and 49 do not exist.
enum OutputStrings_T
{
    OUT_TEST_PASSED = 0,
    OUT_TESTS_FAILED = 1,
    OUT_OPERATION_PERFORMED = 2,
    OUT_FIRST_PARAMETER_NOT_RECOGNIZED = 3,
    OUT_NO_VALID_RETURN_VALUE = 4,
    OUT_ILLEGAL_DURATION = 5,
    OUT_COMPOSITE_VIDEO_SHOWN = 6,
    OUT_TESTVIDEOINPUT_USAGE = 7,
    OUT_CHARACTERS_WRITTEN_BACK = 8,
    OUT_CHARACTERS_READ_IN = 9,
    OUT_WRITE_FAILED = 10,
    OUT_READ_FAILED = 11,
    OUT_VALID_ARGUMENTS = 12,
    OUT_EXPECTED_KEY = 13,
    OUT_ACTUAL_KEY = 14,
    OUT_NO_KEY_PRESS = 15,
    OUT_CORRECTLY_PRESSED = 16,
    OUT_INCORRECT_KEY_PRESS = 17,
    OUT_BUZZER_SOUNDED = 18,
    OUT_BUZZER_FAILED = 19,
    OUT_FAILED_TO_OPEN_PORT = 20,
    OUT_COLOUR_SHOWN = 21,
    OUT_LINEARISATION_BASE64_SIZE = 22,
    OUT_FAILED_TO_WRITE_FILE = 23,
    OUT_INVALID_BRIGHTNESS = 24,
    OUT_INCORRECT_PARAMETER_COUNT = 25,
    OUT_FILE_NOT_FOUND = 26,
    OUT_CALIBRATION_ENDED = 27,
    OUT_TEST_ENDED = 28,
    OUT_FAILED_TO_OPEN_FILE = 29,
    OUT_LINEARISATION_NOT_APPLIED = 30,
    OUT_LINEARISATION_BINARY_SIZE = 31,
    OUT_NOT_EOL_TESTS = 32,
    OUT_CHECK_IF_TEST_FAILS = 33,
    OUT_TOUCHSCREEN_NOT_CALIBRATED = 34,
    OUT_VALID_ARGUMENTS_USAGE = 35,
    OUT_INCORRECT_FILE_CONTENTS = 36,
    OUT_EMPTY_FILE = 37,
    OUT_WIFI_CHANNEL_RANGE = 38,
    OUT_WIFI_RATE_RANGE = 39,
    OUT_WIFI_POWER_RANGE = 40,
    OUT_REF_POWER_RANGE = 41,
    OUT_REF_LEVEL_RANGE = 42,
    OUT_BAND_RANGE = 43,
    OUT_GPS_WRITE_FAILED = 44,
    OUT_GATHERING_RECEIVE_STATISTICS = 45,
    OUT_DRIVER_RESTART_FAILED = 46,
    OUT_TOUCHSCREEN_TRACE = 47,
    OUT_MAC_ADDRESS_FORMAT = 50,
    OUT_IP_ADDRESS_FORMAT = 51,
    OUT_SERIAL_NUMBER_FORMAT = 52,
    OUT_INVALID_ENCRYPTION_KEY = 53,
    OUT_WIFI_CALIBRATION_MISSING = 54,
    OUT_RADIO_INI_MISSING = 55,
    OUT_TOO_MANY_CHARACTERS = 56,
    OUT_SD_CARDS_NOT_MOUNTED = 57,
    OUT_LINEARISATION_CONVERSION_FAILED = 58,
    OUT_REBOOT_UNIT = 59,
    OUT_NO_TOUCH_TOP_MIDDLE = 60,
    OUT_NO_TOUCH_BOTTOM_MIDDLE = 61,
    OUT_NO_TOUCH_LEFT_MIDDLE = 62,
    OUT_NO_TOUCH_RIGHT_MIDDLE = 63,
    OUT_NO_TOUCH_TOP_LEFT = 64,
    OUT_NO_TOUCH_BOTTOM_RIGHT = 65,
    OUT_NO_TOUCH_TOP_RIGHT = 66,
    OUT_NO_TOUCH_BOTTOM_LEFT = 67,
    OUT_ASCII_ENCODE_FAILED = 68,
    OUT_IMAGE_SIZE_MISMATCH = 69,
    OUT_SUSPECT_ADJ_CHANNEL = 70,
    OUT_NO_TOUCHSCREEN_INIT_RECORD = 71,
};

// Where the controller finds the unit. On the unit every member keeps its
// default; tests point Root at a temporary tree and give a fake runner, so
// no device, mount or outside program of the machine is ever touched.
struct TestControllerSeams_T
{
    QString m_Root;                               // put before every path below and every path member
    QString m_MountTable = "/proc/mounts";
    QString m_ConfigPartition = "/dev/mmcblk0p1";  // the ext2 partition mounted at m_ConfigDir
    std::shared_ptr<ITestProcessRunner> m_Runner;  // null: programs run with QProcess
};

class TestControllerBase
{
public:
    // The platform number, from the kernel's product_id file.
    enum ProductId_T : int
    {
        PLATFORM_UNKNOWN = 0,
        PLATFORM_K9 = 1,
        PLATFORM_MV12 = 2,
        PLATFORM_MV9 = 3,
        PLATFORM_K12 = 4,
        PLATFORM_K16 = 5,
        PLATFORM_K7 = 6,
        PLATFORM_JN6 = 7,
        PLATFORM_JN7 = 8,
        PLATFORM_JN9 = 9,
        PLATFORM_JN12 = 10,
        PLATFORM_SKELDA = 11,
        PLATFORM_SKELDA7 = 12,
        PLATFORM_SERIES_GROUP = 13,
        PLATFORM_VELMONT_KEYBOARD = 14,
        PLATFORM_VX100 = 15,
        PLATFORM_VX200 = 16,
        PLATFORM_VX370 = 17,
        PLATFORM_VX470 = 18,
        PLATFORM_VX570 = 19,
        PLATFORM_LUMEKO4PRO = 20,
        PLATFORM_LUMEKO4DV = 21,
        PLATFORM_LUMEKO4DVS = 22,
        PLATFORM_LUMEKO5DVS = 23,
        PLATFORM_LUMEKO5M = 24,
        PLATFORM_LUMEKO5PRO = 25,
        PLATFORM_PLOVENDV = 26,
        PLATFORM_HX7 = 28,
        PLATFORM_HX9 = 29,
        PLATFORM_HX12 = 30,
    };

    // The display family of platform 13: its model texts and the text its
    // driver writes before the touch screen has named the model.
    static const char* const* SeriesGroupModelTexts(unsigned* Count)
    {
        static const char* const texts[] = {"Vantra5\n", "Vantra7\n", "Vantra9\n", "Vantra12\n", "Vantra16\n"};
        *Count = sizeof(texts) / sizeof(texts[0]);
        return texts;
    }
    static const char* SeriesGroupPlaceholderText() { return "Vantraxxx\n"; }

    // One accepted product code of a platform: a part number of the shared
    // product table (SerialNumberStandardForm), so that every serial number
    // written here encodes on the unit.
    struct AcceptedProductCode_T
    {
        ProductId_T m_Platform;
        const char* m_PartNumber;
    };
    static const std::vector<AcceptedProductCode_T>& AcceptedProductCodes()
    {
        static const std::vector<AcceptedProductCode_T> table = {
            {PLATFORM_K9, "P40151"},         {PLATFORM_K9, "P40152"},
            {PLATFORM_MV12, "P40153"},       {PLATFORM_MV12, "P40154"},
            {PLATFORM_MV9, "P40155"},        {PLATFORM_MV9, "P40156"},
            {PLATFORM_K12, "P40157"},        {PLATFORM_K12, "P40158"},
            {PLATFORM_K16, "P40159"},        {PLATFORM_K7, "P40160"},
            {PLATFORM_K7, "P40161"},         {PLATFORM_JN6, "P40142"},
            {PLATFORM_JN6, "P40143"},        {PLATFORM_JN6, "P40144"},
            {PLATFORM_JN6, "P40145"},        {PLATFORM_JN6, "P40146"},
            {PLATFORM_JN6, "P40141"},        {PLATFORM_JN7, "P40162"},
            {PLATFORM_JN7, "P40163"},        {PLATFORM_JN7, "P40164"},
            {PLATFORM_JN7, "P40165"},        {PLATFORM_JN7, "P40166"},
            {PLATFORM_JN7, "P40167"},        {PLATFORM_JN9, "P40168"},
            {PLATFORM_JN9, "P40169"},        {PLATFORM_JN9, "P40170"},
            {PLATFORM_JN12, "P40171"},       {PLATFORM_JN12, "P40172"},
            {PLATFORM_JN12, "P40173"},       {PLATFORM_SKELDA, "P40111"},
            {PLATFORM_SKELDA7, "P40112"},    {PLATFORM_SERIES_GROUP, "P40174"},
            {PLATFORM_SERIES_GROUP, "P40175"}, {PLATFORM_SERIES_GROUP, "P40176"},
            {PLATFORM_SERIES_GROUP, "P40177"}, {PLATFORM_SERIES_GROUP, "P40178"},
            {PLATFORM_SERIES_GROUP, "P40179"}, {PLATFORM_SERIES_GROUP, "P40180"},
            {PLATFORM_VELMONT_KEYBOARD, "P40181"}, {PLATFORM_VX100, "P40101"},
            {PLATFORM_VX200, "P40102"},      {PLATFORM_VX370, "P40104"},
            {PLATFORM_VX470, "P40106"},      {PLATFORM_VX570, "P40107"},
            {PLATFORM_LUMEKO4PRO, "P40124"}, {PLATFORM_LUMEKO4DV, "P40121"},
            {PLATFORM_LUMEKO4DVS, "P40122"}, {PLATFORM_LUMEKO5DVS, "P40123"},
            {PLATFORM_LUMEKO5M, "P40125"},   {PLATFORM_LUMEKO5PRO, "P40126"},
            {PLATFORM_PLOVENDV, "P40127"},
            // Any of the four on any of the three.
            {PLATFORM_HX7, "P40134"},        {PLATFORM_HX7, "P40131"},
            {PLATFORM_HX7, "P40132"},        {PLATFORM_HX7, "P40133"},
            {PLATFORM_HX9, "P40134"},        {PLATFORM_HX9, "P40131"},
            {PLATFORM_HX9, "P40132"},        {PLATFORM_HX9, "P40133"},
            {PLATFORM_HX12, "P40134"},       {PLATFORM_HX12, "P40131"},
            {PLATFORM_HX12, "P40132"},       {PLATFORM_HX12, "P40133"},
        };
        return table;
    }

    explicit TestControllerBase(const TestControllerSeams_T& Seams = TestControllerSeams_T())
        : m_TouchFirmwareVersionPath(RootPath(Seams, "/sys/devices/platform/omap_uart.2/tty/ttyO2/serio0/firmware_version")),
          m_BuzzerDevice(RootPath(Seams, "/dev/buzzer")),
          m_TouchLinearisationPath(RootPath(Seams, "/sys/bus/serio/drivers/tsltouch/serio0/linearisation")),
          m_TouchResetPath(RootPath(Seams, "/sys/bus/serio/drivers/tsltouch/serio0/touch_reset")),
          m_TouchInitScript(RootPath(Seams, "/etc/init.d/S25touch")),
          m_AdcChannel0Path(RootPath(Seams, QString(ADC_DIRECTORY) + "in_voltage0_raw")),
          m_AdcChannel1Path(RootPath(Seams, QString(ADC_DIRECTORY) + "in_voltage1_raw")),
          m_AdcChannel2Path(RootPath(Seams, QString(ADC_DIRECTORY) + "in_voltage2_raw")),
          m_AdcChannel3Path(RootPath(Seams, QString(ADC_DIRECTORY) + "in_voltage3_raw")),
          m_AdcChannel4Path(RootPath(Seams, QString(ADC_DIRECTORY) + "in_voltage4_raw")),
          m_GpadcDevice(RootPath(Seams, "/dev/twl6030-gpadc")),
          m_TtyO3Device(RootPath(Seams, "/dev/ttyO3")),
          m_TtyO1Device(RootPath(Seams, "/dev/ttyO1")),
          m_TtyO0Device(RootPath(Seams, "/dev/ttyO0")),
          m_TtyO3Device2(RootPath(Seams, "/dev/ttyO3")),
          m_SpiDevice(RootPath(Seams, "/dev/spidev2.0")),
          m_Gpio84ValuePath(RootPath(Seams, "/sys/class/gpio/gpio84/value")),
          m_QuarroGpsPowerPath(RootPath(Seams, "/sys/devices/platform/quarro/gps_power")),
          m_QuarroGpsSafebootPath(RootPath(Seams, "/sys/devices/platform/quarro/gps_safeboot")),
          m_SkeldaGpsPowerPath(RootPath(Seams, "/sys/devices/platform/skelda/gps_power")),
          m_SkeldaGpsSafebootPath(RootPath(Seams, "/sys/devices/platform/skelda/gps_safeboot")),
          m_TtyO0Device2(RootPath(Seams, "/dev/ttyO0")),
          m_TrFpga0Device(RootPath(Seams, "/dev/TRfpga0")),
          m_TrFpga1Device(RootPath(Seams, "/dev/TRfpga1")),
          m_FpgaFirmwareDir(QFile::exists(RootPath(Seams, "/tessaline/Application/VorluneSounder/FPGAFirmware"))
                                ? RootPath(Seams, "/tessaline/Application/VorluneSounder/FPGAFirmware")
                                : RootPath(Seams, "/tessaline/Application/FPGAFirmware")),
          m_KillSounderScript(RootPath(Seams, "/tessaline/Application/KillVXSounder")),
          m_KillSounderScriptAlt(RootPath(Seams, "/tessaline/Application/VorluneSounder/KillVXSounder")),
          m_SkeldaSonarPowerPath(RootPath(Seams, "/sys/devices/platform/skelda/sonar_power")),
          m_QuarroSonarPowerPath(RootPath(Seams, "/sys/devices/platform/quarro/sonar_power")),
          m_QuarroModuleIdPath(RootPath(Seams, "/sys/devices/platform/quarro/module_id")),
          m_Gpio44ValuePath(RootPath(Seams, "/sys/class/gpio/gpio44/value")),
          m_Video1Device(RootPath(Seams, "/dev/video1")),
          m_Video2Device(RootPath(Seams, "/dev/video2")),
          m_Video3Device(RootPath(Seams, "/dev/video3")),
          m_FramebufferDevice(RootPath(Seams, "/dev/fb0")),
          m_KeypadBacklightPath(RootPath(Seams, "/sys/devices/platform/leds_pwm/leds/keypad-backlight/brightness")),
          m_QuarroAuxAlarmPath(RootPath(Seams, "/sys/devices/platform/quarro/aux_alarm")),
          m_PwrRedLedPath(RootPath(Seams, QString(LED_DIRECTORY) + "pwr_red/brightness")),
          m_PwrGreenLedPath(RootPath(Seams, QString(LED_DIRECTORY) + "pwr_green/brightness")),
          m_MainLedPath(RootPath(Seams, QString(LED_DIRECTORY) + "main/brightness")),
          m_RotaryLedPath(RootPath(Seams, QString(LED_DIRECTORY) + "rotary/brightness")),
          m_QuarroGpsAntennaDetectPath(RootPath(Seams, "/sys/devices/platform/quarro/gps_ant_ext_detect")),
          m_QuarroGpsAntennaOverCurrentPath(RootPath(Seams, "/sys/devices/platform/quarro/gps_ant_ext_over_current")),
          m_Video0Device(RootPath(Seams, "/dev/video0")),
          m_Video5Device(RootPath(Seams, "/dev/video5")),
          m_Video6Device(RootPath(Seams, "/dev/video6")),
          m_V4lSubdev6Device(RootPath(Seams, "/dev/v4l-subdev6")),
          m_Overlay0ZorderPath(RootPath(Seams, "/sys/devices/platform/omapdss/overlay0/zorder")),
          m_LcdBrightnessPath(RootPath(Seams, "/sys/devices/platform/tessaline/backlight:lcd/brightness")),
          m_LcdMaxBrightnessPath(RootPath(Seams, "/sys/devices/platform/tessaline/backlight:lcd/max_brightness")),
          m_LcdMinBrightnessPath(RootPath(Seams, "/sys/devices/platform/tessaline/backlight:lcd/min_brightness")),
          m_ReadTempSensorsTool(RootPath(Seams, "/usr/bin/read-temp-sensors")),
          m_SkeldaProductIdPath(RootPath(Seams, "/sys/devices/platform/skelda/product_id")),
          m_QuarroProductIdPath(RootPath(Seams, "/sys/devices/platform/quarro/product_id")),
          m_ApplicationVersionPath(RootPath(Seams, "/tessaline/Application/VERSION")),
          m_PlatformVersionPath(RootPath(Seams, "/VERSION")),
          m_SerialNumberPath(RootPath(Seams, "/tessaline/Config/SerialNumber")),
          m_Mmcblk0p11Device(RootPath(Seams, "/dev/mmcblk0p11")),
          m_InputEvent0Device(RootPath(Seams, "/dev/input/event0")),
          m_InputEvent1Device(RootPath(Seams, "/dev/input/event1")),
          m_InputEvent2Device(RootPath(Seams, "/dev/input/event2")),
          m_TtyNxp0Device(RootPath(Seams, "/dev/ttyNXP0")),
          m_PwrRedLedPath2(RootPath(Seams, QString(LED_DIRECTORY) + "pwr_red/brightness")),
          m_PwrGreenLedPath2(RootPath(Seams, QString(LED_DIRECTORY) + "pwr_green/brightness")),
          m_MainLedPath2(RootPath(Seams, QString(LED_DIRECTORY) + "main/brightness")),
          m_RotaryLedPath2(RootPath(Seams, QString(LED_DIRECTORY) + "rotary/brightness")),
          m_WiFiApConfigPath(RootPath(Seams, "/tessaline/Config/WiFiAccessPointConfig")),
          m_WiFiApConfigAppDataPath(RootPath(Seams, "/tessaline/Data/AppData/WiFiAccessPointConfig")),
          m_WiFiApConfigTmpPath(RootPath(Seams, "/tmp/WiFiAccessPointConfig")),
          m_ConfigDir(RootPath(Seams, "/tessaline/Config")),
          m_Root(Seams.m_Root),
          m_MountTablePath(RootPath(Seams, Seams.m_MountTable)),
          m_ConfigPartition(RootPath(Seams, Seams.m_ConfigPartition)),
          m_Runner(Seams.m_Runner ? Seams.m_Runner : std::make_shared<CQProcessRunner>())
    {
        for (const CatalogueEntry_T& entry : Catalogue())
        {
            m_OutputStrings[entry.m_Key] = entry.m_Text;
        }
    }

    virtual ~TestControllerBase() = default;
    TestControllerBase(const TestControllerBase&) = delete;
    TestControllerBase& operator=(const TestControllerBase&) = delete;

    virtual void ShowValidArguments(std::string* /*text*/)
    {
        std::puts("Base class implementation. Should be handled by derived classes.");
    }

    // ---- Messages, numbers, versions, the report ----

    // The one rule by which helpers report: with Append the message goes into
    // the text (or, without a text, is printed and nothing more happens);
    // then, with Print, it is printed. A message is printed at most once.
    int Message(const std::string& MessageText, std::string* Text, bool Print, bool Append, bool = false)
    {
        if (Append)
        {
            if (Text == nullptr)
            {
                PrintVerbatim(MessageText);
                return 1;
            }
            Text->append(MessageText);
        }
        if (Print)
        {
            PrintVerbatim(MessageText);
        }
        return 1;
    }
    int Message(const QString& MessageText, std::string* Text, bool Print, bool Append, bool Unused = false)
    {
        return Message(Latin1(MessageText), Text, Print, Append, Unused);
    }
    int Message(const char* MessageText, std::string* Text, bool Print, bool Append, bool Unused = false)
    {
        return Message(std::string(MessageText), Text, Print, Append, Unused);
    }

    // The catalogue text of Key; empty for a key the catalogue does not hold.
    std::string OutputString(int Key) const
    {
        std::map<int, std::string>::const_iterator found = m_OutputStrings.find(Key);
        return found == m_OutputStrings.end() ? std::string() : found->second;
    }

    // The numeric argument at Index of the command line: -65535.0 when Index
    // is not below Argc; the leading number of Value (blanks skipped, the rest
    // ignored); 0 when Value does not begin with a number.
    static double CharToDouble(unsigned Argc, const std::string& Value, unsigned Index)
    {
        if (Index >= Argc)
        {
            return ARGUMENT_MISSING;
        }
        std::istringstream in(Value);
        double number = 0.0;
        if (!(in >> number))
        {
            return 0.0;
        }
        return number;
    }

    // The numeric argument Value at Index: strtol's reading in base 10
    // (leading blanks and a sign taken, the first non-digit ends it, 0
    // without a digit) taken as a 32-bit number; 0 when Index is not below
    // Argc. Read through 64 bits so both targets give the same number.
    static unsigned int CharToUnsignedInt(unsigned Argc, const char* Value, unsigned Index)
    {
        if (Index >= Argc || Value == nullptr)
        {
            return 0;
        }
        return static_cast<unsigned int>(static_cast<unsigned long long>(std::strtoll(Value, nullptr, 10)));
    }

    QString ReportVersion(bool Print)
    {
        QString version = QString("Test App Build ID: %1\nTest App Version: %2.%3")
                              .arg(QString::fromLatin1(BUILD_ID))
                              .arg(VERSION_MAJOR)
                              .arg(VERSION_MINOR);
        if (Print)
        {
            version = "\n" + version + "\n\n\n";
            PrintVerbatim(Latin1(version));
        }
        return version;
    }

    void ReportResult(std::string Text, const std::string& Command, TestResult_T Result)
    {
        switch (Result)
        {
        case TEST_RESULT_PASSED:
            Text += OutputString(OUT_TEST_PASSED);
            break;
        case TEST_RESULT_FAILED:
            Text += Latin1(GetUnitData(QString::fromLatin1(Command.c_str())));
            Text += OutputString(OUT_TESTS_FAILED);
            break;
        case TEST_RESULT_PERFORMED:
            Text += OutputString(OUT_OPERATION_PERFORMED);
            break;
        case TEST_RESULT_UNKNOWN_PARAMETER:
        {
            PrintVerbatim(Text);
            std::string unknown = Command.empty() ? std::string()
                                                  : OutputString(OUT_FIRST_PARAMETER_NOT_RECOGNIZED) + Command;
            ShowValidArguments(&unknown);
            return;
        }
        default:
            Text += OutputString(OUT_NO_VALID_RETURN_VALUE);
            break;
        }
        PrintVerbatim(Text);
    }

    // Runs one command line, split into program and arguments the way Qt
    // splits it (quotes group words), never through a shell. 2: it finished
    // within TimeoutSeconds (0: no limit), or it started and
    // ReturnWhenStarted was set (the caller then owns *Process); 1 otherwise.
    // Quiet 0 echoes the command and its output; otherwise the output goes
    // into the text.
    int RunProcess(const QString& Command, std::string* Text, unsigned TimeoutSeconds, QProcess** Process,
                   bool ReturnWhenStarted, int Quiet)
    {
        return RunArguments(QProcess::splitCommand(Command), Command, Text, TimeoutSeconds,
                            ReturnWhenStarted ? Process : nullptr, Quiet);
    }

    // ---- Unit files ----

    // ---- The file layer ----

    // The unit's files and the platform's attribute files are opened
    // through the file layer: a regular file only (sysfs attributes are),
    // never through a link, never waiting on a FIFO, never writing into a
    // file with other hard links, truncated only once known to be regular.
    // A refusal is said on standard error, in the layer's one wording and
    // followed by the path ("Unit file has other hard links, refused
    // /tessaline/Config/SerialNumber").
    static void ReportRefusal(const char* What, const QString& Path, FileIO::Refusal_T Refusal, FileIO::Kind_T Kind)
    {
        if (Refusal != FileIO::NOT_REFUSED)
        {
            std::fprintf(stderr, "%s %s\n", FileIO::RefusalText(What, Refusal, Kind).c_str(),
                         QFile::encodeName(Path).constData());
        }
    }

    static FileIO::Opened_T OpenUnitFile(const char* What, const QString& Path, int Flags, mode_t Mode,
                                         FileIO::Kind_T Kind)
    {
        FileIO::Opened_T opened = FileIO::Open(QFile::encodeName(Path).constData(), Flags, Mode, Kind);
        ReportRefusal(What, Path, opened.m_Refusal, Kind);
        return opened;
    }

    // A unit file opened for reading: File holds the descriptor on success.
    static bool OpenRegularFile(const QString& Path, QFile& File)
    {
        FileIO::Opened_T opened = OpenUnitFile("Unit file", Path, O_RDONLY, 0, FileIO::KIND_REGULAR);
        if (!opened.Opened() || !File.open(opened.m_Fd.Get(), QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
        {
            return false;
        }
        opened.m_Fd.Release();
        return true;
    }

    int GetFileContents(const QString& Path, QByteArray& Contents, std::string* Text)
    {
        QFile file;
        if (OpenRegularFile(Path, file))
        {
            Contents = file.readAll();
            file.close();
            return TEST_RESULT_PERFORMED;
        }
        Message(OutputString(OUT_FAILED_TO_OPEN_FILE), Text, true, true);
        Message("\n" + Latin1(Path), Text, true, true);
        return TEST_RESULT_FAILED;
    }

    // The file up to its first NUL byte; empty when it cannot be read.
    QString ReadFileContents(const QString& Path)
    {
        QByteArray contents;
        std::string dropped;
        GetFileContents(Path, contents, &dropped);
        return UpToNul(contents);
    }

    bool CheckFileContents(const QString& Path, const QByteArray& Expected, std::string* Text)
    {
        QFile file;
        if (!OpenRegularFile(Path, file))
        {
            AppendIfText(Text, OutputString(OUT_FAILED_TO_OPEN_FILE));
            return false;
        }
        const QByteArray actual = file.readAll();
        file.close();
        if (actual.isEmpty())
        {
            AppendIfText(Text, OutputString(OUT_EMPTY_FILE));
            return false;
        }
        if (actual == Expected)
        {
            return true;
        }
        if (Text != nullptr)
        {
            Text->append(OutputString(OUT_INCORRECT_FILE_CONTENTS));
            Text->append("Actual Filecontents: " + Latin1(UpToNul(actual)) + "\n");
            Text->append("Expected Filecontents: " + Latin1(UpToNul(Expected)) + "\n");
        }
        return false;
    }

    int ShowFileContents(const QString& Path, std::string* Text)
    {
        QByteArray contents;
        if (GetFileContents(Path, contents, Text) == TEST_RESULT_FAILED)
        {
            return TEST_RESULT_FAILED;
        }
        if (contents.isEmpty())
        {
            Message(OutputString(OUT_EMPTY_FILE), Text, false, true);
            return TEST_RESULT_FAILED;
        }
        Message(Latin1(UpToNul(contents)), Text, false, true);
        Message(std::string("\n"), Text, false, true);
        return TEST_RESULT_PERFORMED;
    }

    // Replaces the unit file Path whole and durably by Data (fsynced, renamed
    // into place, its directory fsynced): a write that fails (a full
    // partition, a file size limit) leaves the earlier content, never an
    // empty or cut file, and a hard link planted at the path is replaced as
    // a name, never written through. Anything else at the path is refused.
    bool WriteToFile(const QString& Path, const QByteArray& Data, std::string* Text)
    {
        FileIO::ReplaceOptions_T options;
        options.m_Mode = UNIT_FILE_MODE;
        options.m_UnderUmask = true;
        FileIO::Replacement replacement(QFile::encodeName(Path).toStdString(), options);
        const bool opened = replacement.Begin() == 0;
        ReportRefusal("Unit file", Path, replacement.Refusal(), FileIO::KIND_REGULAR);
        const bool written = opened && replacement.Write(Data.constData(), static_cast<size_t>(Data.size())) == 0 &&
                             replacement.Commit() == 0;
        return ReportWrite(Path, opened, written, Text);
    }

    // Writes Data into the platform's attribute file Path (the sonar power
    // switch) in place, as the driver takes it: sysfs makes no new file and
    // renames none. WriteToFile's messages.
    bool WriteToAttribute(const QString& Path, const QByteArray& Data, std::string* Text)
    {
        const FileIO::Opened_T file = OpenUnitFile("Attribute file", Path, O_WRONLY, 0, FileIO::KIND_REGULAR);
        int error = 0;
        if (file.Opened())
        {
            RetryIO::Write(file.m_Fd.Get(), Data.constData(), static_cast<size_t>(Data.size()), RetryIO::AT_POSITION,
                           error);
        }
        return ReportWrite(Path, file.Opened(), file.Opened() && error == 0, Text);
    }

    bool WriteToFileAndVerifyWrite(const QString& Path, const QByteArray& Data, std::string* Text)
    {
        return WriteToFile(Path, Data, Text) && CheckFileContents(Path, Data, Text);
    }

    int WriteToFileAndVerifyWriteTestResult(const QString& Path, const QByteArray& Data, std::string* Text)
    {
        return WriteToFileAndVerifyWrite(Path, Data, Text) ? TEST_RESULT_PERFORMED : TEST_RESULT_FAILED;
    }

    // Makes the configuration partition writable: m_ConfigDir + "/" +
    // FileName when it is mounted read-write, else empty. The caller makes
    // it read-only again (ProtectConfigFileSystem).
    QString EnableConfigFileSystem(const QString& FileName, std::string* Text)
    {
        const QString path = m_ConfigDir + "/" + FileName;
        RunArguments({"umount", m_ConfigDir}, Text);
        MountConfigPartition(Text);
        QByteArray mounts = ReadMountTable();
        const QByteArray mountedExt2 = Latin1Bytes(m_ConfigPartition + " " + m_ConfigDir + " ext2");
        if (!mounts.contains(mountedExt2) && PartitionSuperblock() == PARTITION_WITHOUT_FILE_SYSTEM)
        {
            // Only a partition that holds no file system at all is a new
            // unit's: one that has a file system but would not mount keeps
            // the unit's identity and calibration.
            RunArguments({"mke2fs", "-i", "1024", m_ConfigPartition}, nullptr);
            MountConfigPartition(Text);
            Message("Probable new unit, attempted to create and mount: " + Latin1(m_ConfigDir) + ".\n", Text, false,
                    true);
            mounts = ReadMountTable();
        }
        if (!mounts.contains(mountedExt2 + " rw"))
        {
            Message("ERROR: " + Latin1(m_ConfigDir) + " could not be mounted.\n", Text, false, true);
            Message("ERROR: " + Latin1(path) + " will NOT be populated.\n", Text, false, true);
            return QString();
        }
        // The partition is the test programs' own: what a power cut or a
        // kill left there while a unit file was replaced goes, now that it
        // can be written.
        FileIO::RemoveTemporaries(QFile::encodeName(m_ConfigDir).toStdString(), FileIO::TEMPORARIES_IN_DIRECTORY);
        const QString ipAddressPath = m_ConfigDir + "/EthernetIPAddress";
        if (!QFile::exists(ipAddressPath))
        {
            WriteToFileAndVerifyWrite(ipAddressPath, DEFAULT_IP_ADDRESS, Text);
        }
        const QString macAddressPath = m_ConfigDir + "/EthernetMACAddress";
        if (!QFile::exists(macAddressPath))
        {
            WriteToFileAndVerifyWriteTestResult(macAddressPath, DEFAULT_MAC_ADDRESS, Text);
        }
        return path;
    }

    // Leaves the configuration partition read-only again after a write.
    void ProtectConfigFileSystem() { RunArguments({"mount", "-o", "remount,ro", m_ConfigDir}, nullptr); }

    // A marker file: written ("1") on Platform or on an unidentified unit;
    // 2 when the file exists afterwards.
    int CreateConfigFile(std::string* Text, const QString& FileName, ProductId_T Platform)
    {
        const QString path = m_ConfigDir + "/" + FileName;
        const ProductId_T unit = GetProductId();
        if (Platform != unit && unit != PLATFORM_UNKNOWN)
        {
            Message(std::string("Invalid Product ID.\n"), Text, false, true);
        }
        else
        {
            EnableConfigFileSystem(FileName, Text);
            WriteToFile(path, "1", Text);
            ProtectConfigFileSystem();
        }
        return QFile::exists(path) ? TEST_RESULT_PERFORMED : TEST_RESULT_FAILED;
    }

    // Removes a marker file for good (its directory fsynced, so a power cut
    // does not bring it back); 2 when it is gone.
    int RemoveConfigFile(std::string* Text, const QString& FileName)
    {
        const QString path = m_ConfigDir + "/" + FileName;
        EnableConfigFileSystem(FileName, Text);
        FileIO::RemoveFile(QFile::encodeName(path).toStdString());
        ProtectConfigFileSystem();
        return QFile::exists(path) ? TEST_RESULT_FAILED : TEST_RESULT_PERFORMED;
    }

    // True when the shared product table holds PartNumber and it is one of
    // the codes of Platform.
    static bool IsAcceptedProductCode(ProductId_T Platform, const QString& PartNumber)
    {
        const QByteArray partNumber = PartNumber.toLatin1();
        if (partNumber.contains('\0') || SerialNumberStandardForm::LookupProductCode(partNumber.constData()) == 0)
        {
            return false;
        }
        for (const AcceptedProductCode_T& row : AcceptedProductCodes())
        {
            if (row.m_Platform == Platform && partNumber == row.m_PartNumber)
            {
                return true;
            }
        }
        return false;
    }

    // 2 when ProductCode is accepted on the unit's platform (silently 1
    // otherwise) and both texts have their form; output text 52 for a wrong
    // form.
    int AppropriateValidSerialNumber(std::string* Text, const QString& ProductCode, const QString& SerialNumber)
    {
        if (!IsAcceptedProductCode(GetProductId(), ProductCode))
        {
            return TEST_RESULT_FAILED;
        }
        if (!MatchesWhole("[A-Z]{1,1}[0-9]{5,5}", ProductCode) || !MatchesWhole("[0-9]{7,7}", SerialNumber))
        {
            Message(OutputString(OUT_SERIAL_NUMBER_FORMAT), Text, false, true);
            return TEST_RESULT_FAILED;
        }
        return TEST_RESULT_PERFORMED;
    }

    // ---- Platform identification and compatibility ----

    ProductId_T GetProductId()
    {
        if (QFile::exists(m_SkeldaProductIdPath))
        {
            for (const PlatformText_T& row : SkeldaPlatformTexts())
            {
                if (FileHolds(m_SkeldaProductIdPath, row.m_Text))
                {
                    return row.m_Platform == SONAR_BOARD_PLATFORM ? SonarBoardPlatform() : row.m_Platform;
                }
            }
            std::puts("No valid product ID.");
            return PLATFORM_UNKNOWN;
        }
        for (const PlatformText_T& row : QuarroPlatformTexts())
        {
            if (!FileHolds(m_QuarroProductIdPath, row.m_Text))
            {
                continue;
            }
            if (row.m_Platform == PLACEHOLDER_PLATFORM)
            {
                std::puts("No valid product ID: Check touchscreen.");
                return PLATFORM_UNKNOWN;
            }
            return row.m_Platform;
        }
        std::puts("No Product ID found.");
        return PLATFORM_UNKNOWN;
    }

    QString GetPlatformString(std::string* Text)
    {
        QByteArray contents;
        if (QFile::exists(m_SkeldaProductIdPath))
        {
            GetFileContents(m_SkeldaProductIdPath, contents, Text);
        }
        if (QFile::exists(m_QuarroProductIdPath))
        {
            GetFileContents(m_QuarroProductIdPath, contents, Text);
        }
        contents.append('\n');
        return UpToNul(contents);
    }

    void VerifyPath(const QString& Path, const QVector<ProductId_T>& Platforms, TestResult_T& Result,
                    std::string& Text)
    {
        const bool present = QFile::exists(Path);
        const bool expected = Platforms.contains(GetProductId());
        if (present == expected)
        {
            return;
        }
        Text.append(present ? "Unexpected path present: " : "Expected path not present: ");
        Result = TEST_RESULT_FAILED;
        const QString platform = GetPlatformString(&Text);
        Text.append("Path:" + Latin1(Path) + " Plat: " + Latin1(platform) + "\n");
    }

    TestResult_T PlatformCompatibility(std::string& Text)
    {
        TestResult_T result = TEST_RESULT_PASSED;
        bool runSonarGroup = false;
        bool sonarGroupDecided = false;
        for (const CompatibilityRow_T& row : CompatibilityTable())
        {
            if (row.m_Group != CHECK_ALWAYS && !sonarGroupDecided)
            {
                runSonarGroup = RunsSonarGroup();
                sonarGroupDecided = true;
            }
            const QString& path = this->*row.m_Member;
            // The FPGA channel members are never given a path: with an
            // empty path every unit of their platforms would fail.
            if ((row.m_Group != CHECK_ALWAYS && !runSonarGroup) ||
                (row.m_Group == CHECK_SONAR_WHEN_NAMED && path.isEmpty()))
            {
                continue;
            }
            VerifyPath(path, row.m_Platforms, result, Text);
        }
        return result;
    }

    // The block that every failure report carries.
    QString GetUnitData(const QString& Command)
    {
        QString platform = GetPlatformString(nullptr);
        platform.remove('\n');
        QString version = ReportVersion(false);
        version.replace(": ", ":\t\t");
        QString data = "\n\n\n//////////////////////////////////\n";
        data += "Unit Data for bug reports: \n";
        data += "Command:\t\t\t" + Command + "\n";
        data += "Platfrom: \t\t\t" + platform + "\n";
        data += version + "\n";
        data += "MFD Application Version: \t" + FileTextOrEmpty(m_ApplicationVersionPath);
        data += "Platform Version: \t\t" + FileTextOrEmpty(m_PlatformVersionPath);
        data += "Serial Number: \t\t\t" + FileTextOrEmpty(m_SerialNumberPath) + "\n";
        data += "//////////////////////////////////\n";
        return data;
    }

    // Latin-1 text of a Qt string (the programs' texts are 8-bit).
    static std::string Latin1(const QString& Text)
    {
        const QByteArray bytes = Text.toLatin1();
        return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
    }

    // Writes Text to standard output at once (up to a NUL it holds).
    static void PrintVerbatim(const std::string& Text)
    {
        std::printf("%s", Text.c_str());
        std::fflush(stdout);
    }
    static void PrintVerbatim(const QString& Text) { PrintVerbatim(Latin1(Text)); }
    static void PrintVerbatim(const char* Text) { PrintVerbatim(std::string(Text)); }

    // Build constants of the delivered builds.
    static constexpr const char* BUILD_ID = "";
    static const int VERSION_MAJOR = 0;
    static const int VERSION_MINOR = 0;
    static constexpr double ARGUMENT_MISSING = -65535.0;

    QString m_TouchFirmwareVersionPath;
    QString m_BuzzerDevice;
    QString m_TouchLinearisationPath;
    QString m_TouchResetPath;
    QString m_TouchInitScript;
    QString m_AdcChannel0Path;
    QString m_AdcChannel1Path;  // also the sonar board identifier
    QString m_AdcChannel2Path;  // also the thermistor of the 7-inch fishfinder offset
    QString m_AdcChannel3Path;
    QString m_AdcChannel4Path;
    QString m_GpadcDevice;
    QString m_TtyO3Device;
    QString m_TtyO1Device;
    QString m_TtyO0Device;
    QString m_TtyO3Device2;
    QString m_SpiDevice;
    QString m_Gpio84ValuePath;
    QString m_QuarroGpsPowerPath;
    QString m_QuarroGpsSafebootPath;
    QString m_SkeldaGpsPowerPath;
    QString m_SkeldaGpsSafebootPath;
    QString m_TtyO0Device2;
    QString m_FpgaChannel0Device;  // never given a path
    QString m_FpgaChannel1Device;  // never given a path
    QString m_TrFpga0Device;
    QString m_TrFpga1Device;
    QString m_FpgaFirmwareDir;
    QString m_KillSounderScript;
    QString m_KillSounderScriptAlt;
    QString m_SkeldaSonarPowerPath;
    QString m_QuarroSonarPowerPath;
    QString m_QuarroModuleIdPath;
    QString m_Gpio44ValuePath;
    QString m_Video1Device;
    QString m_Video2Device;
    QString m_Video3Device;
    QString m_FramebufferDevice;
    QString m_KeypadBacklightPath;
    QString m_QuarroAuxAlarmPath;
    QString m_PwrRedLedPath;
    QString m_PwrGreenLedPath;
    QString m_MainLedPath;
    QString m_RotaryLedPath;
    QString m_QuarroGpsAntennaDetectPath;
    QString m_QuarroGpsAntennaOverCurrentPath;
    QString m_Video0Device;
    QString m_Video5Device;
    QString m_Video6Device;
    QString m_V4lSubdev6Device;
    QString m_Overlay0ZorderPath;
    QString m_LcdBrightnessPath;
    QString m_LcdMaxBrightnessPath;
    QString m_LcdMinBrightnessPath;
    QString m_ReadTempSensorsTool;
    QString m_SkeldaProductIdPath;
    QString m_QuarroProductIdPath;
    QString m_ApplicationVersionPath;
    QString m_PlatformVersionPath;
    QString m_SerialNumberPath;
    QString m_UnassignedPathC;  // never given a path
    QString m_Mmcblk0p11Device;
    QString m_InputEvent0Device;
    QString m_InputEvent1Device;
    QString m_InputEvent2Device;
    QString m_TtyNxp0Device;
    QString m_PwrRedLedPath2;
    QString m_PwrGreenLedPath2;
    QString m_MainLedPath2;
    QString m_RotaryLedPath2;
    QString m_WiFiApConfigPath;
    QString m_WiFiApConfigAppDataPath;
    QString m_WiFiApConfigTmpPath;
    QString m_ConfigDir;

    std::map<int, std::string> m_OutputStrings;

protected:
    // Runs Argv[0] with the rest of Argv as its arguments; Shown is the
    // command line in messages (Argv joined by blanks when empty).
    int RunArguments(const QStringList& Argv, std::string* Text, unsigned TimeoutSeconds = 0, int Quiet = 1)
    {
        return RunArguments(Argv, Argv.join(' '), Text, TimeoutSeconds, nullptr, Quiet);
    }

    // Root + Path: where a fixed platform path lies on this unit.
    QString UnitPath(const QString& Path) const { return m_Root + Path; }

    // The bytes of a file or of a text up to the first NUL, as text.
    static QString UpToNul(const QByteArray& Bytes) { return QString::fromLatin1(Bytes.constData()); }
    static QByteArray Latin1Bytes(const QString& Text) { return Text.toLatin1(); }

    static bool MatchesWhole(const char* Pattern, const QString& Text)
    {
        const QRegularExpression expression(QRegularExpression::anchoredPattern(QString::fromLatin1(Pattern)));
        return expression.match(Text).hasMatch();
    }

private:
static constexpr const char* ADC_DIRECTORY = "/sys/devices/platform/omap/ti_tscadc/tiadc/iio:device0/";
    static constexpr const char* LED_DIRECTORY = "/sys/devices/platform/leds_pwm.0/leds/";

    static QString RootPath(const TestControllerSeams_T& Seams, const QString& Path) { return Seams.m_Root + Path; }

    static constexpr const char* DEFAULT_IP_ADDRESS = "10.0.0.5/24";
    static constexpr mode_t UNIT_FILE_MODE = 0644;  // under the umask, as a file that open makes
    static constexpr const char* DEFAULT_MAC_ADDRESS = "00:11:11:11:11:11";
    // The ext2 superblock starts at byte 1024; its magic 0xEF53 (little
    // endian) at byte 56 of it.
    static const qint64 EXT2_MAGIC_OFFSET = 1080;
    static const unsigned char EXT2_MAGIC_LOW = 0x53;
    static const unsigned char EXT2_MAGIC_HIGH = 0xEF;

    enum PartitionState_T { PARTITION_EXT2, PARTITION_WITHOUT_FILE_SYSTEM, PARTITION_UNREADABLE };

    // A table row that stands for the sonar board identifier of ZI345 units.
    static const ProductId_T SONAR_BOARD_PLATFORM = static_cast<ProductId_T>(-1);
    // A table row of the family placeholder text.
    static const ProductId_T PLACEHOLDER_PLATFORM = static_cast<ProductId_T>(-2);

    struct CatalogueEntry_T
    {
        int m_Key;
        const char* m_Text;
    };

    struct PlatformText_T
    {
        const char* m_Text;
        ProductId_T m_Platform;
    };

    enum CheckGroup_T
    {
        CHECK_ALWAYS,
        CHECK_SONAR,             // runs only where RunsSonarGroup
        CHECK_SONAR_WHEN_NAMED,  // the same, and only while the member names a path
    };

    struct CompatibilityRow_T
    {
        QString TestControllerBase::*m_Member;
        QVector<ProductId_T> m_Platforms;
        CheckGroup_T m_Group;
    };

    int RunArguments(const QStringList& Argv, const QString& Shown, std::string* Text, unsigned TimeoutSeconds,
                     QProcess** Running, int Quiet)
    {
        if (Quiet == 0)
        {
            std::printf("Command = %s\n", Latin1(Shown).c_str());
        }
        ITestProcessRunner::Outcome_T outcome;
        if (!Argv.isEmpty())
        {
            outcome = m_Runner->Run(Argv.first(), Argv.mid(1), TimeoutSeconds, Running);
        }
        if (!outcome.m_Started)
        {
            Message(OutputString(OUT_FILE_NOT_FOUND), Text, false, true);
            Message(Latin1(Shown), Text, false, true);
            Message(std::string("\n"), Text, false, true);
            PrintVerbatim(Latin1(UpToNul(outcome.m_Output)));
            return TEST_RESULT_FAILED;
        }
        if (Running != nullptr)
        {
            return TEST_RESULT_PERFORMED;
        }
        const std::string output = Latin1(UpToNul(outcome.m_Output));
        if (Quiet == 0)
        {
            Message(Latin1(QString("Out: %1").arg(UpToNul(outcome.m_Output))), Text, true, false);
        }
        else if (Text != nullptr)
        {
            Text->append(output);
        }
        return outcome.m_Finished ? TEST_RESULT_PERFORMED : TEST_RESULT_FAILED;
    }

    void MountConfigPartition(std::string* Text)
    {
        RunArguments({"mount", "-t", "ext2", "-o", "rw", m_ConfigPartition, m_ConfigDir}, Text);
    }

    QByteArray ReadMountTable() const
    {
        QFile mounts(m_MountTablePath);
        if (!mounts.open(QIODevice::ReadOnly | QIODevice::Text))
        {
            return QByteArray();
        }
        return mounts.readAll();
    }

    PartitionState_T PartitionSuperblock() const
    {
        QFile partition(m_ConfigPartition);
        if (!partition.open(QIODevice::ReadOnly) || !partition.seek(EXT2_MAGIC_OFFSET))
        {
            return PARTITION_UNREADABLE;
        }
        const QByteArray magic = partition.read(2);
        if (magic.size() != 2)
        {
            return PARTITION_UNREADABLE;
        }
        const bool ext2 = static_cast<unsigned char>(magic[0]) == EXT2_MAGIC_LOW &&
                          static_cast<unsigned char>(magic[1]) == EXT2_MAGIC_HIGH;
        return ext2 ? PARTITION_EXT2 : PARTITION_WITHOUT_FILE_SYSTEM;
    }

    // A write's message: output text 29 or 23 with the path, appended to the
    // text, or printed as one line (empty on success) without one. Written.
    bool ReportWrite(const QString& Path, bool Opened, bool Written, std::string* Text)
    {
        const std::string message = !Opened    ? OutputString(OUT_FAILED_TO_OPEN_FILE) + Latin1(Path) + "\n"
                                    : !Written ? OutputString(OUT_FAILED_TO_WRITE_FILE) + Latin1(Path) + "\n"
                                               : std::string();
        if (Text != nullptr)
        {
            Text->append(message);
        }
        else
        {
            std::puts(message.c_str());
        }
        return Written;
    }

    static void AppendIfText(std::string* Text, const std::string& Message)
    {
        if (Text != nullptr)
        {
            Text->append(Message);
        }
    }

    // The whole file equals Expected; no message either way.
    bool FileHolds(const QString& Path, const char* Expected)
    {
        std::string dropped;
        return CheckFileContents(Path, QByteArray(Expected), &dropped);
    }

    // A file's text for the unit data block; its read errors are printed.
    QString FileTextOrEmpty(const QString& Path)
    {
        QByteArray contents;
        GetFileContents(Path, contents, nullptr);
        return UpToNul(contents);
    }

    // Platform of a ZI345 unit from the board strap read by ADC channel 1.
    ProductId_T SonarBoardPlatform()
    {
        const int boardId = ReadFileContents(m_AdcChannel1Path).toInt(nullptr, 10);
        if (boardId >= 64 && boardId <= 361)
        {
            return PLATFORM_VX470;
        }
        if (boardId >= 362 && boardId <= 617)
        {
            return PLATFORM_VX370;
        }
        if (boardId >= 618 && boardId <= 866)
        {
            return PLATFORM_VX570;
        }
        PrintVerbatim("ERROR: No Sonar Board Id.\n");
        return PLATFORM_UNKNOWN;
    }

    bool RunsSonarGroup()
    {
        const ProductId_T platform = GetProductId();
        switch (platform)
        {
        case PLATFORM_SKELDA:
        case PLATFORM_SKELDA7:
        case PLATFORM_LUMEKO4PRO:
        case PLATFORM_LUMEKO4DV:
        case PLATFORM_LUMEKO4DVS:
        case PLATFORM_LUMEKO5DVS:
        case PLATFORM_LUMEKO5PRO:
        case PLATFORM_PLOVENDV:
        case PLATFORM_HX7:
        case PLATFORM_HX9:
        case PLATFORM_HX12:
            return true;
        case PLATFORM_JN6:
        case PLATFORM_JN7:
        case PLATFORM_JN9:
        case PLATFORM_JN12:
            // Only units with the Tiderun sonar module, compared byte for byte.
            return FileHolds(m_QuarroModuleIdPath, "Tiderun");
        default:
            return false;
        }
    }

    // Texts of the Skelda platform's product_id file, in comparison order.
    static const std::vector<PlatformText_T>& SkeldaPlatformTexts()
    {
        static const std::vector<PlatformText_T> texts = {
            {"Skelda\n", PLATFORM_SKELDA},
            {"Skelda7\n", PLATFORM_SKELDA7},
            {"Velmont Keyboard\n", PLATFORM_VELMONT_KEYBOARD},
            {"VX100\n", PLATFORM_VX100},
            {"VX200\n", PLATFORM_VX200},
            {"ZI345\n", SONAR_BOARD_PLATFORM},
            {"Lumeko4pro\n", PLATFORM_LUMEKO4PRO},
            {"Skelda4pro\n", PLATFORM_LUMEKO4PRO},
            {"Lumeko4dv\n", PLATFORM_LUMEKO4DV},
            {"Skelda4dv\n", PLATFORM_LUMEKO4DV},
            {"Lumeko4dvs\n", PLATFORM_LUMEKO4DVS},
            {"Skelda4dvs\n", PLATFORM_LUMEKO4DVS},
            {"Lumeko5dvs\n", PLATFORM_LUMEKO5DVS},
            {"Skelda5dvs\n", PLATFORM_LUMEKO5DVS},
            {"Lumeko5m\n", PLATFORM_LUMEKO5M},
            {"Skelda5m\n", PLATFORM_LUMEKO5M},
            {"Lumeko5pro\n", PLATFORM_LUMEKO5PRO},
            {"Skelda5pro\n", PLATFORM_LUMEKO5PRO},
            {"Plovendv\n", PLATFORM_PLOVENDV},
        };
        return texts;
    }

    // Texts of the Quarro platform's product_id file, in comparison order.
    std::vector<PlatformText_T> QuarroPlatformTexts() const
    {
        std::vector<PlatformText_T> texts = {
            {"K9\n", PLATFORM_K9},   {"Mv12\n", PLATFORM_MV12}, {"Mv9\n", PLATFORM_MV9},   {"K12\n", PLATFORM_K12},
            {"K16\n", PLATFORM_K16}, {"K7\n", PLATFORM_K7},     {"Jn6\n", PLATFORM_JN6},   {"Jn7\n", PLATFORM_JN7},
            {"Jn9\n", PLATFORM_JN9}, {"Jn12\n", PLATFORM_JN12},
        };
        unsigned familyCount = 0;
        const char* const* family = SeriesGroupModelTexts(&familyCount);
        for (unsigned i = 0; i < familyCount; ++i)
        {
            texts.push_back({family[i], PLATFORM_SERIES_GROUP});
        }
        texts.push_back({SeriesGroupPlaceholderText(), PLACEHOLDER_PLATFORM});
        texts.push_back({"HX7\n", PLATFORM_HX7});
        texts.push_back({"HX9\n", PLATFORM_HX9});
        texts.push_back({"HX12\n", PLATFORM_HX12});
        return texts;
    }

    static QVector<ProductId_T> Platforms(std::initializer_list<std::pair<int, int>> Ranges)
    {
        QVector<ProductId_T> platforms;
        for (const std::pair<int, int>& range : Ranges)
        {
            for (int platform = range.first; platform <= range.second; ++platform)
            {
                platforms.append(static_cast<ProductId_T>(platform));
            }
        }
        return platforms;
    }

    // For each path member, the platforms on which it must exist; on every
    // other platform it must not. Checked in this order; the sonar group
    // runs only on the platforms of RunsSonarGroup. A product_id file is
    // expected wherever GetProductId finds the platform by it: the VX370,
    // VX470 and VX570 by the Skelda one, the Hx displays by the Quarro one.
    static const std::vector<CompatibilityRow_T>& CompatibilityTable()
    {
        typedef TestControllerBase B;
        static const std::vector<CompatibilityRow_T> table = {
            {&B::m_QuarroModuleIdPath, Platforms({{1, 10}, {13, 13}}), CHECK_ALWAYS},
            {&B::m_TouchFirmwareVersionPath, Platforms({{1, 4}, {6, 6}}), CHECK_ALWAYS},
            {&B::m_BuzzerDevice, Platforms({{1, 14}, {20, 26}}), CHECK_ALWAYS},
            {&B::m_GpadcDevice, Platforms({{1, 10}, {13, 13}}), CHECK_ALWAYS},
            {&B::m_TtyO1Device, Platforms({{1, 26}}), CHECK_ALWAYS},
            {&B::m_TtyO0Device, Platforms({{1, 26}}), CHECK_ALWAYS},
            {&B::m_SpiDevice, Platforms({{1, 4}, {6, 6}}), CHECK_ALWAYS},
            {&B::m_FpgaChannel0Device, Platforms({{1, 26}}), CHECK_SONAR_WHEN_NAMED},
            {&B::m_FpgaChannel1Device, Platforms({{11, 12}}), CHECK_SONAR_WHEN_NAMED},
            {&B::m_TrFpga0Device, Platforms({{7, 12}, {15, 16}}), CHECK_SONAR},
            {&B::m_FpgaFirmwareDir, Platforms({{7, 12}, {15, 16}, {20, 26}}), CHECK_SONAR},
            {&B::m_KillSounderScript, Platforms({{15, 16}}), CHECK_SONAR},
            {&B::m_KillSounderScriptAlt, Platforms({{1, 13}}), CHECK_SONAR},
            {&B::m_SkeldaSonarPowerPath, Platforms({{11, 12}}), CHECK_SONAR},
            {&B::m_QuarroSonarPowerPath, Platforms({{28, 30}}), CHECK_SONAR},
            {&B::m_AdcChannel0Path, Platforms({{1, 6}, {11, 13}, {15, 19}}), CHECK_SONAR},
            {&B::m_AdcChannel1Path, Platforms({{1, 6}, {11, 13}, {15, 19}}), CHECK_SONAR},
            {&B::m_AdcChannel2Path, Platforms({{1, 6}, {11, 13}, {15, 19}}), CHECK_SONAR},
            {&B::m_AdcChannel3Path, Platforms({{1, 6}, {11, 13}, {15, 19}}), CHECK_SONAR},
            {&B::m_Video1Device, Platforms({{1, 10}, {13, 13}}), CHECK_ALWAYS},
            {&B::m_Video2Device, Platforms({{1, 6}, {9, 10}, {13, 13}}), CHECK_ALWAYS},
            {&B::m_Video3Device, Platforms({{1, 6}, {9, 10}, {13, 13}}), CHECK_ALWAYS},
            {&B::m_TtyO3Device2, Platforms({{1, 26}}), CHECK_ALWAYS},
            {&B::m_TtyO3Device, Platforms({{1, 26}}), CHECK_ALWAYS},
            {&B::m_FramebufferDevice, Platforms({{1, 13}, {20, 26}}), CHECK_ALWAYS},
            {&B::m_KeypadBacklightPath, Platforms({{1, 13}}), CHECK_ALWAYS},
            {&B::m_QuarroAuxAlarmPath, Platforms({{13, 13}}), CHECK_ALWAYS},
            {&B::m_PwrRedLedPath, Platforms({{14, 14}}), CHECK_ALWAYS},
            {&B::m_PwrGreenLedPath, Platforms({{14, 14}}), CHECK_ALWAYS},
            {&B::m_MainLedPath, Platforms({{14, 14}}), CHECK_ALWAYS},
            {&B::m_RotaryLedPath, Platforms({{14, 14}}), CHECK_ALWAYS},
            {&B::m_QuarroGpsAntennaDetectPath, Platforms({{9, 10}}), CHECK_ALWAYS},
            {&B::m_QuarroGpsAntennaOverCurrentPath, Platforms({{9, 10}}), CHECK_ALWAYS},
            {&B::m_Video0Device, Platforms({{1, 10}, {13, 13}}), CHECK_ALWAYS},
            {&B::m_Video5Device, Platforms({{1, 6}, {9, 10}, {13, 13}}), CHECK_ALWAYS},
            {&B::m_Video6Device, Platforms({{1, 6}, {9, 10}, {13, 13}}), CHECK_ALWAYS},
            {&B::m_V4lSubdev6Device, Platforms({{1, 6}, {9, 10}, {13, 13}}), CHECK_ALWAYS},
            {&B::m_Overlay0ZorderPath, Platforms({{1, 10}, {13, 13}}), CHECK_ALWAYS},
            {&B::m_LcdBrightnessPath, Platforms({{1, 13}, {20, 26}}), CHECK_ALWAYS},
            {&B::m_LcdMaxBrightnessPath, Platforms({{1, 13}, {20, 26}}), CHECK_ALWAYS},
            {&B::m_LcdMinBrightnessPath, Platforms({{1, 13}, {20, 26}}), CHECK_ALWAYS},
            {&B::m_ReadTempSensorsTool, Platforms({{1, 13}, {20, 26}}), CHECK_ALWAYS},
            {&B::m_SkeldaProductIdPath, Platforms({{11, 12}, {14, 26}}), CHECK_ALWAYS},
            {&B::m_ApplicationVersionPath, Platforms({{1, 26}}), CHECK_ALWAYS},
            {&B::m_PlatformVersionPath, Platforms({{1, 26}}), CHECK_ALWAYS},
            {&B::m_QuarroProductIdPath, Platforms({{1, 10}, {13, 13}, {28, 30}}), CHECK_ALWAYS},
            {&B::m_InputEvent0Device, Platforms({{1, 14}, {20, 26}}), CHECK_ALWAYS},
            {&B::m_InputEvent1Device, Platforms({{1, 14}}), CHECK_ALWAYS},
            {&B::m_InputEvent2Device, Platforms({{1, 6}, {14, 14}}), CHECK_ALWAYS},
            {&B::m_TtyNxp0Device, Platforms({{5, 5}}), CHECK_ALWAYS},
            {&B::m_Gpio84ValuePath, Platforms({{0, 0}}), CHECK_ALWAYS},
            {&B::m_SkeldaGpsPowerPath, Platforms({{20, 26}}), CHECK_ALWAYS},
            {&B::m_QuarroGpsPowerPath, Platforms({{1, 10}, {28, 30}}), CHECK_ALWAYS},
            {&B::m_SkeldaGpsSafebootPath, Platforms({{20, 26}}), CHECK_ALWAYS},
            {&B::m_QuarroGpsSafebootPath, Platforms({{1, 10}, {28, 30}}), CHECK_ALWAYS},
            {&B::m_PwrRedLedPath2, Platforms({{14, 14}}), CHECK_ALWAYS},
            {&B::m_PwrGreenLedPath2, Platforms({{14, 14}}), CHECK_ALWAYS},
            {&B::m_MainLedPath2, Platforms({{14, 14}}), CHECK_ALWAYS},
            {&B::m_RotaryLedPath2, Platforms({{14, 14}}), CHECK_ALWAYS},
            {&B::m_TouchLinearisationPath, Platforms({{1, 6}}), CHECK_ALWAYS},
            {&B::m_TouchResetPath, Platforms({{1, 6}}), CHECK_ALWAYS},
            {&B::m_TouchInitScript, Platforms({{1, 13}, {20, 26}}), CHECK_ALWAYS},
        };
        return table;
    }

    static const std::vector<CatalogueEntry_T>& Catalogue()
    {
        static const std::vector<CatalogueEntry_T> catalogue = {
            {0, "Test Result: Test Passed.\n"},
            {1, "Test Result: Tests Failed.\n"},
            {2, "Test Result: Operation Performed.\n"},
            {3, "ERROR: First Parameter not recognized: "},
            {4, "NO VALID RETURN VALUE\n"},
            {5, "Illegal or missing duration parameter. Using default value: 3."},
            {6, "Composite video has been shown.\n"},
            {7, "testvideoinput <durationinseconds> <source> (Example: ./Viewtrial testvideoinput  5 0)\n"},
            {8, "Characters written back: "},
            {9, "Characters read in: "},
            {10, "ERROR: Write failed.\n"},
            {11, "ERROR: Read failed.\n"},
            {12, "\n\nValid arguments are as follows: \n\n"},
            {13, "Expected key: "},
            {14, "\nActual key: "},
            {15, "\nNo Key press detected.\n"},
            {16, " correctly pressed.\n"},
            {17, "ERROR: Incorrect Key Press.\n"},
            {18, "Buzzer sounded.\n"},
            {19, "ERROR: Failed to start buzzer.\n"},
            {20, "ERROR: Failed to open port.\n"},
            {21, "Colour successfully shown.\n"},
            {22, "ERROR: Input (Base64) Linearization data must be 136 bytes.\n"},
            {23, "ERROR: Failed to write to file:"},
            {24, "ERROR: Invalid brightness level.\n"},
            {25, "ERROR: Incorrect Parameter Count.\n"},
            {26, "ERROR: File not found:"},
            {27, "Calibration Ended.\n"},
            {28, "Test Ended.\n"},
            {29, "ERROR: Failed to open file:"},
            {30, "ERROR: LINEARIZATION data not applied.\n"},
            {31, "ERROR: Binary Linearization data must be 100 bytes.\n"},
            {32, "\n\nThe following Tests are not EOL tests.\n"},
            {33, "\nCheck the following if test fails or behaves unexpectedly:\n\n"},
            {34, "ERROR: Touchscreen must be calibrated before running tests.\n"},
            {35, "\n\nValid arguments are as follows: \n\n"},
            {36, "ERROR: Incorrect File Contents.\n"},
            {37, "Empty File.\n"},
            {38, "Channel Out Of Range (1-14)"},
            {39, "Rate Out Of Range (1 (1Mbps), 2 (2Mbps), 4 (5.5Mbps), 8 (6Mbps),\n 16 (9Mbps), 32 (11Mbps), 64 "
                 "(12Mbps), 128 (18Mbps), \n512 (24Mbps), 1024 (36Mbps), 2048 (48Mbps), 4096 (54Mbps))\n"},
            {40, "Power Out Of Range (0 to 20000 (dBm * 1000))\n"},
            {41, "Ref Power Out Of Range (0-999)\n"},
            {42, "Ref Level Out Of Range (0-999)\n"},
            {43, "Band Out Of Range (x-xxx)\n"},
            {44, "ERROR: Failed to write to GPS device node.\n"},
            {45, "Gathering Receive Statistics: Hit any Key when complete.\n"},
            {46, "Driver restart failed.\n"},
            {47, "Touchscreen operational, trace finger around screen edge now. screen now. Ensure the cursor always "
                 "follows finger.\n"},
            {50, "ERROR: MAC Address illegal format. Valid format is xx:xx:xx:xx:xx:xx\n"},
            {51, "ERROR: IP Address illegal format. Valid format is IPv4 Dot Decimal xxx.xxx.xxx.xxx.xxx\n"},
            {52, "ERROR: Invalid Productserial number.  Valid format is xxxxxx xxxxxxx (Example: E12345 0411345)\n"},
            {53, "ERROR: Invalid Encryption Key.\n"},
            {54, "ERROR: WiFi Calibration file does not exist, failed to generate reference file.\n"},
            {55, "ERROR: TQS_S_2.6.ini/TQS_D_1.7.ini does not exist. Must be in the same directory as Radiotrial.\n"},
            {56, "ERROR: Too many characters. Arbitary paramter limit of 300 characters."},
            {57, "ERROR: One or both SD cards not mounted. Ensure an SD Card is present in each slot.\n"},
            {58, "Linearization conversion failed.\n"},
            {59, "IMPORTANT: Reboot unit.\n"},
            {60, "No touch detected: Top Middle.\n"},
            {61, "No touch detected: Bottom Middle.\n"},
            {62, "No touch detected: Left Middle.\n"},
            {63, "No touch detected: Right Middle.\n"},
            {64, "No touch detected: TopLeft Corner.\n"},
            {65, "No touch detected: BottomRight Corner.\n"},
            {66, "No touch detected: TopRight Corner.\n"},
            {67, "No touch detected: BottomLeft Corner.\n"},
            {68, "Failed to ASCII encode binary.\n"},
            {69, "Image Size Does Not Match Screen Res, this will not cause test will not fail.\nDetails:\n"},
            {70, "Suspect ADJ Channel. (Check /tessaline/Data/Log/syslog/current.)\n"},
            {71, "No record of Touchscreen Initialisation. (Check /tessaline/Data/Log/syslog/current.)\n"},
        };
        return catalogue;
    }

    QString m_Root;
    QString m_MountTablePath;
    QString m_ConfigPartition;
    std::shared_ptr<ITestProcessRunner> m_Runner;
};

#endif
