// The simulated TR front end as a program: two pseudo-terminals published
// as <links>/fpga_channel_0 and <links>/fpga_channel_1 for
// FPGA_CHANNEL_0_COMMS and FPGA_CHANNEL_1_COMMS, served until SIGINT,
// SIGTERM or "quit" on standard input. Standard input and the control file
// take the simulator's command lines ("depth 1500", "fault short-reply 100").
// --log appends a line per transaction to a file, moved aside to "<file>.1"
// at --log-limit bytes (CTransactionLogFile). --library-entry writes the
// supported-transducer library file of the transducer it stands for; given
// without --links, it only writes that file and ends (for a unit whose
// front end is simulated elsewhere).

#include "DecimalText.h"
#include "FileSizeSignal.h"
#include "SimulatedTransducer.h"
#include "TRFrontEndSimulator.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace
{

// The largest --log-limit: 1 GiB.
const uint32_t MAX_LOG_LIMIT = 1u << 30;

CTRFrontEndSimulator* g_Simulator = nullptr;

extern "C" void OnStopSignal(int)
{
    if (g_Simulator != nullptr)
    {
        g_Simulator->RequestStop();
    }
}

int Usage()
{
    std::fprintf(stderr,
                 "usage: tr_frontend_sim --links DIR [--seed N] [--depth-cm N] [--noise N] [--ring-down N]\n"
                 "                       [--second-echo] [--control FILE] [--log FILE] [--log-limit BYTES]\n"
                 "                       [--library-entry FILE]\n"
                 "       tr_frontend_sim --library-entry FILE\n");
    return 2;
}

bool ParseUnsigned(const char* Text, uint32_t Max, uint32_t& Value)
{
    return Text != nullptr && DecimalText::IsDigit(*Text) && DecimalText::ParseUInt32(Text, Value, 0, Max);
}

}

int main(int argc, char** argv)
{
    FileIO::IgnoreFileSizeSignal();
    TRSceneSettings_T scene;
    std::string links, control, log, libraryEntry;
    off_t logLimit = CTransactionLogFile::DEFAULT_LIMIT_BYTES;
    for (int i = 1; i < argc; ++i)
    {
        std::string option = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        uint32_t number = 0;
        if (option == "--second-echo")
        {
            scene.m_SecondEcho = true;
            continue;
        }
        if (value == nullptr)
        {
            return Usage();
        }
        ++i;
        if (option == "--links")
        {
            links = value;
        }
        else if (option == "--control")
        {
            control = value;
        }
        else if (option == "--log")
        {
            log = value;
        }
        else if (option == "--library-entry")
        {
            libraryEntry = value;
        }
        else if (option == "--log-limit" && ParseUnsigned(value, MAX_LOG_LIMIT, number) && number > 0)
        {
            logLimit = static_cast<off_t>(number);
        }
        else if (option == "--seed" && ParseUnsigned(value, 0xFFFFFFFFu, number))
        {
            scene.m_Seed = static_cast<uint32_t>(number);
        }
        else if (option == "--depth-cm" && ParseUnsigned(value, 100000000u, number))
        {
            scene.m_DepthCm = static_cast<int32_t>(number);
        }
        else if (option == "--noise" && ParseUnsigned(value, 255u, number))
        {
            scene.m_NoiseLevel = static_cast<uint8_t>(number);
        }
        else if (option == "--ring-down" && ParseUnsigned(value, 1024u, number))
        {
            scene.m_RingDownSamples = static_cast<uint32_t>(number);
        }
        else
        {
            return Usage();
        }
    }
    std::string error;
    if (links.empty() && !libraryEntry.empty())
    {
        if (!WriteSimulatedTransducerLibraryEntry(libraryEntry, &error))
        {
            std::fprintf(stderr, "tr_frontend_sim: %s\n", error.c_str());
            return 1;
        }
        return 0;
    }
    if (links.empty())
    {
        return Usage();
    }

    CTRFrontEndSimulator simulator(scene);
    if (!simulator.Open(&error) || !simulator.PublishLinks(links, &error) ||
        (!log.empty() && !simulator.SetLogFile(log, &error, logLimit)) ||
        (!libraryEntry.empty() && !WriteSimulatedTransducerLibraryEntry(libraryEntry, &error)))
    {
        std::fprintf(stderr, "tr_frontend_sim: %s\n", error.c_str());
        return 1;
    }
    if (!control.empty())
    {
        simulator.SetControlFile(control);
    }
    g_Simulator = &simulator;
    struct sigaction action;
    std::memset(&action, 0, sizeof(action));
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);

    for (unsigned int i = 0; i < CTRFrontEndSimulator::CHANNELS; ++i)
    {
        std::printf("channel %u: %s as %s/%s\n", i, simulator.SlavePath(i).c_str(), links.c_str(),
                    CTRFrontEndSimulator::LinkName(i).c_str());
    }
    std::printf("ready\n");
    std::fflush(stdout);
    simulator.Run(STDIN_FILENO);
    g_Simulator = nullptr;
    return 0;
}
