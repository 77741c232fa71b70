/*
 * Keeps the state of a simulated unit as real files under a temporary directory, so that code
 * under test reads and writes them through ordinary paths. The constructor gives the fake runner
 * effects for mount, umount and mke2fs. When the code under test runs one of these, the effect
 * edits the partition file or the mount table, and later reads see the change. Unit paths start
 * with a slash and are turned into paths below the root, while the runner's arguments and the
 * mount table carry the full path with the root in front.
 */
#include "SimulatedUnit.h"

#include <sstream>

const std::string CSimulatedUnit::CONFIG_DIR = "/tessaline/Config";
const std::string CSimulatedUnit::SONAR_BOARD_ID =
    "/sys/devices/platform/omap/ti_tscadc/tiadc/iio:device0/in_voltage1_raw";
const std::string CSimulatedUnit::PARTITION = "/dev/mmcblk0p1";
const std::string CSimulatedUnit::MOUNT_TABLE = "/proc/mounts";

namespace
{

const std::size_t PARTITION_BYTES = 4096;
// An ext2 superblock starts at byte 1024 and holds its magic 56 bytes in, hence 1024 + 56 = 1080.
// The magic 0xEF53 is stored low byte first: 0x53, then 0xEF.
const std::size_t EXT2_MAGIC_OFFSET = 1080;

// The mount table line of a partition mounted at Directory with Options.
std::string MountLine(const std::string& Device, const std::string& Directory, const std::string& Options)
{
    return Device + " " + Directory + " ext2 " + Options + ",relatime 0 0\n";
}

}

// The effects capture this, and Seams shares the runner that holds them, so the unit must outlive
// whatever still runs programs through that runner.
CSimulatedUnit::CSimulatedUnit() : m_Runner(std::make_shared<CFakeProcessRunner>())
{
    MakeDir(CONFIG_DIR);
    WriteFile(MOUNT_TABLE, "proc /proc proc rw,nosuid,nodev,noexec,relatime 0 0\n");
    // All zeros means no magic, so a new unit starts unformatted and a mount changes nothing until
    // mke2fs or FormatPartition has run.
    WriteFile(PARTITION, std::string(PARTITION_BYTES, '\0'));

    CFakeProcessRunner::Reply_T mount;
    mount.m_Effect = [this](const QStringList& Arguments) {
        // Remounting is recognised by the whole argument "remount,ro"; other mount calls count as
        // a first mount.
        if (Arguments.contains("remount,ro"))
        {
            Remount(Arguments);
        }
        else
        {
            Mount(Arguments);
        }
    };
    m_Runner->SetReply("mount", mount);
    CFakeProcessRunner::Reply_T umount;
    umount.m_Effect = [this](const QStringList& Arguments) { Unmount(Arguments); };
    m_Runner->SetReply("umount", umount);
    CFakeProcessRunner::Reply_T mke2fs;
    mke2fs.m_Effect = [this](const QStringList& Arguments) {
        // Formatting another target changes nothing here, although the reply still reports a
        // program that started and finished.
        if (Arguments.last().toStdString() == Path(PARTITION))
        {
            FormatPartition();
        }
    };
    m_Runner->SetReply("mke2fs", mke2fs);
}

TestControllerSeams_T CSimulatedUnit::Seams() const
{
    TestControllerSeams_T seams;
    seams.m_Root = QString::fromStdString(Root());
    seams.m_Runner = m_Runner;
    return seams;
}

void CSimulatedUnit::MakeDir(const std::string& UnitPath) const
{
    // Dropping the leading slash makes the path relative to the tree. UnitPath must not be empty,
    // since substr(1) would then throw.
    m_Tree.MakeDir(UnitPath.substr(1));
}

void CSimulatedUnit::WriteFile(const std::string& UnitPath, const std::string& Content) const
{
    const std::string::size_type slash = UnitPath.rfind('/');
    // For "/proc/mounts" this creates "/proc" first. A file directly below the root has its last
    // slash at 0 and needs no directory.
    if (slash != std::string::npos && slash > 0)
    {
        MakeDir(UnitPath.substr(0, slash));
    }
    m_Tree.WriteFile(UnitPath.substr(1), Content);
}

std::string CSimulatedUnit::ReadFile(const std::string& UnitPath) const
{
    return m_Tree.ReadFile(UnitPath.substr(1));
}

bool CSimulatedUnit::Exists(const std::string& UnitPath) const
{
    return m_Tree.Exists(UnitPath.substr(1));
}

void CSimulatedUnit::SetSkeldaProductId(const std::string& Text) const
{
    WriteFile("/sys/devices/platform/skelda/product_id", Text);
}

void CSimulatedUnit::SetQuarroProductId(const std::string& Text) const
{
    WriteFile("/sys/devices/platform/quarro/product_id", Text);
}

void CSimulatedUnit::SetSonarBoardId(const std::string& Reading) const
{
    WriteFile(SONAR_BOARD_ID, Reading);
}

// Writes the state directly instead of running mke2fs and mount, so the runner records no calls
// for the preparation.
void CSimulatedUnit::SetUpFormattedUnit()
{
    FormatPartition();
    SetMountLine(MountLine(Path(PARTITION), Path(CONFIG_DIR), "ro"));
}

void CSimulatedUnit::FormatPartition() const
{
    std::string image = ReadFile(PARTITION);
    image[EXT2_MAGIC_OFFSET] = '\x53';
    image[EXT2_MAGIC_OFFSET + 1] = '\xEF';
    WriteFile(PARTITION, image);
}

bool CSimulatedUnit::PartitionFormatted() const
{
    const std::string image = ReadFile(PARTITION);
    // The size is tested first, so an image shorter than 1082 bytes counts as unformatted instead
    // of being read past its end.
    return image.size() > EXT2_MAGIC_OFFSET + 1 && image[EXT2_MAGIC_OFFSET] == '\x53' &&
           image[EXT2_MAGIC_OFFSET + 1] == '\xEF';
}

void CSimulatedUnit::WriteConfigFile(const std::string& Name, const std::string& Content) const
{
    WriteFile(CONFIG_DIR + "/" + Name, Content);
}

std::string CSimulatedUnit::ReadConfigFile(const std::string& Name) const
{
    return ReadFile(CONFIG_DIR + "/" + Name);
}

bool CSimulatedUnit::HasConfigFile(const std::string& Name) const
{
    return Exists(CONFIG_DIR + "/" + Name);
}

std::vector<std::string> CSimulatedUnit::CommandLines() const
{
    std::vector<std::string> lines;
    for (const QStringList& call : m_Runner->Calls())
    {
        // Arguments are joined with single blanks, so an argument that itself holds a blank cannot
        // be told from two.
        lines.push_back(call.join(' ').toStdString());
    }
    return lines;
}

std::string CSimulatedUnit::RemountReadOnlyLine() const
{
    return "mount -o remount,ro " + Path(CONFIG_DIR);
}

// mount -t ext2 -o rw <device> <directory>: mounts only a formatted partition.
void CSimulatedUnit::Mount(const QStringList& Arguments)
{
    const std::string device = Arguments.value(Arguments.size() - 2).toStdString();
    const std::string directory = Arguments.last().toStdString();
    // A refused mount shows only as a missing line in the mount table: the runner's outcome
    // carries no exit status and looks like success.
    if (m_MountFails || device != Path(PARTITION) || !PartitionFormatted())
    {
        return;
    }
    // The old line goes first, so mounting the same directory twice leaves one line, the newest.
    RemoveMountLineOf(directory);
    SetMountLine(MountLine(device, directory, "rw"));
}

void CSimulatedUnit::Unmount(const QStringList& Arguments)
{
    RemoveMountLineOf(Arguments.last().toStdString());
}

void CSimulatedUnit::Remount(const QStringList& Arguments)
{
    const std::string directory = Arguments.last().toStdString();
    const std::string table = MountTable();
    // The blanks on both sides make the match a whole field: "/x/Config" does not match a line for
    // "/x/Config2".
    if (table.find(" " + directory + " ") == std::string::npos)
    {
        return;
    }
    RemoveMountLineOf(directory);
    SetMountLine(MountLine(Path(PARTITION), directory, "ro"));
}

// Appends without looking for an earlier line of the same directory; Mount and Remount remove that
// one beforehand.
void CSimulatedUnit::SetMountLine(const std::string& Line)
{
    WriteFile(MOUNT_TABLE, MountTable() + Line);
}

void CSimulatedUnit::RemoveMountLineOf(const std::string& Directory)
{
    std::istringstream table(MountTable());
    std::string kept;
    std::string line;
    while (std::getline(table, line))
    {
        if (line.find(" " + Directory + " ") == std::string::npos)
        {
            kept += line + "\n";
        }
    }
    WriteFile(MOUNT_TABLE, kept);
}
