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

// A path read again and again costs one report a spell of refusals, a new
// spell starts only after a use that was not refused (a missing file is no
// refusal), and each path has spells of its own.
TEST(RefusalSpellTest, APathsRefusalIsReportedOnceASpell)
{
    vxtest::RecordingFactory factory;
    CRefusalSpell spell(&factory, "CReader::Read", "Rate file", FileIO::KIND_REGULAR);
    const char* const a = "/unit/rate";
    const char* const b = "/unit/rate_1";

    spell.Note(a, ELOOP);
    spell.Note(a, ELOOP);
    spell.Note(a, EISDIR);
    spell.Note(b, EMLINK);
    spell.Note(b, EMLINK);
    spell.Note(a, ENOENT);
    spell.Note(a, 0);
    spell.Note(a, ENXIO);
    spell.Note(a, EIO);  // a failure, but no refusal: ends the spell unsaid
    spell.Note(a, ELOOP);

    const std::vector<std::string> expected = {
        "CReader::Read: Rate file is a link or not a regular file, refused /unit/rate",
        "CReader::Read: Rate file has other hard links, refused /unit/rate_1",
        "CReader::Read: Rate file is a link or not a regular file, refused /unit/rate",
        "CReader::Read: Rate file is a link or not a regular file, refused /unit/rate",
    };
    EXPECT_EQ(expected, Refusals(factory));
}

TEST(RefusalSpellTest, WithoutAFactoryNothingIsReported)
{
    CRefusalSpell spell(nullptr, "CReader::Read", "Rate file", FileIO::KIND_REGULAR);
    spell.Note("/unit/rate", ELOOP);
    spell.Note(nullptr, ELOOP);
}
