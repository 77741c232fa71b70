#include "ProductTable.h"

namespace
{

// The "P401nn" rows are the codes the production test program writes into
// the serial number file; the others are further products of the maker.
// One part number ("LMK128") stands in two rows; lookups by part number find
// its first code. "SKD1000" is the one part number of seven characters.
const ProductTableEntry_T ROWS[] = {
    {"P40101", 6},    {"P40102", 10},   {"P40104", 13},   {"P40106", 16},   {"P40107", 20},   {"P40111", 23},
    {"P40112", 26},   {"P40121", 30},   {"P40122", 33},   {"P40123", 36},   {"P40124", 40},   {"P40125", 43},
    {"P40126", 46},   {"P40127", 50},   {"P40131", 53},   {"P40132", 56},   {"P40133", 60},   {"P40134", 63},
    {"P40141", 66},   {"LMK121", 70},   {"LMK128", 73},   {"LMK135", 76},   {"LMK142", 80},   {"LMK149", 83},
    {"LMK156", 86},   {"LMK163", 90},   {"LMK170", 93},   {"LMK177", 96},   {"LMK184", 100},  {"LMK191", 103},
    {"SKD100", 106},  {"SKD107", 110},  {"SKD114", 113},  {"SKD121", 116},  {"SKD128", 120},  {"SKD135", 123},
    {"SKD142", 126},  {"SKD149", 130},  {"SKD156", 133},  {"SKD163", 136},  {"SKD1000", 140}, {"JNX107", 143},
    {"JNX114", 146},  {"JNX121", 150},  {"JNX128", 153},  {"JNX135", 156},  {"JNX142", 160},  {"JNX149", 163},
    {"JNX156", 166},  {"JNX163", 170},  {"HXD100", 173},  {"HXD107", 176},  {"HXD114", 180},  {"HXD121", 183},
    {"HXD128", 186},  {"HXD135", 190},  {"HXD142", 193},  {"HXD149", 196},  {"HXD156", 200},  {"HXD163", 203},
    {"PLV100", 206},  {"LMK128", 210},  {"PLV114", 213},  {"PLV121", 216},  {"PLV128", 220},  {"PLV135", 223},
    {"QRO100", 226},  {"QRO107", 230},  {"QRO114", 233},  {"QRO121", 236},  {"QRO128", 240},  {"QRO135", 243},
    {"QRO142", 246},  {"QRO149", 250},  {"TDX100", 253},  {"TDX107", 256},  {"TDX114", 260},  {"TDX121", 263},
    {"TDX128", 266},  {"TDX135", 270},  {"TDX142", 273},  {"TDX149", 276},  {"TDX156", 280},  {"TDX163", 283},
    {"TDX170", 286},  {"TDX177", 290},  {"TDX184", 293},  {"TDX191", 298},
};

}

const ProductTableEntry_T* ProductTable::Rows(unsigned* RowCount)
{
    if (RowCount != nullptr)
    {
        *RowCount = static_cast<unsigned>(sizeof(ROWS) / sizeof(ROWS[0]));
    }
    return ROWS;
}
