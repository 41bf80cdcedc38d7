// ShellCommand: one measuring command (df, du) run through /bin/sh with its
// standard output read line by line.
//
// The child starts through Subprocess (a clean child reaped by its own pid)
// in a process group of its own, with standard input from /dev/null and
// standard error to it (the caller traces a failure), the
// fixed environment of what root starts with diskwatch's PATH
// (Subprocess::rootEnvironment) and LC_ALL=C (its output is parsed: one
// form whatever the operator's locale). What is diskwatch's own is
// the bounded line reader: a line longer than the caller's buffer is cut (the
// rest of it dropped, so it never reads as a line of its own) and output
// beyond kMaxOutputBytes ends the reading and the child.
//
// Tests: tests/diskwatch/ShellCommandTest.cpp; how the child starts:
// tests/process/SubprocessTest.cpp.
#pragma once

#include <string>

#include "process/ShellText.h"
#include "process/Subprocess.h"

class ShellCommand {
public:
    static const long kMaxOutputBytes = 16L * 1024 * 1024;

    // text in single quotes for /bin/sh (ShellText::quote; null is empty).
    static std::string Quote(const char* text) { return ShellText::quote(text == nullptr ? "" : text); }

    // commandLine is copied; nothing runs until Start.
    explicit ShellCommand(const std::string& commandLine);
    // Ends and reaps a child still running.
    ~ShellCommand();
    ShellCommand(const ShellCommand&) = delete;
    ShellCommand& operator=(const ShellCommand&) = delete;

    // Starts /bin/sh -c commandLine; false when it cannot be started, or
    // once EndAll has run.
    bool Start();
    // The next output line, without its line feed, into buffer (size bytes,
    // size >= 2; a longer line is cut); false at the end of the output or of
    // the bound.
    bool ReadLine(char* buffer, int size);
    // Stops reading and waits for the child: its wait status, or -1 when
    // there is no child to wait for. A command that wrote past the bound is
    // killed first, with everything it started.
    int Close();

    const char* GetCommandLine() const { return commandLine_.c_str(); }

    // Ends every command still running (its whole process group) and lets
    // none start from then on: for the end of the program, from any thread.
    static void EndAll();

private:
    // Refills buffer_ from the pipe; false at end of output or on error.
    bool fill();

    std::string commandLine_;
    Subprocess child_;
    long bytesRead_ = 0;
    bool ended_ = false;
    char buffer_[4096];
    int begin_ = 0;
    int end_ = 0;
};
