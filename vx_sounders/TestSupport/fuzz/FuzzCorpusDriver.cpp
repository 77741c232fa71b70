// Runs a libFuzzer target over every file of the corpus directories given
// as arguments, so the seeds (and every crash input added to them) run as
// a regression test in builds without libFuzzer.

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// The result is ignored below, so a finding has to end the process itself.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size);

int main(int argc, char** argv)
{
    if (argc < 2)
    {
        std::fprintf(stderr, "usage: %s CORPUS_DIR...\n", argv[0]);
        return 2;
    }
    unsigned runs = 0;
    for (int arg = 1; arg < argc; ++arg)
    {
        DIR* dir = ::opendir(argv[arg]);
        if (dir == nullptr)
        {
            // Stops at the first directory that cannot be opened; the inputs of those before it
            // have already run.
            std::perror(argv[arg]);
            return 1;
        }
        std::vector<std::string> files;
        while (const struct dirent* entry = ::readdir(dir))
        {
            const std::string path = std::string(argv[arg]) + "/" + entry->d_name;
            struct stat info;
            // Passes over "." and ".." and does not descend into subdirectories; stat follows
            // links, so a link to a regular file is run.
            if (::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode))
            {
                files.push_back(path);
            }
        }
        ::closedir(dir);
        // readdir promises no order; sorting makes runs of the same corpus comparable.
        std::sort(files.begin(), files.end());
        for (const std::string& path : files)
        {
            std::ifstream file(path, std::ios::binary);
            std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
            // Printed before the run, so that when an input ends the process the last such line
            // names it.
            std::fprintf(stderr, "running %s (%u bytes)\n", path.c_str(), static_cast<unsigned>(bytes.size()));
            LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
            ++runs;
        }
    }
    // An empty corpus fails, since otherwise a test that ran nothing would pass.
    if (runs == 0)
    {
        std::fprintf(stderr, "no corpus files found\n");
        return 1;
    }
    std::fprintf(stderr, "%u corpus inputs ran without a finding\n", runs);
    return 0;
}
