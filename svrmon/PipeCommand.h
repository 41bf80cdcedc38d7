// PipeCommand: runs one shell command with its standard output read as a
// FILE*, in place of popen. The child starts through Subprocess (a clean
// child with standard input from /dev/null or the given bytes, reaped by its
// own pid) in svrmon's own process group (on Windows a job of its own), so
// that every srvrmgr run still going ends with svrmon (a hung srvrmgr would
// otherwise outlive it): svrmon ends them, with everything they started, at
// its end, and the agent ends what is left of svrmon's group, with
// everything its members started, when svrmon ends or dies.
//
// How the child starts is tested in tests/process/SubprocessTest.cpp; the
// runs of srvrmgr in tests/svrmon/SrvrmgrQueryTest.cpp.
#pragma once

#include <stdio.h>

#include <string>

#include "process/Subprocess.h"

class PipeCommand {
public:
    PipeCommand() = default;
    // Ends a child still running (closing its pipe) and reaps it.
    ~PipeCommand();
    PipeCommand(const PipeCommand&) = delete;
    PipeCommand& operator=(const PipeCommand&) = delete;

    // Starts /bin/sh -c command with environment (LC_ALL=C added) and input
    // on its standard input (nothing: /dev/null). False (errno set) when it
    // cannot be started.
    bool start(const char* command, const Subprocess::Environment& environment,
               const std::string& input = std::string());
    // The read end of the child's standard output; owned by this object.
    FILE* output() const { return output_; }
    // Closes the pipe and waits for the child; its wait status, or -1.
    int finish();
    // Ends every command not yet finished, for the end of the process: on
    // UNIX every descendant of svrmon, wherever su put it, and the rest of
    // svrmon's process group when svrmon leads it (ProcessTree, SIGKILL);
    // on Windows their jobs. Not for a signal handler.
    static void endAll();

private:
    FILE* output_ = nullptr;
    Subprocess child_;
};
