#ifndef VX_FUZZ_SEED_FILE_H
#define VX_FUZZ_SEED_FILE_H

// Writing one seed of a fuzz corpus, for the seed generators. Header only
// and free of the sounder libraries.

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace vxfuzz
{

// Dir/FileName holds exactly Bytes afterwards; the line "<FileName>: <n>
// bytes" says so. False when it could not be written.
inline bool SaveSeed(const std::string& Dir, const std::string& FileName, const std::vector<uint8_t>& Bytes)
{
    std::ofstream file(Dir + "/" + FileName, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(Bytes.data()), static_cast<std::streamsize>(Bytes.size()));
    std::printf("%s: %u bytes\n", FileName.c_str(), static_cast<unsigned>(Bytes.size()));
    return static_cast<bool>(file);
}

}

#endif
