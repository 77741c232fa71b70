#ifndef PING_TASK_MESSAGE_READER_H
#define PING_TASK_MESSAGE_READER_H

// What a display hears of a ping task program under test: every datagram
// read with the test's own reader of the message layouts (header, size and
// the fields the tests look at, never the project's codec), and the waits
// of an end-to-end run on them, each ending on progress (ProgressDeadline:
// a datagram unlike every one before it in the wait, as a search that
// moves on sends; the same results and bottom sent again at every ping are
// not).

#include "DisplayPeer.h"
#include "PingTaskFixture.h"
#include "ProgressDeadline.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace pingtasktest
{

const int32_t NO_DEPTH = INT32_MIN;

// One datagram as the test's reader understood it.
struct Message_T
{
    uint32_t m_Id = 0;
    std::string m_Bytes;
    std::string m_Fault;  // empty when every field fits the layout
};

// Reads the Ruved4 header and checks the layout of the messages a ping
// task sends.
inline Message_T Decode(const vxtest::Datagram_T& Datagram)
{
    Message_T message;
    message.m_Bytes.assign(Datagram.begin(), Datagram.end());
    const std::string& b = message.m_Bytes;
    if (b.size() < 16)
    {
        message.m_Fault = "shorter than a header";
        return message;
    }
    message.m_Id = vxtest::GetU32(b, 0);
    if (vxtest::GetU32(b, 4) != b.size() || vxtest::GetU32(b, 8) != vxtest::RUVED4_VERSION ||
        std::to_string(vxtest::GetU32(b, 12)) != UNIT_SERIAL)
    {
        message.m_Fault = "header length, version or serial number wrong";
        return message;
    }
    switch (message.m_Id)
    {
    case MASTER_BOTTOM_ID:
        message.m_Fault = b.size() == MASTER_BOTTOM_SIZE ? "" : "master bottom size";
        break;
    case PING_RESULTS_ID:
        message.m_Fault = b.size() == PING_RESULTS_SIZE ? "" : "ping results size";
        break;
    case RECORDING_STATUS_ID:
        message.m_Fault = b.size() == RECORDING_STATUS_SIZE && b.find('\0', 21) != std::string::npos
                              ? ""
                              : "recording status size or text";
        break;
    case PING_DATA_ID:
    {
        const bool sized = b.size() > PING_DATA_HEADER && b.size() <= PING_DATA_MOST;
        const uint32_t offset = sized ? vxtest::GetU32(b, 20) : 0;
        const uint32_t total = sized ? vxtest::GetU32(b, 24) : 0;
        const bool fits = sized && vxtest::GetU32(b, 16) == 0 && total == vxtest::GetU32(b, 28) &&
                          offset + (b.size() - PING_DATA_HEADER) <= total && static_cast<uint8_t>(b[32]) == 4;
        message.m_Fault = fits ? "" : "ping data piece";
        break;
    }
    default:
        message.m_Fault = "unknown identifier " + std::to_string(message.m_Id);
    }
    return message;
}

// The status text of a RecordingStatus message (empty for another message).
inline std::string RecordingStatusText(const Message_T& Message)
{
    if (Message.m_Id != RECORDING_STATUS_ID || !Message.m_Fault.empty())
    {
        return std::string();
    }
    const size_t start = RECORDING_STATUS_TEXT_OFFSET;
    return Message.m_Bytes.substr(start, Message.m_Bytes.find('\0', start) - start);
}

inline int32_t MasterBottomDepth(const Message_T& Message)
{
    return vxtest::GetI32(Message.m_Bytes, 17);
}

inline uint8_t MasterBottomState(const Message_T& Message)
{
    return static_cast<uint8_t>(Message.m_Bytes[16]);
}

// PingResults: ping configuration index, the transducer element that
// pinged (payload byte 79) and the requested (range) depth.
inline uint8_t ResultsIndex(const Message_T& Message)
{
    return static_cast<uint8_t>(Message.m_Bytes[21]);
}

inline uint8_t ResultsElement(const Message_T& Message)
{
    return static_cast<uint8_t>(Message.m_Bytes[16 + 79]);
}

inline int32_t ResultsRequestedDepth(const Message_T& Message)
{
    return vxtest::GetI32(Message.m_Bytes, 108);
}

// A message as a wait's progress names it.
inline std::string Describe(const Message_T& Message)
{
    if (!Message.m_Fault.empty())
    {
        return "a datagram of " + std::to_string(Message.m_Bytes.size()) + " bytes (" + Message.m_Fault + ")";
    }
    switch (Message.m_Id)
    {
    case MASTER_BOTTOM_ID:
        return "master bottom " + std::to_string(MasterBottomDepth(Message)) + " state " +
               std::to_string(MasterBottomState(Message));
    case PING_RESULTS_ID:
        return "ping results of index " + std::to_string(ResultsIndex(Message)) + ", element " +
               std::to_string(ResultsElement(Message)) + ", range " + std::to_string(ResultsRequestedDepth(Message));
    case PING_DATA_ID:
        return "ping data";
    case RECORDING_STATUS_ID:
        return "recording status \"" + RecordingStatusText(Message) + "\"";
    default:
        return "message " + std::to_string(Message.m_Id);
    }
}

// A recording to make over a bottom at m_Depth_cm, at the automatic range
// or at a manual one.
struct RecordingCase_T
{
    int32_t m_Depth_cm;
    int32_t m_ManualRange_cm;  // 0: the automatic range
};
// Two ranges, neither the 20 m a two-channel unit once played back at: the
// automatic range over a 10 m bottom and the manual 100 m range over 35 m.
const RecordingCase_T RECORDINGS_AT_TWO_RANGES[] = {{1000, 0}, {3500, 10000}};
// Pings of one range before a recording starts, and bottoms a playback
// shows before it is judged.
const int SETTLED_PINGS = 10;
const int PLAYED_BOTTOMS = 12;

// What a recording measured.
struct Recorded_T
{
    std::string m_Name;  // in the store
    int32_t m_Depth_cm;
    int32_t m_Range_cm;  // told by its pings
    double m_Sample_cm;  // spanned by its samples
};

// Reads what arrives at Peer; every datagram must decode. Messages are
// counted by identifier.
class MessageReader
{
public:
    explicit MessageReader(const vxtest::DisplayPeer& Peer) : m_Peer(Peer) {}

    // Receives until Wanted accepts a message (true) or the wait's deadline
    // passes (a ProgressDeadline of its own: each datagram unlike those
    // before it is progress, a state of the task not seen before in the
    // wait). Seen ends as the last master bottom heard and, when the wait
    // failed, how it ended, for the failure's message.
    bool ReceiveUntil(const std::function<bool(const Message_T&)>& Wanted, std::string* Seen)
    {
        vxtest::ProgressDeadline deadline;
        vxtest::Datagram_T datagram;
        std::set<std::string> heard;
        std::string lastBottom = "no master bottom";
        while (!deadline.Passed())
        {
            if (!m_Peer.Receive(&datagram, deadline.RemainingMs(200)))
            {
                continue;
            }
            const Message_T message = Decode(datagram);
            EXPECT_EQ("", message.m_Fault) << "datagram of " << datagram.size() << " bytes";
            ++m_Received[message.m_Id];
            if (heard.insert(Describe(message)).second)
            {
                deadline.Progress(Describe(message));
            }
            if (message.m_Id == MASTER_BOTTOM_ID)
            {
                lastBottom = Describe(message);
                *Seen = lastBottom;
            }
            if (Wanted(message))
            {
                return true;
            }
        }
        *Seen = lastBottom + "; " + deadline.Describe();
        return false;
    }

    // Datagrams that come within Milliseconds, every one decoded.
    std::vector<Message_T> ReceiveFor(int Milliseconds)
    {
        std::vector<Message_T> messages;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(Milliseconds);
        vxtest::Datagram_T datagram;
        while (std::chrono::steady_clock::now() < end)
        {
            if (m_Peer.Receive(&datagram, 50))
            {
                messages.push_back(Decode(datagram));
                EXPECT_EQ("", messages.back().m_Fault);
            }
        }
        return messages;
    }

    int Received(uint32_t Id) const
    {
        const auto found = m_Received.find(Id);
        return found != m_Received.end() ? found->second : 0;
    }

    void ForgetCounts() { m_Received.clear(); }

    // The bottom a message shows: whether it is one (Depth: its depth, or
    // NO_DEPTH for none). A master bottom message, unless a test that
    // reads the bottom elsewhere (a VX570 element's local bottom) says
    // otherwise with ShowBottomsBy.
    using ShownBottom_T = std::function<bool(const Message_T& Message, int32_t* Depth)>;
    void ShowBottomsBy(const ShownBottom_T& Shown) { m_Shown = Shown; }

    // From the task's start: every bottom shown that holds a depth, from
    // the first, is Depth within 2 samples and 1 % (the sampling the ping
    // that measured it may have had: the coarser of what SampleCm gives, as
    // programmed last, at it and since the bottom before), until Bottoms
    // of them have come once the range settled. ShowWithinPings (0: no
    // bound): Depth must also be shown within that many pings of index 0
    // from the first one at a range that holds it (a quarter to nine
    // tenths of the range), and once shown there, no more than
    // NoneInARowMost bottoms in a row may be none; the wait ends when it
    // was not or they were. What was wrong, empty when nothing was ("not
    // found" when no bottom came).
    std::string JudgeEveryBottom(int32_t Depth, const std::function<double()>& SampleCm, int Bottoms,
                                 int ShowWithinPings = 0, int NoneInARowMost = 0)
    {
        const int SETTLED_RESULTS = 5;
        int32_t range_cm = 0;
        int32_t lastRange_cm = 0;
        int sameRange = 0;
        int settledBottoms = 0;
        double sinceLast_cm = 0.0;
        double beforeLast_cm = 0.0;
        // Pings since the first at a range that holds Depth (-1: none yet),
        // and whether Depth was shown within the bound.
        int holdingPings = -1;
        bool shownInTime = false;
        int noneInARow = 0;
        std::string wrong;
        std::string shown;
        std::string seen;
        const bool done = ReceiveUntil(
            [&](const Message_T& m) {
                const double sample_cm = SampleCm();
                sinceLast_cm = std::max(sinceLast_cm, sample_cm);
                if (m.m_Id == PING_RESULTS_ID && ResultsIndex(m) == 0)
                {
                    range_cm = ResultsRequestedDepth(m);
                    sameRange = range_cm == lastRange_cm ? sameRange + 1 : 0;
                    lastRange_cm = range_cm;
                    const bool holds = Depth >= range_cm / 4 && Depth <= range_cm * 9 / 10;
                    holdingPings = holdingPings >= 0 ? holdingPings + 1 : (holds ? 0 : -1);
                    if (ShowWithinPings > 0 && !shownInTime && holdingPings > ShowWithinPings)
                    {
                        wrong += " not shown within " + std::to_string(ShowWithinPings) +
                                 " pings of the first at a range that holds it;";
                        return true;
                    }
                }
                int32_t depth = NO_DEPTH;
                if (!m_Shown(m, &depth))
                {
                    return false;
                }
                if (depth == NO_DEPTH)
                {
                    noneInARow += shownInTime ? 1 : 0;
                    if (ShowWithinPings > 0 && noneInARow > NoneInARowMost)
                    {
                        wrong += " none " + std::to_string(noneInARow) + " times in a row after it was shown;";
                        return true;
                    }
                    return false;
                }
                noneInARow = 0;
                const double coarsest_cm = std::max(sinceLast_cm, beforeLast_cm);
                beforeLast_cm = sinceLast_cm;
                sinceLast_cm = sample_cm;
                if (shown.size() < 400)
                {
                    shown += " " + std::to_string(depth) + "@" + std::to_string(range_cm);
                }
                const bool right = std::abs(static_cast<double>(depth) - Depth) <= 2 * coarsest_cm + Depth * 0.01;
                if (!right && wrong.size() < 400)
                {
                    wrong += " " + std::to_string(depth) + " cm at range " + std::to_string(range_cm) +
                             " (sample " + std::to_string(coarsest_cm) + " cm);";
                }
                shownInTime = shownInTime || (right && holdingPings >= 0);
                settledBottoms += sameRange >= SETTLED_RESULTS ? 1 : 0;
                return settledBottoms >= Bottoms;
            },
            &seen);
        if (!done)
        {
            return "not found: " + seen + "; bottoms shown (cm@range):" + shown;
        }
        return wrong.empty() ? std::string() : "shown:" + wrong + " bottoms shown (cm@range):" + shown;
    }

    // Drops the datagrams already queued (those of a program that has
    // ended, say), so that what is read next is sent from now on.
    void DropQueued()
    {
        vxtest::Datagram_T datagram;
        while (m_Peer.Receive(&datagram, 0))
        {
        }
    }
    // With the task pinging a scene whose second echo is on: the bottom is
    // shown at From; once SettlePings more pings have narrowed the search
    // around it, MoveBottom(To). From then every bottom shown is From (as it
    // fades) or To, within 2 samples (the coarsest SampleCm gave since) and
    // 1 %, never an echo of either, until Bottoms of To have come. What was
    // wrong, empty when nothing was. A wrong bottom ends the wait.
    std::string JudgeJump(int32_t From, int32_t To, const std::function<double()>& SampleCm,
                          const std::function<void(int32_t)>& MoveBottom, int SettlePings, int Bottoms)
    {
        double coarsest_cm = 0.0;
        const auto near = [&](int32_t Depth, int32_t Expected) {
            return Depth != NO_DEPTH &&
                   std::abs(static_cast<double>(Depth) - Expected) <= 2 * coarsest_cm + Expected * 0.01;
        };
        std::string seen;
        int pings = 0;
        if (!ReceiveUntil(
                [&](const Message_T& m) {
                    coarsest_cm = std::max(coarsest_cm, SampleCm());
                    pings += m.m_Id == PING_RESULTS_ID && ResultsIndex(m) == 0 && pings > 0 ? 1 : 0;
                    int32_t depth = NO_DEPTH;
                    if (pings == 0 && m_Shown(m, &depth) && near(depth, From))
                    {
                        pings = 1;
                    }
                    return pings > SettlePings;
                },
                &seen))
        {
            return "not found at " + std::to_string(From) + ": " + seen;
        }
        MoveBottom(To);
        coarsest_cm = SampleCm();
        std::string shown;
        std::string wrong;
        int found = 0;
        const bool done = ReceiveUntil(
            [&](const Message_T& m) {
                coarsest_cm = std::max(coarsest_cm, SampleCm());
                int32_t depth = NO_DEPTH;
                if (!m_Shown(m, &depth) || depth == NO_DEPTH)
                {
                    return false;
                }
                if (shown.size() < 400)
                {
                    shown += " " + std::to_string(depth);
                }
                if (near(depth, To))
                {
                    ++found;
                }
                else if (!near(depth, From))
                {
                    wrong = std::to_string(depth) + " cm shown (sample " + std::to_string(coarsest_cm) + " cm)";
                }
                return found >= Bottoms || !wrong.empty();
            },
            &seen);
        if (!wrong.empty())
        {
            return wrong + "; bottoms shown after the move:" + shown;
        }
        return done ? std::string() : "not found at " + std::to_string(To) + ": " + seen + "; shown:" + shown;
    }
    // With the task pinging: the master bottom reports First within 2
    // samples (SampleCm, as programmed last) and 1 %; once the range (the
    // requested depth of ping configuration 0) has settled and MoveBottom
    // has put the scene's bottom at Second, it reports Second, and the
    // range follows.
    void FollowTheBottom(int32_t First, int32_t Second, const std::function<double()>& SampleCm,
                         const std::function<void(int32_t)>& MoveBottom)
    {
        int32_t range_cm = 0;
        const auto noteRange = [&range_cm](const Message_T& m) {
            if (m.m_Id == PING_RESULTS_ID && ResultsIndex(m) == 0)
            {
                range_cm = ResultsRequestedDepth(m);
            }
        };
        const auto bottomNear = [&SampleCm](const Message_T& m, int32_t Expected) {
            if (m.m_Id != MASTER_BOTTOM_ID || MasterBottomDepth(m) == NO_DEPTH)
            {
                return false;
            }
            return std::abs(MasterBottomDepth(m) - Expected) <= 2 * SampleCm() + Expected * 0.01;
        };

        std::string seen;
        EXPECT_TRUE(ReceiveUntil(
            [&](const Message_T& m) {
                noteRange(m);
                return bottomNear(m, First);
            },
            &seen))
            << seen;
        EXPECT_GT(Received(PING_RESULTS_ID), 0);
        EXPECT_GT(Received(PING_DATA_ID), 0);
        // The range of the search that found the bottom may still be in
        // the pipeline: the first range is the one the results keep.
        const int SETTLED_RESULTS = 5;
        int sameRange = 0;
        int32_t lastRange_cm = range_cm;
        EXPECT_TRUE(ReceiveUntil(
            [&](const Message_T& m) {
                noteRange(m);
                if (m.m_Id == PING_RESULTS_ID && ResultsIndex(m) == 0)
                {
                    sameRange = range_cm == lastRange_cm ? sameRange + 1 : 0;
                    lastRange_cm = range_cm;
                }
                return sameRange >= SETTLED_RESULTS;
            },
            &seen))
            << "range " << range_cm << "; " << seen;
        const int32_t firstRange_cm = range_cm;
        EXPECT_GE(firstRange_cm, First);

        MoveBottom(Second);
        EXPECT_TRUE(ReceiveUntil(
            [&](const Message_T& m) {
                noteRange(m);
                return bottomNear(m, Second);
            },
            &seen))
            << seen;
        EXPECT_TRUE(ReceiveUntil(
            [&](const Message_T& m) {
                noteRange(m);
                return range_cm > firstRange_cm && range_cm >= Second;
            },
            &seen))
            << "range " << firstRange_cm << " then " << range_cm << "; " << seen;
    }

    // With the task pinging: waits until its master bottom shows Depth
    // (within 2 samples, SampleCm as programmed last, and 1 %) and the
    // range ping configuration 0 tells holds it (a quarter to nine tenths
    // of the range, not a step of the search) and has stayed the same for
    // Pings pings; with Range_cm given (a manual range asked), that range
    // and no other: a range the range following chose before the asked one
    // was taken in holds the bottom too. That range (cm), or 0 when the
    // wait ended without it (Seen: why).
    int32_t AwaitSettled(int32_t Depth, const std::function<double()>& SampleCm, int Pings, std::string* Seen,
                         int32_t Range_cm = 0)
    {
        int32_t range_cm = 0;
        int sameRange = 0;
        bool found = false;
        const bool settled = ReceiveUntil(
            [&](const Message_T& m) {
                if (m.m_Id == PING_RESULTS_ID && ResultsIndex(m) == 0)
                {
                    sameRange = ResultsRequestedDepth(m) == range_cm ? sameRange + 1 : 0;
                    range_cm = ResultsRequestedDepth(m);
                }
                if (m.m_Id == MASTER_BOTTOM_ID)
                {
                    found = MasterBottomDepth(m) != NO_DEPTH &&
                            std::abs(MasterBottomDepth(m) - Depth) <= 2 * SampleCm() + Depth * 0.01;
                }
                const bool holds = Depth >= range_cm / 4 && Depth <= range_cm * 9 / 10 &&
                                   (Range_cm == 0 || range_cm == Range_cm);
                return found && holds && sameRange >= Pings;
            },
            Seen);
        *Seen += "; range " + std::to_string(range_cm);
        return settled ? range_cm : 0;
    }

    // A recording of a bottom at Depth, whose pings told Range_cm and
    // spanned Sample_cm a sample, playing: every ping of configuration 0
    // tells Range_cm, and every bottom shown is Depth within 2 samples and
    // 1 %, until Bottoms of them have come; Fault (when given) says what is
    // wrong with any message. What was wrong, empty when nothing was; a
    // wrong range, bottom or message ends the wait.
    std::string JudgePlayback(int32_t Depth, int32_t Range_cm, double Sample_cm, int Bottoms,
                              const std::function<std::string(const Message_T&)>& Fault = nullptr)
    {
        int shown = 0;
        std::string wrong;
        std::string depths;
        std::string seen;
        const bool done = ReceiveUntil(
            [&](const Message_T& m) {
                if (m.m_Id == PING_RESULTS_ID && ResultsIndex(m) == 0 && ResultsRequestedDepth(m) != Range_cm)
                {
                    wrong += " range " + std::to_string(ResultsRequestedDepth(m)) + ";";
                }
                const std::string fault = Fault ? Fault(m) : std::string();
                if (!fault.empty())
                {
                    wrong += " " + fault + ";";
                }
                if (m.m_Id == MASTER_BOTTOM_ID && MasterBottomDepth(m) != NO_DEPTH)
                {
                    ++shown;
                    depths += " " + std::to_string(MasterBottomDepth(m));
                    if (std::abs(MasterBottomDepth(m) - Depth) > 2 * Sample_cm + Depth * 0.01)
                    {
                        wrong += " bottom " + std::to_string(MasterBottomDepth(m)) + ";";
                    }
                }
                return shown >= Bottoms || !wrong.empty();
            },
            &seen);
        if (!wrong.empty())
        {
            return "shown:" + wrong + " (sample " + std::to_string(Sample_cm) + " cm; bottoms shown:" + depths + ")";
        }
        if (!done)
        {
            return "not found: " + seen + "; bottoms shown:" + depths;
        }
        return Received(PING_DATA_ID) > 0 ? std::string() : "no ping data";
    }

    // A recording made while the task pings, in the recorder directories
    // of Tree (PingTaskFixture::UseRecorderDirectories): recorder mode 1
    // asked for (RequestRecorderMode) until the temporary file holds more
    // than MinimumBytes, then 0 until the store's index lists a recording
    // whose name starts with Prefix, that it did not list before, and the
    // file is there. Its name in the store; "" when a wait ended without it.
    std::string RecordAndStore(const vxtest::TempTree& Tree, const std::string& Prefix,
                               const std::function<void(uint8_t)>& RequestRecorderMode)
    {
        const size_t MinimumBytes = 20000;
        const auto listing = [&Tree]() {
            return Tree.Exists("store/index.txt") ? Tree.ReadFile("store/index.txt") : std::string();
        };
        const std::string before = listing();
        std::string seen;
        RequestRecorderMode(1);
        // No recording: nothing to store, and no second wait for it.
        if (!ReceiveUntil(
                [&](const Message_T&) {
                    return Tree.Exists("recording.tmp") && Tree.ReadFile("recording.tmp").size() > MinimumBytes;
                },
                &seen))
        {
            ADD_FAILURE() << "no recording: " << seen;
            return std::string();
        }
        RequestRecorderMode(0);
        std::string stored;
        EXPECT_TRUE(ReceiveUntil(
            [&](const Message_T&) {
                const std::string index = listing();
                for (size_t name = index.find(Prefix); name != std::string::npos; name = index.find(Prefix, name + 1))
                {
                    stored = index.substr(name, index.find('\n', name) - name);
                    if (before.find(" " + stored + "\n") == std::string::npos && Tree.Exists("store/" + stored))
                    {
                        return true;
                    }
                }
                stored.clear();
                return false;
            },
            &seen))
            << seen;
        return stored;
    }

private:
    const vxtest::DisplayPeer& m_Peer;
    std::map<uint32_t, int> m_Received;
    ShownBottom_T m_Shown = [](const Message_T& Message, int32_t* Depth) {
        *Depth = Message.m_Id == MASTER_BOTTOM_ID ? MasterBottomDepth(Message) : NO_DEPTH;
        return Message.m_Id == MASTER_BOTTOM_ID;
    };
};

}

#endif
