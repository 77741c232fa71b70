#pragma once

// The fixture of the file layer's tests: a temporary tree, and whatever
// failure or power cut a test armed let go after it.

#include "FileFaults.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace fileiotest
{

class SeamTest : public ::testing::Test
{
protected:
    void TearDown() override { FileFaults::Disarm(); }

    // The file's content, "<missing>" when there is none.
    std::string Read(const std::string& Name) const
    {
        return m_Tree.Exists(Name) ? m_Tree.ReadFile(Name) : std::string("<missing>");
    }

    vxtest::TempTree m_Tree;
};

}
