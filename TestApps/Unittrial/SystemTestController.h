#ifndef SYSTEM_TEST_CONTROLLER_H
#define SYSTEM_TEST_CONTROLLER_H

// Unittrial's controller: writes and reads back the unit's identity and
// calibration files, reads versions, temperatures and the battery voltage,
// switches the Wi-Fi and Bluetooth markers. Each command method returns its
// TestResult_T value.

#include "TestControllerBase.h"

#include <cstdint>
#include <functional>
#include <string>

// Reads channel Channel of the GPADC device Device into Raw; false, with
// *Reason saying why, when the device cannot be opened or read or the
// driver reports that it made no reading.
typedef std::function<bool(const QString& Device, unsigned Channel, uint16_t& Raw, QString* Reason)> GpadcReader_T;

// The TI twl6030 GPADC driver's request (ioctl 0x6000).
bool ReadTwl6030Gpadc(const QString& Device, unsigned Channel, uint16_t& Raw, QString* Reason);

class CSystemTestController : public TestControllerBase
{
public:
    explicit CSystemTestController(const TestControllerSeams_T& Seams = TestControllerSeams_T(),
                                   GpadcReader_T GpadcReader = ReadTwl6030Gpadc);

    void ShowValidArguments(std::string* text) override;

    int ReadIPAddress(std::string* text);
    int WriteIPAddress(std::string* text, const char* address);
    int ReadBatteryVoltage(std::string* text);
    int ReadBTMACAddress(std::string* text);
    int WriteBTMACAddress(std::string* text, const char* address);
    int ReadMACAddress(std::string* text);
    int WriteMACAddress(std::string* text, const char* address);
    int WriteSerialNumber(std::string* text, const QString& productCode, const QString& serialNumber);
    int ForceSerialNumber(std::string* text, const char* productCode, const char* serialNumber);
    int StoreSerialNumber(std::string* text, const QString& productCode, const QString& serialNumber);
    int ReadSerialNumber(std::string* text);
    int ReadApplicationVersionNumber(std::string* text);
    int ReadCartographyVersionNumber(std::string* text);
    int ReadOperatingSystemVersionNumber(std::string* text);
    int ReadFactoryCode(std::string* text);
    int ReadFateTimeDatePass(std::string* text);
    int ReadEOLTimeDatePass(std::string* text);
    int WriteFateTimeDatePass(std::string* text, const char* value);
    int WriteEOLTimeDatePass(std::string* text, const char* value);
    int WriteFactoryCode(std::string* text, const char* value);
    int Check_mmcblk0p11(std::string* text);
    // Thermistor calibration: test temperature, the constants of channels 1,
    // 4, 5 (NO_CHANNEL_5: none) and 6, and whether an existing file may be
    // overwritten.
    int WriteTempCalConstants(std::string* text, double testTemperature, double constant1, double constant4,
                              double constant5, double constant6, bool overwrite);
    int WriteTempOffsetSKN7(std::string* text, double referenceTemperature, double thermistorErrorOffset);
    int ReadTempCalConstants(std::string* text);
    int ReadTemperatures(std::string* text);
    int DisableWiFi(std::string* text);
    int EnableWiFi(std::string* text);
    int DisableBlueTooth(std::string* text);
    int EnableBlueTooth(std::string* text);
    int ReadKernelVersion(std::string* text);

    int WriteValue(std::string& text, const char* value, const QString& fileName);

    // Degrees Celsius of the unit's thermistor from a 12-bit ADC reading;
    // +inf at 4095 and above, NaN where the divider gives a negative resistance.
    static double CelciusFromADC(int counts);
    static double ConvertToResistance_Kohms(int counts, double pullUpOhms, double fixedOhms);

    // Battery millivolts from a raw GPADC reading on Platform.
    static int BatteryMillivolts(uint16_t raw, ProductId_T platform);

    static constexpr double NO_CHANNEL_5 = 999.0;
    static const unsigned GPADC_BATTERY_CHANNEL = 2;
    static const std::size_t VALUE_LENGTH_LIMIT = 300;  // characters; longer values are refused

private:
    int WriteAddress(std::string* text, const char* address, const char* fileName);
    // WriteValue for a command given no text: its messages are printed.
    int WriteValueFile(std::string* text, const char* value, const char* fileName);
    QString ConfigFile(const char* fileName) const { return m_ConfigDir + "/" + fileName; }

    GpadcReader_T m_GpadcReader;
};

#endif
