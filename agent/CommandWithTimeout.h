// CommandWithTimeout: runs one shell command line on a worker thread, keeps
// its standard output in memory and gives the caller its exit code, but never
// lets the caller wait longer than a time limit. When the limit passes the
// caller goes on while the worker and the command keep running; the caller
// then parks the object in a CommandWithTimeoutList, which deletes it once
// the command has ended.
//
// On UNIX the command runs as "/bin/sh -c <command>" through Subprocess
// (a clean child: default signals, no descriptor of the agent's but 0-2),
// leading a process group of its own, with standard input from /dev/null,
// standard output on a pipe to the worker, standard error shared with the
// agent, and the agent's environment copied under its lock. The command is
// finished when that process has ended (with what it wrote up to then): a
// background child that keeps the pipe open holds neither the caller nor
// the worker. The worker waits for that child only (never for any other),
// so the command leaves no zombie even when its caller stopped waiting long
// ago. Output is kept up to a limit (1 MB unless set); the rest is counted,
// dropped and noted in the trace. When the agent stops, a command still
// running is ended with its whole process group: SIGTERM, and 2 s later
// SIGKILL to whatever of the group is left, whether or not the command's
// own process has ended by then.
//
// A command that its caller runs at every sample (a script table, a
// functionality test) also ends so with its time limit (setEndOnTimeout), and
// what it leaves running ends with it (setEndGroupAtEnd), so that neither it
// nor its children pile up behind a caller that has given up on them. A
// take-action command sets neither: it may start a server that must outlive it.
//
// Tests: tests/agent/CommandWithTimeoutTest.cpp, the end with the limit in
// tests/agent/OutstandingCommandsTest.cpp; how the child starts:
// tests/process/SubprocessTest.cpp.
#pragma once

#include <pthread.h>
#include <stddef.h>

#include "foundation/List.h"
#include "process/Mutex.h"

enum _CWTStatus {
    CWT_CREATED = 0,
    CWT_RUNNING = 1,
    CWT_FAILED = 3,
    CWT_FINISHED = 4,
};

class CommandWithTimeout {
public:
    // Copies the command; status created, exit code -1, no output.
    CommandWithTimeout(const char* command, int timeoutSeconds);
    // Frees the texts and the synchronisation objects. A worker that is still
    // running is waited for first, so it never writes into freed memory;
    // owners delete a timed-out object only once its status is failed or
    // finished, when that wait is short.
    virtual ~CommandWithTimeout();

    CommandWithTimeout(const CommandWithTimeout&) = delete;
    CommandWithTimeout& operator=(const CommandWithTimeout&) = delete;

    // Starts the worker and waits up to the time limit. 0: the command ended
    // (exit code and output available, worker joined); 1: the limit passed
    // (worker still running; park the object); -1: the command could not be
    // run or its output not read (worker joined).
    int runCommand();
    // End the command's process group when the time limit passes, as at the
    // agent's end (see above). Set before runCommand.
    void setEndOnTimeout(bool end) { endOnTimeout_ = end; }
    // When the command ends, end what is left of its process group (its
    // background children) too. Set before runCommand.
    void setEndGroupAtEnd(bool end) { endGroupAtEnd_ = end; }

    // The exit code: 0-255 for a normal end, 128 + the signal number for an
    // end by a signal, -1 until the command has ended.
    int getRC();
    // The error number of a command that could not be started (runCommand
    // gave -1), else 0.
    int getStartError() const { return startError_; }
    // Output kept at most (set before runCommand), and the bytes beyond it
    // that were dropped.
    void setOutputLimit(size_t bytes) { outputLimit_ = bytes; }
    long long getDroppedBytes() const { return droppedBytes_; }
    // Everything the command wrote to standard output (NUL-terminated), or
    // null before it ended; owned by the object.
    char* getStdout();
    // The bytes of that output, NUL bytes the command wrote included.
    size_t getStdoutLength() const { return outputLength_; }
    // The command line; owned by the object.
    char* getCmd();
    // Copies the next output line (without its newline, at most size - 1
    // characters, the rest of a longer line following in later calls) into
    // buffer and returns it; null at the end of the output and at an empty
    // line, or before the command ended.
    char* getNextLineFromStdout(char* buffer, int size);

    _CWTStatus getStatus();
    void setStatus(_CWTStatus status);
    // Waits for the worker thread to end (once; later calls return at once).
    void join();
    // Wakes the caller waiting in runCommand (called by the worker).
    void signal();

    // Worker thread start routine: object->threadMain(); returns null.
    static void* threadEntry(void* object);
    // The worker body: runs the command, collects output and exit code, sets
    // the final status and signals.
    void* threadMain();

private:
    // Worker failure: trace, status failed, wake the caller.
    void fail();

    _CWTStatus status_ GUARDED_BY(statusLock_);
    int exitCode_;
    int timeoutSeconds_;
    bool endOnTimeout_ = false;
    bool endGroupAtEnd_ = false;
    char* command_;
    char* output_;
    size_t outputLength_ = 0;
    char* lineCursor_;
    size_t outputLimit_;
    long long droppedBytes_;
    int startError_;
    pthread_t worker_;
    bool workerStarted_;
    bool workerJoined_;
    // The end of the run is signalled under commandLock_, which guards no
    // other field: it closes the gap between the waiter's look at the status
    // and its wait (the status has a lock of its own).
    Mutex commandLock_ ACQUIRED_BEFORE(statusLock_);
    Mutex statusLock_;
    // Timed on the time of day, which UTL1_GetTime gives (and a test's
    // clock moves).
    CondVar finished_{&commandLock_, CLOCK_REALTIME};
};
