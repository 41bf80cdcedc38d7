// CommandWithTimeout: see CommandWithTimeout.h.
// The command starts through Subprocess (a clean child on both platforms).
#include "agent/CommandWithTimeout.h"

#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <string>

#include "agent/AgentSecrets.h"
#include "process/Subprocess.h"
#include "platform/baseservices/zvw.h"
#include "platform/framework/ymf.h"

namespace {

const size_t kInitialOutputSize = 16384;
// Output kept by default; the rest is counted and dropped.
const size_t kDefaultOutputLimit = 1024 * 1024;
// The longest pause between two looks at a quiet command.
const long kQuietSliceMs = 100;
// How long a command, or what it left running, may take to stop when asked.
const long kStopGraceMs = 2000;
// Exit code of a command whose end could not be learned (as pclose's -1 gave).
const int kUnknownExitCode = 255;

// Milliseconds from one monotonic time to a later one.
long millisecondsBetween(const struct timespec& from, const struct timespec& to) {
    return (to.tv_sec - from.tv_sec) * 1000L + (to.tv_nsec - from.tv_nsec) / 1000000L;
}

// The exit code as a shell reports it (Windows: as the system reports it).
int exitCodeOf(const Subprocess::ExitStatus& status) { return status.known() ? status.code() : kUnknownExitCode; }

// How a command (with what it started) is stopped: asked, then forced.
// Windows has neither signal; there the first already ends the command's job
// (with 128 + the number as its exit code, as a shell shows it).
const int kAskToStop = SIGTERM;
const int kForceStop = 9;

// The error number as text: the C library's for UNIX, the system's on Windows.
std::string errorText(int error) {
#ifdef _WIN32
    return "system error " + std::to_string(error);
#else
    return strerror(error);
#endif
}

}  // namespace

CommandWithTimeout::CommandWithTimeout(const char* command, int timeoutSeconds)
    : status_(CWT_CREATED),
      exitCode_(-1),
      timeoutSeconds_(timeoutSeconds),
      command_(strdup(command != nullptr ? command : "")),
      output_(nullptr),
      lineCursor_(nullptr),
      outputLimit_(kDefaultOutputLimit),
      droppedBytes_(0),
      startError_(0),
      worker_(),
      workerStarted_(false),
      workerJoined_(false) {}

CommandWithTimeout::~CommandWithTimeout() {
    join();
    free(command_);
    free(output_);
}

int CommandWithTimeout::runCommand() {
    TLG1_ENTER("CommandWithTimeout::runCommand");
    if (workerStarted_ && !workerJoined_) {
        TLG1_TRACE(TLG1_ERROR, "Command is still running: %s", traceableText(command_).c_str());
        return -1;
    }
    struct timespec deadline;
    UTL1_GetTime(&deadline);
    deadline.tv_sec += timeoutSeconds_;

    // Running from here on, so that the wait below never sees the status of
    // an earlier run.
    exitCode_ = -1;
    startError_ = 0;
    setStatus(CWT_RUNNING);
    commandLock_.lock();
    int created = pthread_create(&worker_, nullptr, threadEntry, this);
    if (created != 0) {
        commandLock_.unlock();
        TLG1_TRACE(TLG1_ERROR, "Cannot start the command thread: %s: %s", traceableText(command_).c_str(),
                   strerror(created));
        startError_ = created;
        setStatus(CWT_FAILED);
        return -1;
    }
    workerStarted_ = true;
    workerJoined_ = false;

    // A wake-up is only an end once the status says so: loop until then or
    // until the deadline.
    bool inTime = true;
    _CWTStatus status = getStatus();
    while (status != CWT_FINISHED && status != CWT_FAILED && inTime) {
        inTime = finished_.waitUntil(&commandLock_, deadline);
        status = getStatus();
    }
    commandLock_.unlock();

    if (status != CWT_FINISHED && status != CWT_FAILED) {
        TLG1_TRACE(TLG1_ERROR, "Timeout waiting for command to complete");
        return 1;
    }
    join();
    return getStatus() == CWT_FINISHED && exitCode_ != -1 ? 0 : -1;
}

int CommandWithTimeout::getRC() { return exitCode_; }

char* CommandWithTimeout::getStdout() { return output_; }

char* CommandWithTimeout::getCmd() { return command_; }

char* CommandWithTimeout::getNextLineFromStdout(char* buffer, int size) {
    if (output_ == nullptr || buffer == nullptr || size <= 0) return nullptr;
    if (lineCursor_ == nullptr) lineCursor_ = output_;
    int copied = 0;
    while (copied < size - 1 && *lineCursor_ != '\0' && *lineCursor_ != '\n') buffer[copied++] = *lineCursor_++;
    buffer[copied] = '\0';
    if (*lineCursor_ == '\n') lineCursor_++;
    return copied > 0 ? buffer : nullptr;
}

_CWTStatus CommandWithTimeout::getStatus() {
    TLG1_BLOCK("CommandWithTimeout::getStatus");
    MutexLock hold(&statusLock_);
    return status_;
}

void CommandWithTimeout::setStatus(_CWTStatus status) {
    TLG1_BLOCK("CommandWithTimeout::setStatus");
    MutexLock hold(&statusLock_);
    status_ = status;
}

void CommandWithTimeout::join() {
    if (!workerStarted_ || workerJoined_) return;
    pthread_join(worker_, nullptr);
    workerJoined_ = true;
}

void CommandWithTimeout::signal() {
    TLG1_BLOCK("CommandWithTimeout::signal");
    MutexLock hold(&commandLock_);
    finished_.signal(&commandLock_);
}

void* CommandWithTimeout::threadEntry(void* object) {
    static_cast<CommandWithTimeout*>(object)->threadMain();
    return nullptr;
}

void CommandWithTimeout::fail() {
    setStatus(CWT_FAILED);
    signal();
}

void* CommandWithTimeout::threadMain() {
    TLG1_ENTER("CommandWithTimeout::threadMain");
    exitCode_ = -1;
    startError_ = 0;
    droppedBytes_ = 0;
    setStatus(CWT_RUNNING);
    free(output_);
    output_ = nullptr;
    outputLength_ = 0;
    lineCursor_ = nullptr;

    size_t size = std::min(kInitialOutputSize, outputLimit_ + 1);
    char* buffer = static_cast<char*>(malloc(size));
    if (buffer == nullptr) {
        TLG1_TRACE(TLG1_ERROR, "malloc failed");
        startError_ = ENOMEM;
        fail();
        return nullptr;
    }

    Subprocess::Options options;
    options.environment = Subprocess::copyEnvironment(UTL1_WithEnvLocked);
    // Everything the command starts can be ended with it when the agent stops.
    options.ownProcessGroup = true;
    Subprocess child;
#ifdef _WIN32
    // The command line runs as it stands, not through cmd.exe; its standard
    // error shares the output pipe.
    options.errors = Subprocess::Errors::Joined;
    int error = child.startCommandLine(command_, options);
#else
    int error = child.startShell(command_, options);
#endif
    if (error != 0) {
        TLG1_TRACE(TLG1_ERROR, "popen failed");
        TLG1_TRACE(TLG1_ERROR, "errno = %d, \"%s\"", error, errorText(error).c_str());
        startError_ = error;
        free(buffer);
        fail();
        return nullptr;
    }

    // The command is done when its process has ended: a background child
    // that keeps the output pipe open does not hold the caller. Until then
    // its output is read as it comes, kept up to the limit and counted
    // beyond it. The process is reaped (and its exit code read) only once
    // nothing more is to be signalled: until then its pid stays taken, so a
    // signal to its group reaches nothing else.
    size_t filled = 0;
    bool pipeOpen = true;
    bool readFailed = false;
    bool ended = false;
    long sliceMs = 1;
    struct timespec stopSentAt = {0, 0};
    int stopSignal = 0;
    struct timespec startedAt;
    clock_gettime(CLOCK_MONOTONIC, &startedAt);
    for (;;) {
        ended = ended || child.finished();
        bool active = false;
        while (pipeOpen) {
            if (filled + 1 >= size && size < outputLimit_ + 1) {
                // Full: double, so a long output costs few reallocations.
                size_t grown = std::min(size * 2, outputLimit_ + 1);
                char* larger = static_cast<char*>(realloc(buffer, grown));
                if (larger == nullptr) {
                    TLG1_TRACE(TLG1_ERROR, "realloc failed");
                    readFailed = true;
                    break;
                }
                buffer = larger;
                size = grown;
            }
            char discard[4096];
            bool keep = filled + 1 < size;
            int got = keep ? child.readOutput(buffer + filled, size - filled - 1, &error)
                           : child.readOutput(discard, sizeof discard, &error);
            if (got > 0) {
                active = true;
                if (keep) {
                    filled += (size_t)got;
                } else {
                    droppedBytes_ += got;
                }
                continue;
            }
            if (got == 0) {
                pipeOpen = false;
            } else if (got == Subprocess::kOutputFailed) {
                TLG1_TRACE(TLG1_ERROR, "Error on pipe read");
                TLG1_TRACE(TLG1_ERROR, "errno = %d, \"%s\"", error, errorText(error).c_str());
                readFailed = true;
            }
            break;
        }
        if (readFailed) break;

        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        if (ended) {
            // What the command leaves behind ends with it when it was being
            // stopped, or when its caller runs it at every sample; a
            // take-action command may start what must outlive it.
            if (stopSignal == 0 && !endGroupAtEnd_) break;
            if (stopSignal == kForceStop || !child.othersInGroup()) break;
            if (stopSignal == 0) {
                stopSignal = kAskToStop;
                TLG1_TRACE(TLG1_DETAIL1, "Command %s ended: ending what it left running with signal %d",
                           traceableText(command_).c_str(), stopSignal);
                child.signalChild(stopSignal);
                stopSentAt = now;
            }
        }

        // The agent is stopping, or the command ends with its time limit and
        // that has passed: the command and everything it started end, by
        // force (the whole group, whether or not the command itself has
        // ended by then) when they do not stop when asked.
        bool pastLimit = endOnTimeout_ && millisecondsBetween(startedAt, now) >= timeoutSeconds_ * 1000L;
        if (stopSignal == 0 && (EGN_QueryShutdown() == 1 || pastLimit)) {
            stopSignal = kAskToStop;
            if (pastLimit)
                TLG1_TRACE(TLG1_DETAIL1, "Time limit passed: ending command %s with signal %d",
                           traceableText(command_).c_str(), stopSignal);
            else
                TLG1_TRACE(TLG1_ERROR, "The agent is stopping: ending command %s with signal %d",
                           traceableText(command_).c_str(), stopSignal);
            child.signalChild(stopSignal);
            stopSentAt = now;
        } else if (stopSignal == kAskToStop && millisecondsBetween(stopSentAt, now) >= kStopGraceMs) {
            stopSignal = kForceStop;
            TLG1_TRACE(TLG1_DETAIL1, "Ending command %s and its process group with signal %d",
                       traceableText(command_).c_str(), stopSignal);
            child.signalChild(stopSignal);
            stopSentAt = now;
        }

        // Waits for output or the end, blocked until either comes (or the
        // longest pause, for the limits above). Where the end cannot be
        // waited for, and once the command has ended (what it left may keep
        // the pipe): at once after activity, then in growing slices while
        // the command is quiet.
        if (!ended && child.waitOutputOrEnd(kQuietSliceMs)) continue;
        sliceMs = active ? 1 : std::min(sliceMs * 2, kQuietSliceMs);
        child.waitOutput(sliceMs);
    }
    Subprocess::ExitStatus how;
    child.ended(&how);
    if (readFailed) {
        // Still reaped (closing the pipe ends a writer), so the command
        // leaves no zombie; its exit code is not reported.
        child.wait();
        free(buffer);
        fail();
        return nullptr;
    }
    child.closeOutput();
    if (droppedBytes_ > 0)
        TLG1_TRACE(TLG1_ERROR, "Output of command %s beyond %zu bytes dropped: %lld bytes",
                   traceableText(command_).c_str(), outputLimit_, droppedBytes_);
    exitCode_ = exitCodeOf(how);
    buffer[filled] = '\0';
    output_ = buffer;
    outputLength_ = filled;
    lineCursor_ = nullptr;
    setStatus(CWT_FINISHED);
    signal();
    return nullptr;
}
