#ifndef DATABASE_RECORDS_H
#define DATABASE_RECORDS_H

// The unit's records on a database disk of a test, as their record classes
// write them, and the fields a test reads back from their files.

#include "ByteOrder.h"
#include "DatabaseEnvironmentDataMessage.h"
#include "DatabaseSetup.h"
#include "DatabaseSystemSettingsMessage.h"
#include "RecordFileWrite.h"
#include "RecordingFactory.h"
#include "TestSupport.h"

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>

namespace databasetest
{

// A field of the record at Path; -1 when it holds no whole record of Size
// bytes.
template <typename T>
int64_t FieldOf(const std::string& Path, uint32_t Size, ByteOrder::Field_T<T> Field)
{
    std::ifstream in(Path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    T value = 0;
    if (bytes.size() != Size ||
        !ByteOrder::Get(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), Field, value))
    {
        return -1;
    }
    return value;
}

// The ping rate (0.1 pings per second) of the system settings record at Path.
inline int64_t PingRateOfSettings(const std::string& Path)
{
    return FieldOf(Path, CDatabaseSystemSettingsMessage::MESSAGE_SIZE, SystemSettingsLayout::PING_RATE);
}

typedef CDatabaseEnvironmentDataMessage Env;

// Operating hours and total distance of the environment data at Path.
inline std::string CountsOf(const std::string& Path)
{
    return std::to_string(FieldOf(Path, Env::MESSAGE_SIZE, Env::OPERATING_HOURS)) + " h " +
           std::to_string(FieldOf(Path, Env::MESSAGE_SIZE, Env::TOTAL_DISTANCE)) + " m";
}

// The same with the trip distance.
inline std::string CountsAndTripOf(const std::string& Path)
{
    return CountsOf(Path) + " trip " + std::to_string(FieldOf(Path, Env::MESSAGE_SIZE, Env::TRIP_DISTANCE)) + " m";
}

// The unit's own records, written by their record classes as their tasks
// write them, in the database root Root: the directory variable points
// there while they are made.
class UnitRecords
{
public:
    UnitRecords(vxtest::EnvGuard& Env, const std::string& Disk) : m_Env(Env), m_Disk(Disk) {}

    // The system settings with PingRate; made from defaults where missing.
    bool Settings(const std::string& Root, uint16_t PingRate)
    {
        InRoot(Root);
        CDatabaseSystemSettingsMessage settings(&m_Factory);
        settings.Set(SystemSettingsLayout::PING_RATE, PingRate);
        // Written beside the running database task, which may hold the
        // record's lock a moment: written again, as a display sends again.
        return vxtest::RetryWhileLocked([&]() { return settings.writeDB(); }) == 0;
    }
    // The system settings with PingRate made where none stands, whole and
    // durably, as the receive task writes a display's message there: not
    // made from defaults first. The image is made in Scratch (a directory
    // of its own). True once written.
    bool SettingsWhereNoneIs(const std::string& Root, uint16_t PingRate, const std::string& Scratch)
    {
        m_Env.Set("DATABASE_DIR_SYSTEM_DATA", Scratch);
        {
            CDatabaseSystemSettingsMessage settings(&m_Factory);
            settings.Set(SystemSettingsLayout::PING_RATE, PingRate);
            if (settings.writeDB() != 0)
            {
                return false;
            }
        }
        std::ifstream in(Scratch + "/" + CDatabaseSystemSettingsMessage::FILE_NAME, std::ios::binary);
        const std::string image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        int failed = 0;
        return !image.empty() && StoreAsADisplay(m_Factory, SettingsPath(Root), image, failed) == 0;
    }
    // The system settings made from defaults where missing (a task's start).
    void SettingsMade(const std::string& Root)
    {
        InRoot(Root);
        CDatabaseSystemSettingsMessage settings(&m_Factory);
    }
    // The environment data with these counts, as the environment monitor
    // writes it once a second.
    bool Environment(const std::string& Root, uint32_t Hours, uint32_t Total_m, uint32_t Trip_m = 0)
    {
        InRoot(Root);
        CDatabaseEnvironmentDataMessage environment(&m_Factory);
        environment.Set(Env::OPERATING_HOURS, Hours);
        environment.Set(Env::TOTAL_DISTANCE, Total_m);
        environment.Set(Env::TRIP_DISTANCE, Trip_m);
        return vxtest::RetryWhileLocked([&]() { return environment.writeDB(); }) == 0;
    }
    std::string SettingsPath(const std::string& Root) const
    {
        return m_Disk + "/" + Root + "/SystemData/" + CDatabaseSystemSettingsMessage::FILE_NAME;
    }
    std::string EnvironmentPath(const std::string& Root) const
    {
        return m_Disk + "/" + Root + "/SystemData/" + Env::FILE_NAME;
    }

private:
    void InRoot(const std::string& Root) { m_Env.Set("DATABASE_DIR_SYSTEM_DATA", m_Disk + "/" + Root + "/SystemData"); }

    vxtest::EnvGuard& m_Env;
    std::string m_Disk;
    vxtest::RecordingFactory m_Factory;
};

}

#endif
