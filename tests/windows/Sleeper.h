// A sleeper (tests/windows/sleeper.cpp) started for a test, and the process
// list as the availability list makes it. The test program names the
// sleeper's file in the macro SLEEPER.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "process/ShellText.h"
#include "tests/support/TestProcess.h"
#include "tests/windows/RunProgram.h"
#include "windows/ProcessList.h"

inline std::string sleeperPath() { return besideTest(SLEEPER); }

// A started sleeper, ended when the test is done with it.
class Sleeper {
public:
    explicit Sleeper(const std::vector<std::string>& arguments) {
        argv_ = {sleeperPath(), "30000"};
        argv_.insert(argv_.end(), arguments.begin(), arguments.end());
        testsupport::Launch launch;
        launch.searchPath = false;
        started_ = startPatiently(process_, argv_, launch);
    }
    ~Sleeper() { process_.stop(15, 120000); }
    bool started() const { return started_; }
    DWORD pid() const { return (DWORD)process_.pid(); }
    std::string commandLine() const { return ShellText::windowsCommandLine(argv_); }

private:
    std::vector<std::string> argv_;
    testsupport::TestProcess process_;
    bool started_ = false;
};

// The whole process list as the availability list makes it.
inline std::vector<ProcessTableEntry> processList() {
    int capacity = GetProcessTotal() + 5;
    std::vector<ProcessTableEntry> entries((size_t)capacity);
    ProcessTable table = {entries.data(), capacity, -1};
    GetProcessList(&table);
    entries.resize((size_t)(table.last + 1));
    return entries;
}
