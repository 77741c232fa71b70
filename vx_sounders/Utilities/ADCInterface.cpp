/*
 * Reads converter counts from files named by environment variables and turns them into currents,
 * supply voltages, temperatures and resistances. The product type, found once at construction,
 * picks the conversion. A temperature passes in turn through the file read, the conversion, a
 * check of its range, for some sensors a check of its step, and a running average; a stage that
 * fails yields the no-reading value, which the average passes on without taking it in. Averages
 * and step records are kept per sensor between calls with no lock here, so calls on one object
 * must not overlap.
 */
#include "ADCInterface.h"

#include "DecimalText.h"
#include "EventCodes.h"
#include "EventSpell.h"
#include "IOSSFile.h"

#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>

namespace
{

constexpr const char* LOG_READING_FUNCTION = "CADCInterface::LogReading";
constexpr const char* READ_FUNCTION = "CADCInterface::ReadAdcFile";

constexpr const char* INPUT_CURRENT_VARIABLE = "INPUT_CURRENT_ADC_FILE";
constexpr const char* AMBIENT_TEMP_VARIABLE = "AMBIENT_TEMP_ADC_FILE";
constexpr const char* WATER_TEMP_VARIABLE = "WATER_TEMP_ADC_FILE";
constexpr const char* BATTERY_VOLTS_VARIABLE = "BATTERY_VOLTS_ADC_FILE";
constexpr const char* XDCR_SENSE_VARIABLE = "XDCR_SENSE_ADC_FILE";
constexpr const char* PA1_TEMP_VARIABLE = "PA1_TEMP_ADC_FILE";
constexpr const char* PA2_TEMP_VARIABLE = "PA2_TEMP_ADC_FILE";
constexpr const char* TWL6030_MARK = "twl6030";

// Products whose supply voltage divider is the low one.
const char* const LOW_BATTERY_SCALE_VARIABLES[] = {
    "PRODUCT_ID_Jn68",       "PRODUCT_ID_Jn78",      "PRODUCT_ID_LUMEKO4dv", "PRODUCT_ID_LUMEKO4dvs",
    "PRODUCT_ID_LUMEKO5dvs", "PRODUCT_ID_LUMEKO4pro", "PRODUCT_ID_LUMEKO5pro", "PRODUCT_ID_LUMEKO5m",
    "PRODUCT_ID_Skelda",     "PRODUCT_ID_Skelda7",
};

// At most this many bytes of a value file are read.
constexpr size_t ADC_TEXT_LIMIT = 10;

constexpr unsigned ADC_SATURATED = 4095;       // a divider open at its top: no finite resistance
constexpr double ADC_REFERENCE_VOLTS = 1.8;
constexpr double VOLTS_PER_COUNT = 0.00043956043956043956;      // 1.8 / 4095
constexpr double CURRENT_PER_COUNT = 0.05274725274725275;       // 216 / 4095
constexpr double LINEAR_TEMP_VOLTS_PER_COUNT = 0.0007326007326007326;  // 3 / 4095
constexpr double LINEAR_TEMP_OFFSET = 0.424;
constexpr double LINEAR_TEMP_SCALE = 16000.0;
constexpr double THERMISTOR_PULL_UP_OHMS = 10000.0;
constexpr double THERMISTOR_OFFSET_OHMS = 470.0;
constexpr double STEINHART_OFFSET_OHMS = 10.0;
constexpr double AMBIENT_THERMISTOR_SCALE = 2.6842034626224666e-05;
constexpr double AMBIENT_THERMISTOR_SLOPE = -2222.222222222222;
constexpr double WATER_THERMISTOR_SCALE = 3.6584473549425625e-05;  // per ohm
constexpr double WATER_THERMISTOR_KILO_SCALE = 0.03658447354942562;  // per kilo-ohm
constexpr double WATER_THERMISTOR_SLOPE = -2500.0;
// Coefficients of the Steinhart-Hart equation, 1/T = A + B ln R + C (ln R)^3, with T in kelvin and
// R in ohms.
constexpr double STEINHART_A = 0.001129158;
constexpr double STEINHART_B = 0.00023412278;
constexpr double STEINHART_C = 8.7682718e-08;
constexpr double KELVIN_OFFSET = 273.15;
constexpr double BATTERY_PER_COUNT = 0.2442002442002442;  // 1000 / 4095
constexpr double TWL6030_VOLTS_PER_COUNT = 0.5333333333333333;
constexpr double TWL6030_HIGH_SCALE = 40.5;
constexpr double TWL6030_LOW_SCALE = 23.8;
constexpr double SENSE_PULL_UP_VX = 4700.0;
constexpr double SENSE_OFFSET_VX = 20.0;
constexpr double SENSE_PULL_UP = 10000.0;
constexpr double SENSE_OFFSET = 470.0;

// Double to unsigned 16 bits the same way on every target, toward zero. A
// value past the field is no reading (65535): taken modulo 2^16 it would
// pass for a small plausible one (a supply of 0.4 V from counts no 12-bit
// converter gives).
unsigned short TruncateToU16(double Value)
{
    // Written as a negation so that NaN, which compares false with everything, ends here too.
    // Casting a double outside the field's range is undefined, so both ends are settled before the
    // cast.
    if (!(Value > 0.0))
    {
        return 0;
    }
    if (Value >= 65535.0)
    {
        return CADCInterface::NO_READING;
    }
    return static_cast<unsigned short>(Value);
}

// Double to signed 16 bits, toward zero, held at the ends of the field: a
// linear sensor at its top (above 327.67 degrees) taken modulo 2^16 would
// read as a deep frost and clear an over-temperature state.
short TruncateToS16(double Value)
{
    // NaN would slip past both comparisons below and reach the cast.
    if (std::isnan(Value))
    {
        return CADCInterface::NO_TEMPERATURE;
    }
    if (Value <= -32768.0)
    {
        return CADCInterface::NO_TEMPERATURE;
    }
    if (Value >= 32767.0)
    {
        return CADCInterface::HELD_AT_TOP;
    }
    return static_cast<short>(Value);
}

// ln(Ohms x Scale) x Slope, or no reading where the logarithm has no finite value.
short LogCurveTemp(double Ohms, double Scale, double Slope)
{
    if (!(Ohms > 0.0))
    {
        return CADCInterface::NO_TEMPERATURE;
    }
    // The slopes passed in are negative: more resistance means a lower temperature, as with an NTC
    // thermistor.
    return TruncateToS16(std::log(Ohms * Scale) * Slope);
}

}

CADCInterface::CADCInterface(IOSSFactory* Factory)
    : m_Factory(Factory), m_ProductType(PRODUCT_TYPE_UNKNOWN), m_HighBatteryScale(true), m_Smoothing(), m_Steps()
{
    for (AdcSmoothing_T& slot : m_Smoothing)
    {
        slot = AdcSmoothing_T{0.0, 6.0, 5.0, true};
    }
    if (m_Factory == nullptr)
    {
        return;
    }
    m_ProductType = SounderInfo::GetSounderType(m_Factory);
    const char* productId = m_Factory->GetEnv("PRODUCT_ID");
    // The scale stays high unless the product id matches the part number held in one of the listed
    // variables. It serves ReadBatteryFromTwl6030; supply voltages from value files take their
    // factor from the product type instead.
    for (const char* variable : LOW_BATTERY_SCALE_VARIABLES)
    {
        if (SounderInfo::PartNumbersMatch(productId, m_Factory->GetEnv(variable)))
        {
            m_HighBatteryScale = false;
        }
    }
}

bool CADCInterface::InVXGroup() const
{
    // No product is in both groups. One in neither, an unknown one included, gets no input current
    // and no temperature readings.
    return m_ProductType == PRODUCT_TYPE_VX370 || m_ProductType == PRODUCT_TYPE_VX470 ||
           m_ProductType == PRODUCT_TYPE_VX570;
}

bool CADCInterface::InThermistorGroup() const
{
    return m_ProductType == PRODUCT_TYPE_LUMEKO || m_ProductType == PRODUCT_TYPE_SKELDA ||
           m_ProductType == PRODUCT_TYPE_SKELDA7 || m_ProductType == PRODUCT_TYPE_VX100 ||
           m_ProductType == PRODUCT_TYPE_VX200;
}

KoraEventCode_T CADCInterface::ReadAdcFile(const char* Path, unsigned short* Counts)
{
    unsigned short counts = 0;
    bool parsed = false;
    const KoraEventCode_T result = ReadAdcText(Path, counts, parsed);
    if (Counts != nullptr)
    {
        *Counts = counts;
    }
    return result;
}

// Parsed is true only when ParseWhole accepts the text and the file reports no error before or
// after the read. The returned code alone does not say so: a file that reads well but holds "abc"
// gives 0 counts, no error and a false flag.
KoraEventCode_T CADCInterface::ReadAdcText(const char* Path, unsigned short& Counts, bool& Parsed)
{
    Counts = 0;
    Parsed = false;
    KoraEventCode_T result = OSS_FILE_FAILURE;
    if (m_Factory != nullptr && Path != nullptr)
    {
        // The counts of a regular file only, reached through links as sysfs
        // attributes are: a FIFO or a device there must never hold up the
        // task.
        std::unique_ptr<IOSSFile> file(m_Factory->CreateFile(Path, O_RDONLY | O_NONBLOCK | OSS_ATTRIBUTE_FILE, 0));
        if (file)
        {
            result = file->GetErrorCode();
            if (result == 0)
            {
                // Room for the terminator after the longest text taken.
                char text[ADC_TEXT_LIMIT + 1] = {};
                Buffer_Bytes_T buffer(reinterpret_cast<uint8_t*>(text), ADC_TEXT_LIMIT);
                int64_t value = 0;
                if (file->Read(&buffer) &&
                    DecimalText::ParseWhole(text, buffer.size(), 0, NO_READING, value))
                {
                    // ParseWhole is given 0 and NO_READING as its bounds, the range of the field,
                    // so the cast cannot wrap.
                    Counts = static_cast<unsigned short>(value);
                    Parsed = true;
                }
                // Asked again, as the 0 found after opening says nothing of the read.
                result = file->GetErrorCode();
            }
        }
    }
    Parsed = Parsed && result == 0;
    return result;
}

// Null means no sensor. The variable's name is part of the key, so each unset variable is noted
// apart from the others.
const char* CADCInterface::SensorPath(const char* Variable)
{
    const char* path = m_Factory != nullptr ? m_Factory->GetEnv(Variable) : nullptr;
    if (path == nullptr && m_Factory != nullptr)
    {
        char reason[96];
        std::snprintf(reason, sizeof(reason), "%s is not set; the sensor reads as absent", Variable);
        NoteFailure(m_Factory, std::string(READ_FUNCTION) + " " + Variable, EVENT_LEVEL_INFORMATION, OSS_FILE_FAILURE,
                    READ_FUNCTION, reason);
    }
    return path;
}

unsigned CADCInterface::ReadCounts(const char* Path)
{
    unsigned short counts = 0;
    ReadAdcFile(Path, &counts);
    return counts;
}

bool CADCInterface::ReadSensorCounts(const char* Path, unsigned& Counts)
{
    unsigned short counts = 0;
    bool parsed = false;
    const KoraEventCode_T result = ReadAdcText(Path, counts, parsed);
    Counts = counts;
    // Read every second: one line a spell while the file stays unreadable;
    // a reading in between ends it.
    if (parsed)
    {
        NoteSuccess(m_Factory, Path, READ_FUNCTION);
        return true;
    }
    const std::string reason = std::string(Path) + (result != 0 ? " cannot be read" : " holds no count") +
                               "; the sensor reads as absent until it can be read";
    // A file that reads well but holds no number has code 0, which would log the failure as a
    // success, so OSS_FILE_FAILURE takes its place.
    NoteFailure(m_Factory, std::string(Path) + " " + READ_FUNCTION, EVENT_LEVEL_INFORMATION,
                result != 0 ? result : OSS_FILE_FAILURE, READ_FUNCTION, reason.c_str());
    return false;
}

// Reading is what gets judged; Counts goes into the log line. The key ends in a mark of its own,
// so that a file that merely becomes readable again does not end this spell.
short CADCInterface::InService(const char* Path, unsigned Counts, short Reading)
{
    static const char* const IN_SERVICE_KEY = " in service";
    if (Reading != NO_TEMPERATURE && Reading >= IN_SERVICE_LOWEST && Reading <= IN_SERVICE_HIGHEST)
    {
        // These parts, in this order, make up the key built below; change one and the other must
        // follow, or the spell would not end.
        NoteSuccessOfParts(m_Factory, {Path, " ", READ_FUNCTION, IN_SERVICE_KEY});
        return Reading;
    }
    const std::string key = std::string(Path) + " " + READ_FUNCTION + IN_SERVICE_KEY;
    const std::string reason = std::string(Path) + " reads " + std::to_string(Counts) +
                               " counts, which the sensor does not give in service (open or shorted); no reading "
                               "until it does";
    NoteFailure(m_Factory, key, EVENT_LEVEL_WARNING, OSS_FILE_FAILURE, READ_FUNCTION, reason.c_str());
    return NO_TEMPERATURE;
}

// Holds back a sudden jump until enough readings in a row agree on it. Suppose the step limit were
// 500 and three readings had to agree: after 2000, readings of 4000, 4100 and 4050 give none, none
// and 4050. A reading of 2100 in between would be near the last good one and drop the jump. The
// first reading of a slot is taken unchecked.
short CADCInterface::HoldSteps(int Slot, const char* Path, unsigned Counts, short Reading)
{
    static const char* const STEP_KEY = " step";
    StepHold_T& hold = m_Steps[Slot];
    const auto near = [](short A, short B) { return std::abs(static_cast<int>(A) - static_cast<int>(B)) <= STEP_PER_READING; };
    if (!hold.m_Taken || near(Reading, hold.m_Last))
    {
        hold = StepHold_T{true, Reading, 0, 0};
        NoteSuccessOfParts(m_Factory, {Path, " ", READ_FUNCTION, STEP_KEY});
        return Reading;
    }
    // Compared with the first reading of the jump, not the latest, so a steady drift does not
    // count as agreement. One that disagrees starts a new jump at 1.
    hold.m_Agreeing = hold.m_Agreeing > 0 && near(Reading, hold.m_Held) ? hold.m_Agreeing + 1 : 1;
    if (hold.m_Agreeing == 1)
    {
        hold.m_Held = Reading;
    }
    if (hold.m_Agreeing >= AGREEING_READINGS)
    {
        // A move the readings agree on: the average follows it at once.
        hold = StepHold_T{true, Reading, 0, 0};
        m_Smoothing[Slot].m_First = true;
        NoteSuccessOfParts(m_Factory, {Path, " ", READ_FUNCTION, STEP_KEY});
        return Reading;
    }
    const std::string key = std::string(Path) + " " + READ_FUNCTION + STEP_KEY;
    const std::string reason = std::string(Path) + " reads " + std::to_string(Counts) + " counts (" +
                               std::to_string(Reading) + "), further from the last reading (" +
                               std::to_string(hold.m_Last) +
                               ") than the sensor moves in a reading; no reading until the next readings agree";
    NoteFailure(m_Factory, key, EVENT_LEVEL_WARNING, OSS_FILE_FAILURE, READ_FUNCTION, reason.c_str());
    return NO_TEMPERATURE;
}

// With a weight of 5 and a divisor of 6, an average of 60 and a reading of 120 give (120 + 300) /
// 6 = 70. The average is kept as a double, so the fractions its callers cut off are not lost from
// it.
double CADCInterface::Smooth(int Slot, double Reading)
{
    AdcSmoothing_T& slot = m_Smoothing[Slot];
    // The first reading becomes the average as it is; blending it with the initial 0 would pull it
    // far down.
    if (slot.m_First)
    {
        slot.m_First = false;
    }
    else
    {
        Reading = (Reading + slot.m_Value * slot.m_Weight) / slot.m_Divisor;
    }
    slot.m_Value = Reading;
    return Reading;
}

// Readings that stand for no sensor or a failure are passed on as they are
// and leave the running average alone.
double CADCInterface::SmoothUnlessAbsent(int Slot, double Reading, double Absent)
{
    return Reading == Absent ? Reading : Smooth(Slot, Reading);
}

double CADCInterface::CountsToVolts(unsigned Counts)
{
    return Counts * VOLTS_PER_COUNT;
}

unsigned short CADCInterface::CountsToInputCurrent(unsigned Counts)
{
    return TruncateToU16(Counts * CURRENT_PER_COUNT);
}

// In hundredths of a degree: 1000 counts are 0.7326 V, and (0.7326 - 0.424) x 16000 = 4937.6 is
// cut to 4937, that is 49.37 degrees. At 4095 counts the result, 41216, is past the field and is
// held at its top.
short CADCInterface::CountsToLinearTemp(unsigned Counts)
{
    return TruncateToS16((Counts * LINEAR_TEMP_VOLTS_PER_COUNT - LINEAR_TEMP_OFFSET) * LINEAR_TEMP_SCALE);
}

// Solves the divider for the sensor's resistance, pull-up x volts / (reference - volts), less a
// fixed series resistance. 2048 counts with 10000 and 470 ohms give about 10005 - 470 = 9535 ohms.
// Callers must turn away 4095 counts and above first, where the divisor reaches zero or goes
// negative.
double CADCInterface::CountsToOhms(unsigned Counts, double PullUp, double Offset)
{
    const double volts = CountsToVolts(Counts);
    return volts * PullUp / (ADC_REFERENCE_VOLTS - volts) - Offset;
}

short CADCInterface::CountsToAmbientThermistorTemp(unsigned Counts)
{
    if (Counts >= ADC_SATURATED)
    {
        return NO_TEMPERATURE;
    }
    return LogCurveTemp(CountsToOhms(Counts, THERMISTOR_PULL_UP_OHMS, THERMISTOR_OFFSET_OHMS),
                        AMBIENT_THERMISTOR_SCALE, AMBIENT_THERMISTOR_SLOPE);
}

// 10 kilo-ohms give 298.15 K, or 25.00 degrees, returned as 2500. The added 0.5 rounds a value
// above zero to the nearest hundredth, since the cast cuts toward zero.
short CADCInterface::SteinhartHartTemp(double KiloOhms)
{
    const double ohms = KiloOhms * 1000.0;
    if (!(ohms > 0.0))
    {
        return NO_TEMPERATURE;
    }
    const double l = std::log(ohms);
    const double kelvin = 1.0 / (STEINHART_A + STEINHART_B * l + STEINHART_C * l * l * l);
    return TruncateToS16((kelvin - KELVIN_OFFSET) * 100.0 + 0.5);
}

short CADCInterface::CountsToSteinhartHartTemp(unsigned Counts)
{
    if (Counts >= ADC_SATURATED)
    {
        return NO_TEMPERATURE;
    }
    return SteinhartHartTemp(CountsToOhms(Counts, THERMISTOR_PULL_UP_OHMS, STEINHART_OFFSET_OHMS) * 0.001);
}

short CADCInterface::CountsToWaterThermistorTemp(unsigned Counts)
{
    if (Counts >= ADC_SATURATED)
    {
        return NO_TEMPERATURE;
    }
    return LogCurveTemp(CountsToOhms(Counts, THERMISTOR_PULL_UP_OHMS, THERMISTOR_OFFSET_OHMS),
                        WATER_THERMISTOR_SCALE, WATER_THERMISTOR_SLOPE);
}

// Full scale is the factor times 1000: 2000 counts with a factor of 36 give 2000 x 1000 / 4095 x
// 36 = 17582.
unsigned short CADCInterface::CountsToBatteryVolts(unsigned Counts, double Factor)
{
    return TruncateToU16(Counts * BATTERY_PER_COUNT * Factor);
}

// With A and C positive, a B of zero gives infinity and so NO_READING; zero over zero is NaN and
// gives 0.
unsigned short CADCInterface::Ratio(double A, double B, double C)
{
    return TruncateToU16(A / B * C * 1000.0);
}

short CADCInterface::ConvertThermistorRatioToTemp(double KiloOhms)
{
    return LogCurveTemp(KiloOhms, WATER_THERMISTOR_KILO_SCALE, WATER_THERMISTOR_SLOPE);
}

bool CADCInterface::IsTwl6030Device(const char* Path)
{
    return Path != nullptr && std::strstr(Path, TWL6030_MARK) != nullptr;
}

// Result is set to 0 before the first return, so it is defined even when the call fails. The
// channel goes in and the reading comes back in the same struct.
KoraEventCode_T CADCInterface::ReadTwl6030Channel(IOSSFactory* Factory, const char* Path, int Channel, short* Result)
{
    Twl6030GpadcRequest_T request = {Channel, 0, 0};
    if (Result != nullptr)
    {
        *Result = 0;
    }
    if (Factory == nullptr || Path == nullptr)
    {
        return OSS_FILE_FAILURE;
    }
    // A device node only: the path comes from the environment.
    std::unique_ptr<IOSSFile> device(Factory->CreateFile(Path, O_RDWR | OSS_DEVICE_ONLY, 0));
    // Descriptor 0 is an open like any other.
    if (!device || device->GetErrorCode() != 0 || device->GetFileDescriptor() < 0)
    {
        return OSS_FILE_FAILURE;
    }
    // The request begins with its int channel, so its address is the int
    // argument the driver takes.
    if (!device->Ioctl(TWL6030_GPADC_RAW_READ, reinterpret_cast<int*>(&request)))
    {
        return OSS_FILE_FAILURE;
    }
    if (Result != nullptr)
    {
        *Result = static_cast<short>(request.m_Result);
    }
    return 0;
}

unsigned short CADCInterface::ReadInputCurrent()
{
    if (!InVXGroup())
    {
        return NO_READING;
    }
    const char* path = SensorPath(INPUT_CURRENT_VARIABLE);
    if (path == nullptr)
    {
        return NO_READING;
    }
    unsigned counts = 0;
    if (!ReadSensorCounts(path, counts))
    {
        return NO_READING;
    }
    const unsigned short reading = CountsToInputCurrent(counts);
    return TruncateToU16(SmoothUnlessAbsent(SLOT_INPUT_CURRENT, reading, NO_READING));
}

// The order of the stages matters: InService comes first, so that HoldSteps does not take an open
// or shorted sensor as its last reading, and HoldSteps comes before the average, so that a held
// jump is not blended in.
short CADCInterface::ReadTemperature(const char* Variable, int Slot, short (*Convert)(unsigned))
{
    if (Convert == nullptr)
    {
        return NO_TEMPERATURE;
    }
    const char* path = SensorPath(Variable);
    if (path == nullptr)
    {
        return NO_TEMPERATURE;
    }
    unsigned counts = 0;
    if (!ReadSensorCounts(path, counts))
    {
        return NO_TEMPERATURE;
    }
    // A thermistor's divider near either rail is no reading by its counts.
    const bool divider = Convert != CountsToLinearTemp;
    // Near a rail the conversion is skipped and NO_TEMPERATURE goes to InService, which logs the
    // counts. The linear sensor is told apart by its conversion function, so a new conversion that
    // is not a divider has to be exempted here as well.
    const bool nearRail = divider && (counts < NEAR_RAIL_COUNTS || counts > ADC_SATURATED - NEAR_RAIL_COUNTS);
    short reading = InService(path, counts, nearRail ? NO_TEMPERATURE : Convert(counts));
    if (reading != NO_TEMPERATURE && (Slot == SLOT_AMBIENT_TEMP || Slot == SLOT_PA1_TEMP || Slot == SLOT_PA2_TEMP))
    {
        reading = HoldSteps(Slot, path, counts, reading);
    }
    return TruncateToS16(SmoothUnlessAbsent(Slot, reading, NO_TEMPERATURE));
}

short CADCInterface::ReadGroupTemperature(const char* Variable, int Slot, short (*VXGroup)(unsigned),
                                          short (*ThermistorGroup)(unsigned))
{
    if (InVXGroup())
    {
        return ReadTemperature(Variable, Slot, VXGroup);
    }
    if (InThermistorGroup())
    {
        return ReadTemperature(Variable, Slot, ThermistorGroup);
    }
    return NO_TEMPERATURE;
}

short CADCInterface::ReadAmbientTemp()
{
    return ReadGroupTemperature(AMBIENT_TEMP_VARIABLE, SLOT_AMBIENT_TEMP, CountsToLinearTemp,
                                CountsToAmbientThermistorTemp);
}

short CADCInterface::ReadWaterTemp()
{
    return ReadGroupTemperature(WATER_TEMP_VARIABLE, SLOT_WATER_TEMP, CountsToSteinhartHartTemp,
                                CountsToWaterThermistorTemp);
}

short CADCInterface::ReadPATemp(int Amplifier)
{
    const char* variable = Amplifier == 1 ? PA1_TEMP_VARIABLE : PA2_TEMP_VARIABLE;
    const int slot = Amplifier == 1 ? SLOT_PA1_TEMP : SLOT_PA2_TEMP;
    // The amplifiers have sensors on the VX group only.
    return ReadGroupTemperature(variable, slot, CountsToLinearTemp, nullptr);
}

unsigned short CADCInterface::ReadBatteryFromTwl6030(const char* Path)
{
    short raw = 0;
    if (ReadTwl6030Channel(m_Factory, Path, TWL6030_BATTERY_CHANNEL, &raw) != 0)
    {
        return NO_READING;
    }
    const double scale = m_HighBatteryScale ? TWL6030_HIGH_SCALE : TWL6030_LOW_SCALE;
    // The driver's value was narrowed to a short; the cast back restores counts above 32767. On
    // the low scale 1000 counts give 1000 x 0.5333 x 23.8 = 12693.
    return TruncateToU16(static_cast<unsigned short>(raw) * TWL6030_VOLTS_PER_COUNT * scale);
}

unsigned short CADCInterface::ReadBatteryVolts()
{
    // No supply-voltage sensor at all is normal on some boards: no log line.
    const char* path = m_Factory != nullptr ? m_Factory->GetEnv(BATTERY_VOLTS_VARIABLE) : nullptr;
    if (path == nullptr)
    {
        return NO_READING;
    }
    unsigned short reading = NO_READING;
    if (IsTwl6030Device(path))
    {
        reading = ReadBatteryFromTwl6030(path);
    }
    else
    {
        unsigned counts = 0;
        if (ReadSensorCounts(path, counts))
        {
            // The factor is the supply voltage at full scale: 36 V unless the product type calls
            // for 18 or 45.
            double factor = 36.0;
            if (m_ProductType == PRODUCT_TYPE_LUMEKO || m_ProductType == PRODUCT_TYPE_SKELDA ||
                m_ProductType == PRODUCT_TYPE_SKELDA7)
            {
                factor = 18.0;
            }
            else if (InVXGroup())
            {
                factor = 45.0;
            }
            reading = CountsToBatteryVolts(counts, factor);
        }
    }
    return TruncateToU16(SmoothUnlessAbsent(SLOT_BATTERY_VOLTS, reading, NO_READING));
}

double CADCInterface::ReadXdcrSense()
{
    const char* path = SensorPath(XDCR_SENSE_VARIABLE);
    if (path == nullptr)
    {
        return 0.0;
    }
    const unsigned counts = ReadCounts(path);
    // Has to come before CountsToOhms, whose divisor is zero or negative from here up.
    if (counts >= ADC_SATURATED)
    {
        return 0.0;
    }
    const double pullUp = InVXGroup() ? SENSE_PULL_UP_VX : SENSE_PULL_UP;
    const double offset = InVXGroup() ? SENSE_OFFSET_VX : SENSE_OFFSET;
    return CountsToOhms(counts, pullUp, offset) * 0.001;
}

void CADCInterface::LogReading(const char* Label, int Counts, double Value)
{
    if (m_Factory == nullptr)
    {
        return;
    }
    char reason[160];
    // A label of "Water ", a value of 26.5 and 2048 counts give "Water 26.500000 Counts Are 2048".
    // snprintf cuts longer text at 159 characters.
    std::snprintf(reason, sizeof(reason), "%s%f Counts Are %d", Label != nullptr ? Label : "", Value, Counts);
    m_Factory->SendEvent(EVENT_LEVEL_INFORMATION, 0, LOG_READING_FUNCTION, reason);
}
