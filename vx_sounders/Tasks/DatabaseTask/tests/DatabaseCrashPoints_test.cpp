// Every crash point of the database task's settings paths. The real
// program runs a path on the tests' flash (over a small tmpfs that the
// test fills and frees), the other tasks' writes made beside it by their
// record classes in processes of their own. A first run counts the path's
// durable operations; each later run holds every operation after the Nth
// and cuts the power there, leaving one of the states a cut can leave: the
// first N whole, their names and times without the in-place bytes, or
// only what the journal's last commit carried. The real program is then
// started on that state, and the user's settings are judged:
// - no record is torn or empty at its name, and no temporary is left;
// - the settings are the last stored, or an older whole set;
// - a change stored (written and synced) before the cut is never lost once
//   the unit promises to keep it: once a whole backup holds it, or where it
//   was stored while backups failed or the restore waited; only a change
//   younger than the newest backup, where nothing has failed, may be taken
//   back, as the start's restore does;
// - a reset to defaults the unit acknowledged in those cases stays;
// - the counts of the environment data never go back.
//
// A point is named by its operation, not by its place in the run: the
// Nth operation of a kind, the kind being the operation's line with what
// differs from run to run (a temporary's random ending, a write's offset
// and length, a size) written "*", so that a point falls at the same
// operation in a run whose count of other operations (the environment
// monitor's, a pass more or less of a waiting loop) differs.
//
// CI runs, of each path, the first operation of every sort: an operation
// (create, write, fsync, rename, an attribute's change, ...) on a temporary, a record or a
// directory of the persisted root or of a backup. Each is cut the way
// that loses what the operation left undurable: a write's, truncate's or
// reservation's with the unsynced bytes lost, a name's or attribute's with
// nothing past the last commit, the syncs' in turn with everything kept
// (what a kill leaves) and with nothing past the last commit.
// VX_CRASH_POINTS=all runs every operation with every cut;
// VX_CRASH_POINT='N KIND' the Nth operation of KIND alone with every cut
// (as a failure names it).

#include "Database.h"
#include "DatabaseRecords.h"
#include "DatabaseSetup.h"
#include "FileReplace.h"
#include "Flash.h"
#include "FullDisk.h"
#include "ProgressDeadline.h"
#include "TaskProgram.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace
{

using namespace databasetest;

// Room on the database disk: the records, both backups and their
// temporaries, small enough to fill in a moment.
const char* const DISK_OPTIONS = "size=128k,mode=0755";
const std::string USER_PING = "ping of the user";
const uint32_t LAID_HOURS = 5000;
const int64_t LAID_RATE = 123;
const std::string BACKUP_PING = "ping of backup1";
// The newer of the laid backups' tags (backup1's).
const unsigned long LAID_NEWEST_TAG = 5;

// The tag of the backup at Dir, 0 where it is untagged.
unsigned long TagOf(const std::string& Dir)
{
    std::ifstream tag(Dir + "/" + CDatabase::TAG_FILE_NAME);
    std::string text;
    return std::getline(tag, text) ? std::strtoul(text.c_str(), nullptr, 10) : 0;
}

// The cuts, in the order the sample takes them.
const vxtest::Flash::CutPolicy_T CUTS[] = {vxtest::Flash::CUT_KEEP, vxtest::Flash::CUT_LOSE_BYTES,
                                           vxtest::Flash::CUT_LOSE_ALL};
const char* const CUT_NAMES[] = {"", "kept whole", "in-place bytes lost", "nothing past the last commit"};

// A point of a path: the Occurrence-th operation (from 1) of Kind.
struct Point_T
{
    std::string m_Kind;
    long long m_Occurrence;

    // As VX_CRASH_POINT takes it.
    std::string Name() const { return std::to_string(m_Occurrence) + " " + m_Kind; }
};

// The kind of the flash's operation Line: its words, with a number (a
// size, a write's offset and length) and a temporary's random ending
// written "*".
std::string KindOf(const std::string& Line)
{
    std::istringstream words(Line);
    std::string word;
    std::string kind;
    while (words >> word)
    {
        const size_t slash = word.rfind('/');
        const std::string stem = slash == std::string::npos ? std::string() : FileIO::TemporaryOf(word.substr(slash + 1));
        if (word.find_first_not_of("0123456789+") == std::string::npos)
        {
            word = "*";
        }
        else if (!stem.empty())
        {
            word = word.substr(0, slash + 1) + "." + stem + ".*";
        }
        kind += (kind.empty() ? "" : " ") + word;
    }
    return kind;
}

// The pattern of the flash's lines of Kind.
std::string PatternOf(const std::string& Kind)
{
    std::string pattern;
    for (char c : Kind)
    {
        if (c == '*')
        {
            pattern += "[0-9A-Za-z+]+";
        }
        else
        {
            if (std::strchr("\\^$.|?+()[]{}", c) != nullptr)
            {
                pattern += '\\';
            }
            pattern += c;
        }
    }
    return pattern;
}

// The point of the Index-th (from 0) of Operations.
Point_T PointOf(const std::vector<std::string>& Operations, size_t Index)
{
    Point_T point{KindOf(Operations.at(Index)), 0};
    for (size_t i = 0; i <= Index; ++i)
    {
        point.m_Occurrence += KindOf(Operations[i]) == point.m_Kind ? 1 : 0;
    }
    return point;
}

// The sort of operation of Kind: its verb (a change of owner, mode or
// times one, of attributes), and of each name the root (the backups as
// one) and whether a temporary or what stands at its name.
std::string SortOf(const std::string& Kind)
{
    std::istringstream words(Kind);
    std::string word;
    std::string sort;
    while (words >> word)
    {
        if (word == "chown" || word == "chmod" || word == "utimens")
        {
            word = "attributes";
        }
        else if (word[0] == '/')
        {
            const size_t root = word.find('/', 1);
            word = (root == std::string::npos ? word : word.substr(0, root)) +
                   (word.find("/.") != std::string::npos && word.back() == '*' ? " temporary" : " name");
            word = word.compare(0, 7, "/backup") == 0 ? "/backup" + word.substr(word.find(' ')) : word;
        }
        sort += (sort.empty() ? "" : " ") + word;
    }
    return sort;
}

// The sample CI runs of a path whose operations are Operations: the first
// of each sort, with the cut that loses what it left undurable.
std::vector<std::pair<Point_T, vxtest::Flash::CutPolicy_T>> Sample(const std::vector<std::string>& Operations)
{
    std::vector<std::pair<Point_T, vxtest::Flash::CutPolicy_T>> sample;
    std::set<std::string> taken;
    size_t syncs = 0;
    for (size_t i = 0; i < Operations.size(); ++i)
    {
        const Point_T point = PointOf(Operations, i);
        if (!taken.insert(SortOf(point.m_Kind)).second)
        {
            continue;
        }
        const std::string verb = point.m_Kind.substr(0, point.m_Kind.find(' '));
        vxtest::Flash::CutPolicy_T cut = vxtest::Flash::CUT_LOSE_ALL;
        if (verb == "write" || verb == "truncate" || verb == "fallocate")
        {
            cut = vxtest::Flash::CUT_LOSE_BYTES;
        }
        else if ((verb == "fsync" || verb == "fdatasync" || verb == "sync") && syncs++ % 2 == 0)
        {
            cut = vxtest::Flash::CUT_KEEP;
        }
        sample.push_back(std::make_pair(point, cut));
    }
    return sample;
}

// What a change of the user's changes.
enum Changed_T
{
    CHANGED_SETTINGS,  // the system settings' ping rate
    RESET_PING,        // "PingDefaults": the ping parameters
    RESET_ALL,         // "FactoryDefaults": both
};

// A change by the user, and whether the unit acknowledged it before the
// cut and promises to keep it.
struct Change_T
{
    Changed_T m_Changed;
    int64_t m_Rate;        // CHANGED_SETTINGS: the ping rate (0.1 pings per second)
    bool m_Acknowledged;   // stored whole before the cut
    bool m_Promised;       // kept by the unit once acknowledged
};
// The system settings as a reset leaves them: missing, or made from the
// defaults.
const int64_t DEFAULTS = -2;

// One run of a path: the program and the writers beside it, on the flash;
// every wait ends when the flash holds an operation (the cut has come).
// Point: the point after which the flash holds every operation (null where
// it holds none).
class PathRun
{
public:
    PathRun(DatabaseSetup& Setup, vxtest::Flash& Flash, const std::string& Backing, const Point_T* Point = nullptr)
        : m_Setup(Setup),
          m_Flash(Flash),
          m_Backing(Backing),
          m_Program(Setup.m_Tree.PidDir()),
          m_Point(Point != nullptr ? *Point : Point_T{"", 0}),
          m_PointPattern(Point != nullptr ? PatternOf(Point->m_Kind) : std::string())
    {
    }

    bool Cut() const { return m_Cut; }
    vxtest::TaskProgram& Program() { return m_Program; }
    std::vector<Change_T>& Changes() { return m_Changes; }
    uint32_t Hours() const { return m_Hours; }
    // Whether a whole backup made since the start holds the ping rate Rate
    // in its settings (any backup made since the start where Rate is
    // DEFAULTS). A backup's tag is put in place once its copy is on disk,
    // and taken away before its next copy begins: the tag past the laid
    // ones, the same before and after the look, shows the settings read
    // are that whole backup's. Read from the backing, as everything the
    // test looks at while the program runs: a look through the flash at a
    // name whose operation is held would wait for the cut.
    bool BackupHolds(int64_t Rate) const
    {
        for (const char* root : {"backup1", "backup2"})
        {
            const std::string dir = m_Backing + "/" + root;
            const unsigned long tag = TagOf(dir);
            if (tag <= LAID_NEWEST_TAG)
            {
                continue;
            }
            const int64_t rate = PingRateOfSettings(dir + "/SystemData/" + CDatabaseSystemSettingsMessage::FILE_NAME);
            if ((Rate == DEFAULTS || rate == Rate) && TagOf(dir) == tag)
            {
                return true;
            }
        }
        return false;
    }

    // The database task started, once it runs (or the cut came); on a
    // full disk where Full.
    void Start(bool Full = false)
    {
        if (Full)
        {
            FillDisk();
        }
        m_Program.Launch({DATABASE_TASK_PATH});
        Await("Database Task starting");
    }

    // Once a whole backup holds the last settings acknowledged, every
    // change acknowledged before is kept. A backup whose copy was under way
    // at the change may have copied the record before it, and a start
    // restores that backup: only one that holds the change counts.
    void PromiseAtTheNextBackup()
    {
        int64_t rate = DEFAULTS;
        for (const Change_T& change : m_Changes)
        {
            if (change.m_Changed == CHANGED_SETTINGS && change.m_Acknowledged)
            {
                rate = change.m_Rate;
            }
        }
        if (AwaitThat("a backup that holds the last change", [&]() { return BackupHolds(rate); }))
        {
            PromiseAll();
        }
    }

    // Until the program has said Line Count times (true), or the cut came.
    bool Await(const std::string& Line, size_t Count = 1)
    {
        return AwaitThat(Line, [&]() { return Occurrences(Line) >= Count; });
    }

    // Until Done holds (true), or the cut came.
    bool AwaitThat(const std::string& What, const std::function<bool()>& Done)
    {
        vxtest::ProgressDeadline deadline;
        // The program's operations of the point's kind are its way toward
        // the cut, up to the one the cut falls after; not its other work on
        // the flash (a backup every 10 s goes on whatever the wait is for),
        // nor what it prints. What the wait is for is one event (a line, a
        // writer's end, a backup that holds a change), within two backups.
        if (m_Point.m_Occurrence > 0)
        {
            deadline.Watch([this]() {
                return std::to_string(std::min(OperationsOfThePoint(), m_Point.m_Occurrence)) + " of the " +
                       std::to_string(m_Point.m_Occurrence) + " operations \"" + m_Point.m_Kind + "\" before the cut";
            });
        }
        while (!m_Cut)
        {
            m_Program.ReadAvailableOutput();
            if (Done())
            {
                return true;
            }
            if (m_Flash.HeldOperations() > 0)
            {
                m_Cut = true;
                break;
            }
            if (deadline.Passed())
            {
                throw std::runtime_error("waited in vain for " + What + " (" + deadline.Describe() + "):\n" +
                                         m_Program.Output());
            }
            ::usleep(3000);
        }
        return false;
    }

    size_t Occurrences(const std::string& Line) const
    {
        size_t count = 0;
        for (size_t at = m_Program.Output().find(Line); at != std::string::npos;
             at = m_Program.Output().find(Line, at + 1))
        {
            ++count;
        }
        return count;
    }

    void Command(const std::string& Text)
    {
        if (!m_Cut)
        {
            m_Program.SendCommand(m_Setup.m_OwnPipe, Text);
        }
    }

    // A display's change of the ping rate (the receive task writes the
    // record in place, durably), Promised as the path says.
    void ChangeSettings(uint16_t Rate, bool Promised)
    {
        m_Changes.push_back(Change_T{CHANGED_SETTINGS, Rate, false, Promised});
        m_Changes.back().m_Acknowledged = Beside([&](UnitRecords& Records) { return Records.Settings("persisted", Rate); });
    }

    // The same where the record is missing: the display's message makes
    // it whole.
    void MakeSettings(uint16_t Rate, bool Promised)
    {
        m_Changes.push_back(Change_T{CHANGED_SETTINGS, Rate, false, Promised});
        const std::string scratch = m_Setup.m_Tree.MakeDir("scratch-" + std::to_string(m_Changes.size()));
        m_Changes.back().m_Acknowledged =
            Beside([&](UnitRecords& Records) { return Records.SettingsWhereNoneIs("persisted", Rate, scratch); });
    }

    // A reset by Command, which the program acknowledges with Line.
    void Reset(Changed_T Reset, const std::string& Command, const std::string& Line, bool Promised)
    {
        m_Changes.push_back(Change_T{Reset, DEFAULTS, false, Promised});
        const size_t before = Occurrences(Line);
        this->Command(Command);
        m_Changes.back().m_Acknowledged = Await(Line, before + 1);
    }

    // The environment monitor's counts moved on by an hour.
    void CountAnHour()
    {
        const uint32_t hours = m_Hours + 1;
        if (Beside([&](UnitRecords& Records) { return Records.Environment("persisted", hours, hours * 10); }))
        {
            m_Hours = hours;
        }
    }

    // Every change acknowledged so far is kept from now on (a whole backup
    // holds it).
    void PromiseAll()
    {
        for (Change_T& change : m_Changes)
        {
            change.m_Promised = change.m_Promised || change.m_Acknowledged;
        }
    }

    // The disk filled to its last block, and freed (on the backing: the
    // filler is no file of the unit's, and a cut takes it away).
    void FillDisk()
    {
        if (!vxtest::FillToTheLastBlock(m_Backing + "/filler"))
        {
            throw std::runtime_error("the disk could not be filled");
        }
    }
    void FreeDisk() { ::unlink((m_Backing + "/filler").c_str()); }

    // The end of the run: every process on the flash killed, the flash cut
    // as Policy says (its held operations fail), the processes reaped.
    void End(vxtest::Flash::CutPolicy_T Policy, unsigned Seed)
    {
        const std::vector<pid_t> processes = m_Program.Processes();
        for (pid_t pid : processes)
        {
            ::kill(pid, SIGKILL);
        }
        for (pid_t writer : m_Writers)
        {
            ::kill(writer, SIGKILL);
        }
        const std::string cut = m_Flash.Cut(Policy, Seed);
        for (pid_t writer : m_Writers)
        {
            int status = 0;
            ::waitpid(writer, &status, 0);
        }
        // Gone (the flash let go of what it held) before the next start
        // looks at the disk: a process killed lets go of its temporaries'
        // locks only once it has ended, and the start passes over a
        // temporary still held.
        vxtest::ProgressDeadline gone;
        gone.Await([&processes]() {
            return std::none_of(processes.begin(), processes.end(),
                                [](pid_t Pid) { return vxtest::TaskProgram::IsRunning(Pid); });
        });
        m_Program.ReadAvailableOutput();
        if (!cut.empty())
        {
            throw std::runtime_error("the flash's cut: " + cut);
        }
    }

private:
    // The durable operations so far of the point's kind.
    long long OperationsOfThePoint()
    {
        long long count = 0;
        for (const std::string& operation : m_Flash.Operations())
        {
            count += std::regex_match(operation, m_PointPattern) ? 1 : 0;
        }
        return count;
    }

    // Write run in a process of its own, as another task writes; true once
    // it returned success before the cut.
    bool Beside(const std::function<bool(UnitRecords&)>& Write)
    {
        if (m_Cut)
        {
            return false;
        }
        const pid_t writer = ::fork();
        if (writer < 0)
        {
            throw std::runtime_error("fork");
        }
        if (writer == 0)
        {
            UnitRecords records(m_Setup.m_Env, m_Setup.m_Tree.Path("disk"));
            ::_exit(Write(records) ? 0 : 1);
        }
        m_Writers.push_back(writer);
        int status = -1;
        AwaitThat("a writer beside the program", [&]() { return ::waitpid(writer, &status, WNOHANG) == writer; });
        if (!m_Cut)
        {
            m_Writers.pop_back();
        }
        return !m_Cut && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    DatabaseSetup& m_Setup;
    vxtest::Flash& m_Flash;
    std::string m_Backing;
    vxtest::TaskProgram m_Program;
    std::vector<pid_t> m_Writers;
    std::vector<Change_T> m_Changes;
    uint32_t m_Hours = LAID_HOURS;
    bool m_Cut = false;
    Point_T m_Point;
    std::regex m_PointPattern;
};

// A path: the disk laid out (in the backing, before the flash is mounted),
// then what the unit and its user do.
struct Path_T
{
    const char* m_Name;
    std::function<void(DatabaseSetup&, const std::string& Disk)> m_Lay;
    std::function<void(PathRun&)> m_Drive;
};

// Both backups and the persisted root with the user's settings (rate
// 123), counts and ping parameters; backup1 the newest (tag 5), with ping
// parameters 1 that the persisted root lacks.
void LayUserRecords(DatabaseSetup& Setup, const std::string& Disk)
{
    UnitRecords records(Setup.m_Env, Disk);
    for (const char* root : {"backup1", "backup2", "persisted"})
    {
        if (!records.Settings(root, LAID_RATE) || !records.Environment(root, LAID_HOURS, LAID_HOURS * 10))
        {
            throw std::runtime_error(std::string("the records of ") + root);
        }
        Setup.m_Tree.WriteFile(std::string("disk-backing/") + root + "/PingParameters/PingParameters0.bin",
                               std::string(root) == "persisted" ? USER_PING : BACKUP_PING);
    }
    Setup.m_Tree.WriteFile("disk-backing/backup1/PingParameters/PingParameters1.bin", std::string(8192, 'p'));
    Setup.Tag("disk-backing/backup1", std::to_string(LAID_NEWEST_TAG));
    Setup.Tag("disk-backing/backup2", "4");
}

// The same with the persisted ping parameters 0 missing: a start on a
// full disk cannot restore them, and its restore waits.
void LayWithPingParametersMissing(DatabaseSetup& Setup, const std::string& Disk)
{
    LayUserRecords(Setup, Disk);
    ::unlink((Disk + "/persisted/PingParameters/PingParameters0.bin").c_str());
}

const Path_T PATHS[] = {
    // The start's restore of the newest backup, a change, and the backup
    // made at "Shutdown".
    {"the start restore and the backup at shutdown", LayUserRecords,
     [](PathRun& Run) {
         Run.Start();
         Run.ChangeSettings(88, false);
         Run.CountAnHour();
         Run.Command("Shutdown");
         Run.PromiseAtTheNextBackup();
     }},
    // A start on a full disk with a record missing: the restore waits,
    // changes are stored meanwhile, room returns, the waiting restore runs
    // and the first backups after it are made.
    {"a full-disk start, room returning and the waiting restore",
     LayWithPingParametersMissing,
     [](PathRun& Run) {
         Run.Start(true);
         Run.ChangeSettings(77, true);
         Run.CountAnHour();
         Run.Await("Back Up database Failed");
         Run.ChangeSettings(76, true);
         Run.FreeDisk();
         Run.Await("now that it could be, backups resume");
         // Stored once the restore no longer waits: the next backup keeps it.
         Run.ChangeSettings(75, false);
         Run.CountAnHour();
         Run.PromiseAtTheNextBackup();
     }},
    // A display's change in place and "PingDefaults" while the restore
    // waits, then room: the restore, and the backup that follows it made
    // while no ping parameters stand (no task makes them again here), over
    // a backup that holds older ones; its markers go before the next
    // change, whatever the machine's load.
    {"a change and PingDefaults while the restore waits",
     LayWithPingParametersMissing,
     [](PathRun& Run) {
         Run.Start(true);
         Run.ChangeSettings(88, true);
         Run.Reset(RESET_PING, "PingDefaults", "removed all vx_sounder persisted Ping Parameters", true);
         Run.FreeDisk();
         Run.Await("now that it could be, backups resume");
         Run.AwaitThat("the backup after the restore", [&Run]() { return Run.BackupHolds(DEFAULTS); });
         // Younger than that backup, nothing failing: a start may take it back.
         Run.ChangeSettings(89, false);
     }},
    // Backups that fail on a full disk (the markers made), a change stored
    // meanwhile, room, and the backup that succeeds (the markers removed).
    {"markers around a failed then a successful backup", LayUserRecords,
     [](PathRun& Run) {
         Run.Start();
         Run.FillDisk();
         Run.Await("Back Up database Failed");
         Run.ChangeSettings(66, true);
         Run.FreeDisk();
         Run.PromiseAtTheNextBackup();
     }},
    // The system settings and ping parameters lost on a full disk: the
    // restore waits; once room returns, a display's change makes the
    // settings record anew, and the waiting restore keeps it.
    {"a display's change that makes a missing record while the restore waits",
     [](DatabaseSetup& Setup, const std::string& Disk) {
         LayWithPingParametersMissing(Setup, Disk);
         ::unlink((Disk + "/persisted/SystemData/" + CDatabaseSystemSettingsMessage::FILE_NAME).c_str());
     },
     [](PathRun& Run) {
         Run.Start(true);
         Run.FreeDisk();
         Run.MakeSettings(88, true);
         Run.Await("now that it could be, backups resume");
     }},
    // "FactoryDefaults": the user's settings given up, backups made of
    // the defaults, then a change.
    {"FactoryDefaults", LayUserRecords,
     [](PathRun& Run) {
         Run.Start();
         Run.ChangeSettings(88, false);
         Run.Reset(RESET_ALL, "FactoryDefaults", "removed all vx_sounder persisted files", true);
         Run.ChangeSettings(55, false);
     }},
};

class DatabaseCrashPointsTest : public ::testing::TestWithParam<size_t>
{
protected:
    void SetUp() override
    {
        const std::string flash = vxtest::Flash::Unavailable();
        if (!flash.empty())
        {
            GTEST_SKIP() << flash;
        }
        if (!vxtest::CanUseNetworkNamespace())
        {
            GTEST_SKIP() << "a tmpfs in a mount namespace of the test's own cannot be made here (needs root and "
                            "unshare)";
        }
        // The disk is mounted in this process's own mount namespace (each
        // case runs in a process of its own).
        ASSERT_EQ("", vxtest::OwnMountNamespace());
        m_Backing = m_Setup.m_Tree.MakeDir("disk-backing");
        m_Disk = m_Setup.m_Tree.MakeDir("disk");
        ASSERT_EQ("", vxtest::MountTmpfs(m_Backing, DISK_OPTIONS));
        MakeDatabaseRoots(m_Setup.m_Tree, m_Setup.m_Env, "disk");
    }

    void TearDown() override { ::umount2(m_Backing.c_str(), MNT_DETACH); }

    // The path laid out afresh on the flash.
    void Lay(const Path_T& Path)
    {
        m_Flash.Unmount();
        ::umount2(m_Backing.c_str(), MNT_DETACH);
        ASSERT_EQ("", vxtest::MountTmpfs(m_Backing, DISK_OPTIONS));
        for (const char* root : {"persisted", "backup1", "backup2"})
        {
            m_Setup.m_Tree.MakeDir(std::string("disk-backing/") + root + "/PingParameters");
            m_Setup.m_Tree.MakeDir(std::string("disk-backing/") + root + "/SystemData");
        }
        Path.m_Lay(m_Setup, m_Backing);
        // The laying pointed the record directory elsewhere.
        MakeDatabaseRoots(m_Setup.m_Tree, m_Setup.m_Env, "disk");
        ASSERT_EQ("", m_Flash.Mount(m_Backing, m_Disk));
        m_Flash.SyncsReachFlash(m_Setup.m_Env);
    }

    // What is wrong with the unit's records after the start on the cut's
    // state ("" when nothing is).
    std::string Judge(const std::vector<Change_T>& Changes, uint32_t Hours, const std::string& Output)
    {
        std::string wrong;
        for (const std::string& empty : vxtest::EmptyFiles(m_Disk))
        {
            // A backup is untagged from before its copy begins until the
            // copy is on disk, and no start restores it: a cut during the
            // copy may leave its records empty (their bytes never written
            // back), as a real flash may.
            const std::string root = empty.substr(0, empty.find('/'));
            if (root.compare(0, 6, "backup") == 0 &&
                ::access((m_Disk + "/" + root + "/" + CDatabase::TAG_FILE_NAME).c_str(), F_OK) != 0)
            {
                continue;
            }
            wrong += "an empty record: " + empty + "\n";
        }
        for (const auto& entry : vxtest::EntryKinds(m_Disk))
        {
            if (FileIO::IsLeftTemporary(m_Disk + "/" + entry.first))
            {
                wrong += "a temporary left: " + entry.first + "\n";
            }
        }
        const std::string settings = m_Disk + "/persisted/SystemData/" + CDatabaseSystemSettingsMessage::FILE_NAME;
        const bool there = ::access(settings.c_str(), F_OK) == 0;
        int64_t rate = there ? PingRateOfSettings(settings) : DEFAULTS;
        if (there && rate < 0)
        {
            wrong += "the system settings are torn\n";
        }
        rate = rate == CDatabaseSystemSettingsMessage::DEFAULT_PING_RATE ? DEFAULTS : rate;
        // The oldest the settings may be: the last change the unit
        // promised to keep; any change after it may stand (stored, or
        // under way at the cut). Before any such change, the user's laid
        // settings.
        std::set<int64_t> allowed = {LAID_RATE};
        bool pingReset = false;  // a reset of the ping parameters that must stay
        for (const Change_T& change : Changes)
        {
            const bool kept = change.m_Acknowledged && change.m_Promised;
            if (change.m_Changed != RESET_PING)
            {
                allowed = kept ? std::set<int64_t>() : allowed;
                allowed.insert(change.m_Rate);
            }
            if (change.m_Changed != CHANGED_SETTINGS)
            {
                pingReset = pingReset || kept;
            }
        }
        if (allowed.count(rate) == 0)
        {
            wrong += "the system settings hold " + (rate == DEFAULTS ? std::string("the defaults") : "a ping rate of " + std::to_string(rate)) +
                     ", not a set the user may find\n";
        }
        if (pingReset && m_Setup.m_Tree.Exists("disk/persisted/PingParameters/PingParameters0.bin"))
        {
            wrong += "the ping parameters reset before the cut came back: \"" +
                     m_Setup.m_Tree.ReadFile("disk/persisted/PingParameters/PingParameters0.bin") + "\"\n";
        }
        const int64_t hours = FieldOf(m_Disk + "/persisted/SystemData/" + Env::FILE_NAME, Env::MESSAGE_SIZE,
                                      Env::OPERATING_HOURS);
        if (hours >= 0 && hours < static_cast<int64_t>(Hours))
        {
            wrong += "the operating hours went back from " + std::to_string(Hours) + " to " +
                     std::to_string(hours) + "\n";
        }
        return wrong.empty() ? wrong : wrong + "the start's output:\n" + Output;
    }

    // The path run with its Point the last durable operation before a
    // Cut; then the start on what is left, judged.
    void RunPoint(const Path_T& Path, const Point_T& Point, vxtest::Flash::CutPolicy_T Cut)
    {
        SCOPED_TRACE(std::string(Path.m_Name) + ": cut after operation " + std::to_string(Point.m_Occurrence) +
                     " of \"" + Point.m_Kind + "\", " + CUT_NAMES[Cut] + " (VX_CRASH_POINT='" + Point.Name() +
                     "' replays it)");
        ASSERT_NO_FATAL_FAILURE(Lay(Path));
        ASSERT_EQ("", m_Flash.FreezeAtMatch(Point.m_Occurrence, PatternOf(Point.m_Kind)));
        std::unique_ptr<PathRun> run(new PathRun(m_Setup, m_Flash, m_Backing, &Point));
        Path.m_Drive(*run);
        // Where the path ended before the point, the cut falls at its end.
        const std::vector<std::string> operations = m_Flash.Operations();
        std::string last;
        for (size_t i = operations.size() > 6 ? operations.size() - 6 : 0; i < operations.size(); ++i)
        {
            last += "\n  " + std::to_string(i + 1) + ". " + operations[i];
        }
        if (!run->Cut())
        {
            last += "\n  (the path ended before the point)";
        }
        run->End(Cut, static_cast<unsigned>(Point.m_Occurrence));
        PathRun again(m_Setup, m_Flash, m_Backing);
        again.Start();
        ASSERT_TRUE(again.Await("Database Task starting")) << "the start after the cut held";
        EXPECT_EQ("", Judge(run->Changes(), run->Hours(), again.Program().Output()))
            << "the last durable operations before the cut:" << last;
        again.End(vxtest::Flash::CUT_KEEP, 0);
    }

    // The durable operations of the whole path.
    std::vector<std::string> PathOperations(const Path_T& Path)
    {
        Lay(Path);
        PathRun run(m_Setup, m_Flash, m_Backing);
        Path.m_Drive(run);
        const std::vector<std::string> operations = m_Flash.Operations();
        run.End(vxtest::Flash::CUT_KEEP, 0);
        return operations;
    }

    DatabaseSetup m_Setup;
    vxtest::Flash m_Flash;
    std::string m_Backing;
    std::string m_Disk;
};

TEST_P(DatabaseCrashPointsTest, EveryCrashPointKeepsTheUsersSettings)
{
    const Path_T& path = PATHS[GetParam()];
    const std::vector<std::string> operations = PathOperations(path);
    ASSERT_FALSE(operations.empty());
    const char* one = std::getenv("VX_CRASH_POINT");
    if (one != nullptr && *one != '\0')
    {
        std::istringstream named(one);
        Point_T point{"", 0};
        ASSERT_TRUE(named >> point.m_Occurrence && std::getline(named >> std::ws, point.m_Kind) && point.m_Occurrence > 0)
            << "VX_CRASH_POINT is 'N KIND', as a failure names it: " << one;
        for (vxtest::Flash::CutPolicy_T cut : CUTS)
        {
            RunPoint(path, point, cut);
        }
        return;
    }
    const char* which = std::getenv("VX_CRASH_POINTS");
    if (which != nullptr && std::string(which) == "all")
    {
        for (size_t i = 0; i < operations.size(); ++i)
        {
            for (vxtest::Flash::CutPolicy_T cut : CUTS)
            {
                RunPoint(path, PointOf(operations, i), cut);
            }
        }
        return;
    }
    const std::vector<std::pair<Point_T, vxtest::Flash::CutPolicy_T>> sample = Sample(operations);
    std::printf("%s: %zu durable operations of %zu kinds\n", path.m_Name, operations.size(), sample.size());
    for (const auto& point : sample)
    {
        std::printf("  %s (%s)\n", point.first.Name().c_str(), CUT_NAMES[point.second]);
    }
    for (const auto& point : sample)
    {
        RunPoint(path, point.first, point.second);
    }
}

INSTANTIATE_TEST_SUITE_P(SettingsPaths, DatabaseCrashPointsTest,
                         ::testing::Range(static_cast<size_t>(0), sizeof(PATHS) / sizeof(PATHS[0])));

}
