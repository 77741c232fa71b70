// The empty-record check of the tests that fill a disk: a record of 0
// bytes and a temporary that a cut or a kill left empty are named; a
// temporary that its live writer is filling (empty for a while, a backup's
// copy under way among them), a marker and a record that holds bytes are
// not.

#include "FullDisk.h"
#include "LiveReplacement.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

TEST(EmptyFilesTest, NamesEmptyRecordsAndLeftTemporariesNotALiveWritersTemporary)
{
    vxtest::TempTree tree;
    tree.MakeDir("root/SystemData");
    tree.WriteFile("root/SystemData/Empty.bin", "");
    tree.WriteFile("root/SystemData/Whole.bin", "bytes");
    tree.WriteFile("root/SystemData/.Left.bin.Ab3xYz", "");
    tree.WriteFile("root/.RestoreWaits", "");
    vxtest::LiveReplacement writer(tree.Path("root/SystemData/Being.bin"), "");
    ASSERT_FALSE(writer.Temporary().empty());
    EXPECT_EQ((std::vector<std::string>{"SystemData/.Left.bin.Ab3xYz", "SystemData/Empty.bin"}),
              vxtest::EmptyFiles(tree.Path("root")));
    EXPECT_TRUE(writer.Finish());
}

}
