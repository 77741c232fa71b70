// Stands in for the unit's "VersionInfo" program and for a program asked
// for its "--version": prints the answer that the environment variable of
// its argument holds and exits with 0, or prints nothing and exits with 1
// when that variable is unset. FAKE_VERSIONINFO_LOG, when set, names a
// file each call appends its argument to.

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        return 2;
    }
    const char* log = std::getenv("FAKE_VERSIONINFO_LOG");
    if (log != nullptr)
    {
        FILE* file = std::fopen(log, "a");
        if (file != nullptr)
        {
            std::fprintf(file, "%s\n", argv[1]);
            std::fclose(file);
        }
    }
    const char* variable = nullptr;
    if (std::strcmp(argv[1], "--x-loader") == 0)
    {
        variable = "FAKE_VERSIONINFO_XLOADER";
    }
    else if (std::strcmp(argv[1], "--u-boot") == 0)
    {
        variable = "FAKE_VERSIONINFO_UBOOT";
    }
    else if (std::strcmp(argv[1], "--kernel") == 0)
    {
        variable = "FAKE_VERSIONINFO_KERNEL";
    }
    else if (std::strcmp(argv[1], "--version") == 0)
    {
        variable = "FAKE_VERSIONINFO_VERSION";
    }
    const char* answer = variable != nullptr ? std::getenv(variable) : nullptr;
    // Standard error goes to /dev/null for the unit's callers: this line
    // must never show in what they read.
    std::fprintf(stderr, "VersionInfo: asked for %s\n", argv[1]);
    if (answer == nullptr)
    {
        return 1;
    }
    std::printf("%s\n", answer);
    return 0;
}
