#include "diskwatch/ShellCommand.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include "foundation/ChildProcess.h"
#include "platform/baseservices/zvw.h"

extern char** environ;

namespace {

void copyEnvironment(void* user) {
    auto* entries = static_cast<std::vector<std::string>*>(user);
    for (char** entry = environ; *entry != nullptr; entry++) entries->push_back(*entry);
}

}  // namespace

std::string ShellCommand::Quote(const char* text) {
    std::string quoted = "'";
    for (const char* p = text == nullptr ? "" : text; *p != '\0'; p++) {
        if (*p == '\'')
            quoted += "'\\''";
        else
            quoted += *p;
    }
    quoted += "'";
    return quoted;
}

ShellCommand::ShellCommand(const std::string& commandLine) : commandLine_(commandLine) {}

ShellCommand::~ShellCommand() { Close(); }

bool ShellCommand::Start() {
    TLG1_ENTER("ShellCommand::Start");
    if (pid_ > 0) return false;
    // Everything the child needs is made before the fork: the child of a
    // threaded process may only call async-signal-safe functions.
    std::vector<std::string> environment;
    UTL1_WithEnvLocked(copyEnvironment, &environment);
    std::vector<char*> envp;
    for (std::string& entry : environment) envp.push_back(&entry[0]);
    envp.push_back(nullptr);
    char shell[] = "/bin/sh";
    char dashC[] = "-c";
    char* argv[] = {shell, dashC, &commandLine_[0], nullptr};

    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        TLG1_TRACE(TLG1_ERROR, "ERROR: pipe failed for <%s>: %s", commandLine_.c_str(), strerror(errno));
        return false;
    }
    int nullFd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    pid_t child = fork();
    if (child < 0) {
        TLG1_TRACE(TLG1_ERROR, "ERROR: fork failed for <%s>: %s", commandLine_.c_str(), strerror(errno));
        close(pipeFds[0]);
        close(pipeFds[1]);
        if (nullFd >= 0) close(nullFd);
        return false;
    }
    if (child == 0) {
        ChildProcess::restoreDefaultsInChild();
        setpgid(0, 0);  // its own group, so that the whole command can be ended
        if (nullFd >= 0) dup2(nullFd, 0);
        if (dup2(pipeFds[1], 1) < 0) _exit(127);
        if (close_range(3, ~0U, 0) != 0) {
            long maxFd = sysconf(_SC_OPEN_MAX);
            for (long fd = 3; fd < (maxFd < 0 ? 1024 : maxFd); fd++) close((int)fd);
        }
        execve(shell, argv, envp.data());
        _exit(127);
    }
    close(pipeFds[1]);
    if (nullFd >= 0) close(nullFd);
    pid_ = child;
    readFd_ = pipeFds[0];
    bytesRead_ = 0;
    ended_ = false;
    begin_ = end_ = 0;
    return true;
}

bool ShellCommand::fill() {
    if (ended_ || readFd_ < 0) return false;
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
        n = read(readFd_, buffer_, want);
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
    if (pid_ <= 0) return -1;
    // A command that wrote past the bound may still be writing or walking a
    // tree: the shell and what it started are ended.
    if (bytesRead_ >= kMaxOutputBytes) kill(-pid_, SIGKILL);
    if (readFd_ >= 0) close(readFd_);
    readFd_ = -1;
    int status = 0;
    pid_t done;
    do {
        done = waitpid(pid_, &status, 0);
    } while (done < 0 && errno == EINTR);
    pid_ = -1;
    return done < 0 ? -1 : status;
}
