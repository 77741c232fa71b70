#ifndef DATABASE_LOCAL_BOTTOM_RECORD_H
#define DATABASE_LOCAL_BOTTOM_RECORD_H

// The bottom one VX570 ping task found on its last ping, published for the
// master bottom task in NONPERSISTED_DATABASE_ROOT/LocalBottomState<ext>.txt:
// two decimal lines, the depth and the state byte.

#include "IOSSFactory.h"
#include "KoraEventCode.h"
#include "RecordFreshness.h"
#include "TextRecordFile.h"

#include <cstdint>

class CDatabaseLocalBottomRecord
{
public:
    static const char* const CLASS_NAME;
    static constexpr int32_t NO_DEPTH = INT32_MIN;  // 0x80000000: no bottom
    // State byte values the ping tasks write; any other value counts as
    // neither (255 while the frequency token is being handed over).
    static constexpr uint8_t STATE_NO_BOTTOM = 0;
    static constexpr uint8_t STATE_BOTTOM_PRESENT = 2;
    static constexpr uint8_t STATE_TOKEN_RECEIVED = 255;

    // The ping task that publishes the bottom writes (and creates) the
    // file; the master bottom task only reads the other tasks' files.
    enum Access_T
    {
        ACCESS_WRITER,
        ACCESS_READER
    };

    // Extension: the ping task's file-name extension (the value of its
    // PRIMARY_ or SECONDARY_PING_TASK_FILE_EXTENSTION variable). A reader
    // never creates, rewrites or blocks on the file: a missing file, or
    // anything but a regular file at its path, is a failed read (the
    // previous values stay), reported once until a read succeeds again.
    // Clock times a reader's updates (null: CLOCK_MONOTONIC); PingInterval
    // is the interval the ping task is set to write at (CRecordFreshness).
    CDatabaseLocalBottomRecord(IOSSFactory* Factory, const char* Extension, Access_T Access = ACCESS_WRITER,
                               CRecordFreshness::Clock_T Clock = nullptr,
                               CRecordFreshness::Interval_T PingInterval = nullptr);
    ~CDatabaseLocalBottomRecord();
    CDatabaseLocalBottomRecord(const CDatabaseLocalBottomRecord&) = delete;
    CDatabaseLocalBottomRecord& operator=(const CDatabaseLocalBottomRecord&) = delete;

    // Writes both values as the whole file: 0, the file's error code (-140
    // while another process holds its lock), or -142.
    KoraEventCode_T writeDB();
    // Re-reads both values. They change only when both lines hold a number
    // in range; otherwise -141 (the file's error code when it cannot be
    // opened) and the previous values stay.
    KoraEventCode_T readDB();
    // Recreates a missing file with no bottom (a writer's only).
    KoraEventCode_T CheckForFile();
    KoraEventCode_T GetErrorCode() const { return m_ErrorCode; }
    const char* GetDBFilePath() const { return m_File.GetPath(); }

    int32_t GetBottomDepth() const { return m_BottomDepth_cm; }
    uint8_t GetBottomState() const { return m_BottomState; }
    void SetBottomDepth(int32_t Depth_cm) { m_BottomDepth_cm = Depth_cm; }
    void SetBottomState(uint8_t State) { m_BottomState = State; }

    // A reader's view of the ping task's writes: whether the file it last
    // read successfully was seen rewritten within the bound (see
    // CRecordFreshness; a file already there at the first read counts only
    // once it is rewritten).
    bool IsCurrent() const { return m_Freshness.IsCurrent(); }
    // IsCurrent, and whether this is the moment to report that it is not
    // (once each time it has not been rewritten for longer than the bound),
    // as one judgement.
    CRecordFreshness::Judgement_T Judge() { return m_Freshness.Judge(); }
    int64_t CurrentBoundMs() const { return m_Freshness.CurrentBoundMs(); }

private:
    KoraEventCode_T ReadAsReader();
    KoraEventCode_T ReadValues(IOSSFile& File);
    void NoteVersion(const IOSSFile& File);

    IOSSFactory* m_Factory;      // not owned
    int32_t m_BottomDepth_cm;    // NO_DEPTH when there is no bottom
    uint8_t m_BottomState;       // STATE_*
    CTextRecordFile m_File;
    KoraEventCode_T m_ErrorCode;  // from construction and file checks
    Access_T m_Access;
    // A reader's failure episode: reported when it begins, over at the
    // next successful read.
    bool m_ReadFailing;
    CRecordFreshness m_Freshness;  // a reader's: the versions its reads found
};

#endif
