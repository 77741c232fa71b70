/*
 * Turns the lines of a control file into simulated front ends and commands for them. The
 * constructor goes through the lines once for the log limit and once for the models, then hands
 * the rest to Apply. After that each driver request runs Check, which applies the lines again when
 * the file has changed. Errors are kept under m_Mutex, while m_FrontEnds is filled only in the
 * constructor and is read without the lock.
 */
#include "SpiFrontEndControl.h"

#include "DecimalText.h"
#include "LumekoSpiDevice.h"
#include "TRSpiDevice.h"
#include "TslSpiDevice.h"

#include <sstream>
#include <utility>

namespace vxtest
{

namespace
{

const char* const LOG_LIMIT = "log-limit ";
// The trailing space of LOG_LIMIT is counted.
const size_t LOG_LIMIT_LENGTH = 10;
// The largest log limit: 1 GiB.
const uint32_t MAX_LOG_LIMIT = 1u << 30;

std::shared_ptr<CSpiDeviceModel> MakeFrontEnd(const std::string& Kind)
{
    const TRSceneSettings_T scene;
    if (Kind == "tsl")
    {
        return std::make_shared<CTslSpiDevice>(scene);
    }
    if (Kind == "lumeko")
    {
        return std::make_shared<CLumekoSpiDevice>(scene);
    }
    if (Kind == "tr-spi")
    {
        return std::make_shared<CTRSpiDevice>(scene);
    }
    return nullptr;
}

}

SpiFrontEndControl::SpiFrontEndControl(SimulatedDeviceFactory& Factory, const std::string& ControlPath,
                                       const std::string& LogPath, ErrorSink_T OnError)
    : m_Control(ControlPath), m_OnError(std::move(OnError))
{
    std::vector<std::string> lines;
    m_Control.Changed(&lines);
    std::vector<std::string> sceneLines;
    off_t logLimit = CTransactionLogFile::DEFAULT_LIMIT_BYTES;
    // The limit is settled before a model is made, so it also holds for model lines above it. Of
    // several valid limits the last one counts.
    for (const std::string& line : lines)
    {
        uint32_t limit = 0;
        if (line.compare(0, LOG_LIMIT_LENGTH, LOG_LIMIT) != 0)
        {
            continue;
        }
        if (!DecimalText::ParseUInt32(line.c_str() + LOG_LIMIT_LENGTH, limit, 1, MAX_LOG_LIMIT))
        {
            Refused("log limit not understood: \"" + line + "\"");
            continue;
        }
        logLimit = static_cast<off_t>(limit);
    }
    for (const std::string& line : lines)
    {
        std::istringstream words(line);
        std::string command, variable, kind, extra;
        // Words that are missing stay empty: "model V" leaves kind empty and "model V tsl x" fills
        // extra, and both are refused.
        words >> command >> variable >> kind >> extra;
        if (command == "log-limit")
        {
            continue;
        }
        if (command != "model")
        {
            sceneLines.push_back(line);
            continue;
        }
        std::shared_ptr<CSpiDeviceModel> frontEnd = extra.empty() ? MakeFrontEnd(kind) : nullptr;
        std::string error;
        if (frontEnd == nullptr)
        {
            Refused("model not understood: \"" + line + "\"");
            continue;
        }
        // A front end whose log file is refused is still put in place.
        if (!LogPath.empty() && !frontEnd->SetLogFile(LogPath, &error, logLimit))
        {
            Refused(error);
        }
        Factory.AddDeviceAt(variable, SpiDeviceNode(frontEnd, [this]() { Check(); }));
        m_FrontEnds.push_back(frontEnd);
    }
    // Applied once the front ends all exist, so a scene line above a model line reaches that model
    // too.
    Apply(sceneLines);
}

void SpiFrontEndControl::Check()
{
    std::vector<std::string> lines;
    {
        // Held only while the file is read: Apply may call Refused, which takes the same
        // non-recursive mutex.
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (!m_Control.Changed(&lines))
        {
            return;
        }
    }
    Apply(lines);
}

void SpiFrontEndControl::Apply(const std::vector<std::string>& Lines)
{
    for (const std::string& line : Lines)
    {
        if (line.empty() || line.compare(0, 6, "model ") == 0)
        {
            continue;
        }
        for (const std::shared_ptr<CSpiDeviceModel>& frontEnd : m_FrontEnds)
        {
            std::string error;
            // Each front end judges the line for itself, so a line that two of them refuse gives
            // two errors.
            if (!frontEnd->ApplyCommand(line, &error))
            {
                Refused(error);
            }
        }
    }
}

void SpiFrontEndControl::Refused(const std::string& Error)
{
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Errors.push_back(Error);
    }
    // Called with the mutex released, so the sink may call Errors().
    if (m_OnError)
    {
        m_OnError(Error);
    }
}

std::vector<std::string> SpiFrontEndControl::Errors() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Errors;
}

std::vector<std::shared_ptr<CSpiDeviceModel>> SpiFrontEndControl::FrontEnds() const
{
    return m_FrontEnds;
}

}
