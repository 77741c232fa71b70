#ifndef DATABASE_ENVIRONMENT_DATA_MESSAGE_H
#define DATABASE_ENVIRONMENT_DATA_MESSAGE_H

#include "ByteBuffer.h"
#include "IOSSFactory.h"
#include "RecordFile.h"

#include <cstdint>

// What the sounder measures around itself and in the water, in the
// persisted DATABASE_DIR_SYSTEM_DATA/EnvironmentData.bin, so that the
// distance and hour counters survive a restart. The environment monitor
// refreshes it every second; the ping tasks set the power class.
class CDatabaseEnvironmentDataMessage : public CRecordInterface<CDatabaseEnvironmentDataMessage>
{
public:
    static const char* const CLASS_NAME;
    static const char* const FILE_NAME;
    static const uint32_t MESSAGE_SIZE = 68;
    static const RecordDescription_T DESCRIPTION;

    // Temperatures: 0.01 degC, NO_TEMPERATURE = no reading. Voltages: mV.
    // Unsigned 16-bit fields: NO_READING_U16 = no reading.
    static constexpr ByteOrder::Field_T<uint8_t> SPEED_SENSOR_FITTED{16};
    static constexpr ByteOrder::Field_T<uint8_t> WATER_TEMPERATURE_SENSOR_FITTED{17};
    static constexpr ByteOrder::Field_T<uint16_t> WATER_SPEED{18};        // 0.1 m/s
    static constexpr ByteOrder::Field_T<uint32_t> TOTAL_DISTANCE{20};     // m
    static constexpr ByteOrder::Field_T<uint32_t> TRIP_DISTANCE{24};      // m
    static constexpr ByteOrder::Field_T<int16_t> WATER_TEMPERATURE{28};
    static constexpr ByteOrder::Field_T<int16_t> AMBIENT_TEMPERATURE{30};
    static constexpr ByteOrder::Field_T<int16_t> PA1_TEMPERATURE{32};
    static constexpr ByteOrder::Field_T<int16_t> PA2_TEMPERATURE{34};
    static constexpr ByteOrder::Field_T<int16_t> MAXIMUM_TEMPERATURE{36};
    static constexpr ByteOrder::Field_T<int16_t> MINIMUM_TEMPERATURE{38};
    static constexpr ByteOrder::Field_T<uint16_t> SUPPLY_VOLTAGE{40};
    static constexpr ByteOrder::Field_T<uint16_t> MINIMUM_SUPPLY_VOLTAGE{42};
    static constexpr ByteOrder::Field_T<uint16_t> MAXIMUM_SUPPLY_VOLTAGE{44};
    static constexpr ByteOrder::Field_T<uint16_t> INPUT_CURRENT{46};
    static constexpr ByteOrder::Field_T<uint16_t> MINIMUM_INPUT_CURRENT{48};
    static constexpr ByteOrder::Field_T<uint16_t> MAXIMUM_INPUT_CURRENT{50};
    static constexpr ByteOrder::Field_T<uint16_t> TRANSDUCER_POWER_CLASS{52};  // W, 0 none known
    static constexpr ByteOrder::Field_T<int16_t> ELEMENT_A_TEMPERATURE{54};
    static constexpr ByteOrder::Field_T<int16_t> ELEMENT_B_TEMPERATURE{56};
    static constexpr ByteOrder::Field_T<uint16_t> SPARE_1{58};
    static constexpr ByteOrder::Field_T<uint16_t> SPARE_2{60};
    static constexpr ByteOrder::Field_T<uint16_t> SPARE_3{62};
    static constexpr ByteOrder::Field_T<uint32_t> OPERATING_HOURS{64};
    static_assert(OPERATING_HOURS.End() == MESSAGE_SIZE, "layout fills the image");

    static constexpr int16_t NO_TEMPERATURE = INT16_MIN;  // 0x8000
    static constexpr uint16_t NO_READING_U16 = 0xFFFF;

    // The counts of one image. The hours and the total distance only go
    // up; the trip counts the same distance as the total from its start,
    // the total at the last "ZeroTripCounter", which only goes up too (to
    // the total at each zero). So of two images of one unit's history the
    // later is the one with the higher hours, total and trip start, and a
    // trip zeroed since an older image is told by its start, not lost to
    // the older image's higher trip.
    struct Counts_T
    {
        uint32_t m_Hours;
        uint32_t m_Total_m;
        uint32_t m_Trip_m;

        bool operator==(const Counts_T& Other) const
        {
            return m_Hours == Other.m_Hours && m_Total_m == Other.m_Total_m && m_Trip_m == Other.m_Trip_m;
        }
        // The total at the trip's last zero (below 0 in a record whose trip
        // ran ahead of its total).
        int64_t TripStart_m() const { return static_cast<int64_t>(m_Total_m) - m_Trip_m; }
        // Some count of this image stands below Other's: it is not as late
        // in the history as Other.
        bool AnyBelow(const Counts_T& Other) const;
        // The hours or the total stand below Other's: an image counted
        // afresh since Other (a record made again from its defaults); a
        // zeroed trip never tells one.
        bool CountedAfreshSince(const Counts_T& Other) const;
        // Each count at the later of A and B: the higher hours and total,
        // the trip from the later start.
        static Counts_T Later(const Counts_T& A, const Counts_T& B);
        // Afresh, counted from nothing since Before: the two added (held at
        // the fields' largest value); the trip too, unless it was zeroed
        // afresh, when it is afresh's alone.
        static Counts_T Added(const Counts_T& Before, const Counts_T& Afresh);
        // Mine, raised by what another writer added to the file since Read
        // (the file now holding InFile): the hours and total by their rises,
        // the trip's start by its rise, so that a trip zeroed since stays so.
        static Counts_T Raised(const Counts_T& Mine, const Counts_T& Read, const Counts_T& InFile);
    };
    // The counts of an image of Size bytes (0 where it is too short).
    static Counts_T CountsOf(const uint8_t* Image, size_t Size);
    static void PutCounts(uint8_t* Image, size_t Size, const Counts_T& Counts);

    explicit CDatabaseEnvironmentDataMessage(IOSSFactory* Factory);
    CDatabaseEnvironmentDataMessage(const CDatabaseEnvironmentDataMessage&) = delete;
    CDatabaseEnvironmentDataMessage& operator=(const CDatabaseEnvironmentDataMessage&) = delete;

    // The counts of the image in memory.
    Counts_T GetCounts() const;
    // From now on a missing file is made with the counts the image holds
    // (its owner's), every other field from the defaults: for the task that
    // counts them, whose read of a record removed (FactoryDefaults) then
    // never makes one of no hours and distance.
    void KeepCountsWhenMissing();
    // Writes the image under one write lock from a look at the file to the
    // end of the write, its counts raised by as much as those of the file
    // rose since Read (the counts the writer read from it): counts that
    // another task added meanwhile (the database task adds a backup's to a
    // record made afresh) are never written over. The image then holds what
    // was written. LockAttempts: CRecordFile::UpdateLocked's.
    KoraEventCode_T WriteKeepingRaisedCounts(const Counts_T& Read, unsigned int LockAttempts);
    // Stores the transducer power class alone, under the write lock, so
    // the counts stand as the file holds them.
    KoraEventCode_T StorePowerClass(uint16_t Watts);

private:
    friend class CRecordInterface<CDatabaseEnvironmentDataMessage>;

    void SetPayloadDefaults();

    CRecordFile m_Record;
};

#endif
