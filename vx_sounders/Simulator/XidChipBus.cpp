/*
 * Plays the identification chips behind a bus reached one byte at a time. WriteData only latches a
 * byte; the write strobe hands it to Command, a small state machine that queues reply bytes, and
 * each read strobe moves one of them into the data register for ReadData. m_Active picks the chip
 * that answers and m_SelectedBlock the block, so both must be set before a block read. Control
 * lines change the fitted chips, and answered strobes go to the log, which ChipCommands replays.
 */
#include "XidChipBus.h"

#include "DecimalText.h"
#include "SystemStatusSources.h"
#include "TransducerIdData.h"

#include <sstream>

using namespace XidProtocol;

namespace
{

// Payload bytes of the identification block: the record without its count
// byte and its two CRC bytes.
const size_t PAYLOAD_START = 1;
// One past the last payload byte: 234 - 2 = 232, so bytes 1 to 231 are kept.
const size_t PAYLOAD_END = TRANSDUCER_ID_DATA_SIZE - 2;

bool Refuse(const std::string& Line, const char* Why, std::string* Error)
{
    if (Error != nullptr)
    {
        *Error = std::string(Why) + ": \"" + Line + "\"";
    }
    return false;
}

}

std::vector<uint8_t> CXidChipBus::IdentificationPayload(const std::vector<uint8_t>& Record)
{
    // The CRC bytes may be absent, since FrameBlock computes them anew on every read.
    if (Record.size() < PAYLOAD_END)
    {
        return std::vector<uint8_t>();
    }
    return std::vector<uint8_t>(Record.begin() + PAYLOAD_START, Record.begin() + PAYLOAD_END);
}

bool CXidChipBus::IsCommand(const std::string& Line)
{
    std::istringstream words(Line);
    std::string command;
    words >> command;
    return command == "xid" || command == "xid-sensor" || command == "xid-remove";
}

bool CXidChipBus::ApplyCommand(const std::string& Line, std::string* Error)
{
    std::istringstream words(Line);
    std::string command, first, second, third, rest;
    // Words that are absent stay empty, which is how the forms are told apart below; anything in
    // rest means a word too many.
    words >> command >> first >> second >> third >> rest;
    uint32_t position = 0;
    if (!IsCommand(Line) || !rest.empty() || !DecimalText::ParseUInt32(first.c_str(), position, 0, POSITIONS - 1))
    {
        return Refuse(Line, "chip line not understood", Error);
    }
    if (command == "xid-remove" && second.empty())
    {
        Remove(position);
        return true;
    }
    if (command == "xid" && !second.empty() && third.empty())
    {
        // One byte more than a record, so that a longer file is seen too;
        // never through a link, never a FIFO waited on.
        std::string text;
        ReadTextFile(second.c_str(), text, TRANSDUCER_ID_DATA_SIZE + 1);
        const std::vector<uint8_t> record(text.begin(), text.end());
        if (record.size() != TRANSDUCER_ID_DATA_SIZE)
        {
            return Refuse(Line, "no identification record of 234 bytes", Error);
        }
        // The new chip starts with the default version and sensor bytes and replaces the one at
        // that position, so sensor lines must follow the line that fits the chip.
        XidChip_T chip;
        chip.m_Blocks[IDENTIFICATION_BLOCK] = IdentificationPayload(record);
        Insert(position, chip);
        return true;
    }
    uint32_t channel = 0;
    uint32_t value = 0;
    XidChip_T* chip = Chip(position);
    if (command == "xid-sensor" && chip == nullptr)
    {
        return Refuse(Line, "no chip at that position", Error);
    }
    if (command == "xid-sensor" &&
        DecimalText::ParseUInt32(second.c_str(), channel, 0, SENSOR_CHANNELS - 1) &&
        DecimalText::ParseUInt32(third.c_str(), value, 0, 255))
    {
        chip->m_Sensors[channel] = static_cast<uint8_t>(value);
        return true;
    }
    return Refuse(Line, "chip line not understood", Error);
}

std::vector<uint8_t> CXidChipBus::FrameBlock(const std::vector<uint8_t>& Payload)
{
    std::vector<uint8_t> frame;
    // The count must fit one byte, so a payload may have at most 253 bytes; the identification
    // payload gives 231 + 2 = 233.
    frame.push_back(static_cast<uint8_t>(Payload.size() + 2));
    frame.insert(frame.end(), Payload.begin(), Payload.end());
    const uint16_t crc = Crc16Modbus(frame.data(), frame.size());
    frame.push_back(static_cast<uint8_t>(crc >> 8));
    frame.push_back(static_cast<uint8_t>(crc & 0xFF));
    return frame;
}

// A chip put below the active one does not take over until the next reset; a position out of range
// is ignored.
void CXidChipBus::Insert(unsigned Position, const XidChip_T& Chip)
{
    if (Position < POSITIONS)
    {
        m_Chips[Position] = Chip;
        // At power-up, as after a reset, the lowest chip answers.
        if (m_Active < 0)
        {
            m_Active = static_cast<int>(m_Chips.begin()->first);
        }
    }
}

void CXidChipBus::Remove(unsigned Position)
{
    m_Chips.erase(Position);
    // With the answering chip gone nobody answers until an activation, a reset or the next Insert,
    // even if other chips are still fitted.
    if (m_Active == static_cast<int>(Position))
    {
        m_Active = -1;
    }
}

XidChip_T* CXidChipBus::Chip(unsigned Position)
{
    auto found = m_Chips.find(Position);
    return found == m_Chips.end() ? nullptr : &found->second;
}

// Replays the sent bytes through the same states as Command, so that the operand after an activate
// or set-block is not taken for a command: activate, 3, read block gives two commands. Clearing
// the log between a command and its operand would make the operand count as one.
std::vector<uint8_t> CXidChipBus::ChipCommands() const
{
    std::vector<uint8_t> commands;
    State_T state = STATE_COMMAND;
    for (const Transaction_T& t : m_Log)
    {
        if (t.m_Kind == 'C' && t.m_Byte == XID_COMMAND_RESET)
        {
            state = STATE_COMMAND;
        }
        if (t.m_Kind != 'S')
        {
            continue;
        }
        if (state == STATE_COMMAND)
        {
            commands.push_back(t.m_Byte);
            state = t.m_Byte == XID_ACTIVATE ? STATE_POSITION : t.m_Byte == XID_SET_BLOCK ? STATE_BLOCK : STATE_COMMAND;
        }
        else
        {
            state = STATE_COMMAND;
        }
    }
    return commands;
}

// Bits are active low: chips at positions 0 and 2 give 0xFF & ~0x01 & ~0x04 = 0xFA, an empty bus
// 0xFF.
uint8_t CXidChipBus::PresenceByte() const
{
    uint8_t presence = 0xFF;
    for (const auto& chip : m_Chips)
    {
        presence = static_cast<uint8_t>(presence & ~(1u << chip.first));
    }
    return presence;
}

// Drops a half-sent command and unread replies, but keeps the chips, the fault counters and the
// log.
void CXidChipBus::Reset()
{
    ++m_Resets;
    m_State = STATE_COMMAND;
    m_Replies.clear();
    m_SelectedBlock = VERSION_BLOCK;
    // Without an activation the lowest chip answers.
    m_Active = m_Chips.empty() ? -1 : static_cast<int>(m_Chips.begin()->first);
}

CXidChipBus::Access_T CXidChipBus::WriteData(uint8_t Byte)
{
    m_DataRegister = Byte;
    return ACCESS_DONE;
}

CXidChipBus::Access_T CXidChipBus::Strobe(uint8_t Command)
{
    // The counter stays at 0 once it gets there, so after FailStrobesAfter(2) two strobes work and
    // all later ones fail, unlogged, until it is set again. A negative value is never counted
    // down.
    if (m_StrobesBeforeFailure == 0)
    {
        return ACCESS_NO_INTERRUPT;
    }
    if (m_StrobesBeforeFailure > 0)
    {
        --m_StrobesBeforeFailure;
    }
    switch (Command)
    {
    case XID_COMMAND_RESET:
        m_Log.push_back({'C', Command});
        Reset();
        break;
    case XID_COMMAND_WRITE_STROBE:
        m_Log.push_back({'S', m_DataRegister});
        // The parameter hides the member function of the same name, hence this->.
        this->Command(m_DataRegister);
        break;
    case XID_COMMAND_READ_STROBE:
        // An idle bus reads as all ones.
        m_DataRegister = 0xFF;
        if (!m_Replies.empty())
        {
            m_DataRegister = m_Replies.front();
            m_Replies.pop_front();
        }
        m_Log.push_back({'R', m_DataRegister});
        break;
    default:
        m_Log.push_back({'C', Command});
        break;
    }
    return ACCESS_DONE;
}

// Replaces the queue instead of adding to it, so unread bytes of an earlier reply never run into
// the next one.
void CXidChipBus::Reply(const std::vector<uint8_t>& Bytes)
{
    m_Replies.assign(Bytes.begin(), Bytes.end());
}

void CXidChipBus::ReplyBlock()
{
    XidChip_T* chip = m_Active >= 0 ? Chip(static_cast<unsigned>(m_Active)) : nullptr;
    if (chip == nullptr)
    {
        m_Replies.clear();
        return;
    }
    // A block the chip does not have is created empty here and read as a valid frame: count 2 and
    // its CRC.
    std::vector<uint8_t> frame = FrameBlock(chip->m_Blocks[m_SelectedBlock]);
    if (m_CorruptBlockReads > 0)
    {
        --m_CorruptBlockReads;
        // The sum wraps from 0xFF to 0, so the low CRC byte always differs from the right one.
        frame.back() = static_cast<uint8_t>(frame.back() + 1);
    }
    if (m_WrongCountReads > 0)
    {
        --m_WrongCountReads;
        // Changed after the CRC was computed, which therefore still covers the right count. Both
        // faults can hit the same read, and each uses up one of its own reads.
        frame.front() = m_WrongCount;
    }
    Reply(frame);
}

void CXidChipBus::ReplyVersion()
{
    XidChip_T* chip = m_Active >= 0 ? Chip(static_cast<unsigned>(m_Active)) : nullptr;
    if (chip == nullptr)
    {
        m_Replies.clear();
        return;
    }
    std::string text = chip->m_Version;
    if (m_GarbledVersionReads > 0)
    {
        --m_GarbledVersionReads;
        text = m_GarbledVersion;
    }
    // The length byte is that of the text actually sent, so a garbled version is still framed
    // correctly; "XID 2.1" goes out as 7 and seven characters.
    std::vector<uint8_t> reply(1, static_cast<uint8_t>(text.size()));
    reply.insert(reply.end(), text.begin(), text.end());
    Reply(reply);
}

void CXidChipBus::Command(uint8_t Byte)
{
    // Operands are taken before the switch, so a position or block number that equals a command
    // byte is not run as a command.
    if (m_State == STATE_POSITION)
    {
        m_State = STATE_COMMAND;
        XidChip_T* chip = Byte < POSITIONS ? Chip(Byte) : nullptr;
        uint8_t status = 0;
        if (chip == nullptr || chip->m_ActivationFails)
        {
            // Zero means activated. A failure returns the position's bit, 0x08 for position 3, or
            // 0xFF out of range, and leaves the previously active chip answering.
            status = Byte < POSITIONS ? static_cast<uint8_t>(1u << Byte) : 0xFF;
        }
        else
        {
            m_Active = Byte;
        }
        Reply({status});
        return;
    }
    if (m_State == STATE_BLOCK)
    {
        m_State = STATE_COMMAND;
        // The selection is stored whatever m_BlockReply says and whether or not a chip is active;
        // it outlasts a later activation.
        m_SelectedBlock = Byte;
        Reply({m_BlockReply});
        return;
    }
    switch (Byte)
    {
    case XID_PRESENCE:
        Reply({PresenceByte()});
        break;
    case XID_ACTIVATE:
        m_State = STATE_POSITION;
        break;
    case XID_SET_BLOCK:
        m_State = STATE_BLOCK;
        break;
    case XID_READ_BLOCK:
        ReplyBlock();
        break;
    case XID_READ_VERSION:
        ReplyVersion();
        break;
    case XID_READ_TEMPERATURES:
    {
        XidChip_T* chip = m_Active >= 0 ? Chip(static_cast<unsigned>(m_Active)) : nullptr;
        if (chip == nullptr)
        {
            m_Replies.clear();
            break;
        }
        // Channel 3 goes first, so the reader gets the sensor bytes in descending channel order.
        Reply({chip->m_Sensors[3], chip->m_Sensors[2], chip->m_Sensors[1], chip->m_Sensors[0]});
        break;
    }
    default:
        // XID_AFTER_TEMPERATURES and unknown bytes: no reply.
        m_Replies.clear();
        break;
    }
}
