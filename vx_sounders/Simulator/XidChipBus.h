#ifndef XID_CHIP_BUS_H
#define XID_CHIP_BUS_H

// The transducer identification chips on the bus the FPGA drives: eight
// positions, each empty or holding a chip with its version text, its blocks
// and four temperature sensor bytes. Driven one access at a time (write the
// data register, strobe the command register, read the data register), as
// the FPGA facade's registers reach it, with fault switches and a log of
// every access that tests read.

#include "XidProtocol.h"

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

struct XidChip_T
{
    std::string m_Version = "XID 2.1";
    // Block number -> the block's payload (the count byte and the CRC are
    // added when it is read).
    std::map<uint8_t, std::vector<uint8_t>> m_Blocks;
    // Sensor bytes by channel 0..3: 0..100 degrees, 253 below, 254 above
    // the range, 255 no sensor.
    uint8_t m_Sensors[XidProtocol::SENSOR_CHANNELS] = {25, 25, 25, 25};
    bool m_ActivationFails = false;
};

class CXidChipBus
{
public:
    enum Access_T
    {
        ACCESS_DONE,
        ACCESS_NO_INTERRUPT  // the FPGA never raised the strobe's interrupt
    };

    struct Transaction_T
    {
        char m_Kind;     // 'C' command strobe (byte = register value), 'S' byte sent, 'R' byte received
        uint8_t m_Byte;
    };

    // A block as a chip sends it: count N = payload + 2, payload, CRC-16
    // over count and payload, high byte first.
    static std::vector<uint8_t> FrameBlock(const std::vector<uint8_t>& Payload);
    // The identification block payload that reads back as the 234-byte
    // transducer identification record Record: its bytes 1..231 (the chip
    // adds the count byte and the CRC).
    static std::vector<uint8_t> IdentificationPayload(const std::vector<uint8_t>& Record);

    // Control lines of a test's control file:
    //   "xid <position> <file>"                   a chip whose identification
    //                                             block reads back as the
    //                                             234-byte record in the file
    //   "xid-sensor <position> <channel> <byte>"  a chip's sensor byte
    //   "xid-remove <position>"
    static bool IsCommand(const std::string& Line);
    // False, with the reason in *Error, for a line that is not one of them
    // or names a position, channel, byte or file that does not fit.
    bool ApplyCommand(const std::string& Line, std::string* Error);

    void Insert(unsigned Position, const XidChip_T& Chip);
    void Remove(unsigned Position);
    XidChip_T* Chip(unsigned Position);

    // Faults.
    // After Count more strobes every strobe goes unanswered; -1: never.
    void FailStrobesAfter(int Count) { m_StrobesBeforeFailure = Count; }
    // The next Count block reads carry a CRC one off the right one.
    void CorruptNextBlockReads(int Count) { m_CorruptBlockReads = Count; }
    // The next Count version reads answer Text instead of the version.
    void GarbleNextVersionReads(int Count, const std::string& Text = "ABC garbled")
    {
        m_GarbledVersionReads = Count;
        m_GarbledVersion = Text;
    }
    // Count byte sent in place of the right one by the next Count block reads.
    void WrongBlockCount(int Count, uint8_t Byte)
    {
        m_WrongCountReads = Count;
        m_WrongCount = Byte;
    }
    // Reply to every set-block command (1 done, 255 busy, others odd).
    void SetBlockReply(uint8_t Reply) { m_BlockReply = Reply; }

    Access_T WriteData(uint8_t Byte);
    Access_T Strobe(uint8_t Command);
    uint8_t ReadData() const { return m_DataRegister; }

    const std::vector<Transaction_T>& Log() const { return m_Log; }
    void ClearLog() { m_Log.clear(); }
    int Resets() const { return m_Resets; }
    // Chip commands (first byte after idle) in the order received.
    std::vector<uint8_t> ChipCommands() const;

private:
    enum State_T
    {
        STATE_COMMAND,
        STATE_POSITION,
        STATE_BLOCK
    };

    uint8_t PresenceByte() const;
    void Reset();
    void Command(uint8_t Byte);
    void Reply(const std::vector<uint8_t>& Bytes);
    void ReplyBlock();
    void ReplyVersion();

    std::map<unsigned, XidChip_T> m_Chips;
    State_T m_State = STATE_COMMAND;
    int m_Active = -1;  // position that answers; -1 none
    uint8_t m_SelectedBlock = 0;
    uint8_t m_DataRegister = 0xFF;
    std::deque<uint8_t> m_Replies;
    std::vector<Transaction_T> m_Log;
    int m_Resets = 0;

    int m_StrobesBeforeFailure = -1;
    int m_CorruptBlockReads = 0;
    int m_GarbledVersionReads = 0;
    std::string m_GarbledVersion;
    int m_WrongCountReads = 0;
    uint8_t m_WrongCount = 0;
    uint8_t m_BlockReply = XidProtocol::SET_BLOCK_DONE;
};

#endif
