#ifndef SOUNDER_INFO_H
#define SOUNDER_INFO_H

#include "IOSSFactory.h"

// The product a sounder task runs on, derived from PRODUCT_ID at run time.
enum VXSounderType_T
{
    PRODUCT_TYPE_UNKNOWN = 0,
    PRODUCT_TYPE_LUMEKO = 1,
    PRODUCT_TYPE_QUARRO = 2,
    PRODUCT_TYPE_SKELDA = 3,
    PRODUCT_TYPE_SKELDA7 = 4,
    PRODUCT_TYPE_VX100 = 5,
    PRODUCT_TYPE_VX200 = 6,
    PRODUCT_TYPE_VX370 = 7,
    PRODUCT_TYPE_VX470 = 8,
    PRODUCT_TYPE_VX570 = 9
};

class SounderInfo
{
public:
    // Number of leading characters of a part number that identify a model.
    static constexpr unsigned PART_NUMBER_MATCH_LENGTH = 6;

    // Compares PRODUCT_ID with every model variable; a later match overrides
    // an earlier one. Reads the environment again on every call. An unset
    // PRODUCT_ID or model variable never matches.
    static VXSounderType_T GetSounderType(IOSSFactory* Factory);

    // True when both texts are set and their first six characters agree.
    static bool PartNumbersMatch(const char* ProductId, const char* ModelPartNumber);
};

#endif
