// The DEZEZ protocol object over a real UDP socket: the tool's packets go
// straight into ProcessPacket with a sender address, the answers come back
// to a tool socket on 127.0.0.1, and the upgrade files, the install script
// stand-in and the result file live in a temporary tree.

#include "DOBII.h"
#include "DezezTestSetup.h"
#include "DezezToolMessages.h"
#include "EventCodes.h"
#include "FileFaults.h"
#include "OSSLinuxNetwork.h"
#include "ProgressDeadline.h"
#include "RecordingFactory.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>

namespace
{

using namespace dezeztest;
using vxtest::DezezBytes_T;

const uint32_t TOOL = htonl(0x0A000002);         // 10.0.0.2
const uint32_t OTHER_HOST = htonl(0x0A000003);   // 10.0.0.3

// The clock of the peer's silence: it stands still unless a test moves it.
time_t g_Now = 1000000;
time_t TestClock()
{
    return g_Now;
}

class DOBIITest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_Setup.m_Settings.m_AnswerAddress = "127.0.0.1";
        m_Setup.m_Settings.m_AnswerPort = m_Tool.Port();
        m_Socket.reset(new COSSLinuxNetwork(AF_INET, SOCK_DGRAM, IPPROTO_UDP, NETWORK_INTERFACE_LOOPBACK));
        ASSERT_EQ(0, m_Socket->GetErrorCode());
        Renew(m_Setup);
    }

    // A fresh protocol object on Setup's files, its earlier answers dropped.
    void Renew(DezezSetup& Setup)
    {
        Setup.m_Settings.m_AnswerAddress = "127.0.0.1";
        Setup.m_Settings.m_AnswerPort = m_Tool.Port();
        m_Factory.ClearEvents();
        m_Dobii.reset(new CDOBII(m_Socket.get(), &m_Factory, Setup.m_Settings, TestClock));
        m_Tool.Answers();
    }

    // Processes Packet from Sender and returns the answers it gave.
    std::vector<DezezBytes_T> Send(const DezezBytes_T& Packet, uint32_t Sender = TOOL,
                                   KoraEventCode_T Expected = SUCCESS)
    {
        DezezBytes_T bytes = Packet;
        Buffer_Bytes_T buffer(bytes.data(), bytes.size());
        EXPECT_EQ(Expected, m_Dobii->ProcessPacket(&buffer, Sender));
        return m_Tool.Answers();
    }

    // Command 1 and File in data packets (sequences from 10), then the end,
    // from Sender.
    void Transfer(const DezezBytes_T& File, uint32_t Sender = TOOL)
    {
        Send(vxtest::DezezCommand(1, vxtest::DEZEZ_TRANSFER), Sender);
        uint8_t sequence = 10;
        for (const DezezBytes_T& packet : vxtest::DezezDataPackets(File, sequence))
        {
            EXPECT_EQ(std::vector<DezezBytes_T>{Ack(packet[1])}, Send(packet, Sender));
            sequence = static_cast<uint8_t>(packet[1] + 1);
        }
        EXPECT_EQ(std::vector<DezezBytes_T>{Ack(sequence)}, Send(vxtest::DezezData(sequence, {}), Sender));
        EXPECT_EQ(DOBII_STATE_INSTALL, m_Dobii->GetState());
    }

    // Data requests from Sender until the install run ends (or its progress
    // answers stop moving on), from sequence First; the answers of all of
    // them.
    std::vector<DezezBytes_T> RequestUntilDone(uint8_t First, uint32_t Sender = TOOL)
    {
        std::vector<DezezBytes_T> answers;
        vxtest::ProgressDeadline deadline;
        for (uint8_t sequence = First; m_Dobii->GetDownloadStatus() == CDOBII::DOWNLOAD_PENDING && !deadline.Passed();
             ++sequence)
        {
            for (const DezezBytes_T& answer : Send(vxtest::DezezDataRequest(sequence), Sender))
            {
                answers.push_back(answer);
                if (answer.size() > 4)
                {
                    // The install state the answer tells, after its header.
                    deadline.ProgressIfNew(std::string(answer.begin() + 4, answer.end()));
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return answers;
    }

    static std::vector<DezezBytes_T> ProgressOnly(const std::vector<DezezBytes_T>& Answers)
    {
        std::vector<DezezBytes_T> progress;
        for (const DezezBytes_T& answer : Answers)
        {
            if (answer.size() > 4)
            {
                progress.push_back(answer);
            }
        }
        return progress;
    }

    vxtest::DobFile_T SmallDob() const
    {
        vxtest::DobFile_T dob;
        dob.m_Exe = vxtest::PatternBytes(1000, 1);
        dob.m_PayloadData = vxtest::PatternBytes(700, 9);
        return dob;
    }

    DezezSetup m_Setup;
    ToolSocket m_Tool;
    vxtest::RecordingFactory m_Factory;
    std::unique_ptr<COSSLinuxNetwork> m_Socket;
    std::unique_ptr<CDOBII> m_Dobii;
};

TEST_F(DOBIITest, IdentifyAnswersTargetInformationAndEmptyPacketsInTurn)
{
    EXPECT_EQ(std::vector<DezezBytes_T>{}, Send(vxtest::DezezDataRequest(1)));  // idle: no answer
    EXPECT_EQ(std::vector<DezezBytes_T>{Ack(7)}, Send(vxtest::DezezCommand(7, vxtest::DEZEZ_IDENTIFY)));
    EXPECT_EQ(DOBII_STATE_IDENTIFY, m_Dobii->GetState());

    const std::vector<DezezBytes_T> first = Send(vxtest::DezezDataRequest(8));
    ASSERT_EQ(1u, first.size());
    const DezezBytes_T& info = first[0];
    ASSERT_EQ(72u, info.size());
    EXPECT_EQ((DezezBytes_T{3, 8, 68, 0}), DezezBytes_T(info.begin(), info.begin() + 4));
    const std::string record(info.begin() + 4, info.end());
    const std::string expected = std::string("\x25\x00\x00\x00", 4) + "5127" + std::string(1, '\0') + "P40104" +
                                 std::string(10, '\0') + std::string(1, '\0') + "AM335x Sonar" +
                                 std::string(4, '\0') + std::string(2, '\0') + std::string("\x04\x00\x01\x00", 4) +
                                 std::string("\x32\x79\x06\x00", 4) +  // 424242
                                 std::string("\x04\x00\x03\x00", 4) + std::string("\x33\x05\x00\x00", 4) +  // 1331
                                 std::string("\x04\x00\x02\x00", 4) + std::string("\x2c\x01\x00\x00", 4);  // 300
    EXPECT_EQ(expected, record);
    EXPECT_EQ(std::vector<DezezBytes_T>{(DezezBytes_T{3, 9, 0, 0})}, Send(vxtest::DezezDataRequest(9)));
    const std::vector<DezezBytes_T> third = Send(vxtest::DezezDataRequest(10));
    ASSERT_EQ(1u, third.size());
    EXPECT_EQ(record, std::string(third[0].begin() + 4, third[0].end()));
}

TEST_F(DOBIITest, StateTableOfCommandsAndDataPackets)
{
    const struct
    {
        DezezBytes_T m_Packet;
        int m_State;          // after it
        size_t m_Answers;     // acknowledgements
    } steps[] = {
        {vxtest::DezezData(1, {1, 2, 3}), DOBII_STATE_IDLE, 0},              // idle: data not taken
        {vxtest::DezezCommand(2, 5), DOBII_STATE_IDLE, 1},                   // unknown command
        {vxtest::DezezCommand(3, vxtest::DEZEZ_TRANSFER), DOBII_STATE_RECEIVE, 1},
        {vxtest::DezezData(4, {}), DOBII_STATE_IDLE, 1},                     // end before any data
        {vxtest::DezezCommand(5, vxtest::DEZEZ_IDENTIFY), DOBII_STATE_IDENTIFY, 1},
        {vxtest::DezezData(6, {1}), DOBII_STATE_IDENTIFY, 0},                // identify: no answer
        {vxtest::DezezCommand(7, vxtest::DEZEZ_TRANSFER), DOBII_STATE_RECEIVE, 1},
        {vxtest::DezezCommand(8, vxtest::DEZEZ_IDENTIFY), DOBII_STATE_IDENTIFY, 1},
        {vxtest::DezezCommand(9, vxtest::DEZEZ_TRANSFER), DOBII_STATE_RECEIVE, 1},
        {vxtest::DezezData(10, {'a', 'b'}), DOBII_STATE_RECEIVE, 1},
        {vxtest::DezezData(10, {'a', 'b'}), DOBII_STATE_RECEIVE, 1},         // repeat: acknowledged, not written
        {vxtest::DezezData(11, {'c'}), DOBII_STATE_RECEIVE, 1},
        {vxtest::DezezData(10, {'a', 'b'}), DOBII_STATE_RECEIVE, 1},         // same sequence after another: written
        {vxtest::DezezPacket(vxtest::DEZEZ_ACK, 12, 0), DOBII_STATE_RECEIVE, 0},
        {vxtest::DezezData(13, {}), DOBII_STATE_INSTALL, 1},                 // ends: no .dob file, not stored
        {vxtest::DezezData(14, {}), DOBII_STATE_INSTALL, 1},                 // ends again, logged again
        {vxtest::DezezData(15, {'z'}), DOBII_STATE_INSTALL, 1},              // not used
        {vxtest::DezezCommand(16, vxtest::DEZEZ_TRANSFER), DOBII_STATE_INSTALL, 1},
        // A new start: nothing installs, so the tool identifies again.
        {vxtest::DezezCommand(17, vxtest::DEZEZ_IDENTIFY), DOBII_STATE_IDENTIFY, 1},
    };
    for (const auto& step : steps)
    {
        SCOPED_TRACE(std::to_string(step.m_Packet[0]) + "/" + std::to_string(step.m_Packet[1]));
        const std::vector<DezezBytes_T> answers = Send(step.m_Packet);
        EXPECT_EQ(step.m_State, m_Dobii->GetState());
        ASSERT_EQ(step.m_Answers, answers.size());
        for (const DezezBytes_T& answer : answers)
        {
            EXPECT_EQ(Ack(step.m_Packet[1]), answer);
        }
    }
    EXPECT_FALSE(m_Setup.m_Tree.Exists("dob/dump.dob"));
    EXPECT_EQ("<none>", m_Setup.DumpBeingWritten());
    EXPECT_TRUE(m_Factory.HasEvent(DEZEZ_HEADER_EXTRACTION_FAILED,
                                   "DOB transfer ended with no whole file (5 bytes in 3 packets; it holds 5 bytes, "
                                   "fewer than its 148-byte header): not stored, the earlier file kept"));
    size_t ends = 0;
    for (const vxtest::RecordedEvent& event : m_Factory.Events())
    {
        ends += event.Text == "0 length DETECTED transfer OVER" ? 1 : 0;
    }
    EXPECT_EQ(2u, ends);
}

TEST_F(DOBIITest, MalformedPacketsAndOtherHostsAreRefusedWithoutEffect)
{
    // Sent before any peer is known: a refused packet makes nobody the peer.
    const DezezBytes_T refused[] = {
        {},
        {0, 1, 0},                                          // shorter than the header
        {3, 2, 10, 0, 1, 2, 3},                             // 10 data bytes claimed, 3 there
        {2, 3, 0, 0},                                       // type 2
        {5, 4, 0, 0},                                       // type above 4
        {0xFF, 5, 1, 0},
    };
    for (const DezezBytes_T& packet : refused)
    {
        EXPECT_EQ(std::vector<DezezBytes_T>{}, Send(packet, OTHER_HOST, DEZEZ_FAILURE));
    }
    EXPECT_EQ(DOBII_STATE_IDLE, m_Dobii->GetState());
    EXPECT_TRUE(m_Factory.HasEvent(DEZEZ_FAILURE, "packet refused: data length beyond the bytes received (from 10.0.0.3)"));

    // The first accepted sender is the peer, whatever its port; others are refused.
    EXPECT_EQ(std::vector<DezezBytes_T>{Ack(1)}, Send(vxtest::DezezCommand(1, vxtest::DEZEZ_TRANSFER), TOOL));
    EXPECT_EQ(std::vector<DezezBytes_T>{}, Send(vxtest::DezezData(2, {9, 9}), OTHER_HOST, DEZEZ_FAILURE));
    EXPECT_EQ(std::vector<DezezBytes_T>{}, Send(vxtest::DezezCommand(3, vxtest::DEZEZ_IDENTIFY), OTHER_HOST, DEZEZ_FAILURE));
    EXPECT_EQ(DOBII_STATE_RECEIVE, m_Dobii->GetState());
    EXPECT_FALSE(m_Setup.m_Tree.Exists("dob/dump.dob"));
    EXPECT_TRUE(m_Factory.HasEvent(DEZEZ_FAILURE, "packet refused: another upgrade tool is being served (from 10.0.0.3)"));

    // A data packet whose length fits is taken, extra bytes after it left out.
    EXPECT_EQ(std::vector<DezezBytes_T>{Ack(4)}, Send({3, 4, 2, 0, 'o', 'k', 'x', 'x'}, TOOL));
    EXPECT_EQ("ok", m_Setup.DumpBeingWritten());
    EXPECT_FALSE(m_Setup.m_Tree.Exists("dob/dump.dob"));
}

TEST_F(DOBIITest, AnyHostIdentifiesTheSounderUntilATransferStarts)
{
    const DezezBytes_T empty = {3, 0, 0, 0};
    const struct
    {
        DezezBytes_T m_Packet;
        uint32_t m_Sender;
        size_t m_AnswerSize;  // 0: no answer; 4: acknowledgement or empty packet; 72: target information
    } steps[] = {
        {vxtest::DezezCommand(1, vxtest::DEZEZ_IDENTIFY), OTHER_HOST, 4},
        {vxtest::DezezDataRequest(2), OTHER_HOST, 72},
        // A tool that identifies later gets the target information first too.
        {vxtest::DezezCommand(3, vxtest::DEZEZ_IDENTIFY), TOOL, 4},
        {vxtest::DezezDataRequest(4), TOOL, 72},
        {vxtest::DezezDataRequest(5), TOOL, 4},
        {vxtest::DezezDataRequest(6), OTHER_HOST, 72},
        {vxtest::DezezDataRequest(7), OTHER_HOST, 4},
        // The tool's command 1 starts its transfer: nobody else is served.
        {vxtest::DezezCommand(8, vxtest::DEZEZ_TRANSFER), TOOL, 4},
        {vxtest::DezezData(9, {'x'}), OTHER_HOST, 0},
        {vxtest::DezezCommand(10, vxtest::DEZEZ_IDENTIFY), OTHER_HOST, 0},
        {vxtest::DezezDataRequest(11), OTHER_HOST, 0},
        {vxtest::DezezData(12, {'a'}), TOOL, 4},
        // Going back to identifying starts the transfer afresh, still the tool's.
        {vxtest::DezezCommand(13, vxtest::DEZEZ_IDENTIFY), TOOL, 4},
        {vxtest::DezezDataRequest(14), OTHER_HOST, 0},
        {vxtest::DezezCommand(15, vxtest::DEZEZ_TRANSFER), TOOL, 4},
        {vxtest::DezezData(16, {'b'}), TOOL, 4},
    };
    for (const auto& step : steps)
    {
        const uint8_t sequence = step.m_Packet[1];
        SCOPED_TRACE(std::to_string(step.m_Packet[0]) + "/" + std::to_string(sequence));
        const std::vector<DezezBytes_T> answers =
            Send(step.m_Packet, step.m_Sender, step.m_AnswerSize == 0 ? DEZEZ_FAILURE : SUCCESS);
        if (step.m_AnswerSize == 0)
        {
            EXPECT_EQ(std::vector<DezezBytes_T>{}, answers);
            continue;
        }
        ASSERT_EQ(1u, answers.size());
        EXPECT_EQ(step.m_AnswerSize, answers[0].size());
        EXPECT_EQ(sequence, answers[0][1]);
        if (step.m_AnswerSize == 4)
        {
            DezezBytes_T expected = step.m_Packet[0] == vxtest::DEZEZ_DATA_REQUEST ? empty : Ack(sequence);
            expected[1] = sequence;
            EXPECT_EQ(expected, answers[0]);
        }
    }
    EXPECT_EQ("b", m_Setup.DumpBeingWritten());
    EXPECT_TRUE(m_Factory.HasEvent(SUCCESS, "serving upgrade tool 10.0.0.2"));
    EXPECT_TRUE(m_Factory.HasEvent(DEZEZ_FAILURE, "packet refused: another upgrade tool is being served (from 10.0.0.3)"));
}

TEST_F(DOBIITest, PeerIsServedUntilItsTransferIsOverOrItIsSilentForThirtySeconds)
{
    // Given up: an end before any data.
    Send(vxtest::DezezCommand(1, vxtest::DEZEZ_TRANSFER));
    Send(vxtest::DezezData(2, {}));
    EXPECT_EQ(DOBII_STATE_IDLE, m_Dobii->GetState());
    EXPECT_FALSE(m_Dobii->HasPeer());
    // The next tool's transfer is its own: its first packet, with the
    // sequence of the last one given up, is no repeat.
    EXPECT_EQ(std::vector<DezezBytes_T>{Ack(1)}, Send(vxtest::DezezCommand(1, vxtest::DEZEZ_TRANSFER), OTHER_HOST));
    EXPECT_EQ(std::vector<DezezBytes_T>{Ack(2)}, Send(vxtest::DezezData(2, {'n'}), OTHER_HOST));
    EXPECT_EQ("n", m_Setup.DumpBeingWritten());

    // Silent in the middle of its transfer: refused for 29 s, given up at
    // 30 s; the next transfer starts the file afresh.
    g_Now += 29;
    EXPECT_EQ(std::vector<DezezBytes_T>{}, Send(vxtest::DezezCommand(3, vxtest::DEZEZ_TRANSFER), TOOL, DEZEZ_FAILURE));
    g_Now += 1;
    EXPECT_EQ(std::vector<DezezBytes_T>{Ack(3)}, Send(vxtest::DezezCommand(3, vxtest::DEZEZ_TRANSFER), TOOL));
    EXPECT_TRUE(m_Factory.HasEvent(DEZEZ_FAILURE, "upgrade tool 10.0.0.3 silent for 30 s: no longer served"));
    EXPECT_EQ(DOBII_STATE_RECEIVE, m_Dobii->GetState());
    EXPECT_EQ(std::vector<DezezBytes_T>{Ack(2)}, Send(vxtest::DezezData(2, {'m'})));
    EXPECT_EQ(std::vector<DezezBytes_T>{}, Send(vxtest::DezezData(4, {'o'}), OTHER_HOST, DEZEZ_FAILURE));
    // The transfer given up left nothing: only the new one's is there.
    EXPECT_EQ("m", m_Setup.DumpBeingWritten());
    EXPECT_FALSE(m_Setup.m_Tree.Exists("dob/dump.dob"));

    // Silent once the transfer has ended: the install stays, and the first
    // host to go on with it is served.
    m_Setup.WriteScript(3);
    Renew(m_Setup);
    Transfer(SmallDob().Bytes());
    g_Now += 29;
    EXPECT_EQ(std::vector<DezezBytes_T>{}, Send(vxtest::DezezDataRequest(40), OTHER_HOST, DEZEZ_FAILURE));
    g_Now += 1;
    EXPECT_EQ((std::vector<DezezBytes_T>{Ack(40), Progress(40, "1"), Progress(40, "3"), Progress(40, "7"),
                                         Progress(40, "a")}),
              Send(vxtest::DezezDataRequest(40), OTHER_HOST));
    EXPECT_EQ(DOBII_STATE_INSTALL, m_Dobii->GetState());
    EXPECT_EQ(std::vector<DezezBytes_T>{}, Send(vxtest::DezezDataRequest(41), TOOL, DEZEZ_FAILURE));
    EXPECT_TRUE(m_Dobii->HasPeer());

    // Its install failed: anyone is answered again.
    Send(vxtest::DezezDataRequest(41), OTHER_HOST);
    RequestUntilDone(42, OTHER_HOST);
    EXPECT_EQ(CDOBII::DOWNLOAD_FAILED, m_Dobii->GetDownloadStatus());
    EXPECT_FALSE(m_Dobii->HasPeer());
    EXPECT_EQ(std::vector<DezezBytes_T>{Ack(9)}, Send(vxtest::DezezCommand(9, vxtest::DEZEZ_IDENTIFY), TOOL));
}

TEST_F(DOBIITest, VersionFileIsWrittenOnceWhenMissing)
{
    EXPECT_EQ("3\n", m_Setup.m_Tree.ReadFile("app/DobVersion.txt"));
    m_Setup.m_Tree.WriteFile("app/DobVersion.txt", "7\n");
    CDOBII again(m_Socket.get(), &m_Factory, m_Setup.m_Settings);
    EXPECT_EQ("7\n", m_Setup.m_Tree.ReadFile("app/DobVersion.txt"));

    // A link in its place is refused, not followed.
    ::unlink(m_Setup.m_Tree.Path("app/DobVersion.txt").c_str());
    ASSERT_EQ(0, ::symlink(m_Setup.m_Tree.Path("elsewhere").c_str(), m_Setup.m_Tree.Path("app/DobVersion.txt").c_str()));
    m_Factory.ClearEvents();
    CDOBII linked(m_Socket.get(), &m_Factory, m_Setup.m_Settings);
    EXPECT_FALSE(m_Setup.m_Tree.Exists("elsewhere"));
    EXPECT_TRUE(m_Factory.HasEvent(ELOOP));
}

// A FIFO at the version file's name, even one with a reader, takes no
// version text: it is refused with the refusal line and left as it is.
TEST_F(DOBIITest, AFifoAtTheVersionFileIsRefusedAndTakesNothing)
{
    const std::string path = m_Setup.m_Tree.Path("app/DobVersion.txt");
    ASSERT_EQ(0, ::unlink(path.c_str()));
    vxtest::FifoReader fifo(path);
    m_Factory.ClearEvents();
    CDOBII again(m_Socket.get(), &m_Factory, m_Setup.m_Settings);
    EXPECT_EQ("", fifo.ReadAvailable());
    EXPECT_TRUE(m_Factory.HasEvent(3, EINVAL, "CDOBII::CheckVersionFile",
                                   "Version file is a link or not a regular file, refused " + path));
}

TEST_F(DOBIITest, DownloadUnpackInstallAndSaveTheResult)
{
    m_Setup.WriteScript(0);
    // An old, longer executable is replaced whole.
    m_Setup.m_Tree.WriteFile("dob/app.exe", std::string(5000, 'x'));
    m_Setup.m_Tree.WriteFile("dob/dump.dob", std::string(9000, 'y'));
    const vxtest::DobFile_T dob = SmallDob();
    Transfer(dob.Bytes());
    EXPECT_EQ(Text(dob.Bytes()), m_Setup.m_Tree.ReadFile("dob/dump.dob"));

    // The first request unpacks, with its progress.
    EXPECT_EQ((std::vector<DezezBytes_T>{Ack(40), Progress(40, "1"), Progress(40, "3"), Progress(40, "7"),
                                         Progress(40, "a")}),
              Send(vxtest::DezezDataRequest(40)));
    EXPECT_EQ(Text(dob.m_Exe), m_Setup.m_Tree.ReadFile("dob/app.exe"));
    EXPECT_EQ(Text(dob.m_PayloadData), m_Setup.m_Tree.ReadFile("dob/payload.bin"));
    struct stat info;
    ASSERT_EQ(0, ::stat(m_Setup.m_Tree.Path("dob/app.exe").c_str(), &info));
    EXPECT_EQ(0700u, info.st_mode & 07777);
    ASSERT_EQ(0, ::stat(m_Setup.m_Tree.Path("dob/payload.bin").c_str(), &info));
    EXPECT_EQ(0600u, info.st_mode & 07777);
    EXPECT_EQ(0u, m_Setup.ScriptRuns());

    // The next starts the script; once it has succeeded a request gets the
    // progress and the result is saved with that request's sequence.
    EXPECT_EQ(std::vector<DezezBytes_T>{Ack(41)}, Send(vxtest::DezezDataRequest(41)));
    const std::vector<DezezBytes_T> answers = RequestUntilDone(42);
    ASSERT_EQ(CDOBII::DOWNLOAD_SUCCEEDED, m_Dobii->GetDownloadStatus());
    EXPECT_EQ(1u, m_Setup.ScriptRuns());
    const std::vector<DezezBytes_T> progress = ProgressOnly(answers);
    ASSERT_FALSE(progress.empty());
    const DezezBytes_T& last = progress.back();
    // Progress counts on from 11 ("b"), one per progress answer.
    char hex[16];
    std::snprintf(hex, sizeof(hex), "%x", static_cast<unsigned>(10 + progress.size()));
    EXPECT_EQ(Progress(last[1], hex), last);
    const std::string expected = std::to_string(11 + progress.size()) + "\n" + std::to_string(last[1]);
    EXPECT_EQ(expected, m_Setup.m_Tree.ReadFile("dob/result.txt"));
    EXPECT_TRUE(m_Factory.HasEvent(SUCCESS, "Install complete Saving File"));
}

TEST_F(DOBIITest, ProgressWhileTheScriptRunsComesWithTheEleventhRequest)
{
    m_Setup.WriteScript(0, true);
    Transfer(SmallDob().Bytes());
    Send(vxtest::DezezDataRequest(40));
    Send(vxtest::DezezDataRequest(41));  // starts the run
    for (uint8_t sequence = 42; sequence < 52; ++sequence)
    {
        EXPECT_EQ(std::vector<DezezBytes_T>{Ack(sequence)}, Send(vxtest::DezezDataRequest(sequence)));
    }
    EXPECT_EQ((std::vector<DezezBytes_T>{Ack(52), Progress(52, "b")}), Send(vxtest::DezezDataRequest(52)));
    EXPECT_EQ(CDOBII::DOWNLOAD_PENDING, m_Dobii->GetDownloadStatus());
    m_Setup.m_Tree.WriteFile("gate", "");
    RequestUntilDone(53);
    EXPECT_EQ(CDOBII::DOWNLOAD_SUCCEEDED, m_Dobii->GetDownloadStatus());
}

TEST_F(DOBIITest, FailedOrUntrustedScriptEndsInFailure)
{
    const struct
    {
        const char* m_Name;
        int m_ExitStatus;
        mode_t m_Mode;
        bool m_Runs;
        const char* m_Reason;
    } cases[] = {
        {"non-zero exit", 3, 0700, true, "failed: exit status 3"},
        {"writable by the group", 0, 0720, false, "may be written by other users"},
        {"writable by anyone", 0, 0702, false, "may be written by other users"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.m_Name);
        DezezSetup setup;
        setup.m_Settings.m_AnswerAddress = "127.0.0.1";
        setup.m_Settings.m_AnswerPort = m_Tool.Port();
        setup.WriteScript(c.m_ExitStatus, false, c.m_Mode);
        m_Factory.ClearEvents();
        m_Dobii.reset(new CDOBII(m_Socket.get(), &m_Factory, setup.m_Settings));
        m_Tool.Answers();
        Transfer(SmallDob().Bytes());
        Send(vxtest::DezezDataRequest(40));
        Send(vxtest::DezezDataRequest(41));
        RequestUntilDone(42);
        EXPECT_EQ(CDOBII::DOWNLOAD_FAILED, m_Dobii->GetDownloadStatus());
        EXPECT_EQ(c.m_Runs ? 1u : 0u, setup.ScriptRuns());
        bool reported = false;
        for (const vxtest::RecordedEvent& event : m_Factory.Events())
        {
            reported = reported || (event.Code == FAILED_TO_DOWNLOAD_AND_INSTALL_DOB &&
                                    event.Text.find(c.m_Reason) != std::string::npos);
        }
        EXPECT_TRUE(reported);
        EXPECT_FALSE(setup.m_Tree.Exists("dob/result.txt"));
        // Later requests are only acknowledged.
        EXPECT_EQ(std::vector<DezezBytes_T>{Ack(200)}, Send(vxtest::DezezDataRequest(200)));
    }
}

// A file that fails its checks leaves the sounder free at once: another
// display's start is taken (no waiting for the first display's silence),
// gets the target information first, and its upgrade unpacks.
TEST_F(DOBIITest, AfterAFailedVerificationAnotherDisplayStartsAgainAtOnce)
{
    m_Setup.WriteScript(0);
    DezezBytes_T damaged = SmallDob().Bytes();
    damaged[500] ^= 0x55;
    Transfer(damaged);
    EXPECT_EQ((std::vector<DezezBytes_T>{Ack(40), Progress(40, "1")}), Send(vxtest::DezezDataRequest(40)));
    ASSERT_EQ(CDOBII::DOWNLOAD_FAILED, m_Dobii->GetDownloadStatus());

    EXPECT_EQ(std::vector<DezezBytes_T>{Ack(1)}, Send(vxtest::DezezCommand(1, vxtest::DEZEZ_IDENTIFY), OTHER_HOST));
    EXPECT_EQ(DOBII_STATE_IDENTIFY, m_Dobii->GetState());
    EXPECT_EQ(CDOBII::DOWNLOAD_PENDING, m_Dobii->GetDownloadStatus());
    const std::vector<DezezBytes_T> info = Send(vxtest::DezezDataRequest(2), OTHER_HOST);
    ASSERT_EQ(1u, info.size());
    EXPECT_EQ(72u, info[0].size());

    const vxtest::DobFile_T dob = SmallDob();
    Transfer(dob.Bytes(), OTHER_HOST);
    EXPECT_EQ((std::vector<DezezBytes_T>{Ack(40), Progress(40, "1"), Progress(40, "3"), Progress(40, "7"),
                                         Progress(40, "a")}),
              Send(vxtest::DezezDataRequest(40), OTHER_HOST));
    EXPECT_EQ(Text(dob.m_Exe), m_Setup.m_Tree.ReadFile("dob/app.exe"));
    EXPECT_EQ(Text(dob.m_PayloadData), m_Setup.m_Tree.ReadFile("dob/payload.bin"));
}

TEST_F(DOBIITest, DumpThatCannotBeOpenedFailsTheTransfer)
{
    const struct
    {
        const char* m_Name;
        const char* m_Dump;       // relative to the tree
        const char* m_Directory;  // made first, or null
    } cases[] = {
        {"its directory is missing", "missing/dump.dob", nullptr},
        {"a directory in its place", "dob/dump.dob", "dob/dump.dob"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.m_Name);
        DezezSetup setup;
        setup.WriteScript(0);
        if (c.m_Directory != nullptr)
        {
            setup.m_Tree.MakeDir(c.m_Directory);
        }
        setup.m_Env.Set("DOB_DUMP_LOCATION", setup.m_Tree.Path(c.m_Dump));
        Renew(setup);

        // Every packet is acknowledged, as the tool needs to go on; the end
        // of the transfer leads to the install, which refuses what was not
        // stored, with the first progress answer, so the tool hears of it.
        EXPECT_EQ(std::vector<DezezBytes_T>{Ack(1)}, Send(vxtest::DezezCommand(1, vxtest::DEZEZ_TRANSFER)));
        for (uint8_t sequence = 2; sequence < 5; ++sequence)
        {
            EXPECT_EQ(std::vector<DezezBytes_T>{Ack(sequence)}, Send(vxtest::DezezData(sequence, {'D', sequence})));
        }
        EXPECT_TRUE(m_Factory.HasEvent(FAILED_TO_CREATE_FILE_POINTER));
        std::string refused;
        for (const vxtest::RecordedEvent& event : m_Factory.Events())
        {
            refused = event.Code == FAILED_TO_CREATE_FILE_POINTER ? event.Text : refused;
        }
        EXPECT_EQ(std::vector<DezezBytes_T>{Ack(5)}, Send(vxtest::DezezData(5, {})));
        EXPECT_EQ(DOBII_STATE_INSTALL, m_Dobii->GetState());
        EXPECT_EQ((std::vector<DezezBytes_T>{Ack(6), Progress(6, "1")}), Send(vxtest::DezezDataRequest(6)));
        EXPECT_EQ(CDOBII::DOWNLOAD_FAILED, m_Dobii->GetDownloadStatus());
        // Why it was not stored: the dump's refusal.
        EXPECT_TRUE(m_Factory.HasEvent(FAILED_TO_WRITE_FILE_CONTENTS,
                                       "DOB transfer failed: the file was not stored whole (" + refused + ")"));
        EXPECT_EQ(std::vector<DezezBytes_T>{Ack(7)}, Send(vxtest::DezezDataRequest(7)));
        EXPECT_EQ(std::vector<DezezBytes_T>{Ack(8)}, Send(vxtest::DezezDataRequest(8)));
        EXPECT_EQ(CDOBII::DOWNLOAD_FAILED, m_Dobii->GetDownloadStatus());
        EXPECT_EQ(0u, setup.ScriptRuns());
        EXPECT_FALSE(setup.m_Tree.Exists("dob/app.exe"));
        EXPECT_FALSE(m_Dobii->HasPeer());
    }
}

TEST_F(DOBIITest, NoInstallWhenTheFileWasNotStoredOrDoesNotVerify)
{
    // A dump at a link is refused (-146), nothing is written through it.
    DezezSetup linked;
    linked.m_Settings.m_AnswerAddress = "127.0.0.1";
    linked.m_Settings.m_AnswerPort = m_Tool.Port();
    ASSERT_EQ(0, ::symlink(linked.m_Tree.Path("target").c_str(), linked.m_Tree.Path("dob/dump.dob").c_str()));
    m_Dobii.reset(new CDOBII(m_Socket.get(), &m_Factory, linked.m_Settings));
    Send(vxtest::DezezCommand(1, vxtest::DEZEZ_TRANSFER), OTHER_HOST);
    Send(vxtest::DezezData(2, {'D'}), OTHER_HOST);
    EXPECT_FALSE(linked.m_Tree.Exists("target"));

    // A damaged file: verification fails, nothing is unpacked or run, and
    // the failure names the damage, in the words the run's output shows.
    const auto hex = [](uint32_t Value) {
        char text[16];
        std::snprintf(text, sizeof(text), "0x%08X", static_cast<unsigned>(Value));
        return std::string(text);
    };
    const auto sum = [](const DezezBytes_T& File, size_t From, size_t To) {
        uint32_t total = 0;
        for (size_t i = From; i < To && i < File.size(); ++i)
        {
            total += File[i];
        }
        return total;
    };
    const auto field = [](const DezezBytes_T& File, size_t Offset) {
        return static_cast<uint32_t>(File[Offset]) | static_cast<uint32_t>(File[Offset + 1]) << 8 |
               static_cast<uint32_t>(File[Offset + 2]) << 16 | static_cast<uint32_t>(File[Offset + 3]) << 24;
    };
    const DezezBytes_T good = SmallDob().Bytes();
    const size_t HEADER = 148;
    const size_t body = good.size() - HEADER;
    const struct
    {
        const char* m_Name;
        std::function<void(DezezBytes_T&)> m_Damage;
        KoraEventCode_T m_Code;
        std::function<std::string(const DezezBytes_T&)> m_Reason;
    } damages[] = {
        {"a payload byte changed", [](DezezBytes_T& b) { b[500] ^= 0x55; }, DEZEZ_CHECKSUM_FAILED,
         [&](const DezezBytes_T& b) {
             return "its file checksum is " + hex(field(b, 60)) + ", the " + std::to_string(body) +
                    " bytes after its header sum to " + hex(sum(b, HEADER, b.size()));
         }},
        {"its last byte missing", [](DezezBytes_T& b) { b.pop_back(); }, DEZEZ_CHECKSUM_FAILED,
         [&](const DezezBytes_T&) {
             return "it holds " + std::to_string(body - 1) + " bytes after its header, its executable and payload "
                    "sizes say " + std::to_string(body);
         }},
        {"a header byte changed", [](DezezBytes_T& b) { b[20] ^= 0x01; }, DEZEZ_HEADER_CHECKSUM_WRONG,
         [&](const DezezBytes_T& b) {
             // The checksum field counts as zero in its own sum.
             return "its header checksum is " + hex(field(b, 56)) + ", its header bytes sum to " +
                    hex(sum(b, 0, 56) + sum(b, 60, field(b, 44)));
         }},
    };
    uint8_t sequence = 40;
    for (const auto& damage : damages)
    {
        SCOPED_TRACE(damage.m_Name);
        DezezSetup damaged;
        damaged.WriteScript(0);
        damaged.m_Tree.WriteFile("dob/dump.dob", Text(good));
        Renew(damaged);
        DezezBytes_T file = good;
        damage.m_Damage(file);
        const std::string reason = damage.m_Reason(file);
        Transfer(file);
        // Refused at the transfer's end: the whole file stored before stays.
        EXPECT_TRUE(m_Factory.HasEvent(damage.m_Code, "DOB transfer ended with no whole file (" +
                                                          std::to_string(file.size()) + " bytes in 4 packets; " +
                                                          reason + "): not stored, the earlier file kept"));
        EXPECT_EQ(Text(good), damaged.m_Tree.ReadFile("dob/dump.dob"));
        EXPECT_EQ((std::vector<DezezBytes_T>{Ack(sequence), Progress(sequence, "1")}),
                  Send(vxtest::DezezDataRequest(sequence)));
        ++sequence;
        EXPECT_TRUE(m_Factory.HasEvent(FAILED_TO_WRITE_FILE_CONTENTS,
                                       "DOB transfer failed: the file was not stored whole (" + reason + ")"));
        EXPECT_EQ(CDOBII::DOWNLOAD_FAILED, m_Dobii->GetDownloadStatus());
        for (int request = 0; request < 4; ++request, ++sequence)
        {
            EXPECT_EQ(std::vector<DezezBytes_T>{Ack(sequence)}, Send(vxtest::DezezDataRequest(sequence)));
        }
        EXPECT_EQ(0u, damaged.ScriptRuns());
        EXPECT_FALSE(damaged.m_Tree.Exists("dob/app.exe"));
    }
}

}

namespace
{

const FileFaults::Operation_T FILE_OPERATIONS[] = {FileFaults::OPEN, FileFaults::WRITE, FileFaults::FSYNC,
                                                   FileFaults::RENAME, FileFaults::FALLOCATE};
const int FILE_ERRORS[] = {ENOSPC, EIO, EFBIG};

// The first of a whole-file replacement's writes, fsyncs or renames failing.
struct ReplaceFault_T
{
    FileFaults::Operation_T m_Operation;
    int m_Error;
};
const ReplaceFault_T REPLACE_FAULTS[] = {{FileFaults::WRITE, ENOSPC}, {FileFaults::FSYNC, EIO}, {FileFaults::RENAME, EIO}};

}

// The version file written when missing, with each of its file operations
// failing in turn: it is then missing (and written by the next start) or
// whole, never empty or cut.
TEST_F(DOBIITest, AVersionFileThatCannotBeWrittenIsNotLeftEmpty)
{
    for (const FileFaults::Operation_T operation : FILE_OPERATIONS)
    {
        for (const int error : FILE_ERRORS)
        {
            for (unsigned nth = 1; nth < 10; ++nth)
            {
                SCOPED_TRACE(std::to_string(operation) + " " + std::to_string(nth) + " " + std::to_string(error));
                ::unlink(m_Setup.m_Tree.Path("app/DobVersion.txt").c_str());
                FileFaults::Arm(operation, nth, error);
                {
                    CDOBII faulted(m_Socket.get(), &m_Factory, m_Setup.m_Settings);
                }
                const bool fired = FileFaults::Fired();
                FileFaults::Disarm();
                if (m_Setup.m_Tree.Exists("app/DobVersion.txt"))
                {
                    EXPECT_EQ("3\n", m_Setup.m_Tree.ReadFile("app/DobVersion.txt"));
                }
                CDOBII next(m_Socket.get(), &m_Factory, m_Setup.m_Settings);
                EXPECT_EQ("3\n", m_Setup.m_Tree.ReadFile("app/DobVersion.txt"));
                if (!fired)
                {
                    break;
                }
            }
        }
    }
}

// An unpacking that fails part way (a full disk at the executable's first
// write, a failed fsync, the first rename) leaves the executable and the
// payload of the last upgrade as they were, nothing hidden beside them, and
// runs nothing.
TEST_F(DOBIITest, AnUnpackingThatFailsLeavesTheFilesItWouldReplace)
{
    for (const ReplaceFault_T& fault : REPLACE_FAULTS)
    {
        SCOPED_TRACE(fault.m_Operation);
        DezezSetup setup;
        setup.WriteScript(0);
        setup.m_Tree.WriteFile("dob/app.exe", "the last upgrade's executable");
        setup.m_Tree.WriteFile("dob/payload.bin", "the last upgrade's payload");
        Renew(setup);
        Transfer(SmallDob().Bytes());
        m_Factory.ClearEvents();
        FileFaults::Arm(fault.m_Operation, 1, fault.m_Error);
        Send(vxtest::DezezDataRequest(40));
        EXPECT_TRUE(FileFaults::Fired());
        FileFaults::Disarm();
        bool reported = false;
        for (const vxtest::RecordedEvent& event : m_Factory.Events())
        {
            reported = reported || (event.Level == 3 && event.Function == "CDOBIIDataPacket::ProcessData");
        }
        EXPECT_TRUE(reported);
        RequestUntilDone(41);
        EXPECT_EQ(CDOBII::DOWNLOAD_FAILED, m_Dobii->GetDownloadStatus());
        EXPECT_EQ(0u, setup.ScriptRuns());
        EXPECT_EQ("the last upgrade's executable", setup.m_Tree.ReadFile("dob/app.exe"));
        EXPECT_EQ("the last upgrade's payload", setup.m_Tree.ReadFile("dob/payload.bin"));
        EXPECT_EQ(std::vector<std::string>{}, setup.Leftovers());
    }
}

// A result that cannot be saved leaves the earlier result as it was, with
// nothing cut or hidden left beside it, and says so.
TEST_F(DOBIITest, AResultThatCannotBeSavedLeavesTheEarlierOne)
{
    for (const ReplaceFault_T& fault : REPLACE_FAULTS)
    {
        SCOPED_TRACE(fault.m_Operation);
        DezezSetup setup;
        setup.WriteScript(0);
        setup.m_Tree.WriteFile("dob/result.txt", "older result");
        Renew(setup);
        Transfer(SmallDob().Bytes());
        Send(vxtest::DezezDataRequest(40));
        Send(vxtest::DezezDataRequest(41));
        FileFaults::Arm(fault.m_Operation, 1, fault.m_Error);
        RequestUntilDone(42);
        EXPECT_TRUE(FileFaults::Fired());
        FileFaults::Disarm();
        EXPECT_EQ("older result", setup.m_Tree.ReadFile("dob/result.txt"));
        EXPECT_TRUE(m_Factory.HasEvent(fault.m_Error, "failed to save state of DOB upgrade"));
        EXPECT_EQ(std::vector<std::string>{}, setup.Leftovers());
    }
}
