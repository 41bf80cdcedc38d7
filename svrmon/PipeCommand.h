// PipeCommand: runs one shell command and reads its standard output in
// pieces, each wait bounded by the run's deadline. The child starts through
// Subprocess (a clean child with standard input from /dev/null or the given
// bytes, reaped by its own pid) in svrmon's own process group (on Windows a
// job of its own), so that every srvrmgr run still going ends with svrmon (a
// hung srvrmgr would otherwise outlive it): svrmon ends them, with
// everything they started, at its end, and the agent ends what is left of
// svrmon's group, with everything its members started, when svrmon ends or
// dies. A run that is not read to its end (cut, or past its deadline) is
// ended whole at once (end): su starts its command in a session of its own
// and a closed pipe stops no program that goes on printing.
//
// How the child starts is tested in tests/process/SubprocessTest.cpp; the
// runs of srvrmgr in tests/svrmon/SrvrmgrQueryTest.cpp and
// SvrmonProcessTest.cpp.
#pragma once

#include <stddef.h>
#include <time.h>

#include <string>

#include "process/Subprocess.h"

class PipeCommand {
public:
    PipeCommand() = default;
    // Ends a child still running, with everything it started, and reaps it.
    ~PipeCommand();
    PipeCommand(const PipeCommand&) = delete;
    PipeCommand& operator=(const PipeCommand&) = delete;

    // Starts /bin/sh -c command with environment (LC_ALL=C added) and input
    // on its standard input (nothing: /dev/null). False (errno set) when it
    // cannot be started.
    bool start(const char* command, const Subprocess::Environment& environment,
               const std::string& input = std::string());

    enum Read { PIECE, END, LATE };
    // Reads the next piece of the output into buffer as fgets would (at most
    // size - 1 bytes, through a line feed, NULs kept, terminated) and its
    // length into *length, waiting no later than deadline (a time of
    // CondVar::kClock). PIECE; END at the end of the output (or when it
    // cannot be read); LATE when the deadline came first.
    Read readPiece(char* buffer, size_t size, size_t* length, const struct timespec& deadline);
    // Ends the run with everything it started, wherever: on UNIX the child
    // and its descendants (ProcessTree::endProcess, SIGKILL; not svrmon's
    // group), on Windows its job.
    void end();
    // Closes the pipe and waits for the child until deadline, then ends what
    // is still running (end). Its wait status, or -1.
    int finish(const struct timespec& deadline);
    // Ends every command not yet finished, for the end of the process: on
    // UNIX every descendant of svrmon, wherever su put it, and the rest of
    // svrmon's process group when svrmon leads it (ProcessTree, SIGKILL);
    // on Windows their jobs. Not for a signal handler.
    static void endAll();

private:
    // Fills the buffer from the pipe, waiting until deadline: false at the
    // end of the output or at the deadline (*late set then).
    bool fill(const struct timespec& deadline, bool* late);

    Subprocess child_;
    char chunk_[4096];
    size_t chunkStart_ = 0;
    size_t chunkEnd_ = 0;
};
