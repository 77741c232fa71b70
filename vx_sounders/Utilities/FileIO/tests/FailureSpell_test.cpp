#include "FailureSpell.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <set>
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

// Quiet after 1 s of success, a 10-s period, 4 lines a period.
const CFailureSpell::Rule_T RULE = {1000, 10000, 4};

// A spell on a clock the test moves, with what it said.
struct Spell
{
    Spell()
        : m_NowMs(0),
          m_Said(),
          m_Spell([this](const CFailureSpell::Turn_Report_T& R) {
              m_Said.push_back(Said_T{R.m_Turn, R.m_Key, R.m_Code, R.m_PreviousCode, R.m_Count});
          },
                  RULE, [this] { return m_NowMs; })
    {
    }

    int64_t m_NowMs;
    std::vector<Said_T> m_Said;
    CFailureSpell m_Spell;
};

// A try of Key ending with Code (0: went well) once the clock has moved on
// by AfterMs.
struct Try_T
{
    const char* m_Key;
    int m_Code;
    int64_t m_AfterMs;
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

const CFailureSpell::Turn_T BEGAN = CFailureSpell::SPELL_BEGAN;
const CFailureSpell::Turn_T ENDED = CFailureSpell::SPELL_ENDED;
const CFailureSpell::Turn_T CHANGED = CFailureSpell::SPELL_CHANGED;
const CFailureSpell::Turn_T LASTING = CFailureSpell::SPELL_LASTING;

}

TEST_P(FailureSpellTest, SaysABeginningAndAnEndOrChangeWithItsCount)
{
    Spell spell;
    for (const Try_T& attempt : GetParam().m_Tries)
    {
        spell.m_NowMs += attempt.m_AfterMs;
        const size_t before = spell.m_Said.size();
        const bool told = spell.m_Spell.Note(attempt.m_Key, attempt.m_Code);
        bool toldOfKey = false;
        for (size_t i = before; i < spell.m_Said.size(); ++i)
        {
            toldOfKey = toldOfKey || spell.m_Said[i].m_Key == attempt.m_Key;
        }
        EXPECT_EQ(told, toldOfKey) << attempt.m_Key << " " << attempt.m_Code << " at " << spell.m_NowMs;
    }
    EXPECT_EQ(GetParam().m_Said, spell.m_Said);
}

const std::vector<SpellCase_T> g_SpellCases = {
    {"SuccessesSayNothing", {{"a", 0, 0}, {"a", 0, 5000}}, {}},
    {"ARepeatedFailureIsSaidOnceThenEndsWithItsCountOnceWellForAWhile",
     {{"a", ENOSPC, 0}, {"a", ENOSPC, 100}, {"a", ENOSPC, 100}, {"a", 0, 100}, {"a", 0, 999}, {"a", 0, 1}},
     {{BEGAN, "a", ENOSPC, 0, 0}, {ENDED, "a", 0, ENOSPC, 3}}},
    {"AFailureBackBeforeItsKeyWentWellForAWhileIsTheSameSpell",
     {{"a", EFBIG, 0}, {"a", 0, 500}, {"a", EFBIG, 500}, {"a", 0, 500}, {"a", EFBIG, 500}, {"a", 0, 500},
      {"a", 0, 1000}},
     {{BEGAN, "a", EFBIG, 0, 0}, {ENDED, "a", 0, EFBIG, 3}}},
    {"AnotherFailureInItsPlaceIsAChange",
     {{"a", ENOSPC, 0}, {"a", ENOSPC, 1}, {"a", EIO, 1}, {"a", 0, 1}, {"a", 0, 1000}},
     {{BEGAN, "a", ENOSPC, 0, 0}, {CHANGED, "a", EIO, ENOSPC, 2}, {ENDED, "a", 0, EIO, 1}}},
    // Another key's try ends a spell gone quiet.
    {"KeysHaveSpellsOfTheirOwn",
     {{"a", ENOSPC, 0}, {"b", ENOSPC, 0}, {"a", ENOSPC, 0}, {"b", 0, 0}, {"a", ENOSPC, 1000}, {"a", 0, 0},
      {"c", 0, 1000}},
     {{BEGAN, "a", ENOSPC, 0, 0}, {BEGAN, "b", ENOSPC, 0, 0}, {ENDED, "b", 0, ENOSPC, 1}, {ENDED, "a", 0, ENOSPC, 3}}},
    {"ASecondSpellBeginsAfterAQuietEnd",
     {{"a", -140, 0}, {"a", 0, 0}, {"a", -140, 1000}},
     {{BEGAN, "a", -140, 0, 0}, {ENDED, "a", 0, -140, 1}, {BEGAN, "a", -140, 0, 0}}},
};

INSTANTIATE_TEST_SUITE_P(Tries, FailureSpellTest, ::testing::ValuesIn(g_SpellCases),
                         [](const ::testing::TestParamInfo<SpellCase_T>& Info) { return Info.param.m_Name; });

// Failing at every other pass, half a second apart: one spell, its count
// said once a period.
TEST(FailureSpellComingAndGoingTest, SaysItsCountOnceAPeriod)
{
    Spell spell;
    for (int pass = 0; pass <= 40; ++pass)
    {
        spell.m_NowMs = pass * 500;
        spell.m_Spell.Note("a", pass % 2 == 0 ? EFBIG : 0);
    }
    const std::vector<Said_T> expected = {
        {BEGAN, "a", EFBIG, 0, 0}, {LASTING, "a", 0, EFBIG, 11}, {LASTING, "a", 0, EFBIG, 10}};
    EXPECT_EQ(expected, spell.m_Said);
}

// A rule of no quiet time ends a spell at the first try that goes well.
TEST(FailureSpellNoQuietTest, AnEndIsSaidAtTheFirstSuccess)
{
    std::vector<Said_T> said;
    CFailureSpell spell([&said](const CFailureSpell::Turn_Report_T& R) {
        said.push_back(Said_T{R.m_Turn, R.m_Key, R.m_Code, R.m_PreviousCode, R.m_Count});
    },
                        CFailureSpell::Rule_T{0, 60000, 100}, [] { return int64_t(0); });
    spell.Note("a", EIO);
    spell.Note("a", EIO);
    EXPECT_TRUE(spell.Note("a", 0));
    spell.Note("a", EIO);
    const std::vector<Said_T> expected = {{BEGAN, "a", EIO, 0, 0}, {ENDED, "a", 0, EIO, 2}, {BEGAN, "a", EIO, 0, 0}};
    EXPECT_EQ(expected, said);
}

// However many keys flap, each is said once when it begins, and what is
// said of them after that in a period stays within the burst; the lines
// past it are said as a number before the next line.
TEST(FailureSpellBurstTest, ManyKeysComingAndGoingSayAtMostTheBurstAPeriod)
{
    Spell spell;
    const int keys = 40;
    size_t mostInAPeriod = 0;
    size_t inPeriod = 0;
    int64_t periodStart = 0;
    const auto notFirst = [&spell](size_t From) {
        return static_cast<size_t>(std::count_if(spell.m_Said.begin() + static_cast<std::ptrdiff_t>(From),
                                                 spell.m_Said.end(),
                                                 [](const Said_T& Said) { return Said.m_Turn != BEGAN; }));
    };
    for (int pass = 0; pass < 480; ++pass)
    {
        spell.m_NowMs = pass * 500;
        if (spell.m_NowMs - periodStart >= RULE.m_PeriodMs)
        {
            periodStart = spell.m_NowMs;
            inPeriod = 0;
        }
        const size_t before = spell.m_Said.size();
        for (int k = 0; k < keys; ++k)
        {
            spell.m_Spell.Note("record " + std::to_string(k), pass % 2 == 0 ? EFBIG : 0);
        }
        inPeriod += notFirst(before);
        mostInAPeriod = std::max(mostInAPeriod, inPeriod);
    }
    // Each key's first line, once.
    std::set<std::string> began;
    for (const Said_T& said : spell.m_Said)
    {
        EXPECT_TRUE(said.m_Turn != BEGAN || began.insert(said.m_Key).second) << said.m_Key;
    }
    EXPECT_EQ(static_cast<size_t>(keys), began.size());
    // The burst, and the number of the lines left unsaid.
    EXPECT_LE(mostInAPeriod, static_cast<size_t>(RULE.m_Burst) + 1);
    const auto unsaid = std::find_if(spell.m_Said.begin(), spell.m_Said.end(),
                                     [](const Said_T& Said) { return Said.m_Turn == CFailureSpell::SPELL_UNSAID; });
    ASSERT_NE(spell.m_Said.end(), unsaid);
    EXPECT_EQ(CFailureSpell::UNSAID_FAILURES, unsaid->m_Key);
    EXPECT_EQ(static_cast<uint64_t>(keys - static_cast<int>(RULE.m_Burst)), unsaid->m_Count);
}

// An event is said at its message; past the burst it is counted, and the
// count said before the next period's first event. Failures have a burst of
// their own: a storm of events hides none.
TEST(FailureSpellEventTest, AnEventIsSaidAtOnceWithinItsBurst)
{
    Spell spell;
    for (int i = 0; i < 7; ++i)
    {
        EXPECT_EQ(i < static_cast<int>(RULE.m_Burst), spell.m_Spell.Event("display", 0)) << i;
    }
    EXPECT_TRUE(spell.m_Spell.Note("disk", ENOSPC));
    spell.m_NowMs += RULE.m_PeriodMs;
    EXPECT_TRUE(spell.m_Spell.Event("display", 0));
    std::vector<Said_T> expected(RULE.m_Burst, Said_T{CFailureSpell::SPELL_EVENT, "display", 0, 0, 0});
    expected.push_back(Said_T{BEGAN, "disk", ENOSPC, 0, 0});
    expected.push_back(Said_T{CFailureSpell::SPELL_UNSAID, CFailureSpell::UNSAID_EVENTS, 0, 0, 3});
    expected.push_back(Said_T{CFailureSpell::SPELL_EVENT, "display", 0, 0, 0});
    EXPECT_EQ(expected, spell.m_Said);
}

TEST(FailureSpellFlushTest, ALastingSpellIsSaidWithItsCountAndCountsAnew)
{
    Spell spell;
    spell.m_Spell.Flush();
    EXPECT_TRUE(spell.m_Said.empty());
    for (int i = 0; i < 4; ++i)
    {
        spell.m_Spell.Note("disk", ENOSPC);
    }
    spell.m_Spell.Note("fine", 0);
    EXPECT_EQ(ENOSPC, spell.m_Spell.Failing("disk"));
    EXPECT_EQ(4u, spell.m_Spell.Count("disk"));
    EXPECT_EQ(0, spell.m_Spell.Failing("fine"));
    spell.m_Spell.Flush();
    spell.m_Spell.Note("disk", ENOSPC);
    spell.m_Spell.Note("disk", 0);
    // Gone well, not yet for long: the flush ends it.
    spell.m_Spell.Flush();
    const std::vector<Said_T> expected = {
        {BEGAN, "disk", ENOSPC, 0, 0}, {LASTING, "disk", 0, ENOSPC, 4}, {ENDED, "disk", 0, ENOSPC, 1}};
    EXPECT_EQ(expected, spell.m_Said);
    EXPECT_EQ(0, spell.m_Spell.Failing("disk"));
}

TEST(FailureSpellForgetTest, AForgottenSpellIsNotSaidAndWhatFailsNextBeginsAnew)
{
    Spell spell;
    spell.m_Spell.Note("disk", ENOSPC);
    spell.m_Spell.Note("disk", ENOSPC);
    spell.m_Spell.Forget();
    spell.m_Spell.Flush();
    EXPECT_EQ(0, spell.m_Spell.Failing("disk"));
    spell.m_Spell.Note("disk", ENOSPC);
    const std::vector<Said_T> expected = {{BEGAN, "disk", ENOSPC, 0, 0}, {BEGAN, "disk", ENOSPC, 0, 0}};
    EXPECT_EQ(expected, spell.m_Said);
}
