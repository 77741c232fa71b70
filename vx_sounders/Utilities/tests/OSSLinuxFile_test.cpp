#include "OSSLinuxFile.h"

#include "FileFaults.h"
#include "Flash.h"
#include "KeptDescriptors.h"
#include "OSSLinuxNetwork.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{

const int READ_FLAGS = O_RDONLY | O_NONBLOCK;
const int WRITE_FLAGS = O_WRONLY | O_CREAT | O_NONBLOCK;
const int PIPE_FLAGS = O_RDWR | O_NONBLOCK;

// 1 when a child's open of Path with Flags is refused with -140, 0 when it
// succeeds, 2 otherwise.
int OpenInChild(const std::string& Path, int Flags)
{
    return vxtest::RunInChild([&Path, Flags] {
        COSSLinuxFile file(Path.c_str(), Flags, 0640);
        return file.GetErrorCode() == OSS_FILE_LOCKED ? 1 : (file.GetErrorCode() == 0 ? 0 : 2);
    });
}

// Once every object of this process on Path is gone, the registry holds
// nothing for its file: no holder, no parked descriptor.
void ExpectNothingHeldOrParked(const std::string& Path)
{
    struct stat info;
    ASSERT_EQ(0, stat(Path.c_str(), &info));
    EXPECT_EQ(0u, FileLockRegistry::ParkedCount(FileLockRegistry::FileId_T{info.st_dev, info.st_ino}));
    EXPECT_EQ(0u, FileLockRegistry::HolderCount(FileLockRegistry::FileId_T{info.st_dev, info.st_ino}));
}

class FileTest : public ::testing::Test
{
protected:
    vxtest::TempTree m_Tree;
};

TEST(ByteBufferTest, SizeNeverExceedsCapacity)
{
    uint8_t bytes[8] = {};
    Buffer_Bytes_T buffer(bytes, sizeof(bytes));
    EXPECT_EQ(8u, buffer.capacity());
    buffer.size(3);
    EXPECT_EQ(3u, buffer.size());
    buffer.size(9);
    EXPECT_EQ(3u, buffer.size());
    buffer.size(8);
    EXPECT_EQ(8u, buffer.size());

    Buffer_Bytes_T empty(nullptr, 100);
    EXPECT_EQ(0u, empty.capacity());
    EXPECT_EQ(0u, empty.size());

    Pipe_Buffer_T pipe;
    EXPECT_EQ(512u, pipe.capacity());
    EXPECT_EQ(512u, pipe.size());
    pipe.data()[0] = 'x';
    pipe.size(1);
    Pipe_Buffer_T copy(pipe);
    EXPECT_NE(pipe.data(), copy.data());
    EXPECT_EQ('x', copy.data()[0]);
    EXPECT_EQ(1u, copy.size());
    pipe.Clear();
    EXPECT_EQ(0, pipe.data()[0]);
    EXPECT_EQ(512u, pipe.size());
}

TEST_F(FileTest, RawWriteThenReadRoundTrip)
{
    std::string path = m_Tree.Path("raw.bin");
    uint8_t out[5] = {1, 2, 3, 4, 5};
    {
        COSSLinuxFile file(path.c_str(), WRITE_FLAGS, 0640);
        ASSERT_EQ(0, file.GetErrorCode());
        Buffer_Bytes_T buffer(out, sizeof(out));
        ASSERT_TRUE(file.Write(&buffer));
        EXPECT_EQ(5u, buffer.size());
    }
    struct stat st;
    ASSERT_EQ(0, stat(path.c_str(), &st));
    EXPECT_EQ(0640u, st.st_mode & 0777);

    COSSLinuxFile file(path.c_str(), READ_FLAGS, 0);
    ASSERT_EQ(0, file.GetErrorCode());
    uint8_t in[16] = {};
    Buffer_Bytes_T buffer(in, sizeof(in));
    ASSERT_TRUE(file.Read(&buffer));
    ASSERT_EQ(5u, buffer.size());
    EXPECT_EQ(0, std::memcmp(in, out, 5));
    buffer.size(16);
    ASSERT_TRUE(file.Read(&buffer));
    EXPECT_EQ(0u, buffer.size()) << "end of file is a successful read of 0 bytes";
}

TEST_F(FileTest, FailedOpenLeavesNothingUsable)
{
    COSSLinuxFile file(m_Tree.Path("missing").c_str(), READ_FLAGS, 0);
    EXPECT_EQ(ENOENT, file.GetErrorCode());
    EXPECT_EQ(-1, file.GetFileDescriptor());
    uint8_t byte = 0;
    Buffer_Bytes_T buffer(&byte, 1);
    EXPECT_FALSE(file.Read(&buffer));
    EXPECT_FALSE(file.Write(&buffer));
    EXPECT_FALSE(file.Lseek(0, SEEK_SET));
    EXPECT_EQ(0, file.Poll(POLLIN, 1000)) << "returns at once without a descriptor";
    EXPECT_EQ(-1, file.Ftell());
    EXPECT_EQ(0, file.Fsync());
    EXPECT_EQ(0, file.Ftruncate(0));
    int value = 7;
    EXPECT_TRUE(file.ReadStream(&value));
    EXPECT_EQ(7, value);
}

TEST_F(FileTest, LongPathIsCutTo255Characters)
{
    std::string name(300, 'a');
    COSSLinuxFile file(name.c_str(), READ_FLAGS, 0);
    EXPECT_NE(0, file.GetErrorCode());
    EXPECT_EQ(std::string(255, 'a'), file.GetFileName());
}

// Who may open a file while another process holds a lock on it.
struct LockCase
{
    const char* name;
    vxtest::LockHolder::LockType_T held;
    int flags;
    int expected;
};

TEST_F(FileTest, OpenAgainstAnotherProcessLock)
{
    const LockCase cases[] = {
        {"reader vs writer", vxtest::LockHolder::WRITE_LOCK, READ_FLAGS, OSS_FILE_LOCKED},
        {"writer vs writer", vxtest::LockHolder::WRITE_LOCK, WRITE_FLAGS, OSS_FILE_LOCKED},
        {"writer vs reader", vxtest::LockHolder::READ_LOCK, WRITE_FLAGS, OSS_FILE_LOCKED},
        {"reader vs reader", vxtest::LockHolder::READ_LOCK, READ_FLAGS, 0},
    };
    for (const LockCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::string path = m_Tree.WriteFile("locked.bin", "content");
        vxtest::LockHolder holder(path, c.held);
        ASSERT_TRUE(holder.Held());
        vxtest::StdoutCapture capture;
        int error;
        {
            COSSLinuxFile file(path.c_str(), c.flags, 0640);
            error = file.GetErrorCode();
        }
        std::string out = capture.Stop();
        EXPECT_EQ(c.expected, error);
        if (c.expected == OSS_FILE_LOCKED)
        {
            char line[512];
            std::snprintf(line, sizeof(line), "%d COSSLinuxFile::CheckForLock() %s locked by %d for %d\n",
                          static_cast<int>(getpid()), path.c_str(), static_cast<int>(holder.Pid()),
                          c.held == vxtest::LockHolder::WRITE_LOCK ? F_WRLCK : F_RDLCK);
            EXPECT_EQ(line, out);
        }
        else
        {
            EXPECT_EQ("", out);
        }
    }
}

TEST_F(FileTest, OwnLocksNeverRefuseTheOwnProcess)
{
    std::string path = m_Tree.Path("own.bin");
    COSSLinuxFile writer(path.c_str(), WRITE_FLAGS, 0640);
    ASSERT_EQ(0, writer.GetErrorCode());
    COSSLinuxFile reader(path.c_str(), READ_FLAGS, 0);
    EXPECT_EQ(0, reader.GetErrorCode());
}

TEST_F(FileTest, OpenFileDescriptionLockKeepsEveryoneOut)
{
    // Such a lock (the error-status word's update takes one) names no
    // process, yet conflicts even with this process's own opens.
    std::string path = m_Tree.WriteFile("ofd.bin", "content");
    int fd = open(path.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    struct flock lock;
    std::memset(&lock, 0, sizeof(lock));
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    ASSERT_EQ(0, fcntl(fd, F_OFD_SETLK, &lock)) << std::strerror(errno);
    for (int flags : {READ_FLAGS, WRITE_FLAGS})
    {
        vxtest::StdoutCapture capture;
        COSSLinuxFile file(path.c_str(), flags, 0640);
        EXPECT_EQ(OSS_FILE_LOCKED, file.GetErrorCode()) << flags;
        const std::string out = capture.Stop();
        EXPECT_NE(std::string::npos, out.find(" locked by -1 for 1\n")) << out;
    }
    close(fd);
    COSSLinuxFile file(path.c_str(), READ_FLAGS, 0);
    EXPECT_EQ(0, file.GetErrorCode());
}

TEST_F(FileTest, WriterKeepsOtherProcessesOutUntilDeleted)
{
    std::string path = m_Tree.Path("writer.bin");
    auto writer = std::make_unique<COSSLinuxFile>(path.c_str(), WRITE_FLAGS, 0640);
    ASSERT_EQ(0, writer->GetErrorCode());
    EXPECT_EQ(1, OpenInChild(path, WRITE_FLAGS));
    EXPECT_EQ(1, OpenInChild(path, READ_FLAGS));
    writer.reset();
    EXPECT_EQ(0, OpenInChild(path, WRITE_FLAGS));
    EXPECT_EQ(0, OpenInChild(path, READ_FLAGS));
}

// fcntl locks belong to the process: a second object of this process on a
// file it locks must neither replace the lock (a reader would downgrade a
// writer's) nor drop it when deleted (a close drops all the process's locks).
TEST_F(FileTest, SecondObjectOfTheProcessNeitherWeakensNorDropsTheLock)
{
    const int W = WRITE_FLAGS;
    const int R = READ_FLAGS;
    const struct
    {
        const char* m_Name;
        std::vector<int> m_Opens;  // objects of this process, in order
        int m_Deleted;             // index of the one deleted before the check; -1 none
        int m_ChildFlags;
        int m_Expected;            // OpenInChild's result
    } rows[] = {
        {"reader beside a writer: other readers stay out", {W, R}, -1, R, 1},
        {"reader beside a writer deleted: other writers stay out", {W, R}, 1, W, 1},
        {"reader beside a writer deleted: other readers stay out", {W, R}, 1, R, 1},
        {"second writer deleted: the first still keeps writers out", {W, W}, 1, W, 1},
        {"writer deleted beside a reader: readers may read", {W, R}, 0, R, 0},
        {"writer deleted beside a reader: writers stay out", {W, R}, 0, W, 1},
        {"writer after a reader deleted: readers may read again", {R, W}, 1, R, 0},
        {"writer after a reader deleted: writers stay out", {R, W}, 1, W, 1},
        {"writer after a reader: readers stay out", {R, W}, -1, R, 1},
    };
    // Without a kind, and as a record's file: its writer locks first.
    for (const auto& row : rows)
    for (int kind : {0, OSS_REGULAR_FILE_ONLY})
    {
        SCOPED_TRACE(row.m_Name + std::string(kind != 0 ? ", regular file only" : ""));
        const std::string path = m_Tree.WriteFile("shared.bin", "content");
        std::vector<std::unique_ptr<COSSLinuxFile>> objects;
        for (int flags : row.m_Opens)
        {
            objects.push_back(std::make_unique<COSSLinuxFile>(path.c_str(), flags | kind, 0640));
            ASSERT_EQ(0, objects.back()->GetErrorCode());
        }
        if (row.m_Deleted >= 0)
        {
            objects[static_cast<size_t>(row.m_Deleted)].reset();
        }
        vxtest::StdoutCapture quiet;  // the children's "locked by" lines
        const int whileHeld = OpenInChild(path, row.m_ChildFlags);
        objects.clear();
        const int afterwards = OpenInChild(path, WRITE_FLAGS);
        quiet.Stop();
        EXPECT_EQ(row.m_Expected, whileHeld);
        // Once every object is gone, so is every lock and parked descriptor.
        EXPECT_EQ(0, afterwards);
        ExpectNothingHeldOrParked(path);
    }
}

// A writer lets its lock go before it is deleted, to sync without keeping
// others out: what the other objects of the process still need stays held,
// its descriptor stays usable, and nothing is left once all are deleted.
TEST_F(FileTest, AWriterThatLetsItsLockGoKeepsWhatTheOtherObjectsNeed)
{
    const int W = WRITE_FLAGS | OSS_REGULAR_FILE_ONLY;
    const int R = READ_FLAGS | OSS_REGULAR_FILE_ONLY;
    const struct
    {
        const char* m_Name;
        std::vector<int> m_Opens;  // objects of this process; the last one lets go
        int m_ChildFlags;
        int m_Expected;  // OpenInChild's result
    } rows[] = {
        {"alone: others may read", {W}, R, 0},
        {"alone: others may write", {W}, W, 0},
        {"beside a reader of the process: others may read", {R, W}, R, 0},
        {"beside a reader of the process: other writers stay out", {R, W}, W, 1},
        {"beside another writer of the process: other readers stay out", {W, W}, R, 1},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.m_Name);
        const std::string path = m_Tree.WriteFile("shared.bin", "content");
        std::vector<std::unique_ptr<COSSLinuxFile>> objects;
        for (int flags : row.m_Opens)
        {
            objects.push_back(std::make_unique<COSSLinuxFile>(path.c_str(), flags, 0640));
            ASSERT_EQ(0, objects.back()->GetErrorCode());
        }
        EXPECT_EQ(0, objects.back()->ReleaseLock());
        vxtest::StdoutCapture quiet;
        const int afterLetGo = OpenInChild(path, row.m_ChildFlags);
        EXPECT_EQ(0, objects.back()->Fsync());
        objects.clear();
        const int afterwards = OpenInChild(path, WRITE_FLAGS);
        quiet.Stop();
        EXPECT_EQ(row.m_Expected, afterLetGo);
        EXPECT_EQ(0, afterwards);
        ExpectNothingHeldOrParked(path);
    }
}

TEST_F(FileTest, RefusedWriterLeavesTheFileUntruncated)
{
    // A PID file's writer asks for O_TRUNC: only a writer that holds the
    // lock may empty the file.
    const std::string path = m_Tree.WriteFile("pid.txt", "1234\n");
    for (vxtest::LockHolder::LockType_T held : {vxtest::LockHolder::READ_LOCK, vxtest::LockHolder::WRITE_LOCK})
    {
        vxtest::LockHolder holder(path, held);
        ASSERT_TRUE(holder.Held());
        vxtest::StdoutCapture quiet;
        {
            COSSLinuxFile writer(path.c_str(), WRITE_FLAGS | O_TRUNC, 0640);
            EXPECT_EQ(OSS_FILE_LOCKED, writer.GetErrorCode());
        }
        quiet.Stop();
        EXPECT_EQ("1234\n", m_Tree.ReadFile("pid.txt"));
    }
    COSSLinuxFile writer(path.c_str(), WRITE_FLAGS | O_TRUNC, 0640);
    ASSERT_EQ(0, writer.GetErrorCode());
    EXPECT_EQ("", m_Tree.ReadFile("pid.txt"));
}

// A file object asked for a kind of file opens the path as one from
// outside: what is not that kind is refused untouched (never followed,
// truncated, written through or waited on), with the refusal's code; what
// is, keeps the object's locks, truncation under the lock included.
TEST_F(FileTest, AKindRequirementRefusesWhatIsNotThatKind)
{
    struct Row_T
    {
        const char* m_Name;
        const char* m_Planted;  // "link", "fifo", "directory", "hard link", "file"
        int m_Flags;
        int m_Code;
    };
    const Row_T rows[] = {
        {"link, written", "link", WRITE_FLAGS | O_TRUNC | OSS_REGULAR_FILE_ONLY, ELOOP},
        {"link, read", "link", READ_FLAGS | OSS_REGULAR_FILE_ONLY, ELOOP},
        {"FIFO without a reader, written", "fifo", WRITE_FLAGS | O_TRUNC | OSS_REGULAR_FILE_ONLY, ENXIO},
        {"FIFO without a writer, read", "fifo", O_RDONLY | OSS_REGULAR_FILE_ONLY, EINVAL},
        {"directory, written", "directory", WRITE_FLAGS | OSS_REGULAR_FILE_ONLY, EISDIR},
        {"hard link, written", "hard link", WRITE_FLAGS | O_TRUNC | OSS_REGULAR_FILE_ONLY, EMLINK},
        {"hard link, read", "hard link", READ_FLAGS | OSS_REGULAR_FILE_ONLY, 0},
        {"file, written", "file", WRITE_FLAGS | O_TRUNC | OSS_REGULAR_FILE_ONLY, 0},
        {"file as a FIFO", "file", PIPE_FLAGS | OSS_FIFO_ONLY, EINVAL},
        {"FIFO as a FIFO", "fifo", PIPE_FLAGS | OSS_FIFO_ONLY, 0},
        {"file as a device", "file", O_RDWR | OSS_DEVICE_ONLY, EINVAL},
        {"link as an attribute", "link", READ_FLAGS | OSS_ATTRIBUTE_FILE, 0},
    };
    for (const Row_T& row : rows)
    {
        SCOPED_TRACE(row.m_Name);
        vxtest::TempTree tree;
        const std::string target = tree.WriteFile("target", "kept\n");
        const std::string path = tree.Path("opened");
        const std::string planted = row.m_Planted;
        if (planted == "file")
        {
            tree.WriteFile("opened", "old\n");
        }
        else
        {
            ASSERT_EQ(0, vxtest::PlantEntry(planted, target, path));
        }
        struct stat before;
        ASSERT_EQ(0, ::lstat(path.c_str(), &before));
        vxtest::StdoutCapture quiet;
        const int code = vxtest::RunInChild([&] {
            ::alarm(60);  // a blocked open ends the child with a signal
            COSSLinuxFile file(path.c_str(), row.m_Flags, 0640);
            return file.GetErrorCode() < 0 ? 200 : file.GetErrorCode();
        });
        quiet.Stop();
        EXPECT_EQ(row.m_Code, code);
        struct stat after;
        ASSERT_EQ(0, ::lstat(path.c_str(), &after));
        EXPECT_EQ(before.st_ino, after.st_ino);
        EXPECT_EQ("kept\n", tree.ReadFile("target"));
        if (planted == "file")
        {
            EXPECT_EQ(row.m_Code == 0 ? "" : "old\n", tree.ReadFile("opened"));
        }
    }

    // Locks as ever: a writer refused by another process's lock truncates nothing.
    const std::string path = m_Tree.WriteFile("record", "held\n");
    vxtest::LockHolder holder(path, vxtest::LockHolder::READ_LOCK);
    ASSERT_TRUE(holder.Held());
    vxtest::StdoutCapture quiet;
    {
        COSSLinuxFile writer(path.c_str(), WRITE_FLAGS | O_TRUNC | OSS_REGULAR_FILE_ONLY, 0640);
        EXPECT_EQ(OSS_FILE_LOCKED, writer.GetErrorCode());
    }
    quiet.Stop();
    EXPECT_EQ("held\n", m_Tree.ReadFile("record"));
}

// Numbers in text files are read into 32-bit ranges by one scanner, so a
// value out of range or run into other text is refused alike on a 32-bit
// target and a 64-bit host (fscanf would wrap on one and saturate on the other).
TEST_F(FileTest, IntegerStreamReadsRefuseOutOfRangeAndTrailingTextAlikeOnEveryTarget)
{
    const struct
    {
        const char* m_Text;
        bool m_Signed;        // ReadStream(int*), else ReadStream(unsigned int*)
        bool m_Read;
        int m_Error;          // error code after the read
        long long m_Value;    // stored when read; the destination keeps 77 otherwise
    } rows[] = {
        {"2147483647", true, true, 0, 2147483647LL},
        {"-2147483648", true, true, 0, -2147483648LL},
        {"  +12 ", true, true, 0, 12},
        {"2147483648", true, false, ERANGE, 77},
        {"99999999999", true, false, ERANGE, 77},
        {"-2147483649", true, false, ERANGE, 77},
        {"123456789012345678901234567890", true, false, ERANGE, 77},
        {"4294967295", false, true, 0, 4294967295LL},
        {"4294967296", false, false, ERANGE, 77},
        {"-1", false, false, EINVAL, 77},
        {"12abc", true, false, EINVAL, 77},
        {"12abc", false, false, EINVAL, 77},
        {"abc", true, false, EINVAL, 77},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.m_Text);
        const std::string path = m_Tree.WriteFile("number.txt", row.m_Text);
        COSSLinuxFile file(path.c_str(), READ_FLAGS, 0);
        ASSERT_EQ(0, file.GetErrorCode());
        long long stored = 0;
        bool read = false;
        if (row.m_Signed)
        {
            int value = 77;
            read = file.ReadStream(&value);
            stored = value;
        }
        else
        {
            unsigned int value = 77;
            read = file.ReadStream(&value);
            stored = value;
        }
        EXPECT_EQ(row.m_Read, read);
        EXPECT_EQ(row.m_Error, file.GetErrorCode());
        EXPECT_EQ(row.m_Value, stored);
    }
}

TEST_F(FileTest, PositionalOrWideFormatIsRefusedBeforeReading)
{
    std::string path = m_Tree.WriteFile("word.txt", std::string(100, 'w'));
    for (const char* format : {"%1$7s", "%7ls"})
    {
        COSSLinuxFile file(path.c_str(), READ_FLAGS, 0);
        char word[8] = "keep";
        EXPECT_FALSE(file.ReadStream(word, format)) << format;
        EXPECT_EQ(EINVAL, file.GetErrorCode()) << format;
        EXPECT_STREQ("keep", word) << format;
    }
}

TEST_F(FileTest, ReaderKeepsWritersOutForTheWholeRead)
{
    std::string path = m_Tree.WriteFile("reader.bin", "0123456789");
    COSSLinuxFile reader(path.c_str(), READ_FLAGS, 0);
    ASSERT_EQ(0, reader.GetErrorCode());
    int result = vxtest::RunInChild([&path] {
        COSSLinuxFile writer(path.c_str(), WRITE_FLAGS, 0640);
        return writer.GetErrorCode() == OSS_FILE_LOCKED ? 0 : 1;
    });
    EXPECT_EQ(0, result) << "a writer must not change a file while it is being read";
}

TEST_F(FileTest, ReaderNeverSeesHalfWrittenImage)
{
    std::string path = m_Tree.WriteFile("image.bin", std::string(64, 'A'));
    int go[2];
    int halfway[2];
    ASSERT_EQ(0, pipe(go));
    ASSERT_EQ(0, pipe(halfway));
    pid_t pid = fork();
    if (pid == 0)
    {
        COSSLinuxFile writer(path.c_str(), WRITE_FLAGS, 0640);
        if (writer.GetErrorCode() != 0)
        {
            _exit(1);
        }
        std::string half(32, 'B');
        Buffer_Bytes_T first(reinterpret_cast<uint8_t*>(&half[0]), half.size());
        writer.Write(&first);
        char byte = 1;
        if (write(halfway[1], &byte, 1) != 1 || read(go[0], &byte, 1) != 1)
        {
            _exit(2);
        }
        Buffer_Bytes_T second(reinterpret_cast<uint8_t*>(&half[0]), half.size());
        writer.Write(&second);
        _exit(0);
    }
    char byte;
    ASSERT_EQ(1, read(halfway[0], &byte, 1));
    {
        vxtest::StdoutCapture quiet;
        COSSLinuxFile reader(path.c_str(), READ_FLAGS, 0);
        EXPECT_EQ(OSS_FILE_LOCKED, reader.GetErrorCode());
    }
    ASSERT_EQ(1, write(go[1], &byte, 1));
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    COSSLinuxFile reader(path.c_str(), READ_FLAGS, 0);
    ASSERT_EQ(0, reader.GetErrorCode());
    uint8_t in[128];
    Buffer_Bytes_T buffer(in, sizeof(in));
    ASSERT_TRUE(reader.Read(&buffer));
    EXPECT_EQ(std::string(64, 'B'), std::string(reinterpret_cast<char*>(in), buffer.size()));
    for (int fd : {go[0], go[1], halfway[0], halfway[1]})
    {
        close(fd);
    }
}

// Stream reads: one row per content and the values successive reads give.
TEST_F(FileTest, IntegerStreamReads)
{
    std::string path = m_Tree.WriteFile("ints.txt", "12 34");
    COSSLinuxFile file(path.c_str(), READ_FLAGS, 0);
    ASSERT_EQ(0, file.GetErrorCode());
    int value = -1;
    ASSERT_TRUE(file.ReadStream(&value));
    EXPECT_EQ(12, value);
    ASSERT_TRUE(file.ReadStream(&value));
    EXPECT_EQ(34, value);
    EXPECT_FALSE(file.ReadStream(&value)) << "a read past the end reads nothing";
    EXPECT_EQ(ENODATA, file.GetErrorCode());
    EXPECT_EQ(34, value);
}

TEST_F(FileTest, TokenThatDoesNotConvertIsRefusedAndStaysUnread)
{
    std::string path = m_Tree.WriteFile("letter.txt", "x 5");
    COSSLinuxFile file(path.c_str(), READ_FLAGS, 0);
    int value = 99;
    EXPECT_FALSE(file.ReadStream(&value));
    EXPECT_EQ(EINVAL, file.GetErrorCode());
    EXPECT_EQ(99, value);
    char word[4] = {};
    ASSERT_TRUE(file.ReadStream(word, "%3s"));
    EXPECT_STREQ("x", word);
    ASSERT_TRUE(file.ReadStream(&value));
    EXPECT_EQ(5, value);
}

TEST_F(FileTest, TypedStreamReads)
{
    std::string path = m_Tree.WriteFile("typed.txt", "2 1.5 2.25 300 70000 -3 4000000000 -2\n");
    COSSLinuxFile file(path.c_str(), READ_FLAGS, 0);
    bool flag = false;
    float f = 0;
    double d = 0;
    unsigned char uc = 0;
    unsigned short us = 0;
    char c = 0;
    unsigned long ul = 0;
    short s = 0;
    ASSERT_TRUE(file.ReadStream(&flag));
    EXPECT_TRUE(flag);
    ASSERT_TRUE(file.ReadStream(&f));
    EXPECT_FLOAT_EQ(1.5f, f);
    ASSERT_TRUE(file.ReadStream(&d));
    EXPECT_DOUBLE_EQ(2.25, d);
    ASSERT_TRUE(file.ReadStream(&uc));
    EXPECT_EQ(300 & 0xFF, uc);
    ASSERT_TRUE(file.ReadStream(&us));
    EXPECT_EQ(70000 & 0xFFFF, us);
    ASSERT_TRUE(file.ReadStream(&c));
    EXPECT_EQ(static_cast<char>(-3), c) << "char is unsigned on the target";
    ASSERT_TRUE(file.ReadStream(&ul));
    EXPECT_EQ(4000000000UL, ul);
    ASSERT_TRUE(file.ReadStream(&s));
    EXPECT_EQ(-2, s);
}

TEST_F(FileTest, ArrayStreamReads)
{
    std::string path = m_Tree.WriteFile("arrays.txt", "1 2 3\n0.5 0.25\n7 -8 x");
    COSSLinuxFile file(path.c_str(), READ_FLAGS, 0);
    int ints[3] = {};
    ASSERT_TRUE(file.ReadStream(ints, 3));
    EXPECT_EQ(1, ints[0]);
    EXPECT_EQ(2, ints[1]);
    EXPECT_EQ(3, ints[2]);
    float floats[2] = {};
    ASSERT_TRUE(file.ReadStream(floats, 2));
    EXPECT_FLOAT_EQ(0.5f, floats[0]);
    EXPECT_FLOAT_EQ(0.25f, floats[1]);
    short shorts[3] = {0, 0, 42};
    EXPECT_FALSE(file.ReadStream(shorts, 3)) << "the third token is not a number";
    EXPECT_EQ(EINVAL, file.GetErrorCode());
    EXPECT_EQ(7, shorts[0]);
    EXPECT_EQ(-8, shorts[1]);
    EXPECT_EQ(42, shorts[2]);
}

TEST(ScanFormatTest, OnlyBoundedSingleConversionsAreAccepted)
{
    const struct
    {
        const char* format;
        bool accepted;
    } cases[] = {
        {"%15s", true},       {"%s", false},       {"%255[^\n]", true}, {"%[^\n]", false},
        {"%c", true},         {"%d", true},        {"%*d %7s", true},   {"%3s %3s", false},
        {"%%", false},        {"%n", false},       {"%ms", false},      {"%5[abc", false},
        {"name=%31s", true},  {"", false},         {"%0s", false},      {"%10[]x]", true},
        // Positional and wide conversions write past the one destination.
        {"%1$s", false},      {"%1$7s", false},    {"%7ls", false},     {"%7l[abc]", false},
        {"%lc", false},       {"%7S", false},      {"%3C", false},      {"%7hs", true},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(c.accepted, COSSLinuxFile::IsBoundedScanFormat(c.format)) << c.format;
    }
    EXPECT_FALSE(COSSLinuxFile::IsBoundedScanFormat(nullptr));
}

TEST_F(FileTest, UnboundedFormatIsRefusedBeforeReading)
{
    std::string path = m_Tree.WriteFile("word.txt", std::string(100, 'w'));
    COSSLinuxFile file(path.c_str(), READ_FLAGS, 0);
    char small[8] = {};
    EXPECT_FALSE(file.ReadStream(small, "%s"));
    EXPECT_EQ(EINVAL, file.GetErrorCode());
    EXPECT_EQ('\0', small[0]);
    ASSERT_TRUE(file.ReadStream(small, "%7s"));
    EXPECT_STREQ("wwwwwww", small);
}

TEST_F(FileTest, ReadWriteObjectWritesThroughItsStream)
{
    std::string path = m_Tree.WriteFile("rw.txt", "");
    {
        COSSLinuxFile file(path.c_str(), O_RDWR, 0);
        ASSERT_EQ(0, file.GetErrorCode());
        EXPECT_TRUE(file.WriteStream("hello 42\n"));
        EXPECT_EQ(9, file.Ftell());
        ASSERT_TRUE(file.Fseek(6, SEEK_SET));
        int value = 0;
        ASSERT_TRUE(file.ReadStream(&value));
        EXPECT_EQ(42, value);
        EXPECT_EQ(0, file.Ftruncate(5));
        EXPECT_EQ(0, file.Fsync());
    }
    EXPECT_EQ("hello", m_Tree.ReadFile("rw.txt"));
}

TEST_F(FileTest, MultiPollReportsFirstReadyMember)
{
    std::vector<std::unique_ptr<COSSLinuxFile>> fifos;
    PollMembers_T members;
    for (int i = 0; i < 3; ++i)
    {
        std::string path = m_Tree.Path("fifo" + std::to_string(i));
        ASSERT_EQ(0, mkfifo(path.c_str(), 0600));
        fifos.push_back(std::make_unique<COSSLinuxFile>(path.c_str(), PIPE_FLAGS, 0));
        ASSERT_EQ(0, fifos.back()->GetErrorCode());
        members.push_back({fifos.back()->GetFileDescriptor(), POLLIN});
    }
    COSSLinuxFile& poller = *fifos[0];
    EXPECT_EQ(0, poller.MultiPoll(&members, 0));

    uint8_t byte = 'x';
    Buffer_Bytes_T buffer(&byte, 1);
    ASSERT_TRUE(fifos[2]->Write(&buffer));
    EXPECT_EQ(3, poller.MultiPoll(&members, 1000));
    ASSERT_TRUE(fifos[1]->Write(&buffer));
    EXPECT_EQ(2, poller.MultiPoll(&members, 1000));

    members.push_back({-1, POLLIN});
    EXPECT_EQ(-1, poller.MultiPoll(&members, 0));
    EXPECT_EQ(EINVAL, poller.GetErrorCode());
}

TEST_F(FileTest, HangUpAloneIsNotReadiness)
{
    std::string path = m_Tree.Path("hup");
    ASSERT_EQ(0, mkfifo(path.c_str(), 0600));
    COSSLinuxFile reader(path.c_str(), O_RDONLY | O_NONBLOCK, 0);
    ASSERT_EQ(0, reader.GetErrorCode());
    int writer = open(path.c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(1, write(writer, "z", 1));
    close(writer);

    PollMembers_T members = {{reader.GetFileDescriptor(), POLLIN}};
    EXPECT_EQ(1, reader.MultiPoll(&members, 1000)) << "data before the hang-up is still ready";
    EXPECT_EQ(1, reader.Poll(POLLIN, 1000));
    uint8_t byte = 0;
    Buffer_Bytes_T buffer(&byte, 1);
    ASSERT_TRUE(reader.Read(&buffer));

    EXPECT_EQ(-1, reader.MultiPoll(&members, 1000));
    EXPECT_EQ(EPIPE, reader.GetErrorCode());
    EXPECT_EQ(-1, reader.Poll(POLLIN, 1000));
    EXPECT_EQ(EPIPE, reader.GetErrorCode());
}

TEST_F(FileTest, IoctlFailsOnlyOnMinusOne)
{
    std::string path = m_Tree.Path("ioctl");
    ASSERT_EQ(0, mkfifo(path.c_str(), 0600));
    COSSLinuxFile fifo(path.c_str(), PIPE_FLAGS, 0);
    ASSERT_EQ(0, fifo.GetErrorCode());
    uint8_t bytes[3] = {1, 2, 3};
    Buffer_Bytes_T buffer(bytes, 3);
    ASSERT_TRUE(fifo.Write(&buffer));
    int pending = 0;
    EXPECT_TRUE(fifo.Ioctl(FIONREAD, &pending));
    EXPECT_EQ(3, pending);

    std::string plain = m_Tree.WriteFile("plain", "x");
    COSSLinuxFile file(plain.c_str(), READ_FLAGS, 0);
    int unused = 0;
    EXPECT_FALSE(file.Ioctl(TIOCGWINSZ, &unused));
    EXPECT_EQ(ENOTTY, file.GetErrorCode());
}

}

namespace
{

const int KEPT_WRITE_FLAGS = O_WRONLY | O_NONBLOCK | O_NOFOLLOW | OSS_REGULAR_FILE_ONLY | OSS_KEEP_OPEN;

// Writes Text over the start of Path as an object that keeps its descriptor.
bool WriteKept(const std::string& Path, const std::string& Text)
{
    COSSLinuxFile file(Path.c_str(), KEPT_WRITE_FLAGS, 0);
    Buffer_Bytes_T buffer(reinterpret_cast<uint8_t*>(const_cast<char*>(Text.data())), Text.size());
    return file.GetErrorCode() == 0 && file.Write(&buffer) && buffer.size() == Text.size();
}

const int KEPT_READ_FLAGS = O_RDONLY | O_NONBLOCK | O_NOFOLLOW | OSS_REGULAR_FILE_ONLY | OSS_KEEP_OPEN;

// What an object that keeps its descriptor reads from the start of Path
// (at most 64 bytes); "refused" where its open or read failed.
std::string ReadKept(const std::string& Path)
{
    COSSLinuxFile file(Path.c_str(), KEPT_READ_FLAGS, 0);
    uint8_t bytes[64] = {};
    Buffer_Bytes_T buffer(bytes, sizeof(bytes));
    if (file.GetErrorCode() != 0 || !file.Read(&buffer))
    {
        return "refused";
    }
    return std::string(reinterpret_cast<const char*>(bytes), buffer.size());
}

class KeptFileTest : public FileTest
{
protected:
    void SetUp() override { KeptDescriptors::CloseAll(); }
    void TearDown() override
    {
        FileFaults::Disarm();
        KeptDescriptors::CloseAll();
    }
};

}

// A record read or written again soon goes through the descriptor its
// last reader or writer kept: each reads or writes the file its path names
// now, from its start, whatever became of the one kept.
TEST_F(KeptFileTest, EachReaderAndWriterMeetsWhatThePathNamesNowFromItsStart)
{
    const struct
    {
        const char* m_Name;
        std::function<void(vxtest::TempTree&, const std::string&)> m_Meanwhile;
        const char* m_Read;  // what the next reader reads
    } CASES[] = {
        {"left alone", [](vxtest::TempTree&, const std::string&) {}, "First"},
        {"written in place", [](vxtest::TempTree& Tree, const std::string&) { Tree.WriteFile("kept.bin", "Fir"); },
         "Fir"},
        {"removed and made again",
         [](vxtest::TempTree& Tree, const std::string& Path) {
             ::unlink(Path.c_str());
             Tree.WriteFile("kept.bin", "other");
         },
         "other"},
        {"replaced by a rename",
         [](vxtest::TempTree& Tree, const std::string& Path) {
             ASSERT_EQ(0, ::rename(Tree.WriteFile("new.bin", "renamed").c_str(), Path.c_str()));
         },
         "renamed"},
        {"removed", [](vxtest::TempTree&, const std::string& Path) { ::unlink(Path.c_str()); }, "refused"},
    };
    for (const auto& row : CASES)
    {
        for (const bool reader : {true, false})
        {
            SCOPED_TRACE(std::string(row.m_Name) + (reader ? ", a reader's" : ", a writer's"));
            const std::string path = m_Tree.WriteFile("kept.bin", "first");
            EXPECT_TRUE(WriteKept(path, "FIRST"));
            EXPECT_TRUE(WriteKept(path, "First"));
            if (reader)
            {
                KeptDescriptors::CloseAll();
                EXPECT_EQ("First", ReadKept(path));
                EXPECT_EQ("First", ReadKept(path));
            }
            EXPECT_EQ(1u, KeptDescriptors::Count());
            row.m_Meanwhile(m_Tree, path);
            if (reader)
            {
                EXPECT_EQ(row.m_Read, ReadKept(path));
            }
            else
            {
                // Written over the start of what is there; nothing is made
                // where the record went.
                const bool there = std::string(row.m_Read) != "refused";
                EXPECT_EQ(there, WriteKept(path, "third"));
                if (there)
                {
                    EXPECT_EQ("third", m_Tree.ReadFile("kept.bin").substr(0, 5));
                }
                EXPECT_EQ(there, m_Tree.Exists("kept.bin"));
            }
            ::unlink(path.c_str());
            KeptDescriptors::CloseAll();
        }
    }
}

// Between its readers or writers a kept descriptor holds no lock: another
// process writes and reads the file as if none were kept; and a lock met
// through a kept descriptor refuses its object as any open's would (a
// reader's by a writer, a writer's by a reader).
TEST_F(KeptFileTest, AKeptDescriptorKeepsNobodyOut)
{
    for (const bool reader : {true, false})
    {
        SCOPED_TRACE(reader ? "kept by a reader" : "kept by a writer");
        KeptDescriptors::CloseAll();
        const std::string path = m_Tree.WriteFile("kept.bin", "first");
        if (reader)
        {
            EXPECT_EQ("first", ReadKept(path));
        }
        else
        {
            EXPECT_TRUE(WriteKept(path, "first"));
        }
        ASSERT_EQ(1u, KeptDescriptors::Count());
        EXPECT_EQ(0, OpenInChild(path, WRITE_FLAGS));
        EXPECT_EQ(0, OpenInChild(path, READ_FLAGS));
        ExpectNothingHeldOrParked(path);
        {
            vxtest::LockHolder other(path, reader ? vxtest::LockHolder::WRITE_LOCK : vxtest::LockHolder::READ_LOCK);
            ASSERT_TRUE(other.Held());
            COSSLinuxFile refused(path.c_str(), reader ? KEPT_READ_FLAGS : KEPT_WRITE_FLAGS, 0);
            EXPECT_EQ(OSS_FILE_LOCKED, refused.GetErrorCode());
        }
        if (reader)
        {
            EXPECT_EQ("first", ReadKept(path));
        }
        else
        {
            EXPECT_TRUE(WriteKept(path, "First"));
            EXPECT_EQ("First", m_Tree.ReadFile("kept.bin"));
        }
    }
}

// A descriptor of a removed file still holds its room: none is kept once
// unused for its time, nor while the file layer's seam is armed (a test's
// failures and power cuts then meet every open).
TEST_F(KeptFileTest, NothingIsKeptPastItsTimeNorWhileTheSeamIsArmed)
{
    const std::string path = m_Tree.WriteFile("kept.bin", "first");
    FileFaults::Arm(FileFaults::LINK, 1000, EIO);
    EXPECT_TRUE(WriteKept(path, "FIRST"));
    EXPECT_EQ(0u, KeptDescriptors::Count());
    FileFaults::Disarm();
    EXPECT_TRUE(WriteKept(path, "First"));
    EXPECT_EQ(1u, KeptDescriptors::Count());
    ::unlink(path.c_str());
    std::this_thread::sleep_for(std::chrono::milliseconds(KeptDescriptors::KEEP_MS + 100));
    EXPECT_EQ(1u, KeptDescriptors::Count());
    KeptDescriptors::Expire();
    EXPECT_EQ(0u, KeptDescriptors::Count());
}

// A process short of descriptors (a low RLIMIT_NOFILE) lets those it keeps
// for speed go as an open or a socket fails for want of one, and makes it
// again: no record operation nor socket is refused while kept descriptors
// could be given back. With none kept and none free, a socket is refused
// with EMFILE and the object says so. The process has made and ended a
// socket before, as a task does at its start: the sanitizer's check of an
// object's type opens a pipe the first time it meets the type, and with no
// descriptor free it would report any object of a type it has not met yet
// as one with an invalid vptr, whatever the code.
TEST_F(KeptFileTest, AProcessShortOfDescriptorsGivesBackThoseItKeeps)
{
    const int ran = vxtest::RunInChild([this]() -> int {
        {
            std::unique_ptr<IOSSNetwork> met(new COSSLinuxNetwork(AF_INET, SOCK_DGRAM, 0, NETWORK_INTERFACE_LOOPBACK));
            if (met->GetErrorCode() != 0)
            {
                return 3;
            }
        }
        const int records = 40;
        std::vector<std::string> paths;
        for (int i = 0; i < records; ++i)
        {
            paths.push_back(m_Tree.WriteFile("record" + std::to_string(i) + ".bin", "first"));
        }
        // Room for a few descriptors beyond those open now: a new one
        // takes the lowest free number, which the limit bounds.
        int limit = 0;
        for (int free = 0; free < 6; ++limit)
        {
            free += ::fcntl(limit, F_GETFD) == -1 ? 1 : 0;
        }
        const struct rlimit low = {static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
        if (::setrlimit(RLIMIT_NOFILE, &low) != 0)
        {
            return 2;
        }
        int failed = 0;
        size_t mostKept = 0;
        for (int pass = 0; pass < 2; ++pass)
        {
            for (const std::string& path : paths)
            {
                failed += WriteKept(path, pass == 0 ? "FIRST" : "First") ? 0 : 1;
                mostKept = std::max(mostKept, KeptDescriptors::Count());
            }
        }
        EXPECT_EQ(0, failed) << "record operations refused for want of descriptors";
        EXPECT_GT(mostKept, 1u) << "nothing was kept to give back";
        // Every descriptor not kept taken: the socket, and the list of
        // interfaces it reads, have only kept ones' places to take. Those
        // the last writes kept are normally still kept now (each goes
        // after a second unused); where a machine's pause let them go
        // meanwhile, there is nothing to give back and nothing to check.
        std::vector<int> taken;
        for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
        {
            taken.push_back(fd);
        }
        if (KeptDescriptors::Count() >= 2)
        {
            std::unique_ptr<IOSSNetwork> socket(new COSSLinuxNetwork(AF_INET, SOCK_DGRAM, 0, NETWORK_INTERFACE_LOOPBACK));
            EXPECT_EQ(0, socket->GetErrorCode()) << "a socket refused while descriptors were kept";
        }
        // One place free, which the socket takes: the list of interfaces it
        // reads has only kept ones' places to take.
        for (int fd : taken)
        {
            ::close(fd);
        }
        taken.clear();
        EXPECT_TRUE(WriteKept(paths[0], "First"));
        EXPECT_TRUE(WriteKept(paths[1], "First"));
        for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
        {
            taken.push_back(fd);
        }
        if (!taken.empty() && KeptDescriptors::Count() >= 1)
        {
            ::close(taken.back());
            taken.pop_back();
            std::unique_ptr<IOSSNetwork> socket(new COSSLinuxNetwork(AF_INET, SOCK_DGRAM, 0, NETWORK_INTERFACE_LOOPBACK));
            EXPECT_EQ(0, socket->GetErrorCode()) << "a socket's interface list refused while descriptors were kept";
        }
        // None kept, none free.
        KeptDescriptors::CloseAll();
        for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
        {
            taken.push_back(fd);
        }
        {
            std::unique_ptr<IOSSNetwork> refused(new COSSLinuxNetwork(AF_INET, SOCK_DGRAM, 0, NETWORK_INTERFACE_LOOPBACK));
            EXPECT_EQ(EMFILE, refused->GetErrorCode());
            EXPECT_EQ(-1, refused->GetFileDescriptor());
        }
        for (int fd : taken)
        {
            ::close(fd);
        }
        return ::testing::Test::HasFailure() ? 1 : 0;
    });
    EXPECT_EQ(0, ran);
}

// On the tests' flash (a FUSE file system) a kept descriptor of a file that
// was replaced meanwhile answers ESTALE: its writer opens the path afresh,
// never refused.
TEST_F(KeptFileTest, AKeptDescriptorOfAStaleFileIsOpenedAfresh)
{
    const std::string unavailable = vxtest::Flash::Unavailable();
    if (!unavailable.empty())
    {
        GTEST_SKIP() << unavailable;
    }
    vxtest::Flash flash;
    ASSERT_EQ("", flash.Mount(m_Tree.MakeDir("backing"), m_Tree.MakeDir("flash")));
    const std::string path = m_Tree.WriteFile("flash/kept.bin", "first");
    for (const bool reader : {true, false})
    {
        SCOPED_TRACE(reader ? "kept by a reader" : "kept by a writer");
        KeptDescriptors::CloseAll();
        EXPECT_TRUE(WriteKept(path, "First"));
        if (reader)
        {
            KeptDescriptors::CloseAll();
            EXPECT_EQ("First", ReadKept(path));
        }
        ASSERT_EQ(1u, KeptDescriptors::Count());
        ASSERT_EQ(0, ::rename(m_Tree.WriteFile("flash/new.bin", "other").c_str(), path.c_str()));
        if (reader)
        {
            EXPECT_EQ("other", ReadKept(path));
        }
        else
        {
            EXPECT_TRUE(WriteKept(path, "third"));
            EXPECT_EQ("third", m_Tree.ReadFile("flash/kept.bin"));
        }
    }
    KeptDescriptors::CloseAll();
}
