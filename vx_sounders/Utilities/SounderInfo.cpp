/*
 * Finds the product type by comparing the PRODUCT_ID variable with the part numbers held in a set
 * of model variables. The variables are grouped by type, and the groups are walked from lowest to
 * highest precedence, so the order of MODEL_GROUPS decides when several match.
 */
#include "SounderInfo.h"

#include <cstring>

namespace
{

// A group of model variables that give one product type; within a group the
// first match ends the search.
struct SounderModelGroup_T
{
    VXSounderType_T m_Type;
    // The search stops at a null entry, so each list must end with one.
    const char* const* m_Variables;
};

const char* const LUMEKO_VARIABLES[] = {
    "PRODUCT_ID_LUMEKO4tr", "PRODUCT_ID_LUMEKO4trs", "PRODUCT_ID_LUMEKO5trs", "PRODUCT_ID_LUMEKO4pro",
    "PRODUCT_ID_LUMEKO5m",  "PRODUCT_ID_LUMEKO5pro", "PRODUCT_ID_PLOVENtr",   "PRODUCT_ID_Hx78",
    "PRODUCT_ID_Hx98",      "PRODUCT_ID_Hx128",      nullptr};
const char* const SKELDA_VARIABLES[] = {"PRODUCT_ID_Skelda", nullptr};
const char* const SKELDA7_VARIABLES[] = {"PRODUCT_ID_Skelda7", nullptr};
const char* const QUARRO_VARIABLES[] = {"PRODUCT_ID_Jn68", "PRODUCT_ID_Jn78", "PRODUCT_ID_Jn98", "PRODUCT_ID_Jn128",
                                        nullptr};
const char* const VX100_VARIABLES[] = {"PRODUCT_ID_VX100", nullptr};
const char* const VX200_VARIABLES[] = {"PRODUCT_ID_VX200", nullptr};
const char* const VX370_VARIABLES[] = {"PRODUCT_ID_VX370", nullptr};
const char* const VX470_VARIABLES[] = {"PRODUCT_ID_VX470", nullptr};
const char* const VX570_VARIABLES[] = {"PRODUCT_ID_VX570", nullptr};

// Lowest precedence first: every group is checked and a later match wins.
const SounderModelGroup_T MODEL_GROUPS[] = {
    {PRODUCT_TYPE_LUMEKO, LUMEKO_VARIABLES}, {PRODUCT_TYPE_SKELDA, SKELDA_VARIABLES},
    {PRODUCT_TYPE_SKELDA7, SKELDA7_VARIABLES}, {PRODUCT_TYPE_QUARRO, QUARRO_VARIABLES},
    {PRODUCT_TYPE_VX100, VX100_VARIABLES},   {PRODUCT_TYPE_VX200, VX200_VARIABLES},
    {PRODUCT_TYPE_VX370, VX370_VARIABLES},   {PRODUCT_TYPE_VX470, VX470_VARIABLES},
    {PRODUCT_TYPE_VX570, VX570_VARIABLES},
};

}

bool SounderInfo::PartNumbersMatch(const char* ProductId, const char* ModelPartNumber)
{
    if (ProductId == nullptr || ModelPartNumber == nullptr)
    {
        return false;
    }
    // Suffixes do not count: "P40101-01" matches "P40101-07". A text shorter than six characters
    // matches only an equal one, since strncmp also compares the ending NUL.
    return std::strncmp(ProductId, ModelPartNumber, PART_NUMBER_MATCH_LENGTH) == 0;
}

VXSounderType_T SounderInfo::GetSounderType(IOSSFactory* Factory)
{
    VXSounderType_T result = PRODUCT_TYPE_UNKNOWN;
    if (Factory == nullptr)
    {
        return result;
    }
    const char* productId = Factory->GetEnv("PRODUCT_ID");
    if (productId == nullptr)
    {
        return result;
    }
    for (const SounderModelGroup_T& group : MODEL_GROUPS)
    {
        for (const char* const* variable = group.m_Variables; *variable != nullptr; ++variable)
        {
            if (PartNumbersMatch(productId, Factory->GetEnv(*variable)))
            {
                result = group.m_Type;
                // This leaves only the current group. The later groups are still tried, so a
                // PRODUCT_ID that matches both a LUMEKO and a VX100 variable gives
                // PRODUCT_TYPE_VX100.
                break;
            }
        }
    }
    return result;
}
