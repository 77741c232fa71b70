// Whether one directory lies within another, as the database task's trees
// and the record layer ask it: as written, and as the file system resolves
// links.

#include "DirectoryVariables.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

namespace
{

TEST(DirectoryVariablesTest, IsWithinGoesByWholePartsAsWrittenAndThenByLinks)
{
    vxtest::TempTree tree;
    tree.MakeDir("real/records");
    const std::string real = tree.Path("real");
    ASSERT_EQ(0, ::symlink(real.c_str(), tree.Path("link").c_str()));
    const struct
    {
        std::string m_Inner;
        std::string m_Outer;
        bool m_AsWritten;
        bool m_Within;
    } rows[] = {
        {"/a/b/c", "/a/b", true, true},
        {"/a/b", "/a/b", true, true},
        {"/a//b/./c/", "/a/b/", true, true},
        {"/a/b/c", "/a/./b//", true, true},
        {"/a/bc", "/a/b", false, false},
        {"/a", "/a/b", false, false},
        {"/a/b", "/", true, true},
        {"/a/b/..", "/a/b", true, true},  // as written: a '..' part is refused elsewhere
        {tree.Path("link/records"), real, false, true},
        {tree.Path("real/records"), tree.Path("link"), false, true},
        {tree.Path("link/missing"), real, false, false},
        {tree.Path("real"), tree.Path("link/records"), false, false},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.m_Inner + " within " + row.m_Outer);
        EXPECT_EQ(row.m_AsWritten, DirectoryVariables::IsWithinAsWritten(row.m_Inner.c_str(), row.m_Outer.c_str()));
        EXPECT_EQ(row.m_Within, DirectoryVariables::IsWithin(row.m_Inner.c_str(), row.m_Outer.c_str()));
    }
    EXPECT_FALSE(DirectoryVariables::IsWithin(nullptr, "/a"));
    EXPECT_FALSE(DirectoryVariables::IsWithin("/a", nullptr));
}

}
