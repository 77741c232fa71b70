// The simulated TR front end serving for long: it keeps the newest of its
// transactions for a look, and counts all of them, so a front end that
// runs for days holds a bounded memory while a test that waits for a count
// of frames still gets it.

#include "RecentRecords.h"
#include "TRFrontEndSimulator.h"
#include "ProgressDeadline.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace
{

// A register frame: sync, register and value big-endian, the sum of the
// bytes before it.
TRFrameBytes_T Frame(unsigned short Register, uint32_t Value)
{
    TRFrameBytes_T frame = {0xF5,
                            static_cast<uint8_t>(Register >> 8),
                            static_cast<uint8_t>(Register),
                            static_cast<uint8_t>(Value >> 24),
                            static_cast<uint8_t>(Value >> 16),
                            static_cast<uint8_t>(Value >> 8),
                            static_cast<uint8_t>(Value),
                            0};
    for (size_t i = 0; i + 1 < frame.size(); ++i)
    {
        frame[7] = static_cast<uint8_t>(frame[7] + frame[i]);
    }
    return frame;
}

TEST(TRFrontEndSimulator, KeepsTheNewestTransactionsAndCountsThemAll)
{
    const uint32_t FRAMES = static_cast<uint32_t>(CRecentRecords<TRTransaction_T>::DEFAULT_CAPACITY + 3000);
    const unsigned short REGISTER = 33;
    CTRFrontEndSimulator simulator{TRSceneSettings_T()};
    std::string error;
    ASSERT_TRUE(simulator.Open(&error)) << error;
    simulator.Start();
    const int line = ::open(simulator.SlavePath(0).c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(line, 0);
    struct termios raw;
    ASSERT_EQ(0, ::tcgetattr(line, &raw));
    ::cfmakeraw(&raw);
    ASSERT_EQ(0, ::tcsetattr(line, TCSANOW, &raw));
    std::vector<uint8_t> bytes;
    for (uint32_t i = 0; i < FRAMES; ++i)
    {
        const TRFrameBytes_T frame = Frame(REGISTER, i);
        bytes.insert(bytes.end(), frame.begin(), frame.end());
    }
    // A bad sum at the start, counted once it has gone from what is kept.
    TRFrameBytes_T bad = Frame(REGISTER, 0);
    ++bad[7];
    bytes.insert(bytes.begin(), bad.begin(), bad.end());
    size_t written = 0;
    while (written < bytes.size())
    {
        const ssize_t count = ::write(line, bytes.data() + written, bytes.size() - written);
        ASSERT_GT(count, 0);
        written += static_cast<size_t>(count);
    }

    EXPECT_TRUE(simulator.WaitFor(TR_TRANSACTION_FRAME, FRAMES, vxtest::ProgressDeadline::IdleMs()));
    EXPECT_EQ(FRAMES - 1, simulator.Register(REGISTER));
    EXPECT_EQ(1u, simulator.BadFrames());
    const std::vector<TRFrameBytes_T> frames = simulator.Frames();
    ASSERT_EQ(CRecentRecords<TRTransaction_T>::DEFAULT_CAPACITY, frames.size());
    EXPECT_EQ(simulator.Transactions().size(), frames.size());
    for (size_t i = 0; i < frames.size(); ++i)
    {
        ASSERT_EQ(Frame(REGISTER, static_cast<uint32_t>(FRAMES - frames.size() + i)), frames[i]) << i;
    }
    simulator.Stop();
    ::close(line);
}

}
