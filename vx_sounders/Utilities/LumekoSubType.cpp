/*
 * Finds the unit's Lumeko sub-type by comparing the PRODUCT_ID environment variable with one
 * variable per model, going through the whole table; no match gives LUMEKO_SUBTYPE_NONE.
 */
#include "LumekoSubType.h"

#include <cstring>

namespace
{

struct LumekoModel_T
{
    const char* m_Variable;
    LumekoSubType_T m_SubType;
};

// Later rows win.
const LumekoModel_T LUMEKO_MODELS[] = {
    {"PRODUCT_ID_LUMEKO4tr", LUMEKO_SUBTYPE_4tr},   {"PRODUCT_ID_LUMEKO4trs", LUMEKO_SUBTYPE_4trs},
    {"PRODUCT_ID_LUMEKO4pro", LUMEKO_SUBTYPE_4pro}, {"PRODUCT_ID_LUMEKO5trs", LUMEKO_SUBTYPE_5trs},
    {"PRODUCT_ID_LUMEKO5pro", LUMEKO_SUBTYPE_5pro}, {"PRODUCT_ID_PLOVENtr", LUMEKO_SUBTYPE_PLOVENtr},
    {"PRODUCT_ID_Hx78", LUMEKO_SUBTYPE_Hx},         {"PRODUCT_ID_Hx98", LUMEKO_SUBTYPE_Hx},
    {"PRODUCT_ID_Hx128", LUMEKO_SUBTYPE_Hx},
};

// Product identifiers are told apart by their first six characters.
const size_t PRODUCT_ID_COMPARE_LENGTH = 6;

}

LumekoSubType_T GetLumekoSubType(IOSSFactory* Factory)
{
    if (Factory == nullptr)
    {
        return LUMEKO_SUBTYPE_NONE;
    }
    const char* productId = Factory->GetEnv("PRODUCT_ID");
    if (productId == nullptr)
    {
        return LUMEKO_SUBTYPE_NONE;
    }
    LumekoSubType_T result = LUMEKO_SUBTYPE_NONE;
    // No break on a match: a later row has to be able to replace an earlier result.
    for (const LumekoModel_T& model : LUMEKO_MODELS)
    {
        const char* value = Factory->GetEnv(model.m_Variable);
        // Models whose variable is unset are skipped. Text past the sixth character is ignored, so
        // 123456-01 matches 123456-02.
        if (value != nullptr && std::strncmp(productId, value, PRODUCT_ID_COMPARE_LENGTH) == 0)
        {
            result = model.m_SubType;
        }
    }
    return result;
}
