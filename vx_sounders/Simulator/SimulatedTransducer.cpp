#include "SimulatedTransducer.h"

#include "FileReplace.h"
#include "TransducerIdData.h"

#include <cerrno>
#include <cstring>

namespace
{

const char* const NAME = "SIMULATED";
const uint8_t NOMINAL = 50;  // x the unit's frequency step (2 kHz on the VX100 family)
const uint8_t POINT_FREQUENCIES[] = {40, 44, 48, 52, 56, 60};  // lower to upper -3 dB point, as NOMINAL
const uint8_t POINT_IMPEDANCES[] = {10, 12, 14, 16, 18, 20};   // x 10 ohm
const uint8_t POWER = 10;   // x 20 W: 200 W
const uint8_t BEAM_1 = 10;  // x 2 degrees
const uint8_t BEAM_2 = 12;
const uint8_t SENSOR_ELEMENTS[] = {'A', 'B', 0};  // the element each temperature channel measures

void PutGraph(std::vector<uint8_t>& Block, size_t Offset)
{
    for (size_t p = 0; p < TransducerIdLayout::GRAPH_POINTS; ++p)
    {
        Block[Offset + 2 * p] = POINT_FREQUENCIES[p];
        Block[Offset + 2 * p + 1] = POINT_IMPEDANCES[p];
    }
}

}

std::vector<uint8_t> SimulatedTransducerBlock()
{
    using namespace TransducerIdLayout;
    std::vector<uint8_t> block(TRANSDUCER_ID_DATA_SIZE, 0);
    std::memcpy(&block[NAME_MAIN], NAME, std::strlen(NAME));
    for (unsigned element = 0; element < 2; ++element)
    {
        const size_t base = ElementBlock(element);
        block[base + NOMINAL_FREQUENCY] = NOMINAL;
        block[base + TRANSMIT_POWER] = POWER;
        block[base + BEAM_ANGLE_1] = BEAM_1;
        block[base + BEAM_ANGLE_2] = BEAM_2;
        for (unsigned column = 0; column < 4; ++column)
        {
            PutGraph(block, GraphSource(element, column));
        }
    }
    for (size_t sensor = 0; sensor < TEMPERATURE_SENSOR_COUNT; ++sensor)
    {
        block[TEMPERATURE_SENSORS + sensor * TEMPERATURE_SENSOR_SIZE] = SENSOR_ELEMENTS[sensor];
    }
    return block;
}

bool WriteSimulatedTransducerLibraryEntry(const std::string& Path, std::string* Error)
{
    const std::vector<uint8_t> block = SimulatedTransducerBlock();
    // Replaced whole: a reader never takes a cut entry, and a link or FIFO at
    // the path is refused.
    const int error = FileIO::Replace(Path, block.data(), block.size(), FileIO::ReplaceOptions_T());
    if (error != 0 && Error != nullptr)
    {
        *Error = Path + ": " + std::strerror(error);
    }
    return error == 0;
}
