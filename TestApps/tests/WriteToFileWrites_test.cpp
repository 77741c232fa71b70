// The test programs' file writer (WriteToFile) as a writer of the writer
// tables: the unit's serial-number file rewritten while each file
// operation fails in turn, or the power is cut at each step, holds the
// earlier number or the new one whole, with nothing beside it, and once
// written it survives a power cut. The calibration, address and marker
// files go through the same writer.

#include "SimulatedUnit.h"
#include "TestControllerBase.h"
#include "WriterTableTest.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace
{

const std::string SERIAL_FILE = "/tessaline/Config/SerialNumber";
const std::string OLDER_SERIAL = "P40101 1234567";
const std::string NEWER_SERIAL = "P40101 7654321";

struct ControllerUnit
{
    CSimulatedUnit m_Unit;
    TestControllerBase m_Controller{m_Unit.Seams()};
};

WriterTables::WriterRow_T<ControllerUnit> SerialNumberRow()
{
    return {"the serial number written by WriteToFile",
            WriterTables::Uses(FileFaults::OPEN, FileFaults::WRITE, FileFaults::FSYNC, FileFaults::RENAME,
                               FileFaults::DIRSYNC),
            [](ControllerUnit& U) { U.m_Unit.WriteFile(SERIAL_FILE, OLDER_SERIAL); },
            [](ControllerUnit& U) {
                std::string text;
                U.m_Controller.WriteToFile(U.m_Unit.QPath(SERIAL_FILE),
                                           QByteArray(NEWER_SERIAL.data(), static_cast<int>(NEWER_SERIAL.size())),
                                           &text);
            },
            [](ControllerUnit& U, WriterTables::Outcome_T Outcome) -> std::string {
                const std::string now =
                    U.m_Unit.Exists(SERIAL_FILE) ? U.m_Unit.ReadFile(SERIAL_FILE) : std::string("<missing>");
                if (now != NEWER_SERIAL && !(!WriterTables::MustBeNew(Outcome) && now == OLDER_SERIAL))
                {
                    return "the serial-number file holds \"" + now + "\"";
                }
                const std::string directory = SERIAL_FILE.substr(0, SERIAL_FILE.rfind('/'));
                for (const auto& entry : vxtest::EntryKinds(U.m_Unit.Path(directory)))
                {
                    if (entry.first[0] == '.')
                    {
                        return directory + "/" + entry.first + " left beside it";
                    }
                }
                return std::string();
            }};
}

struct WriteToFileWriter
{
    static WriterTables::WriterRow_T<ControllerUnit> Row() { return SerialNumberRow(); }
};

}

INSTANTIATE_TYPED_TEST_SUITE_P(WriteToFile, WriterTableTest, WriteToFileWriter);
