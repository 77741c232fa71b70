#ifndef VX_MODEL_VARIABLES_H
#define VX_MODEL_VARIABLES_H

// The model variables with the part numbers the tests give them. Header
// only and free of GoogleTest, so fuzz targets and seed generators share it.

#include <string>
#include <vector>

namespace vxtest
{

struct ModelPartNumber_T
{
    const char* m_Variable;
    const char* m_PartNumber;  // six characters, distinct in each row: lookups compare the first six
};

// Every model variable, in the order the product lookups walk them.
inline const std::vector<ModelPartNumber_T>& ModelPartNumbers()
{
    static const std::vector<ModelPartNumber_T> table = {
        {"PRODUCT_ID_LUMEKO4tr", "E10001"},  {"PRODUCT_ID_LUMEKO4trs", "E10002"}, {"PRODUCT_ID_LUMEKO5trs", "E10003"},
        {"PRODUCT_ID_LUMEKO4pro", "E10004"}, {"PRODUCT_ID_LUMEKO5m", "E10005"},   {"PRODUCT_ID_LUMEKO5pro", "E10006"},
        {"PRODUCT_ID_PLOVENtr", "E10007"},   {"PRODUCT_ID_Hx78", "E10008"},       {"PRODUCT_ID_Hx98", "E10009"},
        {"PRODUCT_ID_Hx128", "E10010"},      {"PRODUCT_ID_Skelda", "E20001"},     {"PRODUCT_ID_Skelda7", "E20002"},
        {"PRODUCT_ID_Jn68", "E30001"},       {"PRODUCT_ID_Jn78", "E30002"},       {"PRODUCT_ID_Jn98", "E30003"},
        {"PRODUCT_ID_Jn128", "E30004"},      {"PRODUCT_ID_VX100", "E40001"},      {"PRODUCT_ID_VX200", "E40002"},
        {"PRODUCT_ID_VX370", "E40003"},      {"PRODUCT_ID_VX470", "E40004"},      {"PRODUCT_ID_VX570", "E40005"},
    };
    return table;
}

// The part number of ModelVariable; empty when it names no model variable.
inline std::string PartNumberOf(const std::string& ModelVariable)
{
    for (const ModelPartNumber_T& model : ModelPartNumbers())
    {
        if (ModelVariable == model.m_Variable)
        {
            return model.m_PartNumber;
        }
    }
    return std::string();
}

// The PRODUCT_ID of a unit of that model: its part number and a revision.
inline std::string ProductIdOf(const std::string& ModelVariable)
{
    return PartNumberOf(ModelVariable) + "-01";
}

// A PRODUCT_ID that matches no model variable.
const char* const UNKNOWN_PRODUCT_ID = "X99999-01";

}

#endif
