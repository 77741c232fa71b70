// The frequency token of the VX570 ping tasks: the message and what the
// receiving task accepts of it, the token taken with its depth and a
// restart of the range search (the bottoms followed before forgotten) that
// never reaches the local bottom file,
// a hand-over between two task objects through a real pipe, and a peer
// that does not read its pipe: the sender keeps the token and pings the
// index itself.

#include "DatabaseAlgorithmSettings.h"
#include "DatabaseLocalBottomRecord.h"
#include "DatabasePotentialBottoms.h"
#include "DatabaseVX570PingMetaData.h"
#include "DisplayPeer.h"
#include "PingTaskTslSteps.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace
{

using pingtasktest::SECONDARY_EXTENSION;

using vxtest::NUL;
const char* const RETAINED = "Failed to pass token to other ping task, so retaining pci 5";

class PingTaskVX570TokenTest : public pingtasktest::PingTaskTslStepsFixture
{
protected:
    uint8_t LocalBottomFileState(const char* Extension)
    {
        vxtest::RecordingFactory factory;
        CDatabaseLocalBottomRecord bottom(&factory, Extension);
        EXPECT_EQ(SUCCESS, bottom.readDB());
        return bottom.GetBottomState();
    }

    // A VX570 without hardware whose secondary is on the test's pipe and
    // primary on a pipe of its own, returned.
    std::string UseTwoTaskPipes()
    {
        m_Env.Unset("HARDWARE_PRESENT");
        EXPECT_NO_FATAL_FAILURE(UseProduct("PRODUCT_ID_VX570"));
        const std::string primaryPipe = m_Tree.Path("primary.fifo");
        EXPECT_EQ(0, ::mkfifo(primaryPipe.c_str(), 0600));
        m_Env.Set("IPC_PING_TASK", primaryPipe);
        m_Env.Set("IPC_SPT_PING_TASK", m_OwnPipe);
        return primaryPipe;
    }
};

TEST_F(PingTaskVX570TokenTest, TheMessageNamesTheIndexAndADepthWhenThereIsOne)
{
    struct Row_T
    {
        uint8_t m_Index;
        int32_t m_Depth_cm;
        const char* m_Message;
    };
    const Row_T rows[] = {
        {5, INT_MIN, "AutoFreqToken_5"},   {5, 1500, "AutoFreqToken_5,1500"}, {31, 0, "AutoFreqToken_31,0"},
        {0, INT_MAX, "AutoFreqToken_0,2147483647"}, {5, -30, "AutoFreqToken_5"},
    };
    for (const Row_T& row : rows)
    {
        EXPECT_EQ(row.m_Message, PingTaskVX570::TokenMessage(row.m_Index, row.m_Depth_cm));
        // What one task sends the other takes as it was meant.
        uint8_t index = 0xEE;
        int32_t depth = 0;
        ASSERT_TRUE(PingTaskVX570::ParseTokenMessage(row.m_Message, index, depth)) << row.m_Message;
        EXPECT_EQ(row.m_Index, index) << row.m_Message;
        EXPECT_EQ(row.m_Depth_cm >= 0 ? row.m_Depth_cm : INT_MIN, depth) << row.m_Message;
    }
}

TEST_F(PingTaskVX570TokenTest, OnlyAPingIndexAndAnOptionalDepthInDigitsAreTaken)
{
    struct Row_T
    {
        const char* m_Text;
        bool m_Taken;
        uint8_t m_Index;
        int32_t m_Depth_cm;
    };
    const Row_T rows[] = {
        {"AutoFreqToken_5", true, 5, INT_MIN},
        {"AutoFreqToken_05,0001500", true, 5, 1500},
        {"AutoFreqToken_31,2147483647", true, 31, INT_MAX},
        // 260 would be index 4 cut to a byte; 32 is no ping index.
        {"AutoFreqToken_260", false, 0, 0},
        {"AutoFreqToken_32", false, 0, 0},
        {"AutoFreqToken_-1", false, 0, 0},
        {"AutoFreqToken_+5", false, 0, 0},
        {"AutoFreqToken_ 5", false, 0, 0},
        {"AutoFreqToken_5 ", false, 0, 0},
        {"AutoFreqToken_", false, 0, 0},
        {"AutoFreqToken_x", false, 0, 0},
        {"AutoFreqToken_5x", false, 0, 0},
        {"AutoFreqToken_5,", false, 0, 0},
        {"AutoFreqToken_5,-30", false, 0, 0},
        {"AutoFreqToken_5,2147483648", false, 0, 0},
        {"AutoFreqToken_5,15,00", false, 0, 0},
        {"AutoFreqToken_,1500", false, 0, 0},
        {"AutoFreqTokenX_5", false, 0, 0},
    };
    for (const Row_T& row : rows)
    {
        uint8_t index = 0xEE;
        int32_t depth = 77;
        EXPECT_EQ(row.m_Taken, PingTaskVX570::ParseTokenMessage(row.m_Text, index, depth)) << row.m_Text;
        EXPECT_EQ(row.m_Taken ? row.m_Index : 0xEE, index) << row.m_Text;
        EXPECT_EQ(row.m_Taken ? row.m_Depth_cm : 77, depth) << row.m_Text;
    }
}

TEST_F(PingTaskVX570TokenTest, ATakenTokenRestartsTheRangeSearchButNeverReachesTheFile)
{
    m_Env.Unset("HARDWARE_PRESENT");
    ASSERT_NO_FATAL_FAILURE(MakeVX570(0));
    ASSERT_TRUE(m_VX570->GetTokenPingIndexes().empty());
    ASSERT_EQ(INT_MIN, m_VX570->GetBottomHint());

    // A bottom this task followed before: an echo at 1000 cm in enough
    // pings to be answered.
    CDatabaseAlgorithmSettings settings(&m_Factory, SECONDARY_EXTENSION);
    std::vector<float> ping(400, 0.0f);
    std::fill(ping.begin() + 160, ping.begin() + 176, 100.0f);
    const Buffer_Bytes_T view(reinterpret_cast<uint8_t*>(ping.data()), ping.size() * sizeof(float));
    CDatabasePotentialBottoms& bottoms = *m_VX570->PotentialBottoms();
    for (int i = 0; i < 8; ++i)
    {
        ASSERT_EQ(SUCCESS, bottoms.AddData(settings, 0, view, 6.25 / 100));
    }
    ASSERT_EQ(1000, bottoms.SelectShallowestBottom());

    Send("AutoFreqToken_5,1500");
    Send("AutoFreqToken_7");
    EXPECT_EQ(SUCCESS, m_VX570->WaitForCommands(0));
    EXPECT_EQ((std::set<uint8_t>{5, 7}), m_VX570->GetTokenPingIndexes());
    // Without a depth the hint stays.
    EXPECT_EQ(1500, m_VX570->GetBottomHint());
    EXPECT_EQ(CDatabaseLocalBottomRecord::STATE_TOKEN_RECEIVED, m_VX570->LocalBottom()->GetBottomState());
    // That bottom is forgotten: it is not where the other element pinged.
    EXPECT_TRUE(bottoms.GetCandidates().empty());
    EXPECT_EQ(INT_MIN, bottoms.SelectShallowestBottom());

    // Refused texts change nothing; a word without "_" is not reported.
    m_Factory.ClearEvents();
    for (const char* text : {"AutoFreqToken_260", "AutoFreqToken_9,-5", "AutoFreqToken", "AutoFreqToken5"})
    {
        Send(text);
    }
    EXPECT_EQ(SUCCESS, m_VX570->WaitForCommands(0));
    EXPECT_EQ((std::set<uint8_t>{5, 7}), m_VX570->GetTokenPingIndexes());
    EXPECT_EQ(1500, m_VX570->GetBottomHint());
    for (const char* text : {"AutoFreqToken_260", "AutoFreqToken_9,-5"})
    {
        EXPECT_TRUE(m_Factory.Reported(
            4, EINVAL, "PingTask0::DecodeCommand",
            std::string("Frequency token is not a ping index from 0 to 31 with an optional depth: ") + text))
            << text;
    }
    EXPECT_EQ(2u, m_Factory.Events().size());

    // The next bottom update writes a state of its own.
    ASSERT_EQ(SUCCESS, m_VX570->RunPass());
    EXPECT_EQ(CDatabaseLocalBottomRecord::STATE_NO_BOTTOM, LocalBottomFileState(SECONDARY_EXTENSION));
    EXPECT_EQ(CDatabaseLocalBottomRecord::STATE_NO_BOTTOM, m_VX570->LocalBottom()->GetBottomState());
}

TEST_F(PingTaskVX570TokenTest, ATokenGoesFromOneTaskToTheOtherThroughItsPipe)
{
    const std::string primaryPipe = UseTwoTaskPipes();
    ASSERT_FALSE(HasFailure());
    pingtasktest::ScriptedFactory primaryFactory;
    PingTaskVX570 primary(&primaryFactory, 1, Seams(PRODUCT_TYPE_VX570));
    ASSERT_EQ(SUCCESS, primary.GetErrorCode());
    PingTaskVX570 secondary(&m_Factory, 0, Seams(PRODUCT_TYPE_VX570));
    ASSERT_EQ(SUCCESS, secondary.GetErrorCode());

    EXPECT_TRUE(primary.ReleaseToken(5, 1500));
    EXPECT_EQ(0u, primary.GetTokenPingIndexes().count(5));
    EXPECT_EQ(31u, primary.GetTokenPingIndexes().size());
    EXPECT_EQ(SUCCESS, secondary.WaitForCommands(0));
    EXPECT_EQ((std::set<uint8_t>{5}), secondary.GetTokenPingIndexes());
    EXPECT_EQ(1500, secondary.GetBottomHint());

    // And back.
    EXPECT_TRUE(secondary.ReleaseToken(5, INT_MIN));
    EXPECT_TRUE(secondary.GetTokenPingIndexes().empty());
    EXPECT_EQ(SUCCESS, primary.WaitForCommands(0));
    EXPECT_EQ(32u, primary.GetTokenPingIndexes().size());
    EXPECT_EQ(INT_MIN, primary.GetBottomHint());
}

TEST_F(PingTaskVX570TokenTest, ATokenThatCannotBeDeliveredStaysWithTheSender)
{
    const std::string lonely = m_Tree.Path("lonely.fifo");
    ASSERT_EQ(0, ::mkfifo(lonely.c_str(), 0600));
    struct Row_T
    {
        const char* m_Name;
        const char* m_PeerPipe;  // null: the variable unset
        KoraEventCode_T m_Code;
    };
    const Row_T rows[] = {
        {"nobody reads the pipe", lonely.c_str(), ENXIO},
        {"no pipe", "missing.fifo", ENOENT},
        {"no variable", nullptr, NO_ENVIRONMENT_VARIABLE_FOUND},
    };
    for (const Row_T& row : rows)
    {
        SCOPED_TRACE(row.m_Name);
        ASSERT_NO_FATAL_FAILURE(MakeVX570(1));
        if (row.m_PeerPipe != nullptr)
        {
            m_Env.Set("IPC_SPT_PING_TASK", row.m_PeerPipe[0] == '/' ? row.m_PeerPipe : m_Tree.Path(row.m_PeerPipe));
        }
        else
        {
            m_Env.Unset("IPC_SPT_PING_TASK");
        }
        m_Factory.ClearEvents();
        EXPECT_FALSE(m_VX570->ReleaseToken(5, 1500));
        EXPECT_EQ(32u, m_VX570->GetTokenPingIndexes().size());
        EXPECT_TRUE(m_Factory.Reported(4, row.m_Code, "PingTask1::ReleaseToken", RETAINED));
        m_Env.Set("IPC_SPT_PING_TASK", m_Peer->Path());
    }
}

TEST_F(PingTaskVX570TokenTest, ASenderThatKeepsTheTokenPingsTheIndexItself)
{
    const std::string lonely = m_Tree.Path("lonely.fifo");
    ASSERT_EQ(0, ::mkfifo(lonely.c_str(), 0600));
    m_Env.Set("IPC_SPT_PING_TASK", lonely);
    // Only element 0 has a band: the automatic choice is the other task's.
    ASSERT_NO_FATAL_FAILURE(WriteTransducer(xdcrtest::BlockBuilder().GoodElement(0)));
    EnableOnly({});
    WritePingParameters(5, 1, 1, 1);
    AllowPinging();
    ASSERT_NO_FATAL_FAILURE(MakeVX570(1));
    ASSERT_EQ(SUCCESS, m_VX570->FetchParameters());
    m_VX570->SetCurrentPingIndex(5);

    EXPECT_EQ(SUCCESS, m_VX570->PingState());
    EXPECT_EQ(0u, m_VX570->MetaData()->GetSelectedElement());
    EXPECT_EQ(1u, m_VX570->GetTokenPingIndexes().count(5));
    EXPECT_TRUE(m_Factory.Reported(4, ENXIO, "PingTask1::ReleaseToken", RETAINED));
    // Pinged here, with the settings made for the other element.
    EXPECT_TRUE(m_VX570->IsPingInFlight());
    EXPECT_EQ(1, m_Factory.ThreadsAsked());
    EXPECT_EQ(1u, m_VX570->GetFillBufferIndex());
    EXPECT_EQ(SUCCESS, m_VX570->IsFpgaInterfaceAvailable());
    EXPECT_FALSE(m_Fpga->Calls().empty());
    // And it stays the index this task may ping.
    m_VX570->SetCurrentPingIndex(4);
    EXPECT_TRUE(m_VX570->SelectNextPingIndex());
    EXPECT_EQ(5u, m_VX570->GetCurrentPingIndex());
}

// The primary keeping its tokens in step with a secondary object through
// real pipes: a token the secondary holds stays its own and one it lost
// (a secondary started again) comes back at the first answer; a restarted
// primary pings no automatic index until the answer tells it which the
// secondary holds; a secondary that never answers (a reader that does not
// take what it is sent) gives its tokens back after SILENT_ASKS asks, the
// error status saying meanwhile that an index may not be pinged.
TEST_F(PingTaskVX570TokenTest, TheTokensAreKeptInStepWithWhatTheSecondaryHolds)
{
    const std::string primaryPipe = UseTwoTaskPipes();
    ASSERT_FALSE(HasFailure());
    const auto errorStatusSays = [&]() {
        const std::string word = m_Tree.Exists("nonpersisted/ErrorStatus.bin")
                                     ? m_Tree.ReadRecordFile("nonpersisted/ErrorStatus.bin")
                                     : std::string();
        return word.size() == 20 && (vxtest::GetU32(word, 16) & PingTaskVX570::ERROR_STATUS_INDEX_NOT_PINGED) != 0;
    };
    pingtasktest::ScriptedFactory primaryFactory;
    std::unique_ptr<PingTaskVX570> primary(new PingTaskVX570(&primaryFactory, 1, Seams(PRODUCT_TYPE_VX570)));
    PingTaskVX570 secondary(&m_Factory, 0, Seams(PRODUCT_TYPE_VX570));
    Send("SecondaryPingEnable");
    primary->BeginKeepingTokensInStep();
    EXPECT_FALSE(primary->TokensKnown());
    const auto exchange = [&](PingTaskVX570& Primary) {
        Primary.KeepTokensInStep(true);
        ASSERT_EQ(SUCCESS, secondary.WaitForCommands(0));
        ASSERT_EQ(SUCCESS, Primary.WaitForCommands(0));
    };
    ASSERT_NO_FATAL_FAILURE(exchange(*primary));
    EXPECT_TRUE(primary->TokensKnown());
    EXPECT_EQ(32u, primary->GetTokenPingIndexes().size());
    EXPECT_TRUE(primary->ReleaseToken(0, 8000));
    EXPECT_TRUE(primary->ReleaseToken(5, INT_MIN));
    ASSERT_NO_FATAL_FAILURE(exchange(*primary));
    EXPECT_EQ((std::set<uint8_t>{0, 5}), secondary.GetTokenPingIndexes());
    EXPECT_EQ(30u, primary->GetTokenPingIndexes().size());

    // A primary started again holds all but the secondary's, and none
    // until told.
    primary.reset(new PingTaskVX570(&primaryFactory, 1, Seams(PRODUCT_TYPE_VX570)));
    primary->BeginKeepingTokensInStep();
    ASSERT_NO_FATAL_FAILURE(exchange(*primary));
    EXPECT_TRUE(primary->TokensKnown());
    EXPECT_EQ(0u, primary->GetTokenPingIndexes().count(0));
    EXPECT_EQ(0u, primary->GetTokenPingIndexes().count(5));
    EXPECT_EQ(30u, primary->GetTokenPingIndexes().size());
    EXPECT_EQ((std::set<uint8_t>{0, 5}), secondary.GetTokenPingIndexes());

    // A secondary that lost a token (index 5 taken by none): it comes back.
    Send("AutoFreqTokensAsk_" + std::to_string(::getpid()) + "_999_1");
    ASSERT_EQ(SUCCESS, secondary.WaitForCommands(0));
    EXPECT_EQ((std::set<uint8_t>{0}), secondary.GetTokenPingIndexes());
    ASSERT_NO_FATAL_FAILURE(exchange(*primary));
    EXPECT_EQ(31u, primary->GetTokenPingIndexes().size());
    EXPECT_EQ(0u, primary->GetTokenPingIndexes().count(0));

    // A secondary that never answers: its pipe read by nobody that takes
    // what comes.
    m_Env.Set("IPC_SPT_PING_TASK", m_Peer->Path());
    m_Factory.ClearEvents();
    for (unsigned int ask = 1; ask <= PingTaskVX570::SILENT_ASKS; ++ask)
    {
        primary->KeepTokensInStep(true);
        EXPECT_EQ(ask >= PingTaskVX570::UNPINGED_ASKS, errorStatusSays()) << ask;
        EXPECT_EQ(0u, primary->GetTokenPingIndexes().count(0)) << ask;
    }
    primary->KeepTokensInStep(true);
    EXPECT_EQ(32u, primary->GetTokenPingIndexes().size());
    EXPECT_FALSE(errorStatusSays());
    // Given none until it answers.
    EXPECT_FALSE(primary->ReleaseToken(7, INT_MIN));
    EXPECT_EQ(32u, primary->GetTokenPingIndexes().size());
}

}
