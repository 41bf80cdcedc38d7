// The Windows tests' programs: a helper built beside the test, and a run of
// a program to its end (ymfctl.exe, say).
#pragma once

#include <windows.h>

#include <io.h>
#include <stdio.h>

#include <filesystem>
#include <string>
#include <vector>

#include "process/Subprocess.h"

// The path of a program built beside the running test (its file name taken
// from name).
inline std::string besideTest(const char* name) {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    return (std::filesystem::path(self).parent_path() / std::filesystem::path(name).filename()).u8string();
}

// Runs a program to its end through the one launcher: its exit code (-1 when
// it could not start), what it printed (standard error joined) with its lines
// ended by "\n" (a console program's text output ends them with "\r\n").

inline int runProgram(const std::string& program, const std::vector<std::string>& arguments, std::string* output,
                      const std::string& input = "") {
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    Subprocess::Options options;
    options.errors = Subprocess::Errors::Joined;
    if (!input.empty()) {
        options.input = Subprocess::Input::Bytes;
        options.inputBytes = input;
    }
    Subprocess process;
    output->clear();
    // A failed start is no result of the program's: it is said and tried
    // once more, so that a passing fault of the host fails no test.
    int error = process.startProgram(program, argv, options);
    if (error != 0) {
        fprintf(stderr, "runProgram: cannot start %s: error %d, trying again\n", program.c_str(), error);
        Sleep(500);
        error = process.startProgram(program, argv, options);
    }
    if (error != 0) {
        *output = "cannot start " + program + ": error " + std::to_string(error) + "\n";
        return -1;
    }
    char buffer[4096];
    int n;
    while ((n = _read(process.outputDescriptor(), buffer, sizeof buffer)) > 0) output->append(buffer, (size_t)n);
    for (size_t at; (at = output->find("\r\n")) != std::string::npos;) output->erase(at, 1);
    Subprocess::ExitStatus status = process.wait();
    if (!status.exited()) *output += "(the exit status could not be read)\n";
    return status.code();
}
