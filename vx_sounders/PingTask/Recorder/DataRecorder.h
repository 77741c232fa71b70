#ifndef DATA_RECORDER_H
#define DATA_RECORDER_H

#include "ByteBuffer.h"
#include "DatabaseAlgorithmSettings.h"
#include "DatabaseHeartbeatMessage.h"
#include "DatabaseLumekoPingMetaData.h"
#include "DatabaseMasterBottomRecordMessage.h"
#include "DatabasePingMetaData.h"
#include "DatabaseRxParamCache.h"
#include "DatabaseSystemSettingsMessage.h"
#include "DatabaseSystemStatusDataMessage.h"
#include "ElapsedTimer.h"
#include "IOSSFactory.h"
#include "IOSSFile.h"
#include "KoraEventCode.h"
#include "RecordingFormat.h"

#include <sys/types.h>

#include <array>
#include <atomic>
#include <climits>
#include <cstdint>
#include <ctime>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

enum RecorderMode_T : uint8_t
{
    RECORDER_MODE_NORMAL = 0,
    RECORDER_MODE_RECORDING = 1,
    RECORDER_MODE_PLAYBACK = 2
};

struct RecordingStoreUsage_T
{
    uint8_t m_PercentUsed;
    uint32_t m_StoreSizeBlocks;  // file-system blocks
};

// Records the raw data of the pings of its ping task into a temporary
// file, one ping per call, and saves a finished recording into the store
// under a numbered name; picks between normal, recording and playback
// mode every ping; keeps the store's index.txt and reports the store's
// usage and a status text for the displays. Its chunk primitives and the
// reader steps serve the players. No thread of its own: the ping task
// calls it.
//
// Environment: RECORDED_DATA_TEMP_FILE (the recording in progress),
// RECORDED_DATA_STORE (the directory of finished recordings and index.txt),
// RECORDED_DATA_PLAYBACK_START_STOP_FILE_LOCATION (where a file named
// "playrecorddata" forces playback), HARDWARE_PRESENT, and for the players
// of the VX370/470/570 family RECORDED_DATA_PLAYBACK_FILE_LF (element 0)
// and RECORDED_DATA_PLAYBACK_FILE_HF (any other element).
//
// Threads: in the VX370/470/570 family a player runs on the playback
// worker while the ping thread selects the mode and reads the status; the
// mode and status text are kept under one mutex and read as copies, and
// the recorded range depths are atomic. Everything else belongs to one
// thread at a time (the ping task never runs two players at once).
class CDataRecorder
{
public:
    static const char* const TEMP_FILE_VARIABLE;
    static const char* const STORE_VARIABLE;
    static const char* const TRIGGER_DIRECTORY_VARIABLE;
    static const char* const TRIGGER_FILE_NAME;
    static const char* const PLAYBACK_LF_VARIABLE;
    static const char* const PLAYBACK_HF_VARIABLE;

    // Ping configuration indexes with a playback slot and a recorded range depth.
    static constexpr unsigned PLAYBACK_INDEX_COUNT = 32;
    static constexpr int32_t NO_RECORDED_DEPTH = INT32_MIN;  // cm
    // The transducer element a playback slot was opened for before any.
    static constexpr uint8_t NO_PLAYBACK_ELEMENT = 255;
    // Limits of the legacy ".bin" players: a record asking for more is
    // refused (the file closes), never allocated.
    static constexpr uint32_t LEGACY_HEADER_LIMIT = 4096;
    static constexpr uint32_t LEGACY_STATISTICS_LIMIT = 64;

    // Channel selection of the two-channel families: which of the table's
    // two metadata records a ping records (0 records nothing).
    static constexpr uint8_t CHANNEL_SELECTION_NONE = 0;
    static constexpr uint8_t CHANNEL_SELECTION_FIRST = 1;
    static constexpr uint8_t CHANNEL_SELECTION_SECOND = 2;
    static constexpr uint8_t CHANNEL_SELECTION_BOTH = 3;
    static constexpr unsigned CHANNEL_TABLE_SIZE = 2;

    // Free space that the temporary file's file system keeps: below it no
    // recording starts, and one in progress is finished and saved rather
    // than run into a full disk; the event says which, and the outcome.
    static constexpr uint64_t FREE_SPACE_RESERVE_BYTES = 16u * 1024u * 1024u;

    typedef std::array<uint8_t, CDatabaseSystemSettingsMessage::MESSAGE_SIZE> SystemSettingsImage_T;
    typedef std::array<uint8_t, CDatabaseHeartbeatMessage::MESSAGE_SIZE> HeartbeatImage_T;
    typedef std::array<uint8_t, CDatabaseMasterBottomRecordMessage::MESSAGE_SIZE> MasterBottomImage_T;

    // The name of a mode value: "Normal", "Recording", "Playback", or
    // "unknown?" above 2.
    static const char* ModeName(unsigned Mode);
    // Percent used (at least 1 when anything is used) and size from a file
    // system's total blocks and the blocks available to unprivileged users.
    static RecordingStoreUsage_T StoreUsageFromBlocks(uint64_t TotalBlocks, uint64_t AvailableBlocks);
    // The run identifier of a process started at Now with Pid, in the range
    // of rand() (0 to 2^31 - 1); processes started in the same second draw
    // different ones.
    static uint32_t DrawRunIdentifier(time_t Now, pid_t Pid);

    // Where the run identifier comes from; null: DrawRunIdentifier of the
    // time and the process when the first ping is recorded.
    typedef uint32_t (*RunIdentifierSource_T)();

    explicit CDataRecorder(IOSSFactory* Factory, RunIdentifierSource_T RunIdentifierSource = nullptr);
    ~CDataRecorder();
    CDataRecorder(const CDataRecorder&) = delete;
    CDataRecorder& operator=(const CDataRecorder&) = delete;

    // The mode for this ping: playback without hardware or while the
    // trigger file exists; otherwise the requested mode 2 or 1, and for any
    // other request the first algorithm setting. After a recording stopped
    // for lack of space the mode stays Normal until the choice leaves
    // Recording.
    RecorderMode_T SelectMode(uint8_t RequestedMode, const CDatabaseAlgorithmSettings& AlgorithmSettings);

    // Record one ping of the channels that ChannelSelection names from the
    // table of the two channels' metadata records, starting a recording
    // when none is open. Always 0.
    KoraEventCode_T WriteLumekoPing(uint8_t ChannelSelection,
                                    CDatabaseLumekoPingMetaData* const MetaData[CHANNEL_TABLE_SIZE],
                                    const SystemSettingsImage_T& SystemSettings, const HeartbeatImage_T& Heartbeat,
                                    const MasterBottomImage_T& MasterBottom);
    KoraEventCode_T WriteVX100Ping(uint8_t ChannelSelection, CDatabasePingMetaData* const MetaData[CHANNEL_TABLE_SIZE],
                                   const SystemSettingsImage_T& SystemSettings, const HeartbeatImage_T& Heartbeat,
                                   const MasterBottomImage_T& MasterBottom);

    // Record the ping that Buffer holds (nothing while its data are not
    // ready), starting a recording when none is open. Always 0.
    KoraEventCode_T WriteVX370Ping(CDatabaseRxParamCache* Buffer, const SystemSettingsImage_T& SystemSettings,
                                   const HeartbeatImage_T& Heartbeat, const MasterBottomImage_T& MasterBottom);

    // Moves a finished recording into the store under the next numbered name
    // that nothing there holds and publishes the outcome (status text,
    // system status record, index). A recording left in the temporary file
    // by an earlier run is cut back to its last whole ping first; one
    // without a whole ping is reported and removed. Recordings kept beside
    // the temporary file are stored once the store has room for them.
    // Always 0: no outcome of a save stops pinging.
    KoraEventCode_T Save();
    // Removes this product's stored recordings; the temporary file, a
    // recording in progress and index.txt stay.
    void DeleteAllRecordings();
    void UpdateIndexFile();
    RecordingStoreUsage_T GetStoreUsage();
    // The unit type code of chunk 1: PRODUCT_ID compared on its first six
    // characters with each model variable; the last match wins, no match
    // (the Jn displays among them) gives 0.
    uint32_t GetUnitType();

    RecorderMode_T GetMode() const;
    // A copy: a player on another thread may change it meanwhile.
    std::string GetStatusText() const;

    // ---- playback ----

    // The value of a playback variable, or null with a warning (every call)
    // that nothing is played.
    const char* PlaybackPath(const char* Variable);
    // The next recorded ping of the file at Path into the two channels'
    // records (samples, the sampling they were taken with, and block
    // statistics of active channels): the legacy player when Path contains
    // ".bin", the chunk player otherwise. A file stays open from ping to
    // ping; at its end (at a ping's start or part way through one) the same
    // call starts it again, so a recording loops without a gap; a ping none
    // of whose samples can be taken is passed over. 0 only when a whole ping
    // was played, in the channels GetPlayedChannels names; -101 when nothing
    // was (a failed read, a file without a whole ping, a null Path) or what
    // was read cannot be shown for want of its sampling (a legacy file; the
    // status then says NO_SAMPLING_TEXT): the records then hold no new ping
    // and must not be sent as one.
    KoraEventCode_T Playback(const char* Path, CDatabasePingMetaData* const MetaData[CHANNEL_TABLE_SIZE]);
    KoraEventCode_T Playback(const char* Path, CDatabaseLumekoPingMetaData* const MetaData[CHANNEL_TABLE_SIZE]);
    // The next recorded ping of Buffer's ping configuration index into its
    // raw samples, from RECORDED_DATA_PLAYBACK_FILE_LF (element 0) or _HF;
    // the LF path's ".bin" picks the legacy player for both; the end of a
    // file starts it again within the call, as above. The ping's recorded
    // sampling (its receive settings) replaces the buffer's. 0 only when
    // the samples of a whole ping and their sampling were copied (the
    // buffer may be marked ready); -101 otherwise. A legacy record holds
    // its range only: its ping is played only into a buffer set up for that
    // range.
    KoraEventCode_T PlaybackPing(CDatabaseRxParamCache* Buffer);
    // The status text while a playback call played nothing, until one plays
    // a ping again.
    static const char* const NOTHING_TO_PLAY_TEXT;
    // The status text while the pings played cannot be shown because the
    // recording does not hold how they were sampled (a legacy ".bin" file
    // of the two-channel families, a ping without its coefficients or
    // receive settings): shown at another spacing, their depths would be
    // scaled. Until a ping with its sampling plays.
    static const char* const NO_SAMPLING_TEXT;
    // True once after the status text turned to or from
    // NOTHING_TO_PLAY_TEXT or NO_SAMPLING_TEXT: the owner tells the displays
    // at once rather than at its next periodic recording status.
    bool TakePlaybackStatusChange() { return m_PlaybackStatusChanged.exchange(false); }
    // The channels (CHANNEL_SELECTION_FIRST and _SECOND bits) that the
    // two-channel ping played last filled, samples and sampling: a channel
    // of the task that the recorded ping did not carry holds no ping of it.
    uint8_t GetPlayedChannels() const { return m_PlayedChannels; }
    // Closes the two-channel families' playback file.
    void ClosePlaybackFile();
    // The range (cm) of the last ping played for Index: its receive
    // settings' range, or where it came without them its parameters' range
    // depth; NO_RECORDED_DEPTH when none was or Index is above 31.
    int32_t GetRecordedRangeDepth(unsigned Index) const;

    KoraEventCode_T Playback_RecFile(const char* Path, CDatabasePingMetaData* const MetaData[CHANNEL_TABLE_SIZE]);
    KoraEventCode_T Playback_RecFile(const char* Path,
                                     CDatabaseLumekoPingMetaData* const MetaData[CHANNEL_TABLE_SIZE]);
    KoraEventCode_T Playback_RecFile(CDatabaseRxParamCache* Buffer);
    KoraEventCode_T Playback_BinFile(const char* Path, CDatabasePingMetaData* const MetaData[CHANNEL_TABLE_SIZE]);
    KoraEventCode_T Playback_BinFile(const char* Path,
                                     CDatabaseLumekoPingMetaData* const MetaData[CHANNEL_TABLE_SIZE]);
    KoraEventCode_T Playback_BinFile(CDatabaseRxParamCache* Buffer);

    // ---- chunk primitives ----
    // Each works on a file slot; a primitive that closes the file deletes
    // the object and clears the slot. Warnings are level 4 with the file's
    // error code.

    // Sends the warning when both texts are given (once a spell of
    // playback failures: a player opens its file again at the next ping),
    // then closes.
    void CloseFile(IOSSFile*& File, const char* Function, const char* Reason);
    // Appends one chunk of Type (its header made from the data) to the
    // recording file; a failed or short write closes it. True when written.
    bool WriteChunk(uint16_t Type, const Buffer_Bytes_T& Data);
    // Reads a chunk that must have Expected's type and size into Data
    // (whose size is set to the data bytes read). True when read whole.
    bool ReadChunk(IOSSFile*& File, const RecordingChunkHeader_T& Expected, Buffer_Bytes_T* Data);
    // Reads a header of ExpectedType and seeks over its data.
    bool SkipChunk(IOSSFile*& File, uint16_t ExpectedType);
    // Reads the next header, whatever its type, into Header and its data
    // into Data (size set), or seeks over them without a buffer. Data too
    // large for the buffer's capacity close the file.
    bool ReadChunkHeaderData(IOSSFile*& File, RecordingChunkHeader_T& Header, Buffer_Bytes_T* Data);
    // As ReadChunkHeaderData for a header whose type must be Header.m_Type.
    bool ReadChunkAndData(IOSSFile*& File, RecordingChunkHeader_T& Header, Buffer_Bytes_T* Data);
    // Exactly Data's size in bytes. The end of the file, even part way,
    // closes it without a message; a failed read closes it with one.
    bool ReadData(IOSSFile*& File, Buffer_Bytes_T* Data);

    // ---- what every chunk player reads ----

    // The start of a recording from the file's beginning: chunk 1 (format
    // version 1; a foreign unit type is only printed), then over chunks 11
    // and 12. 0, or -101 when the file was closed.
    KoraEventCode_T ReadRecordingStart(IOSSFile*& File, RecordingFormat::RecordingFamily_T Family);

    // What ReadRecordedPing hands a player with each used chunk.
    struct RecordedChunk_T
    {
        RecordingChunkHeader_T m_Header;
        const Buffer_Bytes_T* m_Data;  // the data bytes, size set
        uint8_t m_Channel;             // the last chunk 6 value of the ping; NO_CHANNEL before one
        bool m_StatisticsFollow;       // bit 31 of the ping's chunk 5
    };
    static constexpr uint8_t NO_CHANNEL = 255;
    // A player's handling of a used chunk: 0 to go on; anything else ends
    // the ping with that result (the player closes the file where it must).
    typedef std::function<KoraEventCode_T(IOSSFile*& File, const RecordedChunk_T& Chunk)> ChunkVisitor_T;
    // One ping of the family's recording from the file's position, under
    // the family's chunk table: each chunk is read into Data (the family's
    // read buffer), wrong and unknown types, a fixed-size chunk of another
    // size, a channel count or channel above 31 close the file; ignored
    // chunks are passed over; used ones go to Visit. The ping ends when as
    // many channels as its count are complete (at a sample chunk, or at
    // chunk 8 when statistics follow) or when the file has closed: 0 at a
    // complete ping or the end of the file, -101 when the file was closed
    // for a fault, or what Visit returned.
    KoraEventCode_T ReadRecordedPing(IOSSFile*& File, RecordingFormat::RecordingFamily_T Family, Buffer_Bytes_T* Data,
                                     const ChunkVisitor_T& Visit);

private:
    enum ReadOutcome_T
    {
        READ_WHOLE,
        READ_ENDED,  // end of the file, part way or at once; file closed silently
        READ_FAILED  // file closed with the ReadData warning
    };

    ReadOutcome_T ReadExact(IOSSFile*& File, uint8_t* Data, size_t Size);
    // The 6-byte header.
    ReadOutcome_T ReadHeader(IOSSFile*& File, RecordingChunkHeader_T& Header);
    // A header below 6 bytes closes the file with the "correct chunk
    // amount" reason under Function. False when it did.
    bool CheckChunkSize(IOSSFile*& File, const RecordingChunkHeader_T& Header, const char* Function);
    // The "correct chunk type" refusal under Function. False when it closed.
    bool CheckChunkType(IOSSFile*& File, const RecordingChunkHeader_T& Header, uint16_t ExpectedType,
                        const char* Function);
    // Seeks forward over Count bytes; a failed seek closes the file with
    // Reason under Function (the ReadData texts when null).
    ReadOutcome_T SkipData(IOSSFile*& File, uint32_t Count, const char* Function = nullptr,
                           const char* Reason = nullptr);
    // The data part of ReadChunkHeaderData and ReadChunkAndData.
    ReadOutcome_T ReadChunkData(IOSSFile*& File, const RecordingChunkHeader_T& Header, Buffer_Bytes_T* Data,
                                const char* Function);
    // ReadChunkHeaderData, telling a refusal from the end of the file.
    ReadOutcome_T ReadNextChunk(IOSSFile*& File, RecordingChunkHeader_T& Header, Buffer_Bytes_T* Data);
    // Appends Bytes to the recording: 0, or the errno of the write that failed.
    int WriteWhole(const std::vector<uint8_t>& Bytes);
    // Closes the recording file after it could not be made or written
    // (Code: why), with the WriteChunk warning, once a spell: the next
    // recorded ping starts a new recording, unless it was GivenUp.
    void AbandonRecording(int Code, bool GivenUp = false);
    // After a failed write to the recording (a full disk, a file size
    // limit, an I/O error, alike; Code: its errno): the recording is cut
    // back to its last whole ping and closed, to be saved by the next save
    // (or before the next recording starts); a recording without a whole
    // ping is removed. A full disk or a file size limit would fail the next
    // recording alike: recording is then given up, and said so once, until
    // the choice leaves Recording.
    void EndFailedRecording(int Code);
    // The outcome of one playback call: a ping played whole goes well for
    // every kind of playback failure said; a call that played nothing sets
    // the status text to NOTHING_TO_PLAY_TEXT, or NO_SAMPLING_TEXT when what
    // it read lacked its sampling. Result passes.
    KoraEventCode_T NotePlayed(KoraEventCode_T Result);
    // A ping was read whose sampling the recording does not hold (Reason,
    // said once a spell under Function): it is not shown. -101.
    KoraEventCode_T NoteNoSampling(const char* Function, const char* Reason);
    // A playback failure, said once a spell of its kind: the kind is its
    // function and reason without their figures, so that a different fault
    // within a spell of another is said too.
    void NotePlaybackFailure(int Code, const char* Function, const char* Reason);
    // A playback call that had no path to play (said where the path was
    // asked for): nothing played.
    void NoteUnplayable();
    // A file opened in this call ended (or closed) before a whole ping:
    // said under Function, unless a reason was already said in the call.
    void SayEndedWithoutPing(const char* Function);
    // Mode Playback; the status text "Playback" unless playback has nothing
    // to play or to show (a file opened again at every ping keeps saying so).
    void EnterPlayback();
    // The prefix of the keys of the playback failure spells (EventSpell.h).
    static const char* const PLAYBACK_SPELL;
    // Kinds of playback failure kept apart; further kinds share one spell.
    static constexpr size_t PLAYBACK_FAILURE_KINDS = 32;
    // A recording left in the temporary file (a failed recording, a save
    // that could not move it, an earlier run) is saved before a new one
    // starts there. False when it is still there: it is not overwritten.
    bool SaveLeftover(const char* TempPath);
    // True when a regular file is at Path (a link is not followed), Size
    // then its length.
    static bool RegularFileAt(const char* Path, off_t& Size);
    // Save's work: the text of its outcome, empty when nothing was saved.
    std::string SavePending();
    // A recording found in the temporary file, not the one this recorder
    // just closed, cut back to the end of its last whole ping. False when it
    // holds none: it was reported and removed.
    bool KeepWholePingsOfLeftover(const char* TempPath);
    // The length of the start and the whole pings of the recording at Path,
    // as the family's reader walks them (0 when not even one ping is whole);
    // false when the file cannot be read. The reader's refusals end the
    // walk without a warning: they only mark where the whole pings end.
    bool MeasureWholePings(const char* Path, uint64_t& Length);
    // True when any entry of the store, or a recording kept beside the
    // temporary file, holds FileName.
    bool NameTaken(const char* Store, const char* TempPath, const std::string& FileName) const;
    // The first name from the recording number on that no entry holds; the
    // number then counts past it. False when every number is taken.
    bool TakeFreeName(const char* Store, const char* TempPath, std::string& FileName);
    // Moves the recording at From into Store under the first free name from
    // the recording number on, the number counting past every name tried:
    // the move puts the file only where nothing stands, so a name taken
    // meanwhile is passed over, never written over. 0 with FileName set;
    // EEXIST when every number is taken; else the move's error (FileName
    // then the name it failed to take).
    int MoveToFreeName(const char* From, const char* Store, const char* TempPath, std::string& FileName);
    // The recordings kept beside the temporary file are moved into the store
    // as the store gets room for them, each under its own name or, where
    // that is taken, the next free one; each move is reported.
    void StoreKeptRecordings();
    // One kept recording at Path moved into Store; false when the move failed.
    bool StoreKeptRecording(const std::string& Path, const std::string& Name, const char* Store,
                            const char* TempPath);
    // The recording at TempPath under the store name FileName beside it,
    // when the store could not take it (never over a file of that name); the
    // path, or empty when it stays.
    std::string KeepBeside(const char* TempPath, const std::string& FileName);
    // The reader's checks and bookkeeping of a used chunk of a ping: its
    // fixed size, the channel count and statistics flag of chunk 5, the
    // channel of chunk 6; CompletesChannel tells whether it ends a channel.
    // 0, or -101 with the file closed.
    KoraEventCode_T TakeUsedChunk(IOSSFile*& File, RecordingFormat::RecordingFamily_T Family, RecordedChunk_T& Chunk,
                                  uint32_t& Count, bool& CompletesChannel);

    // The value of an environment variable, or null with a warning that
    // Function refuses its work (once a spell: it is asked at every ping).
    const char* RequireVariable(const char* Name, const char* Function);
    // The store's path, or null, reported under Function, when it is unset
    // or could name the wrong tree (as the database task's roots: not
    // absolute, the root directory, or a ".." part; level 3, EINVAL).
    const char* StorePath(const char* Function);
    // The checks before a ping is recorded; false when it is not to be.
    bool ReadyToRecord(const char* Function, const char*& TempPath);
    // True while the temporary file's file system keeps the reserve free;
    // also true when it cannot be asked (creating the file then reports).
    bool EnoughFreeSpace(const char* TempPath) const;
    // Opens a new recording when none is open and writes its start;
    // Heartbeat is null for the family whose pings carry their own.
    void StartRecordingIfNeeded(const char* TempPath, const SystemSettingsImage_T& SystemSettings,
                                const HeartbeatImage_T* Heartbeat);
    // The run identifier once per process, when the first ping is recorded.
    void NoteRecordedPing();
    // Chunk 14 when the image differs from the last one written.
    void WriteMasterBottomIfChanged(const MasterBottomImage_T& MasterBottom);
    void UpdateRecordingStatusText(const char* TempPath);
    template <typename METADATA>
    KoraEventCode_T WriteChannelTablePing(const char* Function, RecordingFormat::RecordingFamily_T Family,
                                          uint8_t ChannelSelection, METADATA* const MetaData[CHANNEL_TABLE_SIZE],
                                          const SystemSettingsImage_T& SystemSettings,
                                          const HeartbeatImage_T& Heartbeat, const MasterBottomImage_T& MasterBottom);
    // One channel of a ping: its number, parameters, coefficients, the
    // bottom when due, samples and (VX100 family) statistics.
    template <typename METADATA>
    void WriteChannel(uint8_t Channel, METADATA& MetaData, const MasterBottomImage_T& MasterBottom);
    void WriteChannelCoefficients(CDatabasePingMetaData& MetaData);
    void WriteChannelCoefficients(CDatabaseLumekoPingMetaData& MetaData);
    void WriteChannelStatistics(CDatabasePingMetaData& MetaData);
    void WriteChannelStatistics(CDatabaseLumekoPingMetaData& MetaData);
    template <typename METADATA>
    void WriteChannelSamples(METADATA& MetaData);
    // The save's move into the store under the next free numbered name; the
    // text of the outcome and its result byte.
    std::string MoveIntoStore(const char* TempPath, const char* Store, uint8_t& Result);
    // A stored recording as the status says it: name, size in kB and, after
    // a recording of this run, its seconds.
    std::string StoredText(const std::string& FileName, const std::string& Path, bool WithSeconds) const;
    // The seconds since the recording started ("95s"), or empty before one.
    std::string ElapsedText() const;
    // Sets the recording-result byte of the system status record as it is
    // on disk now, so the fields other tasks keep there survive.
    void PublishSaveResult(uint8_t Result);
    void SetMode(RecorderMode_T Mode);
    void SetStatusText(const std::string& Text);
    // Both under one lock, so a reader never sees one without the other.
    void SetModeAndStatus(RecorderMode_T Mode, const std::string& Text);

    // ---- players ----
    // Opens Path into Slot for playback: mode and status Playback; a chunk
    // file's start is read when ReadStart. 0, or -101 when the file closed.
    KoraEventCode_T OpenPlaybackFile(IOSSFile*& Slot, const char* Path, RecordingFormat::RecordingFamily_T Family,
                                     bool ReadStart);
    // The two-channel families' file before a ping: a recording in progress
    // is saved first, so it is never lost to playback.
    KoraEventCode_T OpenTwoChannelPlayback(const char* Path, RecordingFormat::RecordingFamily_T Family,
                                           bool ReadStart);
    // Playback's work for the two-channel families.
    template <typename METADATA>
    KoraEventCode_T PlayTwoChannel(const char* Path, RecordingFormat::RecordingFamily_T Family,
                                   METADATA* const MetaData[CHANNEL_TABLE_SIZE]);
    // The next ping of the chunk file at Path with a channel to play:
    // whole pings none of whose samples could be taken are passed over.
    template <typename METADATA>
    KoraEventCode_T PlayChunkPing(const char* Path, RecordingFormat::RecordingFamily_T Family,
                                  METADATA* const MetaData[CHANNEL_TABLE_SIZE]);
    // What one two-channel ping filled, channel by channel.
    struct TwoChannelPing_T
    {
        uint8_t m_Sampled = 0;   // channels whose recorded sampling was taken
        uint8_t m_Played = 0;    // channels whose samples were taken at it
        bool m_Unsampled = false;  // samples came for a channel without its sampling
    };
    // A chunk of the two-channel families' ping into the channels' records.
    template <typename METADATA>
    KoraEventCode_T PlayTwoChannelChunk(const RecordedChunk_T& Chunk, METADATA* const MetaData[CHANNEL_TABLE_SIZE],
                                        TwoChannelPing_T& Ping);
    template <typename METADATA>
    KoraEventCode_T PlayLegacyPing(const char* Path, RecordingFormat::RecordingFamily_T Family,
                                   METADATA* const MetaData[CHANNEL_TABLE_SIZE]);
    // One legacy channel block; false when the file closed.
    template <typename METADATA>
    bool PlayLegacyChannel(RecordingFormat::RecordingFamily_T Family, bool StatisticsFollow,
                           METADATA* const MetaData[CHANNEL_TABLE_SIZE]);
    // The VX370 family's open slot of Buffer's index, opened for its
    // element (steps shared by both of its players; Index is set), or null
    // when nothing can be played.
    // Opened: the slot was opened by this call.
    IOSSFile** SelectPlaybackSlot(CDatabaseRxParamCache* Buffer, bool ReadStart, unsigned& Index, bool& Opened);
    // A chunk of the VX370 family's ping. Sampled is set at a chunk 3 whose
    // sampling was taken; Copied at a chunk 13 that carries samples.
    KoraEventCode_T PlayVX370Chunk(IOSSFile*& File, const RecordedChunk_T& Chunk, unsigned Index,
                                   CDatabaseRxParamCache& Buffer, bool& Sampled, bool& Copied);
    // Up to Size bytes; Got says how many came (fewer at the end of the
    // file); false when a read failed.
    bool ReadUpTo(IOSSFile* File, uint8_t* Data, size_t Size, size_t& Got);
    // Exactly Size bytes, or the file closes with Reason under Function.
    bool ReadLegacy(IOSSFile*& File, uint8_t* Data, size_t Size, const char* Function, const char* Reason);
    bool ReadLegacyWord(IOSSFile*& File, uint32_t& Value, const char* Function, const char* Reason);
    // Reads and drops Size bytes in pieces (nothing is allocated for them).
    bool DropLegacy(IOSSFile*& File, uint32_t Size, const char* Function, const char* Reason);
    // Closes with Reason and the size that passed Limit; always false.
    bool RefuseLegacySize(IOSSFile*& File, uint32_t Size, uint32_t Limit, const char* Function, const char* Reason);
    void SetRecordedRangeDepth(unsigned Index, int32_t Depth_cm);

    IOSSFactory* m_Factory;  // not owned
    IOSSFile* m_File;        // the recording in progress; owned
    bool m_NothingPending;   // set by Save, cleared by every recorded ping
    int32_t m_RecordingNumber;
    uint32_t m_RunIdentifier;
    bool m_RunIdentifierMade;
    RunIdentifierSource_T m_RunIdentifierSource;
    std::string m_ProductPrefix;
    bool m_HardwarePresent;
    mutable std::mutex m_StateLock;  // guards m_StatusText and m_Mode
    std::string m_StatusText;
    // Since the current or last recording was created, on the monotonic
    // clock: setting the unit's clock is no time recorded.
    CElapsedTimer m_RecordingTime;
    bool m_HasRecorded;  // a recording was created
    RecorderMode_T m_Mode;
    CDatabaseSystemStatusDataMessage m_SystemStatus;
    HeartbeatImage_T m_LastHeartbeat;        // the last one written to a recording
    MasterBottomImage_T m_LastMasterBottom;  // the last one written to a recording
    // Set when a recording was stopped for lack of space (free space below
    // the reserve, a full disk, a file size limit); cleared when the mode
    // chosen is no longer Recording.
    bool m_StoppedForSpace;
    std::vector<uint8_t> m_ChunkBytes;  // one chunk, header and data, as it is written
    uint64_t m_WrittenBytes;    // whole chunks in the recording in progress
    uint64_t m_WholePingBytes;  // its length after its last whole ping; 0 before one
    std::string m_TempPath;     // where the recording in progress is written
    // The last save reported the recording in the temporary file lost (no
    // store, no free name): the next recording replaces it.
    bool m_LeftoverLost;
    // The family of the unit's recordings, which decides what a whole ping
    // of a leftover is; none for a product without a ping task.
    bool m_HasFamily;
    RecordingFormat::RecordingFamily_T m_Family;
    // Recordings may be kept beside the temporary file: looked for at the
    // first save and after each one kept there.
    bool m_KeptWaiting;
    // The store's free bytes when a kept recording last failed to move; it
    // is tried again once the store has more. NO_FAILED_MOVE when none failed.
    uint64_t m_KeptFailedAtFree;
    static constexpr uint64_t NO_FAILED_MOVE = UINT64_MAX;

    IOSSFile* m_PlaybackFile;  // two-channel families; owned
    IOSSFile* m_PlaybackFiles[PLAYBACK_INDEX_COUNT];     // VX370 family, per ping configuration index; owned
    uint8_t m_PlaybackElements[PLAYBACK_INDEX_COUNT];    // element each was opened for
    std::atomic<int32_t> m_RecordedRangeDepth[PLAYBACK_INDEX_COUNT];  // cm, NO_RECORDED_DEPTH none
    std::vector<uint8_t> m_PlaybackBytes;  // the players' chunk buffer, sized for the family on use
    // The spells of playback failures said (keys), and whether the current
    // playback call said one; under m_PlaybackFailureLock.
    std::mutex m_PlaybackFailureLock;
    std::vector<std::string> m_PlaybackFailureKinds;
    bool m_PlaybackFailureSaid;
    std::atomic<bool> m_PlaybackStatusChanged;
    // The playback call under way read a ping without its sampling.
    std::atomic<bool> m_PlayedWithoutSampling;
    uint8_t m_PlayedChannels;  // two-channel families: of the last ping played
};

#endif
