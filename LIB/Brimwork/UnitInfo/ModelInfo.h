#ifndef BRIMWORK_MODEL_INFO_H
#define BRIMWORK_MODEL_INFO_H

// CModelInfo: which product this program runs on (model, platform, names,
// part number, hardware features), identified once from the kernel's
// platform device or emulated from "--model=<name>" / MFD_MODEL_TYPE, with
// the unit's software and firmware versions and its serial ports. Members
// are public: the crash report and the discovery daemon read them directly.

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

class CModelInfo
{
public:
    // 18 to 74 are models; MODEL_NONE is none.
    enum ModelType_t : int
    {
        MODEL_FIRST = 18,
        MODEL_JN68 = 20,
        MODEL_JN68_WIFI = 23,
        MODEL_JN77 = 25,
        MODEL_K7 = 40,
        MODEL_K165 = 46,
        MODEL_TZ95 = 47,
        MODEL_VKB9 = 54,
        MODEL_SKELDA = 55,
        MODEL_SKELDA7 = 56,
        MODEL_VX450C = 60,
        MODEL_VX570 = 61,
        MODEL_VX370 = 62,
        MODEL_VX470 = 63,
        MODEL_PLOVENDV = 69,
        MODEL_LAST = 74,
        MODEL_NONE = 255,
    };

    // Platform numbers (m_Platform).
    enum Platform_t : int
    {
        PLATFORM_MV = 2,
        PLATFORM_K = 3,
        PLATFORM_JN = 8,
        PLATFORM_SKELDA = 9,
        PLATFORM_VX = 10,
        PLATFORM_HX = 11,
        PLATFORM_VELMONT = 12,
        PLATFORM_UNKNOWN = 255,
    };

    // The 9-bit product code of the product table (bits 22-30 of a serial number).
    typedef uint16_t Halnet1Id_9bit;

    // Port configurations a serial port accepts (0 to 6); the display
    // application interprets them, this library only stores them.
    enum PortConfiguration_t : int
    {
        PORT_CONFIGURATION_FIRST = 0,
        PORT_CONFIGURATION_LAST = 6,
    };

    enum SerialPortId_t : unsigned
    {
        PORT_NMEA1 = 0,
        PORT_NMEA2 = 1,
        PORT_INTERNAL_GPS = 2,
    };

    enum DeviceType_t : unsigned
    {
        DEVICE_NONE = 0,
        DEVICE_SERIAL = 1,
        DEVICE_SPI = 2,
    };

    struct SerialPortInfo_t
    {
        unsigned m_PortId = PORT_NMEA1;
        std::string m_Name;        // "Port 1", "Port 2", "Internal GPS"
        std::string m_ShortName;   // "NM#1", "NM#2", "SB#G" (SiRF), "UB#G" (u-blox)
        unsigned m_Attribute1 = 0;
        unsigned m_Attribute2 = 0;
        unsigned m_DeviceType = DEVICE_NONE;
        std::string m_DevicePath;
        std::set<PortConfiguration_t> m_Configurations;
    };

    typedef std::map<std::string, ModelType_t> ModelNames_t;

    static const int16_t c_PerformanceIndexUnlimited;
    static const int16_t c_PerformanceIndexSkelda;
    static const int16_t c_PerformanceIndexVelmont;
    static const int16_t c_PerformanceIndexQuarro;
    static const int16_t c_PerformanceIndexPwSeries;
    static const int16_t c_PerformanceIndexMvKWide;
    static const int16_t c_PerformanceIndexNewJnSeries;
    static const int16_t c_PerformanceIndexKSeries;
    static const int16_t c_PerformanceIndexMvSeries;
    static const int16_t c_PerformanceIndexMinimal;

    // Capability bits of m_Capabilities.
    static const int c_CapabilityAlways = 2;
    static const int c_CapabilityModelBit = 4;

    CModelInfo();
    virtual ~CModelInfo();

    void SetModelType(ModelType_t Type);
    bool CheckModelArgument(ModelType_t& Type);
    void GetQuarroPlatformSysfsSettings();
    void GetSonarBoardType();
    bool IsVelmontDisplayInverted();
    bool IsLegacySounderFitted();
    bool VerifyHardKeySupport(unsigned short Keys) const;

    // Versions and serial ports.
    void GetSoftwareVersions();
    void ReadKernelVersion(std::string& Text);
    void GetTouchscreenSysfsSettings();
    void SetNMEA0183Ports();
    void SetInternalGPSPort();
    bool GetPortInfo(unsigned char Index, SerialPortInfo_t& Info) const;
    unsigned GetDeviceType(unsigned char Index) const;
    bool HasNMEAPort() const;
    bool GetInternalGPSPort(unsigned char& Index) const;

    // File utilities.
    bool ReadInfoFromFile(const char* Path, std::string& Text);
    bool GetModifiedTimeFromFile(const char* Path, std::string& Text);
    bool GetVersionNumberFromApp(const char* Path, unsigned& Version);
    static const char* GetLeafName(char* Path);
    static void TrimNewLine(std::string& Text);

    // Tests only: the kernel release that uname(2) gives is taken from
    // Release instead (null restores uname).
    typedef bool (*KernelReleaseSource_t)(std::string& Release);
    static void SetKernelReleaseSourceForTests(KernelReleaseSource_t Source);

    ModelType_t m_HardwareModelType;
    int m_Platform;
    ModelType_t m_ModelType;
    std::string m_SeriesName;
    std::string m_ModelName;
    std::string m_ProductId;
    unsigned m_SoftwareVersion;          // major * 100 + minor
    std::string m_SoftwareVersionText;
    std::string m_ApplicationDate;
    std::string m_BuildNumber;
    std::string m_PrimaryBootVersion;
    std::string m_SecondaryBootVersion;
    std::string m_KernelVersion;
    std::string m_OsVersion;
    std::string m_InternalGpsVersion;    // not filled by this library
    std::string m_TouchscreenVersion;
    int m_ExtraValue;                    // not filled by this library
    std::string m_NavionicsChartVersion;
    std::string m_JeppesenChartVersion;
    std::string m_Kq5ChartVersion;
    std::string m_MediaVersion;
    int m_Capabilities;
    int m_HardwareVersion;               // PCB revision, -1 unknown
    std::string m_CpuVersion;
    int m_ModelValue1;
    int m_SounderType;                   // 0 none, 1 internal, 2 Tiderun down-imaging
    int m_ModelValue2;
    int m_CpuType;                       // 1 OMAP4430, 2 OMAP4460, 0 other
    bool m_HasWifi;
    bool m_HasEthernet;
    bool m_HasCan;
    bool m_HasFlashDevice;
    bool m_HasAuxAlarm;
    int m_ModelValue3;
    int m_ModelValue4;
    int m_ModelValue5;
    int m_InternalGpsType;               // 0 none, 1 SiRF, 2 u-blox
    std::vector<SerialPortInfo_t> m_SerialPorts;
    bool m_InternalGpsFitted;            // an emulated Skelda-platform model has a GPS; cleared by the Ploven unit only
    int m_DisplayDensity;
    int m_DisplaySizeClass;
    int m_DisplayLayoutClass;
    int m_TouchType;                     // 0 none; 1 and 2 the two kinds
    uint16_t m_HardKeys;
    int m_HalnetId;
    int16_t m_ProductNumber;
    char m_ModelCode;
    int16_t m_PerformanceIndex;
    ModelNames_t m_ModelNames;

private:
    // Runs Argv[0] (looked up in PATH) with its standard error to
    // /dev/null; true and Text = the first output line without its line end
    // when it exits with 0 and printed something; otherwise Text unchanged.
    bool ExecuteShellCommand(const std::vector<std::string>& Argv, std::string& Text);
    void FillModelNames();
    void EmulateModel();
    void ApplyModelRow(ModelType_t Type);
    void ReadFirstLineOf(const std::vector<std::string>& Paths, std::string& Member);
};

#endif
