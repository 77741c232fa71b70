#ifndef DATABASE_SUPPORTED_TRANSDUCERS_MESSAGE_H
#define DATABASE_SUPPORTED_TRANSDUCERS_MESSAGE_H

#include "ByteBuffer.h"
#include "IOSSFactory.h"
#include "RecordFile.h"
#include "TransducerDescription.h"

#include <cstdint>

class CDatabaseTransducerIdMessage;

// The SupportedTransducers message: every transducer of the supported-
// transducer library (depth, then speed, then test transducers), kept in
// NONPERSISTED_DATABASE_ROOT/SupportedTransducers.bin. Building the list
// also sets process-wide counts and the speed sensors' pulses per nautical
// mile, which other code asks through the static queries.
class CDatabaseSupportedTransducersMessage : public CRecordInterface<CDatabaseSupportedTransducersMessage>
{
public:
    static const char* const CLASS_NAME;
    static const char* const FILE_NAME;
    static const uint32_t MESSAGE_SIZE = 1383;
    static const uint16_t MAX_TRANSDUCERS = 35;
    // Selectable count in a process that has not enumerated.
    static const uint16_t DEFAULT_NUMBER_OF_TRANSDUCERS = 35;
    // Speed selection of a 20000 pulses/NM sensor that has no library file.
    static const unsigned SPEED_SELECTION_DEFAULT_SENSOR = 253;
    static const int32_t DEFAULT_SENSOR_TICKS_PER_NM = 20000;
    static const RecordDescription_T DESCRIPTION;

    explicit CDatabaseSupportedTransducersMessage(IOSSFactory* Factory);
    ~CDatabaseSupportedTransducersMessage() = default;
    CDatabaseSupportedTransducersMessage(const CDatabaseSupportedTransducersMessage&) = delete;
    CDatabaseSupportedTransducersMessage& operator=(const CDatabaseSupportedTransducersMessage&) = delete;

    // After an accepted read the working list follows the file, and a
    // process that has no depth and speed counts rebuilds them from it.
    KoraEventCode_T readDB();

    // Builds the list from the library through TransducerId (whose block is
    // saved first and put back at the end, selection 254), sets the
    // process-wide counts and writes the record. Result of the final write.
    KoraEventCode_T EnumerateTransducers(CDatabaseTransducerIdMessage& TransducerId);
    // Test transducers are listed from now on (never cleared).
    void SetIncludeTestTransducers(bool Include);

    static uint16_t GetNumberOfDepthTransducers();
    // Depth plus test transducers of the last enumeration; 35 before one.
    static uint16_t GetNumberOfTransducers();
    static uint16_t GetNumberOfSpeedTransducers();
    // Pulses per nautical mile of speed file SpeedSelection as first
    // enumerated; 20000 for 253 without a file; 0 otherwise (255 = none).
    static int32_t GetSpeedTransducerTicksPerNM(unsigned SpeedSelection);

    // The working list: entries in use and entry Index (false when Index
    // is not below the count).
    uint16_t GetTransducerCount() const { return m_WorkingCount; }
    bool GetTransducer(uint16_t Index, TransducerDescription_T& Description) const;

private:
    friend class CRecordInterface<CDatabaseSupportedTransducersMessage>;

    void SetPayloadDefaults();
    void CopyWorkingListToImage();
    // After an accepted read: the working list follows the image, and the
    // depth and speed counts are rebuilt when this process has none.
    void TakeFileList();
    bool AppendEntry(const TransducerDescription_T& Description);

    IOSSFactory* m_Factory;
    CRecordFile m_Record;
    uint16_t m_WorkingCount;
    uint8_t m_WorkingEntries[MAX_TRANSDUCERS * TRANSDUCER_DESCRIPTION_SIZE];
    bool m_IncludeTestTransducers;
};

#endif
