// PipeCommand: runs one shell command with its standard output on a pipe, in
// place of popen: the child starts with the default signal mask and
// dispositions, standard input from /dev/null and no other inherited
// descriptor, and only this child is waited for. Each command runs in a
// process group of its own.
#pragma once

#include <stdio.h>
#include <sys/types.h>

class PipeCommand {
public:
    PipeCommand() = default;
    // Ends a child still running (closing its pipe) and reaps it.
    ~PipeCommand();
    PipeCommand(const PipeCommand&) = delete;
    PipeCommand& operator=(const PipeCommand&) = delete;

    // Starts /bin/sh -c command. False (errno set) when no pipe or process
    // could be made.
    bool start(const char* command);
    // The read end of the child's standard output; owned by this object.
    FILE* output() const { return output_; }
    // Closes the pipe and waits for the child; its wait status, or -1.
    int finish();
    // Sends SIGTERM to the process group of every command not yet finished
    // (async-signal-safe); for the end of the process.
    static void endAll();

private:
    FILE* output_ = nullptr;
    pid_t pid_ = -1;
};
