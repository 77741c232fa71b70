/*
 * Keeps the sounder's persisted environment record and the merging of its three running counts:
 * hours, total distance and trip. The image lives in m_Record, and the setters, readers and locked
 * updates work on it by field offset. Because more than one task can add to the counts in the
 * file, a full write first compares the file's counts with those the writer last read and carries
 * the difference over. Trips are merged by their start, the total minus the trip, since a trip
 * falls when it is zeroed but its start does not.
 */
#include "DatabaseEnvironmentDataMessage.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace
{

typedef CDatabaseEnvironmentDataMessage Env;

// Brings 64-bit arithmetic back into an unsigned 32-bit field: below 0 gives 0, above UINT32_MAX
// gives UINT32_MAX, so a sum stops at the limit and does not wrap to a small count.
uint32_t Held(int64_t Value)
{
    return Value < 0 ? 0u : Value > static_cast<int64_t>(UINT32_MAX) ? UINT32_MAX : static_cast<uint32_t>(Value);
}

// Mine, raised by what the file gained since it was read.
int64_t Raised(int64_t Mine, int64_t Read, int64_t InFile)
{
    // With Mine 105, Read 100 and InFile 140 the result is 145. A file value at or below Read
    // leaves Mine as it is, so a count is never lowered here.
    return InFile <= Read ? Mine : Mine + (InFile - Read);
}

// The trip that runs from Start to Total.
uint32_t TripFrom(uint32_t Total_m, int64_t Start_m)
{
    // The start may be negative: total 100 with start -20 gives a trip of 120. A start beyond the
    // total gives 0.
    return Held(static_cast<int64_t>(Total_m) - Start_m);
}

}

Env::Counts_T Env::CountsOf(const uint8_t* Image, size_t Size)
{
    // Zeroed first, so a field that an image is too short to hold reads as 0.
    Counts_T counts = {0, 0, 0};
    ByteOrder::Get(Image, Size, OPERATING_HOURS, counts.m_Hours);
    ByteOrder::Get(Image, Size, TOTAL_DISTANCE, counts.m_Total_m);
    ByteOrder::Get(Image, Size, TRIP_DISTANCE, counts.m_Trip_m);
    return counts;
}

void Env::PutCounts(uint8_t* Image, size_t Size, const Counts_T& Counts)
{
    ByteOrder::Put(Image, Size, OPERATING_HOURS, Counts.m_Hours);
    ByteOrder::Put(Image, Size, TOTAL_DISTANCE, Counts.m_Total_m);
    ByteOrder::Put(Image, Size, TRIP_DISTANCE, Counts.m_Trip_m);
}

bool Env::Counts_T::AnyBelow(const Counts_T& Other) const
{
    // Compares trip starts, not trips: a trip zeroed later is smaller but has the higher start.
    return CountedAfreshSince(Other) || TripStart_m() < Other.TripStart_m();
}

bool Env::Counts_T::CountedAfreshSince(const Counts_T& Other) const
{
    return m_Hours < Other.m_Hours || m_Total_m < Other.m_Total_m;
}

Env::Counts_T Env::Counts_T::Later(const Counts_T& A, const Counts_T& B)
{
    const uint32_t total = std::max(A.m_Total_m, B.m_Total_m);
    // Example: A {10, 1000, 200} starts at 800 and B {9, 900, 50} at 850, so the result is {10,
    // 1000, 150}, whose trip belongs to neither input.
    return {std::max(A.m_Hours, B.m_Hours), total, TripFrom(total, std::max(A.TripStart_m(), B.TripStart_m()))};
}

Env::Counts_T Env::Counts_T::Added(const Counts_T& Before, const Counts_T& Afresh)
{
    // A record counted from nothing has its trip equal to its total until the trip is zeroed.
    // Before {5, 1000, 300} plus {1, 40, 40} gives {6, 1040, 340}; plus {1, 40, 10} it gives {6,
    // 1040, 10}.
    const bool zeroedAfresh = Afresh.m_Trip_m < Afresh.m_Total_m;
    return {Held(static_cast<int64_t>(Before.m_Hours) + Afresh.m_Hours),
            Held(static_cast<int64_t>(Before.m_Total_m) + Afresh.m_Total_m),
            zeroedAfresh ? Afresh.m_Trip_m : Held(static_cast<int64_t>(Before.m_Trip_m) + Afresh.m_Trip_m)};
}

Env::Counts_T Env::Counts_T::Raised(const Counts_T& Mine, const Counts_T& Read, const Counts_T& InFile)
{
    // The new total is needed first, as the trip is measured back from it. If Mine is {10, 1050,
    // 250}, Read {10, 1000, 200} and InFile {10, 1000, 0}, the start rises from 800 to 1000 and
    // the trip becomes 50.
    const uint32_t total = Held(::Raised(Mine.m_Total_m, Read.m_Total_m, InFile.m_Total_m));
    return {Held(::Raised(Mine.m_Hours, Read.m_Hours, InFile.m_Hours)), total,
            TripFrom(total, ::Raised(Mine.TripStart_m(), Read.TripStart_m(), InFile.TripStart_m()))};
}

const char* const CDatabaseEnvironmentDataMessage::CLASS_NAME = "CDatabaseEnvironmentDataMessage";
const char* const CDatabaseEnvironmentDataMessage::FILE_NAME = "EnvironmentData.bin";

const RecordDescription_T CDatabaseEnvironmentDataMessage::DESCRIPTION = {
    CLASS_NAME,
    RUVED4_MSG_ID_ENVIRONMENT_DATA,
    MESSAGE_SIZE,
    "DATABASE_DIR_SYSTEM_DATA",
    RECORD_CHECKS_VERSION_AND_SERIAL,
    RECORD_MISSING_WRITE_DEFAULTS,
    true,
};

CDatabaseEnvironmentDataMessage::CDatabaseEnvironmentDataMessage(IOSSFactory* Factory)
    : m_Record(Factory, DESCRIPTION, FILE_NAME, [this]() { SetPayloadDefaults(); })
{
    // Runs last because a missing file is filled through the callback above, which needs m_Record
    // constructed.
    m_Record.ReadOrCreate();
}

void CDatabaseEnvironmentDataMessage::SetPayloadDefaults()
{
    // The element temperatures and spares (54 to 63) are left as they are.
    m_Record.Set(SPEED_SENSOR_FITTED, 0);
    m_Record.Set(WATER_TEMPERATURE_SENSOR_FITTED, 0);
    m_Record.Set(WATER_SPEED, NO_READING_U16);
    m_Record.Set(TOTAL_DISTANCE, 0u);
    m_Record.Set(TRIP_DISTANCE, 0u);
    for (ByteOrder::Field_T<int16_t> field : {WATER_TEMPERATURE, AMBIENT_TEMPERATURE, PA1_TEMPERATURE, PA2_TEMPERATURE,
                                              MAXIMUM_TEMPERATURE, MINIMUM_TEMPERATURE})
    {
        m_Record.Set(field, NO_TEMPERATURE);
    }
    for (ByteOrder::Field_T<uint16_t> field : {SUPPLY_VOLTAGE, MINIMUM_SUPPLY_VOLTAGE, MAXIMUM_SUPPLY_VOLTAGE,
                                               INPUT_CURRENT, MINIMUM_INPUT_CURRENT, MAXIMUM_INPUT_CURRENT})
    {
        m_Record.Set(field, NO_READING_U16);
    }
    m_Record.Set(TRANSDUCER_POWER_CLASS, 0);
    m_Record.Set(OPERATING_HOURS, 0u);
}

Env::Counts_T CDatabaseEnvironmentDataMessage::GetCounts() const
{
    return CountsOf(m_Record.Image(), MESSAGE_SIZE);
}

void CDatabaseEnvironmentDataMessage::KeepCountsWhenMissing()
{
    RecordDepartures_T departures;
    departures.m_RebuildMissing = [this]() {
        // Copied before the defaults go in, as those set all three counts to 0.
        const Counts_T kept = GetCounts();
        m_Record.SetDefaultValues();
        m_Record.Set(OPERATING_HOURS, kept.m_Hours);
        m_Record.Set(TOTAL_DISTANCE, kept.m_Total_m);
        m_Record.Set(TRIP_DISTANCE, kept.m_Trip_m);
    };
    m_Record.SetDepartures(departures);
}

KoraEventCode_T CDatabaseEnvironmentDataMessage::WriteKeepingRaisedCounts(const Counts_T& Read, unsigned int LockAttempts)
{
    // Taken first: a file found unusable under the lock resets the image.
    const std::vector<uint8_t> wanted(m_Record.Image(), m_Record.Image() + MESSAGE_SIZE);
    const Counts_T mine = GetCounts();
    return m_Record.UpdateLocked(
        [&](uint8_t* Image, size_t Size) {
            // Must be read before the copy below overwrites the file's counts in this same buffer.
            const Counts_T inFile = CountsOf(Image, Size);
            std::memcpy(Image, wanted.data(), Size < wanted.size() ? Size : wanted.size());
            PutCounts(Image, Size, Counts_T::Raised(mine, Read, inFile));
        },
        "::writeDB", LockAttempts);
}

KoraEventCode_T CDatabaseEnvironmentDataMessage::StorePowerClass(uint16_t Watts)
{
    // Changes one field of the image handed over under the lock, so the other fields are not taken
    // from an older copy.
    return m_Record.UpdateLocked(
        [Watts](uint8_t* Image, size_t Size) { ByteOrder::Put(Image, Size, TRANSDUCER_POWER_CLASS, Watts); },
        "::writeDB");
}
