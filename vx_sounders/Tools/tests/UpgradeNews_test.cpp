// What the run says of an upgrade sent to its unit: the upgrade task's log
// lines read as the run's own, and the unit's install script, the run's
// stand-in, run as the upgrade task runs it.

#include "ChildProcess.h"
#include "SounderUnit.h"
#include "TestSupport.h"
#include "UpgradeNews.h"

#include <gtest/gtest.h>

#include <ftw.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <string>
#include <vector>

namespace
{

// A line of the upgrade task's log as its factory writes an event.
std::string Event(int Level, const char* Code, const char* Function, const std::string& Reason)
{
    // The time and the build mark are fixed, since the rows differ in level, code, function and
    // reason alone. The reason stands between "because" and the build mark, and may hold brackets
    // and colons of its own, which have to survive into the answer.
    return std::to_string(Level) + "::DezezTask:" + Code + " @ Tue Dec 15 23:05:27 2026 in " + Function +
           " because " + Reason + " (Release Build)";
}

// Both functions log the same code, "SUCCESS (0)", for different steps of an upgrade, so the rows
// name the function as the log does.
const char* const HANDLE = "CDOBIIDataRequestPacket::HandleDataRequest";
const char* const PROCESS = "CDOBIIDataPacket::ProcessData";

// Gives Answer one log line at a time and compares the sentence it makes. The level alone does not
// mark a failure: the last failure row is logged at level 6, as the successes are. Lines without
// the event form, from the install script and the reboot request, are answered too, while some
// steps and an empty line give an empty answer.
TEST(UpgradeNews, TheUpgradeTasksLinesOfAnUpgradesCourseAreSaidAsTheRunsOwn)
{
    const struct
    {
        std::string m_Line;
        std::string m_Said;  // empty: nothing said
    } rows[] = {
        {Event(6, "SUCCESS (0)", HANDLE, "INSTALL_STATE_PROCESS"), "an upgrade arrived: unpacking it"},
        // A file damaged on its way, or on the unit's disk.
        {Event(3, "Failed to write File Contents (-142)", PROCESS,
               "DOB transfer failed: the file was not stored whole (it holds 1200 bytes after its header, its "
               "executable and payload sizes say 1500)"),
         "the upgrade failed: the file was not stored whole (it holds 1200 bytes after its header, its executable "
         "and payload sizes say 1500)"},
        {Event(3, "DEZEZ header checksum is wrong (-147)", PROCESS,
               "Failed to verify dob: its header checksum is 0x00001234, its header bytes sum to 0x00001235"),
         "the upgrade failed: its file does not verify: its header checksum is 0x00001234, its header bytes sum to "
         "0x00001235"},
        {Event(6, "SUCCESS (0)", PROCESS, "Executable Extracted Successfully"), ""},
        {Event(6, "SUCCESS (0)", PROCESS, "Payload Extracted Successfully"),
         "the upgrade is unpacked: its install script runs"},
        {Event(3, "DEZEZ file checksum wrong (-150)", PROCESS, "Exe Extraction Failure"),
         "the upgrade failed: its executable could not be unpacked"},
        {Event(3, "Failed to extract data from file (-151)", PROCESS, "Payload Extraction Failure"),
         "the upgrade failed: its payload could not be unpacked"},
        {"DobInstall.sh (the run's stand-in): would install the executable /r/app.exe (3 bytes)",
         "the upgrade's install script (the run's stand-in): would install the executable /r/app.exe (3 bytes)"},
        {Event(3, "DEZEZ Download Failed (-152)", HANDLE,
               "Install script failed: /r/application/DobInstall.sh failed: exit status 3"),
         "the upgrade failed: its install script failed: /r/application/DobInstall.sh failed: exit status 3"},
        {Event(6, "SUCCESS (0)", HANDLE, "Installing Sending Progress"), ""},
        {Event(6, "SUCCESS (0)", HANDLE, "Install complete Saving File"),
         "the upgrade is installed: the unit reboots now"},
        {"dezez_task asked for a reboot: not done in a run on this machine",
         "the upgrade ended: the reboot it asked for is not done in a run on this machine"},
        {Event(6, "DEZEZ Download Failed (-152)", "DEZEZTask::CheckForDownload", "DEZEZ Download Failed"),
         "the upgrade failed (DEZEZ Download Failed); the upgrade tool may try again"},
        {Event(6, "SUCCESS (0)", "DEZEZTask::ReceiveDataFromPort",
               "DEZEZTask Starting for a finite time of 300 seconds"),
         ""},
        {"", ""},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.m_Line);
        EXPECT_EQ(row.m_Said, UpgradeNews::Answer(row.m_Line));
    }
}

// Every file under Root with its size.
std::map<std::string, off_t> g_Walked;
// nftw takes a plain function and hands it no argument of the caller's, so the results go into a
// global map. Returning 0 lets the walk go on; another value would end it.
int Walk(const char* Path, const struct stat* Info, int, struct FTW*)
{
    g_Walked[Path] = Info->st_size;
    return 0;
}

std::map<std::string, off_t> FilesUnder(const std::string& Root)
{
    // Emptied first, or a second walk would still hold paths of the first that are gone by then.
    g_Walked.clear();
    // FTW_PHYS reports links as themselves instead of following them; 16 is the most directories
    // held open at once.
    EXPECT_EQ(0, ::nftw(Root.c_str(), Walk, 16, FTW_PHYS));
    return g_Walked;
}

// The unit's files hold an install script that the upgrade task may run
// (its own, not writable by others), which, run with the unit's
// environment as the task runs it, installs nothing, says what it would
// install, and succeeds.
TEST(UpgradeNews, TheRunsUnitHoldsAnInstallScriptThatInstallsNothingAndSaysWhatItWould)
{
    vxtest::TempTree tree;
    const std::string root = tree.Path("unit");
    const Product_T* product = FindProduct("VX100");
    ASSERT_NE(nullptr, product);
    ASSERT_TRUE(MakeUnitFiles(root, *product));
    const std::string script = root + "/application/DobInstall.sh";
    struct stat info;
    // lstat does not follow a link, so a link in the script's place fails the regular-file check.
    ASSERT_EQ(0, ::lstat(script.c_str(), &info)) << script;
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(::geteuid(), info.st_uid);
    EXPECT_EQ(0u, info.st_mode & (S_IWGRP | S_IWOTH));
    EXPECT_NE(0u, info.st_mode & S_IXUSR);

    ASSERT_TRUE(WriteTextFile(root + "/application/app.exe", std::string(1500, 'x')));
    ASSERT_TRUE(WriteTextFile(root + "/application/payload.bin", std::string(900, 'y')));
    // Taken after both files are written, so that what the test itself adds does not show up as a
    // difference at the end.
    const std::map<std::string, off_t> before = FilesUnder(root);
    const std::vector<std::string> environment = UnitEnvironment(root, *product, root + "/fpga/control");
    int output[2];
    ASSERT_EQ(0, ::pipe(output));
    ChildOptions_T options;
    options.m_Argv = {script};
    // Holds the address of the local vector, which therefore has to stay alive until the child is
    // started.
    options.m_Environment = &environment;
    options.m_Output = output[1];
    // Errors share the pipe with the output: a complaint from the script would spoil the exact
    // comparison below.
    options.m_Error = output[1];
    pid_t child = -1;
    ASSERT_EQ(0, StartChild(options, &child));
    ::close(output[1]);
    std::string printed;
    char piece[256];
    // Reads until end of file, which comes once the write ends are closed, the parent's own
    // included. Waiting for the child before reading could hang if it filled the pipe.
    for (ssize_t got; (got = ::read(output[0], piece, sizeof(piece))) != 0;)
    {
        if (got < 0 && errno == EINTR)
        {
            continue;
        }
        ASSERT_GT(got, 0);
        printed.append(piece, static_cast<size_t>(got));
    }
    ::close(output[0]);
    int status = 0;
    ASSERT_TRUE(WaitForChild(child, &status));
    // WEXITSTATUS has a meaning only for a child that exited, hence WIFEXITED first.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ("DobInstall.sh (the run's stand-in): would install the executable " + root +
                  "/application/app.exe (1500 bytes) and the payload " + root +
                  "/application/payload.bin (900 bytes); nothing is installed on this machine\n",
              printed);
    // Answer gets the line without its newline and puts "the upgrade's install script" in place of
    // the script's file name.
    EXPECT_EQ("the upgrade's install script (the run's stand-in): would install the executable " + root +
                  "/application/app.exe (1500 bytes) and the payload " + root +
                  "/application/payload.bin (900 bytes); nothing is installed on this machine",
              UpgradeNews::Answer(printed.substr(0, printed.size() - 1)));
    // Equal maps mean that no path was added, removed or changed in size.
    EXPECT_EQ(before, FilesUnder(root));
}

}
