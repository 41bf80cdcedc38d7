#include "diskwatch/ShellCommand.h"

#include <errno.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include "platform/baseservices/zvw.h"
#include "process/Mutex.h"

namespace {

// Held while a command starts, so that EndAll misses none: a command
// started after it would outlive the program.
Mutex startGate;
bool ending GUARDED_BY(startGate) = false;

}  // namespace

ShellCommand::ShellCommand(const std::string& commandLine) : commandLine_(commandLine) {}

void ShellCommand::EndAll() {
    MutexLock hold(&startGate);
    ending = true;
    Subprocess::signalAllGroups(SIGTERM);
}

ShellCommand::~ShellCommand() { Close(); }

bool ShellCommand::Start() {
    TLG1_ENTER("ShellCommand::Start");
    if (child_.pid() > 0) return false;
    Subprocess::Options options;
    options.ownProcessGroup = true;  // so that the whole command can be ended
    // diskwatch runs as root: the command gets the fixed environment of what
    // root starts, with diskwatch's own PATH (its starter's).
    options.environment = Subprocess::rootEnvironment(UTL1_GetEnv("PATH", ""));
    options.fixedLocale = true;
    // What df or du says about a path (one that is missing) is no line of
    // diskwatch's own standard error, which the agent shares: the caller
    // traces the failure.
    options.errors = Subprocess::Errors::File;
    options.errorPath = "/dev/null";
    MutexLock hold(&startGate);
    if (ending) return false;
    int error = child_.startShell(commandLine_, options);
    if (error != 0) {
        TLG1_TRACE(TLG1_ERROR, "ERROR: Cannot start <%s>: %s", commandLine_.c_str(), strerror(error));
        return false;
    }
    bytesRead_ = 0;
    ended_ = false;
    begin_ = end_ = 0;
    return true;
}

bool ShellCommand::fill() {
    if (ended_ || child_.outputDescriptor() < 0) return false;
    long room = kMaxOutputBytes - bytesRead_;
    if (room <= 0) {
        TLG1_BLOCK("ShellCommand::fill");
        TLG1_TRACE(TLG1_ERROR, "ERROR: Output of <%s> exceeds %ld bytes; the rest is ignored.", commandLine_.c_str(),
                   kMaxOutputBytes);
        ended_ = true;
        return false;
    }
    size_t want = sizeof buffer_ < (size_t)room ? sizeof buffer_ : (size_t)room;
    ssize_t n;
    do {
        n = read(child_.outputDescriptor(), buffer_, want);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) {
        ended_ = true;
        return false;
    }
    bytesRead_ += n;
    begin_ = 0;
    end_ = (int)n;
    return true;
}

bool ShellCommand::ReadLine(char* buffer, int size) {
    if (buffer == nullptr || size < 2) return false;
    int length = 0;
    bool any = false;
    for (;;) {
        if (begin_ >= end_ && !fill()) break;
        any = true;
        char c = buffer_[begin_++];
        if (c == '\n') break;
        if (length < size - 1) buffer[length++] = c;
    }
    buffer[length] = '\0';
    return any;
}

int ShellCommand::Close() {
    if (child_.pid() <= 0) return -1;
    // A command that wrote past the bound may still be writing or walking a
    // tree: the shell and what it started are ended.
    if (bytesRead_ >= kMaxOutputBytes) child_.signalChild(SIGKILL);
    return child_.wait().waitStatus();
}
