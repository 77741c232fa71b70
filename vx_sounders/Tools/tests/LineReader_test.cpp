// The run's input as sounder_run reads it: lines arriving through a real
// pipe in pieces, each piece with a time-out of the run's wait between it
// and the next, split at every place, many times over; and a writer of its
// own pace in another process. No line may be lost, joined or cut.

#include "LineReader.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace
{

// What a user types: the pair that once became "13.25fault none", a line
// with spaces around it, commands of the simulator and the run's own.
const std::string TYPED = "13.25\nfault none\n  depth 12  \ndepth none\nsecond-echo on\n12.5\nquit\n";

std::vector<std::string> LinesOf(const std::string& Text)
{
    std::vector<std::string> lines;
    size_t from = 0;
    for (size_t end = Text.find('\n'); end != std::string::npos; end = Text.find('\n', from))
    {
        lines.push_back(Text.substr(from, end - from));
        from = end + 1;
    }
    return lines;
}

class InputPipe
{
public:
    InputPipe()
    {
        if (::pipe2(m_Fds, O_CLOEXEC) != 0)
        {
            m_Fds[0] = m_Fds[1] = -1;
        }
    }
    ~InputPipe()
    {
        CloseWriter();
        if (m_Fds[0] >= 0)
        {
            ::close(m_Fds[0]);
        }
    }
    InputPipe(const InputPipe&) = delete;
    InputPipe& operator=(const InputPipe&) = delete;

    int Reader() const { return m_Fds[0]; }
    int Writer() const { return m_Fds[1]; }
    bool Write(const std::string& Text) const
    {
        return ::write(m_Fds[1], Text.data(), Text.size()) == static_cast<ssize_t>(Text.size());
    }
    void CloseWriter()
    {
        if (m_Fds[1] >= 0)
        {
            ::close(m_Fds[1]);
            m_Fds[1] = -1;
        }
    }

private:
    int m_Fds[2];
};

// Waits as the run's loop waits, with TimeoutMs, until a wait has timed
// out with nothing left to read (true), taking in what is there.
bool AwaitTimeOut(CLineReader& Reader, int TimeoutMs, std::vector<std::string>* Lines)
{
    for (int wait = 0; wait < 1000; ++wait)
    {
        if (AwaitInput(Reader, -1, TimeoutMs, Lines) == AWAIT_TIMED_OUT)
        {
            return true;
        }
    }
    return false;
}

// TYPED written in the pieces that Cuts make of it (ascending places), a
// wait of the run's timing out between every two pieces: the lines taken.
std::vector<std::string> TakenInPieces(const std::vector<size_t>& Cuts, int TimeoutMs)
{
    InputPipe input;
    CLineReader reader(input.Reader());
    std::vector<std::string> lines;
    size_t from = 0;
    for (size_t cut : Cuts)
    {
        if (!input.Write(TYPED.substr(from, cut - from)) || !AwaitTimeOut(reader, TimeoutMs, &lines))
        {
            ADD_FAILURE() << "could not write or wait at " << cut;
            return lines;
        }
        from = cut;
    }
    EXPECT_TRUE(input.Write(TYPED.substr(from)));
    AwaitTimeOut(reader, TimeoutMs, &lines);
    return lines;
}

TEST(LineReader, LinesSplitAtEveryPlaceAcrossTheWaitsTimeOutAreTakenWhole)
{
    const std::vector<std::string> expected = LinesOf(TYPED);
    // In two pieces at every place, ten times over, the wait of the run (1
    // ms here) timing out between them.
    for (int round = 0; round < 10; ++round)
    {
        for (size_t cut = 1; cut < TYPED.size(); ++cut)
        {
            ASSERT_EQ(expected, TakenInPieces({cut}, 1)) << "cut at " << cut << " in round " << round;
        }
    }
    // In three pieces at every two places, the wait timing out at once.
    for (size_t first = 1; first < TYPED.size(); ++first)
    {
        for (size_t second = first + 1; second < TYPED.size(); ++second)
        {
            ASSERT_EQ(expected, TakenInPieces({first, second}, 0)) << "cuts at " << first << " and " << second;
        }
    }
}

// A writer in another process at its own pace: 605 lines, each written in
// two parts split at a place of its own, a pause longer than the reader's
// time-out between the parts and none between lines; the last line ends
// without its line end, and the end of the input makes it a line.
TEST(LineReader, LinesFromAnotherProcessInPartsAreNoneLostAndTheLastNeedsNoLineEnd)
{
    const int LINES = 605;
    std::vector<std::string> expected;
    for (int i = 0; i < LINES; ++i)
    {
        expected.push_back(i % 2 == 0 ? std::to_string(i / 100) + "." + std::to_string(i % 100) : "fault none");
    }
    expected.push_back("quit");
    InputPipe input;
    const pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    if (writer == 0)
    {
        bool written = true;
        for (size_t i = 0; i < expected.size(); ++i)
        {
            const std::string line = expected[i] + (i + 1 < expected.size() ? "\n" : "");
            const size_t cut = 1 + i % line.size();
            written = input.Write(line.substr(0, cut)) && written;
            ::poll(nullptr, 0, 2);
            written = input.Write(line.substr(cut)) && written;
        }
        ::_exit(written ? 0 : 1);
    }
    input.CloseWriter();
    CLineReader reader(input.Reader());
    std::vector<std::string> lines;
    int timeOuts = 0;
    for (AwaitInput_T awaited = AWAIT_TIMED_OUT; awaited != AWAIT_ENDED;)
    {
        awaited = AwaitInput(reader, -1, 1, &lines);
        timeOuts += awaited == AWAIT_TIMED_OUT ? 1 : 0;
    }
    int status = 0;
    ASSERT_EQ(writer, ::waitpid(writer, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(reader.Ended());
    EXPECT_EQ(expected, lines);
    // The parts came across the reader's time-outs.
    EXPECT_GT(timeOuts, 0);
}

// A line longer than the longest taken is given at once, cut to one byte
// more than that, before its end has come, and its rest up to its end is
// dropped however it arrives; the lines around it are whole. A line of the
// longest length is whole.
TEST(LineReader, ALineLongerThanTheLongestIsGivenCutAtOnceAndItsRestDropped)
{
    const size_t LONGEST = 16;
    const std::string longest(LONGEST, 'b');
    const std::string cut(LONGEST + 1, 'a');
    const struct
    {
        std::vector<std::string> m_Pieces;
        std::vector<std::vector<std::string>> m_Given;  // after each piece
    } ROWS[] = {
        {{"12\n" + std::string(40, 'a'), std::string(100, 'a'), "aaa\n13\n"}, {{"12", cut}, {}, {"13"}}},
        {{std::string(LONGEST, 'a'), "a", "\n" + longest + "\n"}, {{}, {cut}, {longest}}},
        {{std::string(LONGEST + 1, 'a') + "\n14\n"}, {{cut, "14"}}},
        {{std::string(3 * LONGEST, 'a') + "\n" + std::string(3 * LONGEST, 'a') + "\n15"}, {{cut, cut}}},
    };
    for (const auto& row : ROWS)
    {
        InputPipe input;
        CLineReader reader(input.Reader(), LONGEST);
        for (size_t piece = 0; piece < row.m_Pieces.size(); ++piece)
        {
            SCOPED_TRACE(row.m_Pieces[0].substr(0, 20) + ", piece " + std::to_string(piece));
            ASSERT_TRUE(input.Write(row.m_Pieces[piece]));
            std::vector<std::string> lines;
            ASSERT_TRUE(AwaitTimeOut(reader, 0, &lines));
            EXPECT_EQ(row.m_Given[piece], lines);
        }
    }
}

// A signal's byte and input waiting together: the wait says it was woken,
// and the input is read whole at the next wait.
TEST(LineReader, AWakeLeavesTheInputForTheNextWait)
{
    InputPipe input;
    InputPipe wake;
    CLineReader reader(input.Reader());
    ASSERT_TRUE(input.Write("depth 1"));
    ASSERT_TRUE(wake.Write("w"));
    std::vector<std::string> lines;
    EXPECT_EQ(AWAIT_WOKEN, AwaitInput(reader, wake.Reader(), 1000, &lines));
    char drained = 0;
    ASSERT_EQ(1, ::read(wake.Reader(), &drained, 1));
    EXPECT_EQ(AWAIT_INPUT, AwaitInput(reader, wake.Reader(), 1000, &lines));
    EXPECT_TRUE(lines.empty());
    ASSERT_TRUE(input.Write("2\n"));
    EXPECT_EQ(AWAIT_INPUT, AwaitInput(reader, wake.Reader(), 1000, &lines));
    EXPECT_EQ(std::vector<std::string>{"depth 12"}, lines);
    input.CloseWriter();
    EXPECT_EQ(AWAIT_ENDED, AwaitInput(reader, wake.Reader(), 1000, &lines));
    EXPECT_EQ(std::vector<std::string>{"depth 12"}, lines);
    EXPECT_EQ(AWAIT_TIMED_OUT, AwaitInput(reader, wake.Reader(), 0, &lines));
}

}
