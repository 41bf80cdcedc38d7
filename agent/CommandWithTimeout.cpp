// CommandWithTimeout and CommandWithTimeoutList: see CommandWithTimeout.h.
//
// The command is started with posix_spawn rather than popen: popen gives
// no say over the child's signal mask (the agent blocks its stop signals in
// every thread), its standard input, the descriptors it inherits, or which
// child pclose waits for. Nor fork: it copies the page tables of the whole
// agent, so a command would cost more the more rows the agent holds.
#include "agent/CommandWithTimeout.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/baseservices/zvw.h"

extern char** environ;

namespace {

const int kInitialOutputSize = 16384;
const char kShell[] = "/bin/sh";
// Exit code of a command whose end could not be learned (as pclose's -1 gave).
const int kUnknownExitCode = 255;

// A descriptor that is none of 0, 1 and 2, so that the child's dup2 calls
// cannot overwrite one another; -1 when it cannot be moved.
int aboveStandardDescriptors(int fd) {
    if (fd < 0 || fd > 2) return fd;
    int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    close(fd);
    return moved;
}

// The child's environment: a copy of ours, taken under the environment lock
// so that no other thread is half-way through changing it.
struct EnvironmentCopy {
    std::vector<std::string> entries;
    std::vector<char*> pointers;
};

void copyEnvironment(void* user) {
    EnvironmentCopy* copy = static_cast<EnvironmentCopy*>(user);
    for (char** e = environ; e != nullptr && *e != nullptr; e++) copy->entries.push_back(*e);
}

// Starts "sh -c" with input and output as its standard input and output,
// every signal at its default and none blocked, leading a process group of
// its own when ownGroup; the child's pid, or -1 with the error in *error.
pid_t spawnShell(int input, int output, char** argv, char** envp, bool ownGroup, int* error) {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_adddup2(&actions, input, 0);
    posix_spawn_file_actions_adddup2(&actions, output, 1);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    // Descriptors are close-on-exec already; this also covers any opened
    // by code that forgot.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
#endif
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    // Every signal, the C library's internal ones too: sigfillset leaves
    // those out, and the spawned command would then start with them ignored.
    memset(&all, 0xff, sizeof all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (ownGroup) {
        posix_spawnattr_setpgroup(&attributes, 0);
        flags |= POSIX_SPAWN_SETPGROUP;
    }
    posix_spawnattr_setflags(&attributes, flags);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, kShell, &actions, &attributes, argv, envp);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (rc == 0) return pid;
    *error = rc;
    return -1;
}

// The exit code of a wait status: as a shell reports it.
int exitCodeOf(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return kUnknownExitCode;
}

// Waits for the child pid only; its exit code.
int reap(pid_t pid) {
    int status = 0;
    pid_t done;
    do {
        done = waitpid(pid, &status, 0);
    } while (done < 0 && errno == EINTR);
    return done == pid ? exitCodeOf(status) : kUnknownExitCode;
}

long long monotonicMs() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (long long)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

// Ends a command's process group in steps once its time limit has passed:
// SIGTERM at the limit, SIGKILL a grace period later, and a second after
// that the reading stops even if something outside the group still holds
// the output pipe open.
class GroupEnder {
public:
    GroupEnder(pid_t group, int limitSeconds, int graceSeconds)
        : group_(group), next_(monotonicMs() + (long long)limitSeconds * 1000), graceMs_(graceSeconds * 1000LL) {}

    // Milliseconds to wait for output before the next step is due (at least 0).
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
            TLG1_TRACE(TLG1_DETAIL1, "Time limit passed: SIGTERM to process group %d", (int)group_);
            kill(-group_, SIGTERM);
            next_ += graceMs_;
            return true;
        case 1:
            TLG1_TRACE(TLG1_DETAIL1, "Process group %d still running: SIGKILL", (int)group_);
            kill(-group_, SIGKILL);
            next_ += 1000;
            return true;
        default:
            TLG1_TRACE(TLG1_ERROR, "Output of process group %d still open after SIGKILL: reading stops", (int)group_);
            return false;
        }
    }

private:
    pid_t group_;
    long long next_;
    long long graceMs_;
    int stage_ = 0;
};

}  // namespace

CommandWithTimeout::CommandWithTimeout(const char* command, int timeoutSeconds)
    : status_(CWT_CREATED),
      exitCode_(-1),
      timeoutSeconds_(timeoutSeconds),
      endOnTimeout_(false),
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

    EnvironmentCopy environment;
    UTL1_WithEnvLocked(copyEnvironment, &environment);
    for (std::string& entry : environment.entries) environment.pointers.push_back(&entry[0]);
    environment.pointers.push_back(nullptr);
    char shellName[] = "sh";
    char option[] = "-c";
    char* argv[] = {shellName, option, command_, nullptr};

    int input = aboveStandardDescriptors(open("/dev/null", O_RDONLY | O_CLOEXEC));
    int pipeEnds[2] = {-1, -1};
    if (pipe2(pipeEnds, O_CLOEXEC) == 0) {
        pipeEnds[0] = aboveStandardDescriptors(pipeEnds[0]);
        pipeEnds[1] = aboveStandardDescriptors(pipeEnds[1]);
    }
    pid_t pid = -1;
    int error = errno;
    if (input >= 0 && pipeEnds[0] >= 0 && pipeEnds[1] >= 0)
        pid = spawnShell(input, pipeEnds[1], argv, environment.pointers.data(), endOnTimeout_, &error);
    if (input >= 0) close(input);
    if (pipeEnds[1] >= 0) close(pipeEnds[1]);
    if (pid < 0) {
        TLG1_TRACE(TLG1_ERROR, "popen failed");
        TLG1_TRACE(TLG1_ERROR, "errno = %d, \"%s\"", error, strerror(error));
        if (pipeEnds[0] >= 0) close(pipeEnds[0]);
        free(buffer);
        fail();
        return nullptr;
    }

    // The group is signalled only while its leader is not yet reaped, so its
    // id cannot have passed to another process.
    GroupEnder ender(pid, timeoutSeconds_, kEndGraceSeconds);
    int filled = 0;
    // The output is complete: keep it and the exit code, wake the caller.
    auto finish = [&] {
        close(pipeEnds[0]);
        exitCode_ = reap(pid);
        buffer[filled] = '\0';
        output_ = buffer;
        lineCursor_ = nullptr;
        setStatus(CWT_FINISHED);
        signal();
    };
    for (;;) {
        if (endOnTimeout_) {
            struct pollfd ready = {pipeEnds[0], POLLIN, 0};
            int polled = poll(&ready, 1, ender.waitMs());
            if (polled < 0 && errno != EINTR) break;
            if (polled <= 0) {
                if (ender.step()) continue;
                // Ended by its limit: what it wrote is kept, and so is its
                // end (128 + the signal), though nobody waits for them now.
                finish();
                return nullptr;
            }
        }
        ssize_t got = read(pipeEnds[0], buffer + filled, size - filled - 1);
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
            finish();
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
    close(pipeEnds[0]);
    if (endOnTimeout_) kill(-pid, SIGKILL);
    reap(pid);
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
