// sounder_run: the run of the README's run command, which scripts/run.sh
// hands over to once it has built the programs (the options are run.sh's;
// see SounderRun.h). With --list-programs it checks the options and lists
// the programs such a run starts, for run.sh to build, and ends.

#include "DecimalText.h"
#include "FileSizeSignal.h"
#include "SounderRun.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace
{

int Usage()
{
    std::fprintf(stderr, "usage: sounder_run [--list-programs] [--product NAME] [--depth METRES] [--seconds N] "
                         "[--verbose] [--program PATH]...\n");
    return 2;
}

// Descriptors the run was given beyond its standard three (a caller's
// copies of its terminal, a lock) are not passed on to its programs: a
// program of a killed run must not keep the run's output open.
void KeepDescriptorsToThisProgram()
{
    DIR* directory = ::opendir("/proc/self/fd");
    if (directory == nullptr)
    {
        return;
    }
    const int own = ::dirfd(directory);
    while (const struct dirent* entry = ::readdir(directory))
    {
        int32_t fd = -1;
        if (DecimalText::ParseInt32(entry->d_name, fd, 0) && fd > 2 && fd != own)
        {
            ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        }
    }
    ::closedir(directory);
}

}

int main(int argc, char** argv)
{
    FileIO::IgnoreFileSizeSignal();
    RunOptions_T options;
    bool list = false;
    for (int i = 1; i < argc; ++i)
    {
        const std::string option = argv[i];
        if (option == "--list-programs" || option == "--verbose")
        {
            (option == "--verbose" ? options.m_Verbose : list) = true;
            continue;
        }
        if (i + 1 >= argc)
        {
            std::fprintf(stderr, "run.sh: %s needs a value\n", option.c_str());
            return Usage();
        }
        const std::string value = argv[++i];
        if (option == "--product")
        {
            options.m_Product = value;
        }
        else if (option == "--depth")
        {
            options.m_Depth = value;
        }
        else if (option == "--seconds")
        {
            options.m_Seconds = value;
        }
        else if (option == "--program")
        {
            options.m_Programs.push_back(value);
        }
        else
        {
            std::fprintf(stderr, "run.sh: unknown option %s\n", option.c_str());
            return Usage();
        }
    }
    const std::string refused = CheckRunOptions(options);
    if (!refused.empty())
    {
        std::fprintf(stderr, "run.sh: %s\n", refused.c_str());
        return 1;
    }
    if (list)
    {
        for (const std::string& name : RunProgramNames(options.m_Product))
        {
            std::printf("%s\n", name.c_str());
        }
        return 0;
    }
    KeepDescriptorsToThisProgram();
    CSounderRun run(options);
    return run.Run();
}
