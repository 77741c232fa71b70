#include "EventSpell.h"

#include "EventCodes.h"
#include "FifoReader.h"
#include "PipeCommands.h"
#include "RecordingFactory.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <thread>
#include <vector>

namespace
{

// "<level> <code> <function>: <reason>" of each event the factory recorded.
std::vector<std::string> SpellLines(const vxtest::RecordingFactory& Factory)
{
    std::vector<std::string> lines;
    for (const vxtest::RecordedEvent& event : Factory.Events())
    {
        lines.push_back(std::to_string(event.Level) + " " + std::to_string(event.Code) + " " + event.Function + ": " +
                        event.Text);
    }
    return lines;
}

// Error-status word kept in memory.
class WordErrorStatus : public IDatabaseErrorStatusMessage
{
public:
    KoraEventCode_T SetErrorStatus(uint32_t Status) override
    {
        m_Word = Status;
        return 0;
    }
    uint32_t GetErrorStatus() override { return m_Word; }

    uint32_t m_Word = 0;
};

// One try of a table row: a failure (Code, its words), or a success (Ok).
struct Try_T
{
    const char* m_Key;
    bool m_Ok;
    int m_Level;
    int m_Code;
    const char* m_Function;
    const char* m_Reason;
};

Try_T SpellFail(const char* Key, int Level, int Code, const char* Function, const char* Reason)
{
    return Try_T{Key, false, Level, Code, Function, Reason};
}

Try_T SpellOk(const char* Key)
{
    return Try_T{Key, true, 0, 0, nullptr, nullptr};
}

struct SpellCase_T
{
    const char* m_Name;
    std::vector<Try_T> m_Tries;
    std::vector<std::string> m_Said;
};

class EventSpellTest : public ::testing::TestWithParam<SpellCase_T>
{
};

// A factory whose spell keeps a clock the test moves: a key's spell ends
// once it has gone well for a second.
struct ClockedFactory
{
    ClockedFactory() : m_NowMs(0)
    {
        m_Factory.GetEventSpell()->SetRule(CFailureSpell::Rule_T{1000, 60000, 100}, [this] { return m_NowMs; });
    }
    // A try of Key that went well, a second after the last.
    void WentWell(const std::string& Key)
    {
        m_NowMs += 1000;
        NoteSuccess(&m_Factory, Key);
    }

    int64_t m_NowMs;
    vxtest::RecordingFactory m_Factory;
};

const char* const SPELL_WRITE = "CDatabaseThing::writeDB";
const char* const SPELL_READ = "CDatabaseThing::readDB";

}

// The first failure is said exactly as SendEvent says it; its repeats are
// not; the end or change of a spell is said once with its count, the end
// as a success (code 0) that names the failure, the change with the old
// failure's code before the new failure's own line. A failure that came
// once has no count to tell.
TEST_P(EventSpellTest, SaysAFailureOnceThenItsCountWhenItEndsOrChanges)
{
    ClockedFactory clocked;
    vxtest::RecordingFactory& factory = clocked.m_Factory;
    for (const Try_T& attempt : GetParam().m_Tries)
    {
        if (attempt.m_Ok)
        {
            clocked.WentWell(attempt.m_Key);
        }
        else
        {
            NoteFailure(&factory, attempt.m_Key, attempt.m_Level, attempt.m_Code, attempt.m_Function,
                        attempt.m_Reason);
        }
    }
    EXPECT_EQ(GetParam().m_Said, SpellLines(factory));
}

const std::vector<SpellCase_T> g_SpellCases = {
    {"SuccessesSayNothing", {SpellOk("a"), SpellOk("a")}, {}},
    {"ARepeatIsCountedAndTheEndSaysHowOften",
     {SpellFail("a", 3, ENOSPC, SPELL_WRITE, "Failed to write contents"), SpellFail("a", 3, ENOSPC, SPELL_WRITE, "Failed to write contents"),
      SpellFail("a", 3, ENOSPC, SPELL_WRITE, "Failed to write contents"), SpellOk("a"), SpellOk("a")},
     {"3 28 CDatabaseThing::writeDB: Failed to write contents",
      "3 0 CDatabaseThing::writeDB: Failed to write contents: failed 3 times (No space left on device (28)), then "
      "went well"}},
    {"TheFirstWordsStandForTheSpell",
     {SpellFail("a", 6, 0, SPELL_READ, "reading 1.5"), SpellFail("a", 6, 0, SPELL_READ, "reading 2.5"), SpellOk("a"),
      SpellOk("a")},
     {"6 0 CDatabaseThing::readDB: reading 1.5",
      "6 0 CDatabaseThing::readDB: reading 1.5: failed 2 times, then went well"}},
    {"AnotherCodeIsAChange",
     {SpellFail("a", 3, ENOSPC, SPELL_WRITE, "Failed to write contents"), SpellFail("a", 3, ENOSPC, SPELL_WRITE, "Failed to write contents"),
      SpellFail("a", 4, -140, SPELL_WRITE, "locked"), SpellOk("a")},
     {"3 28 CDatabaseThing::writeDB: Failed to write contents",
      "3 28 CDatabaseThing::writeDB: Failed to write contents: failed 2 times, then failed otherwise",
      "4 -140 CDatabaseThing::writeDB: locked"}},
    {"AFailureThatCameOnceHasNoCountToTell",
     {SpellFail("a", 4, -140, SPELL_WRITE, "locked"), SpellOk("a"), SpellFail("a", 3, EIO, SPELL_WRITE, "failed"),
      SpellFail("a", 3, ENOSPC, SPELL_WRITE, "failed")},
     {"4 -140 CDatabaseThing::writeDB: locked", "3 5 CDatabaseThing::writeDB: failed",
      "3 28 CDatabaseThing::writeDB: failed"}},
    // The first success of b does not end its spell: b failing again is
    // the same spell.
    {"EachKeyHasItsOwnSpell",
     {SpellFail("a", 3, ENOSPC, SPELL_WRITE, "a failed"), SpellFail("b", 3, ENOSPC, SPELL_WRITE, "b failed"),
      SpellFail("a", 3, ENOSPC, SPELL_WRITE, "a failed"), SpellOk("b"), SpellFail("b", 3, ENOSPC, SPELL_WRITE, "b failed"),
      SpellOk("b"), SpellOk("b")},
     {"3 28 CDatabaseThing::writeDB: a failed", "3 28 CDatabaseThing::writeDB: b failed",
      "3 0 CDatabaseThing::writeDB: b failed: failed 2 times between tries that went well (No space left on device "
      "(28)), then went well"}},
};

INSTANTIATE_TEST_SUITE_P(Tries, EventSpellTest, ::testing::ValuesIn(g_SpellCases),
                         [](const ::testing::TestParamInfo<SpellCase_T>& Info) { return Info.param.m_Name; });

// At the end of a task a lasting failure is said with its count; then it
// counts anew, and only what came since is said.
TEST(EventSpellFlushTest, ALastingFailureIsSaidWithItsCountAndCountsAnew)
{
    ClockedFactory clocked;
    vxtest::RecordingFactory& factory = clocked.m_Factory;
    for (int i = 0; i < 5; ++i)
    {
        NoteFailure(&factory, "disk", 3, ENOSPC, SPELL_WRITE, "Failed to write contents");
    }
    FlushFailures(&factory);
    FlushFailures(&factory);
    NoteFailure(&factory, "disk", 3, ENOSPC, SPELL_WRITE, "Failed to write contents");
    NoteFailure(&factory, "disk", 3, ENOSPC, SPELL_WRITE, "Failed to write contents");
    clocked.WentWell("disk");
    clocked.WentWell("disk");
    const std::vector<std::string> expected = {
        "3 28 CDatabaseThing::writeDB: Failed to write contents",
        "3 28 CDatabaseThing::writeDB: Failed to write contents: failed 5 times, still failing",
        "3 0 CDatabaseThing::writeDB: Failed to write contents: failed 2 times (No space left on device (28)), then went "
        "well",
    };
    EXPECT_EQ(expected, SpellLines(factory));
}

// A success named by what and how is the success of the key they make.
TEST(EventSpellKeyTest, ASuccessOfWhatAndOperationEndsTheSpellOfTheirKey)
{
    ClockedFactory clocked;
    vxtest::RecordingFactory& factory = clocked.m_Factory;
    NoteFailure(&factory, "/db/Settings.bin readDB", 3, -141, SPELL_READ, "Failed to read contents");
    NoteFailure(&factory, "/db/Settings.bin readDB", 3, -141, SPELL_READ, "Failed to read contents");
    NoteSuccess(&factory, "/db/Settings.bin", "writeDB");
    NoteSuccess(&factory, "/db/Settings.bin", "readDB");
    EXPECT_EQ(1u, factory.Events().size());
    clocked.m_NowMs += 1000;
    NoteSuccess(&factory, "/db/Settings.bin", "readDB");
    ASSERT_EQ(2u, factory.Events().size());
    EXPECT_EQ(0, factory.Events()[1].Code);
}

// A condition code said once keeps switching its LED pattern and error
// status bit at each repeat, as each SendEvent of it did: a bit another
// task cleared meanwhile is set again. The end of its spell, a success,
// switches nothing.
TEST(EventSpellConditionTest, ARepeatOfAConditionStillSwitchesItsPatternAndBit)
{
    vxtest::TempTree tree;
    vxtest::EnvGuard env;
    vxtest::FifoReader led(tree.Path("led.fifo"));
    env.Set(IPC_LED_TASK, led.Path());
    ClockedFactory clocked;
    vxtest::RecordingFactory& factory = clocked.m_Factory;
    WordErrorStatus status;
    factory.SetDBErrorStatusMessageInterface(&status);

    const std::string set = std::string("LedSetPattern:2") + '\0';
    for (int i = 0; i < 3; ++i)
    {
        status.m_Word = 0;  // cleared meanwhile
        NoteFailure(&factory, "sense", EVENT_LEVEL_INFORMATION, DEPTH_TRANSDUCER_UNPLUGGED,
                    "PingTask::GetTransducerConnected", "No Sense Resistor value detected");
        EXPECT_EQ(2u, status.m_Word) << i;
        EXPECT_EQ(set, led.ReadUntil(set)) << i;
    }
    status.m_Word = 0;
    clocked.WentWell("sense");
    clocked.WentWell("sense");
    EXPECT_EQ(0u, status.m_Word);
    EXPECT_EQ("", led.ReadAvailable());
    ASSERT_EQ(2u, factory.Events().size());
    EXPECT_EQ(DEPTH_TRANSDUCER_UNPLUGGED, factory.Events()[0].Code);
    EXPECT_EQ(SUCCESS, factory.Events()[1].Code);
}

// Threads of one task share its spells: a failure that all of them meet at
// once begins one spell, said once.
TEST(EventSpellThreadTest, ThreadsMeetingOneFailureSayItOnce)
{
    ClockedFactory clocked;
    vxtest::RecordingFactory& factory = clocked.m_Factory;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
    {
        threads.emplace_back([&factory]() {
            for (int i = 0; i < 200; ++i)
            {
                NoteFailure(&factory, "shared", 3, EIO, SPELL_WRITE, "Failed to write contents");
            }
        });
    }
    for (std::thread& thread : threads)
    {
        thread.join();
    }
    clocked.WentWell("shared");
    clocked.WentWell("shared");
    const std::vector<std::string> expected = {
        "3 5 CDatabaseThing::writeDB: Failed to write contents",
        "3 0 CDatabaseThing::writeDB: Failed to write contents: failed 800 times (Input/output error (5)), then went "
        "well",
    };
    EXPECT_EQ(expected, SpellLines(factory));
}

// A display's message with values replaced is said at that message, each
// one, up to the burst; those past it are said as a number at the next
// period's first line. A failure lasting meanwhile hides none of them.
TEST(EventSpellEventTest, AnEventIsSaidAtItsMessageWithinTheBurst)
{
    vxtest::RecordingFactory factory;
    int64_t nowMs = 0;
    factory.GetEventSpell()->SetRule(CFailureSpell::Rule_T{1000, 60000, 3}, [&nowMs] { return nowMs; });
    NoteFailure(&factory, "disk", 3, ENOSPC, SPELL_WRITE, "Failed to write contents");
    NoteEvent(&factory, "replaced", 6, 0, "CDatabaseThing::writeDB()", "Invalid Data Values being replaced");
    EXPECT_EQ(2u, factory.Events().size());
    for (int i = 0; i < 4; ++i)
    {
        NoteEvent(&factory, "replaced", 6, 0, "CDatabaseThing::writeDB()", "Invalid Data Values being replaced");
    }
    nowMs += 60000;
    NoteEvent(&factory, "replaced", 6, 0, "CDatabaseThing::writeDB()", "Invalid Data Values being replaced");
    const std::string replaced = "6 0 CDatabaseThing::writeDB(): Invalid Data Values being replaced";
    const std::vector<std::string> expected = {
        "3 28 CDatabaseThing::writeDB: Failed to write contents", replaced, replaced, replaced,
        "4 0 CEventSpell: 2 lines of events left unsaid past the burst limit", replaced};
    EXPECT_EQ(expected, SpellLines(factory));
}
