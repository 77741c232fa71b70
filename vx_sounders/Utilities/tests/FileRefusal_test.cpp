#include "FileRefusal.h"

#include "RecordingFactory.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

namespace
{

// The refusal lines the factory recorded, in order.
std::vector<std::string> Refusals(const vxtest::RecordingFactory& Factory)
{
    std::vector<std::string> lines;
    for (const vxtest::RecordedEvent& event : Factory.Events())
    {
        lines.push_back(event.Function + ": " + event.Text);
    }
    return lines;
}

}

// A path read again and again costs one report a spell of refusals, said
// again with its count (where it came more than once) when a use is no
// longer refused (a missing file, a failure that is no refusal) or is
// refused otherwise; each path has
// spells of its own, and so has each function using it, whichever object
// it uses.
TEST(RefusalSpellTest, APathsRefusalIsReportedOnceASpell)
{
    vxtest::RecordingFactory factory;
    CRefusalSpell spell(&factory, "CReader::Read", "Rate file", FileIO::KIND_REGULAR);
    const char* const a = "/unit/rate";
    const char* const b = "/unit/rate_1";

    EXPECT_TRUE(spell.Note(a, ELOOP));
    spell.Note(a, ELOOP);
    CRefusalSpell(&factory, "CReader::Read", "Rate file", FileIO::KIND_REGULAR).Note(a, ELOOP);
    spell.Note(a, EISDIR);
    spell.Note(b, EMLINK);
    spell.Note(b, EMLINK);
    EXPECT_FALSE(spell.Note(a, ENOENT));
    spell.Note(a, 0);
    spell.Note(a, ENXIO);
    EXPECT_FALSE(spell.Note(a, EIO));
    spell.Note(a, ELOOP);
    spell.Note(a, ELOOP, "::Again");

    const std::vector<std::string> expected = {
        "CReader::Read: Rate file is a link or not a regular file, refused /unit/rate",
        "CReader::Read: Rate file is a link or not a regular file, refused /unit/rate: failed 3 times, then failed "
        "otherwise",
        "CReader::Read: Rate file is a link or not a regular file, refused /unit/rate",
        "CReader::Read: Rate file has other hard links, refused /unit/rate_1",
        "CReader::Read: Rate file is a link or not a regular file, refused /unit/rate",
        "CReader::Read: Rate file is a link or not a regular file, refused /unit/rate",
        "CReader::Read::Again: Rate file is a link or not a regular file, refused /unit/rate",
    };
    EXPECT_EQ(expected, Refusals(factory));
}

// The records' refusals name no path, but each path keeps a spell of its own.
TEST(RefusalSpellTest, ALineWithoutThePathStillHasASpellPerPath)
{
    vxtest::RecordingFactory factory;
    CRefusalSpell spell(&factory, "CDatabaseThing", "Record file", FileIO::KIND_REGULAR, false);
    spell.Note("/db/a.bin", ELOOP, "::readDB");
    spell.Note("/db/b.bin", ELOOP, "::readDB");
    spell.Note("/db/a.bin", ELOOP, "::readDB");
    const std::vector<std::string> expected = {
        "CDatabaseThing::readDB: Record file is a link or not a regular file, refused",
        "CDatabaseThing::readDB: Record file is a link or not a regular file, refused",
    };
    EXPECT_EQ(expected, Refusals(factory));
}

TEST(RefusalSpellTest, WithoutAFactoryNothingIsReported)
{
    CRefusalSpell spell(nullptr, "CReader::Read", "Rate file", FileIO::KIND_REGULAR);
    EXPECT_TRUE(spell.Note("/unit/rate", ELOOP));
    spell.Note(nullptr, ELOOP);
}
