/*
 * Carries out the system commands of a test program: reading and writing unit data files,
 * measuring battery voltage, calibrating temperatures and printing the usage text. Commands append
 * their messages to the caller's text and return a TEST_RESULT value. Writers check their input
 * first, then call EnableConfigFileSystem, write and verify the file, and call
 * ProtectConfigFileSystem whether or not the write succeeded. Readers mostly hand a path to
 * ShowFileContents or a command line to RunArguments. Some diagnostics go straight to standard
 * output and therefore do not appear in the text.
 */
#include "SystemTestController.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace
{

const unsigned long TWL6030_GPADC_IOCTL = 0x6000;

// The driver's request record: it fills m_Result with the raw reading.
struct Twl6030GpadcRequest_T
{
    // The driver receives a pointer to this record, so the order and width of the fields are part
    // of its interface and must not change.
    int32_t m_Channel;
    int32_t m_Status;
    uint16_t m_Result;
};

// Thermistor divider of the unit: 1.8 V reference, 12-bit ADC, 10 kOhm pull-up,
// 470 Ohm in series; 37.255 kOhm and 0.045 /degree describe the thermistor.
const double ADC_FULL_SCALE = 4095.0;
const double ADC_REFERENCE_VOLTS = 1.8;
const double PULL_UP_OHMS = 10000.0;
const double SERIES_OHMS = 470.0;
const double THERMISTOR_R0_KOHMS = 37.255;
const double THERMISTOR_SLOPE = 0.045;

// Refusal limits of the 7-inch fishfinder offset, in whole degrees.
const double LARGEST_UNIT_DIFFERENCE = 13.0;
const double LARGEST_OFFSET = 10.0;

// Fields of the temperature tool's comma-separated output: channels 1, 4, 5 and 6.
const int TOOL_FIELD_CHANNEL_1 = 0;
const int TOOL_FIELD_CHANNEL_4 = 1;
const int TOOL_FIELD_CHANNEL_5 = 2;
const int TOOL_FIELD_CHANNEL_6 = 3;
// The field positions above also index the readings array of WriteTempCalConstants, so this count
// must stay larger than the highest of them.
const int TOOL_FIELDS_NEEDED = 4;

// Declared apart from its definition to carry the attribute, which lets the compiler check the
// arguments against the format string.
std::string FormatText(const char* Format, ...) __attribute__((format(printf, 1, 2)));

// Formats in two passes: the first only measures, the second writes. A text of 5 characters gets a
// buffer of 6 for the terminating NUL and is then cut back to 5. A formatting error or an empty
// result gives an empty string.
std::string FormatText(const char* Format, ...)
{
    va_list arguments;
    va_start(arguments, Format);
    va_list again;
    // The measuring pass uses up its argument list, so the writing pass needs a copy taken
    // beforehand.
    va_copy(again, arguments);
    const int length = std::vsnprintf(nullptr, 0, Format, arguments);
    va_end(arguments);
    std::string text;
    if (length > 0)
    {
        text.resize(static_cast<size_t>(length) + 1);
        std::vsnprintf(&text[0], text.size(), Format, again);
        text.resize(static_cast<size_t>(length));
    }
    va_end(again);
    return text;
}

QByteArray Bytes(const std::string& Text)
{
    // Passing the length keeps NUL bytes inside the text, where a plain C string conversion would
    // stop at the first.
    return QByteArray(Text.data(), static_cast<int>(Text.size()));
}

// The reading of field Index: one finite number, blanks around it allowed.
// Anything else is no reading, never 0 degrees.
bool ToolField(const QStringList& Fields, int Index, double& Value)
{
    // The caller must have checked that the field exists. Trimming also removes the line end that
    // follows the last field of the output.
    const QByteArray text = Fields.at(Index).trimmed().toLatin1();
    if (text.isEmpty())
    {
        return false;
    }
    char* end = nullptr;
    Value = std::strtod(text.constData(), &end);
    // The number must reach the end of the text: "12.5" is accepted, "12.5C" is not. strtod also
    // understands "nan" and "inf", which the finite test refuses. Value may already have been
    // overwritten when this returns false.
    return end == text.constData() + text.size() && std::isfinite(Value);
}

}

// Raw is set only on success and *Reason only on failure; Reason must not be null. A reading
// counts only if the device opens, the ioctl succeeds and the driver's own status is 0.
bool ReadTwl6030Gpadc(const QString& Device, unsigned Channel, uint16_t& Raw, QString* Reason)
{
    // The driver's device only: never a FIFO (an open would wait) nor a
    // file planted at its name.
    const FileIO::Opened_T device =
        TestControllerBase::OpenUnitFile("GPADC device", Device, O_RDWR, 0, FileIO::KIND_DEVICE);
    if (!device.Opened())
    {
        *Reason = Device + " cannot be opened: " + QString::fromLocal8Bit(std::strerror(device.m_Error));
        return false;
    }
    Twl6030GpadcRequest_T request = {static_cast<int32_t>(Channel), 0, 0};
    if (::ioctl(device.m_Fd.Get(), TWL6030_GPADC_IOCTL, &request) < 0)
    {
        *Reason = "the GPADC driver refused the reading: " + QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    if (request.m_Status != 0)
    {
        *Reason = QString("the GPADC driver reported status %1").arg(request.m_Status);
        return false;
    }
    Raw = request.m_Result;
    return true;
}

// The GPADC reader is passed in, so ReadBatteryVoltage can be run with a substitute where there is
// no such device.
CSystemTestController::CSystemTestController(const TestControllerSeams_T& Seams, GpadcReader_T GpadcReader)
    : TestControllerBase(Seams), m_GpadcReader(std::move(GpadcReader))
{
}

int CSystemTestController::ReadIPAddress(std::string* text)
{
    return ShowFileContents(ConfigFile("EthernetIPAddress"), text);
}

int CSystemTestController::WriteIPAddress(std::string* text, const char* address)
{
    const QString value = QString::fromLatin1(address);
    if (!MatchesWhole("[0-9]{1,3}\\.[0-9]{1,3}\\.[0-9]{1,3}\\.[0-9]{1,3}", value))
    {
        Message(OutputString(OUT_IP_ADDRESS_FORMAT), text, false, true);
        return TEST_RESULT_FAILED;
    }
    // Reached only with an address of the right form, so a refused one never makes the
    // configuration writable.
    const QString path = EnableConfigFileSystem("EthernetIPAddress", text);
    const bool verified = WriteToFileAndVerifyWrite(path, value.toLatin1() + "/24", text);
    ProtectConfigFileSystem();
    return verified ? TEST_RESULT_PERFORMED : TEST_RESULT_FAILED;
}

// One count is 12 mV on the three platforms named here and 20.5 mV on the others. The latter is
// computed in integers and drops the half: 601 counts give 123205 / 10 = 12320 mV. The largest raw
// value, 65535, stays well within int.
int CSystemTestController::BatteryMillivolts(uint16_t raw, ProductId_T platform)
{
    if (platform == PLATFORM_JN7 || platform == PLATFORM_JN6 || platform == PLATFORM_K7)
    {
        return raw * 12;
    }
    return raw * 205 / 10;
}

int CSystemTestController::ReadBatteryVoltage(std::string* text)
{
    uint16_t raw = 0;
    QString reason;
    // The reader has to fill in the reason when it fails, as the message is built from it.
    if (!m_GpadcReader(m_GpadcDevice, GPADC_BATTERY_CHANNEL, raw, &reason))
    {
        Message("ERROR: Battery voltage not measured: " + reason + ".\n", text, false, true);
        return TEST_RESULT_FAILED;
    }
    // A powered unit's battery input never reads 0: the request's result
    // is 0 until the driver fills it, so 0 is a reading that was not made.
    if (raw == 0)
    {
        Message("ERROR: Battery voltage not measured: the GPADC reading is 0.\n", text, false, true);
        return TEST_RESULT_FAILED;
    }
    const int millivolts = BatteryMillivolts(raw, GetProductId());
    // Six significant digits without trailing zeros: 12320 mV prints as 12.32V, 12000 mV as 12V.
    Message("Voltage: " + QString::number(millivolts / 1000.0, 'g', 6) + "V\n", text, false, true);
    return TEST_RESULT_PASSED;
}

int CSystemTestController::ReadBTMACAddress(std::string* text)
{
    return ShowFileContents(ConfigFile("BluetoothMACAddress"), text);
}

int CSystemTestController::WriteBTMACAddress(std::string* text, const char* address)
{
    return WriteAddress(text, address, "BluetoothMACAddress");
}

int CSystemTestController::ReadMACAddress(std::string* text)
{
    return ShowFileContents(ConfigFile("EthernetMACAddress"), text);
}

int CSystemTestController::WriteMACAddress(std::string* text, const char* address)
{
    return WriteAddress(text, address, "EthernetMACAddress");
}

int CSystemTestController::WriteAddress(std::string* text, const char* address, const char* fileName)
{
    const QString group = "[abcdefABCDEF1234567890]{1,2}";
    // Six groups of one or two hexadecimal digits with colons between them. The address is stored
    // as typed: neither letter case nor a missing leading zero is evened out.
    const QString pattern = QStringList({group, group, group, group, group, group}).join("\\:");
    if (!MatchesWhole(pattern.toLatin1().constData(), QString::fromLatin1(address)))
    {
        Message(OutputString(OUT_MAC_ADDRESS_FORMAT), text, false, true);
        return TEST_RESULT_FAILED;
    }
    return WriteValueFile(text, address, fileName);
}

// WriteValue needs a text to append to. Without one from the caller, the messages are collected
// here and printed instead, so they are not lost.
int CSystemTestController::WriteValueFile(std::string* text, const char* value, const char* fileName)
{
    if (text != nullptr)
    {
        return WriteValue(*text, value, fileName);
    }
    std::string messages;
    const int result = WriteValue(messages, value, fileName);
    PrintVerbatim(messages);
    return result;
}

int CSystemTestController::WriteValue(std::string& text, const char* value, const QString& fileName)
{
    const std::string content(value);
    // The limit itself is already too long: the longest accepted value has VALUE_LENGTH_LIMIT - 1
    // bytes. The test comes before the configuration is made writable. The value must not be null.
    if (content.size() >= VALUE_LENGTH_LIMIT)
    {
        Message(OutputString(OUT_TOO_MANY_CHARACTERS), &text, false, true);
        return TEST_RESULT_FAILED;
    }
    const QString path = EnableConfigFileSystem(fileName, &text);
    // The contents are compared only after a successful write; a failed write already decides the
    // result.
    const bool verified = WriteToFile(path, Bytes(content), &text) && CheckFileContents(path, Bytes(content), &text);
    ProtectConfigFileSystem();
    return verified ? TEST_RESULT_PERFORMED : TEST_RESULT_FAILED;
}

// Stores the pair only if the product code suits the unit. On refusal the product code, and the
// Quarro type where its file can be read, go to standard output as a help for the operator.
// ForceSerialNumber reaches the same storing step without this check.
int CSystemTestController::WriteSerialNumber(std::string* text, const QString& productCode,
                                             const QString& serialNumber)
{
    if (AppropriateValidSerialNumber(text, productCode, serialNumber) == TEST_RESULT_FAILED)
    {
        std::printf("Unknown or invalid Product ID. \n Product ID: %s\n", Latin1(productCode).c_str());
        QByteArray quarroProductId;
        // Takes the messages of the attempt below, so a unit without that file gets no extra error
        // in its report.
        std::string dropped;
        if (GetFileContents(m_QuarroProductIdPath, quarroProductId, &dropped) == TEST_RESULT_PERFORMED)
        {
            std::printf("MFD type: Quarro %s\n", Latin1(UpToNul(quarroProductId)).c_str());
        }
        std::fflush(stdout);
        return TEST_RESULT_FAILED;
    }
    return StoreSerialNumber(text, productCode, serialNumber);
}

int CSystemTestController::ForceSerialNumber(std::string* text, const char* productCode, const char* serialNumber)
{
    return StoreSerialNumber(text, QString::fromLatin1(productCode), QString::fromLatin1(serialNumber));
}

int CSystemTestController::StoreSerialNumber(std::string* text, const QString& productCode,
                                             const QString& serialNumber)
{
    // Code and number share one line with a single blank between them, for example "E12345
    // 1234567". The check below expects exactly these bytes, with no line end.
    const QByteArray content = productCode.toLatin1() + ' ' + serialNumber.toLatin1();
    // Called for its effect only: the returned path is not used, as the file is written through
    // m_SerialNumberPath.
    EnableConfigFileSystem("SerialNumber", text);
    const bool verified =
        WriteToFile(m_SerialNumberPath, content, text) && CheckFileContents(m_SerialNumberPath, content, text);
    ProtectConfigFileSystem();
    return verified ? TEST_RESULT_PERFORMED : TEST_RESULT_FAILED;
}

int CSystemTestController::ReadSerialNumber(std::string* text)
{
    return ShowFileContents(m_SerialNumberPath, text);
}

int CSystemTestController::ReadApplicationVersionNumber(std::string* text)
{
    // The version file has priority. The application is asked only if the file does not exist; a
    // file that exists but cannot be read is reported as such, with no second attempt.
    if (QFile::exists(m_ApplicationVersionPath))
    {
        return ShowFileContents(m_ApplicationVersionPath, text);
    }
    return RunArguments({UnitPath("/tessaline/Application/Vistrel"), "--version"}, text);
}

int CSystemTestController::ReadCartographyVersionNumber(std::string* text)
{
    struct ChartVersion_T
    {
        const char* m_Path;
        const char* m_Missing;
    };
    static const ChartVersion_T charts[] = {
        {"/tessaline/Chart/version.jeppesen", "ERROR: Jeppesen chart version missing."},
        {"/tessaline/Chart/version.navionics", "ERROR: navionics chart version missing."},
        {"/tessaline/Chart/version.kq5", "ERROR: kq5 chart version missing."},
    };
    // One missing chart fails the command but does not end the loop, so the versions that are
    // present still get into the report.
    int result = TEST_RESULT_PERFORMED;
    for (const ChartVersion_T& chart : charts)
    {
        if (ShowFileContents(UnitPath(chart.m_Path), text) == TEST_RESULT_FAILED)
        {
            Message(chart.m_Missing, text, false, true);
            result = TEST_RESULT_FAILED;
        }
    }
    return result;
}

int CSystemTestController::ReadOperatingSystemVersionNumber(std::string* text)
{
    return ShowFileContents(m_PlatformVersionPath, text);
}

int CSystemTestController::ReadFactoryCode(std::string* text)
{
    return ShowFileContents(ConfigFile("FactoryCode"), text);
}

int CSystemTestController::ReadFateTimeDatePass(std::string* text)
{
    return ShowFileContents(ConfigFile("FateTimeDatePass"), text);
}

int CSystemTestController::ReadEOLTimeDatePass(std::string* text)
{
    return ShowFileContents(ConfigFile("EOLTimeDatePass"), text);
}

int CSystemTestController::WriteFateTimeDatePass(std::string* text, const char* value)
{
    return WriteValueFile(text, value, "FateTimeDatePass");
}

int CSystemTestController::WriteEOLTimeDatePass(std::string* text, const char* value)
{
    return WriteValueFile(text, value, "EOLTimeDatePass");
}

int CSystemTestController::WriteFactoryCode(std::string* text, const char* value)
{
    return WriteValueFile(text, value, "FactoryCode");
}

int CSystemTestController::Check_mmcblk0p11(std::string* text)
{
    // The partition's block device only: a plain file planted at its name
    // is no partition and proves nothing, nor is a character device (a
    // terminal, /dev/null) one.
    const FileIO::Opened_T opened =
        OpenUnitFile("Partition device", m_Mmcblk0p11Device, O_RDONLY, 0, FileIO::KIND_LINKED_DEVICE);
    if (opened.Opened() && S_ISBLK(opened.m_Info.st_mode))
    {
        return TEST_RESULT_PASSED;
    }
    // A character device gets this explanation in addition to the general message below; a device
    // that did not open gets only the latter.
    if (opened.Opened())
    {
        Message(Latin1(m_Mmcblk0p11Device) + " is a character device, not a partition's block device.\n", text,
                false, true);
    }
    Message("m   mcblk0p11 not present.", text, false, true);
    return TEST_RESULT_FAILED;
}

// Solves the voltage divider for the thermistor: pull-up times V / (Vref - V), minus the series
// resistor. With 2048 counts, V is about 0.9002, the quotient about 1.0005, and the result (10005
// - 470) / 1000 = 9.53 kOhm. With the constants used here, counts up to 183 give a negative
// resistance.
double CSystemTestController::ConvertToResistance_Kohms(int counts, double pullUpOhms, double fixedOhms)
{
    const double c = counts;
    // At full scale Vref - V would be 0 and the division meaningless. The 0.0 returned instead
    // becomes an infinite temperature in CelciusFromADC.
    if (c >= ADC_FULL_SCALE)
    {
        return 0.0;
    }
    const double volts = c * ADC_REFERENCE_VOLTS / ADC_FULL_SCALE;
    return (pullUpOhms * volts / (ADC_REFERENCE_VOLTS - volts) - fixedOhms) / 1000.0;
}

// The temperature rises as the resistance falls: 37.255 kOhm is 0 degrees, and 9.53 kOhm (2048
// counts) about 30.3. A negative resistance has no logarithm and gives NaN, so callers must test
// the result for being finite.
double CSystemTestController::CelciusFromADC(int counts)
{
    const double kiloOhms = ConvertToResistance_Kohms(counts, PULL_UP_OHMS, SERIES_OHMS);
    return -std::log(kiloOhms / THERMISTOR_R0_KOHMS) / THERMISTOR_SLOPE;
}

// Runs the temperature tool once, derives one offset per channel and stores these together with
// the raw tool output. The file is written only after each needed reading has been parsed, so a
// bad reading leaves an existing file as it was.
int CSystemTestController::WriteTempCalConstants(std::string* text, double testTemperature, double constant1,
                                                 double constant4, double constant5, double constant6,
                                                 bool overwrite)
{
    const QString offsetsPath = ConfigFile("TemperatureOffsets");
    // Without overwrite an existing calibration is kept. This refusal is printed only and adds
    // nothing to the text.
    if (!overwrite && QFile::exists(offsetsPath))
    {
        std::puts(("File already exists: " + Latin1(offsetsPath)).c_str());
        std::puts("No offsets ");
        return TEST_RESULT_FAILED;
    }
    if (!QFile::exists(m_ReadTempSensorsTool))
    {
        Message("Read temperature file does not exist.\n", text, false, true);
        return TEST_RESULT_FAILED;
    }
    std::string reading;
    if (RunArguments({m_ReadTempSensorsTool}, &reading) == TEST_RESULT_FAILED)
    {
        return TEST_RESULT_FAILED;
    }
    const QStringList fields = QString::fromLatin1(reading.c_str()).split(',');
    // Empty output still splits into one empty field and is reported as 1 of 4. Fields after the
    // fourth are ignored.
    if (fields.size() < TOOL_FIELDS_NEEDED)
    {
        Message(FormatText("ERROR: Temperature tool gave %d of %d readings; offsets not written.\n",
                           static_cast<int>(fields.size()), TOOL_FIELDS_NEEDED),
                text, false, true);
        return TEST_RESULT_FAILED;
    }
    // NO_CHANNEL_5 is a marker compared exactly, so it cannot serve as a real calibration
    // constant.
    const bool withChannel5 = constant5 != NO_CHANNEL_5;
    const struct
    {
        int m_Field;
        int m_Channel;
        bool m_Used;
    } channels[] = {{TOOL_FIELD_CHANNEL_1, 1, true},
                    {TOOL_FIELD_CHANNEL_4, 4, true},
                    {TOOL_FIELD_CHANNEL_5, 5, withChannel5},
                    {TOOL_FIELD_CHANNEL_6, 6, true}};
    double readings[TOOL_FIELDS_NEEDED] = {};
    for (const auto& channel : channels)
    {
        // An unused channel 5 is not parsed, so "30.1,31.0,,29.5" is accepted without it. Its
        // field must still be there, because channel 6 is found by position.
        if (channel.m_Used && !ToolField(fields, channel.m_Field, readings[channel.m_Field]))
        {
            Message(FormatText("ERROR: Temperature tool gave no number for channel %d; offsets not written.\n",
                               channel.m_Channel),
                    text, false, true);
            return TEST_RESULT_FAILED;
        }
    }
    // For a reading of 30.5, a test temperature of 25.0 and a constant of 1.2 the offset is 30.5 -
    // 25.0 + 1.2 = 6.7.
    const double offset1 = readings[TOOL_FIELD_CHANNEL_1] - testTemperature + constant1;
    const double offset4 = readings[TOOL_FIELD_CHANNEL_4] - testTemperature + constant4;
    const double offset5 = withChannel5 ? readings[TOOL_FIELD_CHANNEL_5] - testTemperature + constant5 : 0.0;
    const double offset6 = readings[TOOL_FIELD_CHANNEL_6] - testTemperature + constant6;

    const QString path = EnableConfigFileSystem("TemperatureOffsets", nullptr);
    std::string content = "\nOriginal tsltread output:\n" + reading;
    if (withChannel5)
    {
        content += FormatText("\nTEST_TEMPERATURE:\t %f\nThermistor_1_cal_const:\t %f\nThermistor_4_cal_const:\t "
                              "%f\nThermistor_5_cal_const:\t %f\nThermistor_6_cal_const:\t %f\nChannel 1 Offset:\t "
                              "%f\nChannel 4 Offset:\t %f\nChannel 5 Offset:\t %f\nChannel 6 Offset:\t %f\n\n",
                              testTemperature, constant1, constant4, constant5, constant6, offset1, offset4, offset5,
                              offset6);
    }
    else
    {
        content += FormatText("\nTEST_TEMPERATURE:\t %f\nThermistor_1_cal_const:\t %f\nThermistor_4_cal_const:\t "
                              "%f\nThermistor_6_cal_const:\t %f\nChannel 1 (CPU) Offset:\t %f\nChannel 4 (PCB) "
                              "Offset:\t %f\nChannel 6 (PSU) Offset:\t %f\n\n",
                              testTemperature, constant1, constant4, constant6, offset1, offset4, offset6);
    }
    std::string messages;
    const bool verified = WriteToFileAndVerifyWrite(path, Bytes(content), &messages);
    Message(messages, text, false, true);
    ProtectConfigFileSystem();
    return verified ? TEST_RESULT_PERFORMED : TEST_RESULT_FAILED;
}

// Derives a single whole-degree offset from ADC channel 2. With 2048 counts (30.3 degrees), a
// reference of 25 and an error offset of 1, it is -(30.3 - 25 + 1) = -6.3, stored as "-6".
int CSystemTestController::WriteTempOffsetSKN7(std::string* text, double referenceTemperature,
                                               double thermistorErrorOffset)
{
    if (!QFile::exists(m_AdcChannel2Path))
    {
        std::puts("ADC Device node not present. Offset was not set.");
        return TEST_RESULT_FAILED;
    }
    std::string reading;
    ShowFileContents(m_AdcChannel2Path, &reading);
    // The line end after the number does no harm. Text that is no number gives 0 counts, which
    // means a negative resistance and a NaN temperature, so it is refused below rather than stored
    // as an offset.
    const int counts = QString::fromLatin1(reading.c_str()).toInt(nullptr, 10);
    const double unitTemperature = CelciusFromADC(counts);
    const double offset = -(unitTemperature - referenceTemperature + thermistorErrorOffset);
    std::printf("\nCurrentUnitTemperatureCelcius (%f) - ReferenceUnitTempCelcius (%f) + ThermistorErrorOffsetCelcius "
                "(%f) x -1 = Temperature Offset (%f)\n",
                unitTemperature, referenceTemperature, thermistorErrorOffset, offset);
    std::fflush(stdout);
    // A reading without a finite temperature (ADC at full scale, or a
    // divider that gives a negative resistance) is no offset at all.
    if (!std::isfinite(unitTemperature) || !std::isfinite(offset))
    {
        Message("Suspiciously large offset, please review all values.\n", text, false, true);
        return TEST_RESULT_FAILED;
    }
    // Clamped before the conversion; anything beyond the limit is refused below.
    const double LARGEST_CONVERTED = 1000.0;
    // Converting a double outside the range of int is undefined, hence the clamp first. Truncation
    // goes towards zero: -6.9 becomes -6.
    const int wholeOffset = static_cast<int>(std::trunc(std::fmax(-LARGEST_CONVERTED, std::fmin(offset, LARGEST_CONVERTED))));
    std::printf("Rounded integer offset = %d\n\n", wholeOffset);
    std::fflush(stdout);
    // Both tests work on whole degrees: a difference of 13.9 or an offset of 10.9 still passes, 14
    // or 11 does not. The difference is tested separately because the error offset can hide it: 45
    // against 25 with an error offset of -18 gives an offset of only -2.
    if (std::trunc(std::fabs(unitTemperature - referenceTemperature)) > LARGEST_UNIT_DIFFERENCE ||
        std::abs(wholeOffset) > LARGEST_OFFSET)
    {
        Message("Suspiciously large offset, please review all values.\n", text, false, true);
        return TEST_RESULT_FAILED;
    }
    const QString path = EnableConfigFileSystem("TemperatureOffsetSK7", nullptr);
    const int result = WriteToFileAndVerifyWriteTestResult(path, QByteArray::number(wholeOffset), text);
    ProtectConfigFileSystem();
    return result;
}

int CSystemTestController::ReadTempCalConstants(std::string* text)
{
    // Must name the files that WriteTempOffsetSKN7 and WriteTempCalConstants write, in that order.
    const char* file = GetProductId() == PLATFORM_SKELDA ? "TemperatureOffsetSK7" : "TemperatureOffsets";
    return ShowFileContents(ConfigFile(file), text);
}

int CSystemTestController::ReadTemperatures(std::string* text)
{
    if (!QFile::exists(m_ReadTempSensorsTool))
    {
        Message("Read temperature file does not exist.\n", text, false, true);
        return TEST_RESULT_FAILED;
    }
    // The -v output is only shown. Calibration runs the tool without it and parses the
    // comma-separated form.
    return RunArguments({m_ReadTempSensorsTool, "-v"}, text);
}

int CSystemTestController::DisableWiFi(std::string* text)
{
    // The switch is a file in the configuration: disabling creates it and enabling removes it, so
    // both methods must use the same name. Bluetooth works the same way.
    return CreateConfigFile(text, "DisableWiFi", PLATFORM_SERIES_GROUP);
}

int CSystemTestController::EnableWiFi(std::string* text)
{
    return RemoveConfigFile(text, "DisableWiFi");
}

int CSystemTestController::DisableBlueTooth(std::string* text)
{
    return CreateConfigFile(text, "DisableBluetooth", PLATFORM_SERIES_GROUP);
}

int CSystemTestController::EnableBlueTooth(std::string* text)
{
    return RemoveConfigFile(text, "DisableBluetooth");
}

int CSystemTestController::ReadKernelVersion(std::string* text)
{
    // uname prints the kernel name, release and version in its own fixed order, whatever the order
    // of the letters.
    return RunArguments({"uname", "-rsv"}, text);
}

// Prints straight to standard output; text is only read, and a null one prints as an empty line.
// The commands stand in two tables because the three calibration commands between them need named
// placeholders and do not fit the word and example form.
void CSystemTestController::ShowValidArguments(std::string* text)
{
    struct Usage_T
    {
        const char* m_Word;
        const char* m_Example;  // null: the command takes no arguments
    };
    static const Usage_T beforeTemperatures[] = {
        {"readIPaddress", nullptr},
        {"writeIPaddress", "10.0.0.7"},
        {"readMACaddress", nullptr},
        {"writeMACaddress", "00:11:22:33:44:55"},
        {"writeserialnumber", "E12345 1234567"},
        {"readserialnumber", nullptr},
        {"readappversion", nullptr},
        {"readcartversion", nullptr},
        {"readOSversion", nullptr},
        {"readbatteryvoltage", nullptr},
        {"readbtMACaddress", nullptr},
        {"writebtMACaddress", "11:aa:22:33:44:55"},
        {"readfactorycode", nullptr},
        {"readfatetimedatepass", nullptr},
        {"readeoltimedatepass", nullptr},
        {"writefatetimedatepass", "\"17:55 10-8-2011 PASS\""},
        {"writeeoltimedatepass", "\"08:55 30-3-2012 FAIL\""},
        {"writefactorycode", "Kelbro"},
        {"readdieid", nullptr},
        {"check_mmcblk0p11", nullptr},
    };
    static const Usage_T afterTemperatures[] = {
        {"readtemp", nullptr},
        {"readtemperatures", nullptr},
        {"forceserialnumber", "E12345 1234567"},
        {"disablewifi", nullptr},
        {"enablewifi", nullptr},
        {"disablebluetooth", nullptr},
        {"enablebluetooth", nullptr},
        {"platformcompatibility", nullptr},
    };
    // Gives, for example, "writefactorycode Example: ./Unittrial writefactorycode Kelbro"; without
    // an example the line ends after the repeated word.
    const auto usageLine = [](const Usage_T& usage) {
        std::string line = std::string(usage.m_Word) + " Example: ./Unittrial " + usage.m_Word;
        if (usage.m_Example != nullptr)
        {
            line += std::string(" ") + usage.m_Example;
        }
        std::puts(line.c_str());
    };

    ReportVersion(true);
    std::puts(text != nullptr ? text->c_str() : "");
    std::puts(OutputString(OUT_VALID_ARGUMENTS_USAGE).c_str());
    for (const Usage_T& usage : beforeTemperatures)
    {
        usageLine(usage);
    }
    // The two writetemp forms differ in the channel 5 constant, matching the two layouts that
    // WriteTempCalConstants can write. The last argument, 0 in both examples, is the overwrite
    // choice.
    std::puts("writetempJn6Jn7 <DummyUnitInternalTemp> <Thermistor_1_cal_const> <Thermistor_4_cal_const> "
              "<Thermistor_6_cal_const> <OverwriteIfFileExists>  Example: ./Unittrial writetempJn6Jn7 1.1 2.3 7.3 "
              "9.8 0");
    std::puts("writetempJn9Jn12 <DummyUnitInternalTemp> <Thermistor_1_cal_const> <Thermistor_4_cal_const> "
              "<Thermistor_5_cal_const> <Thermistor_6_cal_const> <OverwriteIfFileExists>  Example: ./Unittrial "
              "writetempJn9Jn12 1.1 2.3 2.1 7.3 9.8 0");
    std::puts("writetempoffsetskd7 <ReferenceTemperature> <Thermistor Error Offset(C)> Example: ./Unittrial "
              "writetempoffsetskd7 1.1 2.3");
    for (const Usage_T& usage : afterTemperatures)
    {
        usageLine(usage);
    }
    std::puts(OutputString(OUT_CHECK_IF_TEST_FAILS).c_str());
    std::puts("Note: forceserialnumber can be used to program a unit with a inappropriate product code.");
    std::fflush(stdout);
}
