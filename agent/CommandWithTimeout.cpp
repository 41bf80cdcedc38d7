// CommandWithTimeout and CommandWithTimeoutList: see CommandWithTimeout.h.
// The command starts through Subprocess (posix_spawn, a clean child).
#include "agent/CommandWithTimeout.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "foundation/Subprocess.h"
#include "platform/baseservices/zvw.h"

namespace {

const int kInitialOutputSize = 16384;
// Exit code of a command whose end could not be learned (as pclose's -1 gave).
const int kUnknownExitCode = 255;

// The exit code as a shell reports it.
int exitCodeOf(const Subprocess::ExitStatus& status) { return status.known() ? status.code() : kUnknownExitCode; }

long long monotonicMs() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (long long)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

// Ends a command that runs in a process group of its own in steps once its
// time limit has passed: SIGTERM to the group at the limit, SIGKILL a grace
// period later, and a second after that the reading stops even if something
// outside the group still holds the output pipe open. The group is signalled
// only while its leader is not yet reaped, so its id cannot have passed to
// another process.
class GroupEnder {
public:
    GroupEnder(Subprocess& child, int limitSeconds)
        : child_(child),
          next_(monotonicMs() + (long long)limitSeconds * 1000),
          graceMs_(CommandWithTimeout::kEndGraceSeconds * 1000LL) {}

    // Waits until the child's output can be read (true) or the reading must
    // stop (false), taking the steps that fall due meanwhile.
    bool awaitOutput() {
        for (;;) {
            struct pollfd ready = {child_.outputDescriptor(), POLLIN, 0};
            int polled = poll(&ready, 1, waitMs());
            if (polled > 0 || (polled < 0 && errno != EINTR)) return true;  // a failure is the read's to report
            if (polled == 0 && !step()) return false;
        }
    }

private:
    // Milliseconds until the next step is due (at least 0).
    int waitMs() const {
        long long left = next_ - monotonicMs();
        return left < 0 ? 0 : (int)(left > 60000 ? 60000 : left);
    }
    // Takes the step that is due, if any; false once reading must stop.
    bool step() {
        if (monotonicMs() < next_) return true;
        TLG1_BLOCK("CommandWithTimeout::threadMain");
        switch (stage_++) {
        case 0:
            TLG1_TRACE(TLG1_DETAIL1, "Time limit passed: SIGTERM to process group %d", (int)child_.pid());
            child_.signalChild(SIGTERM);
            next_ += graceMs_;
            return true;
        case 1:
            TLG1_TRACE(TLG1_DETAIL1, "Process group %d still running: SIGKILL", (int)child_.pid());
            child_.signalChild(SIGKILL);
            next_ += 1000;
            return true;
        default:
            TLG1_TRACE(TLG1_ERROR, "Output of process group %d still open after SIGKILL: reading stops",
                       (int)child_.pid());
            return false;
        }
    }

    Subprocess& child_;
    long long next_;
    long long graceMs_;
    int stage_ = 0;
};

}  // namespace

CommandWithTimeout::CommandWithTimeout(const char* command, int timeoutSeconds)
    : status_(CWT_CREATED),
      exitCode_(-1),
      timeoutSeconds_(timeoutSeconds),
      command_(strdup(command != nullptr ? command : "")),
      output_(nullptr),
      lineCursor_(nullptr),
      worker_(),
      workerStarted_(false),
      workerJoined_(false) {
    pthread_cond_init(&finished_, nullptr);
    pthread_mutex_init(&commandLock_, nullptr);
    pthread_mutex_init(&statusLock_, nullptr);
}

CommandWithTimeout::~CommandWithTimeout() {
    join();
    free(command_);
    free(output_);
    pthread_cond_destroy(&finished_);
    pthread_mutex_destroy(&commandLock_);
    pthread_mutex_destroy(&statusLock_);
}

int CommandWithTimeout::runCommand() {
    TLG1_ENTER("CommandWithTimeout::runCommand");
    if (workerStarted_ && !workerJoined_) {
        TLG1_TRACE(TLG1_ERROR, "Command is still running: %s", command_);
        return -1;
    }
    struct timespec deadline;
    UTL1_GetTime(&deadline);
    deadline.tv_sec += timeoutSeconds_;

    // Running from here on, so that the wait below never sees the status of
    // an earlier run.
    exitCode_ = -1;
    setStatus(CWT_RUNNING);
    if (pthread_mutex_lock(&commandLock_) != 0) return -1;
    if (pthread_create(&worker_, nullptr, threadEntry, this) != 0) {
        pthread_mutex_unlock(&commandLock_);
        TLG1_TRACE(TLG1_ERROR, "Cannot start the command thread: %s", command_);
        setStatus(CWT_FAILED);
        return -1;
    }
    workerStarted_ = true;
    workerJoined_ = false;

    // A wake-up is only an end once the status says so: loop until then or
    // until the deadline.
    int waited = 0;
    _CWTStatus status = getStatus();
    while (status != CWT_FINISHED && status != CWT_FAILED) {
        waited = pthread_cond_timedwait(&finished_, &commandLock_, &deadline);
        status = getStatus();
        if (waited != 0) break;
    }
    pthread_mutex_unlock(&commandLock_);

    if (status != CWT_FINISHED && status != CWT_FAILED && waited == ETIMEDOUT) {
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
    if (pthread_mutex_lock(&statusLock_) != 0) {
        TLG1_ALWAYS("Error, could not lock status Mutex");
        return CWT_FAILED;
    }
    _CWTStatus status = status_;
    pthread_mutex_unlock(&statusLock_);
    return status;
}

void CommandWithTimeout::setStatus(_CWTStatus status) {
    TLG1_BLOCK("CommandWithTimeout::setStatus");
    if (pthread_mutex_lock(&statusLock_) != 0) {
        TLG1_ALWAYS("Error, could not lock status Mutex");
        return;
    }
    status_ = status;
    pthread_mutex_unlock(&statusLock_);
}

void CommandWithTimeout::join() {
    if (!workerStarted_ || workerJoined_) return;
    pthread_join(worker_, nullptr);
    workerJoined_ = true;
}

void CommandWithTimeout::signal() {
    TLG1_BLOCK("CommandWithTimeout::signal");
    if (pthread_mutex_lock(&commandLock_) != 0) {
        TLG1_ALWAYS("Error, could not lock command Mutex");
        return;
    }
    pthread_cond_signal(&finished_);
    pthread_mutex_unlock(&commandLock_);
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
    setStatus(CWT_RUNNING);
    free(output_);
    output_ = nullptr;
    lineCursor_ = nullptr;

    int size = kInitialOutputSize;
    char* buffer = static_cast<char*>(malloc(size));
    if (buffer == nullptr) {
        TLG1_TRACE(TLG1_ERROR, "malloc failed");
        fail();
        return nullptr;
    }

    Subprocess::Options options;
    options.environment = Subprocess::copyEnvironment(UTL1_WithEnvLocked);
    options.ownProcessGroup = endOnTimeout_;
    Subprocess child;
    int error = child.startShell(command_, options);
    if (error != 0) {
        TLG1_TRACE(TLG1_ERROR, "popen failed");
        TLG1_TRACE(TLG1_ERROR, "errno = %d, \"%s\"", error, strerror(error));
        free(buffer);
        fail();
        return nullptr;
    }

    GroupEnder ender(child, timeoutSeconds_);
    int filled = 0;
    for (;;) {
        // One that ends with its limit is read only until then, and its
        // output ends there: what it wrote is kept, and so is its end (128 +
        // the signal), though nobody waits for them now.
        ssize_t got = endOnTimeout_ && !ender.awaitOutput()
                          ? 0
                          : read(child.outputDescriptor(), buffer + filled, size - filled - 1);
        if (got > 0) {
            filled += (int)got;
            if (filled < size - 1) continue;
            // Full: double, so a long output costs few reallocations.
            char* grown = static_cast<char*>(realloc(buffer, (size_t)size * 2));
            if (grown == nullptr) {
                TLG1_TRACE(TLG1_ERROR, "realloc failed");
                break;
            }
            buffer = grown;
            size *= 2;
            continue;
        }
        if (got == 0) {
            exitCode_ = exitCodeOf(child.wait());
            buffer[filled] = '\0';
            output_ = buffer;
            lineCursor_ = nullptr;
            setStatus(CWT_FINISHED);
            signal();
            return nullptr;
        }
        if (errno == EINTR) continue;
        error = errno;
        TLG1_TRACE(TLG1_ERROR, "Error on pipe read");
        TLG1_TRACE(TLG1_ERROR, "errno = %d, \"%s\"", error, strerror(error));
        break;
    }
    // The command is still reaped (closing the pipe ends a writer), so it
    // leaves no zombie; its exit code is not reported. One that ends with
    // its limit is not waited for beyond it.
    if (endOnTimeout_) child.signalChild(SIGKILL);
    child.wait();
    free(buffer);
    fail();
    return nullptr;
}

void CommandWithTimeoutList::cleanupFinishedCommands() {
    TLG1_BLOCK("CommandWithTimeoutList::cleanupFinishedCommands");
    TLG1_TRACE(TLG1_DETAIL1, "%d outstanding objects", getCount());
    int index = 0;
    while (index < getCount()) {
        CommandWithTimeout* command = static_cast<CommandWithTimeout*>(const_cast<void*>(get(index)));
        _CWTStatus status = command->getStatus();
        if (status != CWT_FAILED && status != CWT_FINISHED) {
            index++;
            continue;
        }
        TLG1_TRACE(TLG1_DETAIL1,
                   "Cleaning up CommandWithTimeout object that completed after timeout, cmd = %s, index = %d",
                   command->getCmd(), index);
        command->join();
        remove(index);
        delete command;
    }
}
