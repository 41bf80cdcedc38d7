// The Windows tests of provagent.exe in console mode: the agent started in
// a directory of its own with a test's configuration, its control pipe
// through ymfctl.exe, and the helpers they share.
#pragma once

#include <windows.h>

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/ReadFile.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestProcess.h"
#include "tests/windows/RunProgram.h"
#include "windows/ProcessList.h"

namespace console_agent {

namespace fs = std::filesystem;
using std::string;
using std::vector;

// How long a test waits at most for the agent to start, answer or end: long,
// for a machine busy with other work (wine is slow under load), and never
// waited out when things go well, since every wait ends as soon as its
// condition holds.
const long kGenerousMs = 120000;

// A file the agent wrote, its lines ended by "\n" (text files end them with
// "\r\n" on Windows).
inline string readFile(const fs::path& path) {
    string result = testsupport::readFile(path);
    for (size_t at; (at = result.find("\r\n")) != string::npos;) result.erase(at, 1);
    return result;
}

// Sets name=value in an environment, in place of any entry of that name
// (names without regard to case, as Windows has them).
inline void setEntry(Subprocess::Environment* environment, const string& assignment) {
    string name = assignment.substr(0, assignment.find('=') + 1);
    for (auto it = environment->begin(); it != environment->end();) {
        it = _strnicmp(it->c_str(), name.c_str(), name.size()) == 0 ? environment->erase(it) : it + 1;
    }
    environment->push_back(assignment);
}

// Whether a process whose command line holds tag runs.
inline bool processWithTagRuns(const string& tag) {
    int capacity = GetProcessTotal() + 5;
    vector<ProcessTableEntry> entries((size_t)capacity);
    ProcessTable table = {entries.data(), capacity, -1};
    GetProcessList(&table);
    for (int i = 0; i <= table.last; i++) {
        if (string(entries[(size_t)i].commandLine).find(tag) != string::npos) return true;
    }
    return false;
}

// A console of the test's own, which the agents it starts afterwards share,
// so that the test can press Ctrl+C in it: GenerateConsoleCtrlEvent to the
// test's process group (wine delivers Ctrl+C, not Ctrl+Break, and only to a
// group whose processes have not been told to ignore it, as the new group
// of CREATE_NEW_PROCESS_GROUP has). The test itself lets the event pass.
// Its own console keeps the event away from other test programs.
class SharedConsole {
public:
    SharedConsole() {
        FreeConsole();
        made_ = AllocConsole() != FALSE;
        if (made_) SetConsoleCtrlHandler(passOn, TRUE);
    }
    ~SharedConsole() {
        if (!made_) return;
        SetConsoleCtrlHandler(passOn, FALSE);
        FreeConsole();
    }
    SharedConsole(const SharedConsole&) = delete;
    SharedConsole& operator=(const SharedConsole&) = delete;

    bool made() const { return made_; }
    // Ctrl+C to this test and every process it started into the console.
    bool pressCtrlC() { return GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0) != FALSE; }

private:
    static BOOL WINAPI passOn(DWORD) { return TRUE; }
    bool made_ = false;
};

// One provagent.exe in console mode in a fresh directory (its working
// directory, where its start-up log goes), with the configuration its test
// writes (Configuration, called by Start once the names below are set).
// The rows of a SAMPLE reply, each without ORIGINNODE and Timestamp (the
// header and the END line have no such fields and are left out).
inline vector<string> sampleRows(const string& reply) {
    vector<string> rows;
    size_t at = reply.find('\n');
    while (at != string::npos && at + 1 < reply.size()) {
        size_t end = reply.find('\n', at + 1);
        string line = reply.substr(at + 1, end == string::npos ? string::npos : end - at - 1);
        size_t second = line.find('\t', line.find('\t') + 1);
        if (line.rfind("END", 0) != 0 && second != string::npos) rows.push_back(line.substr(second + 1));
        at = end;
    }
    return rows;
}

class ConsoleAgentTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(dir_.path().empty()); }
    void TearDown() override {
        if (running_) {
            string ignored;
            ctl({"SHUTDOWN"}, &ignored);
            Exit();
        }
    }

    bool Start(const vector<string>& arguments, const string& application = "KZYAGENT",
               const vector<string>& environment = {}) {
        static int serial = 0;
        pipe_ = "\\\\.\\pipe\\provagent-test-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++serial);
        slowTag_ = "slow-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(serial);
        application_ = application;
        std::ofstream(dir_ / "agent.xml") << Configuration();
        std::map<string, string> set = {{"AGENT_REF_FILE", (dir_ / "agent.xml").u8string()},
                                        {"YMF_CONTROL_SOCKET", pipe_},
                                        {"ZVW_TLG1", "ALL >" + (dir_ / "trace.log").u8string()}};
        for (const string& entry : environment) set[entry.substr(0, entry.find('='))] = entry.substr(entry.find('=') + 1);
        testsupport::Launch launch;
        launch.environment = testsupport::environmentWith(set);
        launch.directory = dir_.path().u8string();
        launch.outputFile = (dir_ / "agent.out").u8string();
        launch.joinErrors = true;
        launch.searchPath = false;
        vector<string> argv = {PROVAGENT};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        running_ = startPatiently(agent_, argv, launch);
        return running_;
    }

    // Runs ymfctl.exe; it keeps trying to reach a busy or not yet made pipe
    // for up to waitSeconds, and asks as soon as it can.
    int ctl(const vector<string>& words, string* out, double waitSeconds = 60) {
        vector<string> arguments = {"--socket", pipe_, "--wait", std::to_string(waitSeconds)};
        arguments.insert(arguments.end(), words.begin(), words.end());
        return runProgram(YMFCTL, arguments, out);
    }

    // Until the loader has run (the tables are registered), at most
    // kGenerousMs, and not once the agent has ended.
    bool WaitLoaded() {
        string out;
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kGenerousMs);
        while (std::chrono::steady_clock::now() < until) {
            DWORD code = 0;
            HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, (DWORD)agent_.pid());
            bool alive = process != nullptr && GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
            if (process != nullptr) CloseHandle(process);
            if (!alive) break;
            if (ctl({"STATUS"}, &out, 5) == 0 && out.find("LOADER done") != string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ADD_FAILURE() << "not loaded: " << out << readFile(dir_ / "agent.out");
        return false;
    }

    // The agent's exit code, or -1 when it did not end in time (it is then ended).
    int Exit(long waitMs = kGenerousMs) {
        running_ = false;
        int code = agent_.waitExit(waitMs);
        if (agent_.pid() <= 0) return agent_.lastStatus().code();
        agent_.stop(9, 0);
        return code;
    }

    string OutLog() { return readFile(dir_ / (application_ + "OUT.LOG")); }

    virtual string Configuration() = 0;

    TempDir dir_{"provagent"};
    testsupport::TestProcess agent_;
    bool running_ = false;
    string pipe_;
    string slowTag_;
    string application_;
};

}  // namespace console_agent
