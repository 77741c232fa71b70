// The test programs' file writers as writers of the writer tables: the
// unit's serial-number file rewritten (WriteToFile) while each file
// operation fails in turn, or the power is cut at each step, holds the
// earlier number or the new one whole, and once written it survives a
// power cut; so does the removal of a marker file (RemoveConfigFile). The
// calibration, address and marker files go through the same writer. The
// next write's making the partition writable (the programs own it) removes
// what a cut left beside the files.

#include "SimulatedUnit.h"
#include "TestControllerBase.h"
#include "WriterTableTest.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace
{

const std::string SERIAL_FILE = "/tessaline/Config/SerialNumber";
const std::string OLDER_SERIAL = "P40101 1234567";
const std::string NEWER_SERIAL = "P40101 7654321";

const std::string CONFIG_DIRECTORY = "/tessaline/Config";
const char* const MARKER = "DisableBluetooth";

struct ControllerUnit
{
    ControllerUnit() { m_Unit.SetUpFormattedUnit(); }

    CSimulatedUnit m_Unit;
    TestControllerBase m_Controller{m_Unit.Seams()};
};

// The next write to the partition makes it writable first.
std::string NextWriteStarts(ControllerUnit& U)
{
    std::string text;
    U.m_Controller.EnableConfigFileSystem("next", &text);
    U.m_Controller.ProtectConfigFileSystem();
    return std::string();
}

WriterTables::WriterRow_T<ControllerUnit> InTheConfigDirectory(WriterTables::WriterRow_T<ControllerUnit> Row)
{
    Row.m_NextStart = NextWriteStarts;
    Row.m_Directories = [](ControllerUnit& U) { return std::vector<std::string>{U.m_Unit.Path(CONFIG_DIRECTORY)}; };
    return Row;
}

WriterTables::WriterRow_T<ControllerUnit> SerialNumberRow()
{
    return InTheConfigDirectory(
        {"the serial number written by WriteToFile",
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
                return std::string();
            }});
}

// A marker removed is gone for good once the removal returned.
WriterTables::WriterRow_T<ControllerUnit> MarkerRemovedRow()
{
    return InTheConfigDirectory(
        {"a marker file removed by RemoveConfigFile", WriterTables::Uses(FileFaults::DIRSYNC),
         [](ControllerUnit& U) {
             // The address files are there: making the partition writable
             // writes nothing of its own.
             U.m_Unit.WriteConfigFile("EthernetIPAddress", "10.0.0.5/24");
             U.m_Unit.WriteConfigFile("EthernetMACAddress", "00:11:11:11:11:11");
             U.m_Unit.WriteConfigFile(MARKER, "1");
         },
         [](ControllerUnit& U) {
             std::string text;
             U.m_Controller.RemoveConfigFile(&text, MARKER);
         },
         [](ControllerUnit& U, WriterTables::Outcome_T Outcome) -> std::string {
             return WriterTables::MustBeNew(Outcome) && U.m_Unit.HasConfigFile(MARKER) ? "the marker is still there"
                                                                                       : std::string();
         }});
}

struct WriteToFileWriter
{
    static WriterTables::WriterRow_T<ControllerUnit> Row() { return SerialNumberRow(); }
};

struct RemoveConfigFileWriter
{
    static WriterTables::WriterRow_T<ControllerUnit> Row() { return MarkerRemovedRow(); }
};

}

INSTANTIATE_TYPED_TEST_SUITE_P(WriteToFile, WriterTableTest, WriteToFileWriter);
INSTANTIATE_TYPED_TEST_SUITE_P(RemoveConfigFile, WriterTableTest, RemoveConfigFileWriter);
