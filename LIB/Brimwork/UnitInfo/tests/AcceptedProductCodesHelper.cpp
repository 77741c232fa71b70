// Lists the product codes the production test program accepts, one a line,
// each followed by 1 when the sounder's serial number class encodes a serial
// number with it and 0 when it does not. The two sides' serial number
// headers share a file name, so the sounder's class is asked here, in a
// program of its own.

#include "SerialNumberEncodeDecode.h"
#include "TestControllerBase.h"

#include <cstdio>
#include <string>

int main()
{
    for (const TestControllerBase::AcceptedProductCode_T& row : TestControllerBase::AcceptedProductCodes())
    {
        unsigned number = 0;
        const std::string text = std::string(row.m_PartNumber) + " 0510123";
        const bool encodes = VxSounder::CSerialNumberEncodeDecode::EncodeSerialNumber(text, number);
        std::printf("%s %d\n", row.m_PartNumber, encodes ? 1 : 0);
    }
    return 0;
}
