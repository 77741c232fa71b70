// CStdinReader on a real pipe in place of standard input, served by a real
// Qt event loop.

#include "OSSTestSupport.h"
#include "StdinReader.h"
#include "TestSupport.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace
{

using osstest::WaitUntil;

// Descriptor 0 is the read end of a pipe that the test writes, for the
// test's life.
class PipedStdin
{
public:
    PipedStdin()
    {
        int ends[2];
        EXPECT_EQ(0, pipe(ends));
        m_SavedStdin = dup(0);
        EXPECT_EQ(0, dup2(ends[0], 0));
        close(ends[0]);
        m_Writer = ends[1];
    }
    ~PipedStdin()
    {
        CloseWriter();
        dup2(m_SavedStdin, 0);
        close(m_SavedStdin);
    }
    bool Write(const std::string& Text) { return write(m_Writer, Text.data(), Text.size()) == ssize_t(Text.size()); }
    void CloseWriter()
    {
        if (m_Writer >= 0)
        {
            close(m_Writer);
            m_Writer = -1;
        }
    }
    // Bytes written and not yet read from descriptor 0.
    static int Unread()
    {
        int count = -1;
        ioctl(0, FIONREAD, &count);
        return count;
    }

private:
    int m_SavedStdin = -1;
    int m_Writer = -1;
};

// Serves the event loop while it waits.
bool ServeUntil(const std::function<bool()>& Condition)
{
    return WaitUntil([&Condition] {
        QCoreApplication::processEvents();
        return Condition();
    });
}

TEST(StdinReaderTest, LinesBecomeSignalsAndEmptyLinesNone)
{
    int argc = 1;
    char program[] = "StdinReader_test";
    char* argv[] = {program, nullptr};
    QCoreApplication application(argc, argv);
    PipedStdin input;
    vxtest::StdoutCapture capture;
    std::vector<std::string> received;
    {
        CStdinReader reader;
        QObject::connect(&reader, &CStdinReader::MessageReceived,
                         [&received](QString Message) { received.push_back(Message.toStdString()); });

        ASSERT_TRUE(input.Write("first line\n"));
        ASSERT_TRUE(ServeUntil([&received] { return received.size() == 1; }));
        ASSERT_TRUE(input.Write("\n"));
        ASSERT_TRUE(ServeUntil([] { return PipedStdin::Unread() == 0; })) << "the empty line was read";
        ASSERT_TRUE(input.Write("  spaced out  \n"));
        ASSERT_TRUE(ServeUntil([&received] { return received.size() == 2; }));
        EXPECT_EQ((std::vector<std::string>{"first line", "  spaced out  "}), received);

        // At the end of input the notifier stops, so the loop does not spin.
        QSocketNotifier* notifier = reader.findChild<QSocketNotifier*>();
        ASSERT_NE(nullptr, notifier);
        EXPECT_TRUE(notifier->isEnabled());
        input.CloseWriter();
        ASSERT_TRUE(ServeUntil([notifier] { return !notifier->isEnabled(); }));
        EXPECT_EQ(2u, received.size());
    }
    EXPECT_EQ("CStdinReader::CStdinReader\nCStdinReader::~CStdinReader\n", capture.Stop());
}

}
