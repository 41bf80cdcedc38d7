// The exact command texts of srvrmgr runs for every platform type and for
// versions before and after 6.3, recorded through the runner seam.
#include "cmdexec/Runtime.h"
#include "cmdexec/Srvrmgr.h"
#include "tests/cmdexec/SiebelFixture.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

using namespace cmdexec;

namespace {

struct Recorded {
    std::string command;
    std::optional<std::string> input;
};

class SrvrmgrCommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        char templ[] = "/tmp/cmdexec_cmd.XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        dir = templ;
        std::filesystem::create_directories(dir + "/wxlagt6");
        // The Windows cases turn every '/' of a path into '\\', which makes
        // an absolute UNIX path a relative file name: the test runs in its
        // own directory, where such names land, and names its log relatively.
        startDir = std::filesystem::current_path();
        std::filesystem::current_path(dir);
        setenv("TASKLOGNAME", "task.log", 1);
        setenv("QUILLANHOME", dir.c_str(), 1);
        resetRuntimeForTest();
        setRunner([this](const RunRequest& r) {
            runs.push_back({r.command, r.input});
            return 0;
        });
    }
    void TearDown() override {
        clean();
        setRunner(nullptr);
        resetRuntimeForTest();
        for (const char* v : {"TASKLOGNAME", "QUILLANHOME", "OS", "VRN_BINARCH"}) unsetenv(v);
        std::filesystem::current_path(startDir);
        std::filesystem::remove_all(dir);
    }
    // The action's log file of the latest run.
    std::string taskLog() const { return cmdexec_test::readFile(dir + "/task.log"); }
    std::string dir;
    std::filesystem::path startDir;
    std::vector<Recorded> runs;
};

const char* const kSourcing = "SRC ;";

struct Case {
    const char* os;
    const char* binarch;
    const char* version;
    const char* command;
    const char* input;  // nullptr: nothing on standard input
};

// Before 6.3 the line holds no password: the owner's shell, sh or csh, has
// /bin/sh read it from the standard input for srvrmgr's /p.
const char* const kUnixPre63 =
    "su - 'nobody' -c 'SRC ; exec /bin/sh -c '\\''IFS= read -r p&&exec '\\''\\'\\'''\\''/opt/sea/bin/srvrmgr'\\''"
    "\\'\\'''\\'' /e '\\''\\'\\'''\\''ENT'\\''\\'\\'''\\'' /s '\\''\\'\\'''\\''SRV'\\''\\'\\'''\\'' /g '\\''\\'\\'''\\''GW"
    "'\\''\\'\\'''\\'' /u '\\''\\'\\'''\\''ADM'\\''\\'\\'''\\'' /p \"$p\" /c '\\''\\'\\'''\\''list comp A$(x)'\\''\\'"
    "\\'''\\'''\\'''";
const char* const kPre63Input = "p$w\n";
const char* const kUnix63 =
    "su - 'nobody' -c 'SRC ; '\\''/opt/sea/bin/srvrmgr'\\'' /e '\\''ENT'\\'' /s '\\''SRV'\\'' /g '\\''GW'\\'' "
    "/u '\\''ADM'\\'' /q'";
const char* const kInput = "p$w\nlist comp A$(x)\nexit\n";
const char* const kWinPre63 =
    "cd \"C:\\sea\\bin\\\" && \"C:\\sea\\bin\\srvrmgr.exe\" /e \"ENT\" /s \"SRV\" /g \"GW\" /u \"ADM\" /p \"p$w\" "
    "/c \"list comp A$(x)\"";
const char* const kWin63 =
    "cd \"C:\\sea\\bin\\\" && \"C:\\sea\\bin\\srvrmgr.exe\" /e \"ENT\" /s \"SRV\" /g \"GW\" /u \"ADM\" /q";

TEST_F(SrvrmgrCommandTest, CommandTextsForEveryPlatformAndVersion) {
    std::vector<Case> cases = {
        {"Windows_NT", nullptr, "6.2.1", kWinPre63, nullptr},
        {"Windows_NT", nullptr, "7.7.2", kWin63, kInput},
        {nullptr, "winnt", "5.0", kWin63, kInput},
    };
    for (const char* binarch : {"aix533", "sol296", "hp11", "li6263"}) {
        cases.push_back({nullptr, binarch, "6.2.1", kUnixPre63, kPre63Input});
        cases.push_back({nullptr, binarch, "7.7.2", kUnix63, kInput});
        cases.push_back({nullptr, binarch, "5.0", kUnix63, kInput});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.os ? c.os : c.binarch) + " " + c.version);
        if (c.os) setenv("OS", c.os, 1); else unsetenv("OS");
        if (c.binarch) setenv("VRN_BINARCH", c.binarch, 1); else unsetenv("VRN_BINARCH");
        runs.clear();
        init("SIEBEL_Test.log", "args");
        siebelVersion = std::string(c.version);
        bool windows = OSType == OS_WINDOWS;
        setenv("XSG_SRVRMGR", windows ? "C:\\sea\\bin\\srvrmgr.exe" : "/opt/sea/bin/srvrmgr", 1);
        setenv("XSG_SRVRMGR_DIR", windows ? "C:\\sea\\bin\\" : "/opt/sea/bin/", 1);
        setenv("SIEBEL_OWNER", "nobody", 1);  // an account the host knows
        setenv("UNIX_SOURCING", kSourcing, 1);
        EXPECT_EQ(issueSrvrmgrCmd("list comp A$(x)", "step %s", "ENT", "SRV", "GW", "ADM", "p$w"), 0);
        ASSERT_EQ(runs.size(), 1u);
        EXPECT_EQ(runs[0].command, c.command);
        if (c.input) {
            ASSERT_TRUE(runs[0].input.has_value());
            EXPECT_EQ(*runs[0].input, c.input);
        } else {
            EXPECT_FALSE(runs[0].input.has_value());
        }
        clean();
        // The logged command never shows the password; the step text is not a format.
        std::string logged = taskLog();
        EXPECT_EQ(logged.find("p$w"), std::string::npos);
        EXPECT_NE(logged.find("step %s"), std::string::npos) << logged;
    }
    // Nothing of the test is left in the directory it was started in.
    std::string mine = std::filesystem::path(dir).filename().string();
    for (const auto& entry : std::filesystem::directory_iterator(startDir))
        EXPECT_EQ(entry.path().filename().string().find(mine), std::string::npos) << entry.path();
}

// A value that the shell would read as more than text, or a line feed that
// would add a command to srvrmgr's input, stops the run: nothing is started.
TEST_F(SrvrmgrCommandTest, AValueTheShellCannotCarryIsNeverRun) {
    struct {
        const char* os;
        const char* version;
        const char* enterprise;
        const char* password;
        const char* command;
    } cases[] = {
        {"Windows_NT", "7.7.2", "ENT%PATH%", "pw", "list comp"},
        {"Windows_NT", "6.2.1", "ENT", "p\"w", "list comp"},
        {"Windows_NT", "6.2.1", "ENT", "pw", "list comp %x%"},
        {nullptr, "7.7.2", "ENT", "pw\nshutdown comp A", "list comp"},
        {nullptr, "7.7.2", "ENT", "pw", "list comp\nshutdown comp A"},
        {nullptr, "6.2.1", "EN\nT", "pw", "list comp"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.os ? c.os : "UNIX") + " " + c.enterprise + " " + c.command);
        if (c.os) setenv("OS", c.os, 1); else unsetenv("OS");
        setenv("VRN_BINARCH", c.os ? "winnt" : "li6263", 1);
        runs.clear();
        init("SIEBEL_Test.log", "args");
        siebelVersion = std::string(c.version);
        setenv("XSG_SRVRMGR", "/opt/sea/bin/srvrmgr", 1);
        setenv("XSG_SRVRMGR_DIR", "/opt/sea/bin/", 1);
        setenv("SIEBEL_OWNER", "nobody", 1);  // an account the host knows
        setenv("UNIX_SOURCING", kSourcing, 1);
        EXPECT_EQ(issueSrvrmgrCmd(c.command, "step", c.enterprise, "SRV", "GW", "ADM", c.password), 1);
        EXPECT_TRUE(runs.empty());
        clean();
    }
}

TEST_F(SrvrmgrCommandTest, CheckServerMatchesTheExactName) {
    init("SIEBEL_Test.log", "args");
    struct {
        const char* running;
        int expected;
    } cases[] = {
        {"x siebsvc -s siebsrvr -s SRV10", 0},
        {"x siebsvc -s siebsrvr -s SRV1 -x", 1},
        {"a -s SRV10 \nb siebsvc -s siebsrvr -s SRV1", 1},
        {"", 0},
        {"siebsvc -s SRV1", 1},
    };
    for (const auto& c : cases) {
        setenv("RUNNING", c.running, 1);
        EXPECT_EQ(checkServer("SRV1"), c.expected) << c.running;
    }
}

}  // namespace
