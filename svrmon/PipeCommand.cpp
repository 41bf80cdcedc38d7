#include "svrmon/PipeCommand.h"

#include <errno.h>
#include <limits.h>
#include <signal.h>
#include <string.h>

#include "process/Mutex.h"
#ifndef _WIN32
#include "process/ProcessTree.h"
#endif

namespace {

// Milliseconds from now until deadline on CondVar::kClock; 0 once passed.
long millisecondsUntil(const struct timespec& deadline) {
    struct timespec now;
    clock_gettime(CondVar::kClock, &now);
    long long ms = (long long)(deadline.tv_sec - now.tv_sec) * 1000 + (deadline.tv_nsec - now.tv_nsec) / 1000000;
    if (ms <= 0) return 0;
    return ms > INT_MAX ? INT_MAX : (long)ms;
}

// How long a wait for a child's end looks again where the end itself
// cannot be waited for.
const long kEndSliceMs = 50;

}  // namespace

PipeCommand::~PipeCommand() {
    struct timespec now;
    clock_gettime(CondVar::kClock, &now);
    finish(now);
}

bool PipeCommand::start(const char* command, const Subprocess::Environment& environment, const std::string& input) {
    struct timespec now;
    clock_gettime(CondVar::kClock, &now);
    finish(now);
    chunkStart_ = chunkEnd_ = 0;
    Subprocess::Options options;
#ifdef _WIN32
    options.ownProcessGroup = true;  // a job object: end and endAll end it
#else
    // The run stays in svrmon's process group, which the agent starts as a
    // group of its own and ends, with everything its members started, when
    // svrmon ends or dies and at the agent's end: a hung srvrmgr (and the su
    // and sh above it) never outlives svrmon.
#endif
    if (!input.empty()) {
        options.input = Subprocess::Input::Bytes;
        options.inputBytes = input;
    }
    // The output is parsed: one form whatever the operator's locale.
    options.fixedLocale = true;
    options.environment = environment;
    int error = child_.startShell(command, options);
    if (error != 0) {
        errno = error;
        return false;
    }
    return true;
}

bool PipeCommand::fill(const struct timespec& deadline, bool* late) {
    *late = false;
    for (;;) {
        int error = 0;
        int got = child_.readOutput(chunk_, sizeof chunk_, &error);
        if (got > 0) {
            chunkStart_ = 0;
            chunkEnd_ = (size_t)got;
            return true;
        }
        if (got != Subprocess::kNoOutputYet) return false;  // the end, or a pipe that fails
        long left = millisecondsUntil(deadline);
        if (left == 0) {
            *late = true;
            return false;
        }
        child_.waitOutput(left);
    }
}

PipeCommand::Read PipeCommand::readPiece(char* buffer, size_t size, size_t* length, const struct timespec& deadline) {
    size_t n = 0;
    bool late = false;
    while (n + 1 < size) {
        if (chunkStart_ == chunkEnd_ && !fill(deadline, &late)) break;
        char c = chunk_[chunkStart_++];
        buffer[n++] = c;
        if (c == '\n') break;
    }
    buffer[n] = '\0';
    *length = n;
    if (late) return LATE;
    return n > 0 ? PIECE : END;
}

void PipeCommand::end() {
#ifdef _WIN32
    child_.signalChild(SIGTERM);  // terminates the whole job
#else
    if (child_.pid() > 0) ProcessTree::endProcess(child_.pid());
#endif
}

int PipeCommand::finish(const struct timespec& deadline) {
    child_.closeOutput();
    while (!child_.finished()) {
        long left = millisecondsUntil(deadline);
        if (left == 0) {
            end();
            break;
        }
        if (!child_.waitOutputOrEnd(left)) child_.waitOutput(left < kEndSliceMs ? left : kEndSliceMs);
    }
    return child_.wait().waitStatus();
}

void PipeCommand::endAll() {
#ifdef _WIN32
    Subprocess::signalAllGroups(SIGTERM);
#else
    // Every run is svrmon's child: it ends with what it started, also in a
    // session of its own (su starts its command so, and passes a stop
    // signal on to its own child only), and with whatever is left in
    // svrmon's group when svrmon leads it (as the agent starts it).
    ProcessTree::endDescendants();
#endif
}
