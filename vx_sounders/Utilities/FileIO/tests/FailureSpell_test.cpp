#include "FailureSpell.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

namespace
{

struct Said_T
{
    CFailureSpell::Turn_T m_Turn;
    std::string m_Key;
    int m_Code;
    int m_PreviousCode;
    uint64_t m_Count;

    bool operator==(const Said_T& Other) const
    {
        return m_Turn == Other.m_Turn && m_Key == Other.m_Key && m_Code == Other.m_Code &&
               m_PreviousCode == Other.m_PreviousCode && m_Count == Other.m_Count;
    }
};

std::ostream& operator<<(std::ostream& Out, const Said_T& Said)
{
    return Out << "{turn " << Said.m_Turn << ", " << Said.m_Key << ", code " << Said.m_Code << ", previous "
               << Said.m_PreviousCode << ", count " << Said.m_Count << "}";
}

struct Try_T
{
    const char* m_Key;
    int m_Code;
};

struct SpellCase_T
{
    const char* m_Name;
    std::vector<Try_T> m_Tries;
    std::vector<Said_T> m_Said;
};

class FailureSpellTest : public ::testing::TestWithParam<SpellCase_T>
{
};

TEST_P(FailureSpellTest, SaysABeginningAndAnEndOrChangeWithItsCount)
{
    std::vector<Said_T> said;
    CFailureSpell spell([&said](const CFailureSpell::Turn_Report_T& R) {
        said.push_back(Said_T{R.m_Turn, R.m_Key, R.m_Code, R.m_PreviousCode, R.m_Count});
    });
    size_t reported = 0;
    for (const Try_T& attempt : GetParam().m_Tries)
    {
        const size_t before = said.size();
        const bool told = spell.Note(attempt.m_Key, attempt.m_Code);
        EXPECT_EQ(told, said.size() != before) << attempt.m_Key << " " << attempt.m_Code;
        reported += said.size() - before;
    }
    EXPECT_EQ(GetParam().m_Said, said);
    EXPECT_EQ(GetParam().m_Said.size(), reported);
}

const std::vector<SpellCase_T> g_SpellCases = {
    {"SuccessesSayNothing", {{"a", 0}, {"a", 0}}, {}},
    {"ARepeatedFailureIsSaidOnceThenEndsWithItsCount",
     {{"a", ENOSPC}, {"a", ENOSPC}, {"a", ENOSPC}, {"a", 0}, {"a", 0}},
     {{CFailureSpell::SPELL_BEGAN, "a", ENOSPC, 0, 0}, {CFailureSpell::SPELL_ENDED, "a", 0, ENOSPC, 3}}},
    {"AnotherFailureInItsPlaceIsAChange",
     {{"a", ENOSPC}, {"a", ENOSPC}, {"a", EIO}, {"a", 0}},
     {{CFailureSpell::SPELL_BEGAN, "a", ENOSPC, 0, 0},
      {CFailureSpell::SPELL_CHANGED, "a", EIO, ENOSPC, 2},
      {CFailureSpell::SPELL_ENDED, "a", 0, EIO, 1}}},
    {"KeysHaveSpellsOfTheirOwn",
     {{"a", ENOSPC}, {"b", ENOSPC}, {"a", ENOSPC}, {"b", 0}, {"a", 0}},
     {{CFailureSpell::SPELL_BEGAN, "a", ENOSPC, 0, 0},
      {CFailureSpell::SPELL_BEGAN, "b", ENOSPC, 0, 0},
      {CFailureSpell::SPELL_ENDED, "b", 0, ENOSPC, 1},
      {CFailureSpell::SPELL_ENDED, "a", 0, ENOSPC, 2}}},
    {"ASecondSpellBeginsAfterAnEnd",
     {{"a", -140}, {"a", 0}, {"a", -140}},
     {{CFailureSpell::SPELL_BEGAN, "a", -140, 0, 0},
      {CFailureSpell::SPELL_ENDED, "a", 0, -140, 1},
      {CFailureSpell::SPELL_BEGAN, "a", -140, 0, 0}}},
};

INSTANTIATE_TEST_SUITE_P(Tries, FailureSpellTest, ::testing::ValuesIn(g_SpellCases),
                         [](const ::testing::TestParamInfo<SpellCase_T>& Info) { return Info.param.m_Name; });

TEST(FailureSpellFlushTest, ALastingSpellIsSaidWithItsCountAndCountsAnew)
{
    std::vector<Said_T> said;
    CFailureSpell spell([&said](const CFailureSpell::Turn_Report_T& R) {
        said.push_back(Said_T{R.m_Turn, R.m_Key, R.m_Code, R.m_PreviousCode, R.m_Count});
    });
    spell.Flush();
    EXPECT_TRUE(said.empty());
    for (int i = 0; i < 4; ++i)
    {
        spell.Note("disk", ENOSPC);
    }
    spell.Note("fine", 0);
    EXPECT_EQ(ENOSPC, spell.Failing("disk"));
    EXPECT_EQ(4u, spell.Count("disk"));
    EXPECT_EQ(0, spell.Failing("fine"));
    spell.Flush();
    spell.Note("disk", ENOSPC);
    spell.Note("disk", 0);
    const std::vector<Said_T> expected = {{CFailureSpell::SPELL_BEGAN, "disk", ENOSPC, 0, 0},
                                          {CFailureSpell::SPELL_LASTING, "disk", 0, ENOSPC, 4},
                                          {CFailureSpell::SPELL_ENDED, "disk", 0, ENOSPC, 1}};
    EXPECT_EQ(expected, said);
    EXPECT_EQ(0, spell.Failing("disk"));
}

TEST(FailureSpellForgetTest, AForgottenSpellIsNotSaidAndWhatFailsNextBeginsAnew)
{
    std::vector<Said_T> said;
    CFailureSpell spell([&said](const CFailureSpell::Turn_Report_T& R) {
        said.push_back(Said_T{R.m_Turn, R.m_Key, R.m_Code, R.m_PreviousCode, R.m_Count});
    });
    spell.Note("disk", ENOSPC);
    spell.Note("disk", ENOSPC);
    spell.Forget();
    spell.Flush();
    EXPECT_EQ(0, spell.Failing("disk"));
    spell.Note("disk", ENOSPC);
    const std::vector<Said_T> expected = {{CFailureSpell::SPELL_BEGAN, "disk", ENOSPC, 0, 0},
                                          {CFailureSpell::SPELL_BEGAN, "disk", ENOSPC, 0, 0}};
    EXPECT_EQ(expected, said);
}

}
