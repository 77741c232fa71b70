#include "SonarTestController.h"

#include "FPGAIFTslSpi.h"
#include "OSSLinuxFactory.h"
#include "QuietOSSFactory.h"
#include "RetryIO.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace
{

typedef TestControllerBase B;

const char* const FPGA_SET_UP_HINT =
    "If unit segfaults below (CFPGAIF constructor), check CSonarTestController constructor defines all the product "
    "ids (eg: PRODUCT_ID_Skelda) required by VXSounderType_T  SounderInfo::GetSounderType GetSounderType()\n";

// Set on every platform, in this order. The fishfinders' identifiers take
// the names the FPGA layer's product lookup reads.
const std::pair<const char*, const char*> PRODUCT_IDENTIFIERS[] = {
    {"PRODUCT_ID_Skelda", "P40111"},     {"PRODUCT_ID_Skelda7", "P40112"},
    {"PRODUCT_ID_VX100", "P40101"},      {"PRODUCT_ID_VX200", "P40102"},
    {"PRODUCT_ID_VX370", "P40104"},      {"PRODUCT_ID_VX470", "P40106"},
    {"PRODUCT_ID_VX570", "P40107"},      {"PRODUCT_ID_WQE", "P40141"},
    {"PRODUCT_ID_LUMEKO4tr", "P40121"},  {"PRODUCT_ID_LUMEKO4trs", "P40122"},
    {"PRODUCT_ID_LUMEKO5trs", "P40123"}, {"PRODUCT_ID_LUMEKO4pro", "P40124"},
    {"PRODUCT_ID_LUMEKO5m", "P40125"},   {"PRODUCT_ID_LUMEKO5pro", "P40126"},
    {"PRODUCT_ID_PLOVENtr", "P40127"},   {"PRODUCT_ID_Hx78", "P40131"},
    {"PRODUCT_ID_Hx98", "P40132"},       {"PRODUCT_ID_Hx128", "P40133"},
    // A placeholder that matches no product.
    {"PRODUCT_ID_Jn68", "Px"},           {"PRODUCT_ID_Jn78", "Px"},
    {"PRODUCT_ID_Jn98", "Px"},           {"PRODUCT_ID_Jn128", "Px"},
    {"SOUNDER_ROOT_DIR", "/tessaline/Application"},
    {"KILL_MON_VXSOUNDER", "0"},
};

const char* const CHANNEL_VARIABLES[2] = {"FPGA_CHANNEL_0_COMMS", "FPGA_CHANNEL_1_COMMS"};
const char* const STOP_SONAR_FILE = "/tmp/stop_sonar";
const mode_t STOP_FILE_MODE = 0644;
const char* const ENABLE_FPGA_TEXT = "1\n";
const size_t COPY_CHUNK_BYTES = 65536;

// Major versions a loaded FPGA never reports: 0 (no image), 255 (the
// preset, nothing read).
const unsigned VERSION_NOT_LOADED = 0;
const unsigned VERSION_NOT_READ = 255;
const uint8_t VERSION_PRESET = 0xFF;
const uint16_t SPEED_SETTING_PRESET = 100;

// Water temperature from the thermistor divider: T = -ln((10 W / R - 1) /
// 27.334) / 0.04 in degrees.
const double THERMISTOR_DIVIDER = 10.0;
const double THERMISTOR_SCALE = 27.334;
const double THERMISTOR_SLOPE = 0.04;
const int TEMPERATURE_DIGITS = 6;

const char* const USAGE_LINES[] = {
    "./Echotrial batteryvoltage (Example: ../Echotrial batteryvoltage)\n",
    "./Echotrial lcdtemperature (Example: ../Echotrial lcdtemperature)\n",
    "./Echotrial watertemperature (Example: ../Echotrial watertemperature)\n",
    "./Echotrial speed <duration> (0 = infinite) (Example: ../Echotrial speed 5)\n",
    "./Echotrial sensepin (Example: ../Echotrial sensepin)\n",
    "./Echotrial loadfpgabinary (Example: ./Echotrial loadfpgabinary)\n",
    "./Echotrial ping <Start Frequency> <End Frequency> <Depth> <Period> <Channel> <AnalogueGain: high | Medium | "
    "low> (Example: ./Echotrial ping 200000 210000 27 45 0 medium)\n",
    "./Echotrial tiderunping <Freq 200 | 350 | 200long | 350long > (Example: ./Echotrial tiderunping 200long )\n",
    "./Echotrial x70ping Filename Channel IncrementBy (Example: ./Echotrial x70ping 200kHPShort.txt 0 5)\n",
    "./Echotrial 570ping <channel> (Example: ./Echotrial 570ping 0 )\n",
};

// Writes Size bytes; false on a failed or short write.
bool WriteAll(int Fd, const char* Data, size_t Size)
{
    int error = 0;
    return RetryIO::Write(Fd, Data, Size, RetryIO::AT_POSITION, error) == Size && error == 0;
}

// The FPGA device opened for an image as the shell's redirection opens it,
// except that a missing device is not created: -1 then.
int OpenFpgaDevice(const QString& Device)
{
    const QByteArray path = QFile::encodeName(Device);
    return ::open(path.constData(), O_WRONLY | O_TRUNC | O_NOCTTY | O_CLOEXEC);
}

// Appends File's bytes to Fd.
bool AppendFile(int Fd, const QString& File)
{
    QFile image(File);
    if (!image.open(QIODevice::ReadOnly))
    {
        return false;
    }
    while (!image.atEnd())
    {
        const QByteArray chunk = image.read(COPY_CHUNK_BYTES);
        if (chunk.isEmpty() || !WriteAll(Fd, chunk.constData(), static_cast<size_t>(chunk.size())))
        {
            return false;
        }
    }
    return true;
}

// Names of the regular files in Directory that match Pattern as the
// shell's wildcard would (a leading '.' only matched explicitly), in byte
// order as the shell sorts them in the C locale.
std::vector<std::string> MatchingFiles(const QString& Directory, const QString& Pattern)
{
    std::vector<std::string> names;
    const QByteArray directory = QFile::encodeName(Directory);
    const QByteArray pattern = QFile::encodeName(Pattern);
    DIR* dir = ::opendir(directory.constData());
    if (dir == nullptr)
    {
        return names;
    }
    while (const struct dirent* entry = ::readdir(dir))
    {
        if (::fnmatch(pattern.constData(), entry->d_name, FNM_PERIOD) != 0)
        {
            continue;
        }
        const std::string path = std::string(directory.constData()) + "/" + entry->d_name;
        struct stat info;
        if (::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode))
        {
            names.push_back(entry->d_name);
        }
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<char*>& PutenvTexts()
{
    // Never freed: the environment points at these texts for the life of
    // the process, and the registry keeps them reachable after a later
    // setenv of the same name replaces the environment's pointer.
    static std::vector<char*>* texts = new std::vector<char*>();
    return *texts;
}

}

const int CSonarTestController::X70_MAX_SAMPLES = static_cast<int>(CFPGAIFTslSpi::MAX_SAMPLES_TO_RECEIVE);

const std::vector<CSonarTestController::SonarPlatform_T>& CSonarTestController::SonarPlatforms()
{
    const SonarPlatform_T::PathMember_T tr0 = &B::m_TrFpga0Device;
    const SonarPlatform_T::PathMember_T tr1 = &B::m_TrFpga1Device;
    const SonarPlatform_T::PathMember_T uart0 = &B::m_FpgaChannel0Device;
    const SonarPlatform_T::PathMember_T uart1 = &B::m_FpgaChannel1Device;
    const SonarPlatform_T::PathMember_T skelda = &B::m_SkeldaSonarPowerPath;
    const SonarPlatform_T::PathMember_T quarro = &B::m_QuarroSonarPowerPath;
    const char* const lumeko = "Lumeko_FPGA*";
    const std::vector<std::pair<const char*, const char*>> none;
    const std::vector<std::pair<const char*, const char*>> vx370 = {{"SONAR_BOARD_ID", "VX370_SONAR_BOARD"},
                                                                    {"ZI345_FPGA_SIZE", "0"}};
    const std::vector<std::pair<const char*, const char*>> vx470 = {{"ZI345_FPGA_SIZE", "0"}};
    const std::vector<std::pair<const char*, const char*>> vx570 = {{"ZI345_FPGA_SIZE", "1"}};
    // platform, PRODUCT_ID, Skelda sonar, channel 0, channel 1, further,
    // stop sounder, power file, image, enable first, legacy ping, Lumeko
    // reload, sonar channel, x70 ADC code
    static const std::vector<SonarPlatform_T> platforms = {
        {PLATFORM_JN6, "P40141", false, tr0, nullptr, none, false, nullptr, nullptr, false, true, true, true, 0},
        {PLATFORM_JN7, "P40141", false, tr0, nullptr, none, false, nullptr, nullptr, false, true, true, true, 0},
        {PLATFORM_JN9, "P40141", false, tr0, nullptr, none, false, nullptr, nullptr, false, true, true, true, 0},
        {PLATFORM_JN12, "P40141", false, tr0, nullptr, none, false, nullptr, nullptr, false, true, true, true, 0},
        {PLATFORM_HX7, "P40131", false, tr0, nullptr, none, false, quarro, "tGen2_FPGA*.rbf", false, true, true, true, 0},
        {PLATFORM_HX9, "P40132", false, tr0, nullptr, none, false, quarro, "tGen2_FPGA*.rbf", false, true, true, true, 0},
        {PLATFORM_HX12, "P40133", false, tr0, nullptr, none, false, quarro, "tGen2_FPGA*.rbf", false, true, true, true,
         0},
        {PLATFORM_SKELDA, "P40111", true, uart0, uart1, none, false, skelda, nullptr, false, true, true, true, 0},
        {PLATFORM_SKELDA7, "P40112", true, uart0, uart1, none, false, skelda, nullptr, false, true, true, true, 0},
        {PLATFORM_VX100, "P40101", true, uart0, uart1, none, true, skelda, "VX100*.bin", false, true, true, true, 0},
        {PLATFORM_VX200, "P40102", true, uart0, uart1, none, true, skelda, "VX200*.bin", false, true, true, true, 0},
        {PLATFORM_VX370, "P40104", true, tr0, nullptr, vx370, false, skelda, "VX370_470_A2_*", false, false, true, true,
         FPGA_ADC_FREQUENCY_CODE_2},
        {PLATFORM_VX470, "P40106", true, tr0, nullptr, vx470, false, skelda, "VX370_470_A2_*", false, false, true, true,
         FPGA_ADC_FREQUENCY_CODE_2},
        {PLATFORM_VX570, "P40107", true, tr0, tr1, vx570, false, skelda, "VX570_A4*", false, false, true, true,
         FPGA_ADC_FREQUENCY_CODE_3},
        {PLATFORM_LUMEKO4PRO, "P40124", true, tr0, nullptr, none, false, skelda, lumeko, true, false, false, true, 0},
        {PLATFORM_LUMEKO4DV, "P40121", true, tr0, nullptr, none, false, skelda, "LumekoTR*", true, false, true, false,
         0},
        {PLATFORM_LUMEKO4DVS, "P40122", true, tr0, nullptr, none, false, skelda, lumeko, true, false, true, true, 0},
        {PLATFORM_LUMEKO5DVS, "P40123", true, tr0, nullptr, none, false, skelda, lumeko, true, false, true, true, 0},
        {PLATFORM_LUMEKO5M, "P40125", true, tr0, nullptr, none, false, skelda, nullptr, false, false, true, true, 0},
        {PLATFORM_LUMEKO5PRO, "P40126", true, tr0, nullptr, none, false, skelda, lumeko, true, false, false, true, 0},
        {PLATFORM_PLOVENDV, "P40127", true, tr0, nullptr, none, false, skelda, lumeko, true, false, true, false, 0},
    };
    return platforms;
}

const CSonarTestController::SonarPlatform_T* CSonarTestController::FindSonarPlatform(ProductId_T Platform)
{
    for (const SonarPlatform_T& row : SonarPlatforms())
    {
        if (row.m_Platform == Platform)
        {
            return &row;
        }
    }
    return nullptr;
}

CSonarTestController::CSonarTestController(const SonarTestSeams_T& Seams)
    : TestControllerBase(Seams.m_Unit),
      m_FpgaSetUpHint(FPGA_SET_UP_HINT),
      m_Platform(PLATFORM_UNKNOWN),
      m_SonarPlatform(nullptr),
      m_Seams(Seams)
{
    m_Platform = GetProductId();
    m_SonarPlatform = FindSonarPlatform(m_Platform);
    SetProductEnvironment();
    if (std::getenv("PRODUCT_ID") == nullptr)
    {
        PrintVerbatim("ERROR: PRODUCT_ID environment variable not set. Ping will segfault.\n");
    }
}

CSonarTestController::~CSonarTestController() = default;

char* CSonarTestController::StringFromQString(const QString& Text)
{
    const QByteArray bytes = Text.toLatin1();
    char* copy = new char[static_cast<size_t>(bytes.size()) + 1];
    std::memcpy(copy, bytes.constData(), static_cast<size_t>(bytes.size()));
    copy[bytes.size()] = '\0';
    PutenvTexts().push_back(copy);
    return copy;
}

void CSonarTestController::PutEnv(const QString& Name, const QString& Value)
{
    ::putenv(StringFromQString(Name + "=" + Value));
}

void CSonarTestController::SetProductEnvironment()
{
    for (const std::pair<const char*, const char*>& identifier : PRODUCT_IDENTIFIERS)
    {
        PutEnv(identifier.first, identifier.second);
    }
    if (m_SonarPlatform == nullptr)
    {
        PrintVerbatim("ERROR: Unknown Product type.\n");
        return;
    }
    const SonarPlatform_T& row = *m_SonarPlatform;
    if (row.m_SkeldaSonar)
    {
        PutEnv("PLATFORM_TYPE", "1");
    }
    const SonarPlatform_T::PathMember_T channels[2] = {row.m_Channel0, row.m_Channel1};
    for (int channel = 0; channel < 2; ++channel)
    {
        // An empty member leaves the device that the start-up environment
        // names for the channel (the UARTs of the two-channel front end).
        if (channels[channel] != nullptr && !(this->*channels[channel]).isEmpty())
        {
            PutEnv(CHANNEL_VARIABLES[channel], this->*channels[channel]);
        }
    }
    PutEnv("PRODUCT_ID", row.m_ProductId);
    for (const std::pair<const char*, const char*>& further : row.m_Further)
    {
        PutEnv(further.first, further.second);
    }
    if (row.m_StopSounder)
    {
        StopSounder();
    }
}

void CSonarTestController::StopSounder()
{
    // The sounder's start-up scripts leave the FPGA alone while this file
    // exists. /tmp is writable by everyone: never through a link, never
    // waiting on a FIFO, never truncating a file of other names put there.
    if (!OpenUnitFile("Stop file", UnitPath(STOP_SONAR_FILE), O_WRONLY | O_CREAT | O_TRUNC, STOP_FILE_MODE,
                      FileIO::KIND_REGULAR)
             .Opened())
    {
        PrintVerbatim("ERROR: Failed to create " + UnitPath(STOP_SONAR_FILE) + "\n");
    }
    for (const QString& script : {m_KillSounderScript, m_KillSounderScriptAlt})
    {
        if (QFileInfo::exists(script))
        {
            RunArguments({script}, nullptr);
            return;
        }
    }
    PrintVerbatim("Failed to kill Vorlune Sonar.\n");
}

std::unique_ptr<IOSSFactory> CSonarTestController::CreateFactory() const
{
    if (m_Seams.m_CreateFactory)
    {
        return m_Seams.m_CreateFactory();
    }
    return std::unique_ptr<IOSSFactory>(new CQuietOSSFactory<COSSLinuxFactory>());
}

std::unique_ptr<CFPGAIF> CSonarTestController::CreateFpga(IOSSFactory* Factory, unsigned char Channel) const
{
    if (m_Seams.m_CreateFpga)
    {
        return m_Seams.m_CreateFpga(Factory, Channel);
    }
    return std::unique_ptr<CFPGAIF>(new CFPGAIF(Factory, Channel));
}

void CSonarTestController::Sleep(unsigned Seconds) const
{
    if (m_Seams.m_Sleep)
    {
        m_Seams.m_Sleep(Seconds);
        return;
    }
    ::sleep(Seconds);
}

int CSonarTestController::EnableSonar(std::string* Text)
{
    if (m_SonarPlatform == nullptr)
    {
        Message("Non-Skelda platform. Sonar may not be enabled.\n", Text, false, true);
        return TEST_RESULT_PERFORMED;
    }
    if (m_SonarPlatform->m_PowerFile == nullptr)
    {
        return TEST_RESULT_PERFORMED;
    }
    const QString& powerFile = this->*m_SonarPlatform->m_PowerFile;
    if (!QFileInfo::exists(powerFile))
    {
        PrintVerbatim(QString("ERROR: Path does not exist: %1\n").arg(powerFile));
        return TEST_RESULT_FAILED;
    }
    return WriteToAttribute(powerFile, "1", Text) ? TEST_RESULT_PERFORMED : TEST_RESULT_FAILED;
}

bool CSonarTestController::CopyFirmware(const QString& Pattern) const
{
    const std::vector<std::string> files = MatchingFiles(m_FpgaFirmwareDir, Pattern);
    if (files.empty())
    {
        return false;
    }
    const int device = OpenFpgaDevice(m_TrFpga0Device);
    if (device < 0)
    {
        return false;
    }
    bool copied = true;
    for (const std::string& name : files)
    {
        copied = AppendFile(device, m_FpgaFirmwareDir + "/" + QFile::decodeName(name.c_str())) && copied;
    }
    return ::close(device) == 0 && copied;
}

int CSonarTestController::LoadFPGABinary(std::string& Text, bool CheckVersion)
{
    const char* pattern = m_SonarPlatform != nullptr ? m_SonarPlatform->m_ImagePattern : nullptr;
    QString command = "cat " + m_FpgaFirmwareDir + "/" + (pattern != nullptr ? pattern : "");
    if (m_SonarPlatform != nullptr && m_SonarPlatform->m_EnableFpgaFirst)
    {
        // Puts the FPGA into its loading state; as before, a failure here
        // shows only as a failed load or version check below.
        const int device = OpenFpgaDevice(m_TrFpga0Device);
        if (device >= 0)
        {
            WriteAll(device, ENABLE_FPGA_TEXT, std::strlen(ENABLE_FPGA_TEXT));
            ::close(device);
        }
    }
    if (pattern == nullptr)
    {
        Message("ERROR: Product not supported.\n", &Text, false, true);
    }
    if (!QFileInfo::exists(m_FpgaFirmwareDir))
    {
        Message("ERROR: Required path does not exist: " + m_FpgaFirmwareDir + "\n", &Text, false, true);
        return TEST_RESULT_FAILED;
    }
    command += " > " + m_TrFpga0Device;
    PrintVerbatim(command + "\n");
    PrintVerbatim("Loading FPGA...\n");
    // Without an image for the platform nothing is copied.
    if (pattern != nullptr && !CopyFirmware(pattern))
    {
        Message("ERROR: Failed to load FPGA with: " + command + "\n", &Text, false, true);
        return TEST_RESULT_FAILED;
    }
    if (CheckVersion && ReadSonarVersionEnsureValid(Text, nullptr, 0) != 0)
    {
        Message("ERROR: Failed to get version. FW upgrade failed.\n", &Text, false, true);
        return TEST_RESULT_FAILED;
    }
    return TEST_RESULT_PASSED;
}

int CSonarTestController::ReadSonarVersionEnsureValid(std::string& Text, CFPGAIF* Fpga, unsigned char Channel)
{
    std::unique_ptr<IOSSFactory> factory;
    std::unique_ptr<CFPGAIF> own;
    if (Fpga == nullptr)
    {
        PrintVerbatim(m_FpgaSetUpHint);
        factory = CreateFactory();
        own = CreateFpga(factory.get(), m_Platform == PLATFORM_VX570 ? Channel : 0);
        Fpga = own.get();
    }
    SWVersion_T version = {VERSION_PRESET, VERSION_PRESET};
    const KoraEventCode_T result = Fpga->GetVersion(&version);
    own.reset();
    if (result != SUCCESS)
    {
        Message("ERROR: Failed to get version.\n", &Text, false, true);
        return TEST_RESULT_FAILED;
    }
    Message(QString("Firmware Version: %1.%2\n").arg(version.m_Major).arg(version.m_Minor), &Text, false, true);
    if (version.m_Major == VERSION_NOT_LOADED || version.m_Major == VERSION_NOT_READ)
    {
        Message("ERROR: FW major version is suspicious. Ensure firmware has loaded.\n", &Text, false, true);
        return TEST_RESULT_FAILED;
    }
    return TEST_RESULT_PASSED;
}

TestResult_T CSonarTestController::BatteryVoltage(std::string& Text)
{
    return ShowFileContents(m_AdcChannel0Path, &Text);
}

TestResult_T CSonarTestController::LCDTemperature(std::string& Text)
{
    return ShowFileContents(m_AdcChannel1Path, &Text);
}

TestResult_T CSonarTestController::SensePin(std::string& Text)
{
    return ShowFileContents(m_AdcChannel4Path, &Text);
}

TestResult_T CSonarTestController::WaterTemperature(std::string& Text)
{
    if (QFileInfo::exists(m_AdcChannel2Path))
    {
        ShowFileContents(m_AdcChannel2Path, &Text);
        return TEST_RESULT_PERFORMED;
    }
    std::unique_ptr<IOSSFactory> factory = CreateFactory();
    std::unique_ptr<CFPGAIF> fpga = CreateFpga(factory.get(), 0);
    if (ReadSonarVersionEnsureValid(Text, fpga.get(), 0) != 0)
    {
        return TEST_RESULT_PERFORMED;
    }
    TRADCReadings_T readings = {0, 0, 0};
    const KoraEventCode_T result = fpga->GetADCReadings(&readings);
    if (result != SUCCESS)
    {
        PrintVerbatim(QString::asprintf("GetWaterTemp failed with return code: %d\n", static_cast<int>(result)));
        return TEST_RESULT_FAILED;
    }
    if (readings.m_Reference == 0)
    {
        Message("ADCRef is zero. Cannot calculate WaterTemperature\n", &Text, false, true);
        return TEST_RESULT_PERFORMED;
    }
    const double ratio = THERMISTOR_DIVIDER * static_cast<double>(readings.m_WaterTemperature) /
                         static_cast<double>(readings.m_Reference);
    const double temperature = -std::log((ratio - 1.0) / THERMISTOR_SCALE) / THERMISTOR_SLOPE;
    Message(QString::number(temperature, 'g', TEMPERATURE_DIGITS) + "\n", &Text, false, true);
    return TEST_RESULT_PERFORMED;
}

TestResult_T CSonarTestController::GetWaterSpeed(std::string& Text, int DurationSeconds)
{
    if (LoadFPGABinary(Text, false) == TEST_RESULT_FAILED)
    {
        return TEST_RESULT_FAILED;
    }
    PrintVerbatim(m_FpgaSetUpHint);
    std::unique_ptr<IOSSFactory> factory = CreateFactory();
    std::unique_ptr<CFPGAIF> fpga = CreateFpga(factory.get(), 0);
    FPGASpeedReading_T reading = {0, 0, 0, SPEED_SETTING_PRESET};
    // Duration 0: until the process is stopped; negative: no reading.
    const long long readings = DurationSeconds < 0 ? 0 : static_cast<long long>(DurationSeconds) + 1;
    // Only the x70 families' link counts speed; another family's facade
    // takes the call, does nothing and would show the preset count.
    const VXSounderType_T kind = fpga->GetInterfaceKind();
    if (readings > 0 && kind != PRODUCT_TYPE_VX370 && kind != PRODUCT_TYPE_VX470 && kind != PRODUCT_TYPE_VX570)
    {
        Message("ERROR: This unit has no speed counter on its FPGA link: no speed reading can be made.\n", &Text,
                false, true);
        return TEST_RESULT_FAILED;
    }
    for (long long taken = 0; DurationSeconds == 0 || taken < readings; ++taken)
    {
        const KoraEventCode_T result = fpga->GetSpeedReading(&reading);
        if (result != SUCCESS)
        {
            Message(QString("ERROR: Speed reading failed with return code: %1\n").arg(result), &Text, false, true);
            return TEST_RESULT_FAILED;
        }
        Message(QString("Speed ticks: %1\n").arg(reading.m_Count), &Text, true, true);
        Sleep(1);
    }
    return TEST_RESULT_PASSED;
}

void CSonarTestController::ShowValidArguments(std::string* Text)
{
    ReportVersion(true);
    if (Text != nullptr)
    {
        PrintVerbatim(*Text);
    }
    PrintVerbatim(OutputString(OUT_VALID_ARGUMENTS_USAGE));
    for (const char* line : USAGE_LINES)
    {
        PrintVerbatim(line);
    }
}
