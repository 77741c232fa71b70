/*
 * Talks to the transducer ID chips through the FPGA one byte at a time: Send hands over a byte and
 * strobes it out, Receive strobes and then fetches one. The chip commands are built from these
 * two, so the order of sends and receives within a method is the dialogue with the chip and must
 * be kept. GetXidPresence resets the chips and finds the occupied positions; its result steers
 * ReadTemperatures, while ReadTransducerId selects one position and reads its identification
 * block. A failed exchange comes back as its own code, whereas NO_TRANSDUCER_ID_DATA marks an
 * answer that arrived but could not be used.
 */
#include "TransducerId.h"

#include "DatabaseTransducerIdMessage.h"
#include "EventCodes.h"
#include "EventSpell.h"
#include "XidPresence.h"
#include "XidProtocol.h"

#include <cstdio>
#include <time.h>

using namespace XidProtocol;

namespace
{


constexpr unsigned RESET_PAUSE_MS = 1000;
constexpr unsigned SET_BLOCK_PAUSE_MS = 50;
constexpr unsigned SHORT_PAUSE_MS = 1;  // after a temperature read and a wrong version count
constexpr int VERSION_TRIES = 10;
constexpr int BLOCK_TRIES = 10;

constexpr const char* FN_READ_TRANSDUCER_ID = "TransducerId::ReadTransducerId";
constexpr const char* FN_READ_VERSION = "TransducerId::ReadVersion";
constexpr const char* FN_READ_BLOCK = "TransducerId::ReadBlock";

// Splits the time for nanosleep: 50 ms becomes 0 s and 50000000 ns, 1000 ms becomes 1 s and 0 ns.
// An interrupted sleep writes the remainder back into delay, so the loop resumes with what is left
// instead of starting over.
void Sleep(unsigned Milliseconds)
{
    struct timespec delay;
    delay.tv_sec = static_cast<time_t>(Milliseconds / 1000);
    delay.tv_nsec = static_cast<long>(Milliseconds % 1000) * 1000000L;
    while (nanosleep(&delay, &delay) != 0)
    {
    }
}

// Shared by all TransducerId objects in the process; null means the real Sleep is used.
TransducerId::Pause_T s_Pause = nullptr;

// Sensor byte of the channel the record names for Element (channels 0..2);
// no reading when it names none.
short ElementTemperature(const CDatabaseTransducerIdMessage* Record, const unsigned char Channels[SENSOR_CHANNELS],
                         int Element)
{
    // A missing record and a channel out of range end the same way, so the index into Channels
    // below stays within bounds.
    const int channel = Record != nullptr ? Record->TemperatureChannel(Element) : -1;
    if (channel < 0 || channel >= static_cast<int>(SENSOR_CHANNELS))
    {
        return TransducerId::NO_TEMPERATURE;
    }
    return TransducerId::ConvertByteToTemp(Channels[channel]);
}

}

TransducerId::TransducerId(IOSSFactory* Factory, CDatabaseTransducerIdMessage* Record, CFPGAIF* Fpga)
    : m_Factory(Factory), m_Record(Record), m_Fpga(Fpga)
{
}

// Replaces the waiting of every object at once; passing null brings back the real sleep.
void TransducerId::SetPauseFunction(Pause_T Pause)
{
    s_Pause = Pause;
}

void TransducerId::Pause(unsigned Milliseconds)
{
    if (s_Pause != nullptr)
    {
        s_Pause(Milliseconds);
    }
    else
    {
        Sleep(Milliseconds);
    }
}

void TransducerId::Log(int Level, KoraEventCode_T Code, const char* Function, const char* Reason)
{
    if (m_Factory != nullptr)
    {
        m_Factory->SendEvent(Level, Code, Function, Reason);
    }
}

// ---- byte exchange ----

KoraEventCode_T TransducerId::WriteData(unsigned char Byte)
{
    // Without an FPGA interface the exchange fails with a code of its own, so the methods above
    // need no null check.
    const KoraEventCode_T result = m_Fpga != nullptr ? m_Fpga->SetTransducerData(Byte) : NO_FPGA_INTERFACE_INSTALLED;
    // The chips are read every second: a byte exchange failing at each is
    // said once a spell.
    NoteOutcome(m_Factory, EVENT_LEVEL_INFORMATION, result, "TransducerId::WriteData",
                "Failed to write TransducerID Data to FPGA");
    return result;
}

KoraEventCode_T TransducerId::WriteCommand(unsigned char Command)
{
    const KoraEventCode_T result =
        m_Fpga != nullptr ? m_Fpga->SetCommandRegister(static_cast<bFpgaCommandByte>(Command))
                          : NO_FPGA_INTERFACE_INSTALLED;
    // Called on success too, so that NoteOutcome can tell when a run of failures is over.
    NoteOutcome(m_Factory, EVENT_LEVEL_INFORMATION, result, "TransducerId::WriteCommand", "Failed to write command to FPGA");
    return result;
}

KoraEventCode_T TransducerId::ReadData(unsigned char* Byte)
{
    const KoraEventCode_T result = m_Fpga != nullptr ? m_Fpga->GetTransducerData(Byte) : NO_FPGA_INTERFACE_INSTALLED;
    NoteOutcome(m_Factory, EVENT_LEVEL_INFORMATION, result, "TransducerId::ReadData",
                "Failed to read TransducerID Data from FPGA");
    return result;
}

// The byte must be in place before the strobe, since the strobe is what passes it on. If it could
// not be written, no strobe follows and the chip does not get a stale byte.
KoraEventCode_T TransducerId::Send(unsigned char Byte)
{
    const KoraEventCode_T result = WriteData(Byte);
    return result != 0 ? result : WriteCommand(XID_COMMAND_WRITE_STROBE);
}

// The reverse order of Send: the strobe asks for the byte, and only then is there one to fetch.
// *Byte is not to be used when the result is non-zero.
KoraEventCode_T TransducerId::Receive(unsigned char* Byte)
{
    const KoraEventCode_T result = WriteCommand(XID_COMMAND_READ_STROBE);
    return result != 0 ? result : ReadData(Byte);
}

// ---- chip commands ----

KoraEventCode_T TransducerId::RequestCount(unsigned char Command, const char* Function, const char* What,
                                           unsigned char* Count)
{
    KoraEventCode_T result = Send(Command);
    if (result == 0)
    {
        result = Receive(Count);
    }
    if (result != 0)
    {
        return result;
    }
    if (*Count < MIN_COUNT || *Count > MAX_COUNT)
    {
        char reason[96];
        std::snprintf(reason, sizeof(reason), "Failed to read %s because byte count was wrong. byte count = %u", What,
                      static_cast<unsigned>(*Count));
        Log(EVENT_LEVEL_DEBUG, NO_TRANSDUCER_ID_DATA, Function, reason);
        return NO_TRANSDUCER_ID_DATA;
    }
    return 0;
}

KoraEventCode_T TransducerId::ReadVersionTry(std::string* Text)
{
    std::string text;
    unsigned char count = 0;
    KoraEventCode_T result = RequestCount(XID_READ_VERSION, FN_READ_VERSION, "Version", &count);
    // Only a wrong count earns this pause; a failed exchange returns without one.
    if (result == NO_TRANSDUCER_ID_DATA)
    {
        Pause(SHORT_PAUSE_MS);
    }
    if (result != 0)
    {
        return result;
    }
    for (unsigned i = 0; i < count; ++i)
    {
        unsigned char byte = 0;
        result = Receive(&byte);
        if (result != 0)
        {
            Log(EVENT_LEVEL_INFORMATION, result, FN_READ_VERSION, "Failed to read TransducerID Version");
            // A text broken off midway is not handed out: the caller's string is emptied. After a
            // failed count request above, it is left as it was.
            if (Text != nullptr)
            {
                Text->clear();
            }
            return result;
        }
        text.push_back(static_cast<char>(byte));
    }
    if (Text != nullptr)
    {
        *Text = text;
    }
    // Text has already been filled at this point, so a misread version reaches the caller together
    // with the error code. A text shorter than three characters fails the comparison as well.
    if (text.compare(0, 3, "XID") != 0)
    {
        Log(EVENT_LEVEL_DEBUG, NO_TRANSDUCER_ID_DATA, "TransducerId::OnResetVersion Ignoring missread VersionString",
            text.c_str());
        return NO_TRANSDUCER_ID_DATA;
    }
    Log(EVENT_LEVEL_INFORMATION, 0, "TransducerId::ReadTransducerId read version", text.c_str());
    return 0;
}

KoraEventCode_T TransducerId::ReadVersion(std::string* Text)
{
    return ReadVersionTry(Text);
}

// Brings the chips to a known state: pre-reset, reset, a one second pause, selection of the
// version block, then up to ten tries at the version text. The first readable version ends it with
// 0; otherwise the last try's error is returned.
KoraEventCode_T TransducerId::OnResetVersion()
{
    KoraEventCode_T result = WriteCommand(XID_COMMAND_PRE_RESET);
    if (result != 0)
    {
        return result;
    }
    result = WriteCommand(XID_COMMAND_RESET);
    // The pause comes before the result is looked at, so it is kept even when the reset command
    // reported a failure.
    Pause(RESET_PAUSE_MS);
    if (result != 0)
    {
        return result;
    }
    // SetBlock overwrites this variable with the chip's reply, hence a local copy of the constant.
    // The reply is not examined here; the version read that follows decides.
    unsigned char block = VERSION_BLOCK;
    result = SetBlock(&block);
    if (result != 0)
    {
        return result;
    }
    std::string text;
    for (int attempt = 0; attempt < VERSION_TRIES; ++attempt)
    {
        // Every kind of failure is tried again, failed exchanges included, not just a misread
        // text.
        result = ReadVersionTry(&text);
        if (result == 0)
        {
            return 0;
        }
    }
    return result;
}

// Returns the positions at which a chip answers. When the reset or the presence read fails, the
// untouched default presence is returned.
XidPresence_T TransducerId::GetXidPresence()
{
    XidPresence_T presence;
    const KoraEventCode_T result = OnResetVersion();
    if (result != 0)
    {
        Log(EVENT_LEVEL_WARNING, result, FN_READ_TRANSDUCER_ID, "call to OnResetVersion() failed, caller can try again later");
        return presence;
    }
    unsigned char byte = 0;
    // A presence byte that did not arrive says nothing about the chips: no
    // chip is taken (an unread byte of 0 would claim eight).
    if (ReadPresence(&byte) != 0)
    {
        return presence;
    }
    for (unsigned position = 0; position < POSITIONS; ++position)
    {
        // A clear bit means a chip is there. A byte of 0xFA has bits 0 and 2 clear, which gives
        // m_First 0, m_Second 2 and m_Count 2.
        if ((byte & (1u << position)) != 0)
        {
            continue;
        }
        if (presence.m_Count == 0)
        {
            presence.m_First = static_cast<unsigned char>(position);
        }
        else if (presence.m_Count == 1)
        {
            presence.m_Second = static_cast<unsigned char>(position);
        }
        // Counts beyond two as well, although only the first two positions are recorded.
        ++presence.m_Count;
    }
    return presence;
}

KoraEventCode_T TransducerId::ReadPresence(unsigned char* Presence)
{
    const KoraEventCode_T result = Send(XID_PRESENCE);
    return result != 0 ? result : Receive(Presence);
}

// Selects a chip by its position and takes its status byte. The callers read a set bit at that
// position as a failed activation, so a result of 0 alone does not mean the chip was selected.
// XID_ACTIVATE has to be sent beforehand.
KoraEventCode_T TransducerId::Activate(unsigned char Position, unsigned char* Status)
{
    const KoraEventCode_T result = Send(Position);
    return result != 0 ? result : Receive(Status);
}

// Stops when the activation command cannot be sent, unlike ReadTransducerId and ReadTemperatures,
// which send the position regardless.
KoraEventCode_T TransducerId::ActivateXid(unsigned char* Status, unsigned char Position)
{
    const KoraEventCode_T result = Send(XID_ACTIVATE);
    return result != 0 ? result : Activate(Position, Status);
}

// Block works both ways: it carries the wanted block number in and the chip's reply out. The pause
// between the two gives the chip time before its reply is fetched.
KoraEventCode_T TransducerId::SetBlock(unsigned char* Block)
{
    KoraEventCode_T result = Send(XID_SET_BLOCK);
    if (result == 0)
    {
        result = Send(*Block);
    }
    if (result != 0)
    {
        return result;
    }
    Pause(SET_BLOCK_PAUSE_MS);
    return Receive(Block);
}

KoraEventCode_T TransducerId::ReadBlock(std::vector<uint8_t>* Block)
{
    unsigned char count = 0;
    KoraEventCode_T result = RequestCount(XID_READ_BLOCK, FN_READ_BLOCK, "block", &count);
    if (result != 0)
    {
        return result;
    }
    // Read aside: the caller's block changes only when this one checks out.
    std::vector<uint8_t> block;
    block.reserve(count + 1u);
    // The count byte is kept at the front because the checksum covers it too.
    block.push_back(count);
    for (unsigned i = 0; i < count; ++i)
    {
        unsigned char byte = 0;
        result = Receive(&byte);
        if (result != 0)
        {
            Log(EVENT_LEVEL_INFORMATION, result, FN_READ_BLOCK, "Failed to read TransducerID");
            return result;
        }
        block.push_back(byte);
    }
    // The last two bytes are the checksum, high byte first. With a count of 10 the block holds 11
    // bytes: the CRC runs over bytes 0 to 8 and is compared with byte 9 times 256 plus byte 10.
    const unsigned short observed = CalculateCrc16(block.data(), static_cast<unsigned short>(count - 1u));
    const unsigned short expected = static_cast<unsigned short>(block[count - 1u] * 256u + block[count]);
    if (observed != expected)
    {
        char reason[112];
        std::snprintf(reason, sizeof(reason), "Failed to read block because crc mismatch. observed = %u, expected = %u",
                      static_cast<unsigned>(observed), static_cast<unsigned>(expected));
        Log(EVENT_LEVEL_DEBUG, NO_TRANSDUCER_ID_DATA, FN_READ_BLOCK, reason);
        return NO_TRANSDUCER_ID_DATA;
    }
    if (Block != nullptr)
    {
        // The caller receives the whole record, with the count byte first and the two checksum
        // bytes last.
        Block->swap(block);
    }
    return 0;
}

KoraEventCode_T TransducerId::ReadTransducerId(std::vector<uint8_t>* Block, unsigned char Position)
{
    // A failed send of the activation is logged; the position still goes out.
    Send(XID_ACTIVATE);
    unsigned char status = 0;
    KoraEventCode_T result = Activate(Position, &status);
    if (result != 0)
    {
        Log(EVENT_LEVEL_WARNING, result, FN_READ_TRANSDUCER_ID, "Failed to activate Xid");
        return result;
    }
    // The position is tested first so that the shift stays within the status byte. A set bit is
    // only logged and the read goes on, since the block's checksum still decides whether the data
    // is taken.
    if (Position < POSITIONS && (status & (1u << Position)) != 0)
    {
        Log(EVENT_LEVEL_WARNING, 0, FN_READ_TRANSDUCER_ID, "Failed to activate Xid");
    }
    unsigned char reply = IDENTIFICATION_BLOCK;
    result = SetBlock(&reply);
    if (result != 0)
    {
        return result;
    }
    if (reply == SET_BLOCK_RETRY)
    {
        Log(EVENT_LEVEL_WARNING, NO_TRANSDUCER_ID_DATA, FN_READ_TRANSDUCER_ID,
            "call to SetBlock() returned 0xFF, caller can try again later");
        return NO_TRANSDUCER_ID_DATA;
    }
    if (reply != SET_BLOCK_DONE)
    {
        Log(EVENT_LEVEL_INFORMATION, reply, FN_READ_TRANSDUCER_ID, "Ignoring failure to SetBlock(1)");
        if (reply != 0)
        {
            return 0;
        }
    }
    // Up to ten reads without a pause between them. Block keeps its old content until one passes
    // the checksum, and the last error is returned when none does.
    for (int attempt = 0; attempt < BLOCK_TRIES; ++attempt)
    {
        result = ReadBlock(Block);
        if (result == 0)
        {
            return 0;
        }
    }
    return result;
}

// ---- temperatures ----

KoraEventCode_T TransducerId::ReadChipTemperatures(short* ElementA, short* ElementB)
{
    KoraEventCode_T result = Send(XID_READ_TEMPERATURES);
    if (result != 0)
    {
        return result;
    }
    // Received channel 3 first, channel 0 last.
    unsigned char channels[SENSOR_CHANNELS] = {};
    // All channels are fetched even if the record uses only two, because the chip sends them in a
    // fixed order.
    for (int channel = SENSOR_CHANNELS - 1; channel >= 0; --channel)
    {
        result = Receive(&channels[channel]);
        if (result != 0)
        {
            return result;
        }
    }
    if (ElementA != nullptr)
    {
        *ElementA = ElementTemperature(m_Record, channels, 0);
    }
    if (ElementB != nullptr)
    {
        *ElementB = ElementTemperature(m_Record, channels, 1);
    }
    return 0;
}

// Fills Out[0] for element A and Out[1] for element B. A single chip supplies both and is read
// without being activated; otherwise element A comes from the chip at m_First and element B from
// the one at m_Second. An element that could not be read stays NO_TEMPERATURE.
KoraEventCode_T TransducerId::ReadTemperatures(short Out[2], const XidPresence_T& Presence)
{
    Out[0] = NO_TEMPERATURE;
    Out[1] = NO_TEMPERATURE;
    KoraEventCode_T result = 0;
    if (Presence.m_Count == 1)
    {
        result = ReadChipTemperatures(&Out[0], &Out[1]);
        if (result == 0)
        {
            result = Send(XID_AFTER_TEMPERATURES);
        }
        if (result != 0)
        {
            return result;
        }
        Pause(SHORT_PAUSE_MS);
        return CheckTemperatures(Out);
    }

    // First chip: any failure is logged and the second is read all the same.
    short a = NO_TEMPERATURE;
    short b = NO_TEMPERATURE;
    unsigned char status = 0;
    Send(XID_ACTIVATE);
    // The conditions run left to right, so temperatures are requested only after the activation
    // succeeded and the status bit for this position is clear.
    if (Activate(Presence.m_First, &status) == 0 && Presence.m_First < POSITIONS &&
        (status & (1u << Presence.m_First)) == 0 && ReadChipTemperatures(&a, &b) == 0)
    {
        Out[0] = a;
        Send(XID_AFTER_TEMPERATURES);
        Pause(SHORT_PAUSE_MS);
    }

    Send(XID_ACTIVATE);
    result = Activate(Presence.m_Second, &status);
    if (result != 0)
    {
        return result;
    }
    // The second chip did not take the activation: element B stays without a reading, and element
    // A is still checked and delivered.
    if (Presence.m_Second >= POSITIONS || (status & (1u << Presence.m_Second)) != 0)
    {
        return CheckTemperatures(Out);
    }
    result = ReadChipTemperatures(&a, &b);
    if (result != 0)
    {
        return result;
    }
    // Only b is used; the a read here belongs to the second chip and must not replace the first
    // chip's value in Out[0].
    Out[1] = b;
    result = Send(XID_AFTER_TEMPERATURES);
    if (result != 0)
    {
        return result;
    }
    Pause(SHORT_PAUSE_MS);
    return CheckTemperatures(Out);
}

KoraEventCode_T TransducerId::ReadTemperature(unsigned char Command, short* Value)
{
    unsigned char byte = 0;
    KoraEventCode_T result = Send(Command);
    if (result == 0)
    {
        result = Receive(&byte);
    }
    if (result == 0 && Value != nullptr)
    {
        *Value = ConvertByteToTemp(byte);
    }
    return result;
}

// Treats a reading of exactly 0 as a possible sign of chips in trouble and asks for the presence
// byte before acting. Only a presence byte of 0, or one that could not be read, leads to a reset;
// any other value lets the zero reading stand.
KoraEventCode_T TransducerId::CheckTemperatures(short Temperatures[2])
{
    // Read every second: a chip reading 0 at each is said once a spell.
    static const char* const FUNCTION_CHECK = "TransducerId::CheckTemperatures";
    static const char* const ZERO = "Xid Temp reports 0degrees reseting Xid";
    if (Temperatures[0] != 0 && Temperatures[1] != 0)
    {
        // Reporting success here ends the spell, so that a later zero is reported anew.
        NoteOutcome(m_Factory, EVENT_LEVEL_INFORMATION, SUCCESS, FUNCTION_CHECK, ZERO);
        return 0;
    }
    unsigned char presence = 0;
    if (ReadPresence(&presence) != 0)
    {
        presence = 0;
    }
    if (presence != 0)
    {
        return 0;
    }
    NoteOutcome(m_Factory, EVENT_LEVEL_INFORMATION, TEMPERATURES_READ_AS_ZERO, FUNCTION_CHECK, ZERO);
    const KoraEventCode_T result = WriteCommand(XID_COMMAND_RESET);
    // The reset holds up the caller for a full second.
    Pause(RESET_PAUSE_MS);
    return result;
}

// Turns a sensor byte into hundredths of a degree: 25 gives 2500 and 100 gives 10000. The bytes
// 253 and 254 become the extremes -32767 and 32767, and 255 silently means no reading. Bytes 101
// to 252 also give no reading, but are printed.
short TransducerId::ConvertByteToTemp(unsigned char Byte)
{
    if (Byte <= 100)
    {
        return static_cast<short>(Byte * 100);
    }
    if (Byte == 253)
    {
        return -32767;
    }
    if (Byte == 254)
    {
        return 32767;
    }
    if (Byte != 255)
    {
        std::printf("ConvertByteToTemp out-of-range: %dC!\n", static_cast<int>(Byte));
        std::fflush(stdout);
    }
    return NO_TEMPERATURE;
}

unsigned short TransducerId::CalculateCrc16(const unsigned char* Bytes, unsigned short Length)
{
    return Crc16Modbus(Bytes, Length);
}
