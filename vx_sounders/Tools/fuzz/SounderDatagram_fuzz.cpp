// Fuzz target: one datagram as a display receives it from the network,
// through the live view's decoder and into its status line.

#include "SounderView.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    // An exact-size copy, so any read past the datagram is an overflow.
    std::vector<uint8_t> datagram(Data, Data + Size);
    const auto start = std::chrono::steady_clock::time_point();
    CSounderView view(start);
    view.Take(datagram.empty() ? nullptr : datagram.data(), datagram.size(), "10.0.0.1", start);
    view.TakeNotice();
    view.StatusLine(start + std::chrono::seconds(1));
    return 0;
}
