// What a child writes on its output pipe, and what a shell command prints:
// how tests see what /bin/sh makes of a command line.
#pragma once

#include <errno.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "process/Subprocess.h"

// Everything the child wrote to its output pipe.
inline std::string readAll(Subprocess& child) {
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = read(child.outputDescriptor(), buffer, sizeof buffer)) != 0) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        text.append(buffer, (size_t)n);
    }
    return text;
}

// Runs a shell command with its output on a pipe: the output, and how it ended.
inline std::string run(const std::string& command, const Subprocess::Options& options,
                       Subprocess::ExitStatus* status = nullptr) {
    Subprocess child;
    EXPECT_EQ(child.startShell(command, options), 0) << command;
    std::string out = readAll(child);
    Subprocess::ExitStatus ended = child.wait();
    if (status != nullptr) *status = ended;
    return out;
}

inline std::string run(const std::string& command) { return run(command, Subprocess::Options()); }
