#ifndef DATABASE_VX100_PING_STATISTICS_H
#define DATABASE_VX100_PING_STATISTICS_H

// Per-channel statistics of the echo samples of the VX100 and fishfinder
// ping tasks, in blocks of 128 samples, written after every ping to
// NONPERSISTED_DATABASE_ROOT/PingStatistics<channel>.txt for inspection.

#include "IOSSFactory.h"
#include "KoraEventCode.h"
#include "TextRecordFile.h"

#include <cstdint>

class CDatabaseVX100PingStatistics
{
public:
    static const char* const CLASS_NAME;
    static constexpr unsigned BLOCK_SAMPLES = 128;
    // The block table ends a ping at 1024 samples, the most these
    // families sample.
    static constexpr unsigned BLOCK_COUNT = 8;
    static constexpr unsigned MESSAGE_SIZE = 104;

    // One 128-sample block: the FPGA fills these as 12-bit values (0..4095)
    // on the VX100 family; ProcessBlocks fills them elsewhere.
    struct Block_T
    {
        float Mean;
        float Max;
    };
    // A selected block; for the peak FirstSample is the sample index when a
    // sample after the last full block held the highest value.
    struct Selection_T
    {
        uint32_t FirstSample;
        float Mean;
        float Max;
    };

    CDatabaseVX100PingStatistics(IOSSFactory* Factory, int Channel);
    ~CDatabaseVX100PingStatistics();
    CDatabaseVX100PingStatistics(const CDatabaseVX100PingStatistics&) = delete;
    CDatabaseVX100PingStatistics& operator=(const CDatabaseVX100PingStatistics&) = delete;

    // Fills the block table from Samples (Count floats), then ProcessData.
    void ProcessBlocks(unsigned Count, unsigned FirstBlock, const float* Samples, float Offset);
    // Picks the quietest, loudest and peak from the blocks FirstBlock up to
    // the last full one and the peak also from the samples after it; then
    // writes the file (a failure is logged and kept, never stops the ping).
    void ProcessData(unsigned Count, unsigned FirstBlock, const float* Samples, float Offset);

    KoraEventCode_T writeDB();
    KoraEventCode_T readDB();
    KoraEventCode_T CheckForFile();

    KoraEventCode_T GetErrorCode() const { return m_ErrorCode; }
    const char* GetDBFilePath() const { return m_File.GetPath(); }
    unsigned MessageSize_Bytes() const { return MESSAGE_SIZE; }

    // The trailer buffer the FPGA fills (BLOCK_COUNT pairs).
    Block_T* GetBlocks() { return m_Blocks; }
    const Block_T& GetBlock(unsigned Index) const { return m_Blocks[Index < BLOCK_COUNT ? Index : BLOCK_COUNT - 1]; }
    const Selection_T& GetQuietestBlock() const { return m_QuietestBlock; }
    const Selection_T& GetLoudestBlock() const { return m_LoudestBlock; }
    const Selection_T& GetPeak() const { return m_Peak; }

private:
    IOSSFactory* m_Factory;  // not owned
    uint8_t m_Channel;
    uint8_t m_Spare;  // always 0
    Block_T m_Blocks[BLOCK_COUNT];
    Selection_T m_QuietestBlock;
    Selection_T m_LoudestBlock;
    Selection_T m_Peak;
    CTextRecordFile m_File;
    KoraEventCode_T m_ErrorCode;
};

#endif
