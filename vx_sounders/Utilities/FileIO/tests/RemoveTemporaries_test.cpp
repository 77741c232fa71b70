// The removal of what replacements left behind, as a directory's owner
// does it at its start: the layer's temporaries go, whole or empty; one that
// a live writer in another process is writing stays and is put in place
// after; nothing else that stands there is touched; a file's own
// temporaries only, where others share the directory; a tree, never through
// a link.

#include "FileFaults.h"
#include "FileReplace.h"
#include "SeamTest.h"
#include "WriterTables.h"

#include "LiveReplacement.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <set>
#include <string>

namespace
{

class RemoveTemporariesTest : public fileiotest::SeamTest
{
protected:
    // Names in Relative's directory (not below it), hidden ones included.
    std::set<std::string> Names(const std::string& Relative) const
    {
        std::set<std::string> names;
        DIR* dir = ::opendir(m_Tree.Path(Relative).c_str());
        while (const struct dirent* entry = dir != nullptr ? ::readdir(dir) : nullptr)
        {
            const std::string name = entry->d_name;
            if (name != "." && name != "..")
            {
                names.insert(name);
            }
        }
        if (dir != nullptr)
        {
            ::closedir(dir);
        }
        return names;
    }

    std::string m_Dir = m_Tree.MakeDir("dir");
};

TEST_F(RemoveTemporariesTest, AnOwnerRemovesWhatWasLeftAndKeepsWhatALiveWriterHolds)
{
    m_Tree.WriteFile("dir/record", "the older record");
    vxtest::LiveReplacement writer(m_Dir + "/record", "the newer record");
    const std::string held = writer.Temporary();
    ASSERT_FALSE(held.empty());
    const std::string heldName = held.substr(held.rfind('/') + 1);

    // What a cut leaves: the layer's temporaries, whole or empty.
    const std::set<std::string> left = {".record.Ab3xYz", ".Other.bin.000000", ".x.zzzzzz"};
    for (const std::string& name : left)
    {
        m_Tree.WriteFile("dir/" + name, name == ".Other.bin.000000" ? "" : "whole content");
    }
    // What is no temporary of the layer, or not a file: left as it is.
    const std::set<std::string> kept = {"record", ".hidden", ".record.abc12", ".record.abc-12", "..abcdef",
                                        "record.Ab3xYz", ".fifo.ABCDEF", ".dir.ABCDEF", ".link.ABCDEF"};
    for (const char* name : {".hidden", ".record.abc12", ".record.abc-12", "..abcdef", "record.Ab3xYz"})
    {
        m_Tree.WriteFile("dir/" + std::string(name), "not a temporary");
    }
    ASSERT_EQ(0, ::mkfifo((m_Dir + "/.fifo.ABCDEF").c_str(), 0600));
    m_Tree.MakeDir("dir/.dir.ABCDEF");
    m_Tree.WriteFile("dir/.dir.ABCDEF/.inner.ABCDEF", "below");
    ASSERT_EQ(0, ::symlink("record", (m_Dir + "/.link.ABCDEF").c_str()));

    // Told so one by one (a check of a tree for empty files asks it).
    for (const std::string& name : left)
    {
        EXPECT_TRUE(FileIO::IsLeftTemporary(m_Dir + "/" + name)) << name;
    }
    for (const std::string& name : kept)
    {
        EXPECT_FALSE(FileIO::IsLeftTemporary(m_Dir + "/" + name)) << name;
    }
    EXPECT_FALSE(FileIO::IsLeftTemporary(held));
    EXPECT_EQ(left.size(), FileIO::RemoveTemporaries(m_Dir, FileIO::TEMPORARIES_IN_DIRECTORY));

    std::set<std::string> expected = kept;
    expected.insert(heldName);
    EXPECT_EQ(expected, Names("dir"));
    EXPECT_EQ("below", Read("dir/.dir.ABCDEF/.inner.ABCDEF"));
    // The writer it kept gets through.
    EXPECT_TRUE(writer.Finish());
    EXPECT_EQ("the newer record", Read("dir/record"));
    expected.erase(heldName);
    EXPECT_EQ(expected, Names("dir"));
}

TEST_F(RemoveTemporariesTest, WhereOthersShareTheDirectoryOnlyTheFilesOwnGo)
{
    const std::string longName(NAME_MAX, 'l');
    // A temporary of a name too long for it carries the name cut.
    const std::string longTemporary = "." + longName.substr(0, NAME_MAX - 8) + ".QQQQQQ";
    m_Tree.WriteFile("dir/.osstaskinfo.A1b2C3", "listing");
    m_Tree.WriteFile("dir/.osstaskinfo.old.A1b2C3", "another file's");
    m_Tree.WriteFile("dir/.other.A1b2C3", "another file's");
    m_Tree.WriteFile("dir/" + longTemporary, "long");

    EXPECT_EQ(1u, FileIO::RemoveTemporaries(m_Dir + "/osstaskinfo", FileIO::TEMPORARIES_OF_THE_FILE));
    EXPECT_EQ(1u, FileIO::RemoveTemporaries(m_Dir + "/" + longName, FileIO::TEMPORARIES_OF_THE_FILE));

    EXPECT_EQ((std::set<std::string>{".osstaskinfo.old.A1b2C3", ".other.A1b2C3"}), Names("dir"));
}

TEST_F(RemoveTemporariesTest, ATreeIsWalkedBelowButNeverThroughALink)
{
    m_Tree.MakeDir("dir/SystemData/deeper");
    m_Tree.WriteFile("dir/.top.aaaaaa", "");
    m_Tree.WriteFile("dir/SystemData/.A.bin.bbbbbb", "whole");
    m_Tree.WriteFile("dir/SystemData/deeper/.B.bin.cccccc", "");
    m_Tree.MakeDir("elsewhere");
    m_Tree.WriteFile("elsewhere/.C.bin.dddddd", "not the owner's");
    ASSERT_EQ(0, ::symlink(m_Tree.Path("elsewhere").c_str(), (m_Dir + "/linked").c_str()));

    // The directory alone first.
    EXPECT_EQ(1u, FileIO::RemoveTemporaries(m_Dir, FileIO::TEMPORARIES_IN_DIRECTORY));
    EXPECT_EQ("whole", Read("dir/SystemData/.A.bin.bbbbbb"));

    EXPECT_EQ(2u, FileIO::RemoveTemporaries(m_Dir, FileIO::TEMPORARIES_IN_TREE));
    EXPECT_EQ(std::set<std::string>{"deeper"}, Names("dir/SystemData"));
    EXPECT_TRUE(Names("dir/SystemData/deeper").empty());
    EXPECT_EQ("not the owner's", Read("elsewhere/.C.bin.dddddd"));
    // A missing directory is passed over.
    EXPECT_EQ(0u, FileIO::RemoveTemporaries(m_Tree.Path("missing"), FileIO::TEMPORARIES_IN_TREE));
}

// A file removed through the layer stays removed after a power cut; one
// whose name was only unlinked comes back.
TEST_F(RemoveTemporariesTest, ARemovedFileIsGoneForGood)
{
    const struct
    {
        const char* m_Name;
        std::function<int(const std::string&)> m_Remove;
        const char* m_AfterTheCut;
    } rows[] = {
        {"RemoveFile", FileIO::RemoveFile, "<missing>"},
        {"an unlink alone", [](const std::string& Path) { return FileFaults::Unlink(Path.c_str()); }, "1"},
    };
    for (const auto& row : rows)
    {
        m_Tree.WriteFile("dir/marker", "1");
        const int status = WriterTables::RunInChild([&] {
            FileFaults::ArmPowerCut(WriterTables::MOST_STEPS);
            if (row.m_Remove(m_Dir + "/marker") != 0)
            {
                ::_exit(3);
            }
            FileFaults::ArmPowerCut(1);
            FileFaults::Unlink("");
        });
        EXPECT_TRUE(WriterTables::CutStatus(status)) << row.m_Name;
        EXPECT_EQ(row.m_AfterTheCut, Read("dir/marker")) << row.m_Name;
    }
    EXPECT_EQ(0, FileIO::RemoveFile(m_Dir + "/marker"));
    EXPECT_EQ(ENOENT, FileIO::RemoveFile(m_Dir + "/marker"));
}

}
