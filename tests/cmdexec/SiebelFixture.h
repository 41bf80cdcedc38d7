// A private copy of the Siebel fixture and the environment that points the
// action program at it; helpers to run the program and read its files.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "process/ShellText.h"
#include "tests/support/ReadFile.h"
#include "tests/support/TestProcess.h"

namespace cmdexec_test {

using testsupport::readFile;

inline void writeFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::trunc);
    out << text;
}

inline bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

struct RunResult {
    int rc = -1;
    std::string out;
};

class SiebelFixture : public ::testing::Test {
protected:
    static constexpr const char* kPassword = "S3cr$t;`x`\"pw";

    void SetUp() override {
        char templ[] = "/tmp/cmdexec_test.XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        dir = templ;
        root = dir + "/siebel";
        std::error_code error;
        std::filesystem::copy(SIEBEL_FIXTURE_DIR, root,
                              std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks,
                              error);
        ASSERT_FALSE(error) << error.message();
        // Whatever the checkout's umask: root runs the programs of an
        // installation only when nobody else can change them.
        namespace fs = std::filesystem;
        const fs::perms othersWrite = fs::perms::group_write | fs::perms::others_write;
        fs::permissions(root, othersWrite, fs::perm_options::remove);
        for (const auto& entry : fs::recursive_directory_iterator(root))
            if (!entry.is_symlink()) fs::permissions(entry.path(), othersWrite, fs::perm_options::remove);
        ASSERT_TRUE(std::filesystem::create_directories(dir + "/home/wxlagt6", error)) << error.message();
        savedPath = getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin";
        setenv("PATH", (root + "/hostbin:" + savedPath).c_str(), 1);
        setenv("QUILLANHOME", (dir + "/home").c_str(), 1);
        setenv("TASKLOGNAME", (dir + "/task.log").c_str(), 1);
        setenv("XSG_SIEBEL_SERVERNAME", "SRV1", 1);
        setenv("XSG_SIEBEL_INSTALL_ROOT", root.c_str(), 1);
        setenv("XSG_SIEBEL_GATEWAY_NS_ROOT", root.c_str(), 1);
        setenv("XSG_SIEBEL_ENTERPRISE", "SBA_81", 1);
        setenv("XSG_SIEBEL_GATEWAY", "gw1", 1);
        setenv("XSG_SIEBEL_ADMINID", "sadmin", 1);
        setenv("XSG_SIEBEL_ADMINPASSWORD", kPassword, 1);
        setenv("XSG_SIEBEL_VERSION", "7.7.2", 1);
        setenv("VRN_BINARCH", "sol296", 1);
        fixture("FIXTURE_PASSWORD", kPassword);
        fixture("FIXTURE_ARGLOG", dir + "/args.log");
        fixture("FIXTURE_PROCLOG", dir + "/proc.log");
        fixture("FIXTURE_PS", dir + "/ps.txt");
        unsetenv("OS");
        unsetenv("SIEBELMgr_GwSvcOwner");
        unsetenv("SIEBELMgr_SrvrSvcOwner");
        setServerRunning(true);
    }

    void TearDown() override {
        setenv("PATH", savedPath.c_str(), 1);
        for (const char* v : {"QUILLANHOME", "TASKLOGNAME", "XSG_SIEBEL_SERVERNAME", "XSG_SIEBEL_INSTALL_ROOT",
                              "XSG_SIEBEL_GATEWAY_NS_ROOT", "XSG_SIEBEL_ENTERPRISE", "XSG_SIEBEL_GATEWAY",
                              "XSG_SIEBEL_ADMINID", "XSG_SIEBEL_ADMINPASSWORD", "XSG_SIEBEL_VERSION", "VRN_BINARCH",
                              "TMPDIR", "LANG", "LC_ALL", "LC_TIME", "TZ"})
            unsetenv(v);
        std::error_code ignored;
        if (!dir.empty()) std::filesystem::remove_all(dir, ignored);
    }

    // Sets (or with no value removes) a setting of the stand-in programs.
    // cmdexec starts every program with a fixed environment, so they read
    // their settings from the installation's fixture.env.
    void fixture(const std::string& name, const std::optional<std::string>& value) {
        if (value)
            settings_[name] = *value;
        else
            settings_.erase(name);
        std::string text;
        for (const auto& setting : settings_) text += setting.first + "=" + ShellText::quote(setting.second) + "\n";
        writeFile(root + "/fixture.env", text);
    }

    // The server runs, or not: its process is its owner's (the owner of
    // bin/start_server when ps lists it).
    void setServerRunning(bool running) {
        writeFile(dir + "/ps.txt",
                  running ? "@bin/start_server 30000 1 0 10:00 ? 00:00:01 "
                            "siebsvc -s siebsrvr -a -g gw1 -e SBA_81 -s SRV1\n"
                          : "");
    }

    // Runs the program with the words; standard output and errors captured.
    RunResult run(const std::vector<std::string>& words) {
        std::vector<std::string> argv = {"cmdexec"};
        argv.insert(argv.end(), words.begin(), words.end());
        testsupport::Launch launch;
        launch.outputFile = dir + "/stdout.txt";
        launch.joinErrors = true;
        launch.inheritInput = true;
        launch.program = CMDEXEC_BIN;
        RunResult r;
        testsupport::Ran ran = testsupport::run(argv, launch);
        r.rc = ran.status;
        r.out = ran.out;
        return r;
    }

    // Gives the whole installation (links too, not followed) to uid: the
    // Siebel owner.
    void giveInstallationTo(uid_t uid) {
        ASSERT_EQ(lchown(root.c_str(), uid, uid), 0);
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
            ASSERT_EQ(lchown(entry.path().c_str(), uid, uid), 0) << entry.path();
    }

    // Makes siebenv.sh leave a mark when root sources it: the mark's path.
    std::string markRootSourcing() {
        std::string mark = dir + "/ran-as-root";
        std::ofstream(root + "/siebenv.sh", std::ios::app)
            << "[ \"$(id -u)\" != 0 ] || echo ran >>" << ShellText::quote(mark) << "\n";
        return mark;
    }

    std::string log() { return readFile(dir + "/task.log"); }
    std::string lastLogLine() {
        std::string l = log();
        while (!l.empty() && l.back() == '\n') l.pop_back();
        size_t nl = l.rfind('\n');
        return nl == std::string::npos ? l : l.substr(nl + 1);
    }
    std::string argLog() { return readFile(dir + "/args.log"); }

    std::string dir, root, savedPath;

private:
    std::map<std::string, std::string> settings_;
};

}  // namespace cmdexec_test
