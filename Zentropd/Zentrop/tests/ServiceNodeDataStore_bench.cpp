// What a copy costs the node table while a flood keeps it full: each
// iteration takes one copy of a node never heard before, which takes the
// place of a node not established; the live units' nodes (some of them)
// stay. Its rate is how many forged messages a second the receive task can
// take into the table on this machine; the daemon's bounds hold whatever it
// is.

#include "ServiceNodeDataStore.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

namespace
{

ZentropTypes::NodeData Copy(unsigned Number, const std::string& Boot, uint64_t Stamp)
{
    ZentropTypes::NodeData data;
    data.IpAddress = "10." + std::to_string((Number >> 16) & 0xff) + "." + std::to_string((Number >> 8) & 0xff) +
                     "." + std::to_string(Number & 0xff);
    data.BrokerURL = data.IpAddress + ":5672";
    char mac[32];
    std::snprintf(mac, sizeof(mac), "02:00:00:%02x:%02x:%02x", (Number >> 16) & 0xff, (Number >> 8) & 0xff,
                  Number & 0xff);
    data.MacAddress = mac;
    data.NodeCategory = ZentropTypes::NODE_CATEGORY_DISPLAY;
    data.SerialNumber = "bench";
    data.BootId = Boot;
    data.Stamp = Stamp;
    return data;
}

void BM_ForgedCopyIntoAFullTable(benchmark::State& State)
{
    const unsigned c_LiveUnits = 16;
    CServiceNodeDataStore table;
    uint64_t stamp = 0;
    for (unsigned tick = 0; tick < 2; ++tick)
    {
        for (unsigned unit = 1; unit <= c_LiveUnits; ++unit)
        {
            table.OnNodeDataReceived(Copy(unit, "live", ++stamp));
        }
        table.CheckForTimeouts(5);
    }
    unsigned forged = 1 << 16;
    for (auto _ : State)
    {
        benchmark::DoNotOptimize(table.OnNodeDataReceived(Copy(++forged, "forged", 1)));
    }
    State.SetItemsProcessed(State.iterations());
    State.counters["nodes"] = table.GetNumberOfNodes();
}
BENCHMARK(BM_ForgedCopyIntoAFullTable);

}
