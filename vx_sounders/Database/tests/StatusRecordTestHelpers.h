#ifndef DATABASE_STATUS_RECORD_TEST_HELPERS_H
#define DATABASE_STATUS_RECORD_TEST_HELPERS_H

// Helpers for writing expected record images out by hand.

#include "ByteBuffer.h"
#include "KoraEventCode.h"
#include "RecordFixtures.h"
#include "TestSupport.h"

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace statustest
{

using dbtest::Bytes_T;

// The 16 header bytes {Id, Length, 116, Serial}, spelled out little-endian.
inline Bytes_T HeaderBytes(uint32_t Id, uint32_t Length, uint32_t Serial)
{
    Bytes_T bytes;
    for (uint32_t word : {Id, Length, 116u, Serial})
    {
        for (int i = 0; i < 4; ++i)
        {
            bytes.push_back(static_cast<uint8_t>(word >> (8 * i)));
        }
    }
    return bytes;
}

inline Bytes_T Concat(std::initializer_list<Bytes_T> Parts)
{
    Bytes_T bytes;
    for (const Bytes_T& part : Parts)
    {
        bytes.insert(bytes.end(), part.begin(), part.end());
    }
    return bytes;
}

inline Bytes_T Repeat(size_t Count, uint8_t Value)
{
    return Bytes_T(Count, Value);
}

// Record.DecodeMessage of Bytes, as a datagram of exactly that length.
template <typename RECORD>
KoraEventCode_T Decode(RECORD& Record, Bytes_T Bytes)
{
    Buffer_Bytes_T buffer(Bytes.data(), Bytes.size());
    return Record.DecodeMessage(&buffer);
}

// Every model variable, each with a distinct six-character part number.
struct ModelVariable_T
{
    const char* m_Name;
    const char* m_PartNumber;
};

const ModelVariable_T MODEL_VARIABLES[] = {
    {"PRODUCT_ID_LUMEKO4tr", "E70100"}, {"PRODUCT_ID_LUMEKO4trs", "E70101"}, {"PRODUCT_ID_LUMEKO5trs", "E70102"},
    {"PRODUCT_ID_LUMEKO4pro", "E70103"}, {"PRODUCT_ID_LUMEKO5m", "E70104"},  {"PRODUCT_ID_LUMEKO5pro", "E70105"},
    {"PRODUCT_ID_PLOVENtr", "E70106"},  {"PRODUCT_ID_Hx78", "E70107"},      {"PRODUCT_ID_Hx98", "E70108"},
    {"PRODUCT_ID_Hx128", "E70109"},     {"PRODUCT_ID_Skelda", "E70110"},    {"PRODUCT_ID_Skelda7", "E70111"},
    {"PRODUCT_ID_Jn68", "E70112"},      {"PRODUCT_ID_Jn78", "E70113"},      {"PRODUCT_ID_Jn98", "E70114"},
    {"PRODUCT_ID_Jn128", "E70115"},     {"PRODUCT_ID_VX100", "E70116"},     {"PRODUCT_ID_VX200", "E70117"},
    {"PRODUCT_ID_VX370", "E70118"},     {"PRODUCT_ID_VX470", "E70119"},     {"PRODUCT_ID_VX570", "E70120"},
};

// Sets every model variable and PRODUCT_ID to the part number of Model
// (a model variable name), or to one matching no model when Model is null.
inline void UseProduct(vxtest::EnvGuard& Env, const char* Model)
{
    std::string productId = "X99999-unknown";
    for (const ModelVariable_T& model : MODEL_VARIABLES)
    {
        Env.Set(model.m_Name, model.m_PartNumber);
        if (Model != nullptr && std::string(Model) == model.m_Name)
        {
            productId = std::string(model.m_PartNumber) + "-01";
        }
    }
    Env.Set("PRODUCT_ID", productId);
}

// The tree's record directories and the unit serial number dbtest::OWN_SERIAL.
inline void UseRecordTree(vxtest::EnvGuard& Env, const vxtest::TempTree& Tree)
{
    Env.UseTree(Tree);
    Env.Set("EMBEDDED_SERIAL_NUMBER_OVERRIDE", dbtest::OWN_SERIAL_TEXT);
    Env.Set("SERIAL_NUMBER_FILE", Tree.Path("no-serial-number-file"));
}

inline Bytes_T ReadBytes(const vxtest::TempTree& Tree, const std::string& Relative)
{
    return dbtest::AsBytes(Tree.ReadFile(Relative));
}

}

#endif
