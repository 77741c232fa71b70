#ifndef ADC_INTERFACE_H
#define ADC_INTERFACE_H

#include "IOSSFactory.h"
#include "KoraEventCode.h"
#include "SounderInfo.h"

#include <cstdint>

// Running average of one sensor: (new + weight x previous) / divisor, the
// first reading after construction taken unchanged.
struct AdcSmoothing_T
{
    double m_Value;    // last smoothed value, kept with its fraction
    double m_Divisor;  // 6.0
    double m_Weight;   // 5.0
    bool m_First;      // the next reading is the first
};

// Request of the TWL6030 general-purpose ADC raw read (ioctl 0x6000).
struct Twl6030GpadcRequest_T
{
    int m_Channel;
    int m_Status;
    unsigned short m_Result;  // raw counts
};

// The analogue sensors of the sounder board. Each sensor is a file of
// decimal ADC counts (12 bits, 0..4095) named by an environment variable;
// the supply voltage may come from the TWL6030's ADC instead. Temperatures
// are hundredths of a degree C (-32768 = no sensor or no reading),
// current and voltage unsigned 16-bit (65535 = no reading), the sense
// resistor kilo-ohms. A temperature, current or supply file that cannot be
// opened, read or parsed gives the no-reading value and leaves that
// sensor's running average as it was.
class CADCInterface
{
public:
    static constexpr int16_t NO_TEMPERATURE = -32768;
    // A conversion past 327.67 degC is held at the top of the field (never
    // wrapped into a deep frost).
    static constexpr int16_t HELD_AT_TOP = 32767;
    // What a temperature sensor of the board gives in service, 0.01 degC:
    // far outside the unit's survival range on either side. A reading
    // beyond it (a thermistor open or shorted, a linear sensor at either
    // rail, a count no 12-bit converter gives) is no reading: it passes the
    // running average by, so it neither clears nor sets a heat stop and is
    // no extreme; it is said once a spell.
    static constexpr int16_t IN_SERVICE_LOWEST = -5500;
    static constexpr int16_t IN_SERVICE_HIGHEST = 15000;
    // A thermistor's divider within this many counts (3 % of the scale) of
    // either rail is near open or near short: no reading by its counts,
    // whatever its curve makes of them (4000 counts on the ambient
    // thermistor would pass for -53.86 degC and clear a heat stop).
    static constexpr unsigned NEAR_RAIL_COUNTS = 123;
    // The most a heat-stop sensor (ambient, power amplifiers) moves between
    // two readings a second apart, 0.01 degC: a reading further from the
    // last one taken is held as no reading until AGREEING_READINGS in a row
    // agree within it, then the running average starts again from it. No
    // single reading sets or clears a heat stop.
    static constexpr int16_t STEP_PER_READING = 1000;
    static constexpr int AGREEING_READINGS = 3;
    static constexpr uint16_t NO_READING = 65535;
    static constexpr unsigned long TWL6030_GPADC_RAW_READ = 0x6000;
    static constexpr int TWL6030_BATTERY_CHANNEL = 2;

    // Smoothing slots.
    enum Slot_T
    {
        SLOT_INPUT_CURRENT,
        SLOT_BATTERY_VOLTS,
        SLOT_WATER_TEMP,
        SLOT_AMBIENT_TEMP,
        SLOT_PA1_TEMP,
        SLOT_PA2_TEMP,
        SLOT_COUNT
    };

    explicit CADCInterface(IOSSFactory* Factory);
    ~CADCInterface() = default;
    CADCInterface(const CADCInterface&) = delete;
    CADCInterface& operator=(const CADCInterface&) = delete;

    // The file's error code after the read (0 also when its text holds no
    // number); Counts 0 on any failure.
    KoraEventCode_T ReadAdcFile(const char* Path, unsigned short* Counts);

    unsigned short ReadInputCurrent();
    short ReadAmbientTemp();
    short ReadWaterTemp();
    unsigned short ReadBatteryVolts();
    double ReadXdcrSense();
    short ReadPATemp(int Amplifier);  // 1, any other value amplifier 2

    void LogReading(const char* Label, int Counts, double Value);

    VXSounderType_T GetProductType() const { return m_ProductType; }
    bool HasHighBatteryScale() const { return m_HighBatteryScale; }

    // Conversions from counts (12-bit ADC, 1.8 V reference).
    static double CountsToVolts(unsigned Counts);
    static unsigned short CountsToInputCurrent(unsigned Counts);
    // Linear sensor of the VX group (ambient and amplifiers).
    static short CountsToLinearTemp(unsigned Counts);
    // Ohms of a divider's lower leg: V x PullUp / (1.8 - V) - Offset.
    static double CountsToOhms(unsigned Counts, double PullUp, double Offset);
    static short CountsToAmbientThermistorTemp(unsigned Counts);
    // Steinhart-Hart water sensor of the VX group, resistance in kilo-ohms.
    static short SteinhartHartTemp(double KiloOhms);
    static short CountsToSteinhartHartTemp(unsigned Counts);
    static short CountsToWaterThermistorTemp(unsigned Counts);
    static unsigned short CountsToBatteryVolts(unsigned Counts, double Factor);
    // A / B x C x 1000, truncated to 16 bits.
    static unsigned short Ratio(double A, double B, double C);
    // Thermistor curve of the thermistor group's water sensor (kilo-ohms).
    static short ConvertThermistorRatioToTemp(double KiloOhms);

    static bool IsTwl6030Device(const char* Path);
    // 0 and the raw counts in Result, or -101 and Result 0.
    static KoraEventCode_T ReadTwl6030Channel(IOSSFactory* Factory, const char* Path, int Channel, short* Result);

private:
    bool InVXGroup() const;
    bool InThermistorGroup() const;
    // The path in Variable; null when unset, said once a spell (EventSpell.h).
    const char* SensorPath(const char* Variable);
    // Counts of the file; 0 when it cannot be read.
    unsigned ReadCounts(const char* Path);
    // The file's error code; Parsed only when the file was read and holds
    // one number.
    KoraEventCode_T ReadAdcText(const char* Path, unsigned short& Counts, bool& Parsed);
    // True with the counts of a sensor's file; false, said once a spell,
    // when it cannot be opened, read or parsed.
    bool ReadSensorCounts(const char* Path, unsigned& Counts);
    // Reading (converted from Counts of the file at Path) when the sensor
    // gives it in service; otherwise no reading, said once a spell.
    short InService(const char* Path, unsigned Counts, short Reading);
    // Reading of a heat-stop slot when it agrees with the last one taken
    // (or AGREEING_READINGS in a row agree with it); otherwise no reading,
    // said once a spell.
    short HoldSteps(int Slot, const char* Path, unsigned Counts, short Reading);
    double Smooth(int Slot, double Reading);
    double SmoothUnlessAbsent(int Slot, double Reading, double Absent);
    short ReadTemperature(const char* Variable, int Slot, short (*Convert)(unsigned));
    // The VX group's or the thermistor group's conversion; no sensor on
    // other products (and in a group without a conversion).
    short ReadGroupTemperature(const char* Variable, int Slot, short (*VXGroup)(unsigned),
                               short (*ThermistorGroup)(unsigned));
    unsigned short ReadBatteryFromTwl6030(const char* Path);

    IOSSFactory* m_Factory;  // not owned
    VXSounderType_T m_ProductType;
    bool m_HighBatteryScale;
    AdcSmoothing_T m_Smoothing[SLOT_COUNT];
    // Per slot, for HoldSteps.
    struct StepHold_T
    {
        bool m_Taken;     // a reading was taken
        short m_Last;     // the last reading taken
        short m_Held;     // the first of the readings held
        int m_Agreeing;   // held readings in a row that agree, 0: none held
    };
    StepHold_T m_Steps[SLOT_COUNT];
};

#endif
