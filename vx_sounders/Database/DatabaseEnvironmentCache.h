#ifndef DATABASE_ENVIRONMENT_CACHE_H
#define DATABASE_ENVIRONMENT_CACHE_H

// The sensor readings the ping task takes (transducer sense resistance and
// the power class it shows, speed sensor, identification-chip and water
// temperatures), published as the text file
// NONPERSISTED_DATABASE_ROOT/Environment_Cache.txt for the environment
// monitor and the displays' status. Nine lines, one value each.

#include "FpgaTypes.h"
#include "IOSSFactory.h"
#include "KoraEventCode.h"
#include "LumekoSubType.h"
#include "SounderInfo.h"
#include "TextRecordFile.h"

#include <cstdint>

// Power class (W) that a transducer's sense resistor shows on a unit of
// this kind: 0 nothing usable connected, else 200, 600 or 1000, or
// Fallback on the VX370 family's third band. Previous is kept where the
// unit cannot tell (Hx displays outside their one band).
uint16_t TransducerSensePowerClass(VXSounderType_T Kind, LumekoSubType_T SubType, double Kilohms,
                                   uint16_t FallbackPower, uint16_t Previous);

class CDatabaseEnvironmentCache
{
public:
    static const char* const CLASS_NAME;
    static const char* const FILE_NAME;
    // Bytes of the held values (four speed values, three temperatures,
    // resistance, power class).
    static constexpr unsigned MESSAGE_SIZE = 30;

    static constexpr int16_t TEMPERATURE_NONE = -32768;  // 0x8000: never measured
    static constexpr int32_t SPEED_COUNT_MAX = 65535;
    static constexpr uint32_t SPEED_PERIOD_MAX = 5000000;
    static constexpr uint16_t SPEED_SETTING_MIN = 1;
    static constexpr uint16_t SPEED_SETTING_MAX = 500;
    static constexpr uint16_t SPEED_SETTING_DEFAULT = 100;

    explicit CDatabaseEnvironmentCache(IOSSFactory* Factory);
    ~CDatabaseEnvironmentCache() = default;
    CDatabaseEnvironmentCache(const CDatabaseEnvironmentCache&) = delete;
    CDatabaseEnvironmentCache& operator=(const CDatabaseEnvironmentCache&) = delete;

    // Clamps the values and rewrites the file: 0, the open's error (-140
    // while another process holds the lock), or -142.
    KoraEventCode_T writeDB();
    // Reads the nine lines (the file is created first when missing): 0,
    // the open's error, -141 (values read before the failing line keep
    // their new values), or the rewrite's result after a correction.
    KoraEventCode_T readDB();
    KoraEventCode_T CheckForFile();
    KoraEventCode_T GetErrorCode() const { return m_ErrorCode; }
    const char* GetDBFilePath() const { return m_File.GetPath(); }
    unsigned MessageSize_Bytes() const { return MESSAGE_SIZE; }

    // Clamps speed values 1, 2 and 4; true when nothing had to change.
    bool ValidateValues();

    // Stores the resistance (kilohms) and derives the power class for this
    // unit's product type.
    void SetTransducerSenseResistance(const double* Kilohms, unsigned short FallbackPower);
    unsigned short GetTransducerSensePower() const { return m_PowerClass; }
    double GetTransducerSenseResistance() const { return m_SenseResistance; }

    void SetSpeedReading(const FPGASpeedReading_T* Reading);
    void GetSpeedReading(FPGASpeedReading_T* Reading) const;
    void SetTransducerTemperatures(const short Temperatures[2]);
    short GetFirstTransducerTemperature() const { return m_Temperature1; }
    short GetSecondTransducerTemperature() const { return m_Temperature2; }
    // 0.01 degC; written directly by the VX100-family ping task.
    void SetWaterTemperature(short Temperature) { m_WaterTemperature = Temperature; }
    short GetWaterTemperature() const { return m_WaterTemperature; }

private:
    bool ReadLines(IOSSFile& File);

    IOSSFactory* m_Factory;
    int32_t m_SpeedCount;      // speed-sensor pulses, 0..65535
    uint32_t m_SpeedPeriod;    // microseconds, at most 5000000
    int32_t m_PulsesPerNM;     // not limited
    uint16_t m_SpeedSetting;   // 1..500
    int16_t m_Temperature1;    // identification chip 1, 0.01 degC; TEMPERATURE_NONE
    int16_t m_Temperature2;    // identification chip 2, 0.01 degC; TEMPERATURE_NONE
    double m_SenseResistance;  // kilohms
    uint16_t m_PowerClass;     // W: 0, 200, 600, 1000 or the fallback
    int16_t m_WaterTemperature;  // 0.01 degC; TEMPERATURE_NONE
    CTextRecordFile m_File;
    KoraEventCode_T m_ErrorCode;
};

#endif
