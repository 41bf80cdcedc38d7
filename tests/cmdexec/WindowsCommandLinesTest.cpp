// The cmd.exe lines of the Windows server, gateway and broker actions,
// recorded through the runner seam: every value stands in them as one quoted
// word, and one that cmd.exe cannot carry as text runs nothing and ends the
// action with its own failure message.
#include "ActionFixture.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

using cmdexec_test::readFile;

namespace {

const char* const kInjected = "\"&echo INJECTED&\"";

// What "net start | find [/I] \"X\"" prints for the services: the lines that
// hold X (the case is kept).
std::string netStartFind(const std::string& command, const std::string& services) {
    const std::string head = "net start | find ";
    if (command.compare(0, head.size(), head) != 0) return "";
    size_t open = command.find('"', head.size());
    std::string what = command.substr(open + 1, command.find('"', open + 1) - open - 1);
    std::string found;
    size_t start = 0;
    while (start < services.size()) {
        size_t end = services.find('\n', start);
        if (end == std::string::npos) end = services.size();
        std::string line = services.substr(start, end - start);
        if (line.find(what) != std::string::npos) found += line + "\n";
        start = end + 1;
    }
    return found;
}

class WindowsCommandLinesTest : public ::testing::Test {
protected:
    void SetUp() override {
        char templ[] = "/tmp/cmdexec_win.XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        dir = templ;
        // Windows paths turn every '/' into '\\': the files land in the
        // test's directory under such names.
        startDir = std::filesystem::current_path();
        std::filesystem::current_path(dir);
        setenv("OS", "Windows_NT", 1);
        setenv("QUILLAN_HOME", dir.c_str(), 1);
        setenv("XSG_SIEBEL_INSTALL_ROOT", "C:\\sea", 1);
        setenv("XSG_SIEBEL_GATEWAY_NS_ROOT", "C:\\gtwysrvr", 1);
        setenv("XSG_SIEBEL_ENTERPRISE", "SBA_81", 1);
        setenv("XSG_SIEBEL_GATEWAY", "gw1", 1);
        setenv("XSG_SIEBEL_ADMINID", "sadmin", 1);
        setenv("XSG_SIEBEL_ADMINPASSWORD", "pw", 1);
        setenv("XSG_SIEBEL_VERSION", "8.1.1", 1);
    }
    void TearDown() override {
        std::filesystem::current_path(startDir);
        std::filesystem::remove_all(dir);
        for (const char* name : {"OS", "QUILLAN_HOME", "TASKLOGNAME", "XSG_SIEBEL_SERVERNAME", "XSG_SIEBEL_INSTALL_ROOT",
                                 "XSG_SIEBEL_GATEWAY_NS_ROOT", "XSG_SIEBEL_ENTERPRISE", "XSG_SIEBEL_GATEWAY",
                                 "XSG_SIEBEL_ADMINID", "XSG_SIEBEL_ADMINPASSWORD", "XSG_SIEBEL_VERSION"})
            unsetenv(name);
    }

    // Runs the action in a child (actions end their process); every command
    // it would run is recorded, "net start" listings answered from services,
    // and every command succeeds.
    int act(const std::function<int()>& action, const std::string& services) {
        unlink("commands.txt");
        return cmdexec_test::actInChild(
            [&] {
                cmdexec::setRunner([services](const cmdexec::RunRequest& request) {
                    std::ofstream("commands.txt", std::ios::app) << request.command << "\n";
                    if (request.capture) std::ofstream(cmdexec::tempfilepath) << netStartFind(request.command, services);
                    return 0;
                });
                return action();
            },
            "stdout.txt");
    }
    std::vector<std::string> commands() {
        std::vector<std::string> lines;
        std::istringstream in(readFile("commands.txt"));
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    std::string dir;
    std::filesystem::path startDir;
};

TEST_F(WindowsCommandLinesTest, EveryValueIsOneWordAndOneCmdCannotCarryRunsNothing) {
    const std::string hostile = std::string("SRV") + kInjected;
    const std::string hostileLog = std::string("gw") + kInjected + ".log";
    const std::string running = "   Siebel Server [SBA_81_SRV1]\r\n";
    struct Case {
        const char* what;
        std::function<int()> action;
        std::string server;
        std::string taskLog;
        std::string services;
        int rc;
        const char* message;
        const char* ran;  // a whole line that ran, or none
    } cases[] = {
        {"start", [] { return cmdexec::StartServer("a"); }, "SRV1", "task.log", "", 0,
         "The Siebel server started successfully.", "net start \"Siebel Server [SBA_81_SRV1]\""},
        {"start, server name", [] { return cmdexec::StartServer("a"); }, hostile, "task.log", "", 3,
         "The Siebel Server did not start.", nullptr},
        {"stop", [] { return cmdexec::StopServer("a"); }, "SRV1", "task.log", running, 0,
         "The Siebel Server was stopped.", "net stop \"Siebel Server [SBA_81_SRV1]\""},
        {"stop, server name", [] { return cmdexec::StopServer("a"); }, hostile, "task.log", running, 2,
         "The Siebel Server was not stopped.", nullptr},
        {"gateway stop, log", [] { return cmdexec::StopGateway("a"); }, "SRV1", hostileLog, "", 2,
         "The Siebel Gateway service was not stopped.", nullptr},
        {"broker start, log", [] { return cmdexec::StartBroker("a"); }, "SRV1", hostileLog, "", 2,
         "The Connection Broker did not start.", nullptr},
        // A service whose name cmd.exe cannot carry is passed over; the
        // others are stopped by their names alone.
        {"broker stop, service names", [] { return cmdexec::StopBroker("a"); }, "SRV1", "task.log",
         "   Resonate Central Dispatch Agent\r\n   Siebel Server [A_B]\r\n   Siebel Server [C" + std::string(kInjected) +
             "]\r\n",
         0, "The Connection Broker was stopped successfully.", "net stop \"Siebel Server [A_B]\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        setenv("XSG_SIEBEL_SERVERNAME", c.server.c_str(), 1);
        setenv("TASKLOGNAME", c.taskLog.c_str(), 1);
        EXPECT_EQ(act(c.action, c.services), c.rc) << readFile("stdout.txt");
        EXPECT_NE(readFile("stdout.txt").find(c.message), std::string::npos) << readFile("stdout.txt");
        std::vector<std::string> ran = commands();
        for (const std::string& line : ran) EXPECT_EQ(line.find("INJECTED"), std::string::npos) << line;
        if (c.ran)
            EXPECT_NE(std::find(ran.begin(), ran.end(), c.ran), ran.end()) << readFile("commands.txt");
        else
            EXPECT_TRUE(ran.empty()) << readFile("commands.txt");
    }
}

}  // namespace
