// Service information record: fresh bytes, the interface choice, port clash
// resolution with its log line, file handling (short, locked, changed
// address or serial number) and the own-address rule on real interfaces in
// a network namespace of the test's own.

#include "DatabaseServiceInfoMessage.h"
#include "IOSSNetwork.h"
#include "RecordFixtures.h"
#include "RecordingFactory.h"
#include "SerialNumberEncodeDecode.h"
#include "StatusRecordTestHelpers.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

using dbtest::Bytes_T;
using dbtest::Word;
using statustest::Concat;
using statustest::Repeat;

using statustest::Decode;

namespace
{

// Relative to the temporary tree of each test.
const char* const SERVICE_INFO_FILE = "persisted/system/ServiceInfo.bin";
const char* const ROOT_DIR = "/opt/sonar";  // 10 characters
// In host byte order; the stub network converts it, and the image holds it as the bytes 10, 0, 0,
// 5.
const uint32_t ADDRESS_10_0_0_5 = 0x0A000005u;

// The whole 550-byte image as this unit writes it, spelled out by hand.
Bytes_T ServiceImage(uint32_t Serial, uint32_t Control, uint32_t Data, Bytes_T Address = {10, 0, 0, 5})
{
    // The root directory fills a fixed field of 512 bytes from offset 38 on, and the rest of it is
    // zero.
    Bytes_T root = {'/', 'o', 'p', 't', '/', 's', 'o', 'n', 'a', 'r'};
    root.resize(512, 0);
    // By offset: serial number at 4, format 39 at 8, message length at 18, group address at 20,
    // data port at 24, own address at 28, control port at 32, text length at 36. The text length
    // 11 counts the 10 characters and the NUL, and the 29 at offset 18 is that length plus 18. The
    // data port comes before the address and the control port after it, the reverse of the
    // parameter order.
    return Concat({{0, 0, 0, 0}, Word(Serial), {39, 0, 0, 0}, {0, 0, 0, 0, 0, 0}, {29, 0},
                   {224, 0, 0, 1}, Word(Data), Address, Word(Control), {11, 0}, root});
}

// Another sounder's announcement (the 49 bytes it sends).
Bytes_T Announcement(uint32_t Serial, uint32_t Control, uint32_t Data, uint32_t Format = 39)
{
    Bytes_T bytes = Concat({{0, 0, 0, 0}, Word(Serial), Word(Format), {0, 0, 0, 0, 0, 0}, {29, 0},
                            {224, 0, 0, 1}, Word(Data), {10, 0, 0, 9}, Word(Control), {11, 0},
                            {'/', 'o', 'p', 't', '/', 's', 'o', 'n', 'a', 'r', 0}});
    return bytes;
}

// A UDP object that reports a chosen own address and remembers which
// interface it was asked for; the rest is never used by the record.
class StubNetwork : public IOSSNetwork
{
public:
    StubNetwork(uint32_t HostOrderAddress) : m_Address(HostOrderAddress) {}
    bool SetSockOpt(int, int, const void*, size_t) override { return false; }
    bool EnableTxMulticast() override { return false; }
    bool Send(const Buffer_Bytes_T*, IP_Address_str_T, IP_Port_T) override { return false; }
    // The address goes out in network byte order, as a socket call would deliver it. An address of
    // 0 makes the call fail, which stands for a unit that has no address.
    bool GetSystemIPAddress(uint32_t* Address) override
    {
        *Address = htonl(m_Address);
        return m_Address != 0;
    }
    bool Bind(IP_Port_T) override { return false; }
    bool BindToAddress(IP_Address_str_T, IP_Port_T) override { return false; }
    bool Receive(Buffer_Bytes_T*) override { return false; }
    bool SetSocketFlags(int) override { return false; }
    bool ClearSocketFlags(int) override { return false; }
    int GetErrorCode() const override { return 0; }
    int GetFileDescriptor() const override { return -1; }
    uint32_t GetLastSenderAddress() const override { return 0; }
    IP_Port_T GetLastSenderPort() const override { return 0; }

private:
    uint32_t m_Address;
};

class AddressFactory : public vxtest::RecordingFactory
{
public:
    IOSSNetwork* CreateSocket(int, int, int, NetworkInterface_T Interface) override
    {
        // Remembered in call order, so a test can check which interface the record asked for.
        m_Interfaces.push_back(static_cast<int>(Interface));
        // The factory keeps no pointer to the object, so whoever asked for it has to delete it.
        return new StubNetwork(m_Address);
    }
    // Read when a socket is created; changing it later does not affect a stub that already exists.
    uint32_t m_Address = ADDRESS_10_0_0_5;
    std::vector<int> m_Interfaces;
};

class ServiceInfoTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The tree is set first, so that the records of the tests read and write below it.
        m_Env.UseTree(m_Tree);
        m_Env.SetSerialNumberOverride(dbtest::OWN_SERIAL_TEXT);
        m_Env.Set("ROOT_DIR", ROOT_DIR);
        // Port overrides from the surrounding environment would otherwise change the 3200 and 3201
        // that most of these tests expect.
        m_Env.Unset("CONTROL_PORT_OVERRIDE");
        m_Env.Unset("DATA_PORT_OVERRIDE");
        m_Env.SetAllModelVariables();
        m_Env.SetProduct("PRODUCT_ID_VX570");
    }

    // Reads the file anew on each call, so it shows what was written and not what a record holds
    // in memory.
    Bytes_T File() const { return dbtest::AsBytes(m_Tree.ReadFile(SERVICE_INFO_FILE)); }

    vxtest::TempTree m_Tree;
    vxtest::EnvGuard m_Env;
    AddressFactory m_Factory;
};

TEST_F(ServiceInfoTest, FreshFileHoldsTheDefaultsExactly)
{
    CDatabaseServiceInfoMessage record(&m_Factory);
    EXPECT_EQ(0, record.GetErrorCode());
    EXPECT_EQ(ServiceImage(dbtest::OWN_SERIAL, 3200, 3201), File());
    EXPECT_EQ(3200u, record.GetControlPort());
    EXPECT_EQ(3201u, record.GetDataPort());
    EXPECT_EQ("224.0.0.1", record.GetGroupText());
    EXPECT_EQ(ADDRESS_10_0_0_5, record.GetUnitAddress());
    EXPECT_TRUE(m_Factory.Events().empty());

    // What is sent is the first 38 + 11 bytes.
    Bytes_T out(1400, 0xEE);
    // The buffer is larger than the 550-byte image, which encoding needs even though the message
    // itself is shorter.
    Buffer_Bytes_T buffer(out.data(), out.size());
    ASSERT_EQ(0, record.EncodeMessage(&buffer));
    EXPECT_EQ(49u, buffer.size());
    // The whole image is copied into the buffer while its size is set to 49, so the bytes after
    // the message are the zero padding of the text field and not the 0xEE filler.
    EXPECT_EQ(ServiceImage(dbtest::OWN_SERIAL, 3200, 3201), Bytes_T(out.begin(), out.begin() + 550));
}

TEST_F(ServiceInfoTest, PortOverridesReplaceTheDefaultsAndBadOnesAreIgnored)
{
    const struct
    {
        const char* m_Control;
        const char* m_Data;
        uint32_t m_ExpectedControl;
        uint32_t m_ExpectedData;
        // Each bad override gives one log line, and its port falls back to the default
        // independently of the other.
        size_t m_Warnings;
    } rows[] = {
        {"4000", "4001", 4000, 4001, 0},
        {"4000", nullptr, 4000, 3201, 0},
        {"0", "70000", 3200, 3201, 2},
        {"port", "-5", 3200, 3201, 2},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(std::string(row.m_Control) + "/" + (row.m_Data != nullptr ? row.m_Data : "unset"));
        m_Env.Set("CONTROL_PORT_OVERRIDE", row.m_Control);
        if (row.m_Data != nullptr)
        {
            m_Env.Set("DATA_PORT_OVERRIDE", row.m_Data);
        }
        else
        {
            m_Env.Unset("DATA_PORT_OVERRIDE");
        }
        ::unlink(m_Tree.Path(SERVICE_INFO_FILE).c_str());
        // The file of the previous row had to go first: a file that matches this unit is used as
        // it stands, and the constructor would then keep the old ports instead of looking at the
        // overrides.
        m_Factory.ClearEvents();
        CDatabaseServiceInfoMessage record(&m_Factory);
        EXPECT_EQ(ServiceImage(dbtest::OWN_SERIAL, row.m_ExpectedControl, row.m_ExpectedData), File());
        EXPECT_EQ(row.m_Warnings, m_Factory.Events().size());
    }
}

TEST_F(ServiceInfoTest, InterfaceChoiceFollowsTheProduct)
{
    const struct
    {
        const char* m_Model;
        int m_Interface;
    } rows[] = {
        {"PRODUCT_ID_LUMEKO4tr", 3}, {"PRODUCT_ID_LUMEKO5pro", 3}, {"PRODUCT_ID_PLOVENtr", 3},
        {"PRODUCT_ID_Hx128", 3},     {"PRODUCT_ID_Skelda7", 3},    {"PRODUCT_ID_VX100", 0},
        {"PRODUCT_ID_VX570", 0},     {"PRODUCT_ID_Jn68", 0},       {nullptr, 0},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.m_Model != nullptr ? row.m_Model : "no model");
        // A null model is the case of a product that matches none of the model variables; it falls
        // back to interface 0.
        m_Env.SetProductOrUnknown(row.m_Model);
        m_Factory.m_Interfaces.clear();
        CDatabaseServiceInfoMessage record(&m_Factory);
        // Without this check the loop below would pass with no socket created at all.
        ASSERT_FALSE(m_Factory.m_Interfaces.empty());
        // The record may create more than one socket during construction, and each of them has to
        // use the same interface.
        for (int value : m_Factory.m_Interfaces)
        {
            EXPECT_EQ(row.m_Interface, value);
        }
    }
    // A Lumeko part number that a Jn model shares keeps the "10." interface.
    m_Env.SetProduct("PRODUCT_ID_LUMEKO4tr");
    // The part number now matches two model variables at once. The Jn match takes precedence, so
    // the last socket asks for 0 where the first row of the table got 3.
    m_Env.Set("PRODUCT_ID_Jn98", vxtest::PartNumberOf("PRODUCT_ID_LUMEKO4tr"));
    m_Factory.m_Interfaces.clear();
    CDatabaseServiceInfoMessage record(&m_Factory);
    ASSERT_FALSE(m_Factory.m_Interfaces.empty());
    EXPECT_EQ(0, m_Factory.m_Interfaces.back());
}

std::string ClashLine(uint32_t Control, uint32_t Data)
{
    // Compared as a whole, so changing the wording of the log line in the record means changing it
    // here too.
    return "Port numbers clashed with another sounder, switching to " + std::to_string(Control) +
           " for control and " + std::to_string(Data) + " for data.";
}

TEST_F(ServiceInfoTest, ClashWithALargerSerialNumberMovesOurPortsOnce)
{
    CDatabaseServiceInfoMessage record(&m_Factory);
    m_Factory.ClearEvents();
    // The sender has the larger serial number and uses both our ports, so we are the ones to move.
    // 3200 and 3201 are marked as used, control takes 3202, and data, which must differ from it,
    // takes 3203.
    EXPECT_EQ(0, Decode(record, Announcement(dbtest::OWN_SERIAL + 1, 3200, 3201)));
    EXPECT_TRUE(record.GetPortsChanged());
    EXPECT_EQ(3202u, record.GetControlPort());
    EXPECT_EQ(3203u, record.GetDataPort());
    EXPECT_EQ(ServiceImage(dbtest::OWN_SERIAL, 3202, 3203), File());
    auto events = m_Factory.Events();
    ASSERT_EQ(1u, events.size());
    EXPECT_EQ(6, events[0].Level);
    EXPECT_EQ(0, events[0].Code);
    EXPECT_EQ("CDatabaseServiceInfoMessage::DecodeMessage", events[0].Function);
    EXPECT_EQ(ClashLine(3202, 3203), events[0].Text);

    // The same announcement again changes nothing.
    EXPECT_EQ(0, Decode(record, Announcement(dbtest::OWN_SERIAL + 1, 3200, 3201)));
    EXPECT_EQ(ServiceImage(dbtest::OWN_SERIAL, 3202, 3203), File());
    EXPECT_EQ(1u, m_Factory.Events().size());

    // Once moved this process no longer announces.
    Bytes_T out(1400, 0xEE);
    Buffer_Bytes_T buffer(out.data(), out.size());
    // An odd size set beforehand shows that a refused encode leaves the size alone as well as the
    // bytes.
    buffer.size(7);
    EXPECT_EQ(-102, record.EncodeMessage(&buffer));
    EXPECT_EQ(7u, buffer.size());
    EXPECT_EQ(Bytes_T(1400, 0xEE), out);
}

TEST_F(ServiceInfoTest, AnotherProcessLearnsOfTheMoveAtItsNextRead)
{
    // Both records are built before the move, so this one still holds 3200 and 3201 in memory
    // while the file changes beneath it.
    CDatabaseServiceInfoMessage other(&m_Factory);
    CDatabaseServiceInfoMessage record(&m_Factory);
    // Only our data port is hit here, yet the control port moves too: from 3200 the next
    // candidate, 3201, is taken by the sender, which leaves 3202.
    ASSERT_EQ(0, Decode(record, Announcement(dbtest::OWN_SERIAL + 1, 3201, 5000)));
    EXPECT_FALSE(other.GetPortsChanged());
    Bytes_T out(1400, 0);
    Buffer_Bytes_T buffer(out.data(), out.size());
    // Encoding reads the file first. It finds ports other than its own, raises the changed flag
    // and refuses to announce with the same -102 as the process that moved.
    EXPECT_EQ(-102, other.EncodeMessage(&buffer));
    EXPECT_TRUE(other.GetPortsChanged());
    EXPECT_EQ(3202u, other.GetControlPort());
}

TEST_F(ServiceInfoTest, AnnouncementsThatDoNotMoveUs)
{
    const struct
    {
        const char* m_Name;
        Bytes_T m_Bytes;
        KoraEventCode_T m_Result;
        // Bit n stands for port 3200 + n, for the 20 ports from 3200 to 3219. Ports 3200 and 3201
        // give 0x3 and port 3210 gives 0x400, while 7000 is outside and leaves no bit.
        uint32_t m_Mask;  // used-port mask afterwards
    } rows[] = {
        {"smaller serial number on our ports", Announcement(dbtest::OWN_SERIAL - 1, 3200, 3201), 0, 0x3},
        {"our own announcement", Announcement(dbtest::OWN_SERIAL, 3200, 3201), 0, 0},
        {"not the 39 format", Announcement(dbtest::OWN_SERIAL + 1, 3200, 3201, 40), 0, 0},
        {"other ports", Announcement(dbtest::OWN_SERIAL + 1, 3210, 7000), 0, 0x400},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.m_Name);
        ::unlink(m_Tree.Path(SERVICE_INFO_FILE).c_str());
        // A new record for each row starts with an empty mask, so the bits checked below come from
        // this one announcement.
        CDatabaseServiceInfoMessage record(&m_Factory);
        m_Factory.ClearEvents();
        EXPECT_EQ(row.m_Result, Decode(record, row.m_Bytes));
        EXPECT_FALSE(record.GetPortsChanged());
        EXPECT_EQ(row.m_Mask, record.GetUsedPortMask());
        EXPECT_EQ(ServiceImage(dbtest::OWN_SERIAL, 3200, 3201), File());
        EXPECT_TRUE(m_Factory.Events().empty());
    }
}

TEST_F(ServiceInfoTest, ShortAnnouncementIsRefusedBeforeAnyFieldIsRead)
{
    const uint32_t sender = dbtest::FOREIGN_SERIAL;
    std::string senderText;
    // The expected text is built with the same decoder that the record's message is compared
    // against, and the test stops here if this serial number cannot be decoded.
    ASSERT_TRUE(VxSounder::CSerialNumberEncodeDecode::DecodeSerialNumber(sender, senderText));
    // A number that is no valid serial prints as eight hex digits, as the
    // serial number decoder writes it, never as a decimal.
    const uint32_t invalid = 0x12345679u;
    const struct
    {
        uint32_t m_Sender;
        size_t m_Size;
        std::string m_Text;
    } rows[] = {
        {sender, 35, "Service info message buffer too small: 35 bytes, serial: " + senderText},
        {sender, 8, "Service info message buffer too small: 8 bytes, serial: " + senderText},
        {invalid, 8, "Service info message buffer too small: 8 bytes, serial: 12345679"},
        {sender, 3, "Service info message buffer too small: 3 bytes, serial: 00000000"},
        {sender, 0, "Service info message buffer too small: 0 bytes, serial: 00000000"},
    };
    CDatabaseServiceInfoMessage record(&m_Factory);
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.m_Text);
        m_Factory.ClearEvents();
        const Bytes_T full = Announcement(row.m_Sender, 3200, 3201);
        // Exactly Size bytes, so a read past them is caught by the sanitizer.
        std::vector<uint8_t> bytes(full.begin(), full.begin() + row.m_Size);
        uint8_t dummy = 0;
        // data() of an empty vector may be null, so the row with size 0 points to a dummy byte and
        // tests the size check alone.
        Buffer_Bytes_T buffer(bytes.empty() ? &dummy : bytes.data(), row.m_Size);
        // The result is also the code of the log line, checked below.
        EXPECT_EQ(7, record.DecodeMessage(&buffer));
        const auto events = m_Factory.Events();
        ASSERT_EQ(1u, events.size());
        EXPECT_EQ(3, events[0].Level);
        EXPECT_EQ(7, events[0].Code);
        EXPECT_EQ("CDatabaseServiceInfoMessage::DecodeMessage", events[0].Function);
        EXPECT_EQ(row.m_Text, events[0].Text);
    }
    // The refused messages carried clashing ports, yet nothing was moved.
    EXPECT_EQ(ServiceImage(dbtest::OWN_SERIAL, 3200, 3201), File());
}

TEST_F(ServiceInfoTest, MovesNeverGiveEqualPortsOrPortsAbove65535)
{
    // Smaller serial numbers mark every port of 3200..3219 as used.
    CDatabaseServiceInfoMessage record(&m_Factory);
    // Ten announcements with two ports each fill the 20 bits, which gives the mask 0xFFFFF.
    for (uint32_t port = 3200; port < 3220; port += 2)
    {
        ASSERT_EQ(0, Decode(record, Announcement(dbtest::OWN_SERIAL - 1, port, port + 1)));
    }
    EXPECT_EQ(0xFFFFFu, record.GetUsedPortMask());
    ASSERT_EQ(0, Decode(record, Announcement(dbtest::OWN_SERIAL + 1, 3200, 3201)));
    // No port of the tracked range is left, so the search goes on above it: control gets 3220 and
    // data, which has to avoid that one, gets 3221.
    EXPECT_EQ(3220u, record.GetControlPort());
    EXPECT_EQ(3221u, record.GetDataPort());
    EXPECT_TRUE(m_Factory.HasEvent(0, ClashLine(3220, 3221)));

    const struct
    {
        uint32_t m_Current;
        uint32_t m_Mask;
        // The port that the result must not equal, such as the control port just chosen while the
        // data port is being looked for; 0 avoids nothing.
        uint32_t m_Avoid;
        uint32_t m_Next;
        uint32_t m_MaskAfter;
    } rows[] = {
        {3200, 0, 0, 3201, 0x2},
        {3100, 0, 0, 3200, 0x1},
        {3200, 0x2, 0, 3202, 0x6},
        {3218, 0, 0, 3219, 0x80000},
        {3219, 0, 0, 3220, 0},
        {3219, 0, 3220, 3221, 0},
        {4000, 0, 0, 4001, 0},
        {65534, 0, 0, 65535, 0},
        {65535, 0, 0, 3220, 0},
        {65535, 0, 3220, 3221, 0},
        {0xFFFFFFFFu, 0, 0, 3220, 0},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.m_Current);
        // The mask is updated through the argument, and the rows are const, so each call works on
        // a copy.
        uint32_t mask = row.m_Mask;
        EXPECT_EQ(row.m_Next, CDatabaseServiceInfoMessage::NextFreePort(row.m_Current, mask, row.m_Avoid));
        EXPECT_EQ(row.m_MaskAfter, mask);
    }
}

TEST_F(ServiceInfoTest, PortsNearTheTopStayValidPorts)
{
    m_Env.Set("CONTROL_PORT_OVERRIDE", "65535");
    m_Env.Set("DATA_PORT_OVERRIDE", "65534");
    CDatabaseServiceInfoMessage record(&m_Factory);
    // Both ports clash. Control has nothing above 65535 and goes to 3220, while data steps from
    // 65534 to 65535, which control has just left.
    ASSERT_EQ(0, Decode(record, Announcement(dbtest::OWN_SERIAL + 1, 65535, 65534)));
    EXPECT_EQ(3220u, record.GetControlPort());
    EXPECT_EQ(65535u, record.GetDataPort());
}

TEST_F(ServiceInfoTest, FailedWriteKeepsTheOldPortsAndLowersNoFlag)
{
    CDatabaseServiceInfoMessage record(&m_Factory);
    {
        // A reader in another process: our read succeeds, our write cannot lock.
        vxtest::LockHolder holder(record.GetDBFilePath(), vxtest::LockHolder::READ_LOCK);
        ASSERT_TRUE(holder.Held());
        m_Factory.ClearEvents();
        // The move counts only once it is in the file. When the write fails, its code is returned,
        // the old ports stay in memory and the switch is not logged; the log shows the failed
        // write instead.
        EXPECT_EQ(-140, Decode(record, Announcement(dbtest::OWN_SERIAL + 1, 3200, 3201)));
        EXPECT_FALSE(record.GetPortsChanged());
        EXPECT_EQ(3200u, record.GetControlPort());
        EXPECT_EQ(3201u, record.GetDataPort());
        EXPECT_EQ(ServiceImage(dbtest::OWN_SERIAL, 3200, 3201), File());
        EXPECT_TRUE(m_Factory.HasEvent(-140, "failed to write to DB"));
        EXPECT_FALSE(m_Factory.HasEvent(-140, ClashLine(3202, 3203)));
    }
    // Encoding still works: the file was never changed.
    Bytes_T out(1400, 0);
    Buffer_Bytes_T buffer(out.data(), out.size());
    // The lock holder went out of scope with the block above, so the file can be written again
    // from here on.
    EXPECT_EQ(0, record.EncodeMessage(&buffer));
    // The next announcement moves as the first would have.
    EXPECT_EQ(0, Decode(record, Announcement(dbtest::OWN_SERIAL + 1, 3200, 3201)));
    // The same ports as in a first move: had the failed attempt left 3202 and 3203 marked as used,
    // this one would have ended up at 3204.
    EXPECT_EQ(ServiceImage(dbtest::OWN_SERIAL, 3202, 3203), File());
}

TEST_F(ServiceInfoTest, ShortOrLockedFileNeverBecomesTheImage)
{
    CDatabaseServiceInfoMessage record(&m_Factory);
    const Bytes_T image(record.GetMessageImage(), record.GetMessageImage() + 550);
    // The serial number and the ports differ from ours, so any byte copied from the partial file
    // into the image would show in the comparison.
    const Bytes_T other = ServiceImage(1, 4000, 4001);
    const Bytes_T partial(other.begin(), other.begin() + 100);
    m_Tree.WriteFile(SERVICE_INFO_FILE, dbtest::AsString(partial));
    m_Factory.ClearEvents();
    // 100 of 550 bytes are too few. The read reports -141 and keeps the image it had, so the
    // record goes on with its last good values.
    EXPECT_EQ(-141, record.readDB());
    EXPECT_EQ(image, Bytes_T(record.GetMessageImage(), record.GetMessageImage() + 550));
    EXPECT_EQ(partial, File());  // reported, not removed
    // A failed read must not look like a move by another process, or this one would stop
    // announcing.
    EXPECT_FALSE(record.GetPortsChanged());
    ASSERT_EQ(1u, m_Factory.Events().size());
    EXPECT_EQ("CDatabaseServiceInfoMessage::readDB", m_Factory.Events()[0].Function);
    EXPECT_EQ("Failed to read contents", m_Factory.Events()[0].Text);

    // The file is complete again, so the lock is the only reason left for the next read to fail.
    m_Tree.WriteFile(SERVICE_INFO_FILE, dbtest::AsString(ServiceImage(dbtest::OWN_SERIAL, 3200, 3201)));
    vxtest::LockHolder holder(record.GetDBFilePath(), vxtest::LockHolder::WRITE_LOCK);
    ASSERT_TRUE(holder.Held());
    EXPECT_EQ(-140, record.readDB());
    EXPECT_EQ(image, Bytes_T(record.GetMessageImage(), record.GetMessageImage() + 550));
}

TEST_F(ServiceInfoTest, ChangedAddressOrSerialNumberRewritesTheDefaults)
{
    const struct
    {
        // Names the part of the file that does not fit this unit.
        const char* m_Name;
        Bytes_T m_File;
        std::string m_Text;
    } rows[] = {
        {"address", ServiceImage(dbtest::OWN_SERIAL, 3210, 3211, {10, 9, 9, 9}), "IP Address is different in the file"},
        {"serial number", ServiceImage(1234, 3210, 3211),
         "Serial Number currently in Member Variable is 1234 System Tells us " + std::string(dbtest::OWN_SERIAL_TEXT) +
             " So rewriting file"},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.m_Name);
        m_Tree.WriteFile(SERVICE_INFO_FILE, dbtest::AsString(row.m_File));
        m_Factory.ClearEvents();
        // The check takes place in the constructor, so the file has to be written before this
        // line. Rewriting is logged but is no error, and the status stays 0.
        CDatabaseServiceInfoMessage record(&m_Factory);
        EXPECT_EQ(0, record.GetErrorCode());
        EXPECT_EQ(ServiceImage(dbtest::OWN_SERIAL, 3200, 3201), File());
        const auto events = m_Factory.Events();
        ASSERT_EQ(1u, events.size());
        EXPECT_EQ(3, events[0].Level);
        EXPECT_EQ(0, events[0].Code);
        EXPECT_EQ("CDatabaseServiceInfoMessage constructor", events[0].Function);
        EXPECT_EQ(row.m_Text, events[0].Text);
    }

    // The same file on the same unit is used as it stands, moved ports included.
    m_Factory.ClearEvents();
    // Serial number and address both match here, so the ports of an earlier move survive a restart
    // and nothing is logged.
    m_Tree.WriteFile(SERVICE_INFO_FILE, dbtest::AsString(ServiceImage(dbtest::OWN_SERIAL, 3210, 3211)));
    CDatabaseServiceInfoMessage record(&m_Factory);
    EXPECT_EQ(3210u, record.GetControlPort());
    EXPECT_EQ(ServiceImage(dbtest::OWN_SERIAL, 3210, 3211), File());
    EXPECT_TRUE(m_Factory.Events().empty());
}

TEST_F(ServiceInfoTest, LongRootDirectoryIsCutSoTheMessageStaysInsideTheImage)
{
    // 600 characters do not fit into the text field of 512 bytes; 511 are kept and the last byte
    // stays a NUL.
    m_Env.Set("ROOT_DIR", std::string(600, 'r'));
    CDatabaseServiceInfoMessage record(&m_Factory);
    const Bytes_T file = File();
    ASSERT_EQ(550u, file.size());
    // The lengths have to follow the cut text and not the 600 characters of the variable: 530 is
    // 0x0212, stored low byte first.
    EXPECT_EQ(Bytes_T({0x12, 0x02}), Bytes_T(file.begin() + 18, file.begin() + 20));  // 512 + 18
    EXPECT_EQ(Bytes_T({0x00, 0x02}), Bytes_T(file.begin() + 36, file.begin() + 38));  // 512
    EXPECT_EQ(Concat({Repeat(511, 'r'), {0}}), Bytes_T(file.begin() + 38, file.end()));
    Bytes_T out(1400, 0);
    Buffer_Bytes_T buffer(out.data(), out.size());
    ASSERT_EQ(0, record.EncodeMessage(&buffer));
    // The longest message possible, 38 + 512 bytes, is exactly as long as the image.
    EXPECT_EQ(550u, buffer.size());

    Buffer_Bytes_T small(out.data(), 549);
    // One byte less than the image is refused with -113.
    EXPECT_EQ(-113, record.EncodeMessage(&small));
}

// ---- the own address on real interfaces ----

const int CHILD_WRONG_EVENTS = 2;

// In a network namespace of its own (lo up, plus Extra on lo): constructs the
// record with the real factory. 0 when it gave the expected log lines.
int ConstructInNamespace(const std::vector<std::string>& Extra, bool ExpectAddressLine)
{
    // The lambda cannot use the fixture's factory with its fixed address: it needs a factory whose
    // sockets look at the interfaces of the namespace. Its outcome is handed back as a plain
    // number that the caller compares with 0.
    return vxtest::RunInNetworkNamespace(Extra, [ExpectAddressLine]() {
        vxtest::RecordingFactory factory;
        CDatabaseServiceInfoMessage record(&factory);
        // The line appears when the address found on the interfaces differs from the one in the
        // file.
        const bool logged = factory.HasEvent(0, "IP Address is different in the file");
        // The condition covers both checks: 0 needs a record without error and a log line that is
        // present exactly when it was expected. Anything else gives CHILD_WRONG_EVENTS.
        return record.GetErrorCode() == 0 && logged == ExpectAddressLine ? 0 : CHILD_WRONG_EVENTS;
    });
}

TEST_F(ServiceInfoTest, OwnAddressComesFromTheTenNetworkInterfaceInANamespace)
{
    // Skipped rather than failed, as the missing rights say nothing about the record.
    if (!vxtest::CanUseNetworkNamespace())
    {
        GTEST_SKIP() << "network namespaces cannot be created here (needs root and unshare(CLONE_NEWNET))";
    }
    const struct
    {
        const char* m_Name;
        std::vector<std::string> m_Extra;
        bool m_AddressLine;
        Bytes_T m_File;
    } rows[] = {
        // 10.1.2.3 differs from the file's 10.9.9.9: rewritten with it and the default ports.
        {"10.x address on lo", {"10.1.2.3/8"}, true, ServiceImage(dbtest::OWN_SERIAL, 3200, 3201, {10, 1, 2, 3})},
        // No 10.x address: unknown, so the file and its moved ports stay.
        {"only loopback", {}, false, ServiceImage(dbtest::OWN_SERIAL, 3210, 3211, {10, 9, 9, 9})},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.m_Name);
        m_Tree.WriteFile(SERVICE_INFO_FILE, dbtest::AsString(ServiceImage(dbtest::OWN_SERIAL, 3210, 3211, {10, 9, 9, 9})));
        ASSERT_EQ(0, ConstructInNamespace(row.m_Extra, row.m_AddressLine))
            << vxtest::NAMESPACE_SETUP_FAILED << ": namespace or address setup failed, " << CHILD_WRONG_EVENTS
            << ": wrong events";
        // The file lies in the temporary tree, so what was written inside the namespace can be
        // checked from out here.
        EXPECT_EQ(row.m_File, File());
    }
}

}
