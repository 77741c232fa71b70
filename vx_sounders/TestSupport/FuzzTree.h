#ifndef VX_FUZZ_TREE_H
#define VX_FUZZ_TREE_H

// The record tree and environment that every fuzz target and seed generator
// shares: a fresh directory under TMPDIR (or /tmp) with the record
// directories, removed at exit, and a fixed unit serial number so that the
// seeds carry the serial number the targets accept. Header-only: the fuzz
// programs do not link the test support library (and GoogleTest).

#include "EventCodes.h"
#include "ModelVariables.h"
#include "OSSLinuxFactory.h"

#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace vxfuzz
{

const char* const SERIAL_NUMBER_TEXT = "12345678";
const unsigned long SERIAL_NUMBER = 12345678;

inline std::string& TreeRoot()
{
    static std::string root;
    return root;
}

inline int RemoveEntry(const char* Path, const struct stat*, int, struct FTW*)
{
    return ::remove(Path);
}

inline void RemoveTree()
{
    if (!TreeRoot().empty())
    {
        ::nftw(TreeRoot().c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
        TreeRoot().clear();
    }
}

// Creates the tree once and points the record directories, the serial
// number and the product (a VX100) at it. False when it cannot be made.
inline bool PrepareEnvironment()
{
    if (!TreeRoot().empty())
    {
        return true;
    }
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/ruved4fuzz.XXXXXX";
    if (::mkdtemp(&pattern[0]) == nullptr)
    {
        std::perror("mkdtemp");
        return false;
    }
    TreeRoot() = pattern;
    std::atexit(RemoveTree);

    const struct
    {
        const char* m_Variable;  // null: a directory only
        const char* m_Relative;
    } dirs[] = {
        {"NONPERSISTED_DATABASE_ROOT", "nonpersisted"},
        {"PERSISTED_DATABASE_ROOT", "persisted"},
        {"DATABASE_DIR_SYSTEM_DATA", "persisted/system"},
        {"DATABASE_DIR_PING_PARAMETERS", "persisted/ping"},
        {"PID_LOCATION", "pid"},
        {"SUPPORTED_TRANSDUCER_DIR", "transducers"},
        {"RECORDED_DATA_STORE", "recorded"},
        {"ROOT_DIR", "root"},
        {"SOUNDER_ROOT_DIR", "sounder"},
        {nullptr, "config"},
    };
    for (const auto& dir : dirs)
    {
        const std::string path = pattern + "/" + dir.m_Relative;
        if (::mkdir(path.c_str(), 0750) != 0)
        {
            std::perror(path.c_str());
            return false;
        }
        if (dir.m_Variable != nullptr)
        {
            ::setenv(dir.m_Variable, path.c_str(), 1);
        }
    }
    ::setenv("SERIAL_NUMBER_FILE", (pattern + "/config/SerialNumber").c_str(), 1);
    ::setenv("EMBEDDED_SERIAL_NUMBER_OVERRIDE", SERIAL_NUMBER_TEXT, 1);

    for (const vxtest::ModelPartNumber_T& model : vxtest::ModelPartNumbers())
    {
        ::setenv(model.m_Variable, model.m_PartNumber, 1);
    }
    ::setenv("PRODUCT_ID", vxtest::ProductIdOf("PRODUCT_ID_VX100").c_str(), 1);
    ::unsetenv("CONTROL_PORT_OVERRIDE");
    ::unsetenv("DATA_PORT_OVERRIDE");
    ::unsetenv("MAX_ALLOWED_DEPTH_IN_CM");
    return true;
}

// The factory of a fuzz target: made once, over the prepared tree, with the
// event lines kept out of the system log. Aborts when the tree cannot be made.
inline COSSLinuxFactory& Factory()
{
    static COSSLinuxFactory* factory = nullptr;
    if (factory == nullptr)
    {
        if (!PrepareEnvironment())
        {
            std::abort();
        }
        CEventCodes::SetSyslogSink([](int, const char*) {});
        factory = new COSSLinuxFactory();
    }
    return *factory;
}

// The tree's path of Relative ("persisted/system/SystemSettings.bin").
inline std::string TreePath(const std::string& Relative)
{
    return TreeRoot() + "/" + Relative;
}

// Makes Path hold exactly Size bytes of Data (a regular file, replaced
// whole). False when it could not be written.
inline bool PutFile(const std::string& Path, const uint8_t* Data, size_t Size)
{
    ::unlink(Path.c_str());
    std::FILE* file = std::fopen(Path.c_str(), "wb");
    if (file == nullptr)
    {
        return false;
    }
    const bool written = Size == 0 || std::fwrite(Data, 1, Size, file) == Size;
    return std::fclose(file) == 0 && written;
}

}

#endif
