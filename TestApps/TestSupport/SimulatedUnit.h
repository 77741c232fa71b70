#ifndef SIMULATED_UNIT_H
#define SIMULATED_UNIT_H

// A unit in a temporary directory for the test programs: the root of every
// path member, the configuration partition (a device file that holds an ext2
// superblock magic once formatted), a mount table, and a fake process runner
// whose mount, umount and mke2fs change them as the real tools would.

#include "FakeProcessRunner.h"
#include "TestControllerBase.h"
#include "TestSupport.h"

#include <memory>
#include <string>

class CSimulatedUnit
{
public:
    CSimulatedUnit();

    // Seams that put a controller on this unit.
    TestControllerSeams_T Seams() const;
    CFakeProcessRunner& Runner() { return *m_Runner; }

    std::string Root() const { return m_Tree.Root(); }
    // Root + UnitPath ("/dev/buzzer").
    std::string Path(const std::string& UnitPath) const { return m_Tree.Root() + UnitPath; }
    QString QPath(const std::string& UnitPath) const { return QString::fromStdString(Path(UnitPath)); }
    // Creates the file (and its directories) at UnitPath with Content.
    void WriteFile(const std::string& UnitPath, const std::string& Content) const;
    std::string ReadFile(const std::string& UnitPath) const;
    bool Exists(const std::string& UnitPath) const;
    void MakeDir(const std::string& UnitPath) const;

    // The platform driver's product_id file of either platform device.
    void SetSkeldaProductId(const std::string& Text) const;
    void SetQuarroProductId(const std::string& Text) const;
    // The board strap reading (ADC channel 1) that tells a ZI345 unit's
    // sonar module: "400\n" a VX370, "200\n" a VX470, "700\n" a VX570.
    void SetSonarBoardId(const std::string& Reading) const;

    // The configuration partition as the test programs leave it: formatted
    // and mounted read-only.
    void SetUpFormattedUnit();
    void FormatPartition() const;
    bool PartitionFormatted() const;
    // Mounting fails even on a formatted partition.
    void SetMountFails(bool Fails) { m_MountFails = Fails; }
    std::string MountTable() const { return ReadFile(MOUNT_TABLE); }

    // Files of the configuration directory.
    std::string ConfigPath(const std::string& Name) const { return Path(CONFIG_DIR + "/" + Name); }
    void WriteConfigFile(const std::string& Name, const std::string& Content) const;
    std::string ReadConfigFile(const std::string& Name) const;
    bool HasConfigFile(const std::string& Name) const;

    // The runner's calls as command lines ("mount -o remount,ro <dir>").
    std::vector<std::string> CommandLines() const;
    std::string RemountReadOnlyLine() const;

    static const std::string CONFIG_DIR;
    static const std::string SONAR_BOARD_ID;
    static const std::string PARTITION;
    static const std::string MOUNT_TABLE;

private:
    void Mount(const QStringList& Arguments);
    void Unmount(const QStringList& Arguments);
    void Remount(const QStringList& Arguments);
    void SetMountLine(const std::string& Line);
    void RemoveMountLineOf(const std::string& Directory);

    vxtest::TempTree m_Tree;
    std::shared_ptr<CFakeProcessRunner> m_Runner;
    bool m_MountFails = false;
};

#endif
