// The record tree copy of the database backups on real files, FIFOs,
// sockets and links in a temporary tree.

#include "FileFaults.h"
#include "FileReplace.h"
#include "FileTreeOperations.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace
{

using FileTreeOperations::CopyRecordTree;
using FileTreeOperations::PRIVATE_DESTINATION;
using FileTreeOperations::RecordCopy_T;
using FileTreeOperations::RecordDestination_T;
using FileTreeOperations::SHARED_DESTINATION;

const RecordDestination_T DESTINATIONS[] = {PRIVATE_DESTINATION, SHARED_DESTINATION};

const char* NameOf(RecordDestination_T Destination)
{
    return Destination == PRIVATE_DESTINATION ? "private destination" : "shared destination";
}

class RecordTreeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_Tree.MakeDir("from/SystemData");
        m_Tree.WriteFile("outside", "not a record");
    }

    // A fresh destination tree, with its one record directory, for each row.
    void ClearDestination()
    {
        ASSERT_EQ(0, FileTreeOperations::RemoveTree(m_Tree.Path("to").c_str()));
        m_Tree.MakeDir("to/SystemData");
    }

    int Copy(RecordDestination_T Destination, RecordCopy_T* Result)
    {
        return CopyRecordTree(m_Tree.Path("from").c_str(), m_Tree.Path("to").c_str(), Destination, Result);
    }

    // Skipped, relative to the tree, in order.
    std::vector<std::string> Skipped(const RecordCopy_T& Copy) const
    {
        std::vector<std::string> skipped;
        for (const std::string& path : Copy.m_Skipped)
        {
            skipped.push_back(path.substr(m_Tree.Root().size() + 1));
        }
        std::sort(skipped.begin(), skipped.end());
        return skipped;
    }

    ino_t InodeOf(const std::string& Relative) const
    {
        struct stat st;
        EXPECT_EQ(0, ::lstat(m_Tree.Path(Relative).c_str(), &st)) << Relative;
        return st.st_ino;
    }

    vxtest::TempTree m_Tree;
};

// A record held under its write lock lets it go and keeps its descriptor;
// taken again, the lock is held on that file only where the path still
// names it, whatever became of it meanwhile, and keeps every other process
// out while held (none while let go).
TEST(HeldRecordLockTest, ALockTakenAgainMeetsWhatBecameOfItsFileMeanwhile)
{
    const struct
    {
        const char* m_Name;
        std::function<void(vxtest::TempTree&)> m_Meanwhile;
        int m_Retaken;
        off_t m_Size;  // where retaken
    } cases[] = {
        {"left alone", [](vxtest::TempTree&) {}, 0, 5},
        {"written in place, longer",
         [](vxtest::TempTree& Tree) { Tree.WriteFile("record", "written in place"); }, 0, 16},
        {"replaced by a rename",
         [](vxtest::TempTree& Tree) {
             ASSERT_EQ(0, ::rename(Tree.WriteFile("new", "other").c_str(), Tree.Path("record").c_str()));
         },
         ENOENT, 0},
        {"removed", [](vxtest::TempTree& Tree) { ASSERT_EQ(0, ::unlink(Tree.Path("record").c_str())); }, ENOENT, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.m_Name);
        vxtest::TempTree tree;
        const std::string path = tree.WriteFile("record", "first");
        FileTreeOperations::HeldRecordLock held;
        struct stat now;
        ASSERT_EQ(0, held.Take(path, now));
        EXPECT_FALSE(vxtest::LockHolder(path, vxtest::LockHolder::WRITE_LOCK).Held());
        ASSERT_EQ(0, held.LetGo());
        {
            vxtest::LockHolder other(path, vxtest::LockHolder::WRITE_LOCK);
            EXPECT_TRUE(other.Held()) << "the lock let go still held";
            // Held by another: not taken, and the descriptor stays for a later try.
            EXPECT_EQ(EAGAIN, held.Retake(now));
        }
        c.m_Meanwhile(tree);
        ASSERT_EQ(c.m_Retaken, held.Retake(now));
        if (c.m_Retaken == 0)
        {
            EXPECT_EQ(c.m_Size, now.st_size);
            EXPECT_FALSE(vxtest::LockHolder(path, vxtest::LockHolder::WRITE_LOCK).Held());
        }
        else if (::access(path.c_str(), F_OK) == 0)
        {
            EXPECT_TRUE(vxtest::LockHolder(path, vxtest::LockHolder::WRITE_LOCK).Held());
        }
        EXPECT_EQ(0, held.Release());
        EXPECT_EQ(EBADF, held.Retake(now));
    }
}

// Regular files are copied (modes and times kept); links, FIFOs, sockets
// and directories inside record directories are named and left out, never
// followed or opened; names beginning with '.' are no records and are left
// out silently.
TEST_F(RecordTreeTest, OnlyRegularFilesAreCopiedAndTheRestIsNamed)
{
    m_Tree.WriteFile("from/SystemData/Record.bin", "record");
    ASSERT_EQ(0, ::chmod(m_Tree.Path("from/SystemData/Record.bin").c_str(), 0604));
    const struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(0, ::utimensat(AT_FDCWD, m_Tree.Path("from/SystemData/Record.bin").c_str(), times, 0));
    m_Tree.WriteFile("from/Top.bin", "top");
    m_Tree.WriteFile("from/.hidden", "hidden");
    m_Tree.WriteFile("from/SystemData/.Record.bin.a1b2c3", "left by a power cut");
    m_Tree.MakeDir("from/SystemData/Inner.bin");
    m_Tree.WriteFile("from/SystemData/Inner.bin/deep", "deep");
    ASSERT_EQ(0, ::symlink(m_Tree.Path("outside").c_str(), m_Tree.Path("from/SystemData/Link.bin").c_str()));
    ASSERT_EQ(0, ::symlink(m_Tree.Path("from/SystemData").c_str(), m_Tree.Path("from/LinkedDir").c_str()));
    ASSERT_EQ(0, ::mkfifo(m_Tree.Path("from/SystemData/Fifo.bin").c_str(), 0600));
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    struct sockaddr_un address;
    std::memset(&address, 0, sizeof(address));
    address.sun_family = AF_UNIX;
    const std::string socketPath = m_Tree.Path("from/SystemData/Socket.bin");
    ASSERT_LT(socketPath.size(), sizeof(address.sun_path));
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    ASSERT_EQ(0, ::bind(listener, reinterpret_cast<const struct sockaddr*>(&address), sizeof(address)));

    for (RecordDestination_T destination : DESTINATIONS)
    {
        SCOPED_TRACE(NameOf(destination));
        ClearDestination();
        RecordCopy_T copy;
        EXPECT_EQ(0, Copy(destination, &copy));
        const std::map<std::string, char> expected = {
            {"SystemData", 'd'}, {"SystemData/Record.bin", 'f'}, {"Top.bin", 'f'}};
        EXPECT_EQ(expected, vxtest::EntryKinds(m_Tree.Path("to")));
        EXPECT_EQ("record", m_Tree.ReadFile("to/SystemData/Record.bin"));
        struct stat st;
        ASSERT_EQ(0, ::stat(m_Tree.Path("to/SystemData/Record.bin").c_str(), &st));
        EXPECT_EQ(0604u, st.st_mode & 07777);
        EXPECT_EQ(1000000000, st.st_mtime);
        EXPECT_EQ(2u, copy.m_Written);
        const std::vector<std::string> skipped = {"from/LinkedDir", "from/SystemData/Fifo.bin",
                                                  "from/SystemData/Inner.bin", "from/SystemData/Link.bin",
                                                  "from/SystemData/Socket.bin"};
        EXPECT_EQ(skipped, Skipped(copy));
    }
    ::close(listener);
    EXPECT_EQ("not a record", m_Tree.ReadFile("outside"));
}

// Into a tree that other processes use, an existing file is rewritten in
// place: the file a reader holds open gets the new record (never a file
// renamed over it, which the reader and its lock would no longer see). A
// private destination gets whole new files.
TEST_F(RecordTreeTest, OnlyASharedDestinationIsRewrittenInPlace)
{
    m_Tree.WriteFile("from/SystemData/Record.bin", "new record");
    for (RecordDestination_T destination : DESTINATIONS)
    {
        SCOPED_TRACE(NameOf(destination));
        ClearDestination();
        m_Tree.WriteFile("to/SystemData/Record.bin", "old record, longer than the new one");
        const ino_t before = InodeOf("to/SystemData/Record.bin");
        const int held = ::open(m_Tree.Path("to/SystemData/Record.bin").c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(held, 0);
        RecordCopy_T copy;
        EXPECT_EQ(0, Copy(destination, &copy));
        EXPECT_EQ(1u, copy.m_Written);
        EXPECT_EQ("new record", m_Tree.ReadFile("to/SystemData/Record.bin"));
        char seen[64] = {0};
        EXPECT_LT(0, ::pread(held, seen, sizeof(seen) - 1, 0));
        ::close(held);
        const bool shared = destination == SHARED_DESTINATION;
        EXPECT_EQ(shared, before == InodeOf("to/SystemData/Record.bin"));
        EXPECT_EQ(shared ? "new record" : "old record, longer than the new one", std::string(seen));
    }
}

// What stands where a record file is copied to: a private destination (a
// backup) replaces anything; a shared one replaces a link, FIFO or socket
// (without following or opening it) but keeps a directory and names it.
TEST_F(RecordTreeTest, WhatStandsInAFilesPlace)
{
    m_Tree.WriteFile("from/SystemData/Record.bin", "record");
    const std::string place = "to/SystemData/Record.bin";
    struct Row
    {
        const char* m_Standing;
        RecordDestination_T m_Destination;
        char m_After;
        bool m_Named;
    };
    const Row rows[] = {
        {"link", PRIVATE_DESTINATION, 'f', false},      {"link", SHARED_DESTINATION, 'f', false},
        {"fifo", PRIVATE_DESTINATION, 'f', false},      {"fifo", SHARED_DESTINATION, 'f', false},
        {"directory", PRIVATE_DESTINATION, 'f', false}, {"directory", SHARED_DESTINATION, 'd', true},
        // A second name of another file: replaced, never written through.
        {"hard link", PRIVATE_DESTINATION, 'f', false}, {"hard link", SHARED_DESTINATION, 'f', false},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(std::string(row.m_Standing) + " in the " + NameOf(row.m_Destination));
        ClearDestination();
        const std::string standing = row.m_Standing;
        if (standing == "directory")
        {
            m_Tree.MakeDir(place);
            m_Tree.WriteFile(place + "/inside", "inside");
        }
        else
        {
            ASSERT_EQ(0, vxtest::PlantEntry(standing, m_Tree.Path("outside"), m_Tree.Path(place)));
        }
        RecordCopy_T copy;
        EXPECT_EQ(0, Copy(row.m_Destination, &copy));
        EXPECT_EQ(row.m_After, vxtest::EntryKinds(m_Tree.Path("to"))["SystemData/Record.bin"]);
        EXPECT_EQ(row.m_Named ? std::vector<std::string>{place} : std::vector<std::string>{}, Skipped(copy));
        EXPECT_EQ(row.m_Named ? 0u : 1u, copy.m_Written);
        if (row.m_After == 'f')
        {
            EXPECT_EQ("record", m_Tree.ReadFile(place));
        }
        EXPECT_EQ("not a record", m_Tree.ReadFile("outside"));
    }
}

// A backup cut off by a power cut at any step: each file it holds is its
// older or its newer self, whole (a file's copy is fsynced before it is
// renamed into place, and named for good only once its directory is);
// once the copy returned, every file is the newer one after a cut.
TEST_F(RecordTreeTest, APowerCutLeavesEachBackupFileOldOrNew)
{
    const std::map<std::string, std::string> older = {{"SystemData/A.bin", std::string(300, 'a')},
                                                      {"SystemData/B.bin", "b"}};
    const std::map<std::string, std::string> newer = {{"SystemData/A.bin", std::string(5000, 'A')},
                                                      {"SystemData/B.bin", "BB"},
                                                      {"SystemData/C.bin", std::string(70, 'C')}};
    for (const auto& file : newer)
    {
        m_Tree.WriteFile("from/" + file.first, file.second);
    }
    const std::string spare = m_Tree.Path("spare");
    const std::string done = m_Tree.Path("done");
    for (unsigned step = 1;; ++step)
    {
        ASSERT_LT(step, 200u) << "the copy never got through";
        ClearDestination();
        ::unlink(done.c_str());
        for (const auto& file : older)
        {
            m_Tree.WriteFile("to/" + file.first, file.second);
        }
        const int status = vxtest::RunInChild([&] {
            FileFaults::ArmPowerCut(step);
            if (Copy(PRIVATE_DESTINATION, nullptr) != 0)
            {
                return 1;
            }
            // Said outside the file layer, which the cut does not reach;
            // then the cut right after the copy returned.
            ::close(::open(done.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
            FileFaults::ArmPowerCut(1);
            FileFaults::Unlink(spare.c_str());
            return 2;
        });
        ASSERT_EQ(FileFaults::POWER_CUT_EXIT_CODE, status) << "cut at " << step;
        const bool returned = ::access(done.c_str(), F_OK) == 0;
        // The backups' owner starts: what the cut left of a copy under way
        // (its temporary, whole or empty) goes.
        FileIO::RemoveTemporaries(m_Tree.Path("to"), FileIO::TEMPORARIES_IN_TREE);
        std::map<std::string, std::string> now;
        for (const auto& entry : vxtest::EntryKinds(m_Tree.Path("to")))
        {
            if (entry.second == 'f')
            {
                now[entry.first] = m_Tree.ReadFile("to/" + entry.first);
            }
        }
        if (returned)
        {
            EXPECT_EQ(newer, now) << "the backup that returned is not on disk";
            break;
        }
        for (const auto& file : now)
        {
            const bool isOlder = older.count(file.first) != 0 && older.at(file.first) == file.second;
            const bool isNewer = newer.count(file.first) != 0 && newer.at(file.first) == file.second;
            EXPECT_TRUE(isOlder || isNewer) << "cut at " << step << ": " << file.first << " holds "
                                            << file.second.size() << " bytes";
        }
    }
}

// A copy of one file, as the factory's foreground copy: the source is
// opened as a path from outside (a link or a FIFO is refused, never
// followed or waited on) and the destination replaced whole (what stands
// there is replaced as a name, never written through).
TEST(CopyOneFileTest, TheSourceIsNeverFollowedAndTheDestinationNeverWrittenThrough)
{
    struct Row
    {
        const char* m_Name;
        const char* m_Source;  // "file", "link", "fifo"
        const char* m_Destination;  // "nothing", "file", "link", "hard link", "fifo"
        int m_Result;
    } rows[] = {
        {"a file over nothing", "file", "nothing", 0},
        {"a file over a file", "file", "file", 0},
        {"a file over a link", "file", "link", 0},
        {"a file over a hard link", "file", "hard link", 0},
        {"a file over a FIFO", "file", "fifo", 0},
        {"a link as the source", "link", "nothing", ELOOP},
        {"a FIFO as the source", "fifo", "nothing", EINVAL},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.m_Name);
        vxtest::TempTree tree;
        const std::string outside = tree.WriteFile("outside", "kept");
        const std::string from = tree.Path("from");
        const std::string to = tree.Path("to");
        const std::string source = row.m_Source;
        if (source == "file")
        {
            tree.WriteFile("from", "copied");
        }
        else
        {
            ASSERT_EQ(0, vxtest::PlantEntry(source, outside, from));
        }
        const std::string destination = row.m_Destination;
        if (destination == "file")
        {
            tree.WriteFile("to", "older");
        }
        else if (destination != "nothing")
        {
            ASSERT_EQ(0, vxtest::PlantEntry(destination, outside, to));
        }
        const int result = vxtest::RunInChild([&] {
            ::alarm(60);  // a blocked open ends the child with a signal
            return FileTreeOperations::CopyOneFile(from.c_str(), to.c_str());
        });
        EXPECT_EQ(row.m_Result, result);
        EXPECT_EQ("kept", tree.ReadFile("outside"));
        if (row.m_Result == 0)
        {
            EXPECT_EQ('f', vxtest::EntryKinds(tree.Root())["to"]);
            EXPECT_EQ("copied", tree.ReadFile("to"));
        }
        for (const auto& entry : vxtest::EntryKinds(tree.Root()))
        {
            EXPECT_NE('.', entry.first[0]) << entry.first << ": a temporary left";
        }
        EXPECT_EQ(destination != "nothing" || row.m_Result == 0, vxtest::EntryKinds(tree.Root()).count("to") != 0);
    }
}

// A copy that runs out of room (a file size limit of 0 in a child here)
// leaves every destination file as it was: an existing one keeps its
// contents and length, a missing one stays missing, no temporary file
// stays behind and a record directory made for nothing is removed again.
TEST_F(RecordTreeTest, AFailedCopyLeavesItsDestinationAsItWas)
{
    m_Tree.WriteFile("from/SystemData/Grown.bin", std::string(3 * 4096 + 100, 'g'));
    m_Tree.WriteFile("from/SystemData/New.bin", "new");
    m_Tree.MakeDir("from/NewDir");
    m_Tree.WriteFile("from/NewDir/New.bin", "new");
    for (RecordDestination_T destination : DESTINATIONS)
    {
        SCOPED_TRACE(NameOf(destination));
        ClearDestination();
        m_Tree.WriteFile("to/SystemData/Grown.bin", "small");
        const std::map<std::string, char> before = vxtest::EntryKinds(m_Tree.Path("to"));
        const std::function<int()> overTheLimit = [&]() -> int {
            ::signal(SIGXFSZ, SIG_IGN);
            struct rlimit limit;
            ::getrlimit(RLIMIT_FSIZE, &limit);
            limit.rlim_cur = 0;
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
            {
                return 2;
            }
            RecordCopy_T copy;
            EXPECT_EQ(EFBIG, Copy(destination, &copy));
            EXPECT_EQ(0u, copy.m_Written);
            return ::testing::Test::HasFailure() ? 1 : 0;
        };
        EXPECT_EQ(0, vxtest::RunInChild(overTheLimit));
        EXPECT_EQ(before, vxtest::EntryKinds(m_Tree.Path("to")));
        EXPECT_EQ("small", m_Tree.ReadFile("to/SystemData/Grown.bin"));
    }
}


// A restore puts its files back all together or not at all: a failure at
// any step of making the copies (the room for each, its write, its sync)
// leaves every destination as it was and no copy beside them; once made,
// each copy goes over its destination only if that is still what was
// planned: a destination written since, made where nothing stood, or held
// under its writer's lock, stays as it stands.
TEST_F(RecordTreeTest, ARestorePutsItsFilesBackAllTogetherOrNotAtAll)
{
    using FileTreeOperations::RecordRestore_T;
    using FileTreeOperations::RecordRestoreResult_T;
    const char* const names[] = {"Written.bin", "Made.bin", "Held.bin", "Kept.bin", "Missing.bin"};
    const auto plan = [&]() {
        ClearDestination();
        std::vector<RecordRestore_T> records;
        for (const char* name : names)
        {
            m_Tree.WriteFile(std::string("from/SystemData/") + name, std::string("backup of ") + name);
            RecordRestore_T record;
            record.m_From = m_Tree.Path(std::string("from/SystemData/") + name);
            record.m_To = m_Tree.Path(std::string("to/SystemData/") + name);
            if (std::strcmp(name, "Made.bin") != 0 && std::strcmp(name, "Missing.bin") != 0)
            {
                m_Tree.WriteFile(std::string("to/SystemData/") + name, "as planned");
                record.m_Existed = ::lstat(record.m_To.c_str(), &record.m_Planned) == 0;
            }
            records.push_back(record);
        }
        return records;
    };
    const struct
    {
        FileFaults::Operation_T m_Operation;
        unsigned int m_Nth;
        int m_Error;
    } failures[] = {
        {FileFaults::OPEN, 1, ENOSPC},  {FileFaults::OPEN, 5, ENOSPC}, {FileFaults::WRITE, 3, ENOSPC},
        {FileFaults::WRITE, 5, EFBIG},  {FileFaults::FSYNC, 2, EIO},
    };
    for (const auto& failure : failures)
    {
        SCOPED_TRACE(std::to_string(failure.m_Operation) + " " + std::to_string(failure.m_Nth));
        const std::vector<RecordRestore_T> records = plan();
        const std::map<std::string, char> before = vxtest::EntryKinds(m_Tree.Path("to"));
        RecordRestoreResult_T result;
        FileFaults::Arm(failure.m_Operation, failure.m_Nth, failure.m_Error);
        EXPECT_EQ(failure.m_Error, FileTreeOperations::RestoreRecordFiles(records, &result));
        EXPECT_TRUE(FileFaults::Fired());
        FileFaults::Disarm();
        EXPECT_TRUE(result.m_Placed.empty());
        EXPECT_EQ(before, vxtest::EntryKinds(m_Tree.Path("to")));
        EXPECT_EQ("as planned", m_Tree.ReadFile("to/SystemData/Kept.bin"));
    }

    const std::vector<RecordRestore_T> records = plan();
    // After the plan: a display's change, a record made from defaults, and
    // a writer that holds its lock.
    m_Tree.WriteFile("to/SystemData/Written.bin", "written since");
    m_Tree.WriteFile("to/SystemData/Made.bin", "made since");
    vxtest::LockHolder writer(m_Tree.Path("to/SystemData/Held.bin"), vxtest::LockHolder::WRITE_LOCK);
    ASSERT_TRUE(writer.Held());
    RecordRestoreResult_T result;
    EXPECT_EQ(0, FileTreeOperations::RestoreRecordFiles(records, &result));
    const std::map<std::string, std::string> expected = {
        {"Written.bin", "written since"},       {"Made.bin", "made since"}, {"Held.bin", "as planned"},
        {"Kept.bin", "backup of Kept.bin"}, {"Missing.bin", "backup of Missing.bin"},
    };
    for (const auto& file : expected)
    {
        EXPECT_EQ(file.second, m_Tree.ReadFile("to/SystemData/" + file.first)) << file.first;
    }
    EXPECT_EQ(2u, result.m_Placed.size());
    EXPECT_EQ(3u, result.m_Changed.size());
    EXPECT_EQ(expected.size(), vxtest::EntryKinds(m_Tree.Path("to/SystemData")).size());  // no copy left beside
}
}

namespace
{

// A file moved only where nothing stands, as the recorder stores its
// recordings: whatever stands at the destination (a file, a second name of
// one, a link, a FIFO, a directory) keeps the move from happening (EEXIST)
// and stays as it is, the source with it; a move that happens is durable,
// within one file system and across two.
TEST(MoveFileWhereNothingIsTest, WhatStandsAtTheDestinationStaysAndTheSourceWithIt)
{
    char shmPattern[] = "/dev/shm/vxmove.XXXXXX";
    struct stat shm;
    const bool otherFileSystem = ::stat("/dev/shm", &shm) == 0 && ::mkdtemp(shmPattern) != nullptr;
    for (const bool across : {false, true})
    {
        if (across && !otherFileSystem)
        {
            continue;  // no second file system to move across
        }
        for (const std::string kind : {"nothing", "file", "hard link", "link", "fifo", "directory"})
        {
            if (across && kind == "hard link")
            {
                continue;  // no second name across file systems
            }
            SCOPED_TRACE(std::string(across ? "across file systems, " : "") + kind);
            vxtest::TempTree tree;
            const std::string outside = tree.WriteFile("outside", "kept");
            const std::string from = tree.WriteFile("recording.tmp", "recorded");
            const std::string spare = tree.WriteFile("spare", "");
            const std::string to = (across ? std::string(shmPattern) : tree.Root()) + "/stored.rec";
            if (kind == "file")
            {
                ASSERT_EQ(0, FileTreeOperations::CopyOneFile(outside.c_str(), to.c_str()));
            }
            else if (kind != "nothing")
            {
                ASSERT_EQ(0, vxtest::PlantEntry(kind, outside, to));
            }
            const int expected = kind == "nothing" ? 0 : EEXIST;
            const int status = vxtest::RunInChild([&] {
                // Every step of the move is followed (the cut never comes
                // during it), so what it left undurable is lost at the cut.
                FileFaults::ArmPowerCut(UINT_MAX);
                if (FileTreeOperations::MoveFileWhereNothingIs(from.c_str(), to.c_str()) != expected)
                {
                    return 1;
                }
                // What the move made must outlast a power cut right after it.
                FileFaults::ArmPowerCut(1);
                FileFaults::Unlink(spare.c_str());
                return 2;
            });
            ASSERT_EQ(FileFaults::POWER_CUT_EXIT_CODE, status);
            EXPECT_EQ("kept", tree.ReadFile("outside"));
            const std::map<std::string, char> here = vxtest::EntryKinds(tree.Root());
            if (kind == "nothing")
            {
                EXPECT_EQ(0u, here.count("recording.tmp"));
                std::string stored(16, '\0');
                const int fd = ::open(to.c_str(), O_RDONLY | O_CLOEXEC);
                ASSERT_GE(fd, 0);
                stored.resize(static_cast<size_t>(std::max<ssize_t>(0, ::read(fd, &stored[0], stored.size()))));
                ::close(fd);
                EXPECT_EQ("recorded", stored);
            }
            else
            {
                EXPECT_EQ("recorded", tree.ReadFile("recording.tmp"));
                struct stat st;
                ASSERT_EQ(0, ::lstat(to.c_str(), &st));
                EXPECT_EQ(kind == "file" || kind == "hard link", S_ISREG(st.st_mode));
            }
            for (const auto& entry : here)
            {
                EXPECT_NE('.', entry.first[0]) << entry.first << ": a temporary left";
            }
            EXPECT_EQ(0, FileTreeOperations::RemoveTree(to.c_str()));
        }
    }
    if (otherFileSystem)
    {
        EXPECT_EQ(0, FileTreeOperations::RemoveTree(shmPattern));
    }
}

}
