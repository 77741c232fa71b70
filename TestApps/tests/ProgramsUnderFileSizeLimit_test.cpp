// The real test programs under a file size limit (prlimit --fsize), each in
// a mount namespace of the test's own where tmpfs stands in for the unit's
// directory, /tmp and the platform device's sysfs files: the write past the
// limit fails and is reported (the programs ignore SIGXFSZ), the program
// ends normally, and the file keeps what it held.

#include "FullDisk.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace
{

struct LimitedRun_T
{
    const char* m_Case;
    std::vector<std::string> m_Argv;                           // the program and its arguments
    std::vector<std::pair<std::string, std::string>> m_Files;  // the unit's files before the run
    std::string m_Written;                                     // the one the run fails to write
    std::string m_Told;                                        // what the program prints of it
};

const LimitedRun_T LIMITED_RUNS[] = {
    {"Unittrial_serial_number",
     {UNITTRIAL_PROGRAM, "forceserialnumber", "P40102", "7654321"},
     {{"/tessaline/Config/SerialNumber", "P40101 1234567"}},
     "/tessaline/Config/SerialNumber",
     "ERROR: Failed to write to file:/tessaline/Config/SerialNumber\n"},
    {"Echotrial_sonar_power",
     {ECHOTRIAL_PROGRAM, "batteryvoltage"},
     {{"/sys/devices/platform/skelda/product_id", "VX100\n"}, {"/sys/devices/platform/skelda/sonar_power", "0"}},
     "/sys/devices/platform/skelda/sonar_power",
     "ERROR: Cannot enable Sonar.\nERROR: Failed to write to file:/sys/devices/platform/skelda/sonar_power\n"},
};

void PrintTo(const LimitedRun_T& Row, std::ostream* Out)
{
    *Out << Row.m_Case;
}

class ProgramUnderFileSizeLimit : public ::testing::TestWithParam<LimitedRun_T>
{
};

INSTANTIATE_TEST_SUITE_P(Programs, ProgramUnderFileSizeLimit, ::testing::ValuesIn(LIMITED_RUNS),
                         [](const ::testing::TestParamInfo<LimitedRun_T>& Info) { return Info.param.m_Case; });

// Runs Argv (argv[0] searched in PATH) with its standard output and error
// into one pipe, which no file size limit reaches as it would a file: its
// exit status (-1 when it did not exit) and what it wrote.
int RunThroughPipe(const std::vector<std::string>& Argv, std::string& Output)
{
    int ends[2];
    if (::pipe(ends) != 0)
    {
        return -1;
    }
    const pid_t child = ::fork();
    if (child == 0)
    {
        ::dup2(ends[1], 1);
        ::dup2(ends[1], 2);
        ::close(ends[0]);
        std::vector<char*> argv;
        for (const std::string& word : Argv)
        {
            argv.push_back(const_cast<char*>(word.c_str()));
        }
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(ends[1]);
    char chunk[4096];
    ssize_t got = 0;
    while ((got = ::read(ends[0], chunk, sizeof(chunk))) > 0 || (got < 0 && errno == EINTR))
    {
        Output.append(chunk, got > 0 ? static_cast<size_t>(got) : 0);
    }
    ::close(ends[0]);
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child)
    {
        return -1;
    }
    if (WIFSIGNALED(status))
    {
        Output += "\n<ended by signal " + std::to_string(WTERMSIG(status)) + ">";
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string ReadWhole(const std::string& Path)
{
    std::ifstream in(Path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST_P(ProgramUnderFileSizeLimit, AWritePastTheLimitFailsAndIsReported)
{
    const LimitedRun_T& row = GetParam();
    if (!vxtest::CanUseNetworkNamespace())
    {
        GTEST_SKIP() << "no mount namespace of the test's own";
    }
    std::string report;
    const int result = vxtest::RunInNetworkNamespace(
        {},
        [&](std::string& Report) {
            if (!(Report = vxtest::OwnMountNamespace()).empty())
            {
                return 1;
            }
            for (const char* dir : {"/tessaline", "/tmp", "/sys/devices/platform"})
            {
                // A checkout under /tmp keeps its programs and libraries.
                if (!(Report = vxtest::MountTmpfsKeeping(dir, "mode=0755", {row.m_Argv.front()})).empty())
                {
                    return 1;
                }
            }
            for (const auto& file : row.m_Files)
            {
                for (size_t slash = file.first.find('/', 1); slash != std::string::npos;
                     slash = file.first.find('/', slash + 1))
                {
                    ::mkdir(file.first.substr(0, slash).c_str(), 0755);
                }
                if (!(std::ofstream(file.first) << file.second))
                {
                    Report = "cannot make " + file.first;
                    return 2;
                }
            }
            std::vector<std::string> argv = {"prlimit", "--fsize=0"};
            argv.insert(argv.end(), row.m_Argv.begin(), row.m_Argv.end());
            std::string output;
            const int status = RunThroughPipe(argv, output);
            std::string earlier;
            for (const auto& file : row.m_Files)
            {
                earlier = file.first == row.m_Written ? file.second : earlier;
            }
            const std::string now = ReadWhole(row.m_Written);
            Report = "exit " + std::to_string(status) + ", " + row.m_Written + " holds \"" + now + "\", output:\n" +
                     output;
            return status == 0 && output.find(row.m_Told) != std::string::npos && now == earlier ? 0 : 3;
        },
        &report);
    ASSERT_NE(vxtest::NAMESPACE_SETUP_FAILED, result) << "could not make the namespace";
    EXPECT_EQ(0, result) << report;
}

}
