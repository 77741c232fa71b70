/*
 * Checks the 20-byte error status record, one 32-bit word of condition bits that several task
 * processes share through a file. SetErrorStatus stores a whole word, while UpdateErrorStatus sets
 * and clears chosen bits in one locked read-modify-write. The tests follow the word through
 * missing, damaged, locked and replaced files, a write that fails part way, and two processes
 * updating at once. The last one drives the bits from events sent through a factory. Expected
 * files come from Image, so a check covers header and word together.
 */
#include "DatabaseErrorStatusMessage.h"
#include "EventCodes.h"
#include "OSSLinuxFactory.h"
#include "RecordFixtures.h"
#include "RecordingFactory.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

using dbtest::Bytes_T;

namespace
{

const char* const ERROR_STATUS_FILE = "nonpersisted/ErrorStatus.bin";

class ErrorStatusTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_Env.UseTree(m_Tree);
        m_Env.SetSerialNumberOverride(dbtest::OWN_SERIAL_TEXT);
    }

    Bytes_T FileBytes() const { return dbtest::AsBytes(m_Tree.ReadFile(ERROR_STATUS_FILE)); }

    // Reads the status word from the file itself, past any record object. A file too short for it
    // fails the expectation but does not stop the test, so the word starts at a value that no test
    // expects.
    uint32_t FileWord() const
    {
        const Bytes_T bytes = FileBytes();
        uint32_t word = 0xDEADBEEFu;
        EXPECT_TRUE(ByteOrder::GetU32LE(bytes.data(), bytes.size(), 16, word));
        return word;
    }

    // The buffer is 20 bytes whatever Length says. That lets a test send a header with a wrong
    // length, such as 0, in front of a good word at offset 16.
    static Bytes_T Image(uint32_t Length, uint32_t Serial, uint32_t Word)
    {
        Bytes_T bytes(20);
        Ruved4MessageHeader_T header = {RUVED4_MSG_ID_ERROR_STATUS, Length, 116, Serial};
        EncodeRuved4Header(header, bytes.data(), bytes.size());
        ByteOrder::PutU32LE(bytes.data(), bytes.size(), 16, Word);
        return bytes;
    }

    vxtest::TempTree m_Tree;
    vxtest::EnvGuard m_Env;
};

TEST_F(ErrorStatusTest, BitsSetByTwoTasksInTurnAreBothKept)
{
    vxtest::RecordingFactory factoryA;
    vxtest::RecordingFactory factoryB;
    CDatabaseErrorStatusMessage taskA(&factoryA);
    CDatabaseErrorStatusMessage taskB(&factoryB);

    EXPECT_EQ(0, taskA.SetErrorStatus(taskA.GetErrorStatus() | 2u));
    // Works because the getter takes the word from the file: task B sees bit 2 from task A and
    // writes 2 | 16 = 18. Get and set are two steps, so this holds for tasks taking turns.
    EXPECT_EQ(0, taskB.SetErrorStatus(taskB.GetErrorStatus() | 16u));
    EXPECT_EQ(18u, taskA.GetErrorStatus());
    EXPECT_EQ(18u, taskB.GetErrorStatus());
    EXPECT_EQ(Image(20, dbtest::OWN_SERIAL, 18), FileBytes());

    // Set and clear in one call: 18 is 0x12, with 0x100 added 0x112, without bit 2 0x110.
    EXPECT_EQ(0, taskA.UpdateErrorStatus(0x100u, 2u));
    EXPECT_EQ(0x110u, taskB.GetErrorStatus());
    EXPECT_TRUE(factoryA.Events().empty());
    EXPECT_TRUE(factoryB.Events().empty());
}

TEST_F(ErrorStatusTest, MissingFileReadsAsZeroWithoutCreatingIt)
{
    vxtest::RecordingFactory factory;
    CDatabaseErrorStatusMessage record(&factory);
    ASSERT_EQ(0, record.SetErrorStatus(0x40u));
    ASSERT_EQ(0, ::unlink(record.GetDBFilePath()));

    // readDB reports the missing file with ENOENT, but to the getter it means that no condition is
    // set. Neither creates the file, and the error is not kept; the next SetErrorStatus makes it
    // anew.
    EXPECT_EQ(ENOENT, record.readDB());
    EXPECT_EQ(0, record.CheckForFile());
    EXPECT_EQ(0u, record.GetErrorStatus());
    EXPECT_FALSE(m_Tree.Exists(ERROR_STATUS_FILE));
    EXPECT_EQ(0, record.GetErrorCode());

    EXPECT_EQ(0, record.SetErrorStatus(4u));
    EXPECT_EQ(Image(20, dbtest::OWN_SERIAL, 4), FileBytes());
}

TEST_F(ErrorStatusTest, ShortFileIsRemovedAndThePreviousWordAnswered)
{
    vxtest::RecordingFactory factory;
    CDatabaseErrorStatusMessage record(&factory);
    ASSERT_EQ(0, record.SetErrorStatus(0x21u));
    // The short file is cut from an image with 0x8000, a bit the record does not hold, so the
    // answer 0x21 has to come from memory.
    m_Tree.WriteFile(ERROR_STATUS_FILE, dbtest::AsString(dbtest::ShortFile(Image(20, dbtest::OWN_SERIAL, 0x8000u))));
    factory.ClearEvents();

    EXPECT_EQ(0x21u, record.GetErrorStatus());
    EXPECT_FALSE(m_Tree.Exists(ERROR_STATUS_FILE));
    const std::vector<vxtest::RecordedEvent> events = factory.Events();
    ASSERT_EQ(2u, events.size());
    EXPECT_EQ("CDatabaseErrorStatusMessage::readDB", events[0].Function);
    EXPECT_EQ("Failed to read contents", events[0].Text);
    EXPECT_EQ("CDatabaseErrorStatusMessage::readDB", events[1].Function);
    EXPECT_EQ("Removing File Possible Old Version Of Zuzad 4 ", events[1].Text);
}

TEST_F(ErrorStatusTest, ConstructorReadsAnExistingWordAndKeepsNoError)
{
    m_Tree.WriteFile(ERROR_STATUS_FILE, dbtest::AsString(Image(20, dbtest::OWN_SERIAL, 0x88u)));
    vxtest::RecordingFactory factory;
    CDatabaseErrorStatusMessage record(&factory);
    uint32_t word = 0;
    // Looks at the image in memory, because GetErrorStatus would read the file again and hide
    // whether the constructor had done so.
    ASSERT_TRUE(ByteOrder::GetU32LE(record.GetMessageImage(), 20, 16, word));
    EXPECT_EQ(0x88u, word);
    EXPECT_EQ(0, record.GetErrorCode());

    // A short file at construction: logged by readDB, but not kept.
    m_Tree.WriteFile(ERROR_STATUS_FILE, "short");
    CDatabaseErrorStatusMessage second(&factory);
    EXPECT_EQ(0, second.GetErrorCode());
}

TEST_F(ErrorStatusTest, ReceivedMessageIsStoredWithItsLengthSetAndEncodedBack)
{
    vxtest::RecordingFactory factory;
    CDatabaseErrorStatusMessage record(&factory);

    // The header says length 0, which is accepted; the stored and the encoded image both carry 20.
    Bytes_T message = Image(0, dbtest::OWN_SERIAL, 0x1FFu);
    Buffer_Bytes_T in(message.data(), message.size());
    EXPECT_EQ(0, record.DecodeMessage(&in));
    EXPECT_EQ(Image(20, dbtest::OWN_SERIAL, 0x1FFu), FileBytes());
    EXPECT_EQ(0x1FFu, record.GetErrorStatus());

    Bytes_T out(1400, 0);
    Buffer_Bytes_T buffer(out.data(), out.size());
    EXPECT_EQ(0, record.EncodeMessage(&buffer));
    ASSERT_EQ(20u, buffer.size());
    EXPECT_EQ(Image(20, dbtest::OWN_SERIAL, 0x1FFu), Bytes_T(out.begin(), out.begin() + 20));

    Bytes_T foreign = dbtest::ForeignSerialFile(Image(20, dbtest::OWN_SERIAL, 0x2u));
    Buffer_Bytes_T refused(foreign.data(), foreign.size());
    // Another unit's serial number is refused with 7, and the word 0x1FF stays. This differs from
    // the command record, which keeps the sender's number.
    EXPECT_EQ(7, record.DecodeMessage(&refused));
    EXPECT_EQ(0x1FFu, record.GetErrorStatus());
}

TEST_F(ErrorStatusTest, UpdateReplacesUnusableContentsAndStartsFromZero)
{
    struct Row
    {
        const char* m_Name;
        Bytes_T m_File;
    };
    const Bytes_T good = Image(20, dbtest::OWN_SERIAL, 0x30u);
    // None of these files gives a usable word. The update then starts from 0 and ends at 1; had it
    // trusted the 0x30 in the short or foreign file, the result would be 0x31.
    const Row rows[] = {
        {"empty", dbtest::EmptyFile(good)},
        {"short", dbtest::ShortFile(good)},
        {"wrong version", dbtest::WrongVersionFile(good)},
        {"foreign serial", dbtest::ForeignSerialFile(good)},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.m_Name);
        vxtest::RecordingFactory factory;
        CDatabaseErrorStatusMessage record(&factory);
        // Written after the record is constructed, so it is the update that meets the bad file and
        // not the constructor.
        m_Tree.WriteFile(ERROR_STATUS_FILE, dbtest::AsString(row.m_File));
        EXPECT_EQ(0, record.UpdateErrorStatus(1u, 0u));
        EXPECT_EQ(Image(20, dbtest::OWN_SERIAL, 1u), FileBytes());
    }
    // A long file keeps its word and is cut to the image size.
    vxtest::RecordingFactory factory;
    CDatabaseErrorStatusMessage record(&factory);
    m_Tree.WriteFile(ERROR_STATUS_FILE, dbtest::AsString(dbtest::LongFile(good)));
    // The first 20 bytes of a long file are good, so its word counts: 0x30 | 1 is 0x31, and
    // without 0x10 it is 0x21.
    EXPECT_EQ(0, record.UpdateErrorStatus(1u, 0x10u));
    EXPECT_EQ(Image(20, dbtest::OWN_SERIAL, 0x21u), FileBytes());
}

TEST_F(ErrorStatusTest, UpdateWaitsBrieflyForAnotherProcessThenGivesUp)
{
    vxtest::RecordingFactory factory;
    CDatabaseErrorStatusMessage record(&factory);
    ASSERT_EQ(0, record.SetErrorStatus(0x4u));
    {
        vxtest::LockHolder holder(record.GetDBFilePath(), vxtest::LockHolder::WRITE_LOCK);
        ASSERT_TRUE(holder.Held());
        // The lock is held for the whole call, so the update runs out of waiting time and returns
        // -140. The caller has to send the change again, as the file still holds 4.
        EXPECT_EQ(-140, record.UpdateErrorStatus(0x8u, 0u));
        EXPECT_EQ(Image(20, dbtest::OWN_SERIAL, 0x4u), FileBytes());
    }
    {
        // Released well inside the waiting time: the update goes through.
        vxtest::LockHolder holder(record.GetDBFilePath(), vxtest::LockHolder::READ_LOCK);
        ASSERT_TRUE(holder.Held());
        std::thread releaser([&holder]() {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            holder.Release();
        });
        EXPECT_EQ(0, record.UpdateErrorStatus(0x8u, 0u));
        // The thread uses holder by reference, so it must end before the block does.
        releaser.join();
    }
    EXPECT_EQ(0xCu, FileWord());
}

// An update that waited for its lock works on the file the path names once
// it holds the lock: a file replaced meanwhile (written anew in the old
// one's place) gets the bits, not the unlinked one. The new file takes the
// path in one step, so an update that only starts once it is there (a
// loaded machine) updates it too.
TEST_F(ErrorStatusTest, UpdateThatWaitedWritesTheFileThePathNamesNow)
{
    // The words tell the outcomes apart. Updating the new file gives 1 | 8 = 9. An update written
    // to the unlinked file would leave 1 under the path, and one that carried over the old word
    // would give 4 | 8 = 0xC.
    vxtest::RecordingFactory factory;
    CDatabaseErrorStatusMessage record(&factory);
    ASSERT_EQ(0, record.SetErrorStatus(0x4u));
    const std::string path = record.GetDBFilePath();
    vxtest::LockHolder holder(path, vxtest::LockHolder::WRITE_LOCK);
    ASSERT_TRUE(holder.Held());
    std::thread replacer([this, &holder, &path]() {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const std::string replacement = std::string(ERROR_STATUS_FILE) + ".new";
        m_Tree.WriteFile(replacement, dbtest::AsString(Image(20, dbtest::OWN_SERIAL, 0x1u)));
        EXPECT_EQ(0, ::rename(m_Tree.Path(replacement).c_str(), path.c_str()));
        // The lock goes after the rename. Released earlier, the update could finish on the old
        // file first, and the rename would then put a word without its bit in place.
        holder.Release();
    });
    EXPECT_EQ(0, record.UpdateErrorStatus(0x8u, 0u));
    replacer.join();
    EXPECT_EQ(0x9u, FileWord());
}

// Over a file size limit the update fails part way: it is reported and the
// record keeps its old image, whole (it was emptied once).
TEST_F(ErrorStatusTest, FailedWriteIsReportedAndKeepsTheOldImage)
{
    vxtest::RecordingFactory factory;
    CDatabaseErrorStatusMessage record(&factory);
    ASSERT_EQ(0, record.SetErrorStatus(0x4u));
    const auto before = FileBytes();
    ASSERT_FALSE(before.empty());

    // The size limit holds for a whole process and a lowered hard limit normally can't be raised
    // again, so the failing write runs in a child. The parent keeps its own limits and checks the
    // file afterwards.
    pid_t child = ::fork();
    ASSERT_NE(-1, child);
    if (child == 0)
    {
        ::signal(SIGXFSZ, SIG_IGN);
        // 10 bytes is less than the 20-byte image, so the write cannot finish. With SIGXFSZ
        // ignored it returns EFBIG; by default the signal would end the child.
        struct rlimit limit = {10, 10};
        // The exit status collects one bit for each check: 1 if the limit could not be set, 2 for
        // a wrong result code, 4 for a missing log line. The child reports this way because its
        // own gtest failures would not reach the parent.
        int status = ::setrlimit(RLIMIT_FSIZE, &limit) == 0 ? 0 : 1;
        vxtest::RecordingFactory childFactory;
        CDatabaseErrorStatusMessage writer(&childFactory);
        // Leaves out what the constructor logged, so the event found below belongs to the update.
        childFactory.ClearEvents();
        if (writer.UpdateErrorStatus(0x8u, 0u) != -142)
        {
            status |= 2;
        }
        // The line names the error of the write that failed.
        if (!childFactory.HasEvent(EFBIG, "Failed to write contents"))
        {
            status |= 4;
        }
        ::_exit(status);
    }
    int status = 0;
    ASSERT_EQ(child, ::waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status));
    EXPECT_EQ(before, FileBytes());
}

// Two task processes each switch their own half of the word on and off,
// one bit per call, many times and at the same time. Only the locked
// read-modify-write keeps every change: each child checks after every call
// that its own bits are as it left them, and at the end every bit is set.
TEST_F(ErrorStatusTest, ConcurrentUpdatesFromTwoProcessesLoseNoBit)
{
    const unsigned int ROUNDS = 10;
    // The halves do not overlap, so each child alone decides what its 16 bits should be, whatever
    // the other does meanwhile.
    const uint32_t halves[2] = {0x0000FFFFu, 0xFFFF0000u};
    {
        COSSLinuxFactory factory;
        CDatabaseErrorStatusMessage record(&factory);
        // Starts both children from a word of 0, which matches the 0 in mine. The block ends this
        // record before the forks, and each child makes its own.
        ASSERT_EQ(0, record.SetErrorStatus(0));
    }

    pid_t children[2];
    for (int c = 0; c < 2; ++c)
    {
        children[c] = ::fork();
        ASSERT_NE(-1, children[c]);
        if (children[c] == 0)
        {
            COSSLinuxFactory factory;
            CDatabaseErrorStatusMessage record(&factory);
            const uint32_t mask = halves[c];
            uint32_t mine = 0;
            int status = 0;
            // Does one update, then compares the file with what this child expects. mine follows
            // the same rule as the update: with 1 set and 2 added it is 3, and clearing 1 leaves
            // 2.
            auto step = [&](uint32_t Set, uint32_t Clear) {
                if (record.UpdateErrorStatus(Set, Clear) != 0)
                {
                    status |= 1;
                }
                mine = (mine | Set) & ~Clear;
                KoraEventCode_T read = -140;
                // The other child's lock can refuse a read, which is no failure here. The loop
                // yields and tries again; any other result ends it and is judged below.
                for (int attempt = 0; attempt < 100000 && read == -140; ++attempt)
                {
                    read = record.readDB();
                    if (read == -140)
                    {
                        ::sched_yield();
                    }
                }
                uint32_t word = 0;
                ByteOrder::GetU32LE(record.GetMessageImage(), 20, 16, word);
                // Masks out the other child's half, which may change at any moment. A bit lost to
                // an overwrite by the other process shows up here right after the step.
                if (read != 0 || (word & mask) != mine)
                {
                    status |= 2;
                }
            };
            // A round switches the child's 16 bits on one at a time, then off again. That is 32
            // updates a round and 320 in all, before the last pass switches the bits on for good.
            for (unsigned int round = 0; round < ROUNDS; ++round)
            {
                for (uint32_t bit = 1; bit != 0; bit <<= 1)
                {
                    if ((bit & mask) != 0)
                    {
                        step(bit, 0);
                    }
                }
                for (uint32_t bit = 1; bit != 0; bit <<= 1)
                {
                    if ((bit & mask) != 0)
                    {
                        step(0, bit);
                    }
                }
            }
            for (uint32_t bit = 1; bit != 0; bit <<= 1)
            {
                if ((bit & mask) != 0)
                {
                    step(bit, 0);
                }
            }
            ::_exit(status);
        }
    }
    for (pid_t child : children)
    {
        int status = 0;
        ASSERT_EQ(child, ::waitpid(child, &status, 0));
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(0, WEXITSTATUS(status)) << "1: an update gave up, 2: a bit of this child was lost";
    }
    // Both children end with their halves set, so the word is 0x0000FFFF | 0xFFFF0000. The full
    // image is compared, which shows the header came through as well.
    EXPECT_EQ(Image(20, dbtest::OWN_SERIAL, 0xFFFFFFFFu), FileBytes());
}

TEST_F(ErrorStatusTest, ConditionEventsSwitchTheirBitThroughTheFactory)
{
    m_Env.Unset("IPC_LED_TASK");
    vxtest::RecordingFactory factory;
    factory.SetTaskName("ErrorStatusTest");
    CDatabaseErrorStatusMessage record(&factory);
    // From here on SendEvent can reach the record, and the codes it is given switch bits in the
    // file.
    factory.SetDBErrorStatusMessageInterface(&record);

    struct Row
    {
        KoraEventCode_T m_Code;
        uint32_t m_WordAfter;
    };
    // The rows build on each other, so their order matters. The first two give 0x2, then 0x22;
    // code 0 changes nothing. Corruption adds 0x8, and the reconnected and cooled-down events take
    // 0x2 and 0x20 away. The not-high event leaves the low-voltage bit 0x100 alone; the not-low
    // event clears it.
    const Row rows[] = {
        {DEPTH_TRANSDUCER_UNPLUGGED, 0x2u},    {POWER_AMP_TOO_HOT, 0x22u},     {0, 0x22u},
        {POSSIBLE_DATABASE_CORRUPTION, 0x2Au}, {TRANSDUCER_RECONNECTED, 0x28u}, {POWER_AMP_COOLED_DOWN, 0x8u},
        {BATTERY_VOLTAGE_TOO_LOW, 0x108u},     {BATTERY_VOLTAGE_NOT_HIGH, 0x108u}, {BATTERY_VOLTAGE_NOT_LOW, 0x8u},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.m_Code);
        factory.SendEvent(3, row.m_Code, "ErrorStatusTest::Run", "condition");
        EXPECT_EQ(row.m_WordAfter, FileWord());
    }
    // The record is declared after the factory and so destroyed before it. Taking the pointer out
    // first keeps the factory from holding one to a dead object.
    factory.SetDBErrorStatusMessageInterface(nullptr);
}

}
