/*
 * Runs the CRuved4 codec and its message adapters against a database tree made for each test, and
 * judges them by result codes, reported identifiers, record file bytes and what the next encode
 * sends. The usual path is to encode a valid image, change one field in it, decode it, and compare
 * the files before and after. The codec is built only once the environment points at the tree,
 * because its construction already creates record files there. Edits use the wire layout directly:
 * identifier at byte 0, version at 8 and serial number at 12 in messages with the common header,
 * but the serial number at 4 in a service announcement.
 */
#include "DatabasePingData.h"
#include "EventCodes.h"
#include "FileFaults.h"
#include "RecordCreationPass.h"
#include "RecordFile.h"
#include "RecordingFactory.h"
#include "Ruved4.h"
#include "Ruved4MessageAdapter.h"
#include "Ruved4MessageHeader.h"
#include "Ruved4PingData.h"
#include "Ruved4PingParametersMessage.h"
#include "Ruved4PingResultsMessage.h"
#include "Ruved4ServiceInfoMessage.h"
#include "Ruved4SupportedTransducersMessage.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace
{

typedef std::vector<uint8_t> Bytes_T;
// Full path of a regular file to its whole content, so that comparing two snapshots shows files
// added, removed or changed. A file rewritten with the same bytes compares equal.
typedef std::map<std::string, Bytes_T> Snapshot_T;

// Real serial numbers have bit 31 set; it must survive parsing on 32-bit targets.
constexpr uint32_t OWN_SERIAL = 0x80003039u;
// OWN_SERIAL in decimal, as the environment carries it: 0x80000000 is 2147483648, and 0x3039 is
// 12345 more. The two constants must be changed together.
const char* const OWN_SERIAL_TEXT = "2147495993";
constexpr uint32_t FOREIGN_SERIAL = 0x80003040u;
// Put into the identifier before a decode, so that a test can tell "no identifier was reported"
// from a reported 0, which is a registered identifier.
constexpr uint32_t ID_UNTOUCHED = 0xDEADBEEFu;

// A file that cannot be opened gives an empty vector, the same as an empty file; tests that care
// about the difference check with access() or the size.
Bytes_T ReadPath(const std::string& Path)
{
    std::ifstream file(Path, std::ios::binary);
    return Bytes_T((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// nftw passes its callback no context pointer, so the map being filled is reached through this
// global. It is set only while Ruved4Test::Files() walks the tree, and one walk at a time can use
// it.
Snapshot_T* g_Snapshot = nullptr;

int AddToSnapshot(const char* Path, const struct stat* Info, int Type, struct FTW*)
{
    // Directories, symbolic links, FIFOs and sockets are left out: only regular files have content
    // to compare, and opening a FIFO could block.
    if (Type == FTW_F && S_ISREG(Info->st_mode))
    {
        (*g_Snapshot)[Path] = ReadPath(Path);
    }
    // Zero tells nftw to go on; another value would end the walk early and leave a partial
    // snapshot.
    return 0;
}

// Reads a 32-bit field in wire order, least significant byte first: {2, 0, 0, 0} is 2. An offset
// whose four bytes do not fit fails the expectation, but the calling test goes on.
uint32_t Word(const Bytes_T& Bytes, size_t Offset)
{
    uint32_t value = 0;
    EXPECT_TRUE(ByteOrder::Get(Bytes.data(), Bytes.size(), ByteOrder::Field_T<uint32_t>{Offset}, value));
    return value;
}

void PutWord(Bytes_T& Bytes, size_t Offset, uint32_t Value)
{
    // A fatal assertion ends only this function. The test that called it continues with the
    // datagram as it is, although it is marked failed.
    ASSERT_TRUE(ByteOrder::Put(Bytes.data(), Bytes.size(), ByteOrder::Field_T<uint32_t>{Offset}, Value));
}

// Gives each test its own tree, environment, factory and codec, so files changed by one test are
// not seen by the next. Within a test the rows of a table share one codec and tree, so a message
// stored by one row is still there for the following rows.
class Ruved4Test : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_Env.UseTree(m_Tree);
        m_Env.SetSerialNumberOverride(OWN_SERIAL_TEXT);
        m_Env.SetAllModelVariables();
        m_Env.SetProduct("PRODUCT_ID_VX100");
        m_Env.Set("SUPPORTED_TRANSDUCER_DIR", m_Tree.MakeDir("transducers"));
        m_Env.Set("RECORDED_DATA_STORE", m_Tree.MakeDir("recorded"));
        m_Env.Set("SOUNDER_ROOT_DIR", m_Tree.MakeDir("sounder"));
        m_Env.Set("ROOT_DIR", m_Tree.MakeDir("root"));
        // The port tests expect 3200 and 3201, so overrides inherited from the shell that runs the
        // tests must not reach the codec.
        m_Env.Unset("CONTROL_PORT_OVERRIDE");
        m_Env.Unset("DATA_PORT_OVERRIDE");
        m_Env.Unset("MAX_ALLOWED_DEPTH_IN_CM");
        // Last, since constructing the codec reads the environment set above and creates the
        // record files under the tree.
        m_Codec.reset(new CRuved4(&m_Factory));
    }
    void TearDown() override { m_Codec.reset(); }

    // The current message of Id as the codec sends it.
    Bytes_T Encoded(uint32_t Id, int Channel = 0)
    {
        // The size of the buffer is its capacity going in and the message length coming out. A
        // length still at 1500 means that Encode set none, which the check below reports. These
        // are EXPECT and not ASSERT because an ASSERT cannot be used in a function that returns a
        // value.
        Bytes_T bytes(1500, 0xEE);
        Buffer_Bytes_T out(bytes.data(), bytes.size());
        EXPECT_EQ(0, m_Codec->Encode(Id, &out, Channel)) << std::hex << Id;
        EXPECT_LT(out.size(), bytes.size()) << std::hex << Id;
        bytes.resize(out.size());
        return bytes;
    }

    // Takes the datagram by value, so the codec works on a copy and the caller can still compare
    // its own bytes with the stored record.
    KoraEventCode_T Decode(Bytes_T Datagram, uint32_t& Id)
    {
        Buffer_Bytes_T in(Datagram.empty() ? nullptr : Datagram.data(), Datagram.size());
        // Overwrites whatever the caller had in Id, so a refused datagram too short for an
        // identifier leaves ID_UNTOUCHED there, not the caller's 0.
        Id = ID_UNTOUCHED;
        return m_Codec->Decode(&in, &Id);
    }

    // The adapter of Id; for ping parameters the one of Channel.
    IRuved4Message* AdapterOf(uint32_t Id, int Channel = 0)
    {
        // Entries with equal keys keep their order of insertion, so the position within the range
        // is the channel: channel 5 is the sixth entry. The first registry test checks that this
        // order holds.
        auto range = m_Codec->GetRegistry().equal_range(Id);
        int index = 0;
        for (auto entry = range.first; entry != range.second; ++entry, ++index)
        {
            // Other identifiers take their first entry whatever Channel says. A channel outside
            // the registered ones, or an unknown identifier, falls through to the null result.
            if (Id != RUVED4_MSG_ID_PING_PARAMETERS || index == Channel)
            {
                return entry->second.get();
            }
        }
        return nullptr;
    }

    // Reads every regular file of the tree. Take the first snapshot after the datagram has been
    // encoded, because an encode may itself create a missing record file.
    Snapshot_T Files()
    {
        Snapshot_T snapshot;
        g_Snapshot = &snapshot;
        // 16 limits the descriptors the walk holds open. FTW_PHYS keeps it from following symbolic
        // links, so it stays inside the tree.
        EXPECT_EQ(0, ::nftw(m_Tree.Root().c_str(), AddToSnapshot, 16, FTW_PHYS));
        g_Snapshot = nullptr;
        return snapshot;
    }

    // Members are destroyed from the last to the first: the codec goes before the factory it holds
    // a pointer to, and the tree goes last, after whatever was using its files.
    vxtest::TempTree m_Tree;
    vxtest::EnvGuard m_Env;
    vxtest::RecordingFactory m_Factory;
    std::unique_ptr<CRuved4> m_Codec;
};

// ---- registry ----

TEST_F(Ruved4Test, RegistryHolds48AdaptersFor17IdentifiersWithPingConfigurationsInChannelOrder)
{
    const CRuved4::Registry_T& registry = m_Codec->GetRegistry();
    // 16 identifiers have one adapter each and ping parameters have 32, one per configuration: 16
    // + 32 = 48.
    EXPECT_EQ(48u, registry.size());
    std::set<uint32_t> keys;
    for (const auto& entry : registry)
    {
        keys.insert(entry.first);
    }
    // 0, 1 and the 15 values from 0x00270100 to 0x0027010E. Identifier 2, the display's presence
    // word, has no adapter.
    const std::set<uint32_t> expected = {0, 1, 0x00270100, 0x00270101, 0x00270102, 0x00270103, 0x00270104, 0x00270105,
                                         0x00270106, 0x00270107, 0x00270108, 0x00270109, 0x0027010A, 0x0027010B,
                                         0x0027010C, 0x0027010D, 0x0027010E};
    EXPECT_EQ(expected, keys);

    EXPECT_EQ(32u, registry.count(RUVED4_MSG_ID_PING_PARAMETERS));
    for (int channel = 0; channel < 32; ++channel)
    {
        // Null stands for a missing entry as well as for an adapter of another type. The position,
        // the index the adapter reports and the number in its file name must all agree, since
        // decoding and encoding choose a configuration by that number.
        auto* parameters = dynamic_cast<CRuved4PingParametersMessage*>(AdapterOf(RUVED4_MSG_ID_PING_PARAMETERS, channel));
        ASSERT_NE(nullptr, parameters) << channel;
        EXPECT_EQ(channel, parameters->GetPCI());
        EXPECT_EQ(m_Tree.PingParameters() + "/PingParameters" + std::to_string(channel) + ".bin",
                  parameters->GetDBFilePath());
    }
}

TEST_F(Ruved4Test, AdaptersReportTheirRecordsSizeAndPath)
{
    // One row for each of the 17 identifiers. Sizes are written out as numbers, so a change in the
    // length of a record fails here even if its constant changes with it. Ping parameters are
    // looked up without a channel and give configuration 0.
    const struct
    {
        uint32_t m_Id;
        unsigned m_Size;
        std::string m_Path;  // empty: none
    } rows[] = {
        {RUVED4_MSG_ID_SERVICE_INFO, 550, m_Tree.SystemData() + "/ServiceInfo.bin"},
        {RUVED4_MSG_ID_UNIT_INFO, 54, m_Tree.NonPersisted() + "/UnitInfo.bin"},
        {RUVED4_MSG_ID_HEARTBEAT, 37, m_Tree.NonPersisted() + "/Heartbeat.bin"},
        {RUVED4_MSG_ID_PING_DATA, 1469, ""},
        {RUVED4_MSG_ID_PING_PARAMETERS, 94, m_Tree.PingParameters() + "/PingParameters0.bin"},
        {RUVED4_MSG_ID_SYSTEM_STATUS_DATA, 1063, m_Tree.NonPersisted() + "/SystemStatus.bin"},
        {RUVED4_MSG_ID_ENVIRONMENT_DATA, 68, m_Tree.SystemData() + "/EnvironmentData.bin"},
        {RUVED4_MSG_ID_ENVIRONMENT_LIMITS, 35, m_Tree.NonPersisted() + "/EnvironmentLimits.bin"},
        {RUVED4_MSG_ID_SYSTEM_SETTINGS, 562, m_Tree.SystemData() + "/SystemSettings.bin"},
        {RUVED4_MSG_ID_SYSTEM_LIMITS, 49, m_Tree.NonPersisted() + "/SystemLimits.bin"},
        {RUVED4_MSG_ID_MASTER_BOTTOM_RECORD, 22, m_Tree.NonPersisted() + "/MasterBottomRecord.bin"},
        {RUVED4_MSG_ID_SUPPORTED_TRANSDUCERS, 1383, m_Tree.NonPersisted() + "/SupportedTransducers.bin"},
        {RUVED4_MSG_ID_TRANSDUCERS_FITTED, 57, m_Tree.NonPersisted() + "/TransducersFitted.bin"},
        {RUVED4_MSG_ID_PING_RESULTS, 0, ""},
        {RUVED4_MSG_ID_COMMAND, 24, m_Tree.NonPersisted() + "/Command.bin"},
        {RUVED4_MSG_ID_ERROR_STATUS, 20, m_Tree.NonPersisted() + "/ErrorStatus.bin"},
        {RUVED4_MSG_ID_RECORDING_STATUS, 85, m_Tree.NonPersisted() + "/RecordingStatus.bin"},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(testing::Message() << std::hex << row.m_Id);
        IRuved4Message* adapter = m_Codec->FindMessage(row.m_Id);
        ASSERT_NE(nullptr, adapter);
        EXPECT_EQ(row.m_Size, adapter->MessageSize_Bytes());
        if (row.m_Path.empty())
        {
            // Messages that are not backed by a record report a null path, not an empty string, so
            // callers must test the pointer before using it.
            EXPECT_EQ(nullptr, adapter->GetDBFilePath());
        }
        else
        {
            ASSERT_NE(nullptr, adapter->GetDBFilePath());
            EXPECT_EQ(row.m_Path, adapter->GetDBFilePath());
            EXPECT_TRUE(::access(row.m_Path.c_str(), F_OK) == 0) << "constructing the codec creates " << row.m_Path;
        }
    }
    // A lookup of an identifier without an adapter gives null, which is what makes Encode fail for
    // it in the encode test below.
    EXPECT_EQ(nullptr, m_Codec->FindMessage(RUVED4_MSG_ID_DISPLAY_PRESENCE));
}

// ---- round trip ----

// Every identifier with a record: its encoded image, with one payload byte
// changed to another valid value, decoded (by the codec where the codec
// decodes that identifier, by the adapter otherwise) becomes the record
// file byte for byte and is what the next Encode sends.
TEST_F(Ruved4Test, EveryRecordMessageEncodesAndDecodesBackIntoAnEqualRecord)
{
    const int NO_CHANGE = -1;
    // Each changed offset lies behind the fields that the decoder checks. For ping parameters it
    // is 21 and not 20, because byte 20 is the configuration index and changing it would send the
    // message to another record.
    const struct
    {
        uint32_t m_Id;
        int m_Channel;
        int m_Offset;  // byte changed before decoding; NO_CHANGE for none
        uint8_t m_Value;
        bool m_CodecDecodes;
    } rows[] = {
        // Our own announcement: the codec takes it and changes nothing.
        {RUVED4_MSG_ID_SERVICE_INFO, 0, NO_CHANGE, 0, true},
        {RUVED4_MSG_ID_UNIT_INFO, 0, 4, 0x09, false},               // product code
        {RUVED4_MSG_ID_HEARTBEAT, 0, 25, 0xA5, true},               // reserved, stored unchanged
        {RUVED4_MSG_ID_PING_PARAMETERS, 0, 21, 'Q', true},          // name
        {RUVED4_MSG_ID_PING_PARAMETERS, 5, 21, 'R', true},
        {RUVED4_MSG_ID_SYSTEM_STATUS_DATA, 0, 24, 42, false},       // processor load, percent
        {RUVED4_MSG_ID_ENVIRONMENT_DATA, 0, 18, 7, false},          // water speed, 0.1 m/s
        {RUVED4_MSG_ID_ENVIRONMENT_LIMITS, 0, 16, 3, false},
        {RUVED4_MSG_ID_SYSTEM_SETTINGS, 0, 16, 5, true},            // change counter
        {RUVED4_MSG_ID_SYSTEM_LIMITS, 0, 16, 3, false},             // minimum ping rate
        {RUVED4_MSG_ID_MASTER_BOTTOM_RECORD, 0, 17, 0x10, false},   // bottom depth, cm
        {RUVED4_MSG_ID_SUPPORTED_TRANSDUCERS, 0, NO_CHANGE, 0, false},
        {RUVED4_MSG_ID_TRANSDUCERS_FITTED, 0, 56, 1, false},        // fitted status
        {RUVED4_MSG_ID_COMMAND, 0, 16, 0x33, true},                 // spare word
        {RUVED4_MSG_ID_ERROR_STATUS, 0, 16, 0x04, false},           // fault bit 2
        {RUVED4_MSG_ID_RECORDING_STATUS, 0, 16, 50, false},         // store used, percent
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(testing::Message() << std::hex << row.m_Id << std::dec << " channel " << row.m_Channel);
        IRuved4Message* adapter = AdapterOf(row.m_Id, row.m_Channel);
        ASSERT_NE(nullptr, adapter);
        ASSERT_NE(nullptr, adapter->GetDBFilePath());
        const std::string path = adapter->GetDBFilePath();

        // Encoding reads the record file, so this image is what the file holds now, with the
        // header values that the decoder accepts.
        Bytes_T image = Encoded(row.m_Id, row.m_Channel);
        ASSERT_FALSE(image.empty());
        EXPECT_EQ(ReadPath(path).size(), adapter->MessageSize_Bytes());
        if (row.m_Offset != NO_CHANGE)
        {
            ASSERT_LT(static_cast<size_t>(row.m_Offset), image.size());
            // If the record already held the new value, a decode that stored nothing would pass
            // the comparisons below.
            ASSERT_NE(row.m_Value, image[row.m_Offset]) << "the change must be visible";
            image[row.m_Offset] = row.m_Value;
        }

        // Decoding gets a copy, and image stays as the expected content of the file and of the
        // next encode.
        Bytes_T datagram = image;
        Buffer_Bytes_T in(datagram.data(), datagram.size());
        if (row.m_CodecDecodes)
        {
            uint32_t id = ID_UNTOUCHED;
            EXPECT_EQ(0, m_Codec->Decode(&in, &id));
            EXPECT_EQ(row.m_Id, id);
        }
        else
        {
            // The codec reports these identifiers and ignores them, so going through it would
            // store nothing; the adapter is called directly to exercise the record's own decoding.
            EXPECT_EQ(0, adapter->DecodeMessage(&in));
        }

        if (row.m_Id == RUVED4_MSG_ID_SERVICE_INFO)
        {
            // Only the sent part of the 550-byte record goes on the wire.
            const Bytes_T file = ReadPath(path);
            ASSERT_GE(file.size(), image.size());
            EXPECT_EQ(image, Bytes_T(file.begin(), file.begin() + image.size()));
        }
        else
        {
            EXPECT_EQ(image, ReadPath(path));
        }
        // Encoding again closes the circle: the change must have reached what the codec sends, not
        // only the file.
        EXPECT_EQ(image, Encoded(row.m_Id, row.m_Channel));
    }
}

// ---- refusals ----

TEST_F(Ruved4Test, RefusedDatagramsChangeNoFile)
{
    const int KEEP = -1;
    const KoraEventCode_T REFUSED = RECORD_MESSAGE_REFUSED;
    // Each row starts from a valid image and breaks one rule, so the result can be put down to
    // that rule. In m_Version 0 already means "as encoded", so 0xFFFFFFFF stands for a version of
    // 0. The cuts sit on edges: 3 bytes is one short of the identifier, and 20 bytes ends just
    // before the ping index at byte 20. Index 32 is the first past the valid 0 to 31 and gives
    // FAILED_TO_FIND_PING, not the general refusal.
    const struct
    {
        const char* m_Name;
        uint32_t m_Id;        // encoded image the datagram starts from; ignored when m_Bytes is given
        int m_Size;           // datagram cut to this many bytes; KEEP for the whole image
        uint32_t m_Version;   // 0: as encoded
        uint32_t m_Serial;    // 0: as encoded
        int m_PingIndex;      // byte 20; KEEP as encoded
        KoraEventCode_T m_Result;
        uint32_t m_ReportedId;
        bool m_Stored;        // the sender's serial number is accepted and the message stored
    } rows[] = {
        {"settings, version 115", RUVED4_MSG_ID_SYSTEM_SETTINGS, KEEP, 115, 0, KEEP, REFUSED, 0x00270106, false},
        {"ping parameters, version 117", RUVED4_MSG_ID_PING_PARAMETERS, KEEP, 117, 0, KEEP, REFUSED, 0x00270102, false},
        {"command, version 0", RUVED4_MSG_ID_COMMAND, KEEP, 0xFFFFFFFF, 0, KEEP, REFUSED, 0x0027010C, false},
        {"heartbeat, version 115", RUVED4_MSG_ID_HEARTBEAT, KEEP, 115, 0, KEEP, REFUSED, 0x00270100, false},
        {"settings, foreign serial", RUVED4_MSG_ID_SYSTEM_SETTINGS, KEEP, 0, FOREIGN_SERIAL, KEEP, REFUSED, 0x00270106,
         false},
        {"ping parameters, foreign serial", RUVED4_MSG_ID_PING_PARAMETERS, KEEP, 0, FOREIGN_SERIAL, KEEP, REFUSED,
         0x00270102, false},
        // Commands and heartbeats come from any display.
        {"command, foreign serial", RUVED4_MSG_ID_COMMAND, KEEP, 0, FOREIGN_SERIAL, KEEP, 0, 0x0027010C, true},
        {"heartbeat, foreign serial", RUVED4_MSG_ID_HEARTBEAT, KEEP, 0, FOREIGN_SERIAL, KEEP, 0, 0x00270100, true},
        {"empty datagram", RUVED4_MSG_ID_SYSTEM_SETTINGS, 0, 0, 0, KEEP, REFUSED, ID_UNTOUCHED, false},
        {"3 bytes: no whole identifier", RUVED4_MSG_ID_COMMAND, 3, 0, 0, KEEP, REFUSED, ID_UNTOUCHED, false},
        {"20 bytes of ping parameters: no ping index", RUVED4_MSG_ID_PING_PARAMETERS, 20, 0, 0, KEEP, REFUSED,
         0x00270102, false},
        {"20 bytes of settings", RUVED4_MSG_ID_SYSTEM_SETTINGS, 20, 0, 0, KEEP, REFUSED, 0x00270106, false},
        {"20 bytes of a command", RUVED4_MSG_ID_COMMAND, 20, 0, 0, KEEP, REFUSED, 0x0027010C, false},
        {"20 bytes of a heartbeat", RUVED4_MSG_ID_HEARTBEAT, 20, 0, 0, KEEP, REFUSED, 0x00270100, false},
        {"ping index 32", RUVED4_MSG_ID_PING_PARAMETERS, KEEP, 0, 0, 32, FAILED_TO_FIND_PING, 0x00270102, false},
        {"ping index 255", RUVED4_MSG_ID_PING_PARAMETERS, KEEP, 0, 0, 255, FAILED_TO_FIND_PING, 0x00270102, false},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.m_Name);
        Bytes_T datagram = Encoded(row.m_Id);
        if (row.m_Version != 0)
        {
            PutWord(datagram, 8, row.m_Version == 0xFFFFFFFF ? 0 : row.m_Version);
        }
        if (row.m_Serial != 0)
        {
            PutWord(datagram, 12, row.m_Serial);
        }
        if (row.m_PingIndex != KEEP)
        {
            datagram.at(20) = static_cast<uint8_t>(row.m_PingIndex);
        }
        // The cut comes after the edits, which need their offsets to be inside the datagram;
        // at(20) would throw on one already cut to 20 bytes.
        if (row.m_Size != KEEP)
        {
            datagram.resize(row.m_Size);
        }
        // Taken after the image was encoded, so that the decode alone can account for a
        // difference.
        const Snapshot_T before = Files();
        uint32_t id = 0;
        EXPECT_EQ(row.m_Result, Decode(datagram, id));
        EXPECT_EQ(row.m_ReportedId, id);
        const Snapshot_T after = Files();
        if (row.m_Stored)
        {
            IRuved4Message* adapter = AdapterOf(row.m_Id);
            ASSERT_NE(nullptr, adapter);
            // The record is the datagram byte for byte, so an accepted command or heartbeat is
            // stored with the foreign serial number still in its header.
            EXPECT_EQ(datagram, ReadPath(adapter->GetDBFilePath()));
        }
        else
        {
            // The whole tree is compared, so a refusal that touched some other record would be
            // seen too.
            EXPECT_EQ(before, after);
        }
    }
}

// Being ignored is not being refused: the result is 0 and the identifier is reported, yet no file
// changes. The unit information and error status are altered first, so that storing them by
// mistake would show in the snapshot.
TEST_F(Ruved4Test, IdentifiersTheSounderDoesNotTakeAreReportedAndIgnored)
{
    Bytes_T presence = {2, 0, 0, 0};
    Bytes_T unitInfo = Encoded(RUVED4_MSG_ID_UNIT_INFO);
    PutWord(unitInfo, 4, 0x77);  // another product code
    Bytes_T unknown = Encoded(RUVED4_MSG_ID_COMMAND);
    PutWord(unknown, 0, 0x002701FF);
    Bytes_T status = Encoded(RUVED4_MSG_ID_ERROR_STATUS);
    PutWord(status, 16, 0xFFFF);
    Bytes_T pingData(37, 0);
    PutWord(pingData, 0, RUVED4_MSG_ID_PING_DATA);

    const struct
    {
        const char* m_Name;
        Bytes_T m_Datagram;
        uint32_t m_Id;
    } rows[] = {
        {"display presence", presence, RUVED4_MSG_ID_DISPLAY_PRESENCE},
        {"unit information", unitInfo, RUVED4_MSG_ID_UNIT_INFO},
        {"unknown identifier", unknown, 0x002701FF},
        {"error status, sent only by the sounder", status, RUVED4_MSG_ID_ERROR_STATUS},
        {"ping data", pingData, RUVED4_MSG_ID_PING_DATA},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.m_Name);
        const Snapshot_T before = Files();
        uint32_t id = 0;
        EXPECT_EQ(0, Decode(row.m_Datagram, id));
        EXPECT_EQ(row.m_Id, id);
        EXPECT_EQ(before, Files());
    }
}

// ---- encode ----

TEST_F(Ruved4Test, EncodeFailuresLeaveTheBufferUntouched)
{
    // The last row differs from the others: ping results have an adapter that succeeds without
    // writing. A result of 0 therefore does not prove that there is something to send.
    const struct
    {
        const char* m_Name;
        uint32_t m_Id;
        int m_Channel;
        KoraEventCode_T m_Result;
    } rows[] = {
        {"no adapter for a display's presence word", RUVED4_MSG_ID_DISPLAY_PRESENCE, 0, FAILED_TO_SEND_ALL_DATA},
        {"no ping configuration 40", RUVED4_MSG_ID_PING_PARAMETERS, 40, FAILED_TO_SEND_ALL_DATA},
        {"no ping configuration -1", RUVED4_MSG_ID_PING_PARAMETERS, -1, FAILED_TO_SEND_ALL_DATA},
        {"ping results are sent by the ping tasks", RUVED4_MSG_ID_PING_RESULTS, 0, 0},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.m_Name);
        Bytes_T bytes(1500, 0xEE);
        Buffer_Bytes_T out(bytes.data(), bytes.size());
        // Neither the capacity of 1500 nor a likely message length, so a size that is still 7
        // afterwards shows that Encode did not set it.
        out.size(7);
        EXPECT_EQ(row.m_Result, m_Codec->Encode(row.m_Id, &out, row.m_Channel));
        EXPECT_EQ(7u, out.size());
        EXPECT_EQ(Bytes_T(1500, 0xEE), bytes);
    }
}

TEST_F(Ruved4Test, EncodeOfPingParametersReadsOnlyTheRequestedConfiguration)
{
    // Files missing for configurations 2 and 5: only the read of the
    // configuration asked for makes its file again.
    const std::string path2 = m_Tree.PingParameters() + "/PingParameters2.bin";
    const std::string path5 = m_Tree.PingParameters() + "/PingParameters5.bin";
    ASSERT_EQ(0, ::unlink(path2.c_str()));
    ASSERT_EQ(0, ::unlink(path5.c_str()));

    // Configuration 5 lies after the missing 2, so an encode that walked through the records from
    // 0 and read each one would make file 2 on its way.
    const Bytes_T fifth = Encoded(RUVED4_MSG_ID_PING_PARAMETERS, 5);
    ASSERT_EQ(94u, fifth.size());
    EXPECT_EQ(5, fifth[20]);
    EXPECT_EQ(ReadPath(path5), fifth);
    EXPECT_NE(0, ::access(path2.c_str(), F_OK)) << "a configuration before the one asked for was made";
}

// A pass of the transmit task over records that cannot be made (every
// write fails for want of room): a missing record is tried once a pass,
// and none once the pass's creations have taken its budget; outside a pass
// it is made as it is met.
TEST_F(Ruved4Test, WithinAPassAMissingRecordIsTriedOnceAndNoneOnceTheBudgetIsSpent)
{
    for (unsigned index : {2u, 3u})
    {
        ASSERT_EQ(0, ::unlink((m_Tree.PingParameters() + "/PingParameters" + std::to_string(index) + ".bin").c_str()));
    }
    // Encodes the configuration while the next write fails; whether it
    // tried to make its file (the write was met).
    const auto tried = [this](unsigned Index) {
        FileFaults::Arm(FileFaults::WRITE, 1, ENOSPC);
        Bytes_T out(1400, 0);
        Buffer_Bytes_T buffer(out.data(), out.size());
        // Fails in both cases, whether the write was attempted and met the fault or the codec did
        // not try at all. Only Fired() tells them apart.
        EXPECT_NE(0, m_Codec->Encode(RUVED4_MSG_ID_PING_PARAMETERS, &buffer, static_cast<int>(Index)));
        const bool fired = FileFaults::Fired();
        // A fault that was not met must not stay armed, or it would hit a later write that has
        // nothing to do with this attempt.
        FileFaults::Disarm();
        return fired;
    };
    // With an hour of budget, each missing record gets one attempt: 2 is tried, 2 again is not,
    // and the same goes for 3. With a budget of 0 the first failure uses it up, so 3 is not tried
    // even though it has not failed yet.
    const struct
    {
        const char* m_Name;
        std::chrono::milliseconds m_Budget;
        std::vector<unsigned> m_Encoded;  // in this order, within one pass
        std::vector<bool> m_Tried;
    } rows[] = {
        {"budget left", std::chrono::hours(1), {2, 2, 3, 3}, {true, false, true, false}},
        {"budget spent by the first failure", std::chrono::milliseconds(0), {2, 3, 2}, {true, false, false}},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.m_Name);
        // The pass lasts as long as this object, that is for one row. The next row starts with a
        // fresh budget and no memory of earlier failures.
        const CRecordCreationPass pass(row.m_Budget);
        for (size_t i = 0; i < row.m_Encoded.size(); ++i)
        {
            EXPECT_EQ(row.m_Tried[i], tried(row.m_Encoded[i])) << "encode " << i << " of " << row.m_Encoded[i];
        }
    }
    // The passes of the rows have ended by now and no fault remains armed from them, so the
    // missing file is attempted again.
    EXPECT_TRUE(tried(2)) << "a new pass tries again";
    {
        // Records made take the budget too (a flash slow to sync them).
        const CRecordCreationPass pass(std::chrono::milliseconds(0));
        Bytes_T out(1400, 0);
        Buffer_Bytes_T buffer(out.data(), out.size());
        // No fault is armed here: configuration 2 is really made, and that success spends the
        // budget of 0, so 3 fails without an attempt.
        EXPECT_EQ(0, m_Codec->Encode(RUVED4_MSG_ID_PING_PARAMETERS, &buffer, 2));
        EXPECT_NE(0, m_Codec->Encode(RUVED4_MSG_ID_PING_PARAMETERS, &buffer, 3));
        EXPECT_NE(0, ::access((m_Tree.PingParameters() + "/PingParameters3.bin").c_str(), F_OK))
            << "made after the budget was spent";
    }
    for (unsigned index : {2u, 3u})
    {
        // File 2 exists since the pass above, while 3 is made only by this encode.
        const Bytes_T image = Encoded(RUVED4_MSG_ID_PING_PARAMETERS, index);
        ASSERT_EQ(94u, image.size());
        EXPECT_EQ(ReadPath(m_Tree.PingParameters() + "/PingParameters" + std::to_string(index) + ".bin"), image)
            << "made outside a pass once there is room";
    }
}

TEST_F(Ruved4Test, PingDataIsCutIntoDatagramsThatCarryTheWholePing)
{
    Bytes_T ping(3000);
    for (size_t i = 0; i < ping.size(); ++i)
    {
        // The factor 7 is odd, so the values repeat only every 256 bytes. 1432 is no multiple of
        // 256, so pieces that were swapped or repeated would differ: byte 0 is 1, byte 1432 is 41.
        ping[i] = static_cast<uint8_t>(i * 7 + 1);
    }
    Buffer_Bytes_T pingBuffer(ping.data(), ping.size());
    Bytes_T out(1470);
    Buffer_Bytes_T outBuffer(out.data(), out.size());

    Bytes_T carried;
    unsigned datagrams = 0;
    ASSERT_EQ(0, m_Codec->EncodePingData(&outBuffer, &pingBuffer, 9, 4, 2));
    Buffer_Bytes_T noNewPing(ping.data(), ping.size());
    // A buffer of size 0 brings no new ping and asks for the next piece of the one already given.
    noNewPing.size(0);
    // An output size of 0 marks the end of the ping. The limit of 10 keeps a codec that does not
    // finish from looping forever; the count below then fails.
    while (outBuffer.size() != 0 && datagrams < 10)
    {
        ++datagrams;
        ASSERT_GT(outBuffer.size(), CDatabasePingData::PIECE_HEADER_SIZE);
        EXPECT_EQ(RUVED4_MSG_ID_PING_DATA, Word(out, 0));
        EXPECT_EQ(OWN_SERIAL, Word(out, 12));
        carried.insert(carried.end(), out.begin() + CDatabasePingData::PIECE_HEADER_SIZE,
                       out.begin() + outBuffer.size());
        // The last call left the length of its datagram here. Without a reset to the full
        // capacity, the next piece would be given only that much room.
        outBuffer.size(out.size());
        ASSERT_EQ(0, m_Codec->EncodePingData(&outBuffer, &noNewPing, 0, 0, 0));
    }
    EXPECT_EQ(3u, datagrams);  // 1432 + 1432 + 136 data bytes
    EXPECT_EQ(ping, carried);
}

// ---- decode side effects ----

TEST_F(Ruved4Test, DecodeOfSettingsRecreatesAMissingSupportedTransducersFileFirst)
{
    const std::string transducers = m_Tree.NonPersisted() + "/SupportedTransducers.bin";
    // The file as the codec's construction made it. The recreated one must match it byte for byte,
    // so it holds the same list of transducers and not just an empty record.
    const Bytes_T before = ReadPath(transducers);
    ASSERT_EQ(1383u, before.size());
    ASSERT_EQ(0, ::unlink(transducers.c_str()));

    uint32_t id = 0;
    EXPECT_EQ(0, Decode(Encoded(RUVED4_MSG_ID_SYSTEM_SETTINGS), id));
    EXPECT_EQ(before, ReadPath(transducers));
}

TEST_F(Ruved4Test, GetCommandMessageShowsTheLastDecodedCommand)
{
    Bytes_T command = Encoded(RUVED4_MSG_ID_COMMAND);
    // Commands are accepted from any display, and the foreign serial number must be visible in the
    // message shown, which proves it is the decoded datagram and not the unit's own default.
    PutWord(command, 12, FOREIGN_SERIAL);
    PutWord(command, 20, 3);  // a valid command code
    uint32_t id = 0;
    ASSERT_EQ(0, Decode(command, id));
    const void* shown = m_Codec->GetCommandMessage();
    ASSERT_NE(nullptr, shown);
    // 24 bytes is the whole command record; the pointer carries no length of its own.
    EXPECT_EQ(command, Bytes_T(static_cast<const uint8_t*>(shown), static_cast<const uint8_t*>(shown) + 24));
}

TEST_F(Ruved4Test, APortClashWithALargerSerialNumberMovesThePortsAndStopsServiceAnnouncements)
{
    EXPECT_FALSE(m_Codec->GetPortsChanged());
    auto* serviceInfo = dynamic_cast<CRuved4ServiceInfoMessage*>(m_Codec->FindMessage(RUVED4_MSG_ID_SERVICE_INFO));
    ASSERT_NE(nullptr, serviceInfo);
    EXPECT_EQ(3200u, serviceInfo->GetControlPort());
    EXPECT_EQ(3201u, serviceInfo->GetDataPort());

    Bytes_T announcement = Encoded(RUVED4_MSG_ID_SERVICE_INFO);
    // The announcement still names our own ports, and its serial number is now one larger than
    // ours, 0x8000303A against 0x80003039. That is the clash in which this unit has to give way.
    PutWord(announcement, 4, OWN_SERIAL + 1);
    uint32_t id = ID_UNTOUCHED;
    EXPECT_EQ(0, Decode(announcement, id));
    EXPECT_EQ(RUVED4_MSG_ID_SERVICE_INFO, id);
    EXPECT_TRUE(m_Codec->GetPortsChanged());
    // Only the move away from 3200 is checked; the new port number is not fixed by this test.
    EXPECT_NE(3200u, serviceInfo->GetControlPort());

    Bytes_T bytes(1500);
    Buffer_Bytes_T out(bytes.data(), bytes.size());
    // Once the ports have moved, the codec refuses to announce the service with
    // OSS_NETWORK_FAILURE, so a caller must expect this result after GetPortsChanged() turns true.
    EXPECT_EQ(OSS_NETWORK_FAILURE, m_Codec->Encode(RUVED4_MSG_ID_SERVICE_INFO, &out, 0));
}

// ---- adapters on their own ----

TEST_F(Ruved4Test, PingDataAndPingResultsAdaptersDoNothingOnDecode)
{
    Bytes_T bytes = Encoded(RUVED4_MSG_ID_COMMAND);
    const Bytes_T copy = bytes;
    Buffer_Bytes_T in(bytes.data(), bytes.size());
    const Snapshot_T before = Files();

    CRuved4PingData pingData(&m_Factory);
    // Ping data answers 1 and ping results answer 0, so the two results differ although neither
    // adapter changes the buffer or a file.
    EXPECT_EQ(1, pingData.DecodeMessage(&in));
    EXPECT_EQ(nullptr, pingData.GetDBFilePath());
    CRuved4PingResultsMessage pingResults(&m_Factory);
    EXPECT_EQ(0, pingResults.DecodeMessage(&in));
    EXPECT_EQ(0u, pingResults.MessageSize_Bytes());
    EXPECT_EQ(0, pingResults.EncodeMessage(&in));
    EXPECT_EQ(copy, bytes);
    EXPECT_EQ(copy.size(), in.size());
    EXPECT_EQ(before, Files());
}

TEST_F(Ruved4Test, AStandaloneServiceInfoAdapterSeesTheCodecsPortsOnlyAfterItsRecordRereads)
{
    // Built while the ports are still 3200 and 3201. Its record keeps its own image in memory,
    // apart from that of the adapter inside the codec, and the two meet only in the file.
    CRuved4ServiceInfoMessage standalone(&m_Factory);
    EXPECT_EQ(3200u, standalone.GetControlPort());

    Bytes_T announcement = Encoded(RUVED4_MSG_ID_SERVICE_INFO);
    PutWord(announcement, 4, OWN_SERIAL + 1);
    uint32_t id = 0;
    ASSERT_EQ(0, Decode(announcement, id));
    ASSERT_TRUE(m_Codec->GetPortsChanged());

    // The move has been written to the file by now, but nothing has made this record read it
    // again.
    EXPECT_EQ(3200u, standalone.GetControlPort());
    EXPECT_EQ(0, standalone.Record().readDB());
    auto* inCodec = dynamic_cast<CRuved4ServiceInfoMessage*>(m_Codec->FindMessage(RUVED4_MSG_ID_SERVICE_INFO));
    ASSERT_NE(nullptr, inCodec);
    // Compared with the codec's adapter because the new port is chosen at run time. The flag for
    // moved ports arrives by the same read.
    EXPECT_EQ(inCodec->GetControlPort(), standalone.GetControlPort());
    EXPECT_TRUE(standalone.GetPortsChanged());
}

}
