// The Windows tests' programs: a helper built beside the test, and a run of
// a program to its end (ymfctl.exe, say).
#pragma once

#include <windows.h>

#include <stdio.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/Eventually.h"
#include "tests/support/TestProcess.h"

// The path of a program built beside the running test (its file name taken
// from name).
inline std::string besideTest(const char* name) {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    return (std::filesystem::path(self).parent_path() / std::filesystem::path(name).filename()).u8string();
}

// A start the host refuses is no result of the program's: wine, on a busy
// machine, now and then fails to create a process it creates at once a
// moment later. Such a start is said and made again until the tests'
// patience runs out; what the program then does is the test's to judge.
inline bool startPatiently(testsupport::TestProcess& process, const std::vector<std::string>& argv,
                           const testsupport::Launch& launch) {
    bool started = false;
    testsupport::eventually(
        [&] {
            started = process.start(argv, launch);
            if (!started)
                fprintf(stderr, "cannot start %s: error %d, trying again\n", argv[0].c_str(), process.startError());
            return started;
        },
        testsupport::kPatience, std::chrono::milliseconds(500));
    return started;
}

// Runs a program to its end through the one launcher: its exit code (-1 when
// it could not start), what it printed (standard error joined) with its lines
// ended by "\n" (a console program's text output ends them with "\r\n").
inline int runProgram(const std::string& program, const std::vector<std::string>& arguments, std::string* output,
                      const std::string& input = "") {
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    testsupport::Launch launch;
    launch.joinErrors = true;
    launch.searchPath = false;
    if (!input.empty()) launch.input = input;
    testsupport::Ran ran;
    testsupport::eventually(
        [&] {
            ran = testsupport::run(argv, launch);
            if (ran.startError != 0)
                fprintf(stderr, "runProgram: cannot start %s: error %d, trying again\n", program.c_str(),
                        ran.startError);
            return ran.startError == 0;
        },
        testsupport::kPatience, std::chrono::milliseconds(500));
    if (ran.startError != 0) {
        *output = "cannot start " + program + ": error " + std::to_string(ran.startError) + "\n";
        return -1;
    }
    *output = ran.out;
    for (size_t at; (at = output->find("\r\n")) != std::string::npos;) output->erase(at, 1);
    if (!ran.how.exited()) *output += "(the exit status could not be read)\n";
    return ran.how.code();
}
