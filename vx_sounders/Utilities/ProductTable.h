#ifndef PRODUCT_TABLE_H
#define PRODUCT_TABLE_H

// The product list of the units: part number and 9-bit product code, the
// code carried in bits 22-30 of a unit serial number. One data table, plain
// C++ without dependencies, shared by every build that encodes or decodes
// serial numbers, so a serial number written at the factory decodes
// everywhere.

#include <cstdint>

struct ProductTableEntry_T
{
    const char* m_PartNumber;
    uint16_t m_ProductCode;  // 9-bit value, 0 never matches a part number
};

namespace ProductTable
{

// The rows in search order; RowCount (when not null) gets their number.
const ProductTableEntry_T* Rows(unsigned* RowCount);
// The product's name for people of row Row; null past the last row.
const char* Description(unsigned Row);

}

#endif
