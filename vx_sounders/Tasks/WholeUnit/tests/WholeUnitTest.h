#ifndef WHOLE_UNIT_TEST_H
#define WHOLE_UNIT_TEST_H

// The fixture of a test that runs a whole unit (WeatherUnit.h): skipped
// where the unit cannot run here, and the unit's flash mounted in this
// process's own mount namespace, which the unit's programs share and
// nothing else sees (each case runs in a process of its own).

#include "WeatherUnit.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <string>

namespace weather
{

class WholeUnitTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const std::string unavailable = vxtest::Flash::UnitUnavailable(
            "the unit's tasks bind fixed ports, and its flash is a tmpfs of the test's own");
        if (!unavailable.empty())
        {
            GTEST_SKIP() << unavailable;
        }
        ASSERT_EQ("", vxtest::OwnMountNamespace());
    }

    // The lives of Unit that ended by themselves since the last look, but
    // the upgrade task's (it listens for a finite time), noted in m_Ended
    // with what each said.
    void NoteEnded(WeatherUnit& Unit)
    {
        for (TaskLife_T* life : Unit.Look())
        {
            if (!(life->m_Program == "dezez_task" && WIFEXITED(life->m_Status) && WEXITSTATUS(life->m_Status) == 0))
            {
                m_Ended += life->m_Program + " ended:\n" + life->m_Launch->Output() + "\n";
            }
        }
    }

    std::string m_Ended;
};

}  // namespace weather

#endif
