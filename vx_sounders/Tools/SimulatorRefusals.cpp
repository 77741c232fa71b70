#include "SimulatorRefusals.h"

namespace
{

const std::string NOT_UNDERSTOOD = "not understood: \"";

bool IsReasonCharacter(char c)
{
    return (c >= 'a' && c <= 'z') || c == ' ';
}

// The reason in OutputLine ("command not understood: \"<Line>\"", after the
// ": " that ends the name of who refused it) when it refuses Line; empty
// otherwise.
std::string ReasonFor(const std::string& OutputLine, const std::string& Line)
{
    const std::string ending = NOT_UNDERSTOOD + Line + "\"";
    if (OutputLine.size() < ending.size() + 2 ||
        OutputLine.compare(OutputLine.size() - ending.size(), ending.size(), ending) != 0)
    {
        return std::string();
    }
    size_t start = OutputLine.size() - ending.size();
    while (start > 0 && IsReasonCharacter(OutputLine[start - 1]))
    {
        --start;
    }
    // The words of the reason begin after ": ".
    if (start == 0 || OutputLine[start - 1] != ':' || OutputLine[start] != ' ')
    {
        return std::string();
    }
    return OutputLine.substr(start + 1);
}

}

void CSimulatorRefusals::Passed(const std::string& Line)
{
    if (m_Waiting.size() >= MAX_WAITING)
    {
        m_Waiting.pop_front();
    }
    m_Waiting.push_back(Line);
}

std::string CSimulatorRefusals::Answer(const std::string& OutputLine)
{
    for (auto line = m_Waiting.begin(); line != m_Waiting.end(); ++line)
    {
        const std::string reason = ReasonFor(OutputLine, *line);
        if (!reason.empty())
        {
            m_Waiting.erase(m_Waiting.begin(), line + 1);
            return "the simulator refused it: " + reason;
        }
    }
    return std::string();
}
