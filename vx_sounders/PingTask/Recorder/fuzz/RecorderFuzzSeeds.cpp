// Writes the seed corpus of the chunk reader fuzz target: one recording of
// each family as the recorder writes it (three pings each, a bottom that
// changes once), made in the fuzz target's tree.
//   recorder_fuzz_seeds OUTPUT_DIR

#include "DataRecorder.h"
#include "DatabaseVX100PingStatistics.h"
#include "FuzzSeedFile.h"
#include "FuzzTree.h"
#include "RecordedPingFixtures.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace
{

typedef std::vector<uint8_t> Bytes_T;

const uint32_t SEED_SAMPLES = 48;

Bytes_T ReadAll(const std::string& Path)
{
    std::ifstream file(Path, std::ios::binary);
    return Bytes_T((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

template <typename METADATA>
using Writer_T = KoraEventCode_T (CDataRecorder::*)(uint8_t, METADATA* const*, const CDataRecorder::SystemSettingsImage_T&,
                                                    const CDataRecorder::HeartbeatImage_T&,
                                                    const CDataRecorder::MasterBottomImage_T&);

// Three pings of both channels into the temporary file of a recorder made
// for the product; the recording as it stands before any save.
template <typename METADATA>
Bytes_T RecordThreePings(const char* ModelVariable, Writer_T<METADATA> Write)
{
    COSSLinuxFactory& factory = vxfuzz::Factory();
    ::setenv("PRODUCT_ID", vxtest::ProductIdOf(ModelVariable).c_str(), 1);
    const std::string temp = vxfuzz::TreePath(std::string("seed-") + ModelVariable + ".tmp");
    ::setenv(CDataRecorder::TEMP_FILE_VARIABLE, temp.c_str(), 1);
    Bytes_T bytes;
    {
        CDataRecorder recorder(&factory);
        METADATA first(&factory, 0);
        METADATA second(&factory, 1);
        CDatabaseVX100PingStatistics firstStatistics(&factory, 0);
        CDatabaseVX100PingStatistics secondStatistics(&factory, 1);
        first.SetPingStatistics(&firstStatistics);
        second.SetPingStatistics(&secondStatistics);
        METADATA* const table[CDataRecorder::CHANNEL_TABLE_SIZE] = {&first, &second};
        for (uint8_t ping = 0; ping < 3; ++ping)
        {
            recfix::FillChannel(first, 0, static_cast<uint8_t>(20 + ping), SEED_SAMPLES, 10.0f * ping);
            recfix::FillChannel(second, 1, static_cast<uint8_t>(40 + ping), SEED_SAMPLES, 100.0f + ping);
            firstStatistics.GetBlocks()[0].Mean = 12.0f + ping;
            firstStatistics.GetBlocks()[0].Max = 400.0f;
            (recorder.*Write)(CDataRecorder::CHANNEL_SELECTION_BOTH, table, recfix::SystemSettings(),
                              recfix::Heartbeat(), recfix::MasterBottom(ping < 2 ? 14 : 15));
        }
        bytes = ReadAll(temp);
    }
    ::unlink(temp.c_str());
    return bytes;
}

// Three pings of ping configuration indexes 0, 0 and 1 (the heartbeat
// changing once) from a VX370's receive buffer.
Bytes_T RecordThreeVX370Pings()
{
    COSSLinuxFactory& factory = vxfuzz::Factory();
    ::setenv("PRODUCT_ID", vxtest::ProductIdOf("PRODUCT_ID_VX370").c_str(), 1);
    const std::string temp = vxfuzz::TreePath("seed-VX370.tmp");
    ::setenv(CDataRecorder::TEMP_FILE_VARIABLE, temp.c_str(), 1);
    Bytes_T bytes;
    {
        CDataRecorder recorder(&factory);
        CDatabaseRxParamCache buffer(&factory, 0, nullptr);
        for (uint8_t ping = 0; ping < 3; ++ping)
        {
            recfix::FillBuffer(buffer, ping < 2 ? 0 : 1, static_cast<uint8_t>(60 + ping), SEED_SAMPLES,
                               static_cast<uint16_t>(1000 * ping));
            recorder.WriteVX370Ping(&buffer, recfix::SystemSettings(), recfix::Heartbeat(ping < 2 ? 12 : 13),
                                    recfix::MasterBottom(ping < 2 ? 14 : 15));
        }
        bytes = ReadAll(temp);
    }
    ::unlink(temp.c_str());
    return bytes;
}

}

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: %s OUTPUT_DIR\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    const Bytes_T recordings[] = {
        RecordThreePings<CDatabasePingMetaData>("PRODUCT_ID_VX100", &CDataRecorder::WriteVX100Ping),
        RecordThreePings<CDatabaseLumekoPingMetaData>("PRODUCT_ID_LUMEKO4tr", &CDataRecorder::WriteLumekoPing),
        RecordThreeVX370Pings(),
    };
    const char* const names[] = {"VX100.rec", "Lumeko.rec", "VX370.rec"};
    bool ok = true;
    for (unsigned i = 0; i < 3; ++i)
    {
        ok = !recordings[i].empty() && vxfuzz::SaveSeed(dir, names[i], recordings[i]) && ok;
    }
    return ok ? 0 : 1;
}
