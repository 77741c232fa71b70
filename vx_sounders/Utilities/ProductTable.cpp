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

// The product's name for people, row by row beside ROWS.
const char* const DESCRIPTIONS[] = {
    "VX100 sonar module", // P40101
    "VX200 sonar module", // P40102
    "VX370 sonar module", // P40104
    "VX470 sonar module", // P40106
    "VX570 sonar module", // P40107
    "Skelda fishfinder", // P40111
    "Skelda7 fishfinder", // P40112
    "Lumeko4dv fishfinder", // P40121
    "Lumeko4dvs fishfinder", // P40122
    "Lumeko5dvs fishfinder", // P40123
    "Lumeko4pro fishfinder", // P40124
    "Lumeko5m fishfinder", // P40125
    "Lumeko5pro fishfinder", // P40126
    "Plovendv unit", // P40127
    "Hx75 display", // P40131
    "Hx78 display", // P40132
    "Hx98 display", // P40133
    "Hx128 display", // P40134
    "Jn65 display", // P40141
    "Lumeko fishfinder", // LMK121
    "Lumeko fishfinder", // LMK128
    "Lumeko fishfinder", // LMK135
    "Lumeko fishfinder", // LMK142
    "Lumeko fishfinder", // LMK149
    "Lumeko fishfinder", // LMK156
    "Lumeko fishfinder", // LMK163
    "Lumeko fishfinder", // LMK170
    "Lumeko fishfinder", // LMK177
    "Lumeko fishfinder", // LMK184
    "Lumeko fishfinder", // LMK191
    "Skelda fishfinder", // SKD100
    "Skelda fishfinder", // SKD107
    "Skelda fishfinder", // SKD114
    "Skelda fishfinder", // SKD121
    "Skelda fishfinder", // SKD128
    "Skelda fishfinder", // SKD135
    "Skelda fishfinder", // SKD142
    "Skelda fishfinder", // SKD149
    "Skelda fishfinder", // SKD156
    "Skelda fishfinder", // SKD163
    "Skelda fishfinder", // SKD1000
    "Jn67 display", // P40142
    "Jn68 display", // P40143
    "Jn65 WiFi display", // P40144
    "Jn67 WiFi display", // P40145
    "Jn68 WiFi display", // P40146
    "k95 display", // P40151
    "k97 display", // P40152
    "Mv125 display", // P40153
    "Mv127 display", // P40154
    "Mv95 display", // P40155
    "Mv97 display", // P40156
    "k125 display", // P40157
    "k127 display", // P40158
    "k165 display", // P40159
    "k7 display", // P40160
    "k7D display", // P40161
    "Jn75 display", // P40162
    "Jn77 display", // P40163
    "Jn78 display", // P40164
    "Ploven unit", // PLV100
    "Lumeko fishfinder", // LMK128
    "Ploven unit", // PLV114
    "Ploven unit", // PLV121
    "Ploven unit", // PLV128
    "Ploven unit", // PLV135
    "Quarro display", // QRO100
    "Jn75 WiFi display", // P40165
    "Jn77 WiFi display", // P40166
    "Jn78 WiFi display", // P40167
    "Jn95 display", // P40168
    "Jn97 display", // P40169
    "Jn98 display", // P40170
    "Jn125 display", // P40171
    "Tiderun sounder module", // TDX100
    "Jn127 display", // P40172
    "Jn128 display", // P40173
    "Tz95 display", // P40174
    "Tz95 inverted display", // P40175
    "Tz125 display", // P40176
    "Tz125 inverted display", // P40177
    "Tz165 display", // P40178
    "Tz165 inverted display", // P40179
    "Tz195 display", // P40180
    "VKB-9 keyboard", // P40181
    "Tiderun sounder module", // TDX177
    "Tiderun sounder module", // TDX184
    "Tiderun sounder module", // TDX191
};
static_assert(sizeof(DESCRIPTIONS) / sizeof(DESCRIPTIONS[0]) == sizeof(ROWS) / sizeof(ROWS[0]),
              "one description per row");
}

const ProductTableEntry_T* ProductTable::Rows(unsigned* RowCount)
{
    if (RowCount != nullptr)
    {
        *RowCount = static_cast<unsigned>(sizeof(ROWS) / sizeof(ROWS[0]));
    }
    return ROWS;
}

const char* ProductTable::Description(unsigned Row)
{
    unsigned rows = 0;
    Rows(&rows);
    return Row < rows ? DESCRIPTIONS[Row] : nullptr;
}
