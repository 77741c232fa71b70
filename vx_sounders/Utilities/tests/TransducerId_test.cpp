// The identification chip reader against the simulated chip bus behind a
// fake facade: protocol, presence, blocks, temperatures and faults.

#include "TransducerId.h"

#include "DatabaseTransducerIdMessage.h"
#include "FakeXidFpga.h"
#include "RecordingFactory.h"
#include "TestSupport.h"
#include "XidPresence.h"
#include "../../Database/tests/TransducerBlockBuilder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace xidtest;

namespace
{

class TransducerIdTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_Env.UseTree(m_Tree);
        m_Env.SetAllModelVariables();
        m_Env.SetProduct("PRODUCT_ID_VX370");
        // The list of pauses outlives a test, so it is emptied before the recorder is installed.
        // The pause function is static as well, which is why TearDown has to put it back.
        Pauses().clear();
        TransducerId::SetPauseFunction(RecordPause);
    }
    void TearDown() override { TransducerId::SetPauseFunction(nullptr); }

    // Counts events by exact function name and by the start of the text. An empty TextStart
    // compares zero characters and so matches every text; an event text shorter than TextStart
    // does not match.
    int Count(const std::string& Function, const std::string& TextStart = std::string()) const
    {
        int n = 0;
        for (const vxtest::RecordedEvent& e : m_Factory.Events())
        {
            if (e.Function == Function && e.Text.compare(0, TextStart.size(), TextStart) == 0)
            {
                ++n;
            }
        }
        return n;
    }
    // Counts the read transactions that m_Bus logged since its last ClearLog. Tests that build a
    // local bus are not covered by this count.
    int Received() const
    {
        int n = 0;
        for (const CXidChipBus::Transaction_T& t : m_Bus.Log())
        {
            n += t.m_Kind == 'R' ? 1 : 0;
        }
        return n;
    }

    vxtest::TempTree m_Tree;
    vxtest::EnvGuard m_Env;
    vxtest::RecordingFactory m_Factory;
    // The order of these members matters: the facade takes the bus by reference and the reader
    // takes the facade's address, so they must be constructed in this order and are destroyed in
    // reverse.
    CXidChipBus m_Bus;
    FakeXidFpga m_Fpga{m_Bus};
    TransducerId m_Reader{&m_Factory, nullptr, &m_Fpga};
};

// Byte i is Seed + 7 * i, modulo 256. With seed 3 the block starts 3, 10, 17, and at i = 37 the
// sum 262 wraps to 6. As 7 is odd, no value repeats within 231 bytes, so a lost or shifted byte
// changes the comparison.
std::vector<uint8_t> Payload231(uint8_t Seed)
{
    std::vector<uint8_t> payload(231);
    for (size_t i = 0; i < payload.size(); ++i)
    {
        payload[i] = static_cast<uint8_t>(Seed + i * 7);
    }
    return payload;
}

// 0x4B37 is the published check value of CRC-16/MODBUS for the digits 1 to 9. An empty input
// returns the start value 0xFFFF. For the single byte 0x01, 0xFFFF ^ 0x01 leaves the low byte
// 0xFE, whose table entry 0x8081 XOR 0x00FF gives 0x807E.
TEST(TransducerIdCrc, Crc16Modbus)
{
    const std::string check = "123456789";
    EXPECT_EQ(0x4B37, TransducerId::CalculateCrc16(reinterpret_cast<const unsigned char*>(check.data()), 9));
    EXPECT_EQ(0xFFFF, TransducerId::CalculateCrc16(nullptr, 0));
    const unsigned char one[] = {0x01};
    EXPECT_EQ(0x807E, TransducerId::CalculateCrc16(one, 1));
}

TEST(TransducerIdTemperatureBytes, ConvertByteToTemp)
{
    struct Case_T
    {
        unsigned char m_Byte;
        short m_Value;
        const char* m_Console;
    };
    // Whole degrees come out in hundredths, so 25 becomes 2500, and 100 is the highest value
    // accepted. 101 and 252 sit at the two ends of the refused range and print a line. 253, 254
    // and 255 are markers with results of their own and print nothing, although 255 shares -32768
    // with the refused values.
    const Case_T cases[] = {
        {0, 0, ""},          {25, 2500, ""},       {100, 10000, ""},
        {101, -32768, "ConvertByteToTemp out-of-range: 101C!\n"},
        {252, -32768, "ConvertByteToTemp out-of-range: 252C!\n"},
        {253, -32767, ""},   {254, 32767, ""},     {255, -32768, ""},
    };
    for (const Case_T& c : cases)
    {
        vxtest::StdoutCapture capture;
        const short value = TransducerId::ConvertByteToTemp(c.m_Byte);
        EXPECT_EQ(c.m_Value, value) << int(c.m_Byte);
        EXPECT_EQ(c.m_Console, capture.Stop()) << int(c.m_Byte);
    }
}

TEST_F(TransducerIdTest, PresenceScanStartsWithResetAndVersion)
{
    struct Case_T
    {
        std::vector<unsigned> m_Positions;
        int32_t m_Count;
        unsigned char m_First;
        unsigned char m_Second;
    };
    // A chip clears its bit in the presence byte: positions 3 and 5 give 0xFF - 0x08 - 0x20 =
    // 0xD7. First and second are the two lowest positions whatever the order of insertion, so 6,
    // 1, 4 reports 1 and 4. An empty bus and a lone chip at 0 both report first 0; the count tells
    // them apart.
    const Case_T cases[] = {
        {{}, 0, 0, 0},                         // presence 0xFF (and no version: nothing answers)
        {{0}, 1, 0, 0},                        // 0xFE
        {{3, 5}, 2, 3, 5},                     // 0xD7
        {{6, 1, 4}, 3, 1, 4},
        {{0, 1, 2, 3, 4, 5, 6, 7}, 8, 0, 1},   // 0x00
    };
    for (const Case_T& c : cases)
    {
        // Each case gets its own bus, so that the count of one reset below belongs to this scan
        // alone.
        CXidChipBus bus;
        FakeXidFpga fpga(bus);
        for (unsigned p : c.m_Positions)
        {
            bus.Insert(p, XidChip_T());
        }
        Pauses().clear();
        TransducerId reader(&m_Factory, nullptr, &fpga);
        const XidPresence_T presence = reader.GetXidPresence();
        EXPECT_EQ(c.m_Count, presence.m_Count) << c.m_Positions.size();
        EXPECT_EQ(c.m_First, presence.m_First);
        EXPECT_EQ(c.m_Second, presence.m_Second);
        EXPECT_EQ(1, bus.Resets());
        ASSERT_FALSE(Pauses().empty());
        EXPECT_EQ(1000u, Pauses()[0]);  // after the reset
        EXPECT_EQ(50u, Pauses()[1]);    // set-block 0
    }
}

TEST_F(TransducerIdTest, PresenceScanFaults)
{
    m_Bus.Insert(2, XidChip_T());

    // A version that never reads right: ten tries, then nothing is scanned.
    m_Bus.GarbleNextVersionReads(10);
    XidPresence_T presence = m_Reader.GetXidPresence();
    EXPECT_EQ(0, presence.m_Count);
    // Counted before the next scan, because the factory's events are not cleared in this test and
    // nine more garbled versions follow.
    EXPECT_EQ(10, Count("TransducerId::OnResetVersion Ignoring missread VersionString", "ABC garbled"));
    EXPECT_TRUE(m_Factory.HasEvent(-144, "call to OnResetVersion() failed, caller can try again later"));

    // Nine garbled versions, the tenth good: the chip is found.
    m_Bus.GarbleNextVersionReads(9);
    presence = m_Reader.GetXidPresence();
    EXPECT_EQ(1, presence.m_Count);
    EXPECT_EQ(2, presence.m_First);
    EXPECT_TRUE(m_Factory.HasEvent(0, "XID 2.1"));

    // A presence byte that never arrives counts no chip (not eight).
    m_Bus.ClearLog();
    std::vector<uint8_t> commands;
    CXidChipBus probe;
    probe.Insert(2, XidChip_T());
    FakeXidFpga probeFpga(probe);
    TransducerId probeReader(&m_Factory, nullptr, &probeFpga);
    probeReader.GetXidPresence();
    // A dry run on a second bus with the same chip measures how many strobes a scan takes. The
    // presence exchange comes last, so taking 2 off the log size gives the strobes before it.
    // Allowing one more on m_Bus lets the presence command out and makes the read of its answer
    // fail.
    const int strobesToPresence = static_cast<int>(probe.Log().size()) - 2;  // the presence send and read strobes
    m_Bus.FailStrobesAfter(strobesToPresence + 1);
    presence = m_Reader.GetXidPresence();
    // A presence byte left at 0 would read as eight chips, since a clear bit means a chip. The
    // failure has to be noticed before the bits are counted.
    EXPECT_EQ(0, presence.m_Count);
    EXPECT_EQ(0, presence.m_First);
}

TEST_F(TransducerIdTest, VersionCountOutOfRangeIsRetriedWithAPause)
{
    XidChip_T chip;
    // The bus reports the length of the version string as its count byte, so a 250 character
    // version is enough to produce a count the reader refuses.
    chip.m_Version = std::string(250, 'X');  // count byte 250
    m_Bus.Insert(0, chip);
    EXPECT_EQ(-144, m_Reader.OnResetVersion());
    EXPECT_EQ(10, Count("TransducerId::ReadVersion",
                        "Failed to read Version because byte count was wrong. byte count = 250"));
    int shortPauses = 0;
    for (unsigned p : Pauses())
    {
        // Only the pauses of length 1 are counted, which leaves out the longer waits such as the
        // 1000 after a reset. Ten of them match the ten refused tries, one for each.
        shortPauses += p == 1 ? 1 : 0;
    }
    EXPECT_EQ(10, shortPauses);

    // Text after the leading XID does not matter for acceptance. The same reader recovers on the
    // next call, so the ten failures leave no lasting state behind.
    m_Bus.Chip(0)->m_Version = "XIDanything";
    EXPECT_EQ(0, m_Reader.OnResetVersion());
}

// One fault on the bus or facade, and what ReadTransducerId must make of it. Result and block are
// separate columns because a result of 0 does not prove that a block was read.
struct BlockCase_T
{
    const char* m_Name;
    std::function<void(CXidChipBus&, FakeXidFpga&)> m_Fault;
    KoraEventCode_T m_Result;
    bool m_BlockRead;        // the caller's vector holds the chip's block afterwards
    int m_CrcLines;
};

TEST_F(TransducerIdTest, IdentificationBlockReadsAndFaults)
{
    const std::vector<uint8_t> payload = Payload231(3);
    const std::vector<uint8_t> frame = CXidChipBus::FrameBlock(payload);
    // The frame is three bytes longer than the payload. The CRC takes the last two, bytes 232 and
    // 233.
    ASSERT_EQ(234u, frame.size());
    // A marker of a different size and content than a frame. It must come back unchanged when no
    // block was read, so a partly filled or emptied vector is noticed.
    const std::vector<uint8_t> untouched = {9, 9};

    // One bad CRC is cured by the next try, while ten use up the tries and give -144. Of the
    // set-block replies, 0 lets the read go on, 255 is reported as -144, and 7 returns 0 without
    // touching the vector, so a caller has to look at the block too. A facade error such as -109
    // is passed on unchanged.
    const BlockCase_T cases[] = {
        {"good", [](CXidChipBus&, FakeXidFpga&) {}, 0, true, 0},
        {"crc bad once", [](CXidChipBus& b, FakeXidFpga&) { b.CorruptNextBlockReads(1); }, 0, true, 1},
        {"crc bad ten times", [](CXidChipBus& b, FakeXidFpga&) { b.CorruptNextBlockReads(10); }, -144, false, 10},
        {"count 0", [](CXidChipBus& b, FakeXidFpga&) { b.WrongBlockCount(10, 0); }, -144, false, 0},
        {"count 250", [](CXidChipBus& b, FakeXidFpga&) { b.WrongBlockCount(10, 250); }, -144, false, 0},
        {"count 255", [](CXidChipBus& b, FakeXidFpga&) { b.WrongBlockCount(10, 255); }, -144, false, 0},
        {"set-block reply 0", [](CXidChipBus& b, FakeXidFpga&) { b.SetBlockReply(0); }, 0, true, 0},
        {"set-block reply 255", [](CXidChipBus& b, FakeXidFpga&) { b.SetBlockReply(255); }, -144, false, 0},
        {"set-block reply 7", [](CXidChipBus& b, FakeXidFpga&) { b.SetBlockReply(7); }, 0, false, 0},
        {"no interrupt in the block", [](CXidChipBus& b, FakeXidFpga&) { b.FailStrobesAfter(20); }, -144, false, 0},
        {"data read fails", [](CXidChipBus&, FakeXidFpga& f) { f.m_ReadFailure = -109; }, -109, false, 0},
    };
    for (const BlockCase_T& c : cases)
    {
        SCOPED_TRACE(c.m_Name);
        CXidChipBus bus;
        FakeXidFpga fpga(bus);
        bus.Insert(4, ChipWithBlock(payload));
        c.m_Fault(bus, fpga);
        m_Factory.ClearEvents();
        TransducerId reader(&m_Factory, nullptr, &fpga);
        std::vector<uint8_t> block = untouched;
        EXPECT_EQ(c.m_Result, reader.ReadTransducerId(&block, 4));
        EXPECT_EQ(c.m_BlockRead ? frame : untouched, block);
        // Each bad try logs its own line, also when a later try succeeds: the case with one bad
        // CRC returns 0 and still leaves one line.
        EXPECT_EQ(c.m_CrcLines, Count("TransducerId::ReadBlock", "Failed to read block because crc mismatch"));
    }
}

TEST_F(TransducerIdTest, LogTextsOfBlockFaults)
{
    const std::vector<uint8_t> payload = Payload231(5);
    const std::vector<uint8_t> frame = CXidChipBus::FrameBlock(payload);
    // The CRC is stored high byte first in the last two bytes of the frame.
    const unsigned stored = frame[232] * 256u + frame[233];
    m_Bus.Insert(0, ChipWithBlock(payload));
    m_Bus.CorruptNextBlockReads(1);
    std::vector<uint8_t> block;
    EXPECT_EQ(0, m_Reader.ReadTransducerId(&block, 0));
    // In the message, observed is the unchanged CRC and expected is the one that arrived with its
    // last byte raised by one. The mask keeps a carry out of the high byte: 0x12FF would become
    // 0x1200, not 0x1300.
    const std::string crcLine = "Failed to read block because crc mismatch. observed = " + std::to_string(stored) +
                                ", expected = " + std::to_string((stored & 0xFF00u) | ((stored + 1) & 0xFFu));
    EXPECT_TRUE(m_Factory.HasEvent(-144, crcLine)) << crcLine;

    // A count byte out of range is refused without reading further bytes.
    m_Bus.ClearLog();
    m_Bus.WrongBlockCount(1, 250);
    EXPECT_EQ(-144, m_Reader.ReadBlock(&block));
    // The one read is the count byte itself.
    EXPECT_EQ(1, Received());
    EXPECT_TRUE(m_Factory.HasEvent(-144, "Failed to read block because byte count was wrong. byte count = 250"));

    m_Bus.SetBlockReply(255);
    EXPECT_EQ(-144, m_Reader.ReadTransducerId(&block, 0));
    EXPECT_TRUE(m_Factory.HasEvent(-144, "call to SetBlock() returned 0xFF, caller can try again later"));
    m_Bus.SetBlockReply(7);
    EXPECT_EQ(0, m_Reader.ReadTransducerId(&block, 0));
    EXPECT_TRUE(m_Factory.HasEvent(7, "Ignoring failure to SetBlock(1)"));

    // An empty position: activation reports the failure, and the read goes
    // on with the chip that answered before.
    m_Bus.SetBlockReply(1);
    m_Factory.ClearEvents();
    // Emptied because it still holds the same frame from the first read above. Only then does the
    // comparison show that the block was read again.
    block.clear();
    EXPECT_EQ(0, m_Reader.ReadTransducerId(&block, 6));
    EXPECT_EQ(frame, block);
    EXPECT_TRUE(m_Factory.HasEvent(0, "Failed to activate Xid"));
}

// ReadPresence goes through all three layers named in the table. The layer that meets the fault
// logs it at level 6, and the callers above pass the code on without a line of their own, so
// exactly one event is expected.
TEST_F(TransducerIdTest, AccessFailuresAreLoggedWhereTheyHappen)
{
    struct Case_T
    {
        KoraEventCode_T m_Write;
        KoraEventCode_T m_Read;
        bool m_NoInterrupt;
        const char* m_Function;
        const char* m_Text;
        KoraEventCode_T m_Code;
    };
    const Case_T cases[] = {
        {-109, 0, false, "TransducerId::WriteData", "Failed to write TransducerID Data to FPGA", -109},
        {0, -109, false, "TransducerId::ReadData", "Failed to read TransducerID Data from FPGA", -109},
        {0, 0, true, "TransducerId::WriteCommand", "Failed to write command to FPGA", -144},
    };
    for (const Case_T& c : cases)
    {
        SCOPED_TRACE(c.m_Function);
        CXidChipBus bus;
        bus.Insert(0, XidChip_T());
        FakeXidFpga fpga(bus);
        fpga.m_WriteFailure = c.m_Write;
        fpga.m_ReadFailure = c.m_Read;
        if (c.m_NoInterrupt)
        {
            // With zero strobes allowed the very first command already gets no interrupt.
            bus.FailStrobesAfter(0);
        }
        m_Factory.ClearEvents();
        TransducerId reader(&m_Factory, nullptr, &fpga);
        // A value the bus would not deliver here: the one chip at position 0 gives 0xFE. The
        // output must stay 0x5A, as it is written on success only.
        unsigned char presence = 0x5A;
        EXPECT_EQ(c.m_Code, reader.ReadPresence(&presence));
        EXPECT_EQ(0x5A, presence);
        const std::vector<vxtest::RecordedEvent> events = m_Factory.Events();
        ASSERT_EQ(1u, events.size());
        EXPECT_EQ(6, events[0].Level);
        EXPECT_EQ(c.m_Code, events[0].Code);
        EXPECT_EQ(c.m_Function, events[0].Function);
        EXPECT_EQ(c.m_Text, events[0].Text);
    }
    // A reader without a facade can be built; the access itself then answers with -177.
    TransducerId noFacade(&m_Factory, nullptr, nullptr);
    unsigned char byte = 0;
    EXPECT_EQ(-177, noFacade.ReadData(&byte));
}

// Temperatures need the record to map elements to sensor channels.
class TransducerIdTemperatureTest : public TransducerIdTest
{
protected:
    void SetUp() override
    {
        // The base SetUp has to run first, since it puts the tree, model variables and product
        // into the environment in which the record is built.
        TransducerIdTest::SetUp();
        m_Record.reset(new CDatabaseTransducerIdMessage(&m_Factory));
        // element A on channel 0 (byte 114), element B on channel 2 (byte 120)
        xdcrtest::BlockBuilder block;
        block.GoodElement(0).GoodElement(1).Sensors('A', 0, 'B');
        ASSERT_EQ(0, m_Record->SetTransducerIdData(block.Bytes()));
    }
    // The arguments are raw sensor bytes in whole degrees, in channel order. A chip that fails
    // activation keeps its bytes, so they would show in a result that used them by mistake.
    XidChip_T Chip(uint8_t Channel0, uint8_t Channel1, uint8_t Channel2, uint8_t Channel3, bool FailsActivation = false)
    {
        XidChip_T chip;
        chip.m_Sensors[0] = Channel0;
        chip.m_Sensors[1] = Channel1;
        chip.m_Sensors[2] = Channel2;
        chip.m_Sensors[3] = Channel3;
        chip.m_ActivationFails = FailsActivation;
        return chip;
    }
    std::unique_ptr<CDatabaseTransducerIdMessage> m_Record;
};

TEST_F(TransducerIdTemperatureTest, ElementTemperaturesFromTheNamedChannels)
{
    struct Case_T
    {
        const char* m_Name;
        std::vector<std::pair<unsigned, XidChip_T>> m_Chips;
        XidPresence_T m_Presence;
        short m_A;
        short m_B;
        int m_Resets;
    };
    // The first position is left at its default, which is why the chips of the one-chip rows sit
    // at position 0.
    XidPresence_T one;
    one.m_Count = 1;
    XidPresence_T two;
    two.m_Count = 2;
    two.m_First = 1;
    two.m_Second = 3;
    // Element A is taken from channel 0 of the first chip and element B from channel 2 of the
    // second, or of the same chip when there is one. The 99s are decoys: 9900 in a result would
    // mean the wrong chip or channel. A chip that fails activation costs only its own element,
    // which becomes -32768, and the call still returns 0.
    const Case_T cases[] = {
        {"one chip", {{0, Chip(25, 99, 30, 99)}}, one, 2500, 3000, 0},
        {"one chip, out of range", {{0, Chip(253, 99, 254, 99)}}, one, -32767, 32767, 0},
        {"two chips", {{1, Chip(20, 0, 99, 0)}, {3, Chip(99, 0, 40, 0)}}, two, 2000, 4000, 0},
        {"first fails activation", {{1, Chip(20, 0, 99, 0, true)}, {3, Chip(99, 0, 40, 0)}}, two, -32768, 4000, 0},
        {"second fails activation", {{1, Chip(20, 0, 99, 0)}, {3, Chip(99, 0, 40, 0, true)}}, two, 2000, -32768, 0},
        {"no sensor bytes", {{0, Chip(255, 255, 255, 255)}}, one, -32768, -32768, 0},
    };
    for (const Case_T& c : cases)
    {
        SCOPED_TRACE(c.m_Name);
        CXidChipBus bus;
        for (const auto& chip : c.m_Chips)
        {
            bus.Insert(chip.first, chip.second);
        }
        FakeXidFpga fpga(bus);
        TransducerId reader(&m_Factory, m_Record.get(), &fpga);
        // Starting from 1, a value in none of the expected results, shows that both entries are
        // written even when no temperature is available.
        short out[2] = {1, 1};
        EXPECT_EQ(0, reader.ReadTemperatures(out, c.m_Presence));
        EXPECT_EQ(c.m_A, out[0]);
        EXPECT_EQ(c.m_B, out[1]);
        EXPECT_EQ(c.m_Resets, bus.Resets());
    }
}

// Zero degrees is suspect only together with a presence byte of 0, which claims a chip at all
// eight positions. With one chip (0xFE) zero is accepted as a reading. The marker -32768 is not
// zero and triggers nothing, even with all eight present.
TEST_F(TransducerIdTemperatureTest, ZeroTemperatureResetsOnlyWhenEveryPositionAnswers)
{
    struct Case_T
    {
        short m_A;
        short m_B;
        unsigned m_Chips;  // chips at positions 0..m_Chips-1
        bool m_Reset;
    };
    const Case_T cases[] = {
        {0, 2500, 8, true},            // presence byte 0
        {2500, 0, 8, true},
        {0, 2500, 1, false},           // presence byte 0xFE
        {-32768, -32768, 8, false},
        {2500, 2500, 8, false},
    };
    for (const Case_T& c : cases)
    {
        CXidChipBus bus;
        for (unsigned p = 0; p < c.m_Chips; ++p)
        {
            bus.Insert(p, XidChip_T());
        }
        FakeXidFpga fpga(bus);
        TransducerId reader(&m_Factory, m_Record.get(), &fpga);
        m_Factory.ClearEvents();
        Pauses().clear();
        short t[2] = {c.m_A, c.m_B};
        EXPECT_EQ(0, reader.CheckTemperatures(t));
        EXPECT_EQ(c.m_Reset ? 1 : 0, bus.Resets()) << c.m_A << " " << c.m_B << " " << c.m_Chips;
        EXPECT_EQ(c.m_Reset, m_Factory.HasEvent(-166, "Xid Temp reports 0degrees reseting Xid"));
        // The only wait is the 1000 after the reset. Without a reset the check adds no delay at
        // all.
        EXPECT_EQ(c.m_Reset ? std::vector<unsigned>{1000} : std::vector<unsigned>{}, Pauses());
    }
}

TEST_F(TransducerIdTemperatureTest, FailedTemperatureReadKeepsTheLastGoodValues)
{
    m_Bus.Insert(0, Chip(25, 0, 30, 0));
    TransducerId reader(&m_Factory, m_Record.get(), &m_Fpga);
    short a = 1111;
    short b = 2222;
    ASSERT_EQ(0, reader.ReadChipTemperatures(&a, &b));
    EXPECT_EQ(2500, a);
    EXPECT_EQ(3000, b);
    // If the first byte were stored as soon as it arrived, a would become 5000 here. Results may
    // be handed out only after all four channels have been read.
    m_Bus.Chip(0)->m_Sensors[0] = 50;
    m_Bus.FailStrobesAfter(4);  // the command goes out, two of four bytes arrive
    EXPECT_EQ(-144, reader.ReadChipTemperatures(&a, &b));
    EXPECT_EQ(2500, a);
    EXPECT_EQ(3000, b);
}

}
