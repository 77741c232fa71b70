#include "ModelInfo.h"

#include "ELADebug.h"
#include "PlatformPaths.h"
#include "SerialNumberStandardForm.h"

#include <QCoreApplication>
#include <QString>
#include <QStringList>

#include <sysfs/libsysfs.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

const int16_t CModelInfo::c_PerformanceIndexUnlimited = -1;
const int16_t CModelInfo::c_PerformanceIndexSkelda = 5;
const int16_t CModelInfo::c_PerformanceIndexVelmont = 15;
const int16_t CModelInfo::c_PerformanceIndexQuarro = 10;
const int16_t CModelInfo::c_PerformanceIndexPwSeries = 10;
const int16_t CModelInfo::c_PerformanceIndexMvKWide = 3;
const int16_t CModelInfo::c_PerformanceIndexNewJnSeries = 2;
const int16_t CModelInfo::c_PerformanceIndexKSeries = 1;
const int16_t CModelInfo::c_PerformanceIndexMvSeries = 1;
const int16_t CModelInfo::c_PerformanceIndexMinimal = 0;

namespace
{

const char* const c_Unknown = "Unknown";
const char* const c_ModelInfoFunction = "CModelInfo";
const char* const c_ModelArgumentPrefix = "--model=";

// Per-model product data. Family values (series, platform, touch type, hard
// keys, performance index, sounder type, Wi-Fi) are the family rule's; the
// Halnet id is the product table's code of the part number.
struct ModelRow_T
{
    int m_Type;
    const char* m_Name;
    const char* m_PartNumber;
    int16_t m_ProductNumber;
    char m_ModelCode;
    int m_DisplayDensity;      // one of 140, 133, 124, 103, 98, 86
    int m_DisplaySizeClass;    // 1 to 7
    int m_DisplayLayoutClass;  // 1 to 5
    int m_Value1;              // 0 to 2
    int m_Value2;              // VX modules 3, 2 or 1; Skelda platform 2 or 3
    int m_Value3;              // 0 to 2
    int m_Value4;              // 1 only for Tz195
    int m_Value5;              // 0 to 2
    bool m_CapabilityBit;      // m_Capabilities bit value 4
};

const ModelRow_T c_ModelRows[] = {
    {18, "Jn65", "P40141", 65, 'J', 133, 2, 1, 1, 0, 0, 0, 0, true},
    {19, "Jn67", "P40142", 67, 'J', 133, 2, 1, 1, 0, 0, 0, 0, true},
    {20, "Jn68", "P40143", 68, 'J', 133, 2, 1, 1, 0, 0, 0, 0, true},
    {21, "Jn65 WiFi", "P40144", 65, 'J', 133, 2, 1, 1, 0, 1, 0, 0, true},
    {22, "Jn67 WiFi", "P40145", 67, 'J', 133, 2, 1, 1, 0, 1, 0, 0, true},
    {23, "Jn68 WiFi", "P40146", 68, 'J', 133, 2, 1, 1, 0, 1, 0, 0, true},
    {24, "Jn75", "P40162", 75, 'J', 124, 3, 2, 1, 0, 0, 0, 1, true},
    {25, "Jn77", "P40163", 77, 'J', 124, 3, 2, 1, 0, 0, 0, 1, true},
    {26, "Jn78", "P40164", 78, 'J', 124, 3, 2, 1, 0, 0, 0, 1, true},
    {27, "Jn75 WiFi", "P40165", 75, 'J', 124, 3, 2, 1, 0, 1, 0, 1, true},
    {28, "Jn77 WiFi", "P40166", 77, 'J', 124, 3, 2, 1, 0, 1, 0, 1, true},
    {29, "Jn78 WiFi", "P40167", 78, 'J', 124, 3, 2, 1, 0, 1, 0, 1, true},
    {30, "Jn95", "P40168", 95, 'J', 103, 4, 3, 2, 0, 1, 0, 1, true},
    {31, "Jn97", "P40169", 97, 'J', 103, 4, 3, 2, 0, 1, 0, 1, true},
    {32, "Jn98", "P40170", 98, 'J', 103, 4, 3, 2, 0, 1, 0, 1, true},
    {33, "Jn125", "P40171", 125, 'J', 98, 5, 4, 2, 0, 1, 0, 2, true},
    {34, "Jn127", "P40172", 127, 'J', 98, 5, 4, 2, 0, 1, 0, 2, true},
    {35, "Jn128", "P40173", 128, 'J', 98, 5, 4, 2, 0, 1, 0, 2, true},
    {36, "Mv95", "P40155", 95, 'M', 103, 4, 3, 1, 0, 2, 0, 1, false},
    {37, "Mv97", "P40156", 97, 'M', 103, 4, 3, 1, 0, 2, 0, 1, false},
    {38, "Mv125", "P40153", 125, 'M', 98, 5, 4, 2, 0, 2, 0, 2, false},
    {39, "Mv127", "P40154", 127, 'M', 98, 5, 4, 2, 0, 2, 0, 2, false},
    {40, "k7", "P40160", 7, 'K', 124, 3, 2, 0, 0, 0, 0, 0, false},
    {41, "k7D", "P40161", 7, 'K', 124, 3, 2, 0, 0, 0, 0, 0, false},
    {42, "k95", "P40151", 95, 'K', 103, 4, 3, 1, 0, 1, 0, 1, false},
    {43, "k97", "P40152", 97, 'K', 103, 4, 3, 1, 0, 1, 0, 1, false},
    {44, "k125", "P40157", 125, 'K', 98, 5, 4, 2, 0, 1, 0, 2, false},
    {45, "k127", "P40158", 127, 'K', 98, 5, 4, 2, 0, 1, 0, 2, false},
    {46, "k165", "P40159", 165, 'K', 86, 7, 5, 2, 0, 2, 0, 2, false},
    {47, "Tz95", "P40174", 95, 'T', 103, 4, 3, 1, 0, 2, 0, 1, true},
    {48, "Tz95-INV", "P40175", 95, 'T', 103, 4, 3, 1, 0, 2, 0, 1, true},
    {49, "Tz125", "P40176", 125, 'T', 98, 5, 4, 2, 0, 2, 0, 2, true},
    {50, "Tz125-INV", "P40177", 125, 'T', 98, 5, 4, 2, 0, 2, 0, 2, true},
    {51, "Tz165", "P40178", 165, 'T', 86, 6, 5, 2, 0, 2, 0, 2, true},
    {52, "Tz165-INV", "P40179", 165, 'T', 86, 6, 5, 2, 0, 2, 0, 2, true},
    {53, "Tz195", "P40180", 195, 'T', 86, 7, 5, 2, 0, 2, 1, 2, true},
    {54, "VKB-9", "P40181", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, false},
    {55, "Skelda", "P40111", 55, 'S', 140, 1, 1, 0, 2, 0, 0, 0, false},
    {56, "Skelda7", "P40112", 70, 'S', 124, 3, 2, 0, 2, 0, 0, 0, false},
    {57, "VX100", "P40101", 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, false},
    {58, "VX200", "P40102", 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, false},
    {59, "VX300", c_Unknown, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, false},
    {60, "VX450C", c_Unknown, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, false},
    {61, "VX570", "P40107", 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, false},
    {62, "VX370", "P40104", 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, false},
    {63, "VX470", "P40106", 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, false},
    {64, "Skelda4dv", "P40121", 40, 'L', 140, 1, 1, 0, 2, 0, 0, 0, false},
    {65, "Skelda4dvs", "P40122", 41, 'L', 140, 1, 1, 0, 2, 0, 0, 0, false},
    {66, "Skelda4pro", "P40124", 42, 'L', 140, 1, 1, 0, 3, 0, 0, 0, false},
    {67, "Skelda5m", "P40125", 50, 'L', 133, 2, 1, 0, 2, 0, 0, 0, false},
    {68, "Skelda5pro", "P40126", 52, 'L', 133, 2, 1, 0, 3, 0, 0, 0, false},
    {69, "Plovendv", "P40127", 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, false},
    {70, "Skelda5dvs", "P40123", 51, 'L', 133, 2, 1, 0, 2, 0, 0, 0, false},
    {71, "Hx75", "P40131", 75, 'H', 124, 3, 2, 1, 0, 1, 0, 1, true},
    {72, "Hx78", "P40132", 78, 'H', 124, 3, 2, 1, 0, 1, 0, 1, true},
    {73, "Hx98", "P40133", 98, 'H', 103, 4, 3, 2, 0, 1, 0, 1, true},
    {74, "Hx128", "P40134", 128, 'H', 98, 5, 4, 2, 0, 1, 0, 2, true},
};
static_assert(sizeof(c_ModelRows) / sizeof(c_ModelRows[0]) == CModelInfo::MODEL_LAST - CModelInfo::MODEL_FIRST + 1,
              "one row per model type");

// Family values of a model type.
struct Family_T
{
    const char* m_Series;
    int m_Platform;
    int m_TouchType;
    uint16_t m_HardKeys;
    int16_t m_PerformanceIndex;
};

const uint16_t c_AllHardKeys = 2047;

Family_T FamilyOf(int Type)
{
    if (Type <= 35)
    {
        return {"Jn Series", CModelInfo::PLATFORM_JN, 2, 16, CModelInfo::c_PerformanceIndexQuarro};
    }
    if (Type <= 39)
    {
        return {"Mv Series", CModelInfo::PLATFORM_MV, 0, c_AllHardKeys, CModelInfo::c_PerformanceIndexQuarro};
    }
    if (Type <= 46)
    {
        return {"k Series", CModelInfo::PLATFORM_K, 1, static_cast<uint16_t>(Type <= 41 ? 1566 : c_AllHardKeys),
                CModelInfo::c_PerformanceIndexQuarro};
    }
    if (Type <= 53)
    {
        return {"Tz Series", CModelInfo::PLATFORM_VELMONT, 2, 16, CModelInfo::c_PerformanceIndexVelmont};
    }
    if (Type == 54)
    {
        return {"Tz Series", CModelInfo::PLATFORM_VELMONT, 0, c_AllHardKeys, CModelInfo::c_PerformanceIndexSkelda};
    }
    if (Type <= 56)
    {
        return {"Skelda", CModelInfo::PLATFORM_SKELDA, 0, 1560, CModelInfo::c_PerformanceIndexSkelda};
    }
    if (Type <= 63)
    {
        return {"Vorlune Sonar Module", CModelInfo::PLATFORM_VX, 0, c_AllHardKeys,
                CModelInfo::c_PerformanceIndexSkelda};
    }
    if (Type <= 70)
    {
        return {"Skelda", CModelInfo::PLATFORM_SKELDA, 0, 1432, CModelInfo::c_PerformanceIndexSkelda};
    }
    return {"Hx Series", CModelInfo::PLATFORM_HX, 2, c_AllHardKeys, CModelInfo::c_PerformanceIndexQuarro};
}

int SounderTypeOf(int Type)
{
    if (Type <= 35)
    {
        return (Type - CModelInfo::MODEL_FIRST) % 3;
    }
    if (Type <= 46)
    {
        return (Type == 37 || Type == 39 || Type == 41 || Type == 43 || Type == 45) ? 1 : 0;
    }
    if (Type <= 54 || (Type >= 57 && Type <= 63))
    {
        return 0;
    }
    if (Type >= 71)
    {
        return Type == 71 ? 0 : 2;
    }
    return Type == 67 ? 0 : 2; // the Skelda platform and the Ploven unit
}

// 1 sets Wi-Fi, 0 clears it, -1 keeps what was detected.
int WifiRuleOf(int Type)
{
    if ((Type >= 21 && Type <= 23) || (Type >= 27 && Type <= 29) || (Type >= 36 && Type <= 53) || Type == 66 ||
        Type == 68 || Type == 69 || Type >= 71)
    {
        return 1;
    }
    if (Type == 55 || Type == 56 || Type == 64 || Type == 65 || Type == 67 || Type == 70)
    {
        return 0;
    }
    return -1;
}

bool Exists(const std::string& Path)
{
    struct stat status;
    return ::stat(Path.c_str(), &status) == 0;
}

// An attribute's text as the kernel gives it (with its trailing newline);
// false when the attribute cannot be opened or read.
bool ReadAttribute(const std::string& Device, const char* Name, std::string& Value)
{
    const std::string path = Device + "/" + Name;
    struct sysfs_attribute* attribute = sysfs_open_attribute(path.c_str());
    if (attribute == nullptr)
    {
        return false;
    }
    const bool read = sysfs_read_attribute(attribute) == 0 && attribute->value != nullptr;
    if (read)
    {
        Value.assign(attribute->value, attribute->len);
    }
    sysfs_close_attribute(attribute);
    return read;
}

// A whole decimal number, optionally followed by line ends; false for
// anything else (an empty text, signs with nothing after, trailing text).
bool ParseDecimal(std::string Text, long& Value)
{
    CModelInfo::TrimNewLine(Text);
    if (Text.empty())
    {
        return false;
    }
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(Text.c_str(), &end, 10);
    if (errno != 0 || end == Text.c_str() || *end != '\0')
    {
        return false;
    }
    Value = value;
    return true;
}

// Internal GPS receiver of the platform device: 2 u-blox, 1 SiRF, 0 none.
int GpsTypeOf(const std::string& Device)
{
    if (std::getenv("HARDWARE_DISABLE_INTERNAL_GPS") != nullptr)
    {
        return 0;
    }
    std::string value;
    if (ReadAttribute(Device, "gps_id", value))
    {
        if (strncasecmp(value.c_str(), "UBLOX", 5) == 0)
        {
            return 2;
        }
        return strncasecmp(value.c_str(), "SIRF", 4) == 0 ? 1 : 0;
    }
    if (ReadAttribute(Device, "gps_spi_mode", value))
    {
        CModelInfo::TrimNewLine(value);
        return value == "0" ? 2 : value == "1" ? 1 : 0;
    }
    return 0;
}

// CPU revision text with the top clock ("OMAP4460 ES1.1 - 1.2GHz"), or "Unknown".
std::string CpuVersionOf(const std::string& Device)
{
    std::string version;
    if (!ReadAttribute(Device, "cpu_revision", version))
    {
        return c_Unknown;
    }
    CModelInfo::TrimNewLine(version);
    std::string frequency;
    long kHz = 0;
    const std::string cpufreq = CPlatformPaths::Path(CPlatformPaths::ROOT_SYS, "/devices/system/cpu/cpu0/cpufreq");
    if (ReadAttribute(cpufreq, "cpuinfo_max_freq", frequency) && ParseDecimal(frequency, kHz))
    {
        char clock[32];
        if (kHz < 1000000)
        {
            std::snprintf(clock, sizeof(clock), " - %0.0fMHz", static_cast<double>(kHz) / 1000.0);
        }
        else
        {
            std::snprintf(clock, sizeof(clock), " - %0.1fGHz", static_cast<double>(kHz) / 1000000.0);
        }
        version += clock;
    }
    return version;
}

// The model type of a product_id text; MODEL_NONE when it names none. The
// Jn rows pick by sounder type 0, 1, 2 and by Wi-Fi.
int ModelOfProductId(const std::string& Id, int SounderType, bool HasWifi, bool Inverted)
{
    const int sounder = (SounderType >= 0 && SounderType <= 2) ? SounderType : 0;
    const int withSounder = SounderType == 1 ? 1 : 0;
    struct Plain_T
    {
        const char* m_Id;
        int m_Type;
    };
    static const Plain_T plain[] = {
        {"K16\n", 46}, {"HX9\n", 73}, {"HX12\n", 74}, {"Skelda\n", 55}, {"Skelda7\n", 56}, {"Tz195\n", 53},
        {"Velmont Keyboard\n", 54}, {"VX100\n", 57}, {"VX200\n", 58}, {"Lumeko5pro\n", 68}, {"Skelda5pro\n", 68},
        {"Lumeko5m\n", 67}, {"Skelda5m\n", 67}, {"Lumeko4pro\n", 66}, {"Skelda4pro\n", 66}, {"Lumeko4dv\n", 64},
        {"Skelda4dv\n", 64}, {"Lumeko4dvs\n", 65}, {"Skelda4dvs\n", 65}, {"Lumeko5dvs\n", 70},
        {"Skelda5dvs\n", 70}, {"Plovendv\n", 69},
    };
    if (Id == "Jn6\n")
    {
        return 18 + sounder + (HasWifi ? 3 : 0);
    }
    if (Id == "Jn7\n")
    {
        return 24 + sounder + (HasWifi ? 3 : 0);
    }
    if (Id == "Jn9\n")
    {
        return 30 + sounder;
    }
    if (Id == "Jn12\n")
    {
        return 33 + sounder;
    }
    if (Id == "K7\n" || Id == "K9\n" || Id == "K12\n")
    {
        return (Id == "K7\n" ? 40 : Id == "K9\n" ? 42 : 44) + withSounder;
    }
    if (Id == "HX7\n")
    {
        return SounderType == 2 ? 72 : 71;
    }
    if (Id == "Mv9\n" || Id == "Mv12\n")
    {
        return (Id == "Mv9\n" ? 36 : 38) + withSounder;
    }
    if (Id == "Tz95\n" || Id == "Tz125\n" || Id == "Tz165\n")
    {
        return (Id == "Tz95\n" ? 47 : Id == "Tz125\n" ? 49 : 51) + (Inverted ? 1 : 0);
    }
    for (const Plain_T& row : plain)
    {
        if (Id == row.m_Id)
        {
            return row.m_Type;
        }
    }
    return CModelInfo::MODEL_NONE;
}

}

CModelInfo::CModelInfo()
    : m_HardwareModelType(MODEL_NONE), m_Platform(PLATFORM_UNKNOWN), m_ModelType(MODEL_NONE), m_SeriesName(c_Unknown),
      m_ModelName(c_Unknown), m_ProductId(c_Unknown), m_SoftwareVersion(0), m_SoftwareVersionText("0.0"),
      m_ExtraValue(0), m_Capabilities(0), m_HardwareVersion(-1), m_ModelValue1(1), m_SounderType(0), m_ModelValue2(0),
      m_CpuType(0), m_HasWifi(false), m_HasEthernet(false), m_HasCan(false), m_HasFlashDevice(false),
      m_HasAuxAlarm(false), m_ModelValue3(0), m_ModelValue4(0), m_ModelValue5(0), m_InternalGpsType(0),
      m_InternalGpsFitted(true), m_DisplayDensity(0), m_DisplaySizeClass(0), m_DisplayLayoutClass(0), m_TouchType(0),
      m_HardKeys(0), m_HalnetId(0), m_ProductNumber(0), m_ModelCode(0),
      m_PerformanceIndex(c_PerformanceIndexQuarro)
{
    FillModelNames();
    GetQuarroPlatformSysfsSettings();
    if (CheckModelArgument(m_ModelType))
    {
        EmulateModel();
        return;
    }
    if (m_HardwareModelType != MODEL_NONE)
    {
        m_ModelType = m_HardwareModelType;
        SetModelType(m_HardwareModelType);
        if (m_Platform == PLATFORM_SKELDA)
        {
            m_HasEthernet = false;
        }
        SetInternalGPSPort();
        return;
    }
    ELADebugEx(ELA_INFO, __FILE__, __LINE__, c_ModelInfoFunction, "Unable to determine unit type, assuming we are an k7");
    m_ModelType = MODEL_K7;
    EmulateModel();
}

CModelInfo::~CModelInfo() {}

void CModelInfo::FillModelNames()
{
    for (const ModelRow_T& row : c_ModelRows)
    {
        if (row.m_Type != MODEL_SKELDA && row.m_Type != MODEL_SKELDA7)
        {
            m_ModelNames[row.m_Name] = static_cast<ModelType_t>(row.m_Type);
        }
    }
    static const std::pair<const char*, int> aliases[] = {
        {"SK_55", 55},      {"SK_6", 55},       {"SK_7", 56},        {"Jn3_6", 18},       {"Jn3_6D", 19},
        {"Mv3_9", 36},      {"Mv3_9D", 37},     {"Mv3_12", 38},      {"Mv3_12D", 39},     {"k3_7", 40},
        {"k3_7D", 41},      {"k3_9", 42},       {"k3_9D", 43},       {"k3_12", 44},       {"k3_12D", 45},
        {"k3_16", 46},      {"Lumeko4dv", 64},  {"Lumeko4dvs", 65},  {"Lumeko4pro", 66},  {"Lumeko5m", 67},
        {"Lumeko5pro", 68}, {"Lumeko5dvs", 70},
    };
    for (const auto& alias : aliases)
    {
        m_ModelNames[alias.first] = static_cast<ModelType_t>(alias.second);
    }
}

void CModelInfo::EmulateModel()
{
    ELADebugEx(ELA_INFO, __FILE__, __LINE__, c_ModelInfoFunction, "USING EMULATED MODEL TYPE (%d)", static_cast<int>(m_ModelType));
    SetModelType(m_ModelType);
    switch (m_Platform)
    {
    case PLATFORM_MV:
    case PLATFORM_JN:
    case PLATFORM_HX:
        m_InternalGpsType = 2;
        break;
    case PLATFORM_K:
        m_InternalGpsType = m_ModelType == MODEL_K165 ? 0 : 2;
        break;
    case PLATFORM_SKELDA:
        m_InternalGpsType = m_InternalGpsFitted ? 2 : 0;
        break;
    default:
        m_InternalGpsType = 0;
        break;
    }
    m_HardwareVersion = -1;
    m_HasEthernet = m_Platform != PLATFORM_SKELDA;
    m_HasCan = m_Platform != PLATFORM_SKELDA;
    m_HasAuxAlarm = m_Platform == PLATFORM_VELMONT;
    SetInternalGPSPort();
}

bool CModelInfo::CheckModelArgument(ModelType_t& Type)
{
    bool found = false;
    const size_t prefixLength = std::strlen(c_ModelArgumentPrefix);
    if (QCoreApplication::instance() != nullptr)
    {
        const QStringList arguments = QCoreApplication::arguments();
        for (const QString& argument : arguments)
        {
            const std::string text = argument.toStdString();
            if (text.compare(0, prefixLength, c_ModelArgumentPrefix) != 0)
            {
                continue;
            }
            const std::string name = text.substr(prefixLength);
            const ModelNames_t::const_iterator known = m_ModelNames.find(name);
            if (known != m_ModelNames.end())
            {
                Type = known->second;
                found = true;
            }
            else
            {
                ELADebugEx(ELA_FATAL, __FILE__, __LINE__, c_ModelInfoFunction, "Unrecognized model name %s requested!",
                           name.c_str());
                found = false;
            }
        }
    }
    const char* variable = std::getenv("MFD_MODEL_TYPE");
    if (!found && variable != nullptr)
    {
        ELADebugEx(ELA_INFO, __FILE__, __LINE__, c_ModelInfoFunction, "MODEL=%s", variable);
        const ModelNames_t::const_iterator known = m_ModelNames.find(variable);
        if (known != m_ModelNames.end())
        {
            ELADebugEx(ELA_DEBUG, __FILE__, __LINE__, c_ModelInfoFunction, "MODELTYPE=%d", static_cast<int>(known->second));
            Type = known->second;
            found = true;
        }
    }
    return found;
}

void CModelInfo::GetQuarroPlatformSysfsSettings()
{
    std::string device = CPlatformPaths::Path(CPlatformPaths::ROOT_SYS, "/devices/platform/quarro");
    if (!Exists(device))
    {
        device = CPlatformPaths::Path(CPlatformPaths::ROOT_SYS, "/devices/platform/skelda");
        if (!Exists(device))
        {
            m_InternalGpsType = 0;
            m_HardwareModelType = MODEL_NONE;
            m_HardwareVersion = -1;
            m_HasEthernet = true;
            return;
        }
    }

    std::string value;
    m_InternalGpsType = GpsTypeOf(device);

    long number = 0;
    const bool revision = ReadAttribute(device, "pcb_revision", value) && ParseDecimal(value, number);
    m_HardwareVersion = revision ? static_cast<int>(number) : -1;

    m_CpuVersion = CpuVersionOf(device);

    m_HasEthernet = Exists(CPlatformPaths::Path(CPlatformPaths::ROOT_SYS, "/class/net/eth0"));
    m_HasWifi = Exists(CPlatformPaths::Path(CPlatformPaths::ROOT_SYS, "/class/net/wlan0"));
    m_HasCan = Exists(CPlatformPaths::Path(CPlatformPaths::ROOT_SYS, "/class/net/can0"));
    m_HasAuxAlarm = Exists(device + "/aux_alarm");

    std::string module;
    ReadAttribute(device, "module_id", module);
    if (module == "500W Sounder\n")
    {
        m_SounderType = 1;
    }
    else if (module == "Tiderun\n")
    {
        m_SounderType = 2;
    }
    else
    {
        m_SounderType = IsLegacySounderFitted() ? 1 : 0;
    }

    if (ReadAttribute(device, "product_id", value))
    {
        if (value == "ZI345\n")
        {
            GetSonarBoardType();
        }
        else
        {
            const int type = ModelOfProductId(value, m_SounderType, m_HasWifi,
                                              value.compare(0, 2, "Tz") == 0 && IsVelmontDisplayInverted());
            if (type != MODEL_NONE)
            {
                m_HardwareModelType = static_cast<ModelType_t>(type);
            }
        }
    }

    if (m_CpuVersion.find("OMAP4430") != std::string::npos)
    {
        m_CpuType = 1;
    }
    else if (m_CpuVersion.find("OMAP4460") != std::string::npos)
    {
        m_CpuType = 2;
    }
    else
    {
        m_CpuType = 0;
    }
}

void CModelInfo::GetSonarBoardType()
{
    m_HardwareModelType = MODEL_NONE;
    std::string text;
    long strap = 0;
    const std::string path =
        CPlatformPaths::Path(CPlatformPaths::ROOT_SYS, "/devices/platform/omap/ti_tscadc/tiadc/iio:device0/in_voltage1_raw");
    if (!ReadInfoFromFile(path.c_str(), text) || !ParseDecimal(text, strap))
    {
        return;
    }
    // Strap voltage bands of the ZI345 board (ADC counts, bounds inclusive).
    if (strap >= 64 && strap <= 361)
    {
        m_HardwareModelType = MODEL_VX470;
    }
    else if (strap >= 362 && strap <= 617)
    {
        m_HardwareModelType = MODEL_VX370;
    }
    else if (strap >= 618 && strap <= 866)
    {
        m_HardwareModelType = MODEL_VX570;
    }
}

bool CModelInfo::IsVelmontDisplayInverted()
{
    std::string line;
    const std::string path = CPlatformPaths::Path(CPlatformPaths::ROOT_PROC, "/cmdline");
    return ReadInfoFromFile(path.c_str(), line) && line.find("velmont.orientation=2") != std::string::npos;
}

bool CModelInfo::IsLegacySounderFitted()
{
    return Exists(CPlatformPaths::Path(CPlatformPaths::ROOT_TMP, "/SonarFPGALoaded"));
}

bool CModelInfo::VerifyHardKeySupport(unsigned short Keys) const
{
    return (Keys & m_HardKeys) == Keys;
}

void CModelInfo::SetModelType(ModelType_t Type)
{
    m_ModelType = Type;
    GetSoftwareVersions();
    m_PerformanceIndex = c_PerformanceIndexQuarro;
    m_Capabilities = c_CapabilityAlways;
    m_HasFlashDevice = Exists(CPlatformPaths::Root(CPlatformPaths::ROOT_MTD0));
    if (Type >= MODEL_FIRST && Type <= MODEL_LAST)
    {
        ApplyModelRow(Type);
    }
    else
    {
        m_SeriesName = c_Unknown;
        m_ModelName = c_Unknown;
        m_ProductId = c_Unknown;
        m_HalnetId = 0;
        m_ProductNumber = 0;
        m_ModelCode = 0;
        m_TouchType = 0;
        m_ModelValue3 = 0;
        m_ModelValue5 = 0;
        m_DisplayLayoutClass = 3;
        ELADebugEx(ELA_FATAL, __FILE__, __LINE__, c_ModelInfoFunction, "Unknown Model Type %d", static_cast<int>(Type));
    }
    GetTouchscreenSysfsSettings();
    SetNMEA0183Ports();
}

void CModelInfo::ApplyModelRow(ModelType_t Type)
{
    const ModelRow_T& row = c_ModelRows[Type - MODEL_FIRST];
    m_ModelName = row.m_Name;
    m_ProductId = row.m_PartNumber;
    m_SounderType = SounderTypeOf(Type);
    m_ModelValue2 = row.m_Value2;
    const int wifi = WifiRuleOf(Type);
    if (wifi >= 0)
    {
        m_HasWifi = wifi == 1;
    }
    if (Type == MODEL_PLOVENDV)
    {
        // The Ploven unit sits on whatever platform it was found on; it is
        // the one model without an internal GPS fitted.
        m_InternalGpsFitted = false;
        return;
    }
    const Family_T family = FamilyOf(Type);
    m_SeriesName = family.m_Series;
    m_Platform = family.m_Platform;
    m_TouchType = family.m_TouchType;
    m_HardKeys = family.m_HardKeys;
    m_PerformanceIndex = family.m_PerformanceIndex;
    // Keyboard and sonar modules carry no Halnet id of their own.
    const bool noDisplay = Type == MODEL_VKB9 || (Type >= 57 && Type <= 63);
    m_HalnetId = noDisplay ? 0 : SerialNumberStandardForm::LookupProductCode(row.m_PartNumber);
    m_ProductNumber = row.m_ProductNumber;
    m_ModelCode = row.m_ModelCode;
    m_DisplayDensity = row.m_DisplayDensity;
    m_DisplaySizeClass = row.m_DisplaySizeClass;
    m_DisplayLayoutClass = row.m_DisplayLayoutClass;
    m_ModelValue1 = row.m_Value1;
    m_ModelValue3 = row.m_Value3;
    m_ModelValue4 = row.m_Value4;
    m_ModelValue5 = row.m_Value5;
    if (row.m_CapabilityBit)
    {
        m_Capabilities |= c_CapabilityModelBit;
    }
}
