// The Avahi service file as a writer of the writer tables: written while
// each file operation fails in turn, or the power is cut at each step, it
// is the earlier file or the new one whole, with nothing beside it once the
// daemon has started again, and once written it survives a power cut.

#include "AvahiServiceFile.h"
#include "WriterTableTest.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace
{

const char* const OLDER_SERVICE_FILE = "<service-group>an older announcement</service-group>\n";

struct ServiceFileUnit
{
    std::string Read() const
    {
        return m_Tree.Exists("services/TslQpidNode.service") ? m_Tree.ReadFile("services/TslQpidNode.service")
                                                              : std::string("<missing>");
    }

    vxtest::TempTree m_Tree;
    std::string m_Path = m_Tree.MakeDir("services") + "/TslQpidNode.service";
};

WriterTables::WriterRow_T<ServiceFileUnit> ServiceFileRow()
{
    // The file as a run without a fault writes it.
    auto whole = std::make_shared<std::string>();
    WriterTables::WriterRow_T<ServiceFileUnit> row = {"the Avahi service file",
            WriterTables::Uses(FileFaults::OPEN, FileFaults::WRITE, FileFaults::FSYNC, FileFaults::RENAME,
                               FileFaults::DIRSYNC),
            [whole](ServiceFileUnit& U) {
                if (whole->empty() && WriteAvahiServiceFile(U.m_Path) == 0)
                {
                    *whole = U.Read();
                }
                U.m_Tree.WriteFile("services/TslQpidNode.service", OLDER_SERVICE_FILE);
            },
            [](ServiceFileUnit& U) { WriteAvahiServiceFile(U.m_Path); },
            [whole](ServiceFileUnit& U, WriterTables::Outcome_T Outcome) -> std::string {
                const std::string now = U.Read();
                if (whole->empty() || (now != *whole && !(!WriterTables::MustBeNew(Outcome) && now == OLDER_SERVICE_FILE)))
                {
                    return "the service file holds " + std::to_string(now.size()) + " bytes";
                }
                const size_t entries = vxtest::EntryKinds(U.m_Tree.Path("services")).size() -
                                       WriterTables::HiddenEntries(U.m_Tree.Path("services")).size();
                return entries == 1 ? std::string() : std::to_string(entries) + " entries in the services directory";
            },
            // The daemon's next start.
            [](ServiceFileUnit& U) {
                return PublishAvahiServiceFile(U.m_Path) == 0 ? std::string() : "the next start wrote no service file";
            }};
    row.m_Directories = [](ServiceFileUnit& U) { return std::vector<std::string>{U.m_Tree.Path("services")}; };
    return row;
}

struct ServiceFileWriter
{
    static WriterTables::WriterRow_T<ServiceFileUnit> Row() { return ServiceFileRow(); }
};

}

INSTANTIATE_TYPED_TEST_SUITE_P(ServiceFile, WriterTableTest, ServiceFileWriter);
