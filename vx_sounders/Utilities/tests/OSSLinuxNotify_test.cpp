#include "OSSLinuxNotify.h"

#include "TestSupport.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

namespace
{

void CreateEmptyFile(const std::string& Path)
{
    int fd = ::open(Path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << Path;
    ::close(fd);
}

// inotify queues an event before the causing call returns, so reads need
// not wait; a missing event then fails the test instead of hanging it.
void MakeNonBlocking(COSSLinuxNotify& Notify)
{
    const int fd = Notify.GetFileDescriptor();
    ASSERT_GE(fd, 0);
    ASSERT_EQ(0, ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK));
}

// A non-blocking instance watching Dir for entries created in it.
void WatchForCreation(COSSLinuxNotify& Notify, const std::string& Dir, int& Watch)
{
    Watch = Notify.AddWatch(Dir.c_str(), IN_CREATE);
    ASSERT_GT(Watch, 0) << Notify.GetErrorCode();
    MakeNonBlocking(Notify);
}

TEST(OSSLinuxNotifyTest, AddWatchRefusals)
{
    vxtest::TempTree tree;
    struct Case
    {
        const char* Name;
        std::string Path;
        bool NullPath;
        int Error;
    };
    const Case cases[] = {
        {"null path", "", true, -101},
        {"missing file", tree.Path("no_such_file"), false, ENOENT},
        {"missing directory", tree.Path("no_such_dir/file"), false, ENOENT},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        COSSLinuxNotify notify;
        ASSERT_EQ(0, notify.GetErrorCode());
        ASSERT_GE(notify.GetFileDescriptor(), 0);
        EXPECT_EQ(-1, notify.AddWatch(c.NullPath ? nullptr : c.Path.c_str(), IN_MODIFY));
        EXPECT_EQ(c.Error, notify.GetErrorCode());
    }
}

TEST(OSSLinuxNotifyTest, WriteToWatchedFileGivesModify)
{
    vxtest::TempTree tree;
    const std::string path = tree.WriteFile("watched.bin", "before");
    COSSLinuxNotify notify;
    const int watch = notify.AddWatch(path.c_str(), IN_MODIFY);
    ASSERT_GT(watch, 0) << notify.GetErrorCode();
    MakeNonBlocking(notify);

    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(5, ::write(fd, "after", 5));
    ::close(fd);

    const uint32_t mask = notify.ReadEvent();
    EXPECT_NE(0u, mask & IN_MODIFY) << std::hex << mask;
    EXPECT_EQ(watch, notify.GetLastWatchDescriptor());
    EXPECT_EQ(std::string(), notify.GetLastName());
    EXPECT_EQ(0, notify.GetErrorCode());
}

// Names that inotify appends on a directory watch are consumed with their
// event, so every following event is read from its own header.
TEST(OSSLinuxNotifyTest, DirectoryWatchStaysInStep)
{
    vxtest::TempTree tree;
    const std::string dir = tree.MakeDir("watched_dir");
    COSSLinuxNotify notify;
    int watch = 0;
    WatchForCreation(notify, dir, watch);

    const std::vector<std::string> batches[] = {
        {"alpha", "beta"},
        {"a_much_longer_file_name_that_needs_more_than_one_padding_block.bin"},
        {"c", "dd", "eee"},
    };
    for (const std::vector<std::string>& batch : batches)
    {
        for (const std::string& name : batch)
        {
            CreateEmptyFile(dir + "/" + name);
        }
        for (const std::string& name : batch)
        {
            SCOPED_TRACE(name);
            EXPECT_EQ(static_cast<uint32_t>(IN_CREATE), notify.ReadEvent());
            EXPECT_EQ(watch, notify.GetLastWatchDescriptor());
            EXPECT_EQ(name, notify.GetLastName());
        }
        // Nothing left over that a next read could take for a header.
        pollfd member = {notify.GetFileDescriptor(), POLLIN, 0};
        EXPECT_EQ(0, ::poll(&member, 1, 0));
    }
    EXPECT_EQ(0, notify.GetErrorCode());
}

// A caller that polls the descriptor must never wait while an event is
// waiting to be handed out.
TEST(OSSLinuxNotifyTest, EveryEventNotYetReadKeepsTheDescriptorReadable)
{
    vxtest::TempTree tree;
    const std::string dir = tree.MakeDir("watched_dir");
    COSSLinuxNotify notify;
    int watch = 0;
    WatchForCreation(notify, dir, watch);
    const std::vector<std::string> names = {"one", "two", "three"};
    for (const std::string& name : names)
    {
        CreateEmptyFile(dir + "/" + name);
    }
    for (const std::string& name : names)
    {
        SCOPED_TRACE(name);
        pollfd member = {notify.GetFileDescriptor(), POLLIN, 0};
        ASSERT_EQ(1, ::poll(&member, 1, 0));
        EXPECT_EQ(static_cast<uint32_t>(IN_CREATE), notify.ReadEvent());
        EXPECT_EQ(name, notify.GetLastName());
    }
    pollfd member = {notify.GetFileDescriptor(), POLLIN, 0};
    EXPECT_EQ(0, ::poll(&member, 1, 0));
}

TEST(OSSLinuxNotifyTest, FailedReadReturnsZeroWithErrno)
{
    COSSLinuxNotify notify;
    MakeNonBlocking(notify);
    EXPECT_EQ(0u, notify.ReadEvent());
    EXPECT_EQ(EAGAIN, notify.GetErrorCode());
}

// With no descriptor left, the instance cannot be made: AddWatch gives 0 and
// ReadEvent fails at once instead of blocking or reading descriptor -1.
TEST(OSSLinuxNotifyTest, MissingInstance)
{
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        {
            // Under UBSan the first type check of a class may need a spare
            // descriptor; let it happen while descriptors are still free.
            COSSLinuxNotify warmUp;
            warmUp.GetErrorCode();
        }
        rlimit limit = {64, 64};
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0)
        {
            ::_exit(10);
        }
        while (::dup(0) >= 0)
        {
        }
        if (errno != EMFILE)
        {
            ::_exit(10);
        }
        COSSLinuxNotify notify;
        if (notify.GetErrorCode() != EMFILE || notify.GetFileDescriptor() != -1)
        {
            ::_exit(11);
        }
        if (notify.AddWatch("/", IN_MODIFY) != 0)
        {
            ::_exit(12);
        }
        if (notify.ReadEvent() != 0 || notify.GetErrorCode() != EBADF)
        {
            ::_exit(13);
        }
        ::_exit(0);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR)
    {
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status)) << "10 rlimit, 11 construction, 12 AddWatch, 13 ReadEvent";
}

}
