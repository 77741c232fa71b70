#include "ProgressDeadline.h"

#include "DecimalText.h"
#include "TestSupport.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <thread>

#if defined(__SANITIZE_THREAD__)
#define VX_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VX_THREAD_SANITIZER 1
#endif
#endif

namespace vxtest
{

namespace
{

const int32_t MOST_SCALE = 100;
// Programs run several times slower under ThreadSanitizer and under
// user-mode emulation than natively.
const int SLOW_BUILD_SCALE = 3;

#ifndef VX_BUILD_TIME_SCALE
#define VX_BUILD_TIME_SCALE 1
#endif

// The build's own scale (3 in a ThreadSanitizer or cross-built tree, unless
// the tree was configured with another), or more where the slowness is
// found only at run time.
int DefaultScale()
{
#ifdef VX_THREAD_SANITIZER
    const bool slow = true;
#else
    const bool slow = RunningUnderEmulation();
#endif
    return std::max(VX_BUILD_TIME_SCALE, slow ? SLOW_BUILD_SCALE : 1);
}

int ReadScale()
{
    const char* text = std::getenv("VX_TEST_TIME_SCALE");
    int32_t scale = 0;
    if (text == nullptr || *text == '\0')
    {
        return DefaultScale();
    }
    if (!DecimalText::ParseInt32(text, scale, 1, MOST_SCALE))
    {
        std::fprintf(stderr, "VX_TEST_TIME_SCALE=\"%s\" is not a whole number from 1 to %d: using %d\n", text,
                     static_cast<int>(MOST_SCALE), DefaultScale());
        return DefaultScale();
    }
    return scale;
}

std::string SecondsText(std::chrono::steady_clock::duration Duration)
{
    char text[32];
    std::snprintf(text, sizeof(text), "%.1f s", std::chrono::duration<double>(Duration).count());
    return text;
}

}

int TimeScale()
{
    static const int scale = ReadScale();
    return scale;
}

std::chrono::milliseconds Scaled(std::chrono::milliseconds Base)
{
    return Base * TimeScale();
}

int ScaledMs(int BaseMs)
{
    return static_cast<int>(Scaled(std::chrono::milliseconds(BaseMs)).count());
}

int ProgressDeadline::IdleMs()
{
    return ScaledMs(IDLE_SECONDS * 1000);
}

ProgressDeadline::ProgressDeadline() : ProgressDeadline(IDLE_SECONDS, CAP_SECONDS)
{
}

ProgressDeadline::ProgressDeadline(int IdleSeconds, int CapSeconds)
    : ProgressDeadline(Scaled(std::chrono::seconds(IdleSeconds)), Scaled(std::chrono::seconds(CapSeconds)))
{
}

ProgressDeadline::ProgressDeadline(Clock_T::duration Idle, Clock_T::duration Cap)
    : m_Start(Clock_T::now()),
      m_Cap(m_Start + Cap),
      m_Idle(Idle),
      m_Deadline(std::min(m_Start + m_Idle, m_Cap)),
      m_LastProgressAt(m_Start)
{
}

ProgressDeadline ProgressDeadline::Fixed(std::chrono::milliseconds Limit)
{
    return ProgressDeadline(Limit, Limit);
}

void ProgressDeadline::Progress(const std::string& What)
{
    m_LastProgressAt = Clock_T::now();
    m_LastProgress = What;
    m_HadProgress = true;
    m_Deadline = std::min(m_LastProgressAt + m_Idle, m_Cap);
}

bool ProgressDeadline::ProgressIfNew(const std::string& What)
{
    if (m_HadProgress && What == m_LastProgress)
    {
        return false;
    }
    Progress(What);
    return true;
}

bool ProgressDeadline::Passed() const
{
    return Clock_T::now() >= m_Deadline;
}

int ProgressDeadline::RemainingMs(int AtMostMs) const
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(m_Deadline - Clock_T::now()).count();
    return static_cast<int>(std::max<decltype(left)>(0, std::min<decltype(left)>(left, AtMostMs)));
}

bool ProgressDeadline::Await(const std::function<bool()>& Condition, int PollMs)
{
    while (!Passed())
    {
        if (Condition())
        {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(RemainingMs(PollMs)));
    }
    return Condition();
}

std::string ProgressDeadline::Describe() const
{
    const Clock_T::time_point now = Clock_T::now();
    std::string text = "waited " + SecondsText(now - m_Start);
    if (now >= m_Cap)
    {
        text += ", the most a wait may take (time scale " + std::to_string(TimeScale()) + ")";
    }
    else if (now >= m_Deadline)
    {
        text += ", nothing moved for the last " + SecondsText(m_Idle) + " (time scale " +
                std::to_string(TimeScale()) + ")";
    }
    text += "; last progress: ";
    text += m_HadProgress ? m_LastProgress + " at " + SecondsText(m_LastProgressAt - m_Start) : "nothing";
    return text;
}

}
