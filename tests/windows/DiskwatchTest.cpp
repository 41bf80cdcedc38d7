// diskwatch's Windows body under wine: drives measured through the system,
// sizes by walking the file tree, subdirectories through the file search,
// and the watched directories directly under the install root.
#include <gtest/gtest.h>

#include <windows.h>

#include <errno.h>
#include <string.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>

#include "diskwatch/XsgDir.h"
#include "diskwatch/XsgDisk.h"
#include "diskwatch/XsgFS.h"
#include "diskwatch/XsgFile.h"
#include "foundation/HashMap.h"
#include "tests/client/FakeServer.h"
#include "tests/diskwatch/XsgTestPeer.h"
#include "tests/support/ReadFile.h"
#include "tests/windows/RunProgram.h"

namespace fs = std::filesystem;

namespace {

// Runs diskwatch's Windows code against real drives and directories. Two tests start an executable
// through runProgram and judge its exit code and its output or trace; the others call XsgDisk,
// XsgFile, XsgDir and XsgFS in this process. SetUp gives each test an empty directory under the
// temp directory and TearDown removes it; in between, makeFile fills it and sizeOf measures it.
// Sizes are loaded, and the slots of XsgFS read, with xsg_mutex_lock held.
class DiskwatchWindowsTest : public ::testing::Test {
protected:
    void SetUp() override {
        wchar_t temp[MAX_PATH];
        GetTempPathW(MAX_PATH, temp);
        // The process id separates test programs running at the same time, the test's name the
        // tests within one program.
        dir_ = fs::path(temp) / ("dw-" + std::to_string(GetCurrentProcessId()) + "-" +
                                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Process ids come round again under wine: a killed run's tree of
        // the same name would add its files to the sizes.
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
        fs::create_directories(dir_);
    }
    void TearDown() override {
        std::error_code ignored;
        // With an error_code remove_all does not throw, so a file still held open leaves remains
        // behind instead of failing the test.
        fs::remove_all(dir_, ignored);
    }

    // A file of size bytes (sparse where the system allows).
    static void makeFile(const fs::path& path, unsigned long long size) {
        fs::create_directories(path.parent_path());
        // The temporary stream creates or empties the file and closes it at the end of the
        // statement; resize_file needs a file that exists.
        std::ofstream(path, std::ios::binary) << "";
        fs::resize_file(path, size);
    }

    // The Files size of path (a directory, or a file in one) on demand.
    int sizeOf(const fs::path& directory, const char* file = nullptr) {
        // watched is constructed with disk, so disk is declared first and is destroyed last.
        XsgDisk disk(directory.string().c_str(), 60);
        XsgFile watched(directory.string().c_str(), file, 1, disk, 60, 7, true);
        int rc;
        {
            MutexLock hold(&xsg_mutex_lock);
            rc = watched.LoadSize(XsgConst::onDemand);
        }
        // One int carries both outcomes: a failed load gives its code negated (2 becomes -2, as
        // for the missing directory below), a good one the size in MB.
        return rc != 0 ? -rc : watched.GetCurrentSize();
    }

    fs::path dir_;
};

TEST_F(DiskwatchWindowsTest, ProgramPrintsItsFormatForHelp) {
    std::string output;
    // The help switch comes second, so it has to be found behind an argument that means nothing.
    EXPECT_EQ(runProgram(DISKWATCH_EXE, {"ignored", "/?"}, &output), 0) << output;
    EXPECT_EQ(output.rfind("Format:\n\n   diskwatch\n\n", 0), 0u) << output;
}

TEST_F(DiskwatchWindowsTest, AnIntervalThreadThatCannotStartEndsItWithMinus1) {
    FakeServer agent;
    fs::path trace = dir_ / "trace.log";
    const std::pair<const char*, std::string> settings[] = {{"CP_PORT", std::to_string(agent.port())},
                                                            {"ZVW_TLG1", "ERROR >" + trace.string()},
                                                            {"XSG_SIEBEL_GATEWAY_NS_ROOT", dir_.string()}};
    for (const auto& [name, value] : settings) _putenv_s(name, value.c_str());
    std::string output;
    // A build of diskwatch.exe whose threads cannot be created.
    int code = runProgram(DISKWATCH_NO_THREADS, {}, &output);
    // An empty value removes the variable from the environment, so later tests in this process do
    // not see these settings.
    for (const auto& setting : settings) _putenv_s(setting.first, "");
    EXPECT_EQ(code, -1) << output;
    std::string text = testsupport::readFile(trace);
    // Number and wording are taken from the C runtime here, so the text need not be spelled out;
    // both rc and errno must be EAGAIN.
    EXPECT_NE(text.find("ERROR: Cannot create interval thread. rc=<" + std::to_string(EAGAIN) + ">, errno=<" +
                        strerror(EAGAIN) + ">"),
              std::string::npos)
        << text;
}

TEST_F(DiskwatchWindowsTest, DrivesAreMeasuredThroughTheSystem) {
    XsgDisk disk("c:\\windows", 60);
    ASSERT_EQ(disk.LoadSpaceInfo(XsgConst::onDemand), 0);
    EXPECT_STREQ(disk.GetName(), "C:");
    EXPECT_STREQ(disk.GetMountPoint(), "");
    EXPECT_GT(disk.GetCurrentTotalMB(), 0);
    // Exact in whole megabytes: a used figure rounded from bytes on its own could be off by one.
    EXPECT_EQ(disk.GetCurrentUsedMB(), disk.GetCurrentTotalMB() - disk.GetCurrentFreeMB());

    // A share counts as C:; a drive that is not there gives a row of 0 MB.
    XsgDisk share("\\\\host\\share\\siebel", 60);
    EXPECT_EQ(share.LoadSpaceInfo(XsgConst::onDemand), 0);
    EXPECT_STREQ(share.GetName(), "C:");
    // Relies on the machine having no drive Q:. The load still returns 0, so only the zero sizes
    // tell that the drive is absent.
    XsgDisk missing("q:\\siebel", 60);
    EXPECT_EQ(missing.LoadSpaceInfo(XsgConst::onDemand), 0);
    EXPECT_STREQ(missing.GetName(), "Q:");
    EXPECT_EQ(missing.GetCurrentTotalMB(), 0);
    EXPECT_EQ(missing.GetCurrentFreeMB(), 0);
}

TEST_F(DiskwatchWindowsTest, SizesComeFromWalkingTheTreeRoundedUp) {
    const unsigned long long MiB = 1024 * 1024;
    struct Case {
        const char* name;
        unsigned long long bytes;
        int megabytes;
    } cases[] = {{"exact", MiB, 1}, {"one-more", MiB + 1, 2}, {"page-more", MiB + 4096, 2}, {"empty", 0, 0}};
    for (const Case& c : cases) {
        makeFile(dir_ / "files" / c.name, c.bytes);
        // The files of earlier cases lie in the same directory, so this also shows that a named
        // file is measured alone.
        EXPECT_EQ(sizeOf(dir_ / "files", c.name), c.megabytes) << c.name;
    }
    // A directory sums every file under it, subdirectories walked.
    makeFile(dir_ / "tree" / "a.log", 3 * MiB);
    makeFile(dir_ / "tree" / "sub" / "b.log", 2 * MiB);
    makeFile(dir_ / "tree" / "sub" / "deeper" / "c.log", MiB / 2);
    // 3 + 2 + 0.5 MB is 5.5, rounded up to 6. Without "deeper" it would be 5, without "sub" 3.
    EXPECT_EQ(sizeOf(dir_ / "tree"), 6);
    // Five files of 1 GiB each: 5120 MB, past 32 bits of bytes.
    for (int i = 0; i < 5; i++) makeFile(dir_ / "big" / ("f" + std::to_string(i)), 1024 * MiB);
    // The sum is 5368709120 bytes; cut to 32 bits it would be 1073741824, which is 1024 MB.
    EXPECT_EQ(sizeOf(dir_ / "big"), 5120);
    // The top that cannot be searched: no size.
    EXPECT_EQ(sizeOf(dir_ / "missing"), -2);
    EXPECT_TRUE(XsgFile::Exists((dir_ / "tree").string().c_str()));
    EXPECT_TRUE(XsgFile::Exists(((dir_ / "tree").string() + "\\").c_str()));
    EXPECT_FALSE(XsgFile::Exists((dir_ / "missing").string().c_str()));
}

TEST_F(DiskwatchWindowsTest, SubdirectoriesAreListedThroughTheFileSearch) {
    // u8path takes the name as UTF-8; a plain narrow string would be read in the system's code
    // page. The load below has to succeed with a name outside ASCII in the listing.
    for (const char* name : {"zeta", "alpha", "Ärger"}) fs::create_directories(dir_ / "docking" / fs::u8path(name));
    makeFile(dir_ / "docking" / "file.txt", 10);
    HashMap disks;
    std::string path = (dir_ / "docking").string();
    XsgDir docking(path.c_str(), 4, disks);
    EXPECT_EQ(docking.LoadSubDirs(XsgConst::onDemand, 60, 7, true), 0);
    EXPECT_TRUE(docking.GetSubdirs().contains((path + "\\alpha\\").c_str()));
    EXPECT_TRUE(docking.GetSubdirs().contains((path + "\\zeta\\").c_str()));
    // Asked with the trailing backslash that subdirectories' keys carry; without it the key would
    // be absent even if the file had been taken for a directory.
    EXPECT_FALSE(docking.GetSubdirs().contains((path + "\\file.txt\\").c_str()));
    EXPECT_TRUE(disks.contains("C:"));

    HashMap otherDisks;
    std::string missing = (dir_ / "none").string();
    XsgDir gone(missing.c_str(), 4, otherDisks);
    EXPECT_EQ(gone.LoadSubDirs(XsgConst::onDemand, 60, 7, true), 1);  // reported once
    EXPECT_EQ(gone.LoadSubDirs(XsgConst::onDemand, 60, 7, true), 0);
}

TEST_F(DiskwatchWindowsTest, WatchedDirectoriesLieUnderTheInstallRoot) {
    // Only the root is made: initialize has to succeed and fill the slots checked below although
    // log, logarchive and docking do not exist.
    fs::create_directories(dir_ / "siebsrvr");
    std::string root = (dir_ / "siebsrvr").string();
    // Forward slashes and a trailing one, as operators write them.
    std::string written = root;
    for (char& c : written)
        if (c == '\\') c = '/';
    written += "/";
    // The settings must be in the environment before initialize runs. Enterprise and server name
    // reappear in the log's name, SBA_81.SRV1.log.
    _putenv_s("XSG_SIEBEL_INSTALL_ROOT", written.c_str());
    for (const char* setting : {"XSG_SIEBEL_SERVERNAME=SRV1", "XSG_SIEBEL_ENTERPRISE=SBA_81", "XSG_SIEBEL_GATEWAY=gw",
                                "XSG_SIEBEL_ADMINID=sadmin", "XSG_SIEBEL_ADMINPASSWORD=pw", "XSG_SIEBEL_VERSION=8.1"})
        _putenv(setting);
    XsgFS& controller = XsgFS::GetInstance();
    ASSERT_EQ(controller.initialize(), 0);
    // Held to the end of the test, over every slot read below.
    MutexLock hold(&xsg_mutex_lock);
    XsgFile* mainLog = XsgTestPeer::fileSlot(controller, 3);
    ASSERT_NE(mainLog, nullptr);
    std::string upper = root;
    // File slots are expected with the drive letter in upper case, directory slots with root as it
    // stands. The cast matters because toupper is undefined for negative char values.
    upper[0] = (char)toupper((unsigned char)upper[0]);
    EXPECT_STREQ(XsgTestPeer::fileSlot(controller, 1)->GetName(), (upper + "\\").c_str());
    EXPECT_STREQ(XsgTestPeer::fileSlot(controller, 2)->GetName(), (upper + "\\log\\").c_str());
    EXPECT_STREQ(mainLog->GetName(), (upper + "\\log\\SBA_81.SRV1.log").c_str());
    EXPECT_STREQ(XsgTestPeer::fileSlot(controller, 4)->GetName(), (upper + "\\logarchive\\").c_str());
    EXPECT_STREQ(XsgTestPeer::dirSlot(controller, 5)->GetPath(), (root + "\\docking").c_str());
    EXPECT_STREQ(XsgTestPeer::dirSlot(controller, 6)->GetPath(), (root + "\\docking\\TXNPROC").c_str());
    EXPECT_EQ(XsgTestPeer::fileSlot(controller, 7), nullptr);
}

}  // namespace
