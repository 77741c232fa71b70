#ifndef LUMEKO_SUB_TYPE_H
#define LUMEKO_SUB_TYPE_H

#include "IOSSFactory.h"

// Lumeko-family model, from PRODUCT_ID and the model variables.
enum LumekoSubType_T
{
    LUMEKO_SUBTYPE_NONE = 0,
    LUMEKO_SUBTYPE_4tr = 1,
    LUMEKO_SUBTYPE_4trs = 2,
    LUMEKO_SUBTYPE_4pro = 3,
    LUMEKO_SUBTYPE_5trs = 4,
    LUMEKO_SUBTYPE_5pro = 5,
    LUMEKO_SUBTYPE_PLOVENtr = 6,
    LUMEKO_SUBTYPE_Hx = 7
};

// Compares the first 6 characters of PRODUCT_ID with each model variable
// in a fixed order; the last match wins (so an Hx match gives
// LUMEKO_SUBTYPE_Hx whatever else matches). An unset variable never
// matches; an unset PRODUCT_ID gives LUMEKO_SUBTYPE_NONE.
LumekoSubType_T GetLumekoSubType(IOSSFactory* Factory);

#endif
