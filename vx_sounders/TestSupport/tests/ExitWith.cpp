// Exits with the status given as the only argument (0-255), 255 when the
// argument is missing or malformed.
#include <cstdlib>

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        return 255;
    }
    char* end = nullptr;
    long status = std::strtol(argv[1], &end, 10);
    if (end == argv[1] || *end != '\0' || status < 0 || status > 255)
    {
        return 255;
    }
    return static_cast<int>(status);
}
