// The records a bottom search benchmark works on, in a temporary tree of its
// own: the algorithm settings and the candidate list with its text mirror.
#pragma once

#include "DatabaseAlgorithmSettings.h"
#include "DatabasePotentialBottoms.h"
#include "RecordingFactory.h"
#include "TestSupport.h"

namespace benchrecords
{

struct BottomSearchRecords
{
    // Extension: the file-name extension of both records ("" or "_1").
    explicit BottomSearchRecords(const char* Extension)
        : settings(&factory, Extension), bottoms(&factory, Extension) {}
    vxtest::TempTree tree;
    vxtest::EnvGuard env;
    bool treeInUse = (env.UseTree(tree), true);  // before any record is built
    vxtest::RecordingFactory factory;
    CDatabaseAlgorithmSettings settings;
    CDatabasePotentialBottoms bottoms;
};

}  // namespace benchrecords
