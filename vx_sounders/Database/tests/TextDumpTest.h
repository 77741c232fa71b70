#ifndef TEXT_DUMP_TEST_H
#define TEXT_DUMP_TEST_H

// Fixture of the tests of records that leave a text dump in the temporary
// tree: the tree and environment, a factory whose files can be scripted to
// fail, and a line-by-line comparison of a dump.

#include "RecordFixtures.h"
#include "ScriptedFileFactory.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dbtest
{

class TextDumpTest : public ::testing::Test
{
protected:
    void SetUp() override { m_Env.UseTree(m_Tree); }

    // File (relative to the tree) ends with a line end and holds exactly
    // the Expected lines.
    void ExpectDump(const std::vector<std::string>& Expected, const std::string& File)
    {
        const std::string text = m_Tree.ReadFile(File);
        ASSERT_FALSE(text.empty());
        EXPECT_EQ('\n', text.back());
        const std::vector<std::string> lines = Lines(text);
        ASSERT_EQ(Expected.size(), lines.size());
        for (size_t i = 0; i < lines.size(); ++i)
        {
            EXPECT_EQ(Expected[i], lines[i]) << "line " << i + 1;
        }
    }

    vxtest::TempTree m_Tree;
    vxtest::EnvGuard m_Env;
    ScriptedFileFactory m_Factory;
};

}

#endif
