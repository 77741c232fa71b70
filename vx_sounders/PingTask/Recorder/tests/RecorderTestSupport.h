#ifndef RECORDER_TEST_SUPPORT_H
#define RECORDER_TEST_SUPPORT_H

// The recorder tests' environment and their independent view of the chunk
// layout: expected recordings are built here from the layout's tables (not
// with the recorder's own encoder) and recordings are split into chunks
// here for checking.

#include "DataRecorder.h"
#include "DatabaseVX100PingStatistics.h"
#include "RecordedPingFixtures.h"
#include "RecordingChunkView.h"
#include "RecordingFactory.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>

#include <algorithm>
#include <cstring>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace rectest
{

inline Bytes_T LE32(uint32_t Value)
{
    return {static_cast<uint8_t>(Value), static_cast<uint8_t>(Value >> 8), static_cast<uint8_t>(Value >> 16),
            static_cast<uint8_t>(Value >> 24)};
}

inline Bytes_T LE16(uint16_t Value)
{
    return {static_cast<uint8_t>(Value), static_cast<uint8_t>(Value >> 8)};
}

inline Bytes_T BE16(uint16_t Value)
{
    return {static_cast<uint8_t>(Value >> 8), static_cast<uint8_t>(Value)};
}

inline Bytes_T Cat(std::initializer_list<Bytes_T> Parts)
{
    Bytes_T all;
    for (const Bytes_T& part : Parts)
    {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

template <typename ARRAY>
Bytes_T AsBytes(const ARRAY& Array)
{
    return Bytes_T(Array.begin(), Array.end());
}

// A chunk: uint32 size with the 6 header bytes, uint16 type, the data.
inline Bytes_T Chunk(uint16_t Type, const Bytes_T& Data)
{
    return Cat({LE32(static_cast<uint32_t>(Data.size() + 6)), LE16(Type), Data});
}

// A bare header claiming Size bytes.
inline Bytes_T Header(uint32_t Size, uint16_t Type)
{
    return Cat({LE32(Size), LE16(Type)});
}

// Chunk 1 (version, unit type), chunk 11 and chunk 12 of the fixtures.
inline Bytes_T StartOf(uint32_t UnitType, uint8_t Version = 1)
{
    return Cat({Chunk(1, Cat({{Version}, LE32(UnitType)})), Chunk(11, AsBytes(recfix::SystemSettings())),
                Chunk(12, AsBytes(recfix::Heartbeat()))});
}

// The sampling fields of a coefficient block of LAYOUT as FillChannel sets
// them for Count samples.
template <typename LAYOUT>
void PutFixtureSampling(Bytes_T& Block, uint32_t Count)
{
    uint8_t* data = Block.data();
    const size_t size = Block.size();
    MetaDataBlock::Put(data, size, LAYOUT::NUMBER_OF_SAMPLES, Count);
    MetaDataBlock::Put(data, size, LAYOUT::DISTANCE_PER_SAMPLE, recfix::FIXTURE_METRES_PER_SAMPLE);
    MetaDataBlock::Put(data, size, LAYOUT::WORKING_DEPTH, recfix::FIXTURE_RANGE_CM);
    MetaDataBlock::Put(data, size, LAYOUT::REQUESTED_DEPTH, recfix::FIXTURE_RANGE_CM);
    MetaDataBlock::Put(data, size, LAYOUT::START_SAMPLE, 0u);
    MetaDataBlock::Put(data, size, LAYOUT::NUMBER_OF_SAMPLES_TO_PROCESS, Count);
    MetaDataBlock::Put(data, size, LAYOUT::NUMBER_OF_SAMPLES_TO_DISPLAY, Count);
}

// The coefficient block FillChannel leaves: the pattern from Seed with the
// fixture's sampling of Count samples in its fields (115 bytes: the VX100
// family's layout, 135: the Lumeko family's).
inline Bytes_T CoefficientBytes(size_t Size, uint8_t Seed, uint32_t Count)
{
    Bytes_T bytes(Size);
    for (size_t i = 0; i < Size; ++i)
    {
        bytes[i] = static_cast<uint8_t>(Seed * 3 + i);
    }
    if (Size == CDatabasePingMetaData::COEFFICIENT_BLOCK_SIZE)
    {
        PutFixtureSampling<CDatabasePingMetaData::Layout>(bytes, Count);
    }
    else
    {
        PutFixtureSampling<CDatabaseLumekoPingMetaData::Layout>(bytes, Count);
    }
    return bytes;
}

// Sample bytes of FillChannel's samples First, First + 1, ...
inline Bytes_T CountingSamples(uint32_t Count, uint8_t First)
{
    Bytes_T bytes(Count);
    for (uint32_t i = 0; i < Count; ++i)
    {
        bytes[i] = static_cast<uint8_t>(First + i);
    }
    return bytes;
}

// The names in Dir other than "." and "..".
inline std::vector<std::string> NamesIn(const std::string& Dir)
{
    std::vector<std::string> names;
    DIR* dir = ::opendir(Dir.c_str());
    while (dir != nullptr)
    {
        const struct dirent* entry = ::readdir(dir);
        if (entry == nullptr)
        {
            break;
        }
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
        {
            names.push_back(entry->d_name);
        }
    }
    if (dir != nullptr)
    {
        ::closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}



// A unit of the VX100 family with hardware, its recorder's variables set
// into the tree: the temporary file in tmp/, the store (with its trailing
// "/") and the trigger directory.
// A VX100 unit with hardware whose recorder writes "tmp/recording.tmp" of
// Tree and saves into "store", its trigger directory "trigger".
inline void SetUpRecorderUnit(vxtest::TempTree& Tree, vxtest::EnvGuard& Env)
{
    Env.UseTree(Tree);
    Env.SetSerialNumberOverride("12345678");
    Env.SetAllModelVariables();
    Env.SetProduct("PRODUCT_ID_VX100");
    Env.Set("HARDWARE_PRESENT", "1");
    Tree.MakeDir("tmp");
    Tree.MakeDir("store");
    Tree.MakeDir("trigger");
    Env.Set(CDataRecorder::TEMP_FILE_VARIABLE, Tree.Path("tmp/recording.tmp"));
    Env.Set(CDataRecorder::STORE_VARIABLE, Tree.Path("store") + "/");
    Env.Set(CDataRecorder::TRIGGER_DIRECTORY_VARIABLE, Tree.Path("trigger"));
}

class RecorderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SetUpRecorderUnit(m_Tree, m_Env);
    }

    std::string TempPath() const { return m_Tree.Path("tmp/recording.tmp"); }

    Bytes_T ReadBytes(const std::string& Path) const
    {
        const std::string text = m_Tree.ReadFile(Path.substr(m_Tree.Root().size() + 1));
        return Bytes_T(text.begin(), text.end());
    }
    Bytes_T Recording() const { return ReadBytes(TempPath()); }
    void WriteBytes(const std::string& Relative, const Bytes_T& Bytes) const
    {
        m_Tree.WriteFile(Relative, std::string(Bytes.begin(), Bytes.end()));
    }

    // The result of the last save as the system status record holds it.
    uint8_t SaveResultByte()
    {
        CDatabaseSystemStatusDataMessage status(&m_Factory);
        return status.Get(CDatabaseSystemStatusDataMessage::RECORDING_SAVE_RESULT);
    }

    // The names index.txt lists, in its order.
    std::vector<std::string> IndexNames() const
    {
        std::vector<std::string> names;
        for (const std::string& line : vxtest::Lines(m_Tree.ReadFile("store/index.txt")))
        {
            names.push_back(line.substr(line.rfind(' ') + 1));
        }
        return names;
    }

    // Events whose text or function contains Part.
    std::vector<vxtest::RecordedEvent> EventsMentioning(const std::string& Part) const
    {
        std::vector<vxtest::RecordedEvent> found;
        for (const vxtest::RecordedEvent& event : m_Factory.Events())
        {
            if (event.Text.find(Part) != std::string::npos || event.Function.find(Part) != std::string::npos)
            {
                found.push_back(event);
            }
        }
        return found;
    }

    vxtest::TempTree m_Tree;
    vxtest::EnvGuard m_Env;
    vxtest::RecordingFactory m_Factory;
};

using recfix::ChannelTable;

inline KoraEventCode_T RecordVX100(CDataRecorder& Recorder, ChannelTable<CDatabasePingMetaData>& Channels,
                                   uint8_t Selection, uint8_t BottomSeed = 14)
{
    return Recorder.WriteVX100Ping(Selection, Channels.Table(), recfix::SystemSettings(), recfix::Heartbeat(),
                                   recfix::MasterBottom(BottomSeed));
}

inline KoraEventCode_T RecordLumeko(CDataRecorder& Recorder, ChannelTable<CDatabaseLumekoPingMetaData>& Channels,
                                    uint8_t Selection, uint8_t BottomSeed = 14)
{
    return Recorder.WriteLumekoPing(Selection, Channels.Table(), recfix::SystemSettings(), recfix::Heartbeat(),
                                    recfix::MasterBottom(BottomSeed));
}

}

#endif
