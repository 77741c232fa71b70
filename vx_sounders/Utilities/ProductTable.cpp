#include "ProductTable.h"

namespace
{

// The "P401nn" rows are the codes the production test program writes into
// the serial number file (every code it accepts is here, so a serial written
// at the factory decodes on the unit); the others are further products of
// the maker.
// One part number ("LMK128") stands in two rows; lookups by part number find
// its first code. "SKD1000" is the one part number of seven characters.
const ProductTableEntry_T ROWS[] = {
    {"P40101", 6},    {"P40102", 10},   {"P40104", 13},   {"P40106", 16},   {"P40107", 20},   {"P40111", 23},
    {"P40112", 26},   {"P40121", 30},   {"P40122", 33},   {"P40123", 36},   {"P40124", 40},   {"P40125", 43},
    {"P40126", 46},   {"P40127", 50},   {"P40131", 53},   {"P40132", 56},   {"P40133", 60},   {"P40134", 63},
    {"P40141", 66},   {"LMK121", 70},   {"LMK128", 73},   {"LMK135", 76},   {"LMK142", 80},   {"LMK149", 83},
    {"LMK156", 86},   {"LMK163", 90},   {"LMK170", 93},   {"LMK177", 96},   {"LMK184", 100},  {"LMK191", 103},
    {"SKD100", 106},  {"SKD107", 110},  {"SKD114", 113},  {"SKD121", 116},  {"SKD128", 120},  {"SKD135", 123},
    {"SKD142", 126},  {"SKD149", 130},  {"SKD156", 133},  {"SKD163", 136},  {"SKD1000", 140}, {"P40142", 143},
    {"P40143", 146},  {"P40144", 150},  {"P40145", 153},  {"P40146", 156},  {"P40151", 160},  {"P40152", 163},
    {"P40153", 166},  {"P40154", 170},  {"P40155", 173},  {"P40156", 176},  {"P40157", 180},  {"P40158", 183},
    {"P40159", 186},  {"P40160", 190},  {"P40161", 193},  {"P40162", 196},  {"P40163", 200},  {"P40164", 203},
    {"PLV100", 206},  {"LMK128", 210},  {"PLV114", 213},  {"PLV121", 216},  {"PLV128", 220},  {"PLV135", 223},
    {"QRO100", 226},  {"P40165", 230},  {"P40166", 233},  {"P40167", 236},  {"P40168", 240},  {"P40169", 243},
    {"P40170", 246},  {"P40171", 250},  {"TDX100", 253},  {"P40172", 256},  {"P40173", 260},  {"P40174", 263},
    {"P40175", 266},  {"P40176", 270},  {"P40177", 273},  {"P40178", 276},  {"P40179", 280},  {"P40180", 283},
    {"P40181", 286},  {"TDX177", 290},  {"TDX184", 293},  {"TDX191", 298},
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
