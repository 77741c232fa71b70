// The chip bus's control lines, as a test-only program's control file
// carries them: chips from identification record files, their sensor
// bytes, their removal, and every malformed line refused with its reason.

#include "XidChipBus.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

TEST(XidChipBusTest, ControlLinesPlaceChipsAndSetTheirSensors)
{
    vxtest::TempTree tree;
    std::string record(234, '\0');
    for (size_t i = 0; i < record.size(); ++i)
    {
        record[i] = static_cast<char>(i * 7);
    }
    const std::string path = tree.WriteFile("xid.bin", record);
    tree.WriteFile("short.bin", record.substr(0, 233));

    CXidChipBus bus;
    std::string error;
    EXPECT_TRUE(CXidChipBus::IsCommand("xid 3 " + path));
    EXPECT_FALSE(CXidChipBus::IsCommand("depth 1500"));
    ASSERT_TRUE(bus.ApplyCommand("xid 3 " + path, &error)) << error;
    ASSERT_NE(nullptr, bus.Chip(3));
    const std::vector<uint8_t> bytes(record.begin(), record.end());
    const std::vector<uint8_t> payload = bus.Chip(3)->m_Blocks[XidProtocol::IDENTIFICATION_BLOCK];
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 1, bytes.begin() + 232), payload);
    // Read back through the bus the block is the count, the payload and
    // its CRC: 234 bytes, as the record.
    EXPECT_EQ(234u, CXidChipBus::FrameBlock(payload).size());

    ASSERT_TRUE(bus.ApplyCommand("xid-sensor 3 1 61", &error)) << error;
    EXPECT_EQ(61, bus.Chip(3)->m_Sensors[1]);
    EXPECT_EQ(25, bus.Chip(3)->m_Sensors[0]);

    struct Row_T
    {
        std::string m_Line;
        std::string m_Reason;
    };
    const Row_T refused[] = {
        {"xid 8 " + path, "chip line not understood"},
        {"xid 3", "chip line not understood"},
        {"xid 3 " + tree.Path("short.bin"), "no identification record of 234 bytes"},
        {"xid 3 " + tree.Path("missing.bin"), "no identification record of 234 bytes"},
        {"xid-sensor 2 0 50", "no chip at that position"},
        {"xid-sensor 3 4 50", "chip line not understood"},
        {"xid-sensor 3 0 256", "chip line not understood"},
        {"xid-sensor 3 0 -1", "chip line not understood"},
        {"xid-remove 3 extra", "chip line not understood"},
        {"xid-sensor 3 0 50 extra", "chip line not understood"},
        {"depth 1500", "chip line not understood"},
    };
    for (const Row_T& row : refused)
    {
        SCOPED_TRACE(row.m_Line);
        error.clear();
        EXPECT_FALSE(bus.ApplyCommand(row.m_Line, &error));
        EXPECT_EQ(row.m_Reason + ": \"" + row.m_Line + "\"", error);
    }
    EXPECT_EQ(61, bus.Chip(3)->m_Sensors[1]);

    ASSERT_TRUE(bus.ApplyCommand("xid-remove 3", &error)) << error;
    EXPECT_EQ(nullptr, bus.Chip(3));
}

}
