#include "HeatState.h"

#include "EventCodes.h"
#include "FileReplace.h"
#include "SystemStatusSources.h"

#include <cerrno>

namespace
{

const char* const HEAT_DIRECTORY_VARIABLE = "NONPERSISTED_DATABASE_ROOT";
const char* const DEFAULT_DIRECTORY = "/tmp/vx_sounder/Database/NonPersisted";
// Longer than any state Format makes, so a longer file is refused, not cut.
const size_t TEXT_LIMIT = 64;

}

std::string CHeatState::Format(const HeatState_T& State)
{
    return std::string("ambient ") + (State.m_AmbientHot ? "1" : "0") + "\npa1 " + (State.m_PAHot[0] ? "1" : "0") +
           "\npa2 " + (State.m_PAHot[1] ? "1" : "0") + "\n";
}

bool CHeatState::Parse(const std::string& Text, HeatState_T& State)
{
    // Eight states: the text must be one of them as written.
    for (unsigned bits = 0; bits < 8; ++bits)
    {
        const HeatState_T candidate = {(bits & 1) != 0, {(bits & 2) != 0, (bits & 4) != 0}};
        if (Text == Format(candidate))
        {
            State = candidate;
            return true;
        }
    }
    return false;
}

std::string CHeatState::Path(IOSSFactory* Factory)
{
    const char* directory = Factory != nullptr ? Factory->GetEnv(HEAT_DIRECTORY_VARIABLE) : nullptr;
    return std::string(directory != nullptr ? directory : DEFAULT_DIRECTORY) + "/" + FILE_NAME;
}

bool CHeatState::AmbientTold(VXSounderType_T Type)
{
    return Type >= PRODUCT_TYPE_VX100 && Type <= PRODUCT_TYPE_VX570;
}

bool CHeatState::AmplifiersTold(VXSounderType_T Type)
{
    return Type == PRODUCT_TYPE_VX370 || Type == PRODUCT_TYPE_VX470 || Type == PRODUCT_TYPE_VX570;
}

bool CHeatState::Holds(IOSSFactory* Factory, const HeatState_T& State)
{
    std::string text;
    HeatState_T held = {false, {false, false}};
    return ReadTextFile(Path(Factory).c_str(), text, TEXT_LIMIT) == 0 && Parse(text, held) && held == State;
}

bool CHeatState::Read(IOSSFactory* Factory, const char* Function, HeatState_T& State)
{
    const std::string path = Path(Factory);
    std::string text;
    const int result = ReadTextFile(path.c_str(), text, TEXT_LIMIT);
    if (result == ENOENT)
    {
        return false;
    }
    if (result == 0 && Parse(text, State))
    {
        return true;
    }
    if (Factory != nullptr)
    {
        const std::string reason = path + (result != 0 ? " cannot be read" : " holds no heat state") +
                                   "; taken as no state kept";
        Factory->SendEvent(EVENT_LEVEL_WARNING, result != 0 ? result : EINVAL, Function, reason.c_str());
    }
    return false;
}

int CHeatState::Write(IOSSFactory* Factory, const HeatState_T& State)
{
    const std::string text = Format(State);
    FileIO::ReplaceOptions_T options;
    options.m_Mode = 0644;
    // The directory is kept in memory.
    options.m_Durable = false;
    return FileIO::Replace(Path(Factory), text.data(), text.size(), options);
}
