// Runs a program to its end under the test, through the one launcher: its
// exit code (-1 when it could not start), what it printed (standard error
// joined) with its lines ended by "\n" (a console program's text output ends
// them with "\r\n"). For the Windows tests that drive ymfctl.exe.
#pragma once

#include <io.h>

#include <string>
#include <vector>

#include "foundation/Subprocess.h"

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
    if (process.startProgram(program, argv, options) != 0) return -1;
    char buffer[4096];
    int n;
    while ((n = _read(process.outputDescriptor(), buffer, sizeof buffer)) > 0) output->append(buffer, (size_t)n);
    for (size_t at; (at = output->find("\r\n")) != std::string::npos;) output->erase(at, 1);
    return process.wait().code();
}
