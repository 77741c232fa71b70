// A program of the sanitizer tree that does what its argument names:
// "nothing", an "overflow" of its own, or one in its shared "library".
// CheckSanitizedPrograms.sh runs it to see each report come and end it.
#include <climits>
#include <cstdio>
#include <cstring>

int SanitizerProbeLibraryAdd(int Left, int Right);

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: %s nothing|overflow|library\n", argv[0]);
        return 2;
    }
    // From the command line, so that the compiler cannot see the sum.
    volatile int near = INT_MAX - 3 + argc;
    if (std::strcmp(argv[1], "overflow") == 0)
    {
        std::printf("%d\n", near + argc);
    }
    else if (std::strcmp(argv[1], "library") == 0)
    {
        std::printf("%d\n", SanitizerProbeLibraryAdd(near, argc));
    }
    else if (std::strcmp(argv[1], "nothing") != 0)
    {
        return 2;
    }
    return 0;
}
