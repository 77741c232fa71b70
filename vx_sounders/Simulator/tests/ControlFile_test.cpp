// The control file as its writers change it: lines appended one at a time
// (the run command, as they are typed) are each given once, however many
// came before, and whatever its times show; a file written whole is given
// whole, also at the same size, and the lines after what was given where it
// begins with that.

#include "ControlFile.h"
#include "FileFaults.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace
{

enum ControlWrite_T
{
    APPEND,     // added at the end, in one write, as the run command adds a line
    REWRITE,    // the same file truncated and written again
    REPLACE,    // a new file renamed over it
    TOUCH_ONLY  // the same text, only its modification time moved
};

// Changes the file at Path as How says; true when every call succeeded.
bool WriteControl(const std::string& Path, ControlWrite_T How, const std::string& Text)
{
    if (How == REPLACE)
    {
        const std::string next = Path + ".next";
        return WriteControl(next, REWRITE, Text) && ::rename(next.c_str(), Path.c_str()) == 0;
    }
    const int flags = How == APPEND ? O_WRONLY | O_CREAT | O_APPEND : O_WRONLY | O_CREAT | O_TRUNC;
    const int fd = ::open(Path.c_str(), How == TOUCH_ONLY ? O_WRONLY | O_CLOEXEC : flags | O_CLOEXEC, 0644);
    if (fd < 0)
    {
        return false;
    }
    bool ok = How == TOUCH_ONLY || ::write(fd, Text.data(), Text.size()) == static_cast<ssize_t>(Text.size());
    if (How != APPEND)
    {
        // A rewrite of the same size within the file system's clock tick
        // would keep the old time: a time of its own shows it.
        struct stat status;
        ok = ok && ::fstat(fd, &status) == 0;
        struct timespec times[2] = {status.st_atim, status.st_mtim};
        times[1].tv_sec += 1;
        ok = ok && ::futimens(fd, times) == 0;
    }
    return ::close(fd) == 0 && ok;
}

TEST(ControlFile, AppendedLinesAreGivenOnceAndARewrittenFileWhole)
{
    vxtest::TempTree tree;
    const std::string path = tree.Path("control");
    const std::vector<std::string> NOTHING;
    const std::string GIVEN = "depth 1500\nfault no-reply\nabc\npear\nplum\ndepth 1250\nbanana\n";
    const struct
    {
        ControlWrite_T m_How;
        std::string m_Text;
        std::vector<std::string> m_Given;
    } STEPS[] = {
        {REWRITE, "depth 1500\nfault no-reply\n", {"depth 1500", "fault no-reply"}},
        {APPEND, "", NOTHING},
        {APPEND, "abc\n", {"abc"}},
        {APPEND, "pear\nplum\n", {"pear", "plum"}},
        // A line still being written waits for its end.
        {APPEND, "depth 12", NOTHING},
        {APPEND, "50\n", {"depth 1250"}},
        {APPEND, "banana\n", {"banana"}},
        // Only its times moved: what a stat shows in the middle of an
        // append (the new time, the old size). Nothing is given again, nor
        // for the same text written again in place.
        {TOUCH_ONLY, "", NOTHING},
        {REWRITE, GIVEN, NOTHING},
        // Written whole again: every line, also where the size is the same.
        {REWRITE, "depth 900\n", {"depth 900"}},
        {REWRITE, "depth 950\n", {"depth 950"}},
        // Rewritten with what was given at its start: the lines after it.
        {REWRITE, "depth 950\nfault none\n", {"fault none"}},
        // Another file, with the same start: all of it.
        {REPLACE, "depth 950\nsecond-echo on\n", {"depth 950", "second-echo on"}},
        {REWRITE, "depth 100\nfault none", {"depth 100", "fault none"}},
        {APPEND, "\nfault bad-sum\n", {"fault none", "fault bad-sum"}},
    };
    CControlFile control(path);
    std::vector<std::string> lines;
    EXPECT_FALSE(control.Changed(&lines));
    int step = 0;
    for (const auto& change : STEPS)
    {
        SCOPED_TRACE("step " + std::to_string(step++) + ": \"" + change.m_Text + "\"");
        ASSERT_TRUE(WriteControl(path, change.m_How, change.m_Text));
        EXPECT_EQ(!change.m_Given.empty(), control.Changed(&lines));
        EXPECT_EQ(change.m_Given, lines);
        EXPECT_FALSE(control.Changed(&lines));
        EXPECT_TRUE(lines.empty());
    }
}

// A hundred lines appended one by one, looked at after each: each is given
// exactly once, in order.
TEST(ControlFile, EveryAppendedLineIsGivenOnceInOrder)
{
    vxtest::TempTree tree;
    const std::string path = tree.WriteFile("control", "depth 1500\n");
    CControlFile control(path);
    std::vector<std::string> lines;
    ASSERT_TRUE(control.Changed(&lines));
    std::vector<std::string> given;
    std::vector<std::string> appended;
    for (int i = 0; i < 100; ++i)
    {
        appended.push_back("fault late-reply " + std::to_string(i));
        ASSERT_TRUE(WriteControl(path, APPEND, appended.back() + "\n"));
        if (i % 3 != 0 && control.Changed(&lines))
        {
            given.insert(given.end(), lines.begin(), lines.end());
        }
    }
    if (control.Changed(&lines))
    {
        given.insert(given.end(), lines.begin(), lines.end());
    }
    EXPECT_EQ(appended, given);
}

// A file that grew for weeks (megabytes of typed lines): a look after an
// append reads what was appended and a few bytes of what was given, however
// large the file; a rewrite at its start or its end, or one that makes it
// shorter, is still given whole.
TEST(ControlFile, ALookAtALargeFileReadsWhatWasAppended)
{
    vxtest::TempTree tree;
    std::string text;
    for (int i = 0; text.size() < (size_t(4) << 20); ++i)
    {
        text += "depth " + std::to_string(1000 + i % 5000) + "\n";
    }
    const std::string path = tree.WriteFile("control", text);
    CControlFile control(path);
    std::vector<std::string> lines;
    ASSERT_TRUE(control.Changed(&lines));
    for (int i = 0; i < 5; ++i)
    {
        const std::string line = "fault late-reply " + std::to_string(i);
        ASSERT_TRUE(WriteControl(path, APPEND, line + "\n"));
        text += line + "\n";
        const uint64_t before = FileFaults::SystemCalls();
        EXPECT_TRUE(control.Changed(&lines));
        EXPECT_EQ(std::vector<std::string>{line}, lines);
        // The open, its stat, the two ends kept and the appended line: not
        // the thousand reads of the whole file.
        EXPECT_LT(FileFaults::SystemCalls() - before, 16u);
    }
    const size_t count = vxtest::Lines(text).size();
    std::string shorter = text.substr(0, text.size() - 10);
    shorter = shorter.substr(0, shorter.rfind('\n') + 1);
    const struct
    {
        const char* m_What;
        std::string m_Text;
    } REWRITES[] = {
        {"its first line changed", "depth 9" + text.substr(7)},
        {"its last line changed", text.substr(0, text.size() - 2) + "9\n"},
        {"made shorter", shorter},
    };
    for (const auto& rewrite : REWRITES)
    {
        SCOPED_TRACE(rewrite.m_What);
        ASSERT_TRUE(WriteControl(path, REWRITE, rewrite.m_Text));
        EXPECT_TRUE(control.Changed(&lines));
        EXPECT_EQ(vxtest::Lines(rewrite.m_Text).size(), lines.size());
        text = rewrite.m_Text;
    }
    EXPECT_GT(count, 100000u);
}

}
